// Git upkeep on real repositories with a local bare origin, real git and git-lfs linked into a
// temporary system root (stand-ins where git-lfs would have to reach a server), and the readers
// of git-lfs's output.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "fixture_command.h"
#include "git_fixture.h"
#include "quorvel/core/size.h"
#include "quorvel/tools/git.h"
#include "quorvel/tools/runner.h"
#include "tools_fixture.h"

namespace quorvel::tools::git {
namespace git_test {

using test::find;
using test::ids;
using test::details;

namespace fs = std::filesystem;
using core::ReasonCode;
using test::ScopedEnv;
using test::ToolRoot;
using testkit::GitRepo;

// 2024-01-10 00:00:00 UTC, a week after the fixture's commits.
constexpr std::int64_t kNowMs = 1704844800000;

TEST(GitUpkeepReaders, LfsWouldPrune) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"prune: 3 local objects, 1 retained, done.\nprune: 2 files would be pruned (1.5 MB)\n", 1500000},
      {"prune: 1 file would be pruned (12 B)\r\nprune: 9 files would be pruned (9 GB)", 12},
      {"x would be pruned (7 KB", 7000},                       // no closing bracket: to the end
      {"would be pruned (junk)\nwould be pruned (2 kB)", 2000},  // the first line that gives a size
      {"prune: 0 files would be pruned (0 B)", 0},
      {"prune: 3 local objects, 3 retained, done.", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lfs_would_prune(c.text), c.bytes) << c.text;
}

TEST(GitUpkeepReaders, LfsRemotesCanVerify) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"git-lfs/3.3.0\nEndpoint=https://h.example/r.git/info/lfs (auth=none)\nLocalWorkingDir=/r\n", true},
      {"Endpoint=ssh://git@h.example/r.git (auth=none)\r\n", true},
      {"Endpoint (origin)=http://h.example/a (auth=basic)\nEndpoint (fork)=https://h.example/b\n", true},
      {"Endpoint=https://h.example/a\nEndpoint (local)=/srv/repo.git/info/lfs (auth=none)\n", false},
      {"Endpoint=file:///srv/repo.git/info/lfs\n", false},
      {"Endpoint=\n", false},
      {"Endpoint= (auth=none)\n", false},
      {"LocalWorkingDir=/r\nEndpointX=https://h.example\n", false},
      {"Endpoint (=https://h.example\n", true},  // "Endpoint (" is the shortest key that counts
      {"Endpoint(origin)=/srv/r\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lfs_remotes_can_verify(c.text), c.ok) << c.text;
}

TEST(GitUpkeepReaders, LeafAndTheShownSize) {
  EXPECT_EQ(leaf("/w/repo"), "repo");
  EXPECT_EQ(leaf("/w/repo/"), "repo");
  EXPECT_EQ(leaf("/w/r\xff"), "r\xEF\xBF\xBD");
  EXPECT_EQ(leaf("/"), "/");
  EXPECT_EQ(leaf("/w/.."), "/w/..");
  EXPECT_FALSE(shows_git_folder(499'999'999));
  EXPECT_TRUE(shows_git_folder(500'000'000));  // exactly the limit is shown
  EXPECT_TRUE(shows_git_folder(500'000'001));
}

