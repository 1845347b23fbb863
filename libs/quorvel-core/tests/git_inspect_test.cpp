#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "git_fixture.h"
#include "quorvel/core/git/inspect.h"
#include "testkit.h"
#include "worktree_fixture.h"

using namespace quorvel::core;
namespace fs = std::filesystem;
using quorvel::testkit::GitRepo;
using quorvel::testkit::TempDir;
using quorvel::testkit::write_file;
using git::inspect::inspect_worktree;

namespace git_inspect_test {

using quorvel::testkit::ScopedEnv;

// The worktree at `path` as discovery reports it from a walk of `root`.
DiscoveredWorktree discovered(const fs::path& root, const fs::path& path) {
  // The root goes in twice: the scope bounds what may be read, and the list passed to discover()
  // names where the walk starts.
  ScanScope scope;
  (void)scope.add_root(root);
  auto d = git::discovery::discover({root}, scope, DiscoveryOptions::defaults(), CancellationToken());
  if (!d) throw std::runtime_error(d.error().message());
  for (auto& w : d->worktrees) {
    // The comparison is of exact paths, so callers must build `path` from the fixture's canonical
    // root.
    if (w.worktree.path == path) return w;
  }
  throw std::runtime_error("not discovered: " + path.string());
}

// Unwraps both layers, the error and the missing state, throwing on either so that a test can read
// fields directly. Tests that expect an error or no state call inspect_worktree themselves.
GitState inspect(const DiscoveredWorktree& w) {
  auto s = inspect_worktree(w, CancellationToken());
  if (!s) throw std::runtime_error(s.error().message());
  if (!*s) throw std::runtime_error("no state for " + w.worktree.path.string());
  return **s;
}

class Inspect : public ::testing::Test {
 protected:
  TempDir dir{"quorvel-insp"};
  // Initialised from `dir`, so it must stay declared after it. Resolving symbolic links matters
  // where the temporary folder is itself reached through one: discovered() would otherwise compare
  // two spellings of the same path and find nothing.
  fs::path root = fs::canonical(dir.path());
};

}  // namespace
using namespace git_inspect_test;

