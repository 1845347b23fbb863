// The history command: journal rows made into entries, with the facts of their batches.

#include <map>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/putback.h"

namespace quorvel::desktop::commands {
namespace {

// What the history shows of a batch: its source, whether the user saw it, its free-space record.
struct BatchFacts {
  std::string source;
  bool seen = false;
  std::optional<core::Json> space;
};

// The facts of the batches the rows name, each read once by its id. The history still answers
// without them: a batch query that fails gives none.
std::map<std::int64_t, BatchFacts> facts_of(core::Store& store, const std::vector<core::OperationRecord>& rows) {
  std::map<std::int64_t, BatchFacts> out;
  for (const auto& row : rows) {
    if (!row.batch_id || out.count(*row.batch_id)) continue;
    auto batch = store.batch_seen(*row.batch_id);
    if (!batch || !*batch) continue;
    auto& [seen, space] = **batch;
    // Batches the user started by hand were seen as they ran.
    const bool was_seen = seen.acknowledged_at.has_value() || seen.source == core::kBatchSourceManual;
    out.emplace(seen.id, BatchFacts{std::move(seen.source), was_seen, std::move(space)});
  }
  return out;
}

void add_batch_facts(HistoryEntry& entry, const std::map<std::int64_t, BatchFacts>& facts) {
  if (!entry.batch) return;
  auto it = facts.find(*entry.batch);
  if (it == facts.end()) return;
  entry.space = it->second.space;
  entry.source = it->second.source;
  entry.seen = it->second.seen;
}

}  // namespace

ops::TextResult<std::vector<HistoryEntry>> history(AppState& state, std::optional<std::uint64_t> limit) {
  return state.store.with([&](core::Store& store) -> ops::TextResult<std::vector<HistoryEntry>> {
    auto rows = store.recent_operations(limit.value_or(kHistoryDefaultLimit));
    if (!rows) return rows.error().message();
    const auto facts = facts_of(store, *rows);
    std::vector<HistoryEntry> entries;
    entries.reserve(rows->size());
    for (auto& row : *rows) {
      entries.push_back(history_entry(std::move(row)));
      add_batch_facts(entries.back(), facts);
    }
    return entries;
  });
}

}  // namespace quorvel::desktop::commands
