// Worktree removal, prune and repair through real git repositories made in a temporary folder.

#include "quorvel/executor/worktree_ops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "actions_fixture.h"
#include "git_fixture.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/scope.h"
#include "quorvel/core/text.h"
#include "testkit.h"
#include "worktree_fixture.h"

namespace quorvel::executor::run {
namespace worktree_ops_test {

namespace fs = std::filesystem;
using core::OperationKind;
using core::OperationStatus;
using testing::planned;
using testkit::GitRepo;
using testkit::TempDir;

// Runs worktree removal, prune and repair against real git repositories and checks each result
// from several sides: the returned outcome, what is left on disk and, for journalled runs, the
// recorded steps. Removal and repair get a planned action whose target usually comes from the
// helper below, which fills in only path, repository and head; prune gets a plain list of entry
// ids. Repair also takes a callback that discovers the worktree afresh, and its verdict rests on
// that second look. The fixture gives each test its own folder, repository and journal, so tests
// share no state.
plan::Target worktree_target(const fs::path& path, const fs::path& repository, std::optional<std::string> head) {
  core::DiscoveredWorktree wt;
  wt.worktree.path = path;
  wt.worktree.repository = repository;
  wt.worktree.head = std::move(head);
  return plan::Target{plan::Target::Worktree{wt}};
}

// The lock reason git keeps for a worktree, or none when it is not locked.
std::optional<std::string> lock_of(const fs::path& worktree) {
  // Git marks a lock by the presence of this file, so a lock made without a reason gives an empty
  // string here, not nullopt.
  const fs::path file = testkit::admin_dir_of(worktree) / "locked";
  if (!fs::exists(file)) return std::nullopt;
  return core::text::trim(testkit::read_file(file));
}

// Builds a removal action, runs it and reads refs back, so a test states only what differs: the
// worktree, its lock and the journal entry.
class WorktreeOpsTest : public ::testing::Test {
 protected:
  WorktreeOpsTest() : repo_(testkit::repo_with_commit(tmp_ / "repo")) {}

  // Reads the worktree's head at the moment of the call, so commits must be made before it.
  // `unlock` is the lock reason the plan saw; nullopt plans a removal that lifts no lock. 12345 is
  // a made-up size that a test can recognise in the outcome.
  plan::PlannedAction removal(const fs::path& wt, const std::optional<std::string>& unlock = std::nullopt) {
    return planned(worktree_target(wt, repo_.path(), GitRepo(wt).rev()),
                   plan::Method{plan::Method::GitWorktreeRemove{repo_.path(), unlock}}, OperationKind::remove_worktree,
                   std::nullopt, 12345);
  }

  ActionOutcome remove(const plan::PlannedAction& action, const JournalEntry& entry) {
    auto outcome = ActionOutcome::start(action, entry);
    // The action must carry a GitWorktreeRemove method, since the pointer is used without a check.
    const auto* m = action.method.as<plan::Method::GitWorktreeRemove>();
    run_worktree_remove(action, m->repository, m->unlock, entry, outcome, journal_.store());
    return outcome;
  }

  // rev-parse ends its output with a line feed; trimming lets the result be compared with a commit
  // id directly.
  std::string ref_target(const std::string& ref) { return core::text::trim(repo_.git({"rev-parse", ref})); }

