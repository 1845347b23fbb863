#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <string>

using namespace std::string_literals;

#include "git_fixture.h"
#include "quorvel/core/git/inspect.h"
#include "quorvel/core/git/refs.h"
#include "testkit.h"
#include "worktree_fixture.h"

namespace quorvel::core {
namespace {

namespace fs = std::filesystem;
using testkit::GitRepo;
namespace refs = git::refs;

std::string record(std::string_view name, std::string_view oid, std::string_view upstream, std::string_view track,
                   std::string_view when) {
  std::string r;
  for (auto f : {name, oid, upstream, track}) r.append(f).push_back('\0');
  return r.append(when).append("\n");
}

TEST(GitRefs, ReadsTipsAndTheirTracking) {
  struct Case {
    std::string_view track;
    std::string_view upstream;
    std::optional<std::uint32_t> ahead;
    bool gone;
  };
  const Case cases[] = {
      {"", "refs/remotes/origin/a", 0u, false},
      {"[ahead 3]", "refs/remotes/origin/a", 3u, false},
      {"[behind 2]", "refs/remotes/origin/a", 0u, false},
      {"[ahead 4, behind 1]", "refs/remotes/origin/a", 4u, false},
      {"[gone]", "refs/remotes/origin/a", std::nullopt, true},
      {"", "", std::nullopt, false},
      {"[sideways]", "refs/remotes/origin/a", std::nullopt, false},
  };
  for (const Case& c : cases) {
    auto tips = refs::parse(record("refs/heads/a", "abc", c.upstream, c.track, "1700000000"));
    ASSERT_EQ(tips.size(), 1u) << c.track;
    EXPECT_EQ(tips[0].ahead, c.ahead) << c.track;
    EXPECT_EQ(tips[0].upstream_gone, c.gone) << c.track;
    EXPECT_EQ(tips[0].committed, 1700000000) << c.track;
  }
  // Short lines and lines without an object are skipped; a tag's empty time is none.
  auto tips = refs::parse("refs/heads/x\0abc\n"s + record("refs/heads/y", "", "", "", "1") +
                          record("refs/heads/z", "def", "", "", ""));
  ASSERT_EQ(tips.size(), 1u);
  EXPECT_EQ(tips[0].name, "refs/heads/z");
  EXPECT_EQ(tips[0].committed, std::nullopt);
}

TEST(GitRefs, LocalOnlyIsKnownOnlyWhenARemoteHoldsHead) {
  const auto tips = refs::parse(record("refs/heads/pushed", "p1", "refs/remotes/origin/pushed", "", "5") +
                                record("refs/heads/ahead", "a1", "refs/remotes/origin/ahead", "[ahead 2]", "6") +
                                record("refs/heads/behind", "b1", "refs/remotes/origin/behind", "[behind 1]", "7") +
                                record("refs/heads/local", "l1", "refs/heads/pushed", "", "8") +
                                record("refs/remotes/origin/other", "r1", "", "", "9"));
  struct Case {
    std::string_view head;
    std::optional<std::string> branch;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"p1", "pushed", 0u},        // in step with its remote upstream
      {"b1", "behind", 0u},        // behind it: every commit is the remote's
      {"a1", "ahead", std::nullopt},
      {"l1", "local", std::nullopt},  // an upstream of our own holds nothing remote
      {"r1", std::nullopt, 0u},    // detached on a remote-tracking tip
      {"zz", "pushed", std::nullopt},  // the branch moved since: its tip tells nothing
  };
  for (const Case& c : cases) EXPECT_EQ(refs::known_local_only(tips, c.head, c.branch), c.expected) << c.head;
  EXPECT_EQ(refs::commit_time(tips, "r1"), 9);
  EXPECT_EQ(refs::commit_time(tips, "zz"), std::nullopt);
}

// Shared reads must give every worktree the very state git gives it alone.
class SharedInspect : public ::testing::Test {
 protected:
  testkit::TempDir dir{"quorvel-refs"};
  fs::path root = fs::canonical(dir.path());

  std::vector<DiscoveredWorktree> discovered() {
    ScanScope scope;
    (void)scope.add_root(root);
    auto d = git::discovery::discover({root}, scope, DiscoveryOptions::defaults(), CancellationToken());
    EXPECT_TRUE(d.has_value());
    return d ? d->worktrees : std::vector<DiscoveredWorktree>{};
  }

