// Put-back from the Trash on real folders, a real Trash and a real journal: what a Trash move
// left in the journal read back, the emptyings that block a put-back, and the move home with an
// emulator's definition file.

#include "quorvel/executor/putback.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "putback_fixture.h"
#include "quorvel/core/state/sqlite.h"
#include "testkit.h"

namespace quorvel::executor::run {
namespace putback_test {

namespace fs = std::filesystem;
using core::Json;
using core::OperationKind;
using core::OperationStatus;
using testing::Immutable;
using testing::TrashFixture;

// Drives restore_from_trash, trashed_record and emptying_touched against a temporary folder tree
// and an SQLite journal, then compares the tree, the outcome and the stored rows. Tests that move
// folders call trash_away first, so that an entry, its .trashinfo and a succeeded clean-up row
// exist, then disturb one thing and put back by that clean-up's id. A refusal comes back as an
// error and leaves no put-back row, while an attempt that got a row ends in an outcome, even when
// it is aborted. Tests of odd records skip the folders and write plan and result text straight
// into a row.
class PutBackTest : public TrashFixture {
 protected:
  // Expects an outcome, not success: the caller checks the status, which may be aborted or
  // partially failed. On an error it records a test failure and returns a default outcome, so the
  // test can go on. The hooks let a test change the tree just before or after the rename.
  ActionOutcome put_back(std::int64_t id, const fsops::Hooks& hooks = fsops::no_hooks()) {
    auto outcome = restore_from_trash(store(), id, hooks);
    EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error());
    return outcome ? *outcome : ActionOutcome{};
  }
  // The counterpart of put_back: expects an error and returns its text. If the put-back was
  // attempted after all, the test fails with the outcome's message and the empty string is
  // returned.
  std::string refusal(std::int64_t id) {
    auto outcome = restore_from_trash(store(), id);
    EXPECT_FALSE(outcome) << "put back: " << (outcome ? outcome->message : "");
    return outcome ? "" : outcome.error();
  }
  // A clean-up row whose plan and result are given as they stand in the journal.
  std::int64_t cleanup_row(OperationStatus status, const std::string& plan_text, const std::string& result_text) {
    // The row starts with an empty plan because the real texts are written by SQL below. That way
    // a text which is not JSON, or which gives a key twice, reaches the journal exactly as typed.
    auto id = store().create_operation_in(OperationKind::clean_artifact, Json::object(), std::nullopt);
    EXPECT_TRUE(id);
    // A new row is already planned, so only other statuses need a change. The JSON null given here
    // as the result is overwritten by the update below.
    if (status != OperationStatus::planned) {
      EXPECT_TRUE(store().set_operation_status(*id, status, Json(nullptr)));
    }
    // The texts go between single quotes unescaped, so neither may contain a single quote. An
    // empty result_text becomes SQL NULL, a row without a result, and not an empty string.
    sql("UPDATE operations SET plan_json = '" + plan_text + "', result_json = " +
        (result_text.empty() ? "NULL" : "'" + result_text + "'") + " WHERE id = " + std::to_string(*id));
    return *id;
  }
};

TEST_F(PutBackTest, TheRecordReadsWhatTheTrashMoveJournalled) {
  // The file helper creates the file with its parents and returns its path, so parent_path() is
  // the folder Pixel.avd that gets trashed.
  const fs::path folder = tmp_.file("avd/Pixel.avd/disk.img", "img").parent_path();
  const fs::path ini = tmp_.file("avd/Pixel.ini", "path=x");
  // Taken before the move, because the journal must hold the identity the folder had at its
  // original place.
  const auto id_before = testing::id_of(folder);
  const auto trashed = trash_away(folder, ini, 12345);
  auto record = trashed_record(store(), trashed.id);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->target, folder);
  EXPECT_EQ(record->trashed_to, trashed.entry);
  EXPECT_EQ(record->companion, std::optional<fs::path>(ini));
  EXPECT_EQ(record->identity, id_before);
  // 12345 differs from trash_away's default of 4096, so the value can only have come from this
  // clean-up's plan.
  EXPECT_EQ(record->estimated_bytes, 12345u);
}

