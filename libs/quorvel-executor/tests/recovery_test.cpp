// Settling operations a crash left unfinished: statuses and results by what was found, the
// events read to tell how far a Trash move, a worktree removal or an archiving got, companions
// put back, and a journal that refuses the settling.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quorvel/core/fs_identity.h"
#include "quorvel/core/json.h"
#include "quorvel/core/state/sqlite.h"
#include "quorvel/core/state/store.h"
#include "quorvel/executor/archive.h"
#include "quorvel/executor/archive_write.h"
#include "quorvel/executor/fsops.h"
#include "quorvel/executor/putback.h"
#include "quorvel/executor/recovery.h"
#include "quorvel/executor/remove_folder.h"
#include "testkit.h"

namespace recovery_test {

namespace fs = std::filesystem;
using namespace quorvel;
using core::Json;
using core::OperationKind;
using core::OperationStatus;
using executor::run::recover_interrupted;
using executor::run::RecoveredOperation;

// Takes the device and inode with lstat, so a symbolic link gives its own identity and not that of
// what it points to. EXPECT doesn't stop the run: a path that can't be read marks the test as
// failed and the caller still gets a value.
core::FileId identity(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return core::FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// lstat again, so a dangling link counts as present, where fs::exists would follow it and say no.
// An error of another kind, such as a folder that can't be searched, also reads as absent.
bool present(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Each test builds the state a crash would leave: folders on disk through tmp_, and a journal row
// with its events through op(). It then runs recovery and reads the row back with record(),
// result() and steps(). Save for one move killed in a child process, nothing has to die for this,
// since an operation left in planned, verifying or running is just what an interruption leaves in
// the journal.
class RecoveryTest : public ::testing::Test {
 protected:
  // The database is a file inside tmp_, so that a test can open further connections to it, to
  // write a broken plan, add a trigger or open it read-only. ASSERT matters here: a fatal failure
  // in SetUp keeps the test body from running, where store() would dereference an empty optional.
  void SetUp() override {
    auto s = core::Store::open(tmp_ / "state.sqlite");
    ASSERT_TRUE(s) << s.error().message();
    store_.emplace(std::move(*s));
  }

  core::Store& store() { return *store_; }

  // A journalled operation of `kind` with `plan`, brought to `status` (planned, verifying or
  // running) with `events` appended in order.
  std::int64_t op(OperationKind kind, const Json& plan, OperationStatus status,
                  const std::vector<std::pair<std::string, Json>>& events = {}) {
    auto id = store().create_operation_in(kind, plan, std::nullopt);
    EXPECT_TRUE(id) << id.error().message();
    // A new row is planned already, so the other statuses alone need a write. running is set
    // straight from planned, with no stop at verifying.
    if (status != OperationStatus::planned) {
      EXPECT_TRUE(store().set_operation_status(*id, status, std::nullopt));
    }
    for (const auto& [step, detail] : events) EXPECT_TRUE(store().append_event(*id, step, detail));
    return *id;
  }

  // The plan a folder removal journals (the keys recovery and put-back read).
  Json removal_plan(const fs::path& folder, const char* disposal, std::optional<fs::path> companion = {}) {
    // The identity is that of the folder as it stands now, so a test has to call this before it
    // renames, replaces or deletes the folder. Afterwards lstat would fail or give another inode,
    // and recovery would compare with the wrong one.
    Json plan{{"target", folder.string()},
              {"method", {{"kind", "remove_folder"}, {"disposal", disposal}}},
              {"fingerprint", {{"id", core::file_id_json(identity(folder))}, {"content", 0}, {"head", nullptr},
                               {"locked", nullptr}}},
              {"estimated_bytes", 10}};
    // Without a companion the key is left out, not set to null.
    if (companion) plan["companion"] = companion->string();
    return plan;
  }

  core::OperationRecord record(std::int64_t id) {
    // A result that holds an optional: the outer level tells whether the query worked, the inner
    // one whether there is a row with this id.
    auto r = store().operation(id);
    EXPECT_TRUE(r && *r);
    return **r;
  }
  // A row without a result fails the check and is then read as JSON null, so the caller still has
  // a value to compare.
  Json result(std::int64_t id) {
    const auto r = record(id);
    EXPECT_TRUE(r.result_json);
    return Json::parse(r.result_json.value_or("null"));
  }
  // Flattens each event to "step|detail", so that whole histories compare as lists of strings. A
  // running operation whose target is gone, for example, ends with
  // recovered|{"target_exists":false} and then status:failed|null.
  std::vector<std::string> steps(std::int64_t id) {
    std::vector<std::string> out;
    const auto events = store().events(id);
    EXPECT_TRUE(events);
    if (!events) return out;
    for (const auto& e : *events) out.push_back(e.step + "|" + e.detail_json);
    return out;
  }

  // An error fails the test and gives an empty list. The tests that expect an error call
  // recover_interrupted themselves.
  std::vector<RecoveredOperation> recover() {
    auto r = recover_interrupted(store());
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(std::vector<RecoveredOperation>{});
  }

  // Declared before store_ and so destroyed after it: the store is closed while its folder object
  // still lives.
  testkit::TempDir tmp_;
  // Optional because it is filled in SetUp, where a failure can be asserted, and because a test
  // can then close it and open the same file another way.
  std::optional<core::Store> store_;
};

// Two runs with nothing to settle: on an empty journal, then on one whose operation has already
// succeeded. Equal events before and after show that the second run appended none, and the result
// is still the one written when the operation finished.
TEST_F(RecoveryTest, NothingUnfinishedWritesNothing) {
  EXPECT_TRUE(recover().empty());
  const auto done = op(OperationKind::clean_artifact, Json{{"target", "/x"}}, OperationStatus::running);
  ASSERT_TRUE(store().set_operation_status(done, OperationStatus::succeeded, Json{{"kept", 1}}));
  const auto before = steps(done);
  EXPECT_TRUE(recover().empty());
  EXPECT_EQ(steps(done), before);
  EXPECT_EQ(result(done), (Json{{"kept", 1}}));
}

// The plans here name no removal method and the rows have no start events, so the old status alone
// decides the new one. planned and verifying become aborted, as the work had not begun. running
// becomes failed even when the target is gone, since nothing in the journal tells that this
// operation removed it.
TEST_F(RecoveryTest, StatusesTargetsAndResultsByWhatWasFound) {
  const fs::path present = tmp_.dir("present");
  struct Case {
    const char* name;
    std::string plan;
    OperationStatus was;
    OperationStatus settled;
    std::optional<std::string> target;
    // Empty when the plan gives no target to look up. That is not the same as false, and it
    // appears as null in the JSON.
    std::optional<bool> exists;
  };
  const std::string gone = (tmp_ / "gone").string();
  const std::vector<Case> cases = {
      {"planned, present", Json{{"target", present.string()}}.dump(), OperationStatus::planned,
       OperationStatus::aborted, present.string(), true},
      {"verifying, gone", Json{{"target", gone}}.dump(), OperationStatus::verifying, OperationStatus::aborted, gone,
       false},
      {"running, gone", Json{{"target", gone}}.dump(), OperationStatus::running, OperationStatus::failed, gone, false},
      {"target not a string", R"({"target": 7})", OperationStatus::planned, OperationStatus::aborted, std::nullopt,
       std::nullopt},
      {"plan not JSON", "{not json", OperationStatus::running, OperationStatus::failed, std::nullopt, std::nullopt},
  };
  std::vector<std::int64_t> ids;
  for (const auto& c : cases) {
    // Made with an empty plan first, because a Json value can't carry text that does not parse,
    // such as "{not json". The raw update below then puts the case's text in its place.
    auto id = store().create_operation_in(OperationKind::clean_artifact, Json::object(), std::nullopt);
    ASSERT_TRUE(id);
    // The plan text goes in as it is, also when it does not parse.
    auto raw = core::sqlite::Connection::open(tmp_ / "state.sqlite", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(raw);
    auto upd = raw->prepare("UPDATE operations SET plan_json = ?1 WHERE id = ?2");
    ASSERT_TRUE(upd);
    ASSERT_TRUE(upd->bind(1, c.plan));
    ASSERT_TRUE(upd->bind(2, *id));
    ASSERT_TRUE(upd->run());
    if (c.was != OperationStatus::planned) {
      ASSERT_TRUE(store().set_operation_status(*id, c.was, std::nullopt));
    }
    ids.push_back(*id);
  }

  // One call settles all five rows, so a plan that can't be read must not keep the others from
  // being settled.
  const auto settled = recover();
  ASSERT_EQ(settled.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settled[i].operation_id, ids[i]);  // oldest first
    EXPECT_EQ(settled[i].kind, OperationKind::clean_artifact);
    EXPECT_EQ(settled[i].was, c.was);
    EXPECT_EQ(settled[i].target, c.target);
    EXPECT_EQ(settled[i].target_exists, c.exists);
    EXPECT_EQ(record(ids[i]).status, c.settled);
    EXPECT_EQ(settled[i].status, c.settled);  // the notice tells what the journal now says
    const Json exists = c.exists ? Json(*c.exists) : Json();
    EXPECT_EQ(result(ids[i]), (Json{{"interrupted", true}, {"target_exists", exists}, {"was", core::to_json(c.was)}}));
    const auto s = steps(ids[i]);
    // Guards the index below: on a list shorter than two, size() - 2 would wrap round to a huge
    // number. The two new events are looked for at the end, because setting up the row may have
    // left events before them.
    ASSERT_GE(s.size(), 2u);
    const Json detail{{"target_exists", exists}};
    EXPECT_EQ(s[s.size() - 2], "recovered|" + detail.dump());
    EXPECT_EQ(s.back(), "status:" + core::to_json(c.settled).get<std::string>() + "|null");
  }

  // Compared as whole text, so the order of the keys counts as well. settled[2] is the running
  // case, with a known target that is gone.
  auto text = core::to_json_text(settled[2]);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"operation_id":)" + std::to_string(ids[2]) + R"(,"kind":"clean_artifact","target":)" +
                       core::json_quote(gone) + R"(,"was":"running","target_exists":false,"status":"failed"})");
  // The target in this plan is the number 7. The notice must show null for it, not 7 or "7", and
  // null again for whether it exists.
  auto none = core::to_json_text(settled[3]);
  ASSERT_TRUE(none);
  EXPECT_NE(none->find(R"("target":null,"was":"planned","target_exists":null,"status":"aborted"})"), std::string::npos) << *none;

  EXPECT_TRUE(recover().empty());  // settled once
}

// With trash:moved in the journal, the crash came after the rename and before the final status.
// Recovery settles the move as succeeded and records the entry in trashed_to. The put-back at the
// end works from that recovered row, and out.o comes home with its contents.
TEST_F(RecoveryTest, TrashMoveWithItsEventIsDoneAndCanBePutBack) {
  const fs::path folder = tmp_.dir("work/build");
  tmp_.file("work/build/out.o", "obj");
  const fs::path trash = tmp_.dir("Trash/files");
  // Has to come before the rename: it records the identity at the old place. A rename within one
  // file system keeps the inode, so the same identity is then found under entry.
  const Json plan = removal_plan(folder, "trash");
  const fs::path entry = trash / "build (quorvel 5)";
  fs::rename(folder, entry);
  const auto id = op(OperationKind::clean_artifact, plan, OperationStatus::running,
                     {{"trash:start", {{"path", folder.string()}, {"trash", trash.string()}}},
                      {"trash:moved", {{"to", entry.string()}}}});

  const auto settled = recover();
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].target_exists, false);
  EXPECT_EQ(settled[0].status, OperationStatus::succeeded);
  EXPECT_EQ(record(id).status, OperationStatus::succeeded);
  EXPECT_EQ(result(id)["trashed_to"], entry.string());
  EXPECT_EQ(result(id)["was"], "running");

  auto back = executor::run::restore_from_trash(store(), id);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->status, OperationStatus::succeeded) << back->message;
  EXPECT_EQ(testkit::read_file(folder / "out.o"), "obj");
}

