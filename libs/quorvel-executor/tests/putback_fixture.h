#pragma once
// Folders moved to a Trash in a temporary folder by the real folder removal, each a succeeded
// clean-up in a real journal, for the put-back and emptying tests; and journal rows of past
// put-backs and emptyings written as those operations leave them.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "actions_fixture.h"
#include "loop_mount.h"
#include "quorvel/core/json.h"
#include "quorvel/core/state/sqlite.h"
#include "quorvel/executor/putback.h"
#include "quorvel/executor/remove_folder.h"
#include "testkit.h"

namespace quorvel::executor::run::testing {

// The outcome as the journal keeps it.
inline core::Json document(const ActionOutcome& outcome) {
  core::JsonWriter w;
  write_json(w, outcome);
  auto text = std::move(w).finish();
  EXPECT_TRUE(text);
  return core::Json::parse(text ? *text : "null");
}

// A clean-up that moved a folder to the Trash: its operation and where the folder went.
struct Trashed {
  std::int64_t id = 0;
  std::filesystem::path entry;
};

class TrashFixture : public ::testing::Test {
 protected:
  fs::path trash() const { return tmp_ / "Trash/files"; }
  fs::path info(const fs::path& entry) const {
    return tmp_ / "Trash/info" / (entry.filename().native() + ".trashinfo");
  }
  core::Store& store() { return journal_.store(); }
  fs::path db_path() const { return tmp_ / "state.sqlite"; }

  // Journals the clean-up of `folder` (with an emulator's definition file `companion`), moves
  // it to the Trash as a clean-up does and settles the operation with its outcome.
  Trashed trash_away(const fs::path& folder, const std::optional<fs::path>& companion = std::nullopt,
                     std::uint64_t estimate = 4096) {
    plan::Target target = companion ? plan::Target{plan::Target::Emulator{folder, *companion}}
                                    : plan::Target{plan::Target::Cache{folder}};
    auto action = planned(std::move(target), plan::Method{plan::Method::RemoveFolder{plan::Disposal::trash}},
                          core::OperationKind::clean_artifact, id_of(folder), estimate);
    auto record = action.journal_record();
    EXPECT_TRUE(record);
    auto id = store().create_operation_in(core::OperationKind::clean_artifact, *record, std::nullopt);
    EXPECT_TRUE(id);
    const JournalEntry entry{JournalEntry::Journalled{*id}};
    auto outcome = ActionOutcome::start(action, entry);
    run_remove_folder(action, false, trash(), {}, outcome, entry, store());
    EXPECT_EQ(outcome.status, core::OperationStatus::succeeded) << outcome.message;
    EXPECT_TRUE(store().set_operation_status(*id, core::OperationStatus::running, std::nullopt));
    EXPECT_TRUE(store().set_operation_status(*id, outcome.status, document(outcome)));
    return {*id, outcome.trashed_to.value_or(fs::path())};
  }

  // An operation of `kind` referring to `id` under `key`, left at `status` with `result`.
  std::int64_t past(core::OperationKind kind, const char* key, std::int64_t id, core::OperationStatus status,
                    const std::optional<core::Json>& result) {
    auto op = store().create_operation_in(kind, core::Json{{key, id}}, std::nullopt);
    EXPECT_TRUE(op);
    if (status != core::OperationStatus::planned) {
      EXPECT_TRUE(store().set_operation_status(*op, status, result));
    }
    return *op;
  }

  // Runs `sql` on the journal through a connection of its own.
  void sql(const std::string& text) {
    auto db = core::sqlite::Connection::open(db_path(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db);
    auto done = db->exec(text);
    ASSERT_TRUE(done) << done.error().message();
  }

  // From now on the journal refuses to move any operation to `running`.
  void refuse_running() {
    sql("CREATE TRIGGER refuse_running BEFORE UPDATE OF status ON operations WHEN NEW.status = 'running' "
        "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  }

  // The number of operations of `kind` in the journal.
  std::size_t count(core::OperationKind kind) {
    auto recent = store().recent_operations(1000);
    EXPECT_TRUE(recent);
    std::size_t n = 0;
    for (const auto& op : *recent) n += op.kind == kind ? 1 : 0;
    return n;
  }

  core::OperationRecord row(std::int64_t id) {
    auto op = store().operation(id);
    EXPECT_TRUE(op && *op);
    return op && *op ? **op : core::OperationRecord{};
  }

  std::vector<std::string> steps(std::int64_t id) { return journal_.steps(JournalEntry{JournalEntry::Journalled{id}}); }
  std::vector<Event> events(std::int64_t id) { return journal_.events(JournalEntry{JournalEntry::Journalled{id}}); }

  testkit::TempDir tmp_{"quorvel-putback"};
  Journal journal_{tmp_.path()};
};

// Makes `path` immutable (`chattr +i`) for the length of a scope; `ok()` is false where the
// file system or the process can't.
class Immutable {
 public:
  explicit Immutable(fs::path path) : path_(std::move(path)) {
    ok_ = testkit::run_quietly({"chattr", "+i", path_.native()}) == 0;
  }
  ~Immutable() {
    if (ok_) testkit::run_quietly({"chattr", "-i", path_.native()});
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool ok() const { return ok_; }

 private:
  fs::path path_;
  bool ok_ = false;
};

}  // namespace quorvel::executor::run::testing
