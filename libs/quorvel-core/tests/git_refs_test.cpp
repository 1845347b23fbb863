#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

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

  Discovery discovery() {
    ScanScope scope;
    (void)scope.add_root(root);
    auto d = git::discovery::discover({root}, scope, DiscoveryOptions::defaults(), CancellationToken());
    EXPECT_TRUE(d.has_value());
    return d ? std::move(*d) : Discovery{};
  }
  std::vector<DiscoveredWorktree> discovered() { return discovery().worktrees; }

  // Each worktree's state through reads shared as a scan shares them, and the same alone; the
  // shared states, in discovery's order.
  std::vector<GitState> expect_same_as_alone() { return expect_same_as_alone(discovery()); }
  std::vector<GitState> expect_same_as_alone(const Discovery& found) {
    EXPECT_FALSE(found.worktrees.empty());
    auto together = shared_states(found);
    EXPECT_EQ(together, alone_states(found));
    return together;
  }
  static std::vector<GitState> shared_states(const Discovery& found) {
    git::inspect::SharedReads shared(found.worktrees, found.repositories);
    return states(found, &shared);
  }
  static std::vector<GitState> alone_states(const Discovery& found) { return states(found, nullptr); }
  static std::vector<GitState> states(const Discovery& found, git::inspect::SharedReads* shared) {
    std::vector<GitState> out;
    for (const auto& w : found.worktrees) {
      auto state = git::inspect::inspect_worktree(w, CancellationToken(), shared);
      EXPECT_TRUE(state.has_value() && *state) << w.worktree.path;
      out.push_back(state && *state ? **state : GitState{});
    }
    return out;
  }

  // The git subcommands `work` starts, through a git on PATH that notes each and runs the real one.
  template <class Work>
  std::vector<std::string> git_commands(Work&& work) {
    const fs::path bin = root / "bin";
    const fs::path log = root / "commands";
    if (!fs::exists(bin / "git")) {
      const std::string exec_path = testkit::run_git(root, {"--exec-path"});
      const fs::path real = fs::path(exec_path.substr(0, exec_path.find('\n'))) / "git";
      // The subcommand is the first argument that is no option; -c and -C take a value.
      testkit::write_file(bin / "git", "#!/bin/sh\nsub=; skip=\nfor a in \"$@\"; do\n"
                                       "  if [ -n \"$skip\" ]; then skip=; continue; fi\n"
                                       "  case \"$a\" in -c|-C) skip=1 ;; -*) ;; *) sub=$a; break ;; esac\ndone\n"
                                       "echo \"$sub\" >> '" + log.native() + "'\nexec '" + real.native() + "' \"$@\"\n");
      ::chmod((bin / "git").c_str(), 0755);
    }
    fs::remove(log);
    const char* path = std::getenv("PATH");
    {
      testkit::ScopedEnv first("PATH", bin.native() + ":" + (path ? path : ""));
      work();
    }
    std::vector<std::string> commands;
    std::istringstream lines(fs::exists(log) ? testkit::read_file(log) : std::string());
    for (std::string line; std::getline(lines, line);) commands.push_back(line);
    return commands;
  }

  // The state of the worktree at `path` among `states`, in discovery's order of `found`.
  static const GitState& state_of(const Discovery& found, const std::vector<GitState>& states, const fs::path& path) {
    for (std::size_t i = 0; i < found.worktrees.size() && i < states.size(); ++i) {
      if (found.worktrees[i].worktree.path == path) return states[i];
    }
    throw std::runtime_error("no state for " + path.string());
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

// One status per worktree: ahead, behind, both, without an upstream, with an upstream gone from
// the remote, detached with work of its own and detached on a remote tip each get the number of
// commits no remote holds and the time of HEAD's commit that git gives each alone.
TEST_F(SharedInspect, EveryUpstreamStateGetsGitsOwnCount) {
  GitRepo app = testkit::repo_with_commit(root / "app");
  app.add_origin(root / "origin.git");
  GitRepo ahead = app.add_worktree(root / "ahead", "ahead");
  ahead.git({"push", "-q", "-u", "origin", "ahead"});
  ahead.commit_file("a1", "1", "a1", 1'700'000'010);
  ahead.commit_file("a2", "2", "a2", 1'700'000'020);
  GitRepo behind = app.add_worktree(root / "behind", "behind");
  behind.commit_file("b1", "1", "b1", 1'700'000'030);
  behind.git({"push", "-q", "-u", "origin", "behind"});
  behind.git({"reset", "-q", "--hard", "HEAD~1"});
  GitRepo both = app.add_worktree(root / "both", "both");
  both.commit_file("c1", "1", "c1", 1'700'000'040);
  both.git({"push", "-q", "-u", "origin", "both"});
  both.git({"reset", "-q", "--hard", "HEAD~1"});
  both.commit_file("c2", "2", "c2", 1'700'000'050);
  GitRepo none = app.add_worktree(root / "none", "none");
  for (int i = 0; i < 3; ++i) none.commit_file("n", std::to_string(i), "n", 1'700'000'060 + i);
  GitRepo gone = app.add_worktree(root / "gone", "gone");
  gone.commit_file("g1", "1", "g1", 1'700'000'070);
  gone.git({"push", "-q", "-u", "origin", "gone"});
  gone.commit_file("g2", "2", "g2", 1'700'000'080);
  gone.git({"push", "-q", "origin", "--delete", "gone"});
  GitRepo detached = app.add_worktree(root / "detached", "", "HEAD");
  detached.commit_file("d", "d", "d", 1'700'000'090);
  app.add_worktree(root / "on-remote", "", "origin/both");

  const Discovery found = discovery();
  const auto states = expect_same_as_alone(found);
  struct Case {
    const char* folder;
    std::uint32_t local_only;
    std::int64_t committed;
  };
  const Case cases[] = {
      {"ahead", 2, 1'700'000'020},    {"behind", 0, testkit::kGitDefaultTime}, {"both", 1, 1'700'000'050},
      {"none", 3, 1'700'000'062},     {"gone", 2, 1'700'000'080},              {"detached", 1, 1'700'000'090},
      {"on-remote", 0, 1'700'000'040}, {"app", 0, testkit::kGitDefaultTime},
  };
  for (const Case& c : cases) {
    const GitState& s = state_of(found, states, root / c.folder);
    EXPECT_EQ(s.local_only_commits, c.local_only) << c.folder;
    EXPECT_EQ(s.last_commit_ms, c.committed * 1000) << c.folder;
  }
}

// A repository no remote knows, with three worktrees (one holding a merge): one walk of its
// history answers for all of them, and neither `log` nor a count per worktree runs.
TEST_F(SharedInspect, RepositoryWithoutRemotesIsWalkedOnce) {
  GitRepo app = testkit::repo_with_commit(root / "app");
  app.commit_file("m2", "2", "m2", 1'700'000'100);
  app.commit_file("m3", "3", "m3", 1'700'000'110);
  GitRepo feature = app.add_worktree(root / "feature", "feature", "HEAD~1");
  feature.commit_file("f1", "1", "f1", 1'700'000'120);
  feature.git({"merge", "-q", "--no-edit", "main"}, 1'700'000'130);
  app.add_worktree(root / "old", "", "HEAD~2");

  const Discovery found = discovery();
  std::vector<GitState> together;
  const auto commands = git_commands([&] { together = shared_states(found); });
  EXPECT_EQ(together, alone_states(found));
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "rev-list"), 1);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "status"), 3);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "log"), 0);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "for-each-ref"), 0);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "config"), 0);  // discovery read it
  // The merge reaches all three of main's commits, its own one and itself.
  EXPECT_EQ(state_of(found, together, root / "feature").local_only_commits, 5u);
  EXPECT_EQ(state_of(found, together, root / "app").local_only_commits, 3u);
  EXPECT_EQ(state_of(found, together, root / "old").local_only_commits, 1u);
  EXPECT_EQ(state_of(found, together, root / "old").last_commit_ms, testkit::kGitDefaultTime * 1000);
}

// A HEAD that moved after discovery saw it is not among the walk's commits: git counts it.
TEST_F(SharedInspect, HeadMovedSinceDiscoveryIsCountedByGit) {
  GitRepo app = testkit::repo_with_commit(root / "app");
  GitRepo wt = app.add_worktree(root / "wt", "wt");
  const Discovery found = discovery();
  wt.commit_file("late", "late", "late", 1'700'000'200);
  const auto states = expect_same_as_alone(found);
  EXPECT_EQ(state_of(found, states, root / "wt").local_only_commits, 2u);
  EXPECT_EQ(state_of(found, states, root / "wt").last_commit_ms, 1'700'000'200'000);
}

// Worktrees whose folders are gone, each leaving its record in the repository: the changes
// staged in the record's index are counted, and one walk of the repository's history tells, for
// every detached HEAD among them, how many of its commits no branch, remote-tracking ref or tag
// holds (a branch's HEAD holds its own).
TEST_F(SharedInspect, GoneWorktreesRecordsAreReadWithOneWalkPerRepository) {
  GitRepo app = testkit::repo_with_commit(root / "app");
  GitRepo staged = app.add_worktree(root / "staged", "staged");
  staged.write("new.txt", "staged work\n");
  staged.git({"add", "new.txt"});
  GitRepo own = app.add_worktree(root / "own", "", "HEAD");
  own.commit_file("o1", "1", "only here", 1'700'000'010);
  own.commit_file("o2", "2", "only here too", 1'700'000'020);
  GitRepo tagged = app.add_worktree(root / "tagged", "", "HEAD");
  tagged.commit_file("t", "t", "tagged", 1'700'000'030);
  tagged.git({"tag", "kept"});
  app.add_worktree(root / "on-main", "", "main");
  for (const char* gone : {"staged", "own", "tagged", "on-main"}) fs::remove_all(root / gone);

  const Discovery found = discovery();
  std::vector<GitState> together;
  const auto commands = git_commands([&] { together = shared_states(found); });
  EXPECT_EQ(together, alone_states(found));
  // One walk for the live worktree's commits no remote holds, one for the gone ones' HEADs; one
  // look at each record's index.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "rev-list"), 2);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "diff-index"), 4);
  struct Case {
    const char* name;
    std::uint32_t staged;
    std::uint32_t unreferenced;
  };
  const Case cases[] = {{"staged", 1, 0}, {"own", 0, 2}, {"tagged", 0, 0}, {"on-main", 0, 0}};
  for (const Case& c : cases) {
    const GitState& state = state_of(found, together, root / c.name);
    EXPECT_EQ(state.staged, c.staged) << c.name;
    EXPECT_EQ(state.unreferenced_commits, c.unreferenced) << c.name;
  }
  // A live worktree has no such count.
  EXPECT_EQ(state_of(found, together, root / "app").unreferenced_commits, std::nullopt);
}

}  // namespace
}  // namespace quorvel::core
