// Emptying this program's Trash entries on real folders, a real Trash and a real journal: the
// Trash name's form, the refusals, what a deletion that stops part way leaves, and the
// `touched` that later put-backs and emptyings read.

#include <gtest/gtest.h>
#include <sys/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mount_namespace.h"
#include "putback_fixture.h"
#include "quorvel/core/cancel.h"
#include "quorvel/executor/putback.h"
#include "testkit.h"

namespace quorvel::executor::run {
namespace emptying_test {

namespace fs = std::filesystem;
using core::Json;
using core::OperationKind;
using core::OperationStatus;
using testing::Immutable;
using testing::TrashFixture;

// The suffix is judged at the end of the name, so "a (quorvel x) (quorvel 17)" passes on its last
// part alone. Something must stand before it, the number must be digits, and an optional "-2"
// needs digits on both sides. A line feed is accepted, while the lone byte \xe9, which is not
// valid UTF-8, makes the whole name fail.
TEST(TrashEntryName, OnlyTheFormThisProgramGivesPasses) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"build (quorvel 17)", true},
      {"build (quorvel 17-2)", true},
      {"a (quorvel x) (quorvel 17)", true},
      {"line\nfeed (quorvel 1765700000000)", true},
      {" (quorvel 17)", false},
      {"build (quorvel 17-)", false},
      {"build (quorvel -2)", false},
      {"build (quorvel 17-2-3)", false},
      {"build (quorvel 17) copy", false},
      {"build (quorvel )", false},
      {"build (quorvel 17", false},
      {"build", false},
      {"build (quorvel 1x)", false},
      {"caf\xe9 (quorvel 17)", false},
  };
  // PrintToString escapes the line feed and the raw byte, so a failing case stays readable in the
  // test output.
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_trash_entry_name(name), ok) << ::testing::PrintToString(name);
}

// An emptying can end in two ways, and the helpers keep them apart. A refusal is an error string,
// checked through refusal(). Anything that got as far as the journal is an ActionOutcome with a
// status, even if nothing was deleted, and comes through empty().
class EmptyingTest : public TrashFixture {
 protected:
  // EXPECT does not stop the test, so after an unexpected refusal the caller goes on with a
  // default outcome and its own checks fail too.
  ActionOutcome empty(std::int64_t id, const core::CancellationToken& cancel = {},
                      const fsops::Hooks& hooks = fsops::no_hooks()) {
    auto outcome = empty_from_trash(store(), id, trash(), cancel, hooks);
    EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error());
    return outcome ? *outcome : ActionOutcome{};
  }
  // An emptying that goes ahead returns "", which matches none of the expected sentences, so the
  // caller's comparison fails as well.
  std::string refusal(std::int64_t id, const fs::path& trash_dir) {
    auto outcome = empty_from_trash(store(), id, trash_dir, {});
    EXPECT_FALSE(outcome) << "emptied: " << (outcome ? outcome->message : "");
    return outcome ? "" : outcome.error();
  }
  std::string refusal(std::int64_t id) { return refusal(id, trash()); }
  // The `touched` the emptying left in its result document.
  Json touched(const ActionOutcome& outcome) {
    // Read back from the journal row, not from the outcome in memory, because the row is what
    // later calls go by. A missing document or key gives a null Json, which equals neither true
    // nor false, so neither expectation can pass by accident.
    const auto op = row(*outcome.operation_id);
    return op.result_json ? Json::parse(*op.result_json).value("touched", Json()) : Json();
  }
  // This really attempts the put-back, so on success the folder has left the Trash. Refusals and
  // finished outcomes both come back as plain text; the caller tells them apart by the wording.
  std::string put_back_message(std::int64_t id) {
    auto outcome = restore_from_trash(store(), id);
    return outcome ? outcome->message : outcome.error();
  }
  testing::Trashed cache(const std::string& name, std::size_t bytes = 8192) {
    // The file helper returns the path of blob, so parent_path() is the folder that gets trashed,
    // with blob as its only content.
    const fs::path folder = tmp_.file("proj/" + name + "/blob", std::string(bytes, 'b')).parent_path();
    // The estimate of 1 byte is deliberately far from the real size, so a test can tell a measured
    // figure from the planned one.
    return trash_away(folder, std::nullopt, 1);
  }
};