  // Declared first because the repository and the journal are both built inside this folder.
  // Members are destroyed in reverse order, so the folder also outlives them.
  TempDir tmp_{"quorvel-worktree-ops"};
  GitRepo repo_;
  testing::Journal journal_{tmp_.path()};
};

TEST_F(WorktreeOpsTest, RemovalSavesTheCommitFirstAndKeepsTheBranch) {
  const GitRepo wt = repo_.add_worktree(tmp_ / "wt", "feature");
  const std::string head = wt.commit_file("f.txt", "work", "unpushed work");
  const auto entry = journal_.entry(OperationKind::remove_worktree);
  // The ref is named after the journal's operation id, so operation 7 would save to
  // "refs/quorvel/removed/7". The entry must be a journalled one, as the id is dereferenced.
  const std::string ref = "refs/quorvel/removed/" + std::to_string(*entry.operation_id());
  const auto outcome = remove(removal(wt.path()), entry);
  EXPECT_EQ(outcome.status, OperationStatus::succeeded) << outcome.message;
  EXPECT_EQ(outcome.message, "worktree removed; its branch was kept");
  // The figure is the planned size handed through; the few small files here come nowhere near it.
  EXPECT_EQ(outcome.freed_bytes, 12345u);
  EXPECT_EQ(outcome.recovery_ref, ref);
  EXPECT_EQ(ref_target(ref), head);
  EXPECT_EQ(ref_target("refs/heads/feature"), head);
  EXPECT_FALSE(fs::exists(wt.path()));

  const auto events = journal_.events(entry);
  // Stops the test on a wrong count, because the lines below index into the list.
  ASSERT_EQ(events.size(), 2u);
  // The order matters: the commit is saved under its ref before git is asked to remove anything.
  EXPECT_EQ(events[0].step, "recovery-ref");
  EXPECT_EQ(events[0].detail, (core::Json{{"head", head}, {"ref", ref}}));
  EXPECT_EQ(events[1].step, "git:worktree-remove");
  EXPECT_EQ(events[1].detail, (core::Json{{"path", wt.path().native()}}));
}

TEST_F(WorktreeOpsTest, AnOlderRecoveryRefIsNeverMoved) {
  // A journal made anew numbers from 1 again, so ref 1 may already keep another removal's commit.
  const std::string older = repo_.rev();
  // Takes the name that operation 1 would use, pointing it at a commit other than the one about to
  // be saved.
  repo_.git({"update-ref", "refs/quorvel/removed/1", older});
  const GitRepo wt = repo_.add_worktree(tmp_ / "wt", "feature");
  const std::string head = wt.commit_file("f.txt", "new work", "new work");
  // The id is fixed at 1 instead of coming from the journal, which forces the clash with the
  // existing ref.
  const auto outcome = remove(removal(wt.path()), JournalEntry{JournalEntry::Journalled{1}});
  ASSERT_EQ(outcome.status, OperationStatus::succeeded) << outcome.message;
  EXPECT_EQ(ref_target("refs/quorvel/removed/1"), older);
  ASSERT_TRUE(outcome.recovery_ref);
  // With plain "1" taken, the name becomes "1-" and exactly thirteen digits. regex_match has to
  // cover the whole string, so a shorter or longer suffix fails.
  EXPECT_TRUE(std::regex_match(*outcome.recovery_ref, std::regex("refs/quorvel/removed/1-[0-9]{13}")))
      << *outcome.recovery_ref;
  EXPECT_EQ(ref_target(*outcome.recovery_ref), head);
}

TEST_F(WorktreeOpsTest, NoRecoveryRefMeansNothingIsRemovedOrUnlocked) {
  const GitRepo wt = repo_.add_worktree(tmp_ / "wt", "feature");
  const std::string reason = "claude agent abc (pid 2147483000)";
  repo_.git({"worktree", "lock", "--reason", reason, wt.path().native()});
  // Git keeps loose refs as files in folders, so a plain file at this path stops it from creating
  // "refs/quorvel/removed/<id>" beneath.
  testkit::write_file(repo_ / ".git/refs/quorvel", "a file where the ref folder belongs");
  const auto entry = journal_.entry(OperationKind::remove_worktree);
  // The lock reason is passed, so an unlock is part of this plan; the lock found intact below
  // shows that saving the ref comes before unlocking.
  const auto outcome = remove(removal(wt.path(), reason), entry);
  EXPECT_EQ(outcome.status, OperationStatus::aborted);
  EXPECT_EQ(outcome.message, "could not save a recovery reference, so nothing was removed");
  EXPECT_FALSE(outcome.recovery_ref);
  EXPECT_TRUE(fs::exists(wt / "README.md"));
  EXPECT_EQ(lock_of(wt.path()), reason);
  EXPECT_TRUE(journal_.events(entry).empty());
}

TEST_F(WorktreeOpsTest, DirtyWorktreeKeepsItsStaleLockAndTheRef) {
  const GitRepo wt = repo_.add_worktree(tmp_ / "wt", "feature");
  // An untracked file is enough for git to refuse a removal that isn't forced.
  wt.write("uncommitted.txt", "not saved anywhere");
  const std::string reason = "claude agent abc (pid 2147483000)";
  repo_.git({"worktree", "lock", "--reason", reason, wt.path().native()});
  const auto entry = journal_.entry(OperationKind::remove_worktree);
  const auto outcome = remove(removal(wt.path(), reason), entry);
  EXPECT_EQ(outcome.status, OperationStatus::failed);
  EXPECT_TRUE(outcome.message.starts_with("git did not remove it: ")) << outcome.message;
  EXPECT_NE(outcome.message.find("untracked"), std::string::npos) << outcome.message;
  EXPECT_EQ(testkit::read_file(wt / "uncommitted.txt"), "not saved anywhere");
  // The lock was lifted for the attempt and put back afterwards with the same reason, as the steps
  // below show.
  EXPECT_EQ(lock_of(wt.path()), reason);
  EXPECT_TRUE(outcome.recovery_ref);  // a ref written by a removal that then failed stays
  // The relock appears only because the unlock had succeeded and the removal then failed; a
  // successful removal leaves no worktree to lock.
  EXPECT_EQ(journal_.steps(entry), (std::vector<std::string>{"recovery-ref", "git:worktree-unlock",
                                                             "git:worktree-remove", "git:worktree-relock"}));
  const auto events = journal_.events(entry);
  EXPECT_EQ(events[1].detail, (core::Json{{"path", wt.path().native()}, {"reason", reason}}));
  EXPECT_EQ(events[3].detail, (core::Json{{"ok", true}, {"path", wt.path().native()}}));
}

TEST_F(WorktreeOpsTest, AnUnliftableLockStopsBeforeTheRemoval) {
  const GitRepo wt = repo_.add_worktree(tmp_ / "wt", "feature");
  // Planned as locked, but nobody holds a lock now: git refuses to unlock.
  const auto outcome = remove(removal(wt.path(), "claude agent x (pid 1)"), journal_.entry());
  // The status is failed, not aborted as when the recovery ref can't be written: here git was
  // asked to act and refused.
  EXPECT_EQ(outcome.status, OperationStatus::failed);
  EXPECT_EQ(outcome.message, "git did not lift the stale lock, so nothing was removed");
  EXPECT_TRUE(fs::exists(wt / "README.md"));
}

TEST_F(WorktreeOpsTest, OddTargets) {
  // Not a worktree at all.
  const fs::path folder = tmp_.dir("plain");
  // The method asks for a worktree removal but the target is a cache folder; the mismatch is
  // caught by the kind of target, before git's opinion counts.
  auto action = planned(plan::Target{plan::Target::Cache{folder}},
                        plan::Method{plan::Method::GitWorktreeRemove{repo_.path(), std::nullopt}},
                        OperationKind::remove_worktree);
  auto outcome = remove(action, JournalEntry{JournalEntry::NotJournalled{}});
  EXPECT_EQ(outcome.status, OperationStatus::aborted);
  EXPECT_EQ(outcome.message, "not a worktree");

  // Without a head commit nothing is saved, and git's refusal of a path it doesn't know is told.
  action = planned(worktree_target(folder, repo_.path(), std::nullopt),
                   plan::Method{plan::Method::GitWorktreeRemove{repo_.path(), std::nullopt}},
                   OperationKind::remove_worktree);
  outcome = remove(action, JournalEntry{JournalEntry::NotJournalled{}});
  EXPECT_EQ(outcome.status, OperationStatus::failed);
  EXPECT_TRUE(outcome.message.starts_with("git did not remove it: fatal:")) << outcome.message;
  EXPECT_FALSE(outcome.recovery_ref);
  EXPECT_TRUE(fs::exists(folder));

  // A head that is not an object name never reaches git as a value.
  const GitRepo wt = repo_.add_worktree(tmp_ / "wt", "feature");
  // "--stdin" is a real option of git update-ref, so handed over as a commit it would be read as
  // an option. A malformed head aborts, whereas the absent head above merely skips the saving.
  action = planned(worktree_target(wt.path(), repo_.path(), "--stdin"),
                   plan::Method{plan::Method::GitWorktreeRemove{repo_.path(), std::nullopt}},
                   OperationKind::remove_worktree);
  outcome = remove(action, JournalEntry{JournalEntry::NotJournalled{}});
  EXPECT_EQ(outcome.status, OperationStatus::aborted);
  EXPECT_TRUE(fs::exists(wt / "README.md"));
}

TEST_F(WorktreeOpsTest, PruneOnlyThePlannedEntries) {
  // Git names a worktree's entry after the last part of its path, so folder, branch and entry id
  // are all the same word here.
  for (const char* name : {"wt-a", "wt-b", "wt-c"}) repo_.add_worktree(tmp_ / name, name);
  // Deleting the folder behind git's back leaves its entry under ".git/worktrees" stale, which is
  // what prune clears.
  fs::remove_all(tmp_ / "wt-a");
  const auto prune = [&](const std::vector<std::string>& ids, const JournalEntry& entry) {
    ActionOutcome outcome;
    run_prune(repo_.path(), ids, outcome, entry, journal_.store());
    return outcome;
  };

  auto entry = journal_.entry(OperationKind::prune_worktree_metadata);
  auto outcome = prune({"wt-a"}, entry);
  EXPECT_EQ(outcome.status, OperationStatus::succeeded);
  EXPECT_EQ(outcome.message, "pruned 1 stale worktree entry");
  EXPECT_FALSE(fs::exists(repo_ / ".git/worktrees/wt-a"));
  const auto events = journal_.events(entry);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].step, "git:worktree-prune");
  EXPECT_EQ(events[0].detail, (core::Json{{"admin_ids", {"wt-a"}}}));