TEST_F(PutBackTest, RecordsThatCannotBePutBackSayWhy) {
  // A valid identity to splice into the plans. Nothing needs to exist at /a or /t/a, since these
  // cases end while the record is being read.
  const std::string id = R"j("fingerprint":{"id":{"dev":1,"ino":2}})j";
  struct Case {
    const char* name;
    OperationStatus status;
    std::string plan;
    std::string result;
    std::string message;  // empty: a JSON reader's message
  };
  // The expected messages also fix which check speaks first: the running row has no result either,
  // yet its status is what gets reported. A negative inode counts as no identity, while a device
  // given twice is a reader's error, so neither of the two values is silently picked.
  const std::vector<Case> cases = {
      {"failed part way", OperationStatus::partially_failed, R"j({"target":"/a",)j" + id + "}",
       R"j({"trashed_to":"/t/a (quorvel 1)"})j", "only completed cleanups can be put back or emptied"},
      {"still running", OperationStatus::running, R"j({"target":"/a",)j" + id + "}", "",
       "only completed cleanups can be put back or emptied"},
      {"no original place", OperationStatus::succeeded, "{" + id + "}", R"j({"trashed_to":"/t/a (quorvel 1)"})j",
       "the journal has no original location"},
      {"deleted for good", OperationStatus::succeeded, R"j({"target":"/a",)j" + id + "}", R"j({"trashed_to":null})j",
       "this cleanup did not use the Trash"},
      {"no result at all", OperationStatus::succeeded, R"j({"target":"/a",)j" + id + "}", "",
       "this cleanup did not use the Trash"},
      {"no identity", OperationStatus::succeeded, R"j({"target":"/a","fingerprint":{"id":null}})j",
       R"j({"trashed_to":"/t/a (quorvel 1)"})j", "the journal has no identity for this folder"},
      {"negative inode", OperationStatus::succeeded, R"j({"target":"/a","fingerprint":{"id":{"dev":1,"ino":-2}}})j",
       R"j({"trashed_to":"/t/a (quorvel 1)"})j", "the journal has no identity for this folder"},
      {"device given twice", OperationStatus::succeeded,
       R"j({"target":"/a","fingerprint":{"id":{"dev":1,"dev":3,"ino":2}}})j", R"j({"trashed_to":"/t/a (quorvel 1)"})j",
       ""},
      {"result not JSON", OperationStatus::succeeded, R"j({"target":"/a",)j" + id + "}", "{trashed_to", ""},
  };
  for (const auto& c : cases) {
    const auto row = cleanup_row(c.status, c.plan, c.result);
    auto record = trashed_record(store(), row);
    // Must be fatal, because the checks below call error(), which needs a record that failed.
    ASSERT_FALSE(record) << c.name;
    if (c.message.empty())
      EXPECT_FALSE(record.error().empty()) << c.name;
    else
      EXPECT_EQ(record.error(), c.message) << c.name;
    // Nothing is journalled for a refused put-back.
    EXPECT_FALSE(restore_from_trash(store(), row)) << c.name;
  }
  // The journal is new for each test and holds only the nine rows made above, so 999 is an id
  // without a row.
  EXPECT_EQ(trashed_record(store(), 999).error(), "no such operation");
  EXPECT_EQ(count(OperationKind::restore_from_trash), 0u);
}

