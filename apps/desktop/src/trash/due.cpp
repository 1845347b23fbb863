// Which of the program's Trash items the automatic emptying takes.
#include <climits>
#include <unordered_set>

#include "quorvel/desktop/history.h"
#include "quorvel/desktop/trash.h"

namespace quorvel::desktop::trash {

namespace {

using core::OperationKind;
using core::OperationRecord;
using core::OperationStatus;

constexpr std::int64_t kDayMs = 86'400'000;

bool is_trash_bookkeeping(OperationKind kind) {
  return kind == OperationKind::restore_from_trash || kind == OperationKind::empty_from_trash;
}

// The moves that must never be emptied automatically: those put back, and those any emptying
// (even a failed one) has touched. Reads only the put-back and emptying rows, and takes their
// texts: nothing else needs them.
std::unordered_set<std::int64_t> settled_moves(std::vector<OperationRecord>& rows) {
  std::unordered_set<std::int64_t> settled;
  for (auto& row : rows) {
    if (!is_trash_bookkeeping(row.kind)) continue;
    if (row.kind == OperationKind::restore_from_trash && row.status != OperationStatus::succeeded) continue;
    const auto e = commands::history_entry(std::move(row));
    const auto undone = e.kind == OperationKind::restore_from_trash ? e.restores : e.empties;
    if (undone) settled.insert(*undone);
  }
  return settled;
}

// What the row itself tells, before its JSON is read: a finished move old enough, not settled.
bool may_be_due(const OperationRecord& row, std::int64_t cutoff, const std::unordered_set<std::int64_t>& settled) {
  return row.status == OperationStatus::succeeded && !is_trash_bookkeeping(row.kind) && row.updated_at <= cutoff &&
         !settled.contains(row.id);
}

}  // namespace

std::vector<std::int64_t> due(std::vector<OperationRecord> rows, std::int64_t now_ms, std::uint32_t days,
                              const std::function<bool(std::int64_t)>& batch_passes) {
  // Saturates rather than wraps for a clock near the start of the range.
  const std::int64_t span = static_cast<std::int64_t>(days) * kDayMs;
  const std::int64_t cutoff = now_ms < INT64_MIN + span ? INT64_MIN : now_ms - span;
  const auto settled = settled_moves(rows);
  std::vector<std::int64_t> ids;
  for (auto& row : rows) {
    if (!may_be_due(row, cutoff, settled)) continue;
    const auto e = commands::history_entry(std::move(row));
    if (!e.trashed_to || e.in_trash != std::optional<bool>(true)) continue;
    if (e.batch && !batch_passes(*e.batch)) continue;
    ids.push_back(e.id);
  }
  return ids;
}

}  // namespace quorvel::desktop::trash
