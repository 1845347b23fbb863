#pragma once
// The journal database `state.sqlite`: every clean-up step is written here before it runs, and
// put-back, history and recovery read it back. It also keeps the batches of clean-up runs, the
// disk snapshots taken after scans and the usage cache.
//
// A `Store` owns one connection and is used by one thread at a time; put it behind a lock to
// share it. Any number of connections, in any number of processes, may use the file at once:
// write-ahead logging lets readers go on while one connection writes, and a writer meeting
// another's lock waits for as long as the holder keeps committing; it fails with SQLite's busy
// error only after 5 s in which the file did not change. Every write of more than one statement
// is one transaction, begun with BEGIN IMMEDIATE.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/core/error.h"
#include "quorvel/core/json.h"
#include "quorvel/core/model.h"
#include "quorvel/core/space_check.h"
#include "quorvel/core/state/batches.h"
#include "quorvel/core/state/operations.h"
#include "quorvel/core/state/snapshots.h"
#include "quorvel/core/state/sqlite.h"

namespace quorvel::core::state {

// The newest schema this program knows; a file of a higher `user_version` is refused.
inline constexpr std::int64_t kSchemaVersion = 6;

// "state.sqlite" in the data folder (`places::data_folder`); none when the home folder is
// unknown (HOME unset, empty or relative).
std::optional<std::filesystem::path> default_state_path();

// The text of migration `n` (1 to 6); running migrations 1 to v gives the schema of version v.
std::string_view migration(int n);

// One step recorded for an operation, one row of `operation_events`.
struct OperationEvent {
  std::int64_t id = 0;   // ascending in the order the steps were written
  std::int64_t at = 0;   // ms
  std::string step;      // "planned", "trash:start", "status:running"...
  std::string detail_json;  // as stored, not parsed; "null" when the step has no detail
  bool operator==(const OperationEvent&) const = default;
};

// One step of an operation for `Store::record_steps`, stamped with the time it happened: an event
// (`event` names it, `detail` is written as its JSON text), or, with `event` empty, a move to
// `status` keeping `result` (the stored result unchanged when none).
struct OperationStep {
  std::int64_t id = 0;
  std::int64_t at = 0;  // ms
  std::string event;
  Json detail;
  OperationStatus status{};
  std::optional<Json> result;
};

// One transcript's cached usage: the size and modification time it was read at, and the data.
struct UsageFileRow {
  std::filesystem::path path;
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
  std::string data;
};

class Store {
 public:
  // Opens the journal at `path`, creating it and its missing folders. The data folder it makes
  // is private to the user (0700), and so are the database and its companion files (0600).
  // A file that is current (write-ahead logging, the current version, the journal's indexes)
  // is only read. Otherwise the switch to write-ahead logging and the migrations run under an
  // exclusive lock on the side file "<path>.lock" (0600), which a second program opening the
  // file waits for. Fails with `Error::io` when the folder or the side file can't be made,
  // `Error::sqlite` for every SQLite failure (including write-ahead logging that can't be set,
  // and a file this program may only read), and `Error::invalid_state` for a file made by a
  // newer program, which is left unchanged.
  static Result<Store> open(const std::filesystem::path& path);

  // Takes over an open connection, turns foreign keys on, sets the busy wait and brings the
  // schema up to date, one migration per transaction, under the side file's lock. Each
  // migration reads `user_version` again inside its transaction and runs only when it is still
  // missing. Then the journal's indexes are made when missing (`user_version` unchanged). A
  // current file is only read. A failing migration is rolled back (those before it stay) and
  // the connection is closed.
  static Result<Store> init(sqlite::Connection db);

  Store(Store&&) noexcept = default;
  Store& operator=(Store&&) noexcept = default;

  // --- Operations and their events ---

  // Journals the items as `planned` operations of `batch` (none for no batch), each with its
  // "planned" event, all stamped with one time, in one transaction: all or nothing. Returns the
  // new ids in the order of the items. A batch id that doesn't exist fails (foreign key).
  Result<std::vector<std::int64_t>> create_operations_in(const std::vector<std::pair<OperationKind, Json>>& items,
                                                         std::optional<std::int64_t> batch);
  // The same for `count` items that `item(i)` makes one at a time, as each row is written, so a
  // plan of thousands never holds all its records at once. An item that fails to be made fails
  // the whole, with its error.
  using MakeOperation = std::function<Result<std::pair<OperationKind, Json>>(std::size_t)>;
  Result<std::vector<std::int64_t>> create_operations_in(std::size_t count, const MakeOperation& item,
                                                         std::optional<std::int64_t> batch);

  // One operation; `plan` is anything nlohmann can turn into a JSON value.
  template <class T>
  Result<std::int64_t> create_operation_in(OperationKind kind, const T& plan, std::optional<std::int64_t> batch);

  // Appends the step `step` with `detail` (written as JSON text) to operation `id`, stamped now.
  // An operation that doesn't exist fails with SQLite's foreign-key error.
  Result<void> append_event(std::int64_t id, std::string_view step, const Json& detail);

  // Moves operation `id` to `status`, replacing its result only when one is given, and appends
  // the event "status:<status>"; one transaction. Fails with "operation {id} does not exist"
  // or "operation {id} already finished" (a final status never changes), writing nothing.
  Result<void> set_operation_status(std::int64_t id, OperationStatus status, const std::optional<Json>& result);