TEST_F(EmptyingTest, TheEntryAndItsRecordGoAndTheJournalTellsIt) {
  const auto trashed = cache("build", 64 * 1024);
  const auto outcome = empty(trashed.id);
  EXPECT_EQ(outcome.status, OperationStatus::succeeded);
  EXPECT_EQ(outcome.message, "deleted from the Trash");
  EXPECT_EQ(outcome.operation, OperationKind::empty_from_trash);
  EXPECT_EQ(outcome.target, trashed.entry);
  EXPECT_TRUE(outcome.failures.empty());
  // symlink_status does not follow links, so even a dangling link left under the name would count
  // as still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(trashed.entry)));
  EXPECT_FALSE(fs::exists(info(trashed.entry)));

  const auto op = row(*outcome.operation_id);
  EXPECT_EQ(op.status, OperationStatus::succeeded);
  EXPECT_EQ(op.batch_id, std::nullopt);
  // "empties" holds the id of the Trash move being emptied, which ties the new row to the earlier
  // one.
  EXPECT_EQ(Json::parse(op.plan_json), Json({{"empties", trashed.id},
                                             {"estimated_bytes", 1},
                                             {"original", (tmp_ / "proj/build").native()},
                                             {"target", trashed.entry.native()}}));
  // The stored result is the outcome's own document plus `touched`, compared whole so that an
  // extra or missing key fails.
  auto expected = testing::document(outcome);
  expected["touched"] = true;
  EXPECT_EQ(Json::parse(*op.result_json), expected);
  const auto ev = events(op.id);
  // ASSERT, because ev[1] and ev[2] are indexed below. The order matters too: the running status
  // and the path are journalled before the result of the deletion.
  ASSERT_EQ(steps(op.id),
            (std::vector<std::string>{"status:running", "empty:delete", "empty:result", "status:succeeded"}));
  EXPECT_EQ(ev[1].detail, Json({{"path", trashed.entry.native()}}));
  // Freed bytes are what the deletion freed, not the plan's estimate of 1.
  EXPECT_EQ(ev[2].detail["freed_bytes"], outcome.freed_bytes);
  // Two entries are blob and the folder itself; the Trash record is removed as well but not
  // counted.
  EXPECT_EQ(ev[2].detail["removed_entries"], 2);
  // A lower bound only, since the space a file system gives back can exceed the 65536 bytes
  // written.
  EXPECT_GE(outcome.freed_bytes, 64u * 1024);

  EXPECT_EQ(refusal(trashed.id), "it was already emptied from the Trash");
  EXPECT_EQ(put_back_message(trashed.id), "part of it was already deleted from the Trash, so it cannot be put back");
}

TEST_F(EmptyingTest, WhatIsNotProvablyOursIsRefusedWithNothingJournalled) {
  const auto trashed = cache("build");
  // Another volume's Trash, or a Trash folder given differently.
  EXPECT_EQ(refusal(trashed.id, tmp_ / "other/.Trash-0/files"), "this is not a folder Quorvel put in the Trash");
  // The path is not resolved before it is compared: a spelling with ".." is refused, though a
  // trailing separator is accepted at the end of this test.
  EXPECT_EQ(refusal(trashed.id, tmp_ / "Trash/files/../files"), "this is not a folder Quorvel put in the Trash");
  // A journal that names a folder without the Trash name.
  const auto renamed = cache("lib");
  const fs::path plain = trash() / "lib";
  // Only the journal is edited; the folder stays where it was. The new path still lies directly in
  // the Trash, so the missing suffix is the one thing left to refuse it for.
  sql("UPDATE operations SET result_json = json_set(result_json, '$.trashed_to', '" + plain.native() +
      "') WHERE id = " + std::to_string(renamed.id));
  EXPECT_EQ(refusal(renamed.id), "this is not a folder Quorvel put in the Trash");
  EXPECT_EQ(refusal(9999), "no such operation");
  // A refusal comes before any row is written, so after four of them no emptying has been
  // journalled.
  EXPECT_EQ(count(OperationKind::empty_from_trash), 0u);
  EXPECT_TRUE(fs::exists(trashed.entry / "blob"));
  // A trailing separator names the same folder.
  EXPECT_EQ(empty_from_trash(store(), trashed.id, trash().native() + "/", {})->status, OperationStatus::succeeded);
}