TEST_F(Inspect, HealthyWorktreeCountsWhatCouldBeLost) {
  GitRepo app = quorvel::testkit::repo_with_commit(root / "app");
  // Committed before the worktree is added, so that the worktree's checkout has the same ignore
  // rules.
  app.commit_file(".gitignore", ".env\nnode_modules/\n*.scratch\n", "ignore");
  app.add_origin(root / "origin.git");
  GitRepo wt = app.add_worktree(root / "wt", "feat");
  // The push comes before the two commits, which puts the branch exactly 2 ahead of origin/feat
  // and 0 behind, with both commits on no remote.
  wt.git({"push", "-q", "-u", "origin", "feat"});
  wt.commit_file("one.txt", "1\n", "one", 1'700'000'000);
  wt.commit_file("two.txt", "2\n", "two", 1'700'000'100);
  wt.write("stash.txt", "s\n");
  // `-u` moves stash.txt into the stash, so it adds to the stash count and not to the untracked
  // files. It must run before the edits below, or it would take them too.
  wt.git({"stash", "push", "-q", "-u"});
  wt.write("README.md", "changed\n");
  wt.write("staged.txt", "x\n");
  wt.git({"add", "staged.txt"});
  wt.write("loose.txt", "u\n");
  wt.write(".env", "KEY=1\n");
  wt.write("node_modules/pkg/index.js", "\n");
  wt.write("notes.scratch", "\n");
  app.git({"fetch", "-q", "origin"});
  // Has to follow the fetch, which rewrites FETCH_HEAD and its time. The file lies in the main
  // repository's .git, yet its time is expected in the linked worktree's state.
  quorvel::testkit::set_mtime(app / ".git" / "FETCH_HEAD", 1'650'000'000);

  GitState s = inspect(discovered(root, root / "wt"));
  EXPECT_EQ(s.modified, 1u);
  EXPECT_EQ(s.staged, 1u);
  EXPECT_EQ(s.untracked, 1u);
  // An ignored folder counts once, whatever it holds: .env, node_modules/ and notes.scratch make
  // 3.
  EXPECT_EQ(s.ignored, 3u);
  EXPECT_EQ(s.stashes, 1u);
  EXPECT_EQ(s.conflicted, 0u);
  EXPECT_EQ(s.upstream, "origin/feat");
  EXPECT_EQ(s.ahead, 2u);
  EXPECT_EQ(s.behind, 0u);
  EXPECT_EQ(s.local_only_commits, 2u);
  // Commit times are in seconds and the state is in milliseconds, so 1'700'000'100 becomes
  // 1'700'000'100'000. It is the time of the second commit, the later one.
  EXPECT_EQ(s.last_commit_ms, 1'700'000'100'000);
  EXPECT_EQ(s.remote_refs_fetched_at_ms, 1'650'000'000'000);
  EXPECT_EQ(s.merged_into, std::nullopt);
  ASSERT_EQ(s.valuable_ignored.size(), 1u);
  EXPECT_EQ(s.valuable_ignored[0].path, ".env");
  EXPECT_EQ(s.regenerable_ignored, (std::vector<fs::path>{"node_modules/"}));  // git's final slash kept
  EXPECT_EQ(s.unknown_ignored, (std::vector<fs::path>{"notes.scratch"}));
  EXPECT_TRUE(s.not_in_repository.empty());
}

// With no commit for HEAD to name, the fields read from history are empty rather than 0, while the
// working files are still counted.
TEST_F(Inspect, RepositoryWithoutCommitsRunsOnlyStatus) {
  GitRepo fresh = GitRepo::init(root / "fresh");
  fresh.write("draft.md", "x\n");
  GitState s = inspect(discovered(root, root / "fresh"));
  EXPECT_EQ(s.untracked, 1u);
  EXPECT_EQ(s.last_commit_ms, std::nullopt);
  EXPECT_EQ(s.local_only_commits, std::nullopt);
  EXPECT_EQ(s.merged_into, std::nullopt);
  EXPECT_EQ(s.remote_refs_fetched_at_ms, std::nullopt);
}

TEST_F(Inspect, SquashMergedBranchIsFoundButNotThroughABrokenLink) {
  GitRepo app = quorvel::testkit::repo_with_commit(root / "app");
  app.add_origin(root / "origin.git");
  GitRepo topic = app.add_worktree(root / "topic", "topic");
  for (int i = 0; i < 3; ++i) topic.commit_file("t" + std::to_string(i), std::to_string(i), "t");
  // Squashing puts the changes of all three commits into one new commit on main. None of topic's
  // own commits becomes reachable from main, so they still count as 3 local ones and the merge has
  // to be recognised in another way.
  app.git({"merge", "-q", "--squash", "topic"});
  app.commit("squashed topic");
  // The expected target is origin/main, so the squashed commit has to reach the remote-tracking
  // branch too.
  app.push("main");

  GitState s = inspect(discovered(root, root / "topic"));
  EXPECT_EQ(s.local_only_commits, 3u);
  EXPECT_EQ(s.merged_into, (MergedInto{"origin/main", "squash merge"}));

  // Point topic's .git at another worktree's admin folder: its own admin folder still names it.
  GitRepo other = app.add_worktree(root / "other", "other");
  write_file(root / "topic" / ".git", "gitdir: " + quorvel::testkit::admin_dir_of(root / "other").string() + "\n");
  auto broken = discovered(root, root / "topic");
  ASSERT_EQ(broken.worktree.link_state, LinkState::broken_backlink);
  GitState b = inspect(broken);
  // The count is still topic's own, although its .git file now leads to other's admin folder. Only
  // the merge answer is withheld.
  EXPECT_EQ(b.local_only_commits, 3u);
  EXPECT_EQ(b.merged_into, std::nullopt);
}

// The default branch is read only where refs/remotes/origin/HEAD can exist: packing the refs
// keeps that symbolic ref loose, and a repository whose remote names no default has none.
TEST_F(Inspect, MergedBranchFoundWithPackedRefsAndNoneWithoutADefaultBranch) {
  GitRepo app = quorvel::testkit::repo_with_commit(root / "app");
  app.add_origin(root / "origin.git");
  GitRepo topic = app.add_worktree(root / "topic", "topic");
  for (int i = 0; i < 2; ++i) topic.commit_file("t" + std::to_string(i), std::to_string(i), "t");
  app.git({"merge", "-q", "--squash", "topic"});
  app.commit("squashed topic");
  app.push("main");
  app.git({"pack-refs", "--all"});

  GitState packed = inspect(discovered(root, root / "topic"));
  EXPECT_EQ(packed.local_only_commits, 2u);
  EXPECT_EQ(packed.merged_into, (MergedInto{"origin/main", "squash merge"}));

  // Deletes only the symbolic ref that names the default branch. origin/main itself stays, so the
  // count of local commits is still 2 and only the merge answer goes.
  app.git({"remote", "set-head", "origin", "--delete"});
  GitState none = inspect(discovered(root, root / "topic"));
  EXPECT_EQ(none.local_only_commits, 2u);
  EXPECT_EQ(none.merged_into, std::nullopt);
}

TEST_F(Inspect, NoStateAndNoGitWhereGitCannotBeAsked) {
  quorvel::testkit::StandinFolder standins({"git"});
  fs::path log = root / "git.log";
  ScopedEnv path("PATH", standins.path().string());
  ScopedEnv logged("STANDIN_LOG", log.string());
  // This folder exists, so the cases that use it get no state because of their link state or an
  // unset folder, not because the path is missing.
  fs::create_directories(root / "here");

  // A false flag leaves that folder unset. The two paths set here are never created on disk.
  auto make = [&](LinkState state, bool admin, bool common) {
    DiscoveredWorktree w;
    w.worktree.path = root / "here";
    w.worktree.link_state = state;
    if (admin) w.admin_dir = root / "admin";
    if (common) w.common_dir = root / "common";
    return w;
  };
  // Both repository folders are set, which leaves the absent worktree folder as the difference
  // from `here`.
  auto gone = [&](LinkState state) {
    DiscoveredWorktree w = make(state, true, true);
    w.worktree.path = root / "gone";
    return w;
  };
  const DiscoveredWorktree cases[] = {
      make(LinkState::missing_directory, true, true),
      make(LinkState::missing_repository, true, true),
      make(LinkState::broken_backlink, false, true),
      make(LinkState::unregistered, true, false),
      // A folder removed since discovery: git would fail to start in it, which is no failure of
      // git's but this worktree's.
      gone(LinkState::unregistered),
      gone(LinkState::healthy),
      gone(LinkState::broken_backlink),
  };
  for (const auto& w : cases) {
    auto s = inspect_worktree(w, CancellationToken());
    // Having no state is a success with an empty value, not an error.
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, std::nullopt) << static_cast<int>(w.worktree.link_state);
  }
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(Inspect, OutputCutAtTheCapIsNoAnswer) {
  quorvel::testkit::StandinFolder standins({"git"});
  ScopedEnv path("PATH", standins.path().string());
  fs::create_directories(root / "here");
  DiscoveredWorktree healthy;
  healthy.worktree.path = root / "here";
  DiscoveredWorktree unregistered = healthy;
  unregistered.worktree.link_state = LinkState::unregistered;
  unregistered.common_dir = root / "common";

  // The same stand-in answers in full: a state comes back, so the cut is what takes it away.
  std::string small("# branch.oid (initial)\0# branch.head main\0? new.txt\0", 46);
  write_file(root / "small", small);
  {
    // The inner scope ends this setting before the larger output is chosen below.
    ScopedEnv out("STANDIN_STDOUT_FILE", (root / "small").string());
    auto s = inspect_worktree(healthy, CancellationToken());
    ASSERT_TRUE(s && *s);
    EXPECT_EQ((*s)->untracked, 1u);
  }
  // The run of f's is as long as the cap by itself, so with the text around it the output must
  // exceed the cap.
  std::string big = small + "? " + std::string(kDefaultMaxOutput, 'f') + '\0';
  write_file(root / "big", big);
  ScopedEnv out("STANDIN_STDOUT_FILE", (root / "big").string());
  // Ordinary and unregistered worktrees are both tried, since neither may turn a truncated listing
  // into a count that is too low.
  for (const auto* w : {&healthy, &unregistered}) {
    auto s = inspect_worktree(*w, CancellationToken());
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, std::nullopt);
  }
}

TEST_F(Inspect, CancellingWhileStatusRunsIsTheCancelledError) {
  quorvel::testkit::StandinFolder standins({"git"});
  fs::path log = root / "git.log";
  ScopedEnv path("PATH", standins.path().string());
  ScopedEnv logged("STANDIN_LOG", log.string());
  ScopedEnv sleep("STANDIN_SLEEP_MS", "60000");
  DiscoveredWorktree w;
  w.worktree.path = root;
  CancellationToken token;
  std::thread canceller([&] {
    // The stand-in makes the log before it writes its line: wait for the whole line.
    while (!fs::exists(log) || quorvel::testkit::read_file(log).find('\n') == std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    token.cancel();
  });
  auto s = inspect_worktree(w, token);
  // Joined before any ASSERT, because a failed one returns from the test, and destroying a thread
  // that is still joinable terminates the process.
  canceller.join();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), Error::Kind::cancelled);
  // The filter drivers are listed just before status: the cancellation met that listing.
  EXPECT_NE(quorvel::testkit::read_file(log).find("config --name-only -z --get-regexp"), std::string::npos);
}

TEST_F(Inspect, UnregisteredFolderListsFilesTheRepositoryDoesNotHold) {
  // A temporary folder of the test's own, so that the check for leftovers at the end sees nothing
  // from other programs.
  fs::path tmp = dir.dir("tmp");
  ScopedEnv tmpdir("TMPDIR", tmp.string());
  GitRepo app = quorvel::testkit::repo_with_commit(root / "app");
  app.commit_file(".gitignore", ".env\nbuild/\n", "ignore");
  app.commit_file("kept.txt", "kept\n", "kept");
  app.commit_file("reflog.txt", "only in the reflog\n", "soon dropped");
  // Takes the last commit off the branch but leaves its objects in the store, where the reflog
  // still reaches them.
  app.git({"reset", "-q", "--hard", "HEAD~1"});
  GitRepo wt = app.add_worktree(root / "wt", "wt");
  // Removes the worktree's record from the repository while its files stay, which is what makes
  // the folder unregistered.
  quorvel::testkit::drop_admin(root / "wt");

  wt.write("README.md", "edited\n");
  wt.write("new.txt", "new\n");
  wt.write("loose.txt", "written to the store, never committed\n");
  // Stores the file's content as a blob that no commit or ref reaches.
  app.git({"hash-object", "-w", (root / "wt" / "loose.txt").string()});
  wt.write("reflog.txt", "only in the reflog\n");
  wt.write("line\nfeed", "kept\n");
  wt.write("\"quoted\"", "kept\n");  // git would read this line as the file kept.txt
  wt.write("zz-extra.txt", "extra\n");
  wt.write(".env", "KEY=1\n");
  wt.write("build/out.o", "o\n");

  auto w = discovered(root, root / "wt");
  ASSERT_EQ(w.worktree.link_state, LinkState::unregistered);
  GitState s = inspect(w);
  EXPECT_EQ(s.untracked, 6u);  // README.md, new, loose, line feed, quoted, zz-extra
  // Being in the object store is not enough: loose.txt is listed although its blob exists, while
  // reflog.txt is not, since a commit in the reflog has it. The first two names are listed
  // although their content equals the committed kept.txt, because such names can't be handed to
  // git one per line.
  EXPECT_EQ(s.not_in_repository, (std::vector<fs::path>{"\"quoted\"", "line\nfeed", "README.md", "loose.txt", "new.txt"}));
  EXPECT_EQ(s.ignored, 2u);
  ASSERT_EQ(s.valuable_ignored.size(), 1u);
  EXPECT_EQ(s.valuable_ignored[0].path, ".env");
  EXPECT_EQ(s.regenerable_ignored, (std::vector<fs::path>{"build"}));  // without the final slash
  // README.md was edited but appears among the untracked files: an unregistered folder has no
  // index of its own to be modified against.
  EXPECT_EQ(s.modified, 0u);
  EXPECT_EQ(s.upstream, std::nullopt);
  EXPECT_EQ(s.local_only_commits, std::nullopt);
  EXPECT_EQ(s.last_commit_ms, std::nullopt);
  // The private index folder is gone, and git never made an index for the folder.
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_FALSE(fs::exists(app / ".git" / "index.lock"));
}

TEST_F(Inspect, UnregisteredFolderOfTwentyThousandFilesIsTheLimit) {
  GitRepo app = GitRepo::init(root / "app");
  // Commits exactly as many files as the limit allows, so the limit itself is still accepted and a
  // single extra file passes it.
  quorvel::testkit::commit_files(app, "many", git::inspect::kMaxUnregisteredFiles);
  app.add_worktree(root / "wt", "wt");
  quorvel::testkit::drop_admin(root / "wt");
  auto w = discovered(root, root / "wt");

  GitState s = inspect(w);  // every file is examined, and every one is held
  EXPECT_EQ(s.untracked, 0u);

  // `w` is used again without a new discovery, as the files are counted at inspection. Over the
  // limit there is no state at all, not a partial one.
  write_file(root / "wt" / "one-more", "x\n");
  auto over = inspect_worktree(w, CancellationToken());
  ASSERT_TRUE(over);
  EXPECT_EQ(*over, std::nullopt);
}

TEST_F(Inspect, FailedStatusIsNoAnswerButUnreadableLogOnlyDropsItsField) {
  quorvel::testkit::StandinFolder standins({"git"});
  fs::path log = root / "git.log";
  ScopedEnv path("PATH", standins.path().string());
  ScopedEnv logged("STANDIN_LOG", log.string());
  DiscoveredWorktree w;
  w.worktree.path = root;
  // Every command prints this status: `log` and `rev-list` then get text that is no number.
  using namespace std::string_literals;
  // The text is split before the `1` on purpose: written in one literal, `\01` would be read as a
  // single octal escape instead of a NUL and a digit. The `s` suffix keeps the embedded NULs,
  // which a plain C string would end at.
  std::string status = "# branch.oid 1111111111111111111111111111111111111111\0# branch.head main\0"
                       "1 .M N... 100644 100644 100644 aaaa bbbb a.txt\0? new.txt\0"s;
  write_file(root / "status", status);
  ScopedEnv out("STANDIN_STDOUT_FILE", (root / "status").string());
  {
    ScopedEnv failing("STANDIN_EXIT", "1");
    auto s = inspect_worktree(w, CancellationToken());
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, std::nullopt);
  }
  GitState s = inspect(w);
  EXPECT_EQ(s.modified, 1u);
  EXPECT_EQ(s.untracked, 1u);
  EXPECT_EQ(s.last_commit_ms, std::nullopt);
  EXPECT_EQ(s.local_only_commits, std::nullopt);
  EXPECT_EQ(s.merged_into, std::nullopt);
  // The log proves that both history commands were started, so the empty fields come from output
  // that couldn't be read, not from a skipped step.
  std::string ran = quorvel::testkit::read_file(log);
  EXPECT_NE(ran.find("log -1 --format=%ct HEAD"), std::string::npos);
  EXPECT_NE(ran.find("rev-list --count HEAD --not --remotes"), std::string::npos);
}

