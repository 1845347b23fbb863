// Which of the program's Trash items the automatic emptying takes.
#include <unordered_set>

#include "quorvel/desktop/trash.h"

namespace quorvel::desktop::trash {

namespace {

using commands::HistoryEntry;
using core::OperationKind;
using core::OperationStatus;

constexpr std::int64_t kDayMs = 86'400'000;

bool is_trash_bookkeeping(OperationKind kind) {
  return kind == OperationKind::restore_from_trash || kind == OperationKind::empty_from_trash;
}

// The moves that must never be emptied automatically: those put back, and those any emptying
// (even a failed one) has touched.
std::unordered_set<std::int64_t> settled_moves(const std::vector<HistoryEntry>& entries) {
  std::unordered_set<std::int64_t> settled;
  for (const auto& e : entries) {
    if (e.kind == OperationKind::restore_from_trash && e.status == OperationStatus::succeeded && e.restores) {
      settled.insert(*e.restores);
    } else if (e.kind == OperationKind::empty_from_trash && e.empties) {
      settled.insert(*e.empties);
    }
  }
  return settled;
}

bool old_move_still_in_trash(const HistoryEntry& e, std::int64_t cutoff) {
  return e.status == OperationStatus::succeeded && e.trashed_to && e.in_trash == std::optional<bool>(true) &&
         !is_trash_bookkeeping(e.kind) && e.at_ms <= cutoff;
}

}  // namespace

std::vector<std::int64_t> due(const std::vector<HistoryEntry>& entries, std::int64_t now_ms, std::uint32_t days,
                              const std::function<bool(std::int64_t)>& batch_passes) {
  // Saturates rather than wraps for a clock near the start of the epoch's range.
  const std::int64_t span = static_cast<std::int64_t>(days) * kDayMs;
  const std::int64_t cutoff = now_ms < INT64_MIN + span ? INT64_MIN : now_ms - span;
  const auto settled = settled_moves(entries);
  std::vector<std::int64_t> ids;
  for (const auto& e : entries) {
    if (!old_move_still_in_trash(e, cutoff) || settled.contains(e.id)) continue;
    if (e.batch && !batch_passes(*e.batch)) continue;
    ids.push_back(e.id);
  }
  return ids;
}

}  // namespace quorvel::desktop::trash
