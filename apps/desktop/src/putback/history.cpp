// The history command: journal rows made into entries, with the facts of their batches.

#include <map>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/putback.h"

namespace quorvel::desktop::commands {
namespace {

// What the history shows of a batch besides its free-space record.
struct BatchFacts {
  std::string source;
  bool seen = false;
};

// The history still answers without its batch facts: a batch query that fails gives none.
std::map<std::int64_t, core::Json> spaces_of(core::Store& store) {
  auto spaces = store.batch_spaces();
  return spaces ? std::move(*spaces) : std::map<std::int64_t, core::Json>{};
}

std::map<std::int64_t, BatchFacts> facts_of(core::Store& store) {
  std::map<std::int64_t, BatchFacts> out;
  auto batches = store.batches_seen();
  if (!batches) return out;
  for (auto& b : *batches) {
    // Batches the user started by hand were seen as they ran.
    const bool seen = b.acknowledged_at.has_value() || b.source == core::kBatchSourceManual;
    out.insert_or_assign(b.id, BatchFacts{std::move(b.source), seen});
  }
  return out;
}

void add_batch_facts(HistoryEntry& entry, const std::map<std::int64_t, core::Json>& spaces,
                     const std::map<std::int64_t, BatchFacts>& facts) {
  if (!entry.batch) return;
  if (auto it = spaces.find(*entry.batch); it != spaces.end()) entry.space = it->second;
  if (auto it = facts.find(*entry.batch); it != facts.end()) {
    entry.source = it->second.source;
    entry.seen = it->second.seen;
  }
}

}  // namespace

ops::TextResult<std::vector<HistoryEntry>> history(AppState& state, std::optional<std::uint64_t> limit) {
  return state.store.with([&](core::Store& store) -> ops::TextResult<std::vector<HistoryEntry>> {
    auto rows = store.recent_operations(limit.value_or(kHistoryDefaultLimit));
    if (!rows) return rows.error().message();
    const auto spaces = spaces_of(store);
    const auto facts = facts_of(store);
    std::vector<HistoryEntry> entries;
    entries.reserve(rows->size());
    for (auto& row : *rows) {
      entries.push_back(history_entry(std::move(row)));
      add_batch_facts(entries.back(), spaces, facts);
    }
    return entries;
  });
}

}  // namespace quorvel::desktop::commands
