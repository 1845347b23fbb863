// Removing folders to the Trash or for good, with an emulator's definition file travelling
// inside, on real trees and a real journal.

#include "quorvel/executor/remove_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>

#include "actions_fixture.h"
#include "loop_mount.h"
#include "mount_namespace.h"
#include "quorvel/core/text.h"
#include "testkit.h"

namespace quorvel::executor::run {
namespace remove_folder_test {

namespace fs = std::filesystem;
using core::OperationStatus;
using testing::id_of;
using testing::planned;
using testkit::TempDir;

// Each test makes a real folder, builds an action for it and lets run() carry the removal out,
// then checks three things against each other: the outcome, the disk and the journal's events. An
// action holds the identity its folder had when it was built, and the removal compares that with
// what it finds at the path.
class RemoveFolderTest : public ::testing::Test {
 protected:
  // Just a path. The fixture does not create the folder, and a move still succeeds in tests that
  // don't make it either, so the move has to create it.
  fs::path trash() const { return tmp_ / "Trash/files"; }

  // id_of is read at this moment, so a test that swaps the folder afterwards has an action whose
  // identity is out of date.
  plan::PlannedAction cache_action(const fs::path& folder, plan::Disposal disposal) {
    return planned(plan::Target{plan::Target::Cache{folder}}, plan::Method{plan::Method::RemoveFolder{disposal}},
                   core::OperationKind::clean_artifact, id_of(folder));
  }
  // The identity is that of the folder alone; the definition file is known by its path.
  plan::PlannedAction emulator_action(const fs::path& folder, const fs::path& ini, plan::Disposal disposal) {
    return planned(plan::Target{plan::Target::Emulator{folder, ini}},
                   plan::Method{plan::Method::RemoveFolder{disposal}}, core::OperationKind::clean_artifact,
                   id_of(folder));
  }

  // delete_ and the disposal inside the action are separate inputs and have to agree: true goes
  // with Disposal::delete_, false with Disposal::trash. The outcome is passed by reference and
  // filled in step by step, so it also holds what was done when a removal stops early.
  ActionOutcome run(const plan::PlannedAction& action, bool delete_, const JournalEntry& entry,
                    const core::CancellationToken& cancel = {}, const fsops::Hooks& hooks = fsops::no_hooks()) {
    auto outcome = ActionOutcome::start(action, entry);
    run_remove_folder(action, delete_, trash(), cancel, outcome, entry, journal_.store(), hooks);
    return outcome;
  }

  // Stands before journal_, which is built from its path: members are initialised in the order of
  // their declaration.
  TempDir tmp_{"quorvel-remove"};
  testing::Journal journal_{tmp_.path()};
};

// The 8192 bytes move along with the folder and go on taking up space in the Trash, hence
// freed_bytes of 0 for a move that succeeded.
TEST_F(RemoveFolderTest, TrashMoveSetsWhereItWentAndFreesNothingYet) {
  // file() gives back the path of the file it wrote, so parent_path() is the folder to remove.
  const fs::path folder = tmp_.file("proj/DerivedData/big.bin", std::string(8192, 'x')).parent_path();
  const auto entry = journal_.entry();
  const auto outcome = run(cache_action(folder, plan::Disposal::trash), false, entry);
  EXPECT_EQ(outcome.status, OperationStatus::succeeded);
  EXPECT_EQ(outcome.message, "moved to the Trash; space is freed when the Trash is emptied");
  EXPECT_EQ(outcome.freed_bytes, 0u);
  ASSERT_TRUE(outcome.trashed_to);
  EXPECT_EQ(outcome.trashed_to->parent_path(), trash());
  EXPECT_TRUE(outcome.trashed_to->filename().native().starts_with("DerivedData (quorvel "));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(testkit::read_file(*outcome.trashed_to / "big.bin").size(), 8192u);

  const auto events = journal_.events(entry);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].step, "trash:start");
  EXPECT_EQ(events[0].detail, (core::Json{{"path", folder.native()}, {"trash", trash().native()}}));
  EXPECT_EQ(events[1].step, "trash:moved");
  // With the entry's times, which the Trash newcomer tests check.
  EXPECT_EQ(events[1].detail.at("to"), outcome.trashed_to->native());
}

