// The AVDs of the home folder, the emulators and adb server of the process table, and the times
// and launcher recorded in an AVD's folder.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>

#include "quorvel/adapters/util.h"
#include "quorvel/core/path.h"
#include "quorvel/core/state/store.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"
#include "quorvel/devices/android.h"
#include "quorvel/devices/version_use.h"
#include "text_checks.h"

namespace quorvel::devices::android {

namespace fs = std::filesystem;

namespace {

using text_checks::first_line;

// Definition and configuration files are a few hundred bytes; anything this large is no AVD's.
constexpr std::uint64_t kMaxIniBytes = 1 << 20;

// Follows links, so a link to a regular file counts; a missing or dangling path is simply false.
// Callers check this before they read, so a folder or pipe named like a definition is skipped.
bool is_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder's entry names; none when it exists but can't be listed, empty when it is missing.
std::optional<std::vector<std::string>> entry_names(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    // A missing folder is a real answer, no AVDs, while any other error leaves the question open.
    // `definitions` passes the difference on, and `forget_gone` depends on it.
    if (errno == ENOENT) return std::vector<std::string>{};
    return std::nullopt;
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells them apart, so it
  // must be zero before the loop and be looked at before closedir, which can set it too.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const bool failed = errno != 0;
  ::closedir(dir);
  if (failed) return std::nullopt;
  return names;
}

// The path with every link resolved; none when it can't be resolved.
std::optional<fs::path> resolved(const fs::path& p) {
  // A definition can hold a zero byte in its path. c_str() would end there, and realpath would
  // resolve a shorter path than the one named.
  if (p.native().find('\0') != std::string::npos) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(p.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return fs::path(real.get());
}

// Whether `folder` may be an AVD's data folder: a folder by its own metadata (not a link) named
// "<something>.avd" that holds an entry config.ini, lying inside the home's `.android` once
// every link on the way is resolved. A definition can name any path; without these checks
// one naming "/", "/usr" or "../.." would have a system folder measured as an emulator.
bool is_avd_folder(const fs::path& home, const fs::path& folder) {
  struct stat st {};
  const std::string name = folder.filename().native();
  // A size of 4 is the bare ".avd", so a name needs at least one character before it. A path with
  // a trailing slash has an empty filename and is refused here.
  if (!folder.is_absolute() || name.size() <= 4 || !name.ends_with(".avd")) return false;
  if (::lstat((folder / "config.ini").c_str(), &st) != 0) return false;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const std::optional<fs::path> real = resolved(folder);
  const std::optional<fs::path> android = resolved(home / ".android");
  // Both sides are resolved, so a `.android` that is itself a link still contains its AVDs. The
  // folder `.android` itself never counts as an AVD.
  return real && android && *real != *android && adapters::util::path_within(*real, *android);
}

// The AVD a definition file describes; none when its folder can't be found.
std::optional<Avd> read_definition(const fs::path& home, const fs::path& ini, std::string name) {
  if (!is_file(ini)) return std::nullopt;
  const std::optional<std::string> text = adapters::util::read_regular(ini, kMaxIniBytes);
  if (!text) return std::nullopt;
  std::optional<fs::path> folder;
  // `path` wins when it passes the check; `path.rel` is tried when `path` is missing or refused,
  // as after a home folder has moved. An absolute `path.rel` replaces the base in the join, which
  // is why the joined path goes through the same check.
  if (auto path = ini_value(*text, "path"); path && is_avd_folder(home, *path)) {
    folder = fs::path(*path);
  } else if (auto rel = ini_value(*text, "path.rel"); rel && is_avd_folder(home, home / ".android" / *rel)) {
    folder = home / ".android" / *rel;
  }
  if (!folder) return std::nullopt;
  // An unreadable config.ini counts as empty text: the AVD is still listed, without a display name
  // and without the fallback for its API level.
  const std::string config = adapters::util::read_regular(*folder / "config.ini", kMaxIniBytes).value_or("");
  Avd avd{std::move(name), ini, *folder, std::nullopt, std::nullopt};
  // The definition's target is asked first. When it holds no "android-" with digits, the system
  // image folder decides: "system-images/android-34/google_apis/" gives 34.
  if (auto target = ini_value(*text, "target")) avd.api = api_level(*target);
  if (!avd.api) {
    if (auto sysdir = ini_value(config, "image.sysdir.1")) avd.api = api_level(*sysdir);
  }
  avd.display_name = ini_value(config, "avd.ini.displayname");
  return avd;
}

// Compares whole components, so "emulator" is found in "/sdk/emulator/qemu" but not in
// "/sdk/emulator-old/qemu".
bool has_component(const fs::path& p, std::string_view name) {
  for (const std::string& c : core::path::components(p)) {
    if (c == name) return true;
  }
  return false;
}

// from_chars takes no plus sign, so one is removed first: "+5554" gives 5554. "65536" overflows,
// "5554x" leaves a rest and "-1" is no unsigned number, so all three give none. Zero is accepted
// here; `server_port` refuses it itself.
std::optional<std::uint16_t> read_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return port;
}

// The nearest folder named ".android" at or above `folder`; none when there is none.
std::optional<fs::path> android_folder_above(const fs::path& folder) {
  // The root has no relative path, which ends the loop; its parent is the root again, so a test
  // for an empty path would never stop.
  for (fs::path p = folder; p.has_relative_path(); p = p.parent_path()) {
    if (p.filename() == ".android") return p;
  }
  return std::nullopt;
}

// Whether the definition text names `real` (a resolved folder) by `path` or `path.rel`.
bool names_folder(std::string_view text, const fs::path& android_dir, const fs::path& real) {
  // An empty base means the value is taken as written; `path.rel` is joined to the `.android`
  // folder. A key that is missing or does not resolve does not keep the other from matching.
  for (auto [key, base] : {std::pair{"path", fs::path()}, std::pair{"path.rel", android_dir}}) {
    const std::optional<std::string> value = ini_value(text, key);
    if (!value) continue;
    const std::optional<fs::path> named = resolved(base.empty() ? fs::path(*value) : base / *value);
    if (named && *named == real) return true;
  }
  return false;
}

// The port of a server started as "adb -L tcp:[HOST:]PORT fork-server ..." or, by older adb,
// "adb -P PORT fork-server ..."; the last one given counts.
std::uint16_t server_port(const std::vector<std::string>& args) {
  std::optional<std::uint16_t> port;
  // Starts after the program name and stops one short of the end, so `args[i + 1]` always exists.
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    std::string_view value = args[i + 1];
    if (args[i] == "-L" && value.starts_with("tcp:")) {
      // The prefix guarantees a colon, so rfind finds one: "tcp:localhost:5037" and "tcp:5037"
      // both leave "5037". A value that is unreadable or 0 keeps the port found before it.
      value.remove_prefix(value.rfind(':') + 1);
      if (auto p = read_port(value); p && *p != 0) port = p;
    } else if (args[i] == "-P") {
      if (auto p = read_port(value); p && *p != 0) port = p;
    }
  }
  return port.value_or(kDefaultAdbPort);
}

}  // namespace

