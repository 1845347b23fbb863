// Reading the version use: the project walk, the Gradle installs, the emulators' system
// images, the runtime record and the paired devices.

#include "text_checks.h"
#include "quorvel/devices/version_use.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>
#include <utility>

#include "quorvel/core/error.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/path.h"
#include "quorvel/core/places.h"
#include "quorvel/core/text.h"

namespace quorvel::devices {

namespace {

namespace fs = std::filesystem;

// Outside files are small; a bigger one is refused rather than read into memory whole.
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

std::string problem(const fs::path& path, std::string_view reason) {
  return core::text::display(path) + ": " + std::string(reason);
}

// A file read as text, or why not: `error` is the system's error number when there is one.
struct TextFile {
  std::optional<std::string> text;
  int error = 0;
  std::string reason;
};

TextFile failed(int error) { return TextFile{std::nullopt, error, core::os_error_text(error)}; }

// Reads the open descriptor whole. Only a regular file is read, so a FIFO or a device in a
// file's place neither blocks nor fills memory.
TextFile read_open(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return failed(errno);
  if (S_ISDIR(st.st_mode)) return failed(EISDIR);
  if (!S_ISREG(st.st_mode)) return TextFile{std::nullopt, 0, "not a regular file"};
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (bytes.size() + static_cast<std::size_t>(got) > kMaxFileBytes) {
      return TextFile{std::nullopt, 0, "larger than " + std::to_string(kMaxFileBytes) + " bytes"};
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  if (!core::text::is_valid_utf8(bytes)) return TextFile{std::nullopt, 0, "stream did not contain valid UTF-8"};
  return TextFile{std::move(bytes), 0, {}};
}

// `name` inside the open folder `dir`, never through a link.
TextFile read_at(int dir, const char* name) {
  core::Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return failed(errno);
  return read_open(fd.get());
}

// A file named by a path, following links as users' settings often are.
TextFile read_path(const fs::path& path) {
  core::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return failed(errno);
  return read_open(fd.get());
}

// The valid UTF-8 entry names of a folder in listing order; the error number when it can't be
// opened, or when the listing broke off (the names read before that are kept).
struct Listing {
  std::vector<std::string> names;
  int error = 0;
  bool opened = false;
};

Listing list_folder(const fs::path& folder) {
  Listing out;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) {
    out.error = errno;
    return out;
  }
  out.opened = true;
  for (;;) {
    errno = 0;
    const struct dirent* d = ::readdir(dir.get());
    if (d == nullptr) {
      out.error = errno;
      return out;
    }
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    out.names.emplace_back(name);
  }
}

using text_checks::starts_with;

// ---------------------------------------------------------------------------------------------
// The project walk.

// Folders the walk never enters (besides hidden ones); the collector still sees them.
bool is_skipped_name(std::string_view name) {
  if (starts_with(name, ".")) return true;
  for (std::string_view skipped : {"Pods", "dist", "build", "target", "vendor", "DerivedData", "node_modules"}) {
    if (name == skipped) return true;
  }
  return false;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_build_file(std::string_view name) {
  return ends_with(name, ".gradle") || ends_with(name, ".gradle.kts") || ends_with(name, ".versions.toml") ||
         name == "gradle.properties";
}

// Walks the project folders depth first through folder descriptors, the last folder pushed
// taken next, and stops at the first problem.
class ProjectWalk {
 public:
  explicit ProjectWalk(runtimes::Collector& collector) : collector_(collector) {}

  // The walk's problem, or none when every project folder was walked to the end.
  std::optional<std::string> run(const std::vector<fs::path>& projects) {
    std::set<fs::path> walked;  // a main worktree is given again as its repository's folder
    for (const fs::path& project : projects) {
      if (!walked.insert(project).second) continue;
      stack_.push_back(Pending{nullptr, {}, project, 0});
      while (!stack_.empty()) {
        Pending next = std::move(stack_.back());
        stack_.pop_back();
        if (auto stopped = list(next)) {
          stack_.clear();
          return stopped;
        }
      }
    }
    return std::nullopt;
  }

  TextSet wrappers;
  AndroidUse android;

 private:
  static constexpr std::uint32_t kLastListedParent = 5;  // folders are listed 6 levels down

  // A folder waiting on the stack, opened later by name through its parent's descriptor.
  struct Pending {
    std::shared_ptr<core::Fd> parent;  // null for a project folder, opened by its path
    std::string name;
    fs::path path;
    std::uint32_t depth = 0;
  };

  std::optional<std::string> list(const Pending& folder) {
    // A project folder may be reached through a link; below it nothing is followed.
    auto dir = std::make_shared<core::Fd>(
        folder.parent ? ::openat(folder.parent->get(), folder.name.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)
                      : ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (!dir->valid()) return problem(folder.path, core::os_error_text(errno));
    for (;;) {
      const long got = ::getdents64(dir->get(), buffer_.get(), kBufferSize);
      if (got == 0) return std::nullopt;
      if (got < 0) return problem(folder.path, core::os_error_text(errno));
      for (long off = 0; off < got;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(buffer_.get() + off);
        off += d->d_reclen;
        const std::string_view name = d->d_name;
        if (name == "." || name == ".." || !core::text::is_valid_utf8(name)) continue;
        if (auto stopped = entry(dir, folder, d->d_name, d->d_type)) return stopped;
      }
    }
  }

  std::optional<std::string> entry(const std::shared_ptr<core::Fd>& dir, const Pending& folder, const char* name,
                                   unsigned char type) {
    fs::path path = folder.path / name;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dir->get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return problem(path, "can't be read");
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      collector_.dir(path);
      if (folder.depth <= kLastListedParent && !is_skipped_name(name)) {
        stack_.push_back(Pending{dir, name, std::move(path), folder.depth + 1});
      }
      return std::nullopt;
    }
    if (type != DT_REG) return std::nullopt;
    collector_.file(path, name);
    const std::string_view n = name;
    if (n == "gradle-wrapper.properties") {
      TextFile file = read_at(dir->get(), name);
      if (!file.text) return problem(path, file.reason);
      auto version = wrapper_version(*file.text);
      if (!version) return problem(path, "no Gradle version in distributionUrl");
      wrappers.insert(std::move(*version));
    } else if (is_build_file(n)) {
      TextFile file = read_at(dir->get(), name);
      if (!file.text) return problem(path, file.reason);
      read_build_file(*file.text, android);
    }
    return std::nullopt;
  }

  static constexpr std::size_t kBufferSize = 32 * 1024;
  runtimes::Collector& collector_;
  std::vector<Pending> stack_;
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kBufferSize);
};

// ---------------------------------------------------------------------------------------------
// Gradle installs.

TextSet read_gradle_installs(const fs::path& home) {
  TextSet out;
  for (const fs::path& folder : {core::path::under_system_root("/opt/homebrew/Cellar/gradle"),
                                 core::path::under_system_root("/usr/local/Cellar/gradle"),
                                 home / ".sdkman/candidates/gradle"}) {
    // A folder that can't be listed, or whose listing breaks off, adds what was read.
    for (const std::string& name : list_folder(folder).names) {
      std::optional<std::string> version = versions::installed_version_name(name);
      if (version && !version->empty() && (*version)[0] >= '0' && (*version)[0] <= '9') out.insert(std::move(*version));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Emulator system images.

// `value` without the leading components of `base`, when it lies inside it.
std::optional<fs::path> inside(const fs::path& value, const fs::path& base) {
  const auto vc = core::path::components(value);
  const auto bc = core::path::components(base);
  if (vc.size() < bc.size()) return std::nullopt;
  for (std::size_t i = 0; i < bc.size(); ++i)
    if (vc[i] != bc[i]) return std::nullopt;
  fs::path rest;
  for (std::size_t i = bc.size(); i < vc.size(); ++i) rest /= vc[i];
  return rest;
}

std::string image_text(const std::string& value, const fs::path& sdk) {
  fs::path image(value);
  if (auto rest = inside(image, sdk)) image = std::move(*rest);
  std::string text = core::text::lossy(image.native());
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

// The images one virtual device's `.ini` pointer leads to, added to `images`; the problem that
// stops the step, or none (also for a stale pointer, which is skipped).
std::optional<std::string> read_avd(const fs::path& ini, const fs::path& home, TextSet& images) {
  const TextFile pointer = read_path(ini);
  if (!pointer.text) return problem(ini, pointer.reason);
  fs::path device;
  if (auto path = ini_value(*pointer.text, "path")) device = *path;
  else if (auto rel = ini_value(*pointer.text, "path.rel")) device = home / ".android" / *rel;
  else return problem(ini, "no path");

  const fs::path config = device / "config.ini";
  const TextFile settings = read_path(config);
  if (!settings.text) {
    std::error_code ec;
    if (settings.error == ENOENT && !fs::exists(device, ec) && !ec) return std::nullopt;
    return problem(config, settings.reason);
  }
  const fs::path sdk = core::places::folder(core::places::Bases::of(home), "Library/Android/sdk");
  for (std::string_view key : {"image.sysdir.1", "image.sysdir.2"}) {
    if (auto value = ini_value(*settings.text, key)) images.insert(image_text(*value, sdk));
  }
  return std::nullopt;
}

OrProblem<TextSet> read_avd_images(const fs::path& home) {
  const fs::path avd = home / ".android/avd";
  const Listing listing = list_folder(avd);
  if (!listing.opened) {
    if (listing.error == ENOENT) return TextSet{};
    return problem(avd, core::os_error_text(listing.error));
  }
  TextSet images;
  for (const std::string& name : listing.names) {
    const fs::path entry = avd / name;
    if (entry.extension() != ".ini") continue;
    std::error_code ec;
    if (!fs::is_regular_file(entry, ec)) continue;
    if (auto stopped = read_avd(entry, home, images)) return *stopped;
  }
  if (listing.error != 0) return problem(avd, core::os_error_text(listing.error));
  return images;
}

// ---------------------------------------------------------------------------------------------
// Paired devices.

constexpr std::int64_t kAppleEpochMs = 978'307'200'000;   // 2001-01-01T00:00:00Z
constexpr std::int64_t kPairedWindowMs = 7'776'000'000;  // 90 days

fs::path canonical_or_same(const fs::path& p) {
  auto canonical = core::CanonicalPath::make(p);
  return canonical ? canonical->path() : p;
}

// Whether `home` is the folder HOME names, both resolved where they can be.
bool is_user_home(const fs::path& home) {
  const char* env = std::getenv("HOME");
  if (env == nullptr) return false;
  return canonical_or_same(home) == canonical_or_same(fs::path(env));
}

// The value at the object keys `keys` in turn; null when any step is missing or not an object.
const core::Json* at(const core::Json& value, std::initializer_list<const char*> keys) {
  const core::Json* v = &value;
  for (const char* key : keys) {
    if (!v->is_object()) return nullptr;
    auto it = v->find(key);
    if (it == v->end()) return nullptr;
    v = &*it;
  }
  return v;
}

const std::string* string_at(const core::Json& value, std::initializer_list<const char*> keys) {
  const core::Json* v = at(value, keys);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// When the device last connected, in ms since the epoch, from its seconds since 2001 truncated
// to whole seconds. Kept in 128 bits so no number in the document can overflow it.
std::optional<__int128> connection_ms(const core::Json& seconds) {
  __int128 whole = 0;
  if (seconds.is_number_unsigned()) whole = seconds.get<std::uint64_t>();
  else if (seconds.is_number_integer()) whole = seconds.get<std::int64_t>();
  else if (seconds.is_number_float()) {
    const double d = seconds.get<double>();
    // Absurd dates stay on their side of the window: far ahead of the clock, or far behind.
    whole = d >= 1e30 ? static_cast<__int128>(1e30) : d <= -1e30 ? -static_cast<__int128>(1e30)
                                                                  : static_cast<__int128>(d);  // toward zero
  } else {
    return std::nullopt;
  }
  return whole * 1000 + kAppleEpochMs;
}

std::vector<PairedDevice> paired_devices(const core::Json& document, std::int64_t now_ms) {
  std::vector<PairedDevice> out;
  const core::Json* devices = at(document, {"result", "devices"});
  if (devices == nullptr || !devices->is_array()) return out;
  for (const core::Json& device : *devices) {
    const std::string* reality = string_at(device, {"properties", "hardware", "reality"});
    if (reality == nullptr || *reality != "physical") continue;
    const std::string* platform = string_at(device, {"properties", "hardware", "platform"});
    const std::string* os = string_at(device, {"properties", "software", "osVersionNumber", "stringValue"});
    const core::Json* last = at(device, {"properties", "connection", "lastConnectionDate"});
    if (platform == nullptr || os == nullptr || last == nullptr) continue;
    const auto connected = connection_ms(*last);
    if (!connected || static_cast<__int128>(now_ms) - *connected >= kPairedWindowMs) continue;
    out.push_back(PairedDevice{*platform, version_key(*os)});
  }
  return out;
}

std::vector<PairedDevice> read_paired_devices(const fs::path& home, std::int64_t now_ms, const DeviceSource& source) {
  std::error_code ec;
  if (!is_user_home(home) || !fs::is_directory(home / "Library/Developer/Xcode", ec)) return {};
  const std::optional<core::Json> document = source({"list", "devices"}, core::CancellationToken());
  if (!document) return {};
  return paired_devices(*document, now_ms);
}

}  // namespace

std::optional<core::Json> no_paired_devices(const std::vector<std::string>&, const core::CancellationToken&) {
  return std::nullopt;
}

safety::SafetyContext::VersionReading VersionUse::reader() {
  return [](const fs::path& home, const std::vector<fs::path>& projects, std::int64_t now_ms) {
    return std::make_shared<const VersionUse>(VersionUse::read(home, projects, now_ms));
  };
}

VersionUse VersionUse::read(const fs::path& home, const std::vector<fs::path>& projects, std::int64_t now_ms,
                            const DeviceSource& devices) {
  VersionUse use;
  use.home = home;
  use.now_ms = now_ms;

  runtimes::Collector collector;
  ProjectWalk walk(collector);
  const std::optional<std::string> stopped = walk.run(projects);
  if (stopped) {
    use.gradle_wrappers = *stopped;
    use.android = *stopped;
  } else {
    use.gradle_wrappers = std::move(walk.wrappers);
    use.android = std::move(walk.android);
  }
  // A problem the collector met first stays its own; otherwise the walk's problem is the pins'
  // problem, in place of whatever the home folder's pin files would have added.
  const bool collector_stopped_first = collector.issue().has_value();
  use.gradle_installs = read_gradle_installs(home);
  use.avd_images = read_avd_images(home);
  use.runtimes = std::move(collector).finish(home, now_ms);
  if (stopped && !collector_stopped_first) use.runtimes.pins = *stopped;
  use.paired_devices = read_paired_devices(home, now_ms, devices);
  return use;
}

std::optional<std::string> VersionUse::issue() const {
  if (auto* p = std::get_if<std::string>(&gradle_wrappers)) return *p;
  if (auto* p = std::get_if<std::string>(&avd_images)) return *p;
  if (auto* p = std::get_if<std::string>(&runtimes.pins)) return *p;
  if (auto* p = std::get_if<std::string>(&runtimes.venvs)) return *p;
  return std::nullopt;
}

}  // namespace quorvel::devices