// A move whose new Trash entry could not be examined said "nothing was changed", though the
// folder had left its place.
TEST_F(RemoveFolderTest, TrashMoveThatCannotBeReadBackSaysWhereItWent) {
  const fs::path folder = tmp_.file("proj/DerivedData/big.bin", "x").parent_path();
  fsops::Hooks hooks;
  std::optional<fs::path> taken;
  // Runs after the folder has landed in the Trash and before it is examined there. Renaming the
  // entry away makes that look-up fail with "No such file or directory", the os error 2 in the
  // message.
  hooks.after_rename = [&] {
    // The Trash holds a single entry at this point, so the loop leaves its path in taken.
    for (const auto& e : fs::directory_iterator(trash())) taken = e.path();
    fs::rename(*taken, tmp_ / "elsewhere");
  };
  const auto outcome = run(cache_action(folder, plan::Disposal::trash), false, journal_.entry(), {}, hooks);
  ASSERT_TRUE(taken);
  // Not failed, since the folder has left its place. trashed_to keeps the path the move gave it,
  // the last one known.
  EXPECT_EQ(outcome.status, OperationStatus::partially_failed);
  EXPECT_EQ(outcome.message, "moved to " + taken->string() +
                                 ", but it could not be read back there: No such file or directory (os error 2)");
  EXPECT_EQ(outcome.trashed_to, taken);
  EXPECT_FALSE(fs::exists(folder));
}

// The definition file lies beside the folder, so it is first moved inside under a fixed name and
// then travels with the one rename of the folder. That order shows in the events, with
// companion:moved_in before trash:start. The event holds the file's old path, which the fixed name
// inside the folder does not tell.
TEST_F(RemoveFolderTest, EmulatorTravelsWithItsDefinitionInside) {
  const fs::path avd = tmp_.file("avd/Pixel.avd/config.ini", "hw").parent_path();
  const fs::path ini = tmp_.file("avd/Pixel.ini", "path=...");
  const auto entry = journal_.entry();
  const auto outcome = run(emulator_action(avd, ini, plan::Disposal::trash), false, entry);
  ASSERT_EQ(outcome.status, OperationStatus::succeeded) << outcome.message;
  EXPECT_FALSE(fs::exists(ini));
  EXPECT_EQ(testkit::read_file(*outcome.trashed_to / ".quorvel-companion"), "path=...");
  EXPECT_EQ(journal_.steps(entry), (std::vector<std::string>{"companion:moved_in", "trash:start", "trash:moved"}));
  EXPECT_EQ(journal_.events(entry)[0].detail, (core::Json{{"file", ini.native()}}));
}

