// The repair and prune of a worktree's link judged on real repositories: an entry of the
// repository that another existing folder still uses is never handed over nor pruned.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "git_fixture.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/git/inspect.h"
#include "quorvel/safety/worktree.h"
#include "safety_fixture.h"
#include "testkit.h"
#include "worktree_fixture.h"

namespace quorvel::safety {
namespace worktree_entries_test {

namespace fs = std::filesystem;
using core::DiscoveredWorktree;
using core::LinkState;
using core::RiskClass;
using testing::describe;
using testing::World;
using Texts = std::vector<std::string>;

const std::string kAll = "all_checks_passed info: every check for this operation passed";

class WorktreeEntriesTest : public ::testing::Test {
 protected:
  WorktreeEntriesTest()
      : world_(tmp_.dir("home")),
        allowed_(fs::canonical(tmp_.dir("allowed"))),
        app_(testkit::repo_with_commit(allowed_ / "app")) {
    EXPECT_TRUE(world_.scope.add_root(allowed_).has_value());
    world_.use({});
  }

  // What discovery finds under the allowed folder, as a scan finds it; the known git folders are
  // every repository and every worktree whose folder is there.
  void discover() {
    auto found = core::git::discovery::discover({allowed_}, world_.scope, core::DiscoveryOptions::defaults(),
                                                core::CancellationToken());
    ASSERT_TRUE(found.has_value());
    discovery_ = std::move(*found);
    known_.clear();
    for (const auto& r : discovery_.repositories) known_.push_back(r.repository.path);
    for (const auto& w : discovery_.worktrees) {
      if (w.worktree.link_state != LinkState::missing_directory) known_.push_back(w.worktree.path);
    }
  }

  // The worktree at `path` as the repository `repository` lists it, or as first found.
  DiscoveredWorktree found(const fs::path& path, const std::optional<fs::path>& repository = std::nullopt) const {
    for (const DiscoveredWorktree& w : discovery_.worktrees) {
      if (w.worktree.path == path && (!repository || w.worktree.repository == repository)) return w;
    }
    ADD_FAILURE() << "not discovered: " << path;
    return {};
  }

  // Every worktree found, inspected as a scan inspects them.
  std::vector<DiscoveredWorktree> inspected() const {
    std::vector<DiscoveredWorktree> all = discovery_.worktrees;
    core::git::inspect::SharedReads shared(all, discovery_.repositories);
    for (DiscoveredWorktree& w : all) {
      auto state = core::git::inspect::inspect_worktree(w, core::CancellationToken(), &shared);
      EXPECT_TRUE(state.has_value()) << w.worktree.path;
      if (state) w.worktree.git = *state;
    }
    return all;
  }

  static const DiscoveredWorktree& in(const std::vector<DiscoveredWorktree>& all, const fs::path& path) {
    for (const DiscoveredWorktree& w : all) {
      if (w.worktree.path == path) return w;
    }
    throw std::runtime_error("not discovered: " + path.string());
  }

  SafetyContext context() const { return world_.context().with_known_git_dirs(known_); }

