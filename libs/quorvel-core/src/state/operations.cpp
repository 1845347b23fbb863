// The journal of clean-up operations and their events.

#include "quorvel/core/state/operations.h"

#include "commits_without_sync.h"

#include <limits>
#include <optional>

#include "quorvel/core/state/store.h"
#include "quorvel/core/time.h"

namespace quorvel::core::state {

namespace {

// A kind or status is stored as its JSON value; a string is stored bare, anything else as text.
Result<std::string> json_value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return core::to_text(value);
}

}  // namespace

Result<std::string> to_text(OperationKind kind) { return json_value_text(to_json(kind)); }
Result<std::string> to_text(OperationStatus status) { return json_value_text(to_json(status)); }

// Reads columns by position, so the select list has to give id, kind, status, plan, result, the
// two times and the batch in exactly this order. The queries here take theirs from
// kOperationColumns; a change there has to be matched here.
Result<RawOperation> raw_operation(const sqlite::Statement& row) {
  RawOperation raw;
  raw.id = TRY(row.integer(0));
  raw.kind = TRY(row.text(1));
  raw.status = TRY(row.text(2));
  raw.plan_json = TRY(row.text(3));
  raw.result_json = TRY(row.optional_text(4));
  raw.created_at = TRY(row.integer(5));
  raw.updated_at = TRY(row.integer(6));
  raw.batch_id = TRY(row.optional_integer(7));
  return raw;
}

Result<OperationRecord> operation_from_raw(RawOperation raw) {
  OperationRecord r;
  r.id = raw.id;
  // Wrapping the bare column text in a Json makes it a JSON string again, undoing what to_text did
  // when the row was written. A kind or status that doesn't parse fails the whole record.
  r.kind = TRY(operation_kind_from_json(Json(raw.kind)));
  r.status = TRY(operation_status_from_json(Json(raw.status)));
  r.plan_json = std::move(raw.plan_json);
  r.result_json = std::move(raw.result_json);
  r.created_at = raw.created_at;
  r.updated_at = raw.updated_at;
  r.batch_id = raw.batch_id;
  return r;
}

// The callback holds a reference to items, which is enough because it is used only during this
// call.
Result<std::vector<std::int64_t>> Store::create_operations_in(
    const std::vector<std::pair<OperationKind, Json>>& items, std::optional<std::int64_t> batch) {
  return create_operations_in(
      items.size(), [&items](std::size_t i) -> Result<std::pair<OperationKind, Json>> { return items[i]; }, batch);
}

// Writes every operation together with its planned event in one transaction, so a failure at any
// item returns before the commit and no ids are handed out. The callback is asked for one index
// after another inside the open transaction, so slow work in it keeps that transaction open.
Result<std::vector<std::int64_t>> Store::create_operations_in(std::size_t count, const MakeOperation& item,
                                                              std::optional<std::int64_t> batch) {
  auto tx = TRY(sqlite::Transaction::begin(db_));
  const std::int64_t now = time::now_ms();
  const std::string planned = TRY(to_text(OperationStatus::planned));
  // Parameter 4 is used twice: a new operation starts with updated_at equal to created_at, and all
  // operations of one call share the same time.
  auto insert = TRY(db_.cached(
      "INSERT INTO operations (kind, status, plan_json, created_at, updated_at, batch_id)\n"
      "VALUES (?1, ?2, ?3, ?4, ?4, ?5)"));
  auto event = TRY(db_.cached(
      "INSERT INTO operation_events (operation_id, at, step, detail_json) VALUES (?1, ?2, 'planned', 'null')"));
  std::vector<std::int64_t> ids;
  ids.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string kind_text;
    std::string plan_text;
    {
      // The plan lives only in this block, so just its text remains while the rows are written and
      // big plans don't pile up. The two strings are declared outside because the binds below view
      // them.
      const auto [kind, plan] = TRY(item(i));
      kind_text = TRY(to_text(kind));
      plan_text = TRY(core::to_text(plan));
    }
    TRY(insert.bind(1, std::string_view(kind_text)));
    TRY(insert.bind(2, std::string_view(planned)));
    TRY(insert.bind(3, std::string_view(plan_text)));
    TRY(insert.bind(4, now));
    TRY(insert.bind(5, batch));
    TRY(insert.run());
    // Has to be read before the event is inserted, since that insert puts its own row id in the
    // same place.
    const std::int64_t id = db_.last_insert_rowid();
    TRY(event.bind(1, id));
    TRY(event.bind(2, now));
    TRY(event.run());
    ids.push_back(id);
  }
  TRY(tx.commit());
  return ids;
}