TEST_F(RemoveFolderTest, OddDefinitionNamesAndKinds) {
  // A line feed and an invalid byte in the names, and a FIFO as the definition: moved as an
  // entry, never opened; the journal keeps the names with replacement characters.
  const fs::path avd = tmp_.dir("avd/Pix\nel\xff.avd");
  const fs::path fifo = tmp_ / "avd/Pix\nel\xff.ini";
  // Opening a FIFO for reading blocks until someone opens it for writing, so a removal that read
  // the definition to copy it would hang here. A rename does not open it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto entry = journal_.entry();
  const auto outcome = run(emulator_action(avd, fifo, plan::Disposal::trash), false, entry);
  ASSERT_EQ(outcome.status, OperationStatus::succeeded) << outcome.message;
  struct stat st {};
  ASSERT_EQ(::lstat((*outcome.trashed_to / ".quorvel-companion").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  const auto events = journal_.events(entry);
  ASSERT_EQ(events.size(), 3u);
  // The byte 0xff is not valid UTF-8, which JSON text has to be, so the event holds the lossy form
  // of the path. The path in the journal is therefore not byte for byte the one on disk.
  EXPECT_EQ(events[0].detail["file"], core::text::lossy(fifo.native()));
}

// Four refusals that end as aborted, with the files checked to be as they were. Where the events
// are looked at there are none, because the refusal comes before the first step is journalled.
TEST_F(RemoveFolderTest, RefusalsChangeNothing) {
  // The marker name already taken inside the folder.
  const fs::path avd = tmp_.file("avd/A.avd/.quorvel-companion", "someone's").parent_path();
  const fs::path ini = tmp_.file("avd/A.ini", "mine");
  auto entry = journal_.entry();
  auto outcome = run(emulator_action(avd, ini, plan::Disposal::trash), false, entry);
  EXPECT_EQ(outcome.status, OperationStatus::aborted);
  EXPECT_EQ(outcome.message, ".quorvel-companion is already in the folder");
  EXPECT_EQ(testkit::read_file(ini), "mine");
  EXPECT_EQ(testkit::read_file(avd / ".quorvel-companion"), "someone's");
  EXPECT_TRUE(journal_.events(entry).empty());

  // No identity recorded.
  const fs::path cache = tmp_.dir("c/cache");
  auto action = cache_action(cache, plan::Disposal::delete_);
  // Without an identity there is nothing to compare the folder with, and the path alone is not
  // enough to delete by.
  action.fingerprint.id.reset();
  outcome = run(action, true, journal_.entry());
  EXPECT_EQ(outcome.status, OperationStatus::aborted);
  EXPECT_EQ(outcome.message, "no identity was recorded for this folder");
  EXPECT_TRUE(fs::exists(cache));

  // The emulator folder was replaced since it was checked: its definition stays beside it.
  const fs::path b = tmp_.dir("avd/B.avd");
  const fs::path b_ini = tmp_.file("avd/B.ini", "b");
  // Built before the swap, so it holds the identity of the folder that becomes B.old. After the
  // swap the same path leads to a folder with another inode.
  auto stale = emulator_action(b, b_ini, plan::Disposal::delete_);
  fs::rename(b, tmp_ / "avd/B.old");  // kept, so the new folder can't reuse its inode
  fs::create_directory(b);
  entry = journal_.entry();
  outcome = run(stale, true, entry);
  EXPECT_EQ(outcome.status, OperationStatus::aborted);
  EXPECT_EQ(outcome.message, "nothing was changed: the folder was replaced since it was checked");
  EXPECT_TRUE(fs::exists(b_ini));
  EXPECT_TRUE(fs::is_empty(b));
  // No companion:moved_in event: the identity is compared before the definition file is touched,
  // or it would end up inside a folder that is not its own.
  EXPECT_TRUE(journal_.events(entry).empty());

  // A link in place of the folder, pointing at the very folder that was recorded.
  const fs::path real = tmp_.file("l/real/keep", "k").parent_path();
  auto link_action = cache_action(real, plan::Disposal::delete_);
  const fs::path link = tmp_.symlink("l/link", real);
  // The identity is still that of real. A check that followed the link would find a match and go
  // on to delete the contents of real, so the target has to be examined as an entry in its own
  // right.
  link_action.target = plan::Target{plan::Target::Cache{link}};
  outcome = run(link_action, true, journal_.entry());
  EXPECT_EQ(outcome.status, OperationStatus::aborted);
  EXPECT_EQ(outcome.message, "nothing was changed: the target is a link or not a folder");
  EXPECT_EQ(testkit::read_file(real / "keep"), "k");
}

// Trash/files can't be created below a plain file, so the move fails when the definition is
// already inside the folder. It has to come out again before the message can say that nothing was
// changed. The journal is left with trash:start and no trash:moved.
TEST_F(RemoveFolderTest, FailedTrashMovePutsTheDefinitionBack) {
  const fs::path avd = tmp_.file("avd/C.avd/disk.img", "img").parent_path();
  const fs::path ini = tmp_.file("avd/C.ini", "c");
  testkit::write_file(tmp_ / "Trash", "a file where the Trash should be");
  const auto entry = journal_.entry();
  const auto outcome = run(emulator_action(avd, ini, plan::Disposal::trash), false, entry);
  EXPECT_EQ(outcome.status, OperationStatus::failed);
  EXPECT_TRUE(outcome.message.starts_with("nothing was changed: ")) << outcome.message;
  EXPECT_EQ(testkit::read_file(ini), "c");
  EXPECT_FALSE(fs::exists(avd / ".quorvel-companion"));
  EXPECT_EQ(testkit::read_file(avd / "disk.img"), "img");
  EXPECT_FALSE(outcome.trashed_to);
  EXPECT_EQ(journal_.steps(entry), (std::vector<std::string>{"companion:moved_in", "trash:start"}));
}

// D.ini is not there. Moving it into the folder is the first step, and its failure ends the run
// before the folder moves. The status is failed because a step was tried, unlike the refusals
// above, which are aborted.
TEST_F(RemoveFolderTest, DefinitionRenamedAwayFailsBeforeAnyChange) {
  const fs::path avd = tmp_.dir("avd/D.avd");
  const auto outcome = run(emulator_action(avd, tmp_ / "avd/D.ini", plan::Disposal::trash), false, journal_.entry());
  EXPECT_EQ(outcome.status, OperationStatus::failed);
  EXPECT_EQ(outcome.message, "nothing was changed: No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(avd));
}

TEST_F(RemoveFolderTest, DeletionCountsItsBytesAndJournalsItsReport) {
  const fs::path folder = tmp_.file("proj/build/out/a.o", std::string(20000, 'a')).parent_path().parent_path();
  // The link is made before its target, which a symbolic link allows. Deletion must remove the
  // link itself and not walk through it: it counts as one of the four removed entries, and the
  // file in canary survives.
  tmp_.symlink("proj/build/outside", tmp_ / "canary");
  tmp_.file("canary/keep", "k");
  const auto entry = journal_.entry();
  const auto outcome = run(cache_action(folder, plan::Disposal::delete_), true, entry);
  EXPECT_EQ(outcome.status, OperationStatus::succeeded);
  EXPECT_EQ(outcome.message, "deleted");
  // A lower bound, since a file can take more room than its length: 20000 bytes need five blocks
  // of 4096, which is 20480.
  EXPECT_GE(outcome.freed_bytes, 20000u);
  EXPECT_FALSE(outcome.trashed_to);
  EXPECT_TRUE(outcome.failures.empty());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(testkit::read_file(tmp_ / "canary/keep"), "k");

  const auto events = journal_.events(entry);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].step, "delete:start");
  EXPECT_EQ(events[1].step, "delete:result");
  EXPECT_EQ(events[1].detail["removed_entries"], 4);  // build, out, a.o, the link
  EXPECT_EQ(events[1].detail["root_removed"], true);
  // The journal and the outcome have to give the same number of bytes, because a later reader of
  // the journal has no outcome to compare with.
  EXPECT_EQ(events[1].detail["freed_bytes"], outcome.freed_bytes);
}

// For a deletion too the definition goes into the folder first, so that one walk removes both.
// NothingDeletableIsAFailureWithEachEntry shows the case where that first step is refused.
TEST_F(RemoveFolderTest, EmulatorDeletedWithItsDefinition) {
  const fs::path avd = tmp_.file("avd/E.avd/disk.img", "img").parent_path();
  const fs::path ini = tmp_.file("avd/E.ini", "e");
  const auto outcome = run(emulator_action(avd, ini, plan::Disposal::delete_), true, journal_.entry());
  EXPECT_EQ(outcome.status, OperationStatus::succeeded);
  EXPECT_FALSE(fs::exists(avd));
  EXPECT_FALSE(fs::exists(ini));
}

TEST_F(RemoveFolderTest, DeletionThatStopsPartWay) {
  // Cancelled after the first entry: what went is counted, the folder stays.
  const fs::path folder = tmp_.dir("proj/node_modules");
  for (int n = 0; n < 5; ++n) tmp_.file("proj/node_modules/f" + std::to_string(n), std::string(4096, 'x'));
  core::CancellationToken cancel;
  fsops::Hooks hooks;
  int seen = 0;
  // Called ahead of each entry. The first file is let through and the token is set at the second,
  // so some bytes are freed while files remain and the folder can't go.
  hooks.before_entry = [&](const fs::path&) {
    if (++seen == 2) cancel.cancel();
  };
  auto outcome = run(cache_action(folder, plan::Disposal::delete_), true, journal_.entry(), cancel, hooks);
  EXPECT_EQ(outcome.status, OperationStatus::partially_failed);
  EXPECT_EQ(outcome.message, "cancelled part way; some files were already deleted");
  EXPECT_GT(outcome.freed_bytes, 0u);
  EXPECT_TRUE(fs::exists(folder));

  // The top folder swapped for another once its walk began: the contents deleted stay deleted,
  // so this is a partial deletion with its bytes, never "nothing was changed".
  const fs::path swapped = tmp_.dir("proj/target");
  for (int n = 0; n < 3; ++n) tmp_.file("proj/target/f" + std::to_string(n), std::string(4096, 'y'));
  const auto action = cache_action(swapped, plan::Disposal::delete_);
  bool done = false;
  // exchange gives back the old value of done, so the swap happens once, at the first entry. The
  // walk is then inside the folder now called target.old and empties it. When it comes to the top
  // folder, the path leads to a different one, which is reported and left in place.
  hooks.before_entry = [&](const fs::path&) {
    if (std::exchange(done, true)) return;
    fs::rename(swapped, tmp_ / "proj/target.old");
    fs::create_directory(swapped);
    testkit::write_file(swapped / "new", "new");
  };
  const auto entry = journal_.entry();
  // The token is a new one, since cancel has been set for good. hooks is the object from the first
  // part with before_entry replaced.
  outcome = run(action, true, entry, {}, hooks);
  EXPECT_EQ(outcome.status, OperationStatus::partially_failed);
  EXPECT_EQ(outcome.message, "partly deleted; some entries could not be removed");
  // All three files of 4096 bytes went, 12288 in all, although their folder had been renamed under
  // the walk.
  EXPECT_GE(outcome.freed_bytes, 3 * 4096u);
  EXPECT_EQ(outcome.failures,
            std::vector<std::string>{swapped.native() + ": the folder was replaced since it was checked"});
  EXPECT_EQ(testkit::read_file(swapped / "new"), "new");
  EXPECT_EQ(journal_.steps(entry), (std::vector<std::string>{"delete:start", "delete:result"}));
}

// Mode 0555 takes away the write permission on the folder, without which nothing in it can be
// unlinked and nothing moved in. Root gets past such modes, so the removals run with that ability
// dropped, and only root can drop it.
TEST_F(RemoveFolderTest, NothingDeletableIsAFailureWithEachEntry) {
  if (!testkit::can_bypass_permissions()) GTEST_SKIP() << "needs root to drop the permission bypass";
  const fs::path folder = tmp_.dir("locked/cache");
  tmp_.file("locked/cache/a", "a");
  tmp_.file("locked/cache/b", "b");
  const fs::path ini = tmp_.file("locked/cache.ini", "d");
  ::chmod(folder.c_str(), 0555);
  // As an emulator with a definition beside it: the definition can't go in either.
  const auto action = emulator_action(folder, ini, plan::Disposal::delete_);
  const auto action_plain = cache_action(folder, plan::Disposal::delete_);
  // The outcomes come back as one string, and the comparison is made outside. The lambda keeps a
  // journal of its own instead of using the fixture's.
  const std::string result = testkit::run_without_dac_override([&]() -> std::string {
    testing::Journal journal(tmp_ / "child");
    const auto entry = journal.entry();
    auto outcome = ActionOutcome::start(action_plain, entry);
    run_remove_folder(action_plain, true, trash(), {}, outcome, entry, journal.store());
    std::string out = outcome.message + "|" + std::to_string(outcome.failures.size());
    outcome = ActionOutcome::start(action, entry);
    run_remove_folder(action, true, trash(), {}, outcome, entry, journal.store());
    return out + "|" + outcome.message;
  });
  ::chmod(folder.c_str(), 0755);
  // The 2 counts the failures, one each for a and b. The emulator action gets no further than
  // moving its definition in, so nothing was deleted and its message is the one for an unchanged
  // folder.
  EXPECT_EQ(result, "nothing could be deleted|2|nothing was changed: Permission denied (os error 13)");
  EXPECT_TRUE(fs::exists(folder / "a"));
  EXPECT_EQ(testkit::read_file(ini), "d");
}

// The immutable flag refuses the unlink even to root. One such entry must not end the walk: other
// is deleted and its bytes count, while kept is listed with the reason.
TEST_F(RemoveFolderTest, ImmutableEntriesStayAndTheirNeighboursGo) {
  const fs::path folder = tmp_.dir("imm/cache");
  const fs::path kept = tmp_.file("imm/cache/kept", "k");
  tmp_.file("imm/cache/other", std::string(4096, 'o'));
  if (testkit::run_quietly({"chattr", "+i", kept.native()}) != 0) GTEST_SKIP() << "chattr +i is not available here";
  const auto outcome = run(cache_action(folder, plan::Disposal::delete_), true, journal_.entry());
  // Taken off before the checks, so that the temporary folder can be cleared whatever they find.
  testkit::run_quietly({"chattr", "-i", kept.native()});
  EXPECT_EQ(outcome.status, OperationStatus::partially_failed);
  EXPECT_EQ(outcome.message, "partly deleted; some entries could not be removed");
  EXPECT_EQ(outcome.failures, std::vector<std::string>{kept.native() +
                                                       ": Operation not permitted (os error 1); it is marked immutable"});
  EXPECT_GE(outcome.freed_bytes, 4096u);
  EXPECT_EQ(testkit::read_file(kept), "k");
}

// A file flag refused the move or the deletion, and the message said only "Operation not
// permitted", as a missing permission would: it names the flag and where it sits now.
TEST_F(RemoveFolderTest, AFlagThatRefusesTheMoveOrDeletionIsNamed) {
  struct Case {
    const char* name;
    const char* flagged;  // relative to the temporary folder
    const char* attribute;
    bool delete_;
    std::string message;  // after the path of the failure, for a deletion
  };
  const std::string refused = "Operation not permitted (os error 1); ";
  // The wording follows from where the flag sits: on the folder itself, on the one it is in, on
  // the Trash or on its info folder. For the deletion the text starts at "/f: ", because the check
  // below puts "nothing could be deleted: " and the folder's path in front.
  const std::vector<Case> cases = {
      {"a folder marked immutable goes nowhere", "p1/cache", "+i", false,
       "nothing was changed: " + refused + "it is marked immutable"},
      {"a folder marked append-only goes nowhere", "p2/cache", "+a", false,
       "nothing was changed: " + refused + "it is marked append-only"},
      {"the folder it is in is immutable", "p3", "+i", false,
       "nothing was changed: " + refused + "the folder it is in is marked immutable"},
      {"the folder it is in is append-only", "p4", "+a", false,
       "nothing was changed: " + refused + "the folder it is in is marked append-only"},
      {"the Trash is immutable", "Trash/files", "+i", false,
       "nothing was changed: " + refused + "the folder it goes into is marked immutable"},
      {"nothing inside a folder marked immutable is deleted", "p6/cache", "+i", true,
       "/f: " + refused + "the folder it is in is marked immutable"},
      {"the Trash's info folder is immutable", "Trash/info", "+i", false,
       "nothing was changed: " + refused + "the Trash's info folder is marked immutable"},
  };
  // Made beforehand, so that chattr finds something to flag in the cases about the Trash.
  tmp_.dir("Trash/files");
  tmp_.dir("Trash/info");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // n counts along with the table, so the third case gets p3/cache/f and its flagged path p3 is
    // the folder around the cache. The numbers in the table therefore have to follow the order of
    // the cases: a row put in between shifts those after it.
    const fs::path folder = tmp_.file("p" + std::to_string(++n) + "/cache/f", "x").parent_path();
    const fs::path flagged = tmp_ / c.flagged;
    if (testkit::run_quietly({"chattr", c.attribute, flagged.native()}) != 0) GTEST_SKIP() << "no chattr here";
    const auto outcome = run(cache_action(folder, c.delete_ ? plan::Disposal::delete_ : plan::Disposal::trash),
                             c.delete_, journal_.entry());
    // attribute + 1 skips the sign, so "+i" becomes "-i". The flag has to go before the next
    // round, because the cases share one Trash and a flag left there would refuse later moves for
    // the wrong reason.
    testkit::run_quietly({"chattr", std::string("-") + (c.attribute + 1), flagged.native()});
    EXPECT_EQ(outcome.status, OperationStatus::failed);
    EXPECT_EQ(outcome.message, c.delete_ ? "nothing could be deleted: " + folder.native() + c.message : c.message);
    EXPECT_EQ(testkit::read_file(folder / "f"), "x");
  }
}