// One repository holding a branch of every kind, with a local bare origin.
class GitBranchesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.link_real("git", "/usr/bin/git");
    base = repo.commit_file("a", "1", "base");
    repo.branch("done");  // merged into main and on the remote

    on_branch("rebased", [&] { rebased = repo.commit_file("r", "r\n", "rebased change"); });
    repo.git({"cherry-pick", rebased}, testkit::kGitDefaultTime + 60);

    on_branch("squashed", [&] {
      repo.commit_file("s1", "1\n", "squash one");
      squashed = repo.commit_file("s2", "2\n", "squash two");
    });
    repo.git({"merge", "--squash", "squashed"});
    repo.commit("squashed in");

    on_branch("topic", [&] { topic = repo.commit_file("t", "t\n", "topic work"); });
    on_branch("claude/one", [&] { one = repo.commit_file("o", "o\n", "agent one"); });
    repo.branch("claude/zero", topic);  // every commit also on "topic"
    repo.add_worktree(dir / "wt", "wt", base);
    repo.add_origin(dir / "origin.git", "main");
    repo.push("done");
    for (const char* tag : {"main", "wt", "done"}) repo.git({"tag", tag, base});
  }

  template <class F>
  void on_branch(const char* name, F&& work) {
    repo.branch(name, base);
    repo.checkout(name);
    work();
    repo.checkout("main");
  }

  std::string id(std::string_view branch) const { return "git:branch:" + repo.path().native() + ":" + std::string(branch); }

  ToolRoot root;
  testkit::TempDir dir{"quorvel-upkeep"};
  GitRepo repo = GitRepo::init(dir / "repo");
  std::string base, rebased, squashed, topic, one;
  core::CancellationToken token;
};

TEST_F(GitBranchesTest, EachKindOfBranch) {
  auto items = discover(repo.path(), token, kNowMs);
  // Listing order; main (the default), topic (unmerged, no agent's) and wt (a worktree's) are
  // never offered, tags of the same names notwithstanding.
  EXPECT_EQ(ids(items), (std::vector<std::string>{id("claude/one"), id("claude/zero"), id("done"), id("rebased"),
                                                  id("squashed")}));
  auto hint = [&](const char* name, const std::string& sha) {
    return "its reflog goes too; `git -C " + repo.path().native() + " branch " + name + " " + sha + "` makes it again";
  };
  const std::string agent =
      "left by an agent (Claude Code) with no worktree; deleted with `git update-ref -d`, because git refuses to "
      "delete an "
      "unmerged branch otherwise";

  const auto* e = find(items, id("done"));
  ASSERT_TRUE(e);
  EXPECT_EQ(details(*e), (std::vector<std::string>{
                             "merged into main and on a remote (never fetched); deleted with `git branch -d`, which "
                             "refuses an unmerged branch",
                             hint("done", base)}));
  EXPECT_EQ(e->assessment.risk, core::RiskClass::review);
  EXPECT_EQ(e->label, "done");
  EXPECT_EQ(e->path, repo.path());
  EXPECT_EQ(e->bytes, 0u);
  EXPECT_EQ(e->fingerprint, base);
  ASSERT_TRUE(e->action);
  const auto& action = std::get<GitBranchDelete>(e->action->value);
  EXPECT_EQ(action.repo, repo.path());
  EXPECT_EQ(action.branch, "refs/heads/done");  // the exact ref, never its text
  EXPECT_EQ(action.sha, base);
  EXPECT_FALSE(action.force);

  e = find(items, id("rebased"));
  ASSERT_TRUE(e);
  EXPECT_EQ(details(*e)[0],
            "its changes are already in main (rebased, never fetched); git calls it unmerged, so it is deleted with "
            "`git update-ref -d`");
  EXPECT_TRUE(std::get<GitBranchDelete>(e->action->value).force);

  e = find(items, id("squashed"));
  ASSERT_TRUE(e);
  EXPECT_EQ(details(*e), (std::vector<std::string>{"its changes are already in main (squash merge, never fetched); git "
                                                   "calls it unmerged, so it is deleted with `git update-ref -d`",
                                                   hint("squashed", squashed)}));

  e = find(items, id("claude/one"));
  ASSERT_TRUE(e);
  EXPECT_EQ(details(*e),
            (std::vector<std::string>{
                "1 commit in no other branch or remote would be lost (newest: \"agent one\"); look before deleting",
                agent, hint("claude/one", one)}));
  EXPECT_EQ(e->assessment.reasons[0].code, ReasonCode::local_only_commits);
  EXPECT_EQ(e->assessment.reasons[1].code, ReasonCode::official_cleanup_only);
  EXPECT_EQ(e->assessment.reasons[2].code, ReasonCode::missing_evidence);
  EXPECT_TRUE(std::get<GitBranchDelete>(e->action->value).force);

  e = find(items, id("claude/zero"));
  ASSERT_TRUE(e);
  EXPECT_EQ(details(*e)[0], "not merged, but every commit on it is also in another branch or on a remote");
}

