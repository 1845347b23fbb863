#pragma once
// Disk warnings: a system notification when the home volume's free space is low, when at its
// recent pace the disk is full within two weeks, or when one folder grows by 5 GB or more a
// week. Nothing is scanned: the check reads the volume's free space and the snapshots earlier
// scans stored, and runs the insights' trend computation over them. The scheduler calls `check`
// on every pass; each call sends at most one notification, and a warning is repeated only after
// its interval (a day, a week for growth), counted from the times kept under "warned lock" in
// the application state, which start empty with each run of the program.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvel/desktop/insights.h"
#include "quorvel/desktop/settings.h"

namespace quorvel::desktop::shell {
class App;
}

namespace quorvel::desktop::warnings {

// The free space of the home volume is under the threshold.
struct LowDisk {
  std::uint64_t free_bytes = 0;
  bool operator==(const LowDisk&) const = default;
};
// At the recent pace the disk is full in `days` whole days (1 to 14).
struct RunningOut {
  std::int64_t days = 0;
  bool operator==(const RunningOut&) const = default;
};
// One item grows fast: `what` names it for the user ("~/..." inside the home folder), `grower`
// is its key (the item's path as text).
struct Growth {
  std::string what;
  std::string grower;
  std::int64_t per_week = 0;
  bool operator==(const Growth&) const = default;
};

struct Warning {
  std::variant<LowDisk, RunningOut, Growth> kind;

  // "low_disk", "filling", or "grows:" followed by the grower's key.
  std::string key() const;
  // How long after its last notification the same warning may come again: 86,400,000 ms, or
  // 604,800,000 ms for growth.
  std::int64_t repeat_ms() const;
  bool operator==(const Warning&) const = default;
};

// The warnings `background` asks for, in the order they are considered: low disk (free known and
// under `low_disk_gb` decimal gigabytes), filling (a trend with at most 14.0 days left), then
// one per grower of at least 5,000,000,000 bytes a week, fastest first. Switched-off kinds and
// missing insights give none of theirs.
std::vector<Warning> build(const Background& background, std::optional<std::uint64_t> free_bytes,
                           const std::optional<insights::Insights>& insights, const std::filesystem::path& home);

// The notification body of `warning` in `language`.
std::string body(const Warning& warning, std::string_view language);

// What the check reads besides the application; the defaults are the program's.
struct Seams {
  // The free bytes the volume holding the path offers the user, or none when unknown.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_bytes;
};

// One check: the first warning that is due is recorded as given now and notified (title
// "Quorvel"); the others wait for a later check. Needs onboarding done and one switch on;
// reports nothing.
void check(shell::App& app, const Seams& seams);
void check(shell::App& app);

}  // namespace quorvel::desktop::warnings