// Here the crash falls between the rename and its event, so the journal names the Trash but not
// the entry. What is left to go by is the device and inode in the plan: "a (quorvel 9)" has them
// and is recorded, while "other (quorvel 1)" does not. In the second case the folder is still at
// work/b, so the move is settled as aborted with touched set to false.
TEST_F(RecoveryTest, TrashMoveWithoutItsEventIsFoundByIdentity) {
  const fs::path trash = tmp_.dir("Trash/files");
  tmp_.dir("Trash/files/other (quorvel 1)");  // another folder: not this one
  struct Case {
    const char* name;
    bool moved;
    OperationStatus settled;
  };
  // A folder that never left its place was not started.
  for (const Case c : {Case{"renamed before the crash", true, OperationStatus::succeeded},
                       Case{"crash before the rename", false, OperationStatus::aborted}}) {
    SCOPED_TRACE(c.name);
    const fs::path folder = tmp_.dir(std::string("work/") + (c.moved ? "a" : "b"));
    const auto id = op(OperationKind::clean_artifact, removal_plan(folder, "trash"), OperationStatus::running,
                       {{"trash:start", {{"path", folder.string()}, {"trash", trash.string()}}}});
    const fs::path entry = trash / (folder.filename().string() + " (quorvel 9)");
    if (c.moved) fs::rename(folder, entry);
    ASSERT_EQ(recover().size(), 1u);
    EXPECT_EQ(record(id).status, c.settled);
    if (c.moved) {
      EXPECT_EQ(result(id)["trashed_to"], entry.string());
    } else {
      EXPECT_FALSE(result(id).contains("trashed_to"));
      EXPECT_EQ(result(id)["touched"], false);
      EXPECT_EQ(result(id)["was"], "running");
    }
    // A move that did not happen must give no record, or a put-back would be offered for a folder
    // that never left.
    EXPECT_EQ(executor::run::trashed_record(store(), id).has_value(), c.moved);
  }
}

