#pragma once
// A disk snapshot: after a scan, how much space each found item took and how much was free.
// These are the journal's own records, unrelated to the file system's volume snapshots.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::core {

struct SnapshotItem {
  std::string key;
  std::string kind;
  std::optional<std::string> agent;
  std::optional<std::string> project;
  std::uint64_t bytes = 0;
  bool operator==(const SnapshotItem&) const = default;
};

// As stored and read back; the row id is not part of it.
struct Snapshot {
  std::int64_t at = 0;     // ms
  std::string scope_json;  // the scanned scope, as the caller wrote it
  std::optional<std::uint64_t> free_bytes;
  std::vector<SnapshotItem> items;
  bool operator==(const Snapshot&) const = default;
};

namespace state {

// Which snapshots thinning removes. `newest_first` holds (id, at) pairs ordered by descending
// `at`, then descending id; the result is the ids to delete, in that order.
//
// Everything younger than 48 hours (or dated in the future) stays. Older ones fall into slots of
// 1 day (below 90 days old), 7 days (below 365) or 30 days (beyond), counted from the Unix
// epoch with the quotient floored, so times before 1970 get slots below zero. The first
// snapshot met in a slot stays; so each slot keeps its newest.
std::vector<std::int64_t> snapshots_to_thin(const std::vector<std::pair<std::int64_t, std::int64_t>>& newest_first,
                                            std::int64_t now_ms);

}  // namespace state
}  // namespace quorvel::core