TEST_F(EmptyingTest, AFolderPutBackIsNotEmptiedButItsNextTrashMoveIs) {
  const auto first = cache("build");
  auto back = restore_from_trash(store(), first.id);
  ASSERT_TRUE(back && back->status == OperationStatus::succeeded);
  EXPECT_EQ(refusal(first.id), "it was put back from the Trash");

  // The same path goes to the Trash again under a new operation id. The put-back counts against
  // the first id only and must not block this one.
  const auto second = trash_away(tmp_ / "proj/build", std::nullopt, 1);
  EXPECT_EQ(empty(second.id).status, OperationStatus::succeeded);
  EXPECT_FALSE(fs::exists(tmp_ / "proj/build"));
}

TEST_F(EmptyingTest, AnEntryAlreadyGoneIsJournalledUntouched) {
  const auto trashed = cache("build");
  // Removed behind the program's back, so the journal still says the folder is in the Trash and
  // the loss shows only on disk. That is why the result is an aborted operation and not a refusal.
  fs::remove_all(trashed.entry);
  const auto outcome = empty(trashed.id);
  EXPECT_EQ(outcome.status, OperationStatus::aborted);
  EXPECT_EQ(outcome.message, "it is no longer in the Trash");
  EXPECT_EQ(touched(outcome), Json(false));
  // With `touched` false the put-back gets past the journal and reports what it finds on disk. Had
  // it been true, the answer would be that part of it was already deleted.
  EXPECT_EQ(put_back_message(trashed.id), "it is no longer in the Trash");
}