// The event names an entry that exists but is another folder, so finding something at the written
// path is not enough. The folder from the plan lies under "(quorvel 3-1)", and that is the path to
// be recorded. The line feed in the name must survive both the journal and the search.
TEST_F(RecoveryTest, TrashEventNamingAnotherFolderIsCheckedByIdentity) {
  const fs::path trash = tmp_.dir("Trash/files");
  const fs::path folder = tmp_.dir("work/line\nfeed");
  const auto id = op(OperationKind::clean_artifact, removal_plan(folder, "trash"), OperationStatus::running,
                     {{"trash:start", {{"path", folder.string()}, {"trash", trash.string()}}},
                      {"trash:moved", {{"to", (trash / "line\nfeed (quorvel 3)").string()}}}});
  tmp_.dir("Trash/files/line\nfeed (quorvel 3)");  // another folder under the written name
  const fs::path entry = trash / "line\nfeed (quorvel 3-1)";
  fs::rename(folder, entry);
  ASSERT_EQ(recover().size(), 1u);
  EXPECT_EQ(record(id).status, OperationStatus::succeeded);
  EXPECT_EQ(result(id)["trashed_to"], entry.string());
}

// The disposal in the plan decides how the events are read. It says delete, so the trash:moved
// event is passed over and no trashed_to is written. The folder is still in place after
// delete:start, hence failed.
TEST_F(RecoveryTest, DeletionIsNeverTakenForATrashMove) {
  const fs::path folder = tmp_.dir("work/cache");
  const fs::path trash = tmp_.dir("Trash/files");
  const auto id = op(OperationKind::clean_artifact, removal_plan(folder, "delete"), OperationStatus::running,
                     {{"delete:start", {{"path", folder.string()}}}, {"trash:moved", {{"to", "/elsewhere"}}}});
  ASSERT_EQ(recover().size(), 1u);
  EXPECT_EQ(record(id).status, OperationStatus::failed);
  EXPECT_FALSE(result(id).contains("trashed_to"));
}