// Opens no transaction and takes the time from the caller, so that record_steps can write many
// events in one commit, each with the time its step carries.
Result<void> Store::insert_event(std::int64_t id, std::int64_t at, std::string_view step, const Json& detail) {
  const std::string detail_text = TRY(core::to_text(detail));
  auto insert = TRY(db_.cached(
      "INSERT INTO operation_events (operation_id, at, step, detail_json) VALUES (?1, ?2, ?3, ?4)"));
  TRY(insert.bind(1, id));
  TRY(insert.bind(2, at));
  TRY(insert.bind(3, step));
  TRY(insert.bind(4, std::string_view(detail_text)));
  return insert.run();
}

// Reads the current status, refuses if it is final, then updates the row and adds an event. It
// opens no transaction of its own: callers must hold one, or a failure between the two writes
// would leave a changed status without its event.
Result<void> Store::change_status(std::int64_t id, OperationStatus status, const std::optional<Json>& result,
                                  std::int64_t at) {
  std::string current_text;
  {
    auto select = TRY(db_.cached("SELECT status FROM operations WHERE id = ?1"));
    TRY(select.bind(1, id));
    if (!TRY(select.step())) return Error::invalid_state("operation " + std::to_string(id) + " does not exist");
    current_text = TRY(select.text(0));
  }
  const OperationStatus current = TRY(operation_status_from_json(Json(current_text)));
  // A final status is the end, so even setting the same one again is an error.
  if (is_final(current)) return Error::invalid_state("operation " + std::to_string(id) + " already finished");

  std::optional<std::string> result_text;
  if (result) result_text = TRY(core::to_text(*result));
  const std::string status_text = TRY(to_text(status));

  // Here the new result comes first in COALESCE: a given result replaces the stored one, and a
  // change without a result keeps what an earlier change stored.
  auto update = TRY(db_.cached(
      "UPDATE operations SET status = ?1, result_json = COALESCE(?2, result_json), updated_at = ?3\n"
      "WHERE id = ?4"));
  TRY(update.bind(1, std::string_view(status_text)));
  TRY(update.bind(2, result_text));
  TRY(update.bind(3, at));
  TRY(update.bind(4, id));
  TRY(update.run());

  auto event = TRY(db_.cached(
      "INSERT INTO operation_events (operation_id, at, step, detail_json) VALUES (?1, ?2, ?3, 'null')"));
  TRY(event.bind(1, id));
  TRY(event.bind(2, at));
  // The prefix marks events that come from status changes, in the same column that holds the step
  // names given to append_event.
  TRY(event.bind(3, "status:" + status_text));
  return event.run();
}

Result<void> Store::append_event(std::int64_t id, std::string_view step, const Json& detail) {
  return insert_event(id, time::now_ms(), step, detail);
}

Result<void> Store::set_operation_status(std::int64_t id, OperationStatus status, const std::optional<Json>& result) {
  auto tx = TRY(sqlite::Transaction::begin(db_));
  TRY(change_status(id, status, result, time::now_ms()));
  return tx.commit();
}

