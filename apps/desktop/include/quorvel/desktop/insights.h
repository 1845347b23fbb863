#pragma once
// Where the space went over time. After each scan a compact snapshot of the report is kept (one
// row per measured item of at least 1,000,000 bytes, with the bytes of nested items taken off
// their containers, plus the home volume's free space); the series of snapshots, with the
// journal's history, gives what changed between scans, what grows steadily, when the disk would
// be full and what clean-ups gave back.
//
// Everything here is a computation over values: only `snapshot_of` looks at the file system,
// for ".git" entries. Nothing fails.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/error.h"
#include "quorvel/core/json.h"
#include "quorvel/core/model.h"
#include "quorvel/core/state/snapshots.h"
#include "quorvel/desktop/history.h"
#include "quorvel/scan/report.h"

namespace quorvel::desktop::insights {

// One snapshot's sizes. JSON keys in order: at_ms, total, free_bytes (null when unknown).
struct Point {
  std::int64_t at_ms = 0;
  std::uint64_t total = 0;  // the sum of the snapshot's items
  std::optional<std::uint64_t> free_bytes;
  bool operator==(const Point&) const = default;
};

// What changed between two consecutive snapshots. Only growth is broken down, by agent key,
// project and kind ("" for an item without agent or project). JSON keys in declaration order;
// the three maps in ascending byte order of their keys.
struct Interval {
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
  bool scope_changed = false;  // then nothing else is counted
  std::uint64_t produced = 0;
  std::uint64_t removed = 0;
  std::map<std::string, std::uint64_t> by_agent;
  std::map<std::string, std::uint64_t> by_project;
  std::map<std::string, std::uint64_t> by_kind;
  bool operator==(const Interval&) const = default;
};

// An item that gained at least 100,000,000 bytes a week over the last 30 days. JSON keys in
// declaration order; `days` null when not finite.
struct Grower {
  std::string key;
  std::string kind;
  std::optional<std::string> agent;
  std::optional<std::string> project;
  std::uint64_t bytes = 0;     // in the newest snapshot
  std::int64_t per_week = 0;   // the least-squares rate, truncated toward zero
  double days = 0;             // the span of the points the rate rests on
  bool operator==(const Grower&) const = default;
};

// The trend of free space over the last 30 days. JSON keys in declaration order.
struct FreeTrend {
  std::uint64_t free_bytes = 0;          // in the newest snapshot used
  std::int64_t per_week = 0;             // negative while the disk fills
  std::optional<double> days_left;       // only while filling, and full within 365 days
  bool operator==(const FreeTrend&) const = default;
};

// What clean-ups gave back (put-backs taken out). JSON keys in declaration order.
struct Gains {
  std::uint64_t year = 0;       // since `year_start_ms`
  std::uint64_t month = 0;      // the last 30 days
  std::uint64_t all = 0;
  std::uint64_t in_trash = 0;   // of it, still in the Trash
  std::uint64_t cleanups = 0;   // distinct clean-ups this year (a batch, or a row without one)
  std::uint64_t regrown = 0;    // what came back since at places cleaned this year
  std::int64_t year_start_ms = 0;
  bool operator==(const Gains&) const = default;
};

// JSON keys in declaration order; `first_at_ms` and `free_trend` null when absent.
struct Insights {
  std::uint64_t snapshots = 0;
  std::optional<std::int64_t> first_at_ms;
  std::vector<Interval> intervals;  // consecutive pairs, oldest first
  std::vector<Point> points;        // oldest first
  std::vector<Grower> growers;      // at most 8, fastest first
  std::optional<FreeTrend> free_trend;
  Gains gains;
  bool operator==(const Insights&) const = default;
};

// The text naming an agent in snapshots: the fixed kinds' JSON names ("claude_code", ...),
// "other:" and the name for another agent, "other" when that name is not valid UTF-8.
std::string agent_key(const core::AgentKind& agent);

// The snapshot of `report`: its worktrees (with known sizes), artifacts, scratch folders,
// caches, agents' stores and agents' per-project history folders, each keyed by its path as
// text (invalid UTF-8 replaced). Items nested in other items are taken off their containers'
// bytes and inherit their agent and project; the first of two rows with the same path wins;
// items left with fewer than 1,000,000 bytes are left out. An item without a project gets the
// nearest folder at or above it, below `home`, holding a ".git" entry (links followed; an entry
// that can't be read counts as absent). The time is the report's `generated_at_ms`.
core::Snapshot snapshot_of(const scan::ScanReport& report, std::string scope, std::optional<std::uint64_t> free_bytes,
                           const std::filesystem::path& home);

// What changed from `earlier` to `later`: nothing but `scope_changed` when the scope texts
// differ.
Interval interval(const core::Snapshot& earlier, const core::Snapshot& later);

// The insights of `snapshots` (oldest first, as the store reads them) and `history` (newest
// first), at `now_ms`, the counting year starting at `year_start_ms`.
Insights insights(const std::vector<core::Snapshot>& snapshots, const std::vector<commands::HistoryEntry>& history,
                  std::int64_t now_ms, std::int64_t year_start_ms);

// Writers of one value at the writer's position; doubles in their shortest form that reads
// back, null when not finite. A text that is not valid UTF-8 fails the write.
void write_json(core::JsonWriter& w, const Point& point);
void write_json(core::JsonWriter& w, const Interval& interval);
void write_json(core::JsonWriter& w, const Grower& grower);
void write_json(core::JsonWriter& w, const FreeTrend& trend);
void write_json(core::JsonWriter& w, const Gains& gains);
void write_json(core::JsonWriter& w, const Insights& insights);

// The JSON text of the whole record, or the serialization error.
core::Result<std::string> to_json_text(const Insights& insights);

}  // namespace quorvel::desktop::insights