// Accepts 1 to 255 ASCII letters, digits, dots, underscores and hyphens. A leading hyphen is
// refused because a command line would take the name for an option. `discover` and `apply_memory`
// put a message on closed emulators whose names fail this.
bool passable_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// Gives the folder's own stem first, then each definition that names the same resolved folder,
// without duplicates. The own name is given even when the folder can't be resolved; a listing that
// fails just adds no more names.
std::vector<std::string> names_of_folder(const fs::path& folder) {
  std::vector<std::string> names;
  std::string own = folder.stem().string();
  if (folder.extension() == ".avd" && !own.empty() && core::text::is_valid_utf8(own)) names.push_back(std::move(own));
  const std::optional<fs::path> real = resolved(folder);
  const std::optional<fs::path> android_dir = real ? android_folder_above(*real) : std::nullopt;
  if (!android_dir) return names;
  const std::optional<std::vector<std::string>> entries = entry_names(*android_dir / "avd");
  for (const std::string& entry : entries.value_or(std::vector<std::string>{})) {
    const fs::path file(entry);
    std::string name = file.stem().string();
    if (file.extension() != ".ini" || name.empty() || !core::text::is_valid_utf8(name)) continue;
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    const fs::path ini = *android_dir / "avd" / entry;
    if (!is_file(ini)) continue;
    const std::optional<std::string> text = adapters::util::read_regular(ini, kMaxIniBytes);
    if (text && names_folder(*text, *android_dir, *real)) names.push_back(std::move(name));
  }
  return names;
}