TEST_F(GitBranchesTest, NameThatIsNotUtf8IsShownOnlyAndItsTwinSurvives) {
  // "feat\xff" was squash-merged; "feat\uFFFD" (the name with a replacement character) is the
  // user's own unmerged work. Before, the listing was read as text: "feat\xff" was offered as
  // "feat\uFFFD", and its deletion took the twin, whose commit went at the next gc.
  const std::string bad = "feat\xff", twin = "feat\xEF\xBF\xBD";
  std::string merged, own;
  on_branch(bad.c_str(), [&] { merged = repo.commit_file("f", "f\n", "feature"); });
  repo.git({"merge", "--squash", bad});
  repo.commit("feature squashed in");
  on_branch(twin.c_str(), [&] { own = repo.commit_file("mine", "mine\n", "my own work"); });
  // The squash reaches the remote's main (named in full: a tag is called main too).
  repo.git({"push", "-q", "origin", "refs/heads/main"});

  auto items = discover(repo.path(), token, kNowMs);
  EXPECT_FALSE(find(items, id(twin)));
  const auto* shown = find(items, id("feat\\xFF"));
  ASSERT_TRUE(shown) << ::testing::PrintToString(ids(items));
  EXPECT_EQ(shown->label, "feat\\xFF");
  EXPECT_FALSE(shown->action);
  EXPECT_EQ(shown->assessment.risk, core::RiskClass::blocked);
  EXPECT_EQ(details(*shown), (std::vector<std::string>{
                                 "its name is not valid UTF-8, so Quorvel only shows it and never deletes it; delete "
                                 "it with git yourself if you no longer need it"}));

  // Every offered item cleaned as the executor runs it, then git's garbage collected.
  for (const auto& item : items) {
    auto lines = item.commands();
    if (!lines) continue;
    for (const auto& line : *lines) {
      auto out = testkit::run_fixture(core::CommandSpec(line[0]).args(std::vector<std::string>(line.begin() + 1, line.end())));
      ASSERT_TRUE(out && out->succeeded()) << item.id;
    }
  }
  repo.git({"reflog", "expire", "--expire=now", "--all"});
  repo.git({"gc", "--prune=now", "--quiet"});
  EXPECT_EQ(repo.rev(twin), own);
  EXPECT_EQ(repo.rev(bad), merged);
  EXPECT_EQ(repo.git({"show", own + ":mine"}), "mine\n");
  EXPECT_EQ(repo.git({"branch", "--list", "claude/one"}), "");  // the offered items did go
}

TEST(GitBranchNames, InvalidBytesEscaped) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"feat\xff", "feat\\xFF"},
      {"caf\xC3\xA9-\x80x", "caf\xC3\xA9-\\x80x"},      // a valid sequence kept whole
      {"a\xC3", "a\\xC3"},                               // cut short at the end
      {"\xE0\x80\x80", "\\xE0\\x80\\x80"},               // an overlong form is no character
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},               // nor is a surrogate
      {"\xF0\x9F\x98\x80\xF5", "\xF0\x9F\x98\x80\\xF5"},  // four bytes kept, a byte no sequence begins with
  };
  for (const auto& c : cases) EXPECT_EQ(escaped_name(c.name), c.shown) << c.shown;
}

TEST_F(GitBranchesTest, TwoOwnCommitsArePlural) {
  repo.checkout("claude/one");
  repo.commit_file("o2", "2\n", "agent two");
  repo.checkout("main");
  auto items = discover(repo.path(), token, kNowMs);
  const auto* e = find(items, id("claude/one"));
  ASSERT_TRUE(e);
  EXPECT_EQ(details(*e)[0],
            "2 commits in no other branch or remote would be lost (newest: \"agent two\"); look before deleting");
}

