// The repair and prune of a worktree's link judged on real repositories: an entry of the
// repository that another existing folder still uses is never handed over nor pruned.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "git_fixture.h"
#include "quorvel/core/git/discovery.h"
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

  DiscoveredWorktree found(const fs::path& path) const {
    for (const DiscoveredWorktree& w : discovery_.worktrees) {
      if (w.worktree.path == path) return w;
    }
    ADD_FAILURE() << "not discovered: " << path;
    return {};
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
  EXPECT_EQ(worktree::assess_prune(context(), found(gone)).risk, RiskClass::safe);
}

}  // namespace worktree_entries_test
}  // namespace quorvel::safety