// A deletion for good leaves nothing to find: gone after its start, it was done (its top folder
// goes last); in place after its start, part of it may be gone; in place without its start event,
// it never began. Before, every deletion found running was settled as failed, even one that was
// whole gone.
TEST_F(RecoveryTest, DeletionIsSettledByWhatIsLeftOfItsFolder) {
  // The four combinations of a journalled start and a missing folder. Both together give
  // succeeded, and neither gives aborted. The other two are failed: one may be half deleted, and
  // in the other nothing shows that this operation removed the folder.
  struct Case {
    const char* name;
    bool started;
    bool gone;
    OperationStatus settled;
  };
  int n = 0;
  for (const Case c : {Case{"deleted before the crash", true, true, OperationStatus::succeeded},
                       Case{"crash while deleting", true, false, OperationStatus::failed},
                       Case{"crash before its start", false, false, OperationStatus::aborted},
                       Case{"gone without its start", false, true, OperationStatus::failed}}) {
    SCOPED_TRACE(c.name);
    // A fresh name in each round, so that what one case leaves behind can't stand in for the
    // folder of the next.
    const fs::path folder = tmp_.dir("work/node_modules" + std::to_string(n++));
    testkit::write_file(folder / "index.js", "x");
    std::vector<std::pair<std::string, Json>> events;
    if (c.started) events.push_back({"delete:start", {{"path", folder.string()}}});
    // removal_plan reads the folder's identity here, so the folder may not be removed before this
    // line.
    const auto id = op(OperationKind::clean_artifact, removal_plan(folder, "delete"), OperationStatus::running, events);
    if (c.gone) fs::remove_all(folder);
    ASSERT_EQ(recover().size(), 1u);
    EXPECT_EQ(record(id).status, c.settled);
    const Json r = result(id);
    EXPECT_EQ(r["was"], "running");
    EXPECT_EQ(r["target_exists"], !c.gone);
    // value() gives an empty string when the key is missing, so the cases that did not succeed
    // must carry no message.
    EXPECT_EQ(r.value("message", ""), c.settled == OperationStatus::succeeded ? "deleted" : "");
    // touched belongs to the aborted case alone, where the folder is known to be as it was.
    EXPECT_EQ(r.contains("touched"), c.settled == OperationStatus::aborted);
    EXPECT_EQ(present(folder / "index.js"), !c.gone);
  }
}