TEST_F(GitBranchesTest, NoOriginHeadNoBranchItems) {
  repo.git({"remote", "set-head", "origin", "-d"});
  EXPECT_TRUE(discover(repo.path(), token, kNowMs).empty());
}

TEST_F(GitBranchesTest, FetchNoteFromFetchHead) {
  auto fetch_head = repo.path() / ".git/FETCH_HEAD";
  auto note = [&] { return details(*find(discover(repo.path(), token, kNowMs), id("done")))[0]; };
  testkit::write_file(fetch_head, "");
  testkit::set_mtime(fetch_head, kNowMs / 1000 - 3 * 86400 - 100);
  EXPECT_NE(note().find("(last fetched 3 days ago)"), std::string::npos) << note();
  testkit::set_mtime(fetch_head, kNowMs / 1000 + 86400 * 5);
  EXPECT_NE(note().find("(last fetched 0 days ago)"), std::string::npos) << note();
}

TEST_F(GitBranchesTest, LinkedWorktreeIsExaminedForBranches) {
  // Its .git is a file: no size or LFS item, but the branches are looked at from there.
  auto items = discover(dir / "wt", token, kNowMs);
  std::vector<std::string> expected;
  for (const char* name : {"claude/one", "claude/zero", "done", "rebased", "squashed"}) {
    expected.push_back("git:branch:" + (dir / "wt").native() + ":" + name);
  }
  EXPECT_EQ(ids(items), expected);  // its own branch "wt" is in use
}

TEST_F(GitBranchesTest, InheritedGitVariablesDoNotRelocate) {
  auto other = GitRepo::init(dir / "other");
  other.commit_file("x", "x", "other");
  auto expected = ids(discover(repo.path(), token, kNowMs));
  for (auto [name, value] : {std::pair<const char*, std::string>{"GIT_DIR", (dir / "other/.git").native()},
                             {"GIT_OBJECT_DIRECTORY", (dir / "other/.git/objects").native()},
                             {"GIT_CONFIG_PARAMETERS", "'remote.origin.fetch'='x'"},
                             {"GIT_WORK_TREE", (dir / "other").native()}}) {
    ScopedEnv set(name, value);
    EXPECT_EQ(ids(discover(repo.path(), token, kNowMs)), expected) << name;
  }
}

// Was: upkeep's `git log` read the repository's log.showSignature and ran its gpg.program for a
// signed commit on an agent branch, during a read-only scan.
TEST_F(GitBranchesTest, ASignedCommitRunsNoProgramTheRepositoryNames) {
  const fs::path marker = dir / "gpg-ran";
  const fs::path gpg = dir.file("gpg", "#!/bin/sh\necho \"$*\" >> '" + marker.native() + "'\n");
  ::chmod(gpg.c_str(), 0755);
  const std::string body = "tree " + repo.rev(one + "^{tree}") + "\nparent " + one +
                           "\nauthor T <t@e> 1704000000 +0000\ncommitter T <t@e> 1704000000 +0000\n"
                           "gpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEE\n"
                           " -----END PGP SIGNATURE-----\n\nsigned agent work\n";
  const fs::path object = dir.file("signed", body);
  std::string signed_commit = repo.git({"hash-object", "-t", "commit", "-w", object.native()});
  signed_commit.pop_back();
  repo.git({"update-ref", "refs/heads/claude/signed", signed_commit});
  repo.git({"config", "log.showSignature", "true"});
  repo.git({"config", "gpg.program", gpg.native()});
  // The fixture's own git does run it: the repository really names a program.
  repo.git({"log", "-1", "--format=%s", signed_commit});
  ASSERT_TRUE(fs::exists(marker));
  fs::remove(marker);

  auto items = discover(repo.path(), token, kNowMs);
  const auto* item = find(items, id("claude/signed"));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(details(*item)[0],
            "1 commit in no other branch or remote would be lost (newest: \"signed agent work\"); look before deleting");
  EXPECT_FALSE(fs::exists(marker)) << testkit::read_file(marker);
}

