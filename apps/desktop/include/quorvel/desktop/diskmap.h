#pragma once
// The disk map: where the space of the volume holding the home folder went. Used space splits
// into what the system keeps for itself (its APFS system volumes, asked of diskutil), what the
// last scan found, a fixed list of places (the applications folder, the shared system places,
// the Library, the standard home folders, the Trash, hidden folders and the rest of the home
// folder) each with its largest folders two levels deep, and what is left over. Desktop,
// Documents and Downloads are opened only when the user chose to scan inside them; a fixed list
// of private Library folders is never opened. The counting is the parallel disk walk.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/json.h"
#include "quorvel/desktop/diskwalk.h"
#include "quorvel/scan/report.h"

namespace quorvel::desktop::diskmap {

// One folder inside a part: what the walk counted beneath it, and what the last scan found at
// or under it (not walked, so not in `bytes`). `inside` is filled on the first level only.
struct DiskNode {
  std::filesystem::path path;
  std::uint64_t bytes = 0;
  std::uint64_t found_bytes = 0;
  std::vector<DiskNode> inside;

  bool operator==(const DiskNode&) const = default;
};

// One measured place. `complete` is false when a folder inside could not be read, so the part
// holds at least `bytes`.
struct DiskPart {
  std::string key;
  std::filesystem::path path;
  std::uint64_t bytes = 0;
  bool complete = true;
  std::vector<DiskNode> inside;

  bool operator==(const DiskPart&) const = default;
};

// The result. other = used − system − found − the parts' bytes, held at 0, where used = total −
// free (held at 0) and a missing number counts as 0.
struct DiskMap {
  std::uint64_t total_bytes = 0;  // 0 when the volume can't be read
  std::uint64_t free_bytes = 0;
  std::optional<std::uint64_t> system_bytes;  // none when it could not be determined
  std::optional<std::uint64_t> found_bytes;   // none without a scan report
  std::vector<DiskPart> parts;                // in measuring order, those with 0 bytes left out
  std::uint64_t other_bytes = 0;
  std::vector<std::string> not_opened;  // "desktop", "documents", "downloads", in that order
  std::int64_t measured_at_ms = 0;
  bool complete = true;  // false when the measurement was cancelled

  bool operator==(const DiskMap&) const = default;
};

// How diskutil is run: the program and how long one run may take.
struct Diskutil {
  std::filesystem::path program = "/usr/sbin/diskutil";
  std::chrono::milliseconds timeout{15'000};
};

// The free and the total bytes of the volume holding a path; none when they can't be read.
using VolumeSpace = std::function<std::optional<std::pair<std::uint64_t, std::uint64_t>>(const std::filesystem::path&)>;

// The places outside the home folder, and where the system's own volume and tools are.
struct Outside {
  std::filesystem::path applications;
  std::vector<std::filesystem::path> shared;  // the first names the "shared" part
  std::filesystem::path data_volume;          // the volume the home folder must lie on
  Diskutil diskutil;
  VolumeSpace volume_space;  // the executor's reading of the file system

  // "/Applications"; "/Library", "/opt/homebrew", "/usr/local", "/Users/Shared"; the data
  // volume "/System/Volumes/Data"; "/usr/sbin/diskutil" with a 15 s time-out; the volume
  // numbers from the file system.
  static Outside this_mac();
};

// One part to measure: its path, the paths to walk and its key.
struct Place {
  std::filesystem::path path;
  std::vector<std::filesystem::path> roots;
  std::string key;

  bool operator==(const Place&) const = default;
};

struct FoundItem {
  std::filesystem::path path;
  std::uint64_t bytes = 0;

  bool operator==(const FoundItem&) const = default;
};

// What the last scan found: outermost items only, sorted by path component by component, and
// the bytes of the simulator runtimes.
struct Found {
  std::vector<FoundItem> items;
  std::uint64_t runtime_bytes = 0;