// A Trash move killed after it wrote the entry's record and before the rename: the folder is in
// place, and the record names an entry that never came, which file managers (`trash-list`) would
// list as a ghost. Recovery drops that record and keeps every other, and the move reads as not
// started.
TEST_F(RecoveryTest, AMoveKilledBeforeItsRenameLeavesNoRecordBehind) {
  const fs::path trash = tmp_.dir("Trash/files");
  const fs::path info = tmp_.dir("Trash/info");
  const fs::path folder = tmp_.dir("work/node_modules");
  const Json plan = removal_plan(folder, "trash");
  const auto id = op(OperationKind::clean_artifact, plan, OperationStatus::running,
                     {{"trash:start", {{"path", folder.string()}, {"trash", trash.string()}}}});
  // Records that stay: another folder's in the Trash, and one of the same name whose entry is there.
  tmp_.dir("Trash/files/node_modules (quorvel 1)");
  // Each of these two records meets one half of what makes a record stray. The first has this
  // folder's Path, but its entry is in Trash/files; the second has no entry, but its Path is
  // another folder's. Both must survive, so a record may be dropped only when both halves hold.
  testkit::write_file(info / "node_modules (quorvel 1).trashinfo", "[Trash Info]\nPath=" + folder.string() + "\nDeletionDate=2024-01-01T00:00:00\n");
  testkit::write_file(info / "other (quorvel 2).trashinfo", "[Trash Info]\nPath=" + (tmp_ / "work/other").string() + "\nDeletionDate=2024-01-01T00:00:00\n");
  // The real move, in a child killed right before its rename.
  const pid_t child = ::fork();
  if (child == 0) {
    executor::fsops::Hooks hooks;
    // SIGKILL can't be caught, so no destructor or tidying code runs in the child, just as in a
    // real crash. At this point the record in Trash/info is written and the folder has not moved.
    hooks.before_rename = [] { ::raise(SIGKILL); };
    (void)executor::fsops::move_to_trash(folder, identity(folder), trash, hooks);
    // Reached if the hook did not fire. _exit skips the exit handlers and buffers copied from the
    // parent, and the parent then sees a normal exit and stops at WIFSIGNALED.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::vector<std::string> before;
  for (const auto& e : fs::directory_iterator(info)) before.push_back(e.path().filename().string());
  // The two records written above and the one the killed move left. Without this check the test
  // would also pass if the child had died before writing anything.
  ASSERT_EQ(before.size(), 3u);

  ASSERT_EQ(recover().size(), 1u);
  EXPECT_EQ(record(id).status, OperationStatus::aborted);
  EXPECT_EQ(result(id)["touched"], false);
  // A set, because directory_iterator gives the entries in no fixed order.
  std::set<std::string> after;
  for (const auto& e : fs::directory_iterator(info)) after.insert(e.path().filename().string());
  EXPECT_EQ(after, (std::set<std::string>{"node_modules (quorvel 1).trashinfo", "other (quorvel 2).trashinfo"}));
  EXPECT_TRUE(present(folder));
}

// A companion is moved into its folder under the marker name before the folder itself moves, and
// here the crash came in between. It goes back if its old path is free and the folder is still the
// one in the plan. In the other two cases it stays inside under the marker name.
TEST_F(RecoveryTest, StrayCompanionGoesBackWhenItsPlaceIsFree) {
  const std::string marker(executor::run::kCompanionMarker);
  // Its folder never moved: not started once the companion is back, else it did start.
  struct Case {
    const char* name;
    bool place_taken;
    bool folder_replaced;
    bool back;
    OperationStatus settled;
  };
  int n = 0;
  for (const Case c : {Case{"free", false, false, true, OperationStatus::aborted},
                       Case{"taken", true, false, false, OperationStatus::failed},
                       Case{"folder replaced", false, true, false, OperationStatus::failed}}) {
    SCOPED_TRACE(c.name);
    const fs::path avd = tmp_.dir("avd" + std::to_string(n) + "/Pixel.avd");
    const fs::path ini = tmp_ / ("avd" + std::to_string(n++)) / "Pixel.ini";
    const Json plan = removal_plan(avd, "trash", ini);
    testkit::write_file(avd / marker, "path=Pixel.avd\n");
    if (c.place_taken) testkit::write_file(ini, "new\n");
    if (c.folder_replaced) {
      // Renamed and not removed, so the old inode stays in use and the new folder can't be given
      // the same one, which would hide the replacement.
      fs::rename(avd, avd.string() + ".old");
      fs::create_directory(avd);
      // The new folder holds an equal marker, so its identity is what tells it from the old one.
      testkit::write_file(avd / marker, "path=Pixel.avd\n");
    }
    const auto id = op(OperationKind::delete_session, plan, OperationStatus::running,
                       {{"companion:moved_in", {{"file", ini.string()}}}});
    ASSERT_EQ(recover().size(), 1u);
    EXPECT_EQ(record(id).status, c.settled);
    EXPECT_EQ(present(avd / marker), !c.back);
    if (c.back) {
      EXPECT_EQ(testkit::read_file(ini), "path=Pixel.avd\n");
    }
    // The file that now has the old path is someone's newer one: putting the companion back over
    // it would lose its contents.
    if (c.place_taken) {
      EXPECT_EQ(testkit::read_file(ini), "new\n");
    }
  }
}

// Two operations play together. The finished removal holds the companion's path and the folder's
// identity in its plan; the interrupted put-back names no companion and points to the removal
// through restores. Recovery has to follow that link to learn where the marker file belongs.
TEST_F(RecoveryTest, InterruptedPutBackReturnsTheCompanionOfTheFolderItBroughtHome) {
  const std::string marker(executor::run::kCompanionMarker);
  const fs::path avd = tmp_.dir("avd/Pixel.avd");
  const fs::path ini = tmp_ / "avd/Pixel.ini";
  const Json plan = removal_plan(avd, "trash", ini);
  testkit::write_file(avd / marker, "path=Pixel.avd\n");
  const auto moved = op(OperationKind::clean_artifact, plan, OperationStatus::running);
  // The same path as from in the put-back's plan. Nothing lies there on disk, which fits a folder
  // that has already come home.
  ASSERT_TRUE(store().set_operation_status(moved, OperationStatus::succeeded,
                                           Json{{"trashed_to", (tmp_ / "Trash/files/x").string()}}));
  // The folder came home; the crash struck before its companion went back beside it.
  const auto putback = op(OperationKind::restore_from_trash,
                          Json{{"from", (tmp_ / "Trash/files/x").string()}, {"restores", moved}, {"target", avd.string()}},
                          OperationStatus::running, {{"restore:start", Json::object()}});
  // The removal had already succeeded, so it is not settled again and the list holds the put-back
  // alone.
  const auto settled = recover();
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].operation_id, putback);
  EXPECT_FALSE(present(avd / marker));
  EXPECT_EQ(testkit::read_file(ini), "path=Pixel.avd\n");
}