  // Writes `steps` in their order, each as `append_event` or `set_operation_status` writes it
  // but stamped with its own time, all in one transaction: all or nothing. Fails as those do
  // (a status change of an operation that doesn't exist or already finished included), writing
  // nothing; the first failure is the one returned.
  // How a write reaches the disk: `waits` commits once the disk holds it (the journal's way);
  // `cached` once the system holds it: a crash of the program loses nothing, a power cut may undo
  // the last such commits (never tear one), and the next commit that waits makes them lasting.
  enum class Commit { waits, cached };
  Result<void> record_steps(const std::vector<OperationStep>& steps, Commit commit = Commit::waits);

  Result<std::optional<OperationRecord>> operation(std::int64_t id);
  // The events of operation `id` in the order they were written; empty for an unknown id.
  Result<std::vector<OperationEvent>> events(std::int64_t id);
  // Up to `limit` operations, newest (highest id) first.
  Result<std::vector<OperationRecord>> recent_operations(std::uint64_t limit);
  // Every planned, verifying or running operation, oldest first.
  Result<std::vector<OperationRecord>> unfinished_operations();
  // The operations of `kind` whose plan holds the number `value` under the top-level `key`
  // (a string "12" does not match 12), oldest first.
  Result<std::vector<OperationRecord>> operations_referring_to(OperationKind kind, std::string_view key,
                                                               std::int64_t value);

  // --- Batches ---

  // A new batch started now by "manual", or by `source`; returns its id.
  Result<std::int64_t> create_batch();
  Result<std::int64_t> create_batch_from(std::string_view source);
  // The newest batch of `source`, or none.
  Result<std::optional<std::int64_t>> last_batch_from(std::string_view source);
  Result<std::optional<BatchInfo>> batch_info(std::int64_t id);
  // Every batch, in the order SQLite gives them.
  Result<std::vector<BatchSeen>> batches_seen();
  // Marks the batch acknowledged now unless it already was; an unknown id changes nothing.
  Result<void> acknowledge_batch(std::int64_t id);
  // Keeps `check` (its JSON text) on the batch, replacing an earlier one. A check that can't be
  // written is the serialization error, with nothing stored.
  Result<void> set_batch_space(std::int64_t id, const SpaceCheck& check);
  // The kept checks by batch id, parsed; a text that doesn't parse is left out.
  Result<std::map<std::int64_t, Json>> batch_spaces();
  // One batch's source and acknowledgement, and its kept check when that parses; none for an
  // unknown id.
  Result<std::optional<std::pair<BatchSeen, std::optional<Json>>>> batch_seen(std::int64_t id);
  // The batch's operations, ascending id.
  Result<std::vector<OperationRecord>> batch_operations(std::int64_t id);

  // --- Disk snapshots ---

  // Stores the snapshot and its items in one transaction; returns its id. Sizes above the
  // largest signed 64-bit value are stored as that value.
  Result<std::int64_t> record_snapshot(const Snapshot& snapshot);
  // The snapshots taken at or after `since_ms`, oldest first (on equal times, lowest id first).
  Result<std::vector<Snapshot>> snapshots_since(std::int64_t since_ms);
  // Deletes old snapshots so that all of the last 48 hours stay, then the newest per day up to
  // 90 days, per week up to 365 days and per 30 days beyond (see `snapshots_to_thin`). One
  // transaction: a failure deletes nothing. Returns the number deleted.
  Result<std::uint64_t> thin_snapshots(std::int64_t now_ms);

  // --- Usage cache ---

  // The data kept for `path` when both its size and modification time still match.
  // Paths are kept as text, invalid UTF-8 replaced by U+FFFD.
  Result<std::optional<std::string>> usage_file(const std::filesystem::path& path, std::int64_t size,
                                                std::int64_t mtime_ms);
  // Every row kept, read in one statement, in no set order.
  Result<std::vector<UsageFileRow>> usage_files();
  Result<void> put_usage_file(const std::filesystem::path& path, std::int64_t size, std::int64_t mtime_ms,
                              std::string_view data);
  // Every row of `rows` written as `put_usage_file` does, in one transaction: all of them or,
  // when one fails, none. The commit does not wait for the disk (the rows can be derived again):
  // a power cut may undo the batch, never part of it.
  Result<void> put_usage_files(const std::vector<UsageFileRow>& rows);
  // Deletes every row whose path text is not in `keep`, in one transaction (a failure deletes
  // nothing; with nothing to delete none is begun, and a commit does not wait for the disk);
  // returns how many went.
  Result<std::uint64_t> keep_usage_files(const std::set<std::string>& keep);

 private:
  explicit Store(sqlite::Connection db) : db_(std::move(db)) {}
  // The configuring and migrating of `init`; `holding_lock` when the caller holds the
  // migration lock already.
  static Result<Store> migrate(sqlite::Connection db, bool holding_lock);
  Result<std::vector<OperationRecord>> read_operations(sqlite::Statement& stmt);
  // The statements of one event and of one status change, inside the caller's transaction.
  Result<void> insert_event(std::int64_t id, std::int64_t at, std::string_view step, const Json& detail);
  Result<void> change_status(std::int64_t id, OperationStatus status, const std::optional<Json>& result,
                             std::int64_t at);

  sqlite::Connection db_;
};

template <class T>
Result<std::int64_t> Store::create_operation_in(OperationKind kind, const T& plan, std::optional<std::int64_t> batch) {
  Json value;
  try {
    value = Json(plan);
  } catch (const Json::exception& e) {
    return Error::serialization(e.what());
  }
  std::vector<std::pair<OperationKind, Json>> items;
  items.emplace_back(kind, std::move(value));
  auto ids = TRY(create_operations_in(items, batch));
  return ids.front();
}

}  // namespace quorvel::core::state

namespace quorvel::core {
using state::OperationEvent;
using state::OperationStep;
using state::Store;
}