  void expect_same_as_alone() {
    git::inspect::SharedReads shared;
    auto worktrees = discovered();
    ASSERT_FALSE(worktrees.empty());
    for (const auto& w : worktrees) {
      auto alone = git::inspect::inspect_worktree(w, CancellationToken());
      auto together = git::inspect::inspect_worktree(w, CancellationToken(), &shared);
      ASSERT_TRUE(alone.has_value() && together.has_value()) << w.worktree.path;
      EXPECT_EQ(*alone, *together) << w.worktree.path;
    }
  }
};

TEST_F(SharedInspect, EveryKindOfBranchGetsGitsOwnAnswer) {
  GitRepo app = testkit::repo_with_commit(root / "app");
  app.add_origin(root / "origin.git");
  GitRepo pushed = app.add_worktree(root / "pushed", "pushed");
  pushed.commit_file("p.txt", "p\n", "p", 1'700'000'100);
  pushed.git({"push", "-q", "-u", "origin", "pushed"});
  GitRepo ahead = app.add_worktree(root / "ahead", "ahead");
  ahead.git({"push", "-q", "-u", "origin", "ahead"});
  ahead.commit_file("a.txt", "a\n", "a", 1'700'000'200);
  // One of its two commits reached another remote branch: git counts one, the track says two.
  ahead.git({"push", "-q", "origin", "HEAD:refs/heads/elsewhere"});
  ahead.commit_file("b.txt", "b\n", "b", 1'700'000'300);
  app.git({"fetch", "-q", "origin"});
  GitRepo behind = app.add_worktree(root / "behind", "behind", "HEAD~0");
  behind.git({"branch", "-q", "--set-upstream-to=origin/pushed"});
  GitRepo local = app.add_worktree(root / "local", "local");
  local.git({"branch", "-q", "--set-upstream-to=pushed"});
  local.commit_file("l.txt", "l\n", "l", 1'700'000'400);
  app.add_worktree(root / "detached", "", "origin/elsewhere");
  expect_same_as_alone();
}

TEST_F(SharedInspect, ReplacedCommitsAreLeftToGit) {
  GitRepo app = testkit::repo_with_commit(root / "app");
  app.add_origin(root / "origin.git");
  const std::string old_head = app.rev();
  app.commit_file("x.txt", "x\n", "x", 1'700'000'500);
  // HEAD now shows the pushed commit's history and date to log and rev-list.
  app.git({"replace", app.rev(), old_head});
  app.add_worktree(root / "wt", "wt");
  expect_same_as_alone();
}

// A filter driver one worktree's configuration names through a conditional include must stay
// switched off when another worktree of the repository was inspected first.
TEST_F(SharedInspect, ConditionalFilterOfOneWorktreeNeverRuns) {
  GitRepo app = testkit::repo_with_commit(root / "app");
  app.commit_file(".gitattributes", "*.txt filter=only\n", "attributes");
  app.commit_file("a.txt", "a\n", "a");
  GitRepo wt = app.add_worktree(root / "wt", "wt");
  const fs::path marker = root / "ran";
  const fs::path program = root / "clean.sh";
  testkit::write_file(program, "#!/bin/sh\ntouch '" + marker.native() + "'\ncat\n");
  ::chmod(program.c_str(), 0755);
  testkit::write_file(root / "only.cfg", "[filter \"only\"]\n\tclean = " + program.native() + "\n");
  app.git({"config", "includeIf.gitdir:" + (app / ".git/worktrees/wt").native() + ".path", (root / "only.cfg").native()});
  testkit::set_mtime(wt / "a.txt", 1'000'000'000);

  git::inspect::SharedReads shared;
  auto worktrees = discovered();
  std::sort(worktrees.begin(), worktrees.end(), [](const auto& a, const auto& b) { return a.worktree.is_main > b.worktree.is_main; });
  for (const auto& w : worktrees) {
    auto state = git::inspect::inspect_worktree(w, CancellationToken(), &shared);
    ASSERT_TRUE(state.has_value() && state->has_value()) << w.worktree.path;
    EXPECT_EQ((*state)->modified, 0u) << w.worktree.path;
  }
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace quorvel::core