// A folder the user can't enter is this worktree's problem, not a git that can't be started.
TEST_F(Inspect, FolderThatCannotBeEnteredHasNoState) {
  GitRepo app = quorvel::testkit::repo_with_commit(root / "app");
  // Discovery has to come before the mode change, since it must read the folder itself.
  auto w = discovered(root, root / "app");
  ASSERT_EQ(::chmod(app.path().c_str(), 0), 0);
  // Root may enter a folder whatever its mode, so without dropping that privilege the test would
  // prove nothing when run as root. The three possible outcomes come back as text: an error's
  // message, "a state" or "none".
  std::string seen = quorvel::testkit::run_without_dac_override([&] {
    auto s = inspect_worktree(w, CancellationToken());
    if (!s) return s.error().message();
    return std::string(*s ? "a state" : "none");
  });
  ::chmod(app.path().c_str(), 0755);
  EXPECT_EQ(seen, "none");
}

// Only a git that can't be started in a folder it could enter fails the inspection.
TEST_F(Inspect, MissingGitIsTheSpawnError) {
  TempDir empty;
  // PATH holds one empty folder, so no git can be found, while the worktree's folder exists and
  // can be entered.
  ScopedEnv path("PATH", empty.path().string());
  DiscoveredWorktree w;
  w.worktree.path = root;
  auto s = inspect_worktree(w, CancellationToken());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), Error::Kind::spawn);
}