  // Planned for one, but another went stale meanwhile: nothing is pruned.
  fs::remove_all(tmp_ / "wt-b");
  fs::remove_all(tmp_ / "wt-c");
  entry = journal_.entry(OperationKind::prune_worktree_metadata);
  // The stale set is now wt-b and wt-c while the plan names only wt-b. `git worktree prune` takes
  // no list of entries, so going ahead would clear wt-c as well.
  outcome = prune({"wt-b"}, entry);
  EXPECT_EQ(outcome.status, OperationStatus::aborted);
  EXPECT_EQ(outcome.message, "the set of stale entries changed since the plan was made");
  EXPECT_TRUE(fs::exists(repo_ / ".git/worktrees/wt-b"));
  EXPECT_TRUE(journal_.events(entry).empty());

  // Naming both entries makes plan and stale set agree, and the ids need not come in name order.
  outcome = prune({"wt-c", "wt-b"}, journal_.entry());
  EXPECT_EQ(outcome.status, OperationStatus::succeeded);
  EXPECT_EQ(outcome.message, "pruned 2 stale worktree entries");

  // A folder that is no repository gives no list at all.
  outcome = prune({}, journal_.entry());
  // Both entries are gone by now, so an empty plan matches an empty stale set and counts as
  // success.
  EXPECT_EQ(outcome.status, OperationStatus::succeeded);
  ActionOutcome gone;
  // The ids are empty here too, but the stale entries can't be listed at all; that must not pass
  // for an empty set, hence aborted.
  run_prune(tmp_ / "nowhere", {}, gone, JournalEntry{JournalEntry::NotJournalled{}}, journal_.store());
  EXPECT_EQ(gone.status, OperationStatus::aborted);
}