// The answer combines all emptyings of one clean-up. One with touched true gives part, whatever
// the others say; otherwise one that lacks a boolean touched gives unknown; only when each says
// touched false, or there are none, is the answer nothing.
TEST_F(PutBackTest, OnlyEmptyingsKnownToHaveDeletedNothingAreHarmless) {
  const Json untouched{{"touched", false}};
  const Json touched{{"touched", true}};
  struct Step {
    OperationStatus status;
    std::optional<Json> result;
  };
  struct Case {
    const char* name;
    std::vector<Step> emptyings;
    Emptied expected;
  };
  // Status alone does not decide: failed with touched false is harmless, but failed without
  // touched is unknown. The string "false" and a JSON null result count as unknown too. With one
  // running and one touched emptying the answer is part, because certain loss outweighs possible
  // loss.
  const std::vector<Case> cases = {
      {"none", {}, Emptied::nothing},
      {"aborted and failed, nothing deleted",
       {{OperationStatus::aborted, untouched}, {OperationStatus::failed, untouched}},
       Emptied::nothing},
      {"deleted something",
       {{OperationStatus::aborted, untouched}, {OperationStatus::partially_failed, touched}},
       Emptied::part},
      {"deleted something after one that may have", {{OperationStatus::running, std::nullopt}, {OperationStatus::succeeded, touched}},
       Emptied::part},
      {"interrupted before it wrote a result", {{OperationStatus::running, std::nullopt}}, Emptied::unknown},
      {"planned only", {{OperationStatus::planned, std::nullopt}}, Emptied::unknown},
      {"settled by recovery without touched", {{OperationStatus::failed, Json{{"status", "failed"}}}}, Emptied::unknown},
      {"settled by recovery as never started", {{OperationStatus::aborted, Json{{"interrupted", true}, {"touched", false}}}},
       Emptied::nothing},
      {"touched not a boolean", {{OperationStatus::failed, Json{{"touched", "false"}}}}, Emptied::unknown},
      {"no result document", {{OperationStatus::failed, Json(nullptr)}}, Emptied::unknown},
  };
  for (const auto& c : cases) {
    // Each case gets its own clean-up, since the emptyings of earlier cases stay in the same
    // journal and are told apart by this id. The plan is empty, so the answer has to come from the
    // emptyings' rows without a readable record of the clean-up.
    const auto cleanup = cleanup_row(OperationStatus::succeeded, "{}", "");
    for (const auto& e : c.emptyings) past(OperationKind::empty_from_trash, "empties", cleanup, e.status, e.result);
    // An emptying of another clean-up, or a put-back, has no say.
    past(OperationKind::empty_from_trash, "empties", cleanup + 1000, OperationStatus::running, std::nullopt);
    auto answer = emptying_touched(store(), cleanup);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(*answer, c.expected) << c.name;
  }
}

TEST_F(PutBackTest, TheFolderGoesHomeAndTheJournalTellsIt) {
  const fs::path folder = tmp_.file("proj/build/out.o", std::string(5000, 'o')).parent_path();
  const auto id_before = testing::id_of(folder);
  const auto trashed = trash_away(folder);
  // Checked before the put-back, so that its absence afterwards shows that the put-back removed
  // it.
  ASSERT_TRUE(fs::exists(info(trashed.entry)));

  const auto outcome = put_back(trashed.id);
  EXPECT_EQ(outcome.status, OperationStatus::succeeded);
  EXPECT_EQ(outcome.message, "put back from the Trash");
  EXPECT_EQ(outcome.operation, OperationKind::restore_from_trash);
  EXPECT_EQ(outcome.target, folder);
  EXPECT_EQ(outcome.freed_bytes, 0u);
  EXPECT_FALSE(outcome.trashed_to);
  // The same device and inode as before the clean-up: the folder itself was moved both ways, not
  // copied.
  EXPECT_EQ(testing::id_of(folder), id_before);
  EXPECT_EQ(testkit::read_file(folder / "out.o"), std::string(5000, 'o'));
  // symlink_status does not follow links, so even a dangling link left under the entry's name
  // would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(trashed.entry)));
  EXPECT_FALSE(fs::exists(info(trashed.entry)));

  const auto op = row(*outcome.operation_id);
  EXPECT_EQ(op.kind, OperationKind::restore_from_trash);
  EXPECT_EQ(op.status, OperationStatus::succeeded);
  EXPECT_EQ(op.batch_id, std::nullopt);
  // The key restores holds the clean-up's id and ties the put-back to what it undoes. Both sides
  // are compared as parsed JSON, so the spacing of the stored text does not matter.
  EXPECT_EQ(Json::parse(op.plan_json),
            Json({{"from", trashed.entry.native()}, {"restores", trashed.id}, {"target", folder.native()}}));
  EXPECT_EQ(Json::parse(*op.result_json), testing::document(outcome));
  // The order matters: the row shows running before the move is announced, so an interruption
  // during the move leaves a trace in the journal.
  EXPECT_EQ(steps(op.id), (std::vector<std::string>{"status:running", "restore:start", "status:succeeded"}));
  // Index 1 is restore:start, the second of the three steps above.
  EXPECT_EQ(events(op.id)[1].detail, Json({{"from", trashed.entry.native()}, {"to", folder.native()}}));
  // The undone clean-up stays as it was.
  EXPECT_EQ(row(trashed.id).status, OperationStatus::succeeded);

  // A second put-back finds nothing in the Trash, journalled as a put-back of its own.
  const auto again = put_back(trashed.id);
  // The clean-up is still succeeded and its record still readable, so this is an aborted attempt
  // with a row of its own and not a refusal.
  EXPECT_EQ(again.status, OperationStatus::aborted);
  EXPECT_EQ(again.message, "it is no longer in the Trash");
  EXPECT_NE(again.operation_id, outcome.operation_id);
  EXPECT_EQ(count(OperationKind::restore_from_trash), 2u);
  EXPECT_EQ(testing::id_of(folder), id_before);
}