// The operation was cut off before it wrote a result, so the ref is known from its recovery-ref
// event alone. Recovery has to copy it into the result as recovery_ref, where a reader of the
// settled operation finds it. The worktree path is never created here, so target_exists is false.
TEST_F(RecoveryTest, RecoveryRefAndAnEarlierResultAreKept) {
  const fs::path wt = tmp_ / "repo-wt";
  const auto id = op(OperationKind::remove_worktree, Json{{"target", wt.string()}}, OperationStatus::running,
                     {{"recovery-ref", {{"head", "abc"}, {"ref", "refs/quorvel/removed/3"}}},
                      {"git:worktree-remove", {{"path", wt.string()}}}});
  ASSERT_EQ(recover().size(), 1u);
  EXPECT_EQ(record(id).status, OperationStatus::failed);
  EXPECT_EQ(result(id)["recovery_ref"], "refs/quorvel/removed/3");
  EXPECT_EQ(result(id)["target_exists"], false);
}

// Adds two history files and an empty archives folder, and a plan that names them. project_ is
// just a path: what recovery needs from it is the name of the archive.
class ArchiveRecoveryTest : public RecoveryTest {
 protected:
  // Overrides the base version and so has to call it: without that call store_ would stay empty.
  void SetUp() override {
    RecoveryTest::SetUp();
    testkit::write_file(history_ / "s1.jsonl", "{\"a\":1}\n");
    testkit::write_file(history_ / "sub/s2.jsonl", "{\"b\":2}\n");
    fs::create_directories(archives_);
  }
  Json plan() const {
    return Json{{"target", project_.string()},
                {"history", history_.string()},
                {"method", {{"kind", "archive_sessions"}, {"archive_dir", archives_.string()}}}};
  }
  // Uses the real writer, so recovery can read the file as a whole archive. The file names in the
  // list are relative to history_.
  void write_archive(const fs::path& to) {
    auto w = executor::archive::write(history_, {"s1.jsonl", "sub/s2.jsonl"}, to, core::CancellationToken());
    ASSERT_TRUE(w) << w.error();
  }
  fs::path project_ = tmp_ / "code/my app";
  fs::path history_ = tmp_ / "claude/projects/-code-my-app";
  fs::path archives_ = tmp_ / "archives";
};