// Looks at a worktree again through git discovery, as the verifier does.
std::optional<core::DiscoveredWorktree> look_again(const core::DiscoveredWorktree& wt, const fs::path& root) {
  // nullopt has three causes: the root was not accepted, discovery failed, or no worktree with
  // this path was found.
  core::ScanScope scope;
  if (!scope.add_root(root)) return std::nullopt;
  auto options = core::DiscoveryOptions::defaults();
  // The repository and the worktree are passed as starting points themselves, so no descent into
  // subfolders is needed.
  options.max_depth = 0;
  // The target must have its repository set, as it is dereferenced here; worktree_target does so.
  auto found = core::git::discovery::discover({*wt.worktree.repository, wt.worktree.path}, scope, options, {});
  if (!found) return std::nullopt;
  for (auto& w : found->worktrees)
    if (w.worktree.path == wt.worktree.path) return w;
  return std::nullopt;
}

TEST_F(WorktreeOpsTest, RepairIsCheckedByLookingAgain) {
  // look_again compares paths for equality, so the root is resolved first; a temporary folder
  // reached through a link could otherwise spell the same place differently.
  const auto root = fs::canonical(tmp_.path());
  const GitRepo wt = repo_.add_worktree(root / "wt", "feature");
  const fs::path moved = root / "moved";
  fs::rename(wt.path(), moved);  // the repository's record now points at the old place,
  testkit::write_file(root / "wt/.git", "gitdir: /nowhere\n");  // where something else stands
  const WorktreeLook look = [&](const core::DiscoveredWorktree& w) { return look_again(w, root); };

  const fs::path repository = fs::canonical(repo_.path());
  auto action = planned(worktree_target(moved, repository, std::nullopt),
                        plan::Method{plan::Method::GitWorktreeRepair{repository}}, OperationKind::repair_worktree);
  const auto before = look(action.target.as<plan::Target::Worktree>()->worktree);
  // Makes sure the link really is broken beforehand, or the success below would prove nothing. Not
  // being found at all counts as broken too.
  ASSERT_TRUE(!before || before->worktree.link_state != core::LinkState::healthy);
  const auto entry = journal_.entry(OperationKind::repair_worktree);
  ActionOutcome outcome;
  run_repair(action, repository, look, outcome, entry, journal_.store());
  EXPECT_EQ(outcome.status, OperationStatus::succeeded);
  EXPECT_EQ(outcome.message, "link repaired");
  EXPECT_EQ(journal_.steps(entry), std::vector<std::string>{"git:worktree-repair"});

  // A folder whose link git can't mend stays broken, with git's explanation.
  const fs::path stray = tmp_.file("stray/.git", "gitdir: " + (tmp_ / "nowhere").native() + "\n").parent_path();
  action = planned(worktree_target(stray, repository, std::nullopt),
                   plan::Method{plan::Method::GitWorktreeRepair{repository}}, OperationKind::repair_worktree);
  // Cleared so that the status and message of the first repair can't satisfy the checks of the
  // second.
  outcome = {};
  run_repair(action, repository, look, outcome, journal_.entry(), journal_.store());
  EXPECT_EQ(outcome.status, OperationStatus::failed);
  EXPECT_TRUE(outcome.message.starts_with("the link is still broken: ")) << outcome.message;
}