Result<void> Store::record_steps(const std::vector<OperationStep>& steps, Commit commit) {
  // The order of these two declarations matters. SQLite won't change the synchronous setting
  // inside a transaction, so it is lowered before the transaction begins; and as locals are
  // destroyed in reverse order, the transaction is gone before the setting is put back.
  std::optional<CommitsWithoutSync> no_sync;
  if (commit == Commit::cached) no_sync.emplace(TRY(CommitsWithoutSync::begin(db_)));
  auto tx = TRY(sqlite::Transaction::begin(db_));
  for (const OperationStep& step : steps) {
    // An empty event name marks a status change; any other name is logged as an event. Steps apply
    // in list order, and one failure keeps the whole list from being committed: with a step that
    // finishes operation 5 followed by another status for 5, neither is stored.
    if (step.event.empty()) {
      TRY(change_status(step.id, step.status, step.result, step.at));
    } else {
      TRY(insert_event(step.id, step.at, step.event, step.detail));
    }
  }
  return tx.commit();
}

// One record that doesn't parse fails the whole read; the records before it are not returned.
Result<std::vector<OperationRecord>> Store::read_operations(sqlite::Statement& stmt) {
  std::vector<OperationRecord> out;
  while (TRY(stmt.step())) out.push_back(TRY(operation_from_raw(TRY(raw_operation(stmt)))));
  return out;
}

Result<std::optional<OperationRecord>> Store::operation(std::int64_t id) {
  auto stmt = TRY(db_.cached(std::string(kOperationColumns) + "FROM operations WHERE id = ?1"));
  TRY(stmt.bind(1, id));
  if (!TRY(stmt.step())) return std::optional<OperationRecord>();
  return std::optional<OperationRecord>(TRY(operation_from_raw(TRY(raw_operation(stmt)))));
}

Result<std::vector<OperationRecord>> Store::recent_operations(std::uint64_t limit) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  auto stmt = TRY(db_.cached(std::string(kOperationColumns) + "FROM operations ORDER BY id DESC LIMIT ?1"));
  // A limit above the largest signed 64-bit value would turn negative in the cast, and SQLite
  // takes a negative LIMIT as no limit, so it is capped first. A limit of 0 gives an empty list.
  TRY(stmt.bind(1, static_cast<std::int64_t>(limit > kMax ? kMax : limit)));
  return read_operations(stmt);
}

Result<std::vector<OperationRecord>> Store::unfinished_operations() {
  // Only the unfinished rows are read (through the status index), not the whole history. The
  // parsed status is checked again, so the answer is the same as filtering every row would give.
  auto stmt = TRY(db_.cached(std::string(kOperationColumns) +
                             "FROM operations WHERE status IN (?1, ?2, ?3) ORDER BY id"));
  // A new status that isn't final has to be added to this list too; the is_final check below can
  // only drop rows, not bring back ones the query left out.
  TRY(stmt.bind(1, TRY(to_text(OperationStatus::planned))));
  TRY(stmt.bind(2, TRY(to_text(OperationStatus::verifying))));
  TRY(stmt.bind(3, TRY(to_text(OperationStatus::running))));
  auto rows = TRY(read_operations(stmt));
  std::vector<OperationRecord> out;
  for (auto& r : rows) {
    if (!is_final(r.status)) out.push_back(std::move(r));
  }
  return out;
}

Result<std::vector<OperationRecord>> Store::operations_referring_to(OperationKind kind, std::string_view key,
                                                                    std::int64_t value) {
  const std::string kind_text = TRY(to_text(kind));
  auto stmt = TRY(db_.cached(std::string(kOperationColumns) +
                             "FROM operations WHERE kind = ?1 AND json_extract(plan_json, ?2) = ?3 ORDER BY id"));
  TRY(stmt.bind(1, std::string_view(kind_text)));
  // The key becomes a JSON path: with key item and value 7, a plan of {"item": 7} matches, while
  // {"item": "7"} doesn't, because SQLite doesn't treat text and integer as equal here. A plan
  // without the key gives NULL, which equals nothing, so its row is left out. A dot in the key
  // steps into a nested object.
  TRY(stmt.bind(2, "$." + std::string(key)));
  TRY(stmt.bind(3, value));
  return read_operations(stmt);
}

}  // namespace quorvel::core::state