// Two files could pass for this operation's archive: the one under the name derived from project
// and id, and the timed one its event names. The event wins. The status is failed even with a
// whole archive, and the result tells where that archive is.
TEST_F(ArchiveRecoveryTest, ArchiveNamedByItsWriteEventIsRecorded) {
  // An older journal's archive holds the plain name; this archiving wrote the timed one.
  const auto id = op(OperationKind::archive_sessions, plan(), OperationStatus::running);
  const fs::path plain = archives_ / executor::plan::archive_name(project_, id);
  testkit::write_file(plain, "older archive");
  const fs::path timed = archives_ / ("my-app-" + std::to_string(id) + "-1700000000000.tar.gz");
  ASSERT_TRUE(store().append_event(id, "archive:write", Json{{"archive", timed.string()}, {"bytes", 16}, {"files", 2}}));
  write_archive(timed);
  testkit::write_file(executor::archive::partial_path(plain), "half of something else");

  ASSERT_EQ(recover().size(), 1u);
  EXPECT_EQ(record(id).status, OperationStatus::failed);
  EXPECT_EQ(result(id)["archive"], timed.string());
  EXPECT_EQ(testkit::read_file(plain), "older archive");
  EXPECT_TRUE(present(executor::archive::partial_path(plain)));  // not this archiving's
}

// The path in the event has to lie in the plan's archive_dir. A real archive elsewhere is not
// recorded, and the partial file beside it stays, as otherwise a wrong path in the journal would
// make recovery delete a file that isn't its own.
TEST_F(ArchiveRecoveryTest, ArchiveNamedOutsideItsFolderIsIgnored) {
  const auto id = op(OperationKind::archive_sessions, plan(), OperationStatus::running);
  const fs::path elsewhere = tmp_.dir("elsewhere") / "x.tar.gz";
  write_archive(elsewhere);
  testkit::write_file(executor::archive::partial_path(elsewhere), "someone's file");
  ASSERT_TRUE(store().append_event(id, "archive:write", Json{{"archive", elsewhere.string()}}));
  ASSERT_EQ(recover().size(), 1u);
  EXPECT_FALSE(result(id).contains("archive"));
  EXPECT_EQ(testkit::read_file(executor::archive::partial_path(elsewhere)), "someone's file");
}

