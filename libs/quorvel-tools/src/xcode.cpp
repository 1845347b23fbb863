// Xcode items: Xcode's own simulator sets and extra installed copies of Xcode.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "quorvel/adapters/util.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/json.h"
#include "quorvel/core/path.h"
#include "quorvel/core/plist.h"
#include "quorvel/core/process.h"
#include "quorvel/core/text.h"
#include "quorvel/tools/runner.h"
#include "quorvel/tools/xcode.h"
#include "quorvel/devices/version_use.h"

namespace quorvel::tools::xcode {

namespace fs = std::filesystem;
using core::ReasonCode;

namespace {

// One simulator set that Xcode keeps apart from the user's own. `set` is the word given to `simctl
// --set`, `folder` is relative to the home folder, and `next_user` ends the sentence about who
// makes the simulators again. The views point at string literals, so they stay valid throughout.
struct SimulatorSet {
  std::string_view set;
  std::string_view folder;
  std::string_view label;
  std::string_view next_user;
};

constexpr SimulatorSet kSets[] = {
    {"previews", "Library/Developer/Xcode/UserData/Previews/Simulator Devices", "Xcode Previews simulators",
     "the next preview"},
    {"testing", "Library/Developer/XCTestDevices", "Xcode test simulators", "the next test run"},
};

// A pin file is a version number; anything this large is not one.
constexpr std::size_t kMaxPinBytes = 64 * 1024;

// A path with a NUL inside would be cut short by c_str(), and the system call would then look at a
// different path from the one held here.
bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

// Follows links, so a link to a folder counts as one. A failed stat of whatever kind gives false.
bool is_folder(const fs::path& p) {
  struct stat st {};
  return !has_nul(p) && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(const fs::path& p) {
  struct stat st {};
  return !has_nul(p) && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the folder lists anything besides "." and "..". A folder's own blocks are not
// contents: an empty set folder gives no item on file systems that charge folders for space.
bool has_entries(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  // A folder that can't be opened counts as empty, so it gives no item.
  if (!dir) return false;
  bool any = false;
  while (const dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") {
      any = true;
      break;
    }
  }
  ::closedir(dir);
  return any;
}

// The leading "."-separated pieces of `text` that are unsigned decimal numbers.
std::vector<std::uint64_t> version_key(std::string_view text) {
  std::vector<std::uint64_t> key;
  while (true) {
    auto dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    // Stops at the first piece that is not wholly a number or overflows: "16.2.1" gives {16, 2,
    // 1}, but "16.2-beta" gives {16}. Text that starts with something else gives an empty key.
    if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) break;
    key.push_back(n);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return key;
}

// Offers the delete only when simctl's listing was read and shows none running. Otherwise the item
// is shown with the reason and no command.
ToolEntry set_item(const SimulatorSet& s, const fs::path& folder, std::uint64_t bytes,
                   const std::optional<std::string>& listing, std::int64_t now_ms) {
  std::string id = "xcode:set:" + std::string(s.set);
  // No listing and a listing that can't be understood end up the same: unknown, which is never
  // taken for "not running".
  std::optional<bool> booted = listing ? any_booted(*listing) : std::nullopt;
  if (!booted) {
    return shown_entry(id, "xcode", std::string(s.label), folder, bytes,
                       {{ReasonCode::missing_evidence, "Xcode could not say whether one of them runs"}}, now_ms);
  }
  if (*booted) {
    return shown_entry(id, "xcode", std::string(s.label), folder, bytes,
                       {{ReasonCode::active_process, "one of them is running; close the preview or stop the test first"}},
                       now_ms);
  }
  std::string why = "deleted with `xcrun simctl --set " + std::string(s.set) + " delete all`; Xcode makes them again for " +
                    std::string(s.next_user);
  return command_entry(id, "xcode", std::string(s.label), folder, bytes, SimctlSetDeleteAll{std::string(s.set)}, "",
                       {{ReasonCode::official_cleanup_only, why}}, now_ms);
}

std::vector<ToolEntry> set_items(const fs::path& home, const core::CancellationToken& token, std::int64_t now_ms) {
  std::vector<ToolEntry> items;
  auto xcrun = program("xcrun");
  // Both the listing and the delete go through xcrun, so without it there are no set items at all.
  if (!xcrun) return items;
  for (const auto& s : kSets) {
    fs::path folder = home / s.folder;
    if (!is_folder(folder) || !has_entries(folder)) continue;
    // Measured before simctl is asked, so a set that takes up nothing costs no process. A failed
    // listing later doesn't drop the item, it only takes away its command.
    std::uint64_t bytes = measure(folder, token);
    if (bytes == 0) continue;
    auto listing = run(*xcrun, {"simctl", "--set", std::string(s.set), "list", "devices", "-j"}, token);
    items.push_back(set_item(s, folder, bytes, listing, now_ms));
  }
  return items;
}

struct Copy {
  fs::path app;
  std::string version;
};

// The Xcode copies of one place, in listing order: folders named Xcode*.app (valid UTF-8, links
// not followed) whose Info.plist gives a version text.
void add_copies(const fs::path& place, std::vector<Copy>& copies) {
  if (has_nul(place)) return;
  DIR* dir = ::opendir(place.c_str());
  if (!dir) return;
  std::vector<fs::path> apps;
  while (const dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (!name.starts_with("Xcode") || !name.ends_with(".app") || !core::text::is_valid_utf8(name)) continue;
    struct stat st {};
    // Looked up relative to the open folder and without following links, so a link named Xcode.app
    // is not counted as another copy.
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    apps.push_back(place / name);
  }
  ::closedir(dir);
  for (auto& app : apps) {
    auto doc = core::plist::read_file(app / "Contents/Info.plist");
    if (!doc) continue;
    const std::string* version = doc->root.find_string("CFBundleShortVersionString");
    if (!version) continue;
    // `version` points into `doc`, which ends with this pass of the loop, so the text is copied
    // out here.
    copies.push_back({std::move(app), *version});
  }
}

// What the .xcode-version files of the scanned repositories ask for.
struct Pins {
  std::vector<std::string> pins;
  std::optional<std::string> failure;  // the first file that exists but can't be read
};

// The first line of `text` not empty after trimming, or none.
std::optional<std::string> first_line(std::string_view text) {
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string line = core::text::trim(text.substr(0, end));
    if (!line.empty()) return line;
    // Needed for a last line without a newline: npos + 1 is 0, so remove_prefix would take nothing
    // off and the loop would never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// Reads a pin file: none when it does not exist, else its text or the reason it can't be read.
// Only a regular file is read, opened without blocking: a FIFO or device is a read failure.
std::optional<std::pair<std::optional<std::string>, int>> read_pin(const fs::path& file) {
  if (has_nul(file)) return std::nullopt;
  core::Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) {
    // Only these two errors mean that there is no pin file. Others, such as EACCES, are handed
    // back, because a file that can't be read may still ask for a version.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return std::pair{std::optional<std::string>{}, errno};
  }
  struct stat st {};
  // Checks the open descriptor rather than the path, so the file that is judged is the one that
  // gets read.
  if (::fstat(fd.get(), &st) != 0) return std::pair{std::optional<std::string>{}, errno};
  if (S_ISDIR(st.st_mode)) return std::pair{std::optional<std::string>{}, EISDIR};
  if (!S_ISREG(st.st_mode)) return std::pair{std::optional<std::string>{}, EINVAL};
  std::string text;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::pair{std::optional<std::string>{}, errno};
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Checked after each append, so the text never grows past the limit by more than one buffer. A
    // file of exactly 65536 bytes is still accepted.
    if (text.size() > kMaxPinBytes) return std::pair{std::optional<std::string>{}, EFBIG};
  }
  return std::pair{std::optional<std::string>(std::move(text)), 0};
}

Pins read_pins(const std::vector<fs::path>& repos) {
  Pins pins;
  for (const auto& repo : repos) {
    fs::path file = repo / ".xcode-version";
    auto read = read_pin(file);
    if (!read) continue;
    if (!read->first) {
      // One failure is enough to stop, since spared() then keeps every copy whatever the other
      // pins say.
      pins.failure = core::text::display(file) + ": " + core::os_error_text(read->second);
      break;
    }
    if (auto line = first_line(*read->first)) pins.pins.push_back(std::move(*line));
  }
  return pins;
}

// What every copy is judged against, read once per call.
struct Evidence {
  std::optional<fs::path> selected;  // xcode-select -p
  std::vector<std::uint64_t> newest;
  Pins pins;
  core::ProcessTable table;
};

// True as soon as one reason to keep the copy is found. The comparisons come first; the walk over
// the processes and the look at the file times come last.
bool spared(const Copy& copy, const Evidence& ev, std::int64_t now_ms) {
  // The selected path usually lies inside the app, as in Xcode.app/Contents/Developer, so the test
  // is for being within the copy, not for equality.
  if (ev.selected && adapters::util::path_within(*ev.selected, copy.app)) return true;
  // Compares keys, so every copy that ties with the newest is kept. If no copy has a readable
  // version, all keys are empty and equal, and all are kept.
  if (version_key(copy.version) == ev.newest) return true;
  if (ev.pins.failure) return true;
  for (const auto& pin : ev.pins.pins) {
    if (pin_matches(pin, copy.version)) return true;
  }
  for (const auto& [pid, process] : ev.table.processes()) {
    // Matches programs from anywhere inside the bundle, not just Xcode itself, so a running tool
    // keeps its copy too.
    if (process.executable && adapters::util::path_within(*process.executable, copy.app)) return true;
  }
  auto used = devices::versions::last_use(copy.app / "Contents/MacOS", 1);
  // An unknown last use is no reason to keep the copy.
  return used && now_ms - *used < kRecentUseMs;
}

// Called only for copies that spared() gave no reason to keep. Without the `trash` command the
// item is still shown with its size, but the user has to move the app by hand.
ToolEntry copy_item(const Copy& copy, const std::vector<fs::path>& repos, bool have_trash,
                    const core::CancellationToken& token, std::int64_t now_ms) {
  std::string id = "xcode:app:" + core::text::display(copy.app);
  std::string label = "Xcode " + copy.version;
  std::uint64_t bytes = measure(copy.app, token);
  if (!have_trash) {
    return shown_entry(id, "xcode", label, copy.app, bytes,
                       {{ReasonCode::official_cleanup_only,
                         "move it to the Trash in the Finder; macOS before 15 has no command Quorvel could use"}},
                       now_ms);
  }
  std::vector<Finding> findings = {
      {ReasonCode::official_cleanup_only,
       "moved to the Trash with macOS's `trash` command, as the Finder does; put it back from the Trash if you need "
       "it"},
      {ReasonCode::missing_evidence,
       "no project in the scanned folders asks for Xcode " + copy.version + "; projects elsewhere may"},
      {ReasonCode::missing_evidence, "macOS may ask you to let Quorvel manage apps"},
  };
  return command_entry(id, "xcode", label, copy.app, bytes, TrashApp{copy.app, repos}, copy.version, findings,
                       now_ms);
}

std::vector<ToolEntry> copy_items(const fs::path& home, const std::vector<fs::path>& repos,
                                  const core::CancellationToken& token, std::int64_t now_ms) {
  std::vector<Copy> copies;
  add_copies(core::path::under_system_root("/Applications"), copies);
  add_copies(home / "Applications", copies);
  // A single copy is also the newest one and would be spared anyway, so this returns before
  // running xcode-select, reading pins or listing processes.
  if (copies.size() < 2) return {};

  std::optional<fs::path> selected;
  if (auto xcode_select = program("xcode-select")) {
    // If the command is missing or fails, `selected` stays unset and this reason to keep a copy
    // falls away. The trim takes off the newline that ends the output.
    if (auto out = run(*xcode_select, {"-p"}, token)) selected = fs::path(core::text::trim(*out));
  }
  std::vector<std::uint64_t> newest;
  // Vectors compare piece by piece, so {16, 2} beats {15, 4} and {16, 2, 1} beats {16, 2}.
  for (const auto& c : copies) newest = std::max(newest, version_key(c.version));
  Evidence ev{std::move(selected), std::move(newest), read_pins(repos),
              core::ProcessTable::snapshot(core::SnapshotOptions::defaults())};
  bool have_trash = is_regular(core::path::under_system_root("/usr/bin/trash"));

  std::vector<ToolEntry> items;
  for (const auto& copy : copies) {
    if (!spared(copy, ev, now_ms)) items.push_back(copy_item(copy, repos, have_trash, token, now_ms));
  }
  return items;
}

}  // namespace

// None means that the text doesn't have the expected shape, which callers must not read as
// "nothing runs". An empty `devices` object does give false.
std::optional<bool> any_booted(std::string_view json_text) {
  auto doc = core::parse_strict(json_text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto devices = doc->find("devices");
  if (devices == doc->end() || !devices->is_object()) return std::nullopt;
  for (const auto& [runtime, list] : devices->items()) {
    if (!list.is_array()) continue;
    for (const auto& device : list) {
      if (!device.is_object()) continue;
      auto state = device.find("state");
      // Every state other than "Shutdown" counts as running, so one that is still starting or
      // stopping blocks the delete as well.
      if (state != device.end() && state->is_string() && state->get<std::string>() != "Shutdown") return true;
    }
  }
  return false;
}

// The pin must be a prefix of the version, number by number: "16" matches "16.2.1", while "16.2"
// matches neither "16.20" nor "16". A pin without a leading number matches nothing.
bool pin_matches(std::string_view pin, std::string_view version) {
  auto want = version_key(pin);
  if (want.empty()) return false;
  auto have = version_key(version);
  // The size test has to come first, because std::equal reads as many pieces from `have` as `want`
  // holds.
  return have.size() >= want.size() && std::equal(want.begin(), want.end(), have.begin());
}

std::vector<ToolEntry> discover(const fs::path& home, const std::vector<fs::path>& repos,
                                const core::CancellationToken& token, std::int64_t now_ms) {
  auto items = set_items(home, token, now_ms);
  for (auto& e : copy_items(home, repos, token, now_ms)) items.push_back(std::move(e));
  return items;
}

}  // namespace quorvel::tools::xcode
