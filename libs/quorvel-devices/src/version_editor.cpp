// The editor-state and agent-folder rules of the version use.

#include "quorvel/devices/version_editor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "path_compare.h"
#include "quorvel/adapters/claude.h"
#include "quorvel/adapters/util.h"
#include "quorvel/core/places.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/path.h"
#include "quorvel/core/process.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"
#include "quorvel/devices/runtime_files.h"

namespace quorvel::devices::versions {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kWeekMs = 604'800'000;
// This is above the signed 32-bit maximum of 2'147'483'647, so the windows need 64-bit arithmetic.
constexpr std::int64_t kThirtyDaysMs = 2'592'000'000;

// Strict windows counted back from the evidence time; a time in the future lies within.
bool within(std::int64_t now_ms, std::int64_t t, std::int64_t window_ms) {
  // The first test also keeps the subtraction from going negative. With a 7-day window, a change
  // exactly 604'800'000 ms ago is already outside.
  return t >= now_ms || now_ms - t < window_ms;
}

std::string shown(const fs::path& p) { return core::text::display(p); }

std::string problem(const fs::path& p, const std::string& reason) { return shown(p) + ": " + reason; }

// The `n`th ancestor of `p` (1 is the parent), or none when the path runs out first.
std::optional<fs::path> ancestor(fs::path p, int n) {
  for (int i = 0; i < n; ++i) {
    // The parent of "/" is "/" itself, so without this test the walk would stay at the root and
    // seem to succeed. For "/a/b", 2 gives "/" and 3 gives none. A trailing separator would use up
    // one step, which is why callers strip it first.
    if (!p.has_relative_path()) return std::nullopt;
    p = p.parent_path();
    if (p.empty()) return std::nullopt;
  }
  return p;
}

// A tool's JSON state file: its value, or the status that reading it ended in. A missing file
// is `missing` so each rule can say what that means for it.
struct StateFile {
  // `read_state` fills exactly one of the three, so callers that have dealt with `missing` and
  // `failed` may dereference `value`. It can be any JSON value, not just an object.
  std::optional<nlohmann::json> value;
  std::optional<VersionStatus> failed;
  bool missing = false;
};

StateFile read_state(const fs::path& path) {
  StateFile out;
  runtimes::detail::FileText read = runtimes::detail::read_text(path);
  if (read.not_found()) {
    out.missing = true;
    return out;
  }
  if (!read.text) {
    out.failed = VersionStatus::unknown(problem(path, read.reason));
    return out;
  }
  // Editors and Claude Code read these with their own JSON parsers, which let a repeated key's
  // last value count; so do we.
  nlohmann::json doc = nlohmann::json::parse(*read.text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    out.failed = VersionStatus::unknown(shown(path) + " can't be read");
    return out;
  }
  out.value = std::move(doc);
  return out;
}

// Returns -1 for a character that isn't a hex digit, so callers must test before combining digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// --- Cowork -------------------------------------------------------------------------------

bool is_claude_app(const core::Process& process) {
  // A process whose executable isn't known can't be matched, so it doesn't count as the app.
  if (!process.executable) return false;
  static const std::vector<std::string> kTail{"Claude.app", "Contents", "MacOS", "Claude"};
  const std::vector<std::string> parts = core::path::components(*process.executable);
  // Only the last four components are compared, so a copy of the app outside /Applications matches
  // too. The size test keeps `parts.end() - kTail.size()` from pointing before the beginning.
  return parts.size() >= kTail.size() && std::equal(kTail.begin(), kTail.end(), parts.end() - kTail.size());
}

// The data folder the app's arguments name, or its default in the home folder.
fs::path data_folder(const core::Process& process, const fs::path& home) {
  constexpr std::string_view kFlag = "--user-data-dir";
  const std::vector<std::string>& args = process.args;
  // Starts at 1 to pass over the program's own name. The whole list is searched for the "=" form
  // before the two-argument form is tried, so "--user-data-dir=/x" wins even when it comes later.
  // The size test protects the look at the character after the flag.
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a.size() > kFlag.size() && a.substr(0, kFlag.size()) == kFlag && a[kFlag.size()] == '=')
      return fs::path(a.substr(kFlag.size() + 1));
  }
  for (std::size_t i = 1; i + 1 < args.size(); ++i)
    if (args[i] == kFlag) return fs::path(args[i + 1]);
  return core::places::folder(core::places::Bases::of(home), "Library/Application Support/Claude");
}