// The first name with a running emulator wins, so the folder's own name goes before those of other
// definitions. The returned name can therefore differ from the AVD's, and `discover` needs it to
// find the live result.
std::optional<std::pair<std::string, RunningEmulator>> running_in_folder(
    const std::map<std::string, RunningEmulator>& emulators, const fs::path& folder) {
  if (emulators.empty()) return std::nullopt;
  for (std::string& name : names_of_folder(folder)) {
    if (auto it = emulators.find(name); it != emulators.end()) return std::pair{std::move(name), it->second};
  }
  return std::nullopt;
}

Definitions definitions(const fs::path& home) {
  Definitions out;
  const fs::path folder = home / ".android/avd";
  std::optional<std::vector<std::string>> names = entry_names(folder);
  if (!names) return out;
  // From here `present` is set, even if it stays empty; unset means only that the folder could not
  // be listed.
  out.present.emplace();
  for (const std::string& entry : *names) {
    const fs::path file(entry);
    if (file.extension() != ".ini") continue;
    std::string name = file.stem().string();
    if (name.empty() || !core::text::is_valid_utf8(name)) continue;
    // Recorded before the definition is read, so an AVD whose definition is damaged or whose
    // folder is gone still counts as existing and keeps its remembered apps. It must also come
    // before `name` is moved away.
    out.present->insert(name);
    if (auto avd = read_definition(home, folder / entry, std::move(name))) out.avds.push_back(std::move(*avd));
  }
  // readdir promises no order; sorting by name keeps the list the same from one call to the next.
  std::sort(out.avds.begin(), out.avds.end(), [](const Avd& a, const Avd& b) { return a.name < b.name; });
  return out;
}

// Drops `present`, so a caller can't tell an unlistable folder from one without AVDs.
std::vector<Avd> list(const fs::path& home) { return definitions(home).avds; }

std::map<std::string, RunningEmulator> running(const core::ProcessTable& table) {
  std::map<std::string, RunningEmulator> out;
  for (const auto& [pid, process] : table.processes()) {
    if (!process.executable) continue;
    const std::string file = process.executable->filename().string();
    // The prefix covers names such as "qemu-system-aarch64". The component check below then leaves
    // out a QEMU that does not lie under an `emulator` folder.
    if (file != "emulator" && file.rfind("qemu-system", 0) != 0) continue;
    if (!has_component(*process.executable, "emulator")) continue;
    const std::vector<std::string>& args = process.args;
    std::optional<std::string> name;
    // Both "-avd Pixel_7" and "@Pixel_7" name the AVD, and the first one found counts. A trailing
    // "-avd" or a lone "@" names nothing.
    for (std::size_t i = 0; i < args.size() && !name; ++i) {
      if (args[i] == "-avd" && i + 1 < args.size()) name = args[i + 1];
      else if (args[i].size() > 1 && args[i].front() == '@') name = args[i].substr(1);
    }
    // When several processes carry the same name, the first in the table's order stands for it,
    // with its port and read-only flag.
    if (!name || out.contains(*name)) continue;
    RunningEmulator emulator{pid, std::nullopt, false};
    const auto port = std::find(args.begin(), args.end(), "-port");
    if (port != args.end() && port + 1 != args.end()) emulator.port = read_port(*(port + 1));
    emulator.read_only = std::find(args.begin(), args.end(), "-read-only") != args.end();
    out.emplace(std::move(*name), emulator);
  }
  return out;
}