// Deletion must stop at the edge of a mounted volume: x.o beside it goes, while mnt is listed as a
// failure and the file on it can still be read. With mnt in place its parent can't go either,
// hence a partial deletion.
TEST_F(RemoveFolderTest, MountedVolumeInsideIsLeftInPlace) {
  const fs::path folder = tmp_.file("proj/build/x.o", "x").parent_path();
  const fs::path mount = tmp_.dir("proj/build/mnt");
  const auto action = cache_action(folder, plan::Disposal::delete_);
  const auto result = testkit::run_in_private_mounts([&]() -> std::string {
    // A refused mount comes back as text and fails the comparison below, whereas a missing mount
    // namespace skips the test.
    if (auto why = testkit::tmpfs_mount(mount); !why.empty()) return "no mount: " + why;
    testkit::write_file(mount / "on-tmpfs", "t");
    testing::Journal journal(tmp_ / "child");
    const auto entry = journal.entry();
    auto outcome = ActionOutcome::start(action, entry);
    run_remove_folder(action, true, trash(), {}, outcome, entry, journal.store());
    std::string out = outcome.message;
    for (const auto& f : outcome.failures) out += "|" + f;
    // Has to be read in here, while the mount is visible. Outside the namespace mnt is a plain
    // empty folder.
    return out + "|" + testkit::read_file(mount / "on-tmpfs");
  });
  if (!result) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(*result, "partly deleted; some entries could not be removed|" + mount.native() +
                         ": another volume, left in place|t");
  // A mount namespace separates mounts, not files, so the deletion of x.o on the volume underneath
  // shows out here as well.
  EXPECT_FALSE(fs::exists(folder / "x.o"));
}

}  // namespace
}  // namespace quorvel::executor::run
