// Where the size cache lives, and the copy of a scan's output that later process work uses.
#include "quorvel/scan/options.h"

#include <gtest/gtest.h>

#include "testkit.h"

namespace quorvel::scan {
namespace options_test {

namespace fs = std::filesystem;

// An unset, empty or relative home gives no path at all. A cache under a relative home would land
// in a different place for each working folder.
TEST(DefaultSizeCache, FollowsTheHomeFolder) {
  struct Case {
    std::optional<std::string> home;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"relative/home", std::nullopt},
      {"/Users/ann", fs::path("/Users/ann/.local/share/quorvel/size-cache.json")},
  };
  // Cleared for the whole test, so a value from the machine's environment can't influence the
  // result.
  testkit::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  for (const Case& c : cases) {
    // Made inside the loop, so each row's home is in force only for its own check.
    testkit::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(default_size_cache(), c.expected) << c.home.value_or("(unset)");
  }
}

TEST(ScanOutput, ProcessContextIsAnIndependentCopy) {
  testkit::TempDir tmp;
  ScanOutput output;
  ASSERT_TRUE(output.scope.add_root(tmp.dir("root")));
  ASSERT_TRUE(output.protections.add(tmp / "keep", core::Covers::inside_too, core::AddedBy::user, "mine"));
  output.known_git_dirs = {tmp / "repo/.git"};
  core::DiscoveredWorktree worktree;
  worktree.worktree.path = tmp / "wt";
  worktree.worktree.attributions.push_back({{}, core::AgentKind::codex(), core::Confidence::likely});
  output.worktrees = {worktree};

  // The copy is taken before the output is changed below. Had it shared state, it would show two
  // roots and no worktrees or git folders.
  ProcessContext context = output.process_context();
  output.worktrees.clear();
  output.known_git_dirs.clear();
  ASSERT_TRUE(output.scope.add_root(tmp.dir("other")));

  ASSERT_EQ(context.scope.roots().size(), 1u);
  EXPECT_EQ(context.protections.protections().size(), output.protections.protections().size());
  EXPECT_EQ(context.known_git_dirs, std::vector<fs::path>{tmp / "repo/.git"});
  ASSERT_EQ(context.worktrees.size(), 1u);
  // Compares the whole worktree, so the attribution must have been copied along with the path.
  EXPECT_EQ(context.worktrees[0], worktree);
}

}  // namespace
}  // namespace quorvel::scan