// A hint is a command line that runs as shown, whatever the path or branch name holds.
TEST_F(GitBranchesTest, HintsAreShellWords) {
  auto spaced = GitRepo::init(dir / "my repo");
  spaced.commit_file("a", "1", "base");
  spaced.branch("claude/a;b", spaced.rev());
  spaced.checkout("claude/a;b");
  const std::string sha = spaced.commit_file("b", "2", "agent");
  spaced.checkout("main");
  spaced.add_origin(dir / "spaced-origin.git", "main");
  auto items = discover(spaced.path(), token, kNowMs);
  const auto* item = find(items, "git:branch:" + spaced.path().native() + ":claude/a;b");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(details(*item).back(),
            "its reflog goes too; `git -C '" + spaced.path().native() + "' branch 'claude/a;b' " + sha +
                "` makes it again");
}

TEST_F(GitBranchesTest, ManyBranchesOnlyTheFirst200Lines) {
  std::string refs;
  for (int i = 0; i < 250; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "b%03d", i);
    refs += "create refs/heads/" + std::string(name) + " " + base + "\n";
  }
  testkit::run_git(repo.path(), {"update-ref", "--stdin"}, testkit::kGitDefaultTime, refs);
  auto items = discover(repo.path(), token, kNowMs);
  ASSERT_EQ(items.size(), 200u);
  EXPECT_EQ(items.front().label, "b000");
  EXPECT_EQ(items.back().label, "b199");
}