  testkit::TempDir tmp_;
  World world_;
  fs::path allowed_;
  testkit::GitRepo app_;
  core::Discovery discovery_;
  std::vector<fs::path> known_;
};

// The fault: a copy of a worktree (its `.git` file names the original's entry) and a worktree
// whose `.git` file was pointed at another's entry were offered a Ready repair, which takes the
// entry from the worktree that still uses it. A folder whose entry names a place that does not
// name the entry back is still repaired.
TEST_F(WorktreeEntriesTest, ARepairNeverTakesAnEntryAnotherWorktreeUses) {
  const fs::path original = app_.add_worktree(allowed_ / "wt-a", "a").path();
  const fs::path copy = allowed_ / "wt-a-copy";
  fs::copy(original, copy, fs::copy_options::recursive);
  const fs::path pointed = app_.add_worktree(allowed_ / "wt-b", "b").path();
  testkit::write_file(pointed / ".git", "gitdir: " + testkit::admin_dir_of(original).string() + "\n");
  const fs::path moved_from = app_.add_worktree(allowed_ / "wt-c", "c").path();
  const fs::path moved = allowed_ / "wt-c-moved";
  fs::rename(moved_from, moved);
  testkit::write_file(moved_from / ".git", "gitdir: /nowhere\n");  // something else took the old place
  discover();

  const std::string copy_of_original = "broken_backlink block: looks like a copy of the worktree " +
                                       original.string() +
                                       ": its .git file names that worktree's entry in the repository, which a "
                                       "repair would take from it";
  struct Case {
    fs::path path;
    RiskClass risk;
    Texts reasons;
  };
  const Case cases[] = {
      {copy, RiskClass::blocked, {copy_of_original}},
      {pointed, RiskClass::blocked, {copy_of_original}},
      {moved, RiskClass::safe, {kAll}},
  };
  for (const Case& c : cases) {
    const DiscoveredWorktree d = found(c.path);
    ASSERT_EQ(d.worktree.link_state, LinkState::broken_backlink) << c.path;
    const core::Assessment a = worktree::assess_repair(context(), d);
    EXPECT_EQ(a.risk, c.risk) << c.path;
    EXPECT_EQ(describe(a.reasons), c.reasons) << c.path;
  }
  EXPECT_EQ(found(original).worktree.link_state, LinkState::healthy);
}

// The fault: git prunes every stale entry of a repository at once. A worktree moved by hand still
// names its entry, which names the old place: git lists the old place as gone, and the prune
// offered for it (or for any other gone worktree of the repository) dropped the entry the moved
// worktree still uses, its staged changes and HEAD with it.
TEST_F(WorktreeEntriesTest, APruneNeverDropsAnEntryAFolderStillNames) {
  const fs::path old_place = app_.add_worktree(allowed_ / "wt-m", "m").path();
  const fs::path moved = allowed_ / "wt-m-moved";
  fs::rename(old_place, moved);
  const fs::path gone = app_.add_worktree(allowed_ / "wt-gone", "gone").path();
  fs::remove_all(gone);
  discover();

  const std::string still_used = "broken_backlink block: the worktree " + moved.string() +
                                 " still uses an entry a prune would remove (its .git file names it); pruning "
                                 "would cut it off from the repository";
  for (const fs::path& path : {old_place, gone}) {
    const DiscoveredWorktree d = found(path);
    ASSERT_EQ(d.worktree.link_state, LinkState::missing_directory) << path;
    const core::Assessment a = worktree::assess_prune(context(), d);
    EXPECT_EQ(a.risk, RiskClass::blocked) << path;
    EXPECT_EQ(describe(a.reasons).front(), still_used) << path;
  }

  // Locked, the entry is one git keeps: the other gone worktree is pruned.
  testkit::write_file(app_ / ".git/worktrees/wt-m/locked", "");
  discover();
  const std::vector<DiscoveredWorktree> all = inspected();
  EXPECT_EQ(worktree::assess_prune(context(), in(all, gone), all).risk, RiskClass::safe);
}

// The fault: a copy of the main repository lists the linked worktree too, with its own copy of the
// entry; the worktree's `.git` file names the original's entry, so from the copy the link looked
// broken and a Ready repair handed the worktree to the copy. A folder linked both ways to one
// repository is never repaired into another.
TEST_F(WorktreeEntriesTest, ACopiedRepositoryNeverTakesAHealthyWorktree) {
  const fs::path wt = app_.add_worktree(allowed_ / "app-wt", "wt").path();
  const fs::path copy = allowed_ / "app-copy";
  fs::copy(app_.path(), copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  discover();

  EXPECT_EQ(found(wt, app_.path()).worktree.link_state, LinkState::healthy);
  const DiscoveredWorktree from_copy = found(wt, copy);
  ASSERT_EQ(from_copy.worktree.link_state, LinkState::broken_backlink);
  const core::Assessment a = worktree::assess_repair(context(), from_copy);
  EXPECT_EQ(a.risk, RiskClass::blocked);
  EXPECT_EQ(describe(a.reasons), Texts{"missing_evidence block: the link is not broken in a way repair can fix"});
}

// The fault: a worktree moved by hand within the folders was called healthy and never offered the
// repair, while git listed its old place as prunable. Its link is broken; git's repair points the
// entry at the new place, after which it is healthy and the old place is no longer listed.
TEST_F(WorktreeEntriesTest, AWorktreeMovedByHandIsRepaired) {
  const fs::path old_place = app_.add_worktree(allowed_ / "wt-m", "m").path();
  const fs::path moved = allowed_ / "wt-m-moved";
  fs::rename(old_place, moved);
  discover();
  const DiscoveredWorktree d = found(moved);
  ASSERT_EQ(d.worktree.link_state, LinkState::broken_backlink);
  const core::Assessment a = worktree::assess_repair(context(), d);
  EXPECT_EQ(a.risk, RiskClass::safe) << ::testing::PrintToString(describe(a.reasons));

  app_.git({"worktree", "repair", "--", moved.string()});
  discover();
  EXPECT_EQ(found(moved).worktree.link_state, LinkState::healthy);
  EXPECT_FALSE(std::any_of(discovery_.worktrees.begin(), discovery_.worktrees.end(),
                           [&](const DiscoveredWorktree& w) { return w.worktree.path == old_place; }));
}

// The fault: a worktree moved outside the scanned folders left its record behind, which a Ready
// prune dropped, and with it the changes staged in the record's index and the HEAD only it kept.
// Git prunes every stale record at once, so a prune offered for any gone worktree of the
// repository weighs the others' records too.
TEST_F(WorktreeEntriesTest, APruneOfARecordHoldingWorkAsksForReview) {
  const fs::path elsewhere = tmp_.dir("elsewhere");
  testkit::GitRepo staged = app_.add_worktree(allowed_ / "wt-s", "s");
  staged.write("new.txt", "staged work\n");
  staged.git({"add", "new.txt"});
  testkit::GitRepo detached = app_.add_worktree(allowed_ / "wt-d", "");
  detached.commit_file("d.txt", "d\n", "only on this HEAD");
  const fs::path clean = app_.add_worktree(allowed_ / "wt-c", "c").path();
  fs::rename(staged.path(), elsewhere / "wt-s");
  fs::rename(detached.path(), elsewhere / "wt-d");
  fs::remove_all(clean);
  discover();
  const std::vector<DiscoveredWorktree> all = inspected();

  const std::string staged_text = "the worktree may have been moved; its staged changes live in ";
  const std::string commit_text = "the worktree may have been moved; its commit lives only in ";
  auto also = [](const fs::path& p) { return "pruning also drops the record of " + p.string() + ": "; };
  struct Case {
    fs::path path;
    Texts reasons;
  };
  const std::string note = "missing_directory info: only git metadata is removed; no files are deleted";
  const Case cases[] = {
      {staged.path(),
       {"staged_files review: " + staged_text + "this record",
        "local_only_commits review: " + also(detached.path()) + commit_text + "that record", note}},
      {detached.path(),
       {"local_only_commits review: " + commit_text + "this record",
        "staged_files review: " + also(staged.path()) + staged_text + "that record", note}},
      {clean,
       {"staged_files review: " + also(staged.path()) + staged_text + "that record",
        "local_only_commits review: " + also(detached.path()) + commit_text + "that record", note}},
  };
  for (const Case& c : cases) {
    const DiscoveredWorktree& d = in(all, c.path);
    ASSERT_EQ(d.worktree.link_state, LinkState::missing_directory) << c.path;
    const core::Assessment a = worktree::assess_prune(context(), d, all);
    EXPECT_EQ(a.risk, RiskClass::review) << c.path;
    Texts got = describe(a.reasons);
    Texts want = c.reasons;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.path;
  }

  // Nothing held anywhere: the prune is ready.
  app_.git({"worktree", "lock", "--", staged.path().string()});
  app_.git({"worktree", "lock", "--", detached.path().string()});
  discover();
  const std::vector<DiscoveredWorktree> locked = inspected();
  EXPECT_EQ(worktree::assess_prune(context(), in(locked, clean), locked).risk, RiskClass::safe);
}

}  // namespace worktree_entries_test
}  // namespace quorvel::safety