// Only a process with "fork-server" among its arguments is the server; other adb processes are
// passed over. Its own executable is kept for later commands, since adb restarts a server whose
// version differs from the client's.
std::optional<AdbServer> adb_server(const core::ProcessTable& table) {
  for (const auto& [pid, process] : table.processes()) {
    if (!process.executable || process.executable->filename() != "adb") continue;
    if (std::find(process.args.begin(), process.args.end(), "fork-server") != process.args.end()) {
      return AdbServer{*process.executable, server_port(process.args)};
    }
  }
  return std::nullopt;
}

std::optional<Launch> last_launch(const fs::path& avd_folder) {
  const std::optional<std::string> text =
      adapters::util::read_regular(avd_folder / "emu-launch-params.txt", kMaxIniBytes);
  if (!text) return std::nullopt;
  const fs::path launcher = first_line(*text);
  if (!launcher.is_absolute()) return std::nullopt;
  const std::optional<fs::path> own = own_launch_dir();
  // `own` is true when the recorded launcher is our state folder; `discover` then prefers the
  // remembered launcher and time. Without a known state folder no launch counts as own.
  return Launch{launcher, own && core::path::components(*own) == core::path::components(launcher)};
}

std::optional<fs::path> own_launch_dir() {
  std::optional<fs::path> state = core::state::default_state_path();
  if (!state) return std::nullopt;
  return state->parent_path();
}

// Takes the newest modification time of these files and skips missing ones; none when all are
// missing. config.ini is not in the list, so editing the configuration does not count as use.
std::optional<std::int64_t> last_used(const fs::path& avd_folder) {
  static constexpr std::array<std::string_view, 5> kFiles = {
      "userdata-qemu.img.qcow2", "userdata-qemu.img", "snapshots/default_boot/snapshot.pb",
      "emu-launch-params.txt", "hardware-qemu.ini"};
  std::optional<std::int64_t> newest;
  for (std::string_view name : kFiles) {
    struct stat st {};
    if (::stat((avd_folder / name).c_str(), &st) != 0) continue;
    const std::optional<std::int64_t> ms = core::time::to_ms(st.st_mtim);
    if (ms && (!newest || *ms > *newest)) newest = ms;
  }
  return newest;
}

// Reads the digits right after the first "android-": "android-34-ext8" gives 34. A preview name
// without digits there gives none, as does a number too large for 32 bits.
std::optional<std::uint32_t> api_level(std::string_view text) {
  const std::size_t at = text.find("android-");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + 8);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  std::uint32_t level = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + digits, level);
  if (ec != std::errc()) return std::nullopt;
  return level;
}

std::optional<std::string> ini_value(std::string_view text, std::string_view key) {
  // The qualifier is needed: a plain `ini_value` would find this function first and call itself.
  return devices::ini_value(text, key);
}

std::string os_text(std::optional<std::uint32_t> api) {
  static constexpr std::array<std::string_view, 14> kReleases = {"6.0", "7.0", "7.1", "8.0", "8.1", "9",   "10",
                                                                 "11",  "12",  "12L", "13",  "14",  "15", "16"};
  if (!api) return "Android";
  // The table starts at API 23, so 32 reads index 9, "12L", and 36 reads the last, index 13. The
  // bounds and the table's length must change together; levels outside print as "Android API 22".
  if (*api >= 23 && *api <= 36) return "Android " + std::string(kReleases[*api - 23]);
  return "Android API " + std::to_string(*api);
}

}  // namespace quorvel::devices::android