// The fault: a `.git` file pointed at another live worktree's entry; git's repair hands that
// entry to this folder (the other worktree is cut off) and the link still counts as broken: the
// outcome said only "the link is still broken", as though nothing had changed.
TEST_F(WorktreeOpsTest, ARepairThatChangedAnEntryEvenLeftBrokenSaysWhat) {
  const auto root = fs::canonical(tmp_.path());
  const GitRepo a = repo_.add_worktree(root / "a", "a");
  const GitRepo b = repo_.add_worktree(root / "b", "b");
  // Must be read before b's link is rewritten and the repair runs, while a's own link and entry
  // still agree.
  const fs::path entry_of_a = testkit::admin_dir_of(a.path());
  testkit::write_file(b / ".git", "gitdir: " + entry_of_a.native() + "\n");
  const WorktreeLook look = [&](const core::DiscoveredWorktree& w) { return look_again(w, root); };

  const fs::path repository = fs::canonical(repo_.path());
  plan::Target target = worktree_target(b.path(), repository, std::nullopt);
  // worktree_target leaves common_dir unset, so it is filled in by hand for this case.
  std::get<plan::Target::Worktree>(target.value).worktree.common_dir = repository / ".git";
  const auto action =
      planned(target, plan::Method{plan::Method::GitWorktreeRepair{repository}}, OperationKind::repair_worktree);
  ActionOutcome outcome;
  run_repair(action, repository, look, outcome, journal_.entry(), journal_.store());
  // Git stores the path of the worktree's ".git" file here with a line feed. If it still named a,
  // nothing would have changed and the partial failure expected next would have no ground.
  ASSERT_NE(testkit::read_file(entry_of_a / "gitdir"), (a / ".git").native() + "\n") << "git changed the entry";
  // Differs from the stray folder in the previous test, which ends as failed: there the link
  // stayed broken, here an entry was altered as well.
  EXPECT_EQ(outcome.status, OperationStatus::partially_failed) << outcome.message;
  EXPECT_TRUE(outcome.message.starts_with("the link is still broken: ")) << outcome.message;
  EXPECT_NE(outcome.message.find("git changed it all the same: the repository's entry \"a\" now names " +
                                 (b / ".git").native() + " (it named " + (a / ".git").native() + ")"),
            std::string::npos)
      << outcome.message;
}

}  // namespace
}  // namespace quorvel::executor::run