TEST_F(GitBranchesTest, CancelledBetweenBranches) {
  // git behind a wrapper that says when a branch's first question starts and then waits a
  // little, so the token is set while the first branch is examined.
  fs::remove(root.bin() / "git");
  auto marker = dir / "asked";
  testkit::write_file(root.bin() / "git",
                      "#!/bin/sh\ncase \"$*\" in *merge-base*) echo x >> '" + marker.native() +
                          "'; sleep 0.3;; esac\nexec /usr/bin/git \"$@\"\n");
  fs::permissions(root.bin() / "git", fs::perms::owner_all);
  std::thread canceller([&] {
    while (!fs::exists(marker)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    token.cancel();
  });
  auto items = discover(repo.path(), token, kNowMs);
  canceller.join();
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(testkit::read_file(marker), "x\n") << "no branch examined after the cancellation";
}

// A `.git` folder one disk block either side of 500,000,000 bytes, padded with fallocate.
TEST(GitSizeItem, OneBlockEitherSideOfTheLimit) {
  ToolRoot root;
  testkit::TempDir dir{"quorvel-upkeep"};
  auto repo = GitRepo::init(dir / "repo");
  repo.commit_file("a", "1", "base");
  auto pad = repo.path() / ".git/padding";
  testkit::write_file(pad, "");
  core::CancellationToken token;
  std::uint64_t without = measure(repo.path() / ".git", token);
  struct stat st {};
  ASSERT_EQ(::stat(pad.c_str(), &st), 0);
  const std::uint64_t block = static_cast<std::uint64_t>(st.st_blksize);
  ASSERT_LT(without, kShownGitFolderBytes);
  std::uint64_t below = (kShownGitFolderBytes - without) / block * block;
  if (without + below == kShownGitFolderBytes) below -= block;

  // A large file may take a block or two for its extent tree too, so the padding is found by
  // measuring: the largest whole number of blocks below the limit, then one block more.
  auto pad_to = [&](std::uint64_t bytes) {
    int fd = ::open(pad.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool ok = fd >= 0 && ::fallocate(fd, 0, 0, static_cast<off_t>(bytes)) == 0;
    if (fd >= 0) ::close(fd);
    return ok ? measure(repo.path() / ".git", token) : 0;
  };
  if (pad_to(below) == 0) GTEST_SKIP() << "fallocate is not supported here";
  while (pad_to(below) >= kShownGitFolderBytes) below -= block;
  while (pad_to(below + block) < kShownGitFolderBytes) below += block;

  for (std::uint64_t padding : {below, below + block}) {
    std::uint64_t total = pad_to(padding);
    ASSERT_LE(total - without - padding, 2 * block);
    auto items = discover(repo.path(), token, kNowMs);
    if (total < kShownGitFolderBytes) {
      EXPECT_TRUE(items.empty()) << total;
      continue;
    }
    ASSERT_EQ(items.size(), 1u) << total;
    const auto& e = items[0];
    EXPECT_EQ(e.id, "git:size:" + repo.path().native());
    EXPECT_EQ(e.label, "repo .git");
    EXPECT_EQ(e.path, repo.path() / ".git");
    EXPECT_EQ(e.bytes, total);
    EXPECT_FALSE(e.action);
    EXPECT_EQ(e.assessment.risk, core::RiskClass::blocked);
    EXPECT_EQ(details(e), (std::vector<std::string>{"`git -C " + repo.path().native() +
                                                    " gc` may make it smaller; Quorvel doesn't run it, since "
                                                    "repositories that borrow objects from this one could break"}));
  }
}

// A measure handed in (the scan's, through its size cache) is what the `.git` item is judged by,
// asked for the `.git` folder alone; one that can't measure leaves the item out.
TEST(GitSizeItem, TakesTheSizeFromTheMeasureGiven) {
  ToolRoot root;
  testkit::TempDir dir{"quorvel-upkeep"};
  auto repo = GitRepo::init(dir / "repo");
  repo.commit_file("a", "1", "base");
  core::CancellationToken token;
  struct Case {
    std::optional<std::uint64_t> measured;
    bool shown;
  };
  for (const Case& c : {Case{kShownGitFolderBytes, true}, Case{kShownGitFolderBytes - 1, false},
                        Case{std::nullopt, false}}) {
    std::vector<fs::path> asked;
    std::mutex lock;
    const Measure measure = [&](const fs::path& folder) {
      std::lock_guard g(lock);
      asked.push_back(folder);
      return c.measured;
    };
    auto items = discover(repo.path(), token, kNowMs, measure);
    EXPECT_EQ(asked, std::vector<fs::path>{repo.path() / ".git"});
    ASSERT_EQ(items.size(), c.shown ? 1u : 0u);
    if (c.shown) {
      EXPECT_EQ(items[0].bytes, kShownGitFolderBytes);
    }
  }
}

// LFS: a repository whose tracked file has an old version only an old commit uses.
class GitLfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.link_real("git", "/usr/bin/git");
    if (!fs::exists("/usr/bin/git-lfs")) GTEST_SKIP() << "git-lfs is not installed";
    testkit::run_git(repo.path(), {"lfs", "install", "--local"});
    repo.write(".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
    repo.write("data.bin", std::string(3000, 'a'));
    repo.commit("first version");
    repo.write("data.bin", std::string(2000, 'b'));
    repo.commit("second version");
    // An https remote that is never contacted; its main branch known locally.
    repo.git({"remote", "add", "origin", "https://lfs.invalid/repo.git"});
    repo.git({"update-ref", "refs/remotes/origin/main", repo.rev()});
    auto objects = repo.path() / ".git/lfs/objects";
    int fd = ::open((objects / "padding").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fallocate(fd, 0, 0, 101'000'000), 0);
    ::close(fd);
  }
  void use_real_lfs() { root.link_real("git-lfs", "/usr/bin/git-lfs"); }
  std::optional<ToolEntry> lfs_entry() {
    for (auto& e : discover(repo.path(), token, kNowMs)) {
      if (e.id.starts_with("git:lfs:")) return e;
    }
    return std::nullopt;
  }

  ToolRoot root;
  testkit::TempDir dir{"quorvel-lfs"};
  GitRepo repo = GitRepo::init(dir / "repo");
  core::CancellationToken token;
};

TEST_F(GitLfsTest, OldVersionIsOffered) {
  use_real_lfs();
  auto e = lfs_entry();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, "git:lfs:" + repo.path().native());
  EXPECT_EQ(e->label, "repo LFS files");
  EXPECT_EQ(e->path, repo.path() / ".git/lfs/objects");
  EXPECT_EQ(e->bytes, 3000u);
  EXPECT_EQ(e->fingerprint, "3000");
  EXPECT_EQ(e->assessment.risk, core::RiskClass::review);
  const auto& action = std::get<GitLfsPrune>(e->action->value);
  EXPECT_EQ(action.repo, repo.path());
  EXPECT_EQ(action.lfs, root.bin());
}