bool same_folder(const fs::path& a, const fs::path& b) {
  // One match is enough: the paths may be spelled differently and still name the same folder.
  return paths::same_bytes(a, b) || paths::same_components(a, b) || paths::same_canonical(a, b);
}

// Counts the "local_" task entries below the sessions folder, entering other folders while the
// depth is at most 3. Entries and nested folders that can't be read are skipped.
class TaskCount {
 public:
  // The count, or the system's error number when the sessions folder itself can't be listed
  // (a missing folder counts none).
  std::variant<std::uint64_t, int> of(const fs::path& sessions) {
    core::Fd fd(::open(sessions.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
      if (errno == ENOENT) return std::uint64_t{0};
      return errno;
    }
    // `list` leaves the cause in `errno` when it fails, so nothing that could change `errno` may
    // come between the two.
    if (!list(std::move(fd), 0)) return errno;
    return count_;
  }

 private:
  // Takes over the descriptor, and calls `visit`, which calls back here for each nested folder.
  // True means the listing ran to its end.
  bool list(core::Fd fd, int depth) {
    DIR* dir = ::fdopendir(fd.get());
    if (dir == nullptr) return false;
    const int dir_fd = fd.release();
    // `readdir` returns null both at the end and on failure, and only `errno` tells them apart. It
    // is cleared again after each `visit`, since a skipped entry may leave an error there that
    // would make a complete listing look failed.
    errno = 0;
    while (struct dirent* entry = ::readdir(dir)) {
      visit(dir_fd, entry, depth);
      errno = 0;
    }
    const bool listed = errno == 0;
    // `closedir` may change `errno`, so the listing's own error is kept aside and put back for
    // `of`.
    const int err = errno;
    ::closedir(dir);
    errno = err;
    return listed;
  }

  void visit(int dir_fd, const struct dirent* entry, int depth) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") return;
    // Counted by name alone, whether file or folder, and not entered, so "local_" entries inside a
    // task don't add to the count.
    if (core::text::lossy(name).rfind("local_", 0) == 0) {
      ++count_;
      return;
    }
    // The sessions folder is depth 0. In a/b/c/d/local_x below it, d is found at depth 3 and
    // entered, so local_x counts; a folder found inside d is at depth 4 and isn't opened.
    if (depth > 3) return;
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
      is_dir = S_ISDIR(st.st_mode);
    }
    if (!is_dir) return;
    // Opening relative to `dir_fd` stays in the folder being listed even if its path is renamed
    // meanwhile, and O_NOFOLLOW refuses an entry that has since become a link.
    core::Fd child(::openat(dir_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (child) list(std::move(child), depth + 1);
  }

  // Adds up over the whole walk and isn't reset by `of`, so each count needs a fresh object.
  std::uint64_t count_ = 0;
};

bool is_folder(const fs::path& p) {
  struct stat st {};
  // `stat` follows links, so a link to a folder counts. Any error counts as no folder.
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<fs::path> file_uri_path(std::string_view text) {
  constexpr std::string_view kScheme = "file://";
  if (text.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  text.remove_prefix(kScheme.size());
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit(text[i + 1]);
      const int lo = hex_digit(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      bytes.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  // A NUL would cut the path short at every system call.
  if (bytes.empty() || bytes.front() != '/' || bytes.find('\0') != std::string::npos ||
      !core::text::is_valid_utf8(bytes))
    return std::nullopt;
  return fs::path(std::move(bytes));
}

// Each entry named by a decimal number is taken as a process id, and one live process is enough
// for true. A missing folder means no users, while a folder that can't be read is an error, so the
// caller doesn't mistake it for an unused one.
Result<bool, core::Error> running_users(const fs::path& folder) {
  core::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) return false;
    return core::Error::io(folder, errno);
  }
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return core::Error::io(folder, errno);
  fd.release();
  bool alive = false;
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    std::uint64_t pid = 0;
    bool decimal = !name.empty();
    for (char c : name) {
      // The limit is tested before the next digit is added, so `pid` stays far below the 64-bit
      // maximum however long the name is.
      if (c < '0' || c > '9' || pid > std::numeric_limits<std::uint32_t>::max()) {
        decimal = false;
        break;
      }
      pid = pid * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // 4294967295 fits 32 bits, but as a signed id it is -1, which `kill` takes as every
    // process; no process id is that large.
    if (decimal && pid <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) &&
        adapters::util::pid_alive(static_cast<std::int32_t>(pid))) {
      alive = true;
      break;
    }
    // The liveness check may have set `errno`, which would make the end of the listing look like a
    // failure.
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  // A live process settles the answer, so `errno` matters only when none was found; after the
  // early `break` it may hold something unrelated to the listing.
  if (!alive && err != 0) return core::Error::io(folder, err);
  return alive;
}

VersionStatus workspace_storage_status(const VersionUse& use, const fs::path& given) {
  const fs::path folder = paths::without_final_separator(given);
  const fs::path file = folder / "workspace.json";
  StateFile state = read_state(file);
  if (state.missing) return VersionStatus::in_use("it doesn't say which folder it belongs to");
  if (state.failed) return *state.failed;
  const nlohmann::json& doc = *state.value;
  // "folder" is asked first and "workspace" only when it gives nothing. Without either, the owner
  // is unknown and the state is kept.
  std::optional<std::string> owner = adapters::util::str_field(doc, "folder");
  if (!owner) owner = adapters::util::str_field(doc, "workspace");
  if (!owner) return VersionStatus::in_use("it doesn't say which folder it belongs to");
  std::optional<fs::path> path = file_uri_path(*owner);
  // Other schemes have no local path to look for, so their absence can't be shown from here.
  if (!path) return VersionStatus::in_use("it belongs to a remote or virtual folder");

  struct stat st {};
  if (::stat(path->c_str(), &st) == 0) return VersionStatus::in_use("its folder is still there: " + shown(*path));
  // Only absence frees the state: a folder we may not look at is not gone.
  if (errno != ENOENT && errno != ENOTDIR) return VersionStatus::unknown(problem(*path, core::os_error_text(errno)));

  std::optional<std::int64_t> changed = last_change(folder, 1);
  if (changed && within(use.now_ms, *changed, kThirtyDaysMs))
    return VersionStatus::in_use("it was changed in the last 30 days");
  return VersionStatus::free({"the folder it belongs to is gone: " + shown(*path) +
                              "; if it moved, VS Code starts over with its state there"});
}

// The folder is free only when `.obsolete` beside it maps its name to the boolean true. A missing
// file, another JSON shape, a missing name, or a value such as 1 or "true" leaves it in use; a
// file that can't be read gives unknown.
VersionStatus editor_extension_status(const fs::path& given) {
  const fs::path folder = paths::without_final_separator(given);
  const VersionStatus still_used = VersionStatus::in_use("VS Code still uses it");
  std::optional<fs::path> parent = ancestor(folder, 1);
  if (!parent) return still_used;
  StateFile state = read_state(*parent / ".obsolete");
  if (state.missing) return still_used;
  if (state.failed) return *state.failed;
  const nlohmann::json& doc = *state.value;
  if (!doc.is_object()) return still_used;
  auto it = doc.find(folder.filename().native());
  if (it != doc.end() && it->is_boolean() && it->get<bool>()) return VersionStatus::free();
  return still_used;
}

VersionStatus plugin_version_status(const VersionUse& use, const fs::path& given) {
  const fs::path folder = paths::without_final_separator(given);
  // For /p/cache/m/x/1.0, two steps up is /p/cache/m and four steps up is /p, where
  // `installed_plugins.json` is looked for. A path too short for that isn't judged further.
  const std::optional<fs::path> marketplace = ancestor(folder, 2);
  const std::optional<fs::path> plugins = ancestor(folder, 4);
  if (!marketplace || !plugins) return VersionStatus::in_use("not a plugin version");
  if (marketplace->filename().native().rfind("temp_git_", 0) == 0)
    return VersionStatus::in_use("part of an unfinished download");

  const fs::path installed = *plugins / "installed_plugins.json";
  StateFile state = read_state(installed);
  // Without the list there is no telling whether this version is installed, so a missing file
  // gives unknown, not free.
  if (state.missing) return VersionStatus::unknown(problem(installed, core::os_error_text(ENOENT)));
  if (state.failed) return *state.failed;
  // Resolving both sides lets a listed path that goes through a link match this folder. If this
  // folder can't be resolved, the path as given is compared.
  const fs::path own = paths::resolved(folder).value_or(folder);
  for (const fs::path& path : adapters::claude::install_paths(*state.value)) {
    if (paths::same_bytes(path, own) || paths::same_components(path, own) || paths::resolved(path) == own)
      return VersionStatus::in_use("Claude Code has it installed");
  }

  const fs::path in_use = folder / ".in_use";
  Result<bool, core::Error> users = running_users(in_use);
  if (!users) return VersionStatus::unknown(problem(in_use, core::os_error_text(users.error().os_error())));
  if (*users) return VersionStatus::in_use("a running Claude Code session uses it");

  // Reached only when the version is neither installed nor used by a live session; a recent change
  // still keeps it for a week.
  std::optional<std::int64_t> changed = last_change(folder, 2);
  if (!changed) return VersionStatus::unknown("when it last changed can't be read");
  if (within(use.now_ms, *changed, kWeekMs)) return VersionStatus::in_use("it changed in the last 7 days");
  return VersionStatus::free();
}

VersionStatus agent_temp_folder_status(const VersionUse& use, const fs::path& given) {
  const fs::path folder = paths::without_final_separator(given);
  std::optional<std::int64_t> changed = last_change(folder, 3);
  if (!changed) return VersionStatus::unknown("when it last changed can't be read");
  if (within(use.now_ms, *changed, kDayMs))
    return VersionStatus::in_use("it changed in the last day; the tool may still be using it");
  return VersionStatus::free();
}

VersionStatus agent_vm_status(const VersionUse& use, const fs::path& given) {
  const fs::path folder = paths::without_final_separator(given);
  core::SnapshotOptions options;
  // `data_folder` needs the arguments to tell which profile a running app uses.
  options.with_args = true;
  const core::ProcessTable table = core::ProcessTable::snapshot(options);

  const std::optional<fs::path> profile = ancestor(folder, 2);
  if (!profile) return VersionStatus::in_use("not a Cowork VM");
  for (const auto& [pid, process] : table.processes()) {
    // A running app with another profile doesn't block this one. This check comes before the file
    // evidence, because a VM in use must not be freed however old its files look.
    if (is_claude_app(process) && same_folder(data_folder(process, use.home), *profile))
      return VersionStatus::in_use("Claude is running with this profile; quit it first");
  }

  const auto tasks = TaskCount().of(*profile / "local-agent-mode-sessions");
  if (const int* err = std::get_if<int>(&tasks)) return VersionStatus::unknown(problem(*profile, core::os_error_text(*err)));
  const std::uint64_t count = std::get<std::uint64_t>(tasks);

  // The disk image's own time is preferred; the folder's last change stands in only when the image
  // gives none.
  std::optional<std::int64_t> last = adapters::util::modified_ms(folder / "rootfs.img");
  if (!last) last = last_change(folder, 1);

  const bool app_installed = is_folder(core::path::under_system_root("/Applications/Claude.app")) ||
                             is_folder(use.home / "Applications/Claude.app");
  // A time that can't be read counts as recent here. Without the app or without tasks, age plays
  // no part: the VM is free, and any tasks are mentioned in the notes below.
  if (app_installed && count > 0 && (!last || within(use.now_ms, *last, kThirtyDaysMs)))
    return VersionStatus::in_use("this profile's local Cowork tasks used it in the last 30 days");
  if (count == 0) return VersionStatus::free();
  if (count == 1) return VersionStatus::free({"files its 1 local Cowork task was working on go too; its history stays"});
  return VersionStatus::free({"files its " + std::to_string(count) +
                              " local Cowork tasks were working on go too; their history stays"});
}

}  // namespace quorvel::devices::versions