TEST_F(EmptyingTest, SomethingElseUnderTheNameIsNeverDeleted) {
  struct Case {
    const char* name;
    // Called once the real folder has been moved to aside, so the entry path is free for the
    // impostor.
    std::function<void(const fs::path& entry, const fs::path& aside)> swap;
  };
  // The link to the moved folder is the subtle case: followed, it leads to the very folder that
  // was trashed. The FIFO matters because opening one for reading without a writer blocks.
  const std::vector<Case> cases = {
      {"another folder", [](const fs::path& e, const fs::path&) { fs::create_directory(e); }},
      {"a link to the moved folder", [](const fs::path& e, const fs::path& a) { fs::create_directory_symlink(a, e); }},
      {"a FIFO", [](const fs::path& e, const fs::path&) { ASSERT_EQ(::mkfifo(e.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const fs::path& e, const fs::path&) { fs::create_symlink("/dev/zero", e); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each round its own folder and aside path, so what earlier rounds leave
    // behind cannot collide.
    const auto trashed = cache("c" + std::to_string(++n));
    const fs::path aside = tmp_ / ("aside" + std::to_string(n));
    fs::rename(trashed.entry, aside);
    c.swap(trashed.entry, aside);
    const auto outcome = empty(trashed.id);
    EXPECT_EQ(outcome.status, OperationStatus::aborted) << c.name;
    EXPECT_EQ(outcome.message, "something else has that name in the Trash now; nothing was deleted") << c.name;
    EXPECT_EQ(touched(outcome), Json(false)) << c.name;
    // Three things must survive each round: the moved folder's contents, whatever took its name,
    // and the Trash record.
    EXPECT_TRUE(fs::exists(aside / "blob")) << c.name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(trashed.entry))) << c.name;
    EXPECT_TRUE(fs::exists(info(trashed.entry))) << c.name;
  }
}

TEST_F(EmptyingTest, ImmutableEntriesGiveARealNotPermittedThatNamesTheFlag) {
  // Nothing removable: the emptying fails untouched, saying the flag rather than the system's
  // rules for programs, and the folder can still go home.
  const auto alone = cache("alone");
  {
    Immutable pinned(alone.entry / "blob");
    if (!pinned.ok()) GTEST_SKIP() << "chattr +i is not available here";
    const auto outcome = empty(alone.id);
    // EPERM is error 1 on Linux. The part after the semicolon is added by the program, because the
    // system's own text does not say that a flag is the cause.
    const std::string refusal = (alone.entry / "blob").native() + ": Operation not permitted (os error 1); it is marked immutable";
    EXPECT_EQ(outcome.status, OperationStatus::failed);
    EXPECT_EQ(outcome.message, "nothing could be deleted: " + refusal);
    // Only blob is listed. The entry folder stays too, but merely because blob is still in it, and
    // that is not reported as a second failure.
    EXPECT_EQ(outcome.failures, std::vector<std::string>{refusal});
    EXPECT_EQ(touched(outcome), Json(false));
  }
  EXPECT_EQ(put_back_message(alone.id), "put back from the Trash");

  // A neighbour removed: partly emptied, never put back, never emptied again.
  const auto mixed = cache("mixed");
  // The helper takes paths relative to the temporary folder, hence lexically_relative. Adding a
  // file after the move does not make the entry count as something else.
  tmp_.file(mixed.entry.lexically_relative(tmp_.path()) / "loose", std::string(4096, 'l'));
  Immutable pinned(mixed.entry / "blob");
  ASSERT_TRUE(pinned.ok());
  const auto outcome = empty(mixed.id);
  EXPECT_EQ(outcome.status, OperationStatus::partially_failed);
  EXPECT_EQ(outcome.message, "partly deleted from the Trash; it can no longer be put back");
  EXPECT_GE(outcome.freed_bytes, 4096u);
  EXPECT_EQ(touched(outcome), Json(true));
  // The record stays as long as part of the entry does; it goes only with a complete deletion.
  EXPECT_TRUE(fs::exists(info(mixed.entry)));
  EXPECT_EQ(put_back_message(mixed.id), "part of it was already deleted from the Trash, so it cannot be put back");
  EXPECT_EQ(refusal(mixed.id), "it was already emptied from the Trash");
}

// The refusal read "macOS did not allow deleting it; Full Disk Access may be needed" on Linux too,
// where no such setting exists. A file of another user in another user's sticky folder is one the
// system refuses to delete with EPERM and no flag.
TEST_F(EmptyingTest, ASystemRefusalWithoutAFlagIsWordedForThisPlatform) {
  const fs::path folder = tmp_.dir("proj/cache");
  const fs::path sticky = tmp_.dir("proj/cache/shared");
  tmp_.file("proj/cache/shared/theirs", "t");
  // In a sticky folder a file can be deleted only by its owner, the folder's owner or a holder of
  // CAP_FOWNER. The file goes to 4242 and the folder to 4243, so the test process is neither
  // owner.
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  ASSERT_EQ(::chown((sticky / "theirs").c_str(), 4242, 4242), 0);
  ASSERT_EQ(::chown(sticky.c_str(), 4243, 4243), 0);
  const auto trashed = trash_away(folder);
  const std::string got = testkit::run_without_dac_override([&]() -> std::string {
    // Without CAP_FOWNER too, the sticky folder's rule holds for root.
    cap_t caps = cap_get_proc();
    cap_value_t fowner[] = {CAP_FOWNER};
    if (!caps || cap_set_flag(caps, CAP_EFFECTIVE, 1, fowner, CAP_CLEAR) != 0 || cap_set_proc(caps) != 0) {
      return "child failed: cannot drop CAP_FOWNER";
    }
    cap_free(caps);
    // The callback opens its own connection to the journal instead of using the fixture's store().
    auto store = core::Store::open(db_path());
    if (!store) return "journal: " + store.error().message();
    auto outcome = empty_from_trash(*store, trashed.id, trash(), {});
    if (!outcome) return "refused: " + outcome.error();
    return outcome->message + "|" + std::to_string(outcome->failures.size());
  });
  // Being unable to drop the capability says nothing about the emptying, so it skips the test
  // instead of failing it.
  if (got.starts_with("child failed")) GTEST_SKIP() << got;
  EXPECT_EQ(got, "the system did not allow deleting it|1");
  EXPECT_TRUE(fs::exists(trashed.entry / "shared/theirs"));
}

TEST_F(EmptyingTest, ATopFolderSwappedAfterItsContentsWentEndsPartlyDone) {
  const auto trashed = cache("build", 16 * 1024);
  const fs::path aside = tmp_ / "aside";
  fsops::Hooks hooks;
  hooks.before_entry = [&](const fs::path& entry) {
    // Once the last file is handled, the entry's name gets another folder.
    if (entry.filename() == "blob" && !fs::exists(aside)) {
      fs::rename(trashed.entry, aside);
      fs::create_directory(trashed.entry);
    }
  };
  const auto outcome = empty(trashed.id, {}, hooks);
  EXPECT_EQ(outcome.status, OperationStatus::partially_failed);
  EXPECT_EQ(outcome.message, "partly deleted from the Trash; it can no longer be put back");
  // The 16 KiB were still freed although the folder had moved to another path, so what remains to
  // fail is the top folder.
  EXPECT_GE(outcome.freed_bytes, 16u * 1024);
  EXPECT_EQ(outcome.failures,
            std::vector<std::string>{trashed.entry.native() + ": the folder was replaced since it was checked"});
  EXPECT_EQ(touched(outcome), Json(true));
  // The newcomer under the entry's name is not the folder that was checked, so it must still be
  // there.
  EXPECT_TRUE(fs::is_directory(trashed.entry));
  EXPECT_EQ(put_back_message(trashed.id), "part of it was already deleted from the Trash, so it cannot be put back");
}

TEST_F(EmptyingTest, ACancelledEmptyingThatRemovedNothingFailsUntouched) {
  const auto trashed = cache("build");
  core::CancellationToken cancel;
  // Cancelled before the call, so the deletion stops before its first removal. The status is
  // failed, not aborted, and the message carries no reason.
  cancel.cancel();
  const auto outcome = empty(trashed.id, cancel);
  EXPECT_EQ(outcome.status, OperationStatus::failed);
  EXPECT_EQ(outcome.message, "nothing could be deleted");
  EXPECT_EQ(touched(outcome), Json(false));
  EXPECT_TRUE(fs::exists(trashed.entry / "blob"));
  // Untouched, so it can be emptied again.
  EXPECT_EQ(empty(trashed.id).status, OperationStatus::succeeded);
}

TEST_F(EmptyingTest, NothingIsDeletedWhileTheJournalCannotShowTheEmptyingRunning) {
  const auto trashed = cache("build");
  // From here the journal refuses the running status but still accepts the closing one, as the
  // steps below show.
  refuse_running();
  const auto outcome = empty(trashed.id);
  EXPECT_EQ(outcome.status, OperationStatus::aborted);
  EXPECT_EQ(outcome.message,
            "could not write the journal, so nothing was done: state database error: database or disk is full");
  EXPECT_EQ(touched(outcome), Json(false));
  EXPECT_TRUE(fs::exists(trashed.entry / "blob"));
  // Neither status:running nor empty:delete appears: the running status has to be stored before
  // any deletion starts.
  EXPECT_EQ(steps(*outcome.operation_id), std::vector<std::string>{"status:aborted"});
}

TEST_F(EmptyingTest, AnUnreadableTrashIsReportedAsTheSystemsRefusal) {
  const auto trashed = cache("build");
  ::chmod(trash().c_str(), 0);
  // Root passes over mode 0 through CAP_DAC_OVERRIDE, so without dropping it the Trash would still
  // be readable.
  const std::string got = testkit::run_without_dac_override([&] {
    auto store = core::Store::open(db_path());
    if (!store) return "journal: " + store.error().message();
    auto outcome = empty_from_trash(*store, trashed.id, trash(), {});
    if (!outcome) return "refused: " + outcome.error();
    auto op = store->operation(*outcome->operation_id);
    // The fallbacks lean towards failure: a missing document becomes "{}", the missing key then
    // reads as true, and the answer is "touched".
    const bool untouched = op && *op && Json::parse((*op)->result_json.value_or("{}")).value("touched", true) == false;
    return outcome->message + (untouched ? "|untouched" : "|touched");
  });
  ::chmod(trash().c_str(), 0700);
  // The platform's words: on Linux no setting grants a program more, so none is named.
  EXPECT_EQ(got, "the system did not allow reading the Trash (Permission denied (os error 13))|untouched");
  // This needs the 0700 mode restored above, since mode 0 would hide the contents from an ordinary
  // user.
  EXPECT_TRUE(fs::exists(trashed.entry / "blob"));
}

TEST_F(EmptyingTest, ALineFeedInTheNameAndInvalidBytesInsideAreEmptied) {
  const fs::path folder = tmp_.dir("proj/odd\nname");
  // The invalid bytes are in a file inside the folder. In the folder's own name they would fail
  // the Trash name check, while its line feed is allowed.
  tmp_.file(fs::path("proj/odd\nname") / "caf\xe9\xff", "x");
  const auto trashed = trash_away(folder, std::nullopt, 1);
  const auto outcome = empty(trashed.id);
  EXPECT_EQ(outcome.status, OperationStatus::succeeded) << outcome.message;
  EXPECT_FALSE(fs::exists(fs::symlink_status(trashed.entry)));
}

TEST_F(EmptyingTest, AFolderMountedInsideTheEntryIsLeftAlone) {
  const auto trashed = cache("build");
  const fs::path kept = tmp_.file("elsewhere/precious", "p").parent_path();
  // The mount point is made inside the entry after the move, so the mounted folder lies in the
  // path of the deletion.
  const fs::path point = tmp_.dir(trashed.entry.lexically_relative(tmp_.path()) / "mnt");
  // The bind mount exists only in the private namespace, so the checks after the callback see kept
  // directly. A bind mount within one file system keeps the same device number, so comparing
  // devices would not reveal it.
  const auto got = testkit::run_in_private_mounts([&]() -> std::string {
    if (auto error = testkit::bind_mount(kept, point); !error.empty()) return "mount: " + error;
    auto store = core::Store::open(db_path());
    if (!store) return "journal: " + store.error().message();
    auto outcome = empty_from_trash(*store, trashed.id, trash(), {});
    if (!outcome) return "refused: " + outcome.error();
    // Read through the mount point, so this also shows that the mount was still in place after the
    // emptying.
    return outcome->message + "|" + testkit::read_file(point / "precious");
  });
  if (!got) GTEST_SKIP() << "no mount namespace here";
  // blob is gone, which makes the emptying partial, while the mounted file still reads "p".
  EXPECT_EQ(*got, "partly deleted from the Trash; it can no longer be put back|p");
  EXPECT_EQ(testkit::read_file(kept / "precious"), "p");
  EXPECT_EQ(refusal(trashed.id), "it was already emptied from the Trash");
}

}  // namespace
}  // namespace quorvel::executor::run