TEST_F(GitLfsTest, StorageSettingOrSmallFolderGivesNoItem) {
  use_real_lfs();
  fs::remove(repo.path() / ".git/lfs/objects/padding");
  EXPECT_FALSE(lfs_entry());
  testkit::TempDir pad;
  repo.write(".git/lfs/objects/padding", "");
  ::truncate((repo.path() / ".git/lfs/objects/padding").c_str(), 0);
  int fd = ::open((repo.path() / ".git/lfs/objects/padding").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_EQ(::fallocate(fd, 0, 0, 101'000'000), 0);
  ::close(fd);
  ASSERT_TRUE(lfs_entry());
  repo.git({"config", "lfs.storage", (dir / "elsewhere").native()});
  EXPECT_FALSE(lfs_entry());
}

TEST_F(GitLfsTest, NoGitLfsProgramNoItem) { EXPECT_FALSE(lfs_entry()); }

TEST_F(GitLfsTest, InheritedGitDirDoesNotRelocateTheLfsRunner) {
  use_real_lfs();
  // Another repository without remotes: answering for it, git lfs env would list no endpoint.
  auto other = GitRepo::init(dir / "other");
  other.commit_file("x", "x", "other");
  ScopedEnv set("GIT_DIR", (dir / "other/.git").native());
  EXPECT_TRUE(lfs_entry());
}

TEST_F(GitLfsTest, StandInAnswers) {
  root.standin("git-lfs");
  const std::string https = "Endpoint=https://lfs.invalid/repo.git/info/lfs (auth=none)";
  const struct {
    std::string env;
    std::string dry_run_out;
    std::string dry_run_err;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {https, "prune: 2 files would be pruned (4.5 MB)", "", 4500000},
      {https, "", "prune: 1 file would be pruned (1 kB)", 1000},  // read from standard error too
      {"Endpoint=" + (dir / "local.git").native() + "/info/lfs (auth=none)",
       "prune: 2 files would be pruned (4.5 MB)", "", std::nullopt},
      {https, "prune: 1 local object, 1 retained, done.", "", std::nullopt},
      {https, "prune: 1 file would be pruned (0 B)", "", std::nullopt},
  };
  for (const auto& c : cases) {
    testkit::write_file(root.dir() / "rules.tsv", "git-lfs\tenv\t0\t" + c.env + "\\n\ngit-lfs\tprune --dry-run\t0\t" +
                                                      c.dry_run_out + "\t" + c.dry_run_err + "\n");
    auto e = lfs_entry();
    SCOPED_TRACE(c.env + " / " + c.dry_run_out + c.dry_run_err);
    EXPECT_EQ(e ? std::optional<std::uint64_t>(e->bytes) : std::nullopt, c.bytes);
  }
  // The stand-in saw the LFS runner's search path and no inherited git variables.
  ScopedEnv vars("STANDIN_RECORD_VARS", "PATH,GIT_DIR,LC_ALL,GIT_TERMINAL_PROMPT");
  ScopedEnv git_dir("GIT_DIR", "/nowhere");
  lfs_entry();
  auto runs = root.runs();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back().name, "git-lfs");
  ASSERT_EQ(runs.back().vars.size(), 4u);
  // git puts its own exec-path first when it starts a subcommand.
  EXPECT_TRUE(runs.back().vars[0].ends_with(":" + root.bin().native() + ":/usr/bin:/bin")) << runs.back().vars[0];
  EXPECT_EQ(std::vector<std::string>(runs.back().vars.begin() + 1, runs.back().vars.end()),
            (std::vector<std::string>{"GIT_DIR", "LC_ALL=C", "GIT_TERMINAL_PROMPT=0"}));
}

}  // namespace
}  // namespace quorvel::tools::git
