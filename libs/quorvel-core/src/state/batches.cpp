// Batches: the clean-up runs that group operations, with who started them, the user's
// acknowledgement and the free-space check made afterwards.

#include "quorvel/core/state/batches.h"

#include "quorvel/core/state/store.h"
#include "quorvel/core/time.h"

namespace quorvel::core::state {

Result<std::int64_t> Store::create_batch() { return create_batch_from(kBatchSourceManual); }

Result<std::int64_t> Store::create_batch_from(std::string_view source) {
  auto insert = TRY(db_.cached("INSERT INTO batches (created_at, source) VALUES (?1, ?2)"));
  TRY(insert.bind(1, time::now_ms()));
  TRY(insert.bind(2, source));
  TRY(insert.run());
  // The id is the connection's last inserted row, so no other insert may run on this connection
  // between the run above and this read.
  return db_.last_insert_rowid();
}

Result<std::optional<std::int64_t>> Store::last_batch_from(std::string_view source) {
  // Newest means the highest id, not the latest created_at, so a system clock that was set back
  // does not change which batch is found.
  auto select = TRY(db_.cached("SELECT id FROM batches WHERE source = ?1 ORDER BY id DESC LIMIT 1"));
  TRY(select.bind(1, source));
  // No row is a success with an empty optional; an error here means that the query itself failed.
  if (!TRY(select.step())) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(TRY(select.integer(0)));
}

Result<std::optional<BatchInfo>> Store::batch_info(std::int64_t id) {
  auto select = TRY(db_.cached("SELECT source, acknowledged_at FROM batches WHERE id = ?1"));
  TRY(select.bind(1, id));
  if (!TRY(select.step())) return std::optional<BatchInfo>();
  BatchInfo info;
  info.source = TRY(select.text(0));
  info.acknowledged_at = TRY(select.optional_integer(1));
  return std::optional<BatchInfo>(std::move(info));
}

Result<std::vector<BatchSeen>> Store::batches_seen() {
  // The query has no ORDER BY, so callers can't rely on the order of the batches.
  auto select = TRY(db_.cached("SELECT id, source, acknowledged_at FROM batches"));
  std::vector<BatchSeen> out;
  while (TRY(select.step())) {
    BatchSeen b;
    b.id = TRY(select.integer(0));
    b.source = TRY(select.text(1));
    b.acknowledged_at = TRY(select.optional_integer(2));
    out.push_back(std::move(b));
  }
  return out;
}

Result<void> Store::acknowledge_batch(std::int64_t id) {
  // COALESCE keeps the first acknowledgement: a batch acknowledged at 1000 and again at 2000 stays
  // at 1000. An id without a row updates nothing, which SQLite doesn't count as an error.
  auto update = TRY(db_.cached("UPDATE batches SET acknowledged_at = COALESCE(acknowledged_at, ?1) WHERE id = ?2"));
  TRY(update.bind(1, time::now_ms()));
  TRY(update.bind(2, id));
  return update.run();
}

Result<void> Store::set_batch_space(std::int64_t id, const SpaceCheck& check) {
  // The text is made before the row is touched, so a check that can't be written as JSON leaves an
  // earlier one in place. Otherwise the new check replaces it.
  const std::string text = TRY(to_json_text(check));
  auto update = TRY(db_.cached("UPDATE batches SET space_json = ?1 WHERE id = ?2"));
  TRY(update.bind(1, text));
  TRY(update.bind(2, id));
  return update.run();
}

Result<std::map<std::int64_t, Json>> Store::batch_spaces() {
  // Batches without a check are left out by the query, so they have no entry in the map and the
  // text read below never meets a NULL.
  auto select = TRY(db_.cached("SELECT id, space_json FROM batches WHERE space_json IS NOT NULL"));
  std::map<std::int64_t, Json> out;
  while (TRY(select.step())) {
    const std::int64_t id = TRY(select.integer(0));
    const std::string text = TRY(select.text(1));
    // A record that doesn't read is skipped: the history still shows the batch without it.
    auto value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) continue;
    out.emplace(id, std::move(value));
  }
  return out;
}

// The two optionals mean different things: the outer one is empty when no batch has this id, the
// inner one when the batch has no check or its text doesn't parse. Unreadable text is no error
// here, as in batch_spaces.
Result<std::optional<std::pair<BatchSeen, std::optional<Json>>>> Store::batch_seen(std::int64_t id) {
  auto select = TRY(db_.cached("SELECT source, acknowledged_at, space_json FROM batches WHERE id = ?1"));
  TRY(select.bind(1, id));
  if (!TRY(select.step())) return std::nullopt;
  BatchSeen seen{id, TRY(select.text(0)), TRY(select.optional_integer(1))};
  std::optional<Json> space;
  if (auto text = TRY(select.optional_text(2))) {
    auto value = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!value.is_discarded()) space = std::move(value);
  }
  return std::make_optional(std::make_pair(std::move(seen), std::move(space)));
}

Result<std::vector<OperationRecord>> Store::batch_operations(std::int64_t id) {
  // Ordering by id gives the operations in the order they were inserted. A batch that doesn't
  // exist gives an empty list, just like one without operations.
  auto select = TRY(db_.cached(std::string(kOperationColumns) + "FROM operations WHERE batch_id = ?1 ORDER BY id"));
  TRY(select.bind(1, id));
  return read_operations(select);
}

}  // namespace quorvel::core::state