// Git prints paths as raw bytes. Read back lossily, a worktree whose path is not UTF-8 lost its
// admin folder, and with it its state; file names kept lossily named files that do not exist.
TEST_F(Inspect, NamesThatAreNotUtf8KeepTheirBytes) {
  GitRepo app = quorvel::testkit::repo_with_commit(root / "app");
  app.commit_file(".gitignore", "*.log\n", "ignore");
  // The byte 0xff never occurs in valid UTF-8, so any lossy conversion would change this path.
  GitRepo odd = app.add_worktree(root / "wt-\xff", "odd");
  odd.write("README.md", "changed\n");
  // The walk covers only `app`, and the worktree lies beside it, so its path has to come from the
  // repository's records rather than from the folder walk.
  auto listed = discovered(root / "app", root / "wt-\xff");
  ASSERT_EQ(listed.worktree.link_state, LinkState::healthy);
  EXPECT_EQ(inspect(listed).modified, 1u);

  app.add_worktree(root / "gone-admin", "gone-admin");
  quorvel::testkit::drop_admin(root / "gone-admin");
  // 0xe9 opens a three-byte sequence in UTF-8, but a dot follows it, so the name is not valid
  // UTF-8.
  write_file(root / "gone-admin" / "caf\xe9.txt", "new\n");
  write_file(root / "gone-admin" / "\xff.log", "log\n");
  auto w = discovered(root, root / "gone-admin");
  ASSERT_EQ(w.worktree.link_state, LinkState::unregistered);
  GitState s = inspect(w);
  // Compared byte for byte: a replacement character in place of 0xe9 would make the paths differ.
  EXPECT_EQ(s.not_in_repository, (std::vector<fs::path>{"caf\xe9.txt"}));
  EXPECT_EQ(s.unknown_ignored, (std::vector<fs::path>{"\xff.log"}));
}
