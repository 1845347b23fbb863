// Gains: rows that freed space and were not put back, summed over the year, the last 30 days
// and all time.

#include "gains.h"

#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "quorvel/core/text.h"
#include "slope.h"

namespace quorvel::desktop::insights::detail {

namespace {

using commands::HistoryEntry;
using core::OperationKind;
using core::OperationStatus;

std::unordered_set<std::int64_t> restored_operations(const std::vector<HistoryEntry>& history) {
  std::unordered_set<std::int64_t> out;
  for (const auto& row : history) {
    if (row.kind == OperationKind::restore_from_trash && row.status == OperationStatus::succeeded && row.restores)
      out.insert(*row.restores);
  }
  return out;
}

// What the row gave back: the plan's estimate, else the freed bytes; none when it doesn't count.
std::optional<std::uint64_t> amount_of(const HistoryEntry& row, const std::unordered_set<std::int64_t>& restored) {
  if (row.status != OperationStatus::succeeded) return std::nullopt;
  if (row.kind == OperationKind::terminate_process || row.kind == OperationKind::restore_from_trash ||
      row.kind == OperationKind::empty_from_trash)
    return std::nullopt;
  if (restored.contains(row.id)) return std::nullopt;
  const std::optional<std::uint64_t> amount = row.bytes ? row.bytes : row.freed_bytes;
  if (!amount || *amount == 0) return std::nullopt;
  return amount;
}

class Counter {
 public:
  Counter(const core::Snapshot* newest, std::int64_t now_ms, std::int64_t year_start_ms) : now_ms_(now_ms) {
    gains_.year_start_ms = year_start_ms;
    if (newest) {
      for (const auto& item : newest->items) now_sizes_.try_emplace(item.key, item.bytes);
    }
  }

  void count(const HistoryEntry& row, std::uint64_t amount) {
    gains_.all = add(gains_.all, amount);
    if (row.in_trash == true) gains_.in_trash = add(gains_.in_trash, amount);
    if (within_ms(now_ms_, row.at_ms, kThirtyDaysMs)) gains_.month = add(gains_.month, amount);
    if (row.at_ms >= gains_.year_start_ms) count_this_year(row, amount);
  }

  Gains finish() {
    gains_.cleanups = cleanups_.size();
    return gains_;
  }

 private:
  void count_this_year(const HistoryEntry& row, std::uint64_t amount) {
    gains_.year = add(gains_.year, amount);
    cleanups_.insert(row.batch ? std::pair{true, *row.batch} : std::pair{false, row.id});
    if (!row.target) return;
    std::string target = core::text::display(*row.target);
    // Rows come newest first: only the newest clean-up of a place counts what came back there.
    if (!targets_.insert(target).second) return;
    auto now = now_sizes_.find(target);
    if (now != now_sizes_.end()) gains_.regrown = add(gains_.regrown, std::min(amount, now->second));
  }

  std::int64_t now_ms_;
  Gains gains_;
  std::unordered_map<std::string_view, std::uint64_t> now_sizes_;  // the newest snapshot's first of each key
  std::set<std::pair<bool, std::int64_t>> cleanups_;                // (has a batch, batch or row id)
  std::unordered_set<std::string> targets_;
};

}  // namespace

Gains gains_of(const std::vector<HistoryEntry>& history, const core::Snapshot* newest, std::int64_t now_ms,
               std::int64_t year_start_ms) {
  const auto restored = restored_operations(history);
  Counter counter(newest, now_ms, year_start_ms);
  for (const auto& row : history) {
    if (auto amount = amount_of(row, restored)) counter.count(row, *amount);
  }
  return counter.finish();
}

}  // namespace quorvel::desktop::insights::detail