  bool operator==(const Found&) const = default;
};

// Called from the walk's threads with (bytes counted so far, bytes expected, at least 1).
using Progress = std::function<void(std::uint64_t counted, std::uint64_t expected)>;

// Measures the map of the volume holding `home`. `chosen` are the folders the user chose to
// scan; `found` the last scan's items (none without a report); `estimate` the bytes the walk
// is expected to count, when an earlier map tells. The "shared" part is named after the first
// of `outside.shared` that is a folder here. A mount met at any depth, at a place's own folder
// or directly in the home included, is not counted. Unreadable things are left out or marked.
// Fails only when the walk fails, with its text ("disk walk worker").
quorvel::Result<DiskMap, std::string> measure(const std::filesystem::path& home, const Outside& outside,
                                              const std::vector<std::filesystem::path>& chosen,
                                              const std::optional<Found>& found, std::optional<std::uint64_t> estimate,
                                              const core::CancellationToken& token, const Progress& progress);

// The places of the map in measuring order, from the names of the home folder and of its
// Library (none when that folder can't be listed). A protected home folder is a place only when
// it exists and a chosen folder lies at or inside it; otherwise its key goes to `not_opened`.
// `trash` is the user's Trash folder: its own place when it exists, left out of the others.
std::vector<Place> places(const std::filesystem::path& home, const Outside& outside,
                          const std::vector<std::filesystem::path>& chosen,
                          const std::optional<std::vector<std::string>>& home_names,
                          const std::vector<std::string>& library_names, const std::filesystem::path& trash,
                          std::vector<std::string>& not_opened);

// The outermost items of a scan report with their bytes: artifacts, scratch, caches, leftovers,
// device items, measured worktrees and tool items with a path; and its runtimes' bytes.
Found found_in(const scan::ScanReport& report);

// The names in `folder` (links followed), as the bytes the system gives, in no set order;
// empty when it can't be listed.
std::vector<std::string> names(const std::filesystem::path& folder);

// Runs diskutil with `words`; its standard output as text (invalid UTF-8 replaced), or none when
// it can't be started, fails, or is still running at its time-out.
std::optional<std::string> diskutil(const Diskutil& program, std::initializer_list<std::string_view> words);

// The APFS container ("disk" and one or more ASCII digits) a "diskutil info -plist" names.
std::optional<std::string> container_of(std::string_view info_plist);

// The bytes in use by the system volumes (roles VM, System, Update, Preboot, Recovery) of the
// first container an "apfs list -plist" lists; none when it lists no such volume or can't be read.
std::optional<std::uint64_t> system_volume_bytes(std::string_view apfs_list_plist);

// The system's bytes on the volume holding `home`: none unless `home` lies on the data volume
// and both diskutil runs answer.
std::optional<std::uint64_t> system_bytes(const std::filesystem::path& home, const Outside& outside);

// The `inside` list of part `part`: its top nodes, each with its largest children (at most 6),
// keeping only nodes of at least 50,000,000 bytes counted or found, largest first, at most 8.
std::vector<DiskNode> inside_of(const std::vector<diskwalk::Node>& nodes, const Found& found, std::size_t part);

// The whole percentage of `expected` (taken as at least 1) that `counted` is, held at 99.
unsigned percent(std::uint64_t counted, std::uint64_t expected);

// Sends a measurement's progress as whole percentages, each value once and only rising, never
// 100. Callable from several threads at once: a thread that computed its value before another's
// larger one was sent sends nothing, so the last value sent is the largest.
class ProgressSender {
 public:
  explicit ProgressSender(std::function<void(unsigned)> send) : send_(std::move(send)) {}
  void operator()(std::uint64_t counted, std::uint64_t expected);

 private:
  std::function<void(unsigned)> send_;
  std::mutex sending_;
  std::atomic<int> last_{-1};
};

// JSON with the keys in declared order; a path that is not UTF-8 is written with U+FFFD.
void write_json(core::JsonWriter& out, const DiskNode& node);
void write_json(core::JsonWriter& out, const DiskPart& part);
void write_json(core::JsonWriter& out, const DiskMap& map);
std::string to_json_text(const DiskMap& map);

}  // namespace quorvel::desktop::diskmap
