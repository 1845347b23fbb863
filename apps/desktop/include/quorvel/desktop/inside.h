#pragma once
// Looking closer at what a scan found without handing the interface a way to probe the disk:
// `look_inside` lists and measures what lies directly inside one found folder (only the last
// scan's artifacts, scratch folders and caches), and `reveal` shows one path in the file
// manager (only paths of the revealable set the last scan built, the chosen scan folders and
// the disk map's top-level parts).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/json.h"
#include "quorvel/core/platform_words.h"
#include "quorvel/desktop/runtime.h"
#include "quorvel/ops/text_result.h"
#include "quorvel/scan/report.h"

namespace quorvel::desktop {
class AppState;
}
namespace quorvel::desktop::dispatch {
class Dispatcher;
}

namespace quorvel::desktop::commands {

// At most this many entries of a folder are listed and measured.
inline constexpr std::uint64_t kInsideMaxEntries = 5000;
// The largest entries a reply carries.
inline constexpr std::size_t kInsideShown = 12;

inline constexpr std::string_view kUnknownPathText = "Unknown path.";
inline constexpr std::string_view kNotRevealableText = "Quorvel can only show what its last scan found.";
inline constexpr std::string_view kRevealFailedText = QUORVEL_FILE_MANAGER_SUBJECT " couldn\u2019t show it: ";

// One entry of a folder looked inside.
struct InsideEntry {
  std::string name;  // invalid UTF-8 replaced
  bool is_dir = false;  // its own type: a link to a folder is no folder
  std::uint64_t bytes = 0;  // allocated bytes measured; 0 when not measured
  bool operator==(const InsideEntry&) const = default;
};

// The reply of `look_inside`.
struct Inside {
  std::vector<InsideEntry> entries;  // the largest, largest first, equal sizes by name bytes
  std::uint64_t total = 0;           // entries listed, at most kInsideMaxEntries
  std::uint64_t items = 0;           // files + folders + links measured; 1 per entry not measured
  bool complete = false;             // every entry measured and fewer than kInsideMaxEntries listed
  bool operator==(const Inside&) const = default;
};

void write_json(core::JsonWriter& w, const InsideEntry& entry);
void write_json(core::JsonWriter& w, const Inside& inside);

// How long a look inside may measure, and how it tells the time.
struct InsideSeams {
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
  std::chrono::nanoseconds deadline = std::chrono::seconds(4);  // then the watchdog cancels
  std::chrono::nanoseconds poll = std::chrono::milliseconds(50);
};

// Lists up to kInsideMaxEntries entries of `folder` (a link there is not followed; entries that
// can't be read are skipped) and measures each on `par::workers` threads until `token` is
// cancelled or the watchdog cancels it at the deadline; an entry left unmeasured counts 0
// bytes and one item. Fails with the system's text when the folder can't be listed, or when
// the watchdog thread can't be started.
ops::TextResult<Inside> inside(const std::filesystem::path& folder, const core::CancellationToken& token,
                               const InsideSeams& seams = {});

// The `look_inside` command: "Unknown path." unless `path` is an artifact, scratch folder or
// cache of the kept report; then cancels an earlier look still measuring, keeps its own token
// under "look lock" and runs `inside` on the blocking pool.
runtime::Task<ops::TextResult<Inside>> look_inside(std::shared_ptr<AppState> state, std::filesystem::path path,
                                                   InsideSeams seams = {});

// Every path of `report` the interface may show in the file manager: worktrees; artifacts,
// scratch folders, caches and device items; each device's folder, its launcher's folder and the
// existing project folders its apps were built from; tools' paths; agents' stores; projects'
// folders, their possible new places and history folders.
std::set<std::filesystem::path> revealable(const scan::ScanReport& report);

// The programs `reveal` runs; tests point them at stand-ins.
struct RevealPrograms {
  // Asks the file manager over the session bus to show an item (ShowItems).
  std::filesystem::path gdbus = "/usr/bin/gdbus";
  // How long the file manager may take to answer before `reveal` gives up on it.
  std::chrono::nanoseconds timeout = std::chrono::seconds(30);
};

// What `reveal` would show for `path`: the path itself, or the folder that held it when it is
// gone. Refuses a path not shown by the program ("Quorvel can only show what its last scan
// found.").
ops::TextResult<std::filesystem::path> reveal_target(AppState& state, const std::filesystem::path& path);

// The `reveal` command's body: `reveal_target`, then asks the file manager to show it, waiting
// at most `programs.timeout`. Fails with the runner's text when the program can't be started,
// or "<the file manager> couldn’t show it: " (`kRevealFailedText`) and its trimmed error output when it fails or times out.
// Blocks: the command runs it on the blocking pool, never on the main thread.
ops::TextResult<void> reveal(AppState& state, const std::filesystem::path& path, const RevealPrograms& programs = {});

// `file://` and the path with every byte but unreserved ones and "/" percent-encoded, so the
// address can neither start like an option nor break the bus call's text.
std::string file_uri(const std::filesystem::path& path);

// Binds `look_inside` and `reveal`.
void bind_inside_commands(dispatch::Dispatcher& dispatcher, InsideSeams seams = {}, RevealPrograms programs = {});

}  // namespace quorvel::desktop::commands