// The archive path is the derived one in all three cases, with or without an event. A partial file
// is cleared away, but a file under the final name stays even when it is garbage. It is then left
// out of the result, so recovery has to look at the contents and not just at the name.
TEST_F(ArchiveRecoveryTest, HalfWrittenOrBrokenArchiveIsNotRecorded) {
  struct Case {
    const char* name;
    bool event;
    const char* archive_bytes;  // nullptr: none; "" a real archive
    bool partial;
    bool recorded;
  };
  for (const Case c : {Case{"complete, no event: the derived name", false, "", false, true},
                       Case{"half written", true, nullptr, true, false},
                       Case{"not an archive", true, "garbage", false, false}}) {
    SCOPED_TRACE(c.name);
    const auto id = op(OperationKind::archive_sessions, plan(), OperationStatus::running);
    const fs::path path = archives_ / executor::plan::archive_name(project_, id);
    if (c.event) {
      ASSERT_TRUE(store().append_event(id, "archive:write", Json{{"archive", path.string()}}));
    }
    // The pointer is tested before it is read through, because the half-written case has none.
    if (c.archive_bytes && !*c.archive_bytes) write_archive(path);
    else if (c.archive_bytes) testkit::write_file(path, c.archive_bytes);
    if (c.partial) testkit::write_file(executor::archive::partial_path(path), "half");

    ASSERT_EQ(recover().size(), 1u);
    EXPECT_EQ(result(id).contains("archive"), c.recorded);
    EXPECT_FALSE(present(executor::archive::partial_path(path)));
    EXPECT_EQ(present(path), c.archive_bytes != nullptr);  // never deleted
  }
}

// Operations are settled one by one, not all in one transaction. The first is failed and stays so,
// the refusal ends the run at the second, and the third is not reached. Once the trigger is gone,
// the next run takes up just the two that are left, in the same order.
TEST_F(RecoveryTest, RefusedSettlingStopsWithTheErrorAndKeepsWhatWasSettled) {
  const auto first = op(OperationKind::clean_artifact, Json{{"target", "/a"}}, OperationStatus::running);
  const auto second = op(OperationKind::clean_artifact, Json{{"target", "/b"}}, OperationStatus::running);
  const auto third = op(OperationKind::clean_artifact, Json{{"target", "/c"}}, OperationStatus::planned);
  auto raw = core::sqlite::Connection::open(tmp_ / "state.sqlite", SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(raw);
  // OF status and WHEN narrow the trigger to status changes of the second row, so the first one
  // settles as usual. RAISE(ABORT) undoes the refused statement and passes "disk full" on as the
  // error text.
  ASSERT_TRUE(raw->exec("CREATE TRIGGER refuse BEFORE UPDATE OF status ON operations WHEN OLD.id = " +
                        std::to_string(second) + " BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
  auto r = recover_interrupted(store());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("disk full"), std::string::npos) << r.error().message();
  EXPECT_EQ(record(first).status, OperationStatus::failed);
  EXPECT_EQ(record(second).status, OperationStatus::running);
  EXPECT_EQ(record(third).status, OperationStatus::planned);

  ASSERT_TRUE(raw->exec("DROP TRIGGER refuse"));
  const auto rest = recover();
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].operation_id, second);
  EXPECT_EQ(rest[1].operation_id, third);
}

// A journal that can't be written must give an error, not a list of operations that merely look
// settled. Opened for writing again, the row still says running.
TEST_F(RecoveryTest, ReadOnlyJournalIsAnError) {
  const auto id = op(OperationKind::clean_artifact, Json{{"target", "/a"}}, OperationStatus::running);
  // Closes the writable store, so that recovery has to work through the read-only connection.
  // store() and the helpers built on it can't be used until store_ is filled again below.
  store_.reset();
  auto ro = core::sqlite::Connection::open(tmp_ / "state.sqlite", SQLITE_OPEN_READONLY);
  ASSERT_TRUE(ro);
  auto s = core::Store::init(std::move(*ro));
  ASSERT_TRUE(s) << s.error().message();
  auto r = recover_interrupted(*s);
  EXPECT_FALSE(r);
  // Replaces the read-only store in s, which then moves into the fixture so that record() works
  // again.
  s = core::Store::open(tmp_ / "state.sqlite");
  ASSERT_TRUE(s);
  store_.emplace(std::move(*s));
  EXPECT_EQ(record(id).status, OperationStatus::running);
}

}  // namespace