// A put-back whose folder, once home, could not be examined said "nothing was moved".
TEST_F(PutBackTest, APutBackThatCannotBeReadBackIsNotNothing) {
  const fs::path folder = tmp_.file("p/cache/f", "x").parent_path();
  const auto trashed = trash_away(folder);
  fsops::Hooks hooks;
  // Runs once the rename home is done and takes the folder away again, so the look at the
  // destination that follows finds nothing, which is error 2.
  hooks.after_rename = [&] { fs::rename(folder, folder.string() + ".gone"); };
  const auto outcome = put_back(trashed.id, hooks);
  // Not aborted, because aborted would mean that nothing moved, and the entry has already left the
  // Trash.
  EXPECT_EQ(outcome.status, OperationStatus::partially_failed);
  EXPECT_EQ(outcome.message, "moved to " + folder.string() +
                                 ", but it could not be read back there: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(trashed.entry));
}

TEST_F(PutBackTest, WhatStandsInTheWayKeepsTheEntryInTheTrash) {
  struct Case {
    const char* name;
    // Called between the clean-up and the put-back with the folder's original path and its Trash
    // entry; each case changes only one of the two sides.
    std::function<void(const fs::path& original, const fs::path& entry)> meddle;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a new folder at the original place",
       [](const fs::path& original, const fs::path&) { fs::create_directory(original); },
       "something new is at the original place; nothing was moved"},
      {"a link at the original place",
       [](const fs::path& original, const fs::path&) { fs::create_symlink("/nowhere", original); },
       "something new is at the original place; nothing was moved"},
      {"the original parent folder gone",
       [](const fs::path& original, const fs::path&) { fs::remove_all(original.parent_path()); },
       "the folder it came from no longer exists: {parent}; nothing was moved"},
      {"the original parent folder replaced by a file",
       [](const fs::path& original, const fs::path&) {
         fs::remove_all(original.parent_path());
         testkit::write_file(original.parent_path(), "a file");
       },
       "the folder it came from is no longer a folder: {parent}; nothing was moved"},
      {"the original parent folder replaced by a link to a folder",
       [](const fs::path& original, const fs::path&) {
         // The path still leads to a real folder through the link, but the put-back looks at the
         // parent itself and does not follow it.
         fs::rename(original.parent_path(), original.parent_path().string() + ".real");
         fs::create_directory_symlink(original.parent_path().string() + ".real", original.parent_path());
       },
       "the folder it came from is no longer a folder: {parent}; nothing was moved"},
      {"the entry replaced by another folder",
       [](const fs::path&, const fs::path& entry) {
         // The old folder is renamed, not deleted, so its inode stays in use. The new folder
         // therefore cannot get the same number and pass for the one in the journal.
         fs::rename(entry, entry.string() + ".old");
         fs::create_directory(entry);
       },
       "nothing was moved: the folder was replaced since it was checked"},
      {"the entry replaced by a link to it",
       [](const fs::path&, const fs::path& entry) {
         // The link leads to the very folder that was trashed, and is refused all the same: the
         // entry itself has to be a folder.
         fs::rename(entry, entry.string() + ".old");
         fs::create_directory_symlink(entry.string() + ".old", entry);
       },
       "nothing was moved: the target is a link or not a folder"},
      {"the entry replaced by a FIFO",
       [](const fs::path&, const fs::path& entry) {
         fs::rename(entry, entry.string() + ".old");
         // A fatal assertion leaves only this lambda, which has to return void for it; the loop
         // below would still go on.
         ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
       },
       "nothing was moved: the target is a link or not a folder"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case works in its own tree, p1, p2 and so on, so what one case leaves behind cannot
    // stand in the way of the next.
    const fs::path folder = tmp_.file("p" + std::to_string(++n) + "/cache/f", "x").parent_path();
    const auto trashed = trash_away(folder);
    c.meddle(folder, trashed.entry);
    const auto outcome = put_back(trashed.id);
    EXPECT_EQ(outcome.status, OperationStatus::aborted) << c.name;
    std::string message = c.message;
    // The parent path is known only at run time, so the table holds a placeholder of 8 characters.
    // In the third case the folder is p3/cache in the temporary folder, and the placeholder
    // becomes the path of p3.
    if (const auto at = message.find("{parent}"); at != std::string::npos) {
      message.replace(at, 8, folder.parent_path().native());
    }
    EXPECT_EQ(outcome.message, message) << c.name;
    EXPECT_EQ(row(*outcome.operation_id).status, OperationStatus::aborted) << c.name;
    // The entry (or what was swapped for it) stays in the Trash with its record.
    EXPECT_TRUE(fs::exists(fs::symlink_status(trashed.entry))) << c.name;
    EXPECT_TRUE(fs::exists(info(trashed.entry))) << c.name;
  }
}

// An emptying whose end nobody saw was said to have deleted part of the entry; it may have.
TEST_F(PutBackTest, EmptyingsThatMayHaveDeletedPartOfItBlockThePutBack) {
  const fs::path folder = tmp_.file("proj/cache/f", "x").parent_path();
  const auto trashed = trash_away(folder);
  // Known to have deleted nothing, so it does not block; the refusal below is due to the running
  // one that follows.
  past(OperationKind::empty_from_trash, "empties", trashed.id, OperationStatus::aborted, Json{{"touched", false}});
  past(OperationKind::empty_from_trash, "empties", trashed.id, OperationStatus::running, std::nullopt);
  EXPECT_EQ(refusal(trashed.id),
            "an emptying of it was interrupted, so it may have been partly deleted from the Trash and cannot be put "
            "back");
  // The interrupted emptying is still in the journal, but this one is certain to have deleted
  // something, so the message changes from may have been to was.
  past(OperationKind::empty_from_trash, "empties", trashed.id, OperationStatus::partially_failed,
       Json{{"touched", true}});
  EXPECT_EQ(refusal(trashed.id), "part of it was already deleted from the Trash, so it cannot be put back");
  EXPECT_EQ(count(OperationKind::restore_from_trash), 0u);
  EXPECT_TRUE(fs::exists(trashed.entry / "f"));
}

// A put-back whose original parent folder was deleted said "it is no longer in the Trash",
// though the entry was there and the history said so.
TEST_F(PutBackTest, ThePutBackWaitsForTheFolderItCameFrom) {
  const fs::path folder = tmp_.file("proj/cache/f", "x").parent_path();
  const auto trashed = trash_away(folder);
  // Removes only the parent that was left behind; the cache folder is in the Trash by now.
  fs::remove_all(tmp_ / "proj");
  const auto refused = put_back(trashed.id);
  EXPECT_EQ(refused.status, OperationStatus::aborted);
  EXPECT_EQ(refused.message, "the folder it came from no longer exists: " + (tmp_ / "proj").native() +
                                 "; nothing was moved");
  EXPECT_TRUE(fs::exists(info(trashed.entry)));
  // The aborted put-back does not count as an emptying, so it does not block later attempts.
  EXPECT_EQ(emptying_touched(store(), trashed.id).value(), Emptied::nothing);

  // Gone between the look at it and the move: the same.
  fs::create_directories(tmp_ / "proj");
  fsops::Hooks hooks;
  // The parent exists when the put-back examines it and is gone when the rename runs. The rename's
  // own failure has to be explained in the same words as the earlier check.
  hooks.before_rename = [&] { fs::remove_all(tmp_ / "proj"); };
  EXPECT_EQ(put_back(trashed.id, hooks).message, refused.message);
  EXPECT_EQ(testkit::read_file(trashed.entry / "f"), "x");

  // The parent is a newly made folder. Only the entry is held to its recorded identity, so any
  // real folder at the parent's path will do.
  fs::create_directories(tmp_ / "proj");
  const auto outcome = put_back(trashed.id);
  EXPECT_EQ(outcome.status, OperationStatus::succeeded) << outcome.message;
  EXPECT_EQ(testkit::read_file(folder / "f"), "x");
  EXPECT_FALSE(fs::exists(fs::symlink_status(trashed.entry)));
  EXPECT_FALSE(fs::exists(info(trashed.entry)));
}

TEST_F(PutBackTest, NothingMovesWhileTheJournalCannotShowThePutBackRunning) {
  const fs::path folder = tmp_.file("proj/cache/f", "x").parent_path();
  const auto trashed = trash_away(folder);
  // Installed only after trash_away, which has to set its own clean-up to running.
  refuse_running();
  const auto outcome = put_back(trashed.id);
  EXPECT_EQ(outcome.status, OperationStatus::aborted);
  EXPECT_EQ(outcome.message,
            "could not write the journal, so nothing was done: state database error: database or disk is full");
  EXPECT_TRUE(fs::exists(trashed.entry / "f"));
  EXPECT_TRUE(fs::exists(info(trashed.entry)));
  EXPECT_FALSE(fs::exists(folder));
  // The trigger fires only for a change to running, so the row can still be settled as aborted.
  EXPECT_EQ(row(*outcome.operation_id).status, OperationStatus::aborted);
  // The refused change left no step, and there is no restore:start, so the move was never begun.
  EXPECT_EQ(steps(*outcome.operation_id), std::vector<std::string>{"status:aborted"});
}

TEST_F(PutBackTest, AJournalThatCannotTakeThePutBackRefusesIt) {
  const fs::path folder = tmp_.file("proj/cache/f", "x").parent_path();
  const auto trashed = trash_away(folder);
  // Also installed after the clean-up, whose row has to be inserted. Unlike a refused change to
  // running, this leaves no put-back row to settle, so the caller gets an error instead of an
  // outcome.
  sql("CREATE TRIGGER refuse_new BEFORE INSERT ON operations BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;");
  const auto message = refusal(trashed.id);
  EXPECT_NE(message.find("disk I/O error"), std::string::npos) << message;
  EXPECT_TRUE(fs::exists(trashed.entry / "f"));
}

// The refusal named no flag, so it read as a missing permission.
TEST_F(PutBackTest, AnImmutableEntryStaysInTheTrashAndTheFlagIsNamed) {
  const fs::path folder = tmp_.file("proj/cache/f", "x").parent_path();
  const auto trashed = trash_away(folder);
  {
    // The flag is on the entry itself, which stops its rename. The scope ends before the next
    // block, so the flag is off again when the parent is tried.
    Immutable pinned(trashed.entry);
    if (!pinned.ok()) GTEST_SKIP() << "chattr +i is not available here";
    const auto outcome = put_back(trashed.id);
    EXPECT_EQ(outcome.status, OperationStatus::aborted);
    EXPECT_EQ(outcome.message, "nothing was moved: Operation not permitted (os error 1); it is marked immutable");
    EXPECT_TRUE(fs::exists(trashed.entry / "f"));
  }
  {
    // Now the entry is free and the folder it returns to is pinned. The system's error is the same
    // in both cases; only the last part of the message tells which of the two has the flag.
    Immutable pinned(tmp_ / "proj");
    const auto outcome = put_back(trashed.id);
    EXPECT_EQ(outcome.status, OperationStatus::aborted);
    EXPECT_EQ(outcome.message,
              "nothing was moved: Operation not permitted (os error 1); the folder it goes into is marked immutable");
    EXPECT_TRUE(fs::exists(trashed.entry / "f"));
  }
  // Both flags are off again, and the two aborted attempts left the entry fit to be put back.
  EXPECT_EQ(put_back(trashed.id).status, OperationStatus::succeeded);
}

TEST_F(PutBackTest, NamesWithALineFeedAndInvalidBytesComeBackWhole) {
  // The line feed is in the folder's own name, so it has to survive the target path in the
  // journal's JSON.
  const fs::path folder = tmp_.dir("proj/build\nout");
  // The byte ff never occurs in valid UTF-8. This name belongs to a file inside the folder, so it
  // travels with the folder.
  const std::string odd = "caf\xe9\xff.o";
  tmp_.file(fs::path("proj/build\nout") / odd, "bytes");
  const auto trashed = trash_away(folder);
  const auto outcome = put_back(trashed.id);
  EXPECT_EQ(outcome.status, OperationStatus::succeeded) << outcome.message;
  EXPECT_EQ(testkit::read_file(folder / odd), "bytes");
}

class CompanionTest : public PutBackTest {
 protected:
  fs::path folder() const { return tmp_ / "avd/Pixel.avd"; }
  fs::path ini() const { return tmp_ / "avd/Pixel.ini"; }
  // Trashes a folder together with its definition file. The clean-up moves Pixel.ini into the
  // entry as .quorvel-companion, and both halves are checked here because the tests below start
  // from that state.
  testing::Trashed emulator() {
    tmp_.file("avd/Pixel.avd/config.ini", "hw");
    tmp_.file("avd/Pixel.ini", "path=Pixel.avd");
    auto trashed = trash_away(folder(), ini());
    EXPECT_TRUE(fs::exists(trashed.entry / ".quorvel-companion"));
    EXPECT_FALSE(fs::exists(ini()));
    return trashed;
  }
};

// The companion path in the clean-up's plan says where the marker file goes. It is moved out of
// the folder, not copied, so no marker remains inside.
TEST_F(CompanionTest, TheDefinitionFileGoesBackBesideItsFolder) {
  const auto outcome = put_back(emulator().id);
  EXPECT_EQ(outcome.status, OperationStatus::succeeded);
  EXPECT_EQ(outcome.message, "put back from the Trash");
  EXPECT_EQ(testkit::read_file(ini()), "path=Pixel.avd");
  EXPECT_FALSE(fs::exists(folder() / ".quorvel-companion"));
}

TEST_F(CompanionTest, ADefinitionMadeAgainMeanwhileIsKeptAndTheOldOneStaysInside) {
  const auto trashed = emulator();
  // The text differs from the old definition, so the checks below can tell which file ended up
  // where.
  testkit::write_file(ini(), "new");
  const auto outcome = put_back(trashed.id);
  EXPECT_EQ(outcome.status, OperationStatus::succeeded);
  EXPECT_EQ(outcome.message, "put back from the Trash; " + ini().native() +
                                 " was made again meanwhile, so the old one stays in the folder as .quorvel-companion");
  EXPECT_EQ(testkit::read_file(ini()), "new");
  EXPECT_EQ(testkit::read_file(folder() / ".quorvel-companion"), "path=Pixel.avd");
}

TEST_F(CompanionTest, ALinkAtTheDefinitionsPlaceIsNeverReplaced) {
  const auto trashed = emulator();
  // The link dangles, so a test that follows links would call the place free. It has to count as
  // taken.
  fs::create_symlink(tmp_ / "missing", ini());
  const auto outcome = put_back(trashed.id);
  EXPECT_EQ(outcome.status, OperationStatus::succeeded);
  EXPECT_NE(outcome.message.find("was made again meanwhile"), std::string::npos) << outcome.message;
  EXPECT_TRUE(fs::is_symlink(ini()));
  // Nothing was written through the link either, which would have created its destination.
  EXPECT_FALSE(fs::exists(tmp_ / "missing"));
  EXPECT_TRUE(fs::exists(folder() / ".quorvel-companion"));
}

TEST_F(CompanionTest, ADefinitionThatCannotGoBackStaysInsideAndThePutBackStillCounts) {
  const auto trashed = emulator();
  // The folder comes back to a new place; the definition's own folder is gone.
  sql("UPDATE operations SET plan_json = json_set(plan_json, '$.companion', '" + (tmp_ / "gone/Pixel.ini").native() +
      "') WHERE id = " + std::to_string(trashed.id));
  // Only the companion path in the plan was changed, so the folder still goes home to
  // avd/Pixel.avd. Moving the definition then fails on its own, and that is reported in the
  // message without changing the status.
  const auto outcome = put_back(trashed.id);
  EXPECT_EQ(outcome.status, OperationStatus::succeeded);
  EXPECT_EQ(outcome.message, "put back from the Trash, but " + (tmp_ / "gone/Pixel.ini").native() +
                                 " could not go back: No such file or directory (os error 2)");
  EXPECT_EQ(testkit::read_file(folder() / ".quorvel-companion"), "path=Pixel.avd");
}

TEST_F(CompanionTest, AFolderWithoutTheMarkerComesBackAsItIs) {
  const auto trashed = emulator();
  // The plan still names a companion, but the entry no longer holds it. The put-back then has
  // nothing to move beside the folder and does not mention it.
  fs::rename(trashed.entry / ".quorvel-companion", tmp_ / "elsewhere.ini");
  const auto outcome = put_back(trashed.id);
  EXPECT_EQ(outcome.status, OperationStatus::succeeded);
  EXPECT_EQ(outcome.message, "put back from the Trash");
  EXPECT_FALSE(fs::exists(ini()));
}

}  // namespace
}  // namespace quorvel::executor::run
