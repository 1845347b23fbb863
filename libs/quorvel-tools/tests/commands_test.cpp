// The command lines of every kind of tool action, the tests their values must pass, and the
// forced branch deletion run for real against git's garbage collection.
#include <gtest/gtest.h>

#include "fixture_command.h"
#include "git_fixture.h"
#include "quorvel/core/exec.h"
#include "quorvel/tools/entry.h"
#include "quorvel/tools/phones.h"
#include "tools_fixture.h"

namespace quorvel::tools {
namespace commands_test {

namespace fs = std::filesystem;
using test::ToolRoot;
using Lines = ToolEntry::Commands;

// Upper and lower case hex digits are mixed so that the passing rows show both are accepted, with
// dashes after 8, 12, 16 and 20 digits.
constexpr const char* kCodexId = "0123abcd-ef45-6789-ABCD-0123456789ab";
// Forty hex digits, the length the branch deletion demands. The tests that use it only build
// command lines, so no such commit has to exist.
const std::string kSha(40, 'a');
const std::string kUdid = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";

// Builds an entry with nothing but the action set and returns its command lines, each a program
// followed by its arguments. No value means the action was refused or its program was not found.
std::optional<Lines> commands_of(ToolAction action) {
  ToolEntry entry;
  entry.action = std::move(action);
  return entry.commands();
}

// Provides every program an action may need, so that a refusal in a test comes from the value
// under test and not from a missing program. Nothing is run by the tests on this fixture; they
// compare the lines only.
class ToolCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These programs are looked up by name in root.bin(), whereas conda, codex, opencode and adb
    // are found through a path carried in the action itself.
    for (const char* name : {"docker", "xcrun", "rustup", "git", "go", "brew", "ollama", "trash"}) root.standin(name);
    conda = root.dir().dir("conda");
    // A regular file is enough here, as the command line is built but not started.
    root.dir().file("conda/bin/conda", "x");
    codex = root.dir().file("codex", "x");
    opencode = root.dir().file("opencode", "x");
    adb = root.dir().file("sdk/adb", "x");
  }
  std::string bin(const char* name) const { return (root.bin() / name).native(); }

  ToolRoot root;
  fs::path conda, codex, opencode, adb;
};

// Compares complete argument lists, including their order. Values that begin with a hyphen, such
// as the branch "-x" and the volume "-v", pass because "--" stands before them and keeps the
// program from reading them as options.
TEST_F(ToolCommandsTest, EveryKindWithPassingValues) {
  // The folder of git-lfs. It goes first on the PATH that /usr/bin/env sets for git, so that git
  // finds its lfs subcommand there.
  const std::string lfs = "/opt/lfs";
  const struct {
    ToolAction action;
    // Lines run in order, each only after the last succeeded. A plain branch deletion first
    // updates the ref from the judged commit to that same commit, which changes nothing but fails
    // if the branch has moved; then comes "branch -d". A forced one first stores the commit under
    // refs/quorvel/removed/branch/, then deletes the branch ref only if it still holds that
    // commit.
    Lines lines;
  } cases[] = {
      {DockerImageRm{"sha256:1"}, {{bin("docker"), "image", "rm", "sha256:1"}}},
      {DockerBuilderPrune{}, {{bin("docker"), "builder", "prune", "-f", "--filter", "until=168h"}}},
      {SimctlDeleteUnavailable{}, {{bin("xcrun"), "simctl", "delete", "unavailable"}}},
      {SimctlDelete{kUdid}, {{bin("xcrun"), "simctl", "delete", kUdid}}},
      {SimctlErase{kUdid}, {{bin("xcrun"), "simctl", "erase", kUdid}}},
      {SimctlRuntimeDelete{kUdid}, {{bin("xcrun"), "simctl", "runtime", "delete", kUdid}}},
      {RustupUninstall{"nightly", {"/p"}}, {{bin("rustup"), "toolchain", "uninstall", "nightly"}}},
      {GitBranchDelete{"/r", "refs/heads/-x", kSha, false},
       {{bin("git"), "-C", "/r", "update-ref", "refs/heads/-x", kSha, kSha},
        {bin("git"), "-C", "/r", "branch", "-d", "--", "-x"}}},
      {GitBranchDelete{"/r", "refs/heads/claude/x", kSha, true},
       {{bin("git"), "-C", "/r", "update-ref", "refs/quorvel/removed/branch/" + kSha, kSha},
        {bin("git"), "-C", "/r", "update-ref", "--no-deref", "-d", "refs/heads/claude/x", kSha}}},
      {DockerVolumeRm{"-v"}, {{bin("docker"), "volume", "rm", "--", "-v"}}},
      {GitLfsPrune{"/r", lfs},
       {{"/usr/bin/env", "PATH=/opt/lfs:/usr/bin:/bin", bin("git"), "-C", "/r", "lfs", "prune", "--verify-remote"}}},
      {GoCleanModcache{}, {{"/usr/bin/env", "GOTOOLCHAIN=local", bin("go"), "clean", "-modcache"}}},
      {GoCleanCache{}, {{"/usr/bin/env", "GOTOOLCHAIN=local", bin("go"), "clean", "-cache"}}},
      {BrewCleanup{"python@3.12"}, {{bin("brew"), "cleanup", "python@3.12"}}},
      {BrewCleanup{"gtk+3"}, {{bin("brew"), "cleanup", "gtk+3"}}},
      {CondaClean{conda}, {{(conda / "bin/conda").native(), "clean", "--all", "--yes"}}},
      {CondaEnvRemove{conda, conda / "envs/ml", {}},
       {{(conda / "bin/conda").native(), "remove", "--prefix", (conda / "envs/ml").native(), "--all", "--yes"}}},
      {CondaEnvRemove{conda, conda / "envs/ml/", {}},
       {{(conda / "bin/conda").native(), "remove", "--prefix", (conda / "envs/ml/").native(), "--all", "--yes"}}},
      {OllamaRm{"llama3:8b"}, {{bin("ollama"), "rm", "llama3:8b"}}},
      {OllamaRm{""}, {{bin("ollama"), "rm", ""}}},
      {SimctlSetDeleteAll{"testing"}, {{bin("xcrun"), "simctl", "--set", "testing", "delete", "all"}}},
      {SimctlSetDeleteAll{"previews"}, {{bin("xcrun"), "simctl", "--set", "previews", "delete", "all"}}},
      {TrashApp{"/Applications/X.app", {}}, {{bin("trash"), "/Applications/X.app"}}},
      {CodexDelete{codex, {kCodexId, "ffffffff-ffff-ffff-ffff-ffffffffffff"}},
       {{codex.native(), "delete", "--force", kCodexId},
        {codex.native(), "delete", "--force", "ffffffff-ffff-ffff-ffff-ffffffffffff"}}},
      {OpenCodeDelete{opencode, {std::string(100, 's'), "ses_1"}},
       {{opencode.native(), "session", "delete", "--standalone", std::string(100, 's')},
        {opencode.native(), "session", "delete", "--standalone", "ses_1"}}},
      {DevicectlUninstall{std::string(200, 'd'), "com.x.y"},
       {{bin("xcrun"), "devicectl", "device", "uninstall", "app", "--device", std::string(200, 'd'), "com.x.y"}}},
      {AdbUninstall{adb, "emulator-5554", "com.example.app"},
       {{adb.native(), "-s", "emulator-5554", "uninstall", "com.example.app"}}},
  };
  for (const auto& c : cases) {
    // Many rows share the same comparison, so the kind's name in the trace is what identifies a
    // failing one.
    SCOPED_TRACE(c.action.kind_name());
    EXPECT_EQ(commands_of(c.action), c.lines);
  }
}

// One bad value refuses the whole action: the ids "ok" and "a/b" give no command at all, not even
// one for "ok". An empty id list is refused too, rather than giving an empty list of commands.
TEST_F(ToolCommandsTest, RejectedValuesGiveNoCommand) {
  // The second conda has its own bin/conda, so the rows that mix the two installations are refused
  // for the prefix and not for a missing program.
  auto other = root.dir().dir("other-conda");
  root.dir().file("other-conda/bin/conda", "x");
  // Several rows sit one step past a limit that the passing table touches: 101 characters against
  // 100 for an OpenCode session, 201 against 200 for a device, 39 or 41 hex digits against 40 for
  // a commit. A conda environment must be a direct child of that installation's envs folder, so
  // envs itself, envs/.. and envs/ml/sub all fail.
  const ToolAction cases[] = {
      SimctlSetDeleteAll{"Testing"},
      SimctlSetDeleteAll{"preview"},
      SimctlSetDeleteAll{""},
      GitBranchDelete{"/r", "refs/heads/claude/x", std::string(39, 'a'), true},
      GitBranchDelete{"/r", "refs/heads/claude/x", std::string(41, 'a'), true},
      GitBranchDelete{"/r", "refs/heads/claude/x", std::string(39, 'a') + "g", true},
      GitBranchDelete{"/r", "refs/heads/claude/x", "", true},
      GitBranchDelete{"/r", "refs/heads/x", std::string(39, 'a'), false},  // the plain deletion checks it too
      // Only the exact ref of a branch whose name is text: never a bare name, another kind of ref,
      // or a name with its bad bytes (no text names it).
      GitBranchDelete{"/r", "claude/x", kSha, true},
      GitBranchDelete{"/r", "claude/x", kSha, false},
      GitBranchDelete{"/r", "refs/heads/", kSha, true},
      GitBranchDelete{"/r", "refs/tags/claude/x", kSha, true},
      GitBranchDelete{"/r", "refs/remotes/origin/x", kSha, false},
      GitBranchDelete{"/r", "refs/heads/feat\xff", kSha, true},
      GitBranchDelete{"/r", "refs/heads/feat\xff", kSha, false},
      BrewCleanup{""},
      BrewCleanup{"-v"},
      BrewCleanup{".hidden"},
      BrewCleanup{"a/b"},
      BrewCleanup{"a b"},
      CondaEnvRemove{conda, conda / "envs/ml/sub", {}},
      CondaEnvRemove{conda, conda / "ml", {}},
      CondaEnvRemove{conda, conda / "envs", {}},
      CondaEnvRemove{conda, conda / "envs/..", {}},
      CondaEnvRemove{conda, other / "envs/ml", {}},
      CondaEnvRemove{other, conda / "envs/ml", {}},
      OllamaRm{"-rf"},
      CodexDelete{codex, {}},
      CodexDelete{codex, {kCodexId, "0123abcd-ef45-6789-ABCD-0123456789ag"}},  // "g" is no hex digit
      CodexDelete{codex, {"0123abcd-ef456-789-ABCD-0123456789ab"}},           // a dash one byte off
      CodexDelete{codex, {"0123abcd-ef45-6789-ABCD-0123456789abc"}},
      CodexDelete{codex, {"-123abcd-ef45-6789-ABCD-0123456789ab"}},
      OpenCodeDelete{opencode, {}},
      OpenCodeDelete{opencode, {std::string(101, 's')}},
      OpenCodeDelete{opencode, {"ok", "a/b"}},
      OpenCodeDelete{opencode, {"a.b"}},
      OpenCodeDelete{opencode, {"-a"}},
      OpenCodeDelete{opencode, {""}},
      DevicectlUninstall{std::string(201, 'd'), "com.x"},
      DevicectlUninstall{"", "com.x"},
      DevicectlUninstall{"-d", "com.x"},
      DevicectlUninstall{"d/1", "com.x"},
      DevicectlUninstall{"d1", ""},
      DevicectlUninstall{"d1", "-com.x"},
      DevicectlUninstall{"d1", std::string(201, 'c')},
      AdbUninstall{adb, "-s", "com.x"},
      AdbUninstall{adb, "emulator 1", "com.x"},
      AdbUninstall{adb, std::string(201, 'e'), "com.x"},
      AdbUninstall{adb, "e1", "com x"},
      AdbUninstall{adb, "e1", ""},
  };
  for (const auto& c : cases) {
    // Some rows hold the byte 0xff, which JSON text can't carry, so the message needs a fallback
    // for an action that can't be written.
    std::string shown = core::to_json_text(c).value_or("(not writable)");
    EXPECT_EQ(commands_of(c), std::nullopt) << shown;
  }
}

// Covers both ways of finding a program: a path inside the action, which must lead to a regular
// file, and a name looked up among the installed tools.
TEST_F(ToolCommandsTest, MissingProgramsAndFilesGiveNoCommand) {
  auto dangling = root.dir().symlink("dangling", root.dir() / "nowhere");
  auto folder = root.dir().dir("a-folder");
  auto fifo = root.dir() / "fifo";
  // Without this check a failed mkfifo would leave no file, and the row would merely repeat the
  // "absent" case.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  auto linked = root.dir().symlink("linked-codex", codex);
  EXPECT_TRUE(commands_of(CodexDelete{linked, {kCodexId}}));  // a link to a regular file counts
  // Links are judged by what they lead to: the one to codex passes above, this one to a device
  // does not.
  auto to_zero = root.dir().symlink("to-zero", "/dev/zero");
  // None of these leads to a regular file: a broken link, a folder, a pipe, a device, a link to
  // that device, and a path where nothing exists.
  for (const fs::path& p : {dangling, folder, fifo, fs::path("/dev/zero"), to_zero, root.dir() / "absent"}) {
    SCOPED_TRACE(p.native());
    EXPECT_EQ(commands_of(CodexDelete{p, {kCodexId}}), std::nullopt);
    EXPECT_EQ(commands_of(OpenCodeDelete{p, {"a"}}), std::nullopt);
    EXPECT_EQ(commands_of(AdbUninstall{p, "e1", "com.x"}), std::nullopt);
  }
  fs::remove(conda / "bin/conda");
  // A folder now has the program's name, so a check for mere existence would wrongly pass.
  fs::create_directory(conda / "bin/conda");
  EXPECT_EQ(commands_of(CondaClean{conda}), std::nullopt);
  EXPECT_EQ(commands_of(CondaEnvRemove{conda, conda / "envs/ml", {}}), std::nullopt);

  EXPECT_EQ(ToolEntry{}.commands(), std::nullopt);  // no action
  fs::remove_all(root.bin());
  for (const ToolAction& a : {ToolAction(DockerBuilderPrune{}), ToolAction(SimctlDelete{kUdid}), ToolAction(GoCleanCache{}),
                              ToolAction(GitBranchDelete{"/r", "refs/heads/b", kSha, false}), ToolAction(TrashApp{"/A.app", {}}),
                              ToolAction(OllamaRm{"m"}), ToolAction(BrewCleanup{"f"}), ToolAction(RustupUninstall{})}) {
    EXPECT_EQ(commands_of(a), std::nullopt) << a.kind_name();
  }
}

// The same bad byte is treated in two ways: in the path of the program it refuses the action, in
// the path of the repository it is passed on unchanged.
TEST_F(ToolCommandsTest, ProgramPathThatIsNotUtf8GivesNoCommand) {
  // No text names such a file: replacing its bad bytes would name another one.
  auto odd = root.dir().file("odd\xff/codex", "x");
  EXPECT_EQ(commands_of(CodexDelete{odd, {kCodexId}}), std::nullopt);
  auto repo_is_copied = commands_of(GitBranchDelete{"/r\xff", "refs/heads/b", kSha, false});
  ASSERT_TRUE(repo_is_copied);
  // Index 2 is the argument after "-C": the line begins with git, "-C", then the repository.
  EXPECT_EQ((*repo_is_copied)[0][2], "/r\xff");
}

// Both functions must agree on every row. A hyphen is refused at the start, where a program could
// take it for an option, but accepted at the end; the length limit is 200 characters; letters
// outside ASCII are refused.
TEST(ToolIdentifiers, Table) {
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"com.example.App_1:x-y", true}, {std::string(200, 'a'), true}, {std::string(201, 'a'), false},
      {"", false},  {"-a", false}, {"a-", true}, {"a b", false}, {"a/b", false}, {"é", false}, {"a@b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(phones::is_identifier(c.text), c.ok) << c.text;
    EXPECT_EQ(phones::is_device_id(c.text), c.ok) << c.text;
  }
}

// The forced deletion with real git: after garbage collection the commit is still there and the
// entry's hint makes the branch again.
class ForcedBranchDeleteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.link_real("git", "/usr/bin/git");
    repo.commit_file("a", "1", "first");
    repo.branch("claude/lost");
    repo.checkout("claude/lost");
    sha = repo.commit_file("b", "only here", "agent work");
    // Goes back to main so that the branch to be deleted is not the one checked out, and so that
    // "branch -d" compares it with main.
    repo.checkout("main");
  }

  // Runs each line in order, the next only after the one before succeeded, as the executor does.
  void run_lines(const Lines& lines) {
    // A failed assertion leaves this helper only, not the test that called it; the later lines are
    // then not run.
    for (const auto& line : lines) {
      // The first element is the program and the rest are its arguments, passed as a list with no
      // shell in between.
      auto out = testkit::run_fixture(core::CommandSpec(line[0]).args(std::vector<std::string>(line.begin() + 1, line.end())));
      ASSERT_TRUE(out && out->succeeded()) << (out ? out->stderr : out.error().message());
    }
  }
  // Runs one line; whether it succeeded.
  static bool run_line(const std::vector<std::string>& line) {
    // False covers both a program that could not be run and one that ended in failure.
    auto out = testkit::run_fixture(core::CommandSpec(line[0]).args(std::vector<std::string>(line.begin() + 1, line.end())));
    return out && out->succeeded();
  }
  // Runs the lines as the executor does, until one fails; how many succeeded.
  static std::size_t run_until_failure(const Lines& lines) {
    // The count is also the index of the line that failed: 0 if the first did, 1 if the second
    // did, and lines.size() if all succeeded.
    std::size_t done = 0;
    while (done < lines.size() && run_line(lines[done])) ++done;
    return done;
  }
  bool commit_exists(const std::string& commit) {
    // "cat-file -e" prints nothing and answers through its exit status; the suffix ^{commit} makes
    // it fail unless the name leads to a commit.
    return testkit::run_fixture(core::CommandSpec("/usr/bin/git")
                                    .args({"-C", repo.path().c_str(), "cat-file", "-e", (commit + "^{commit}").c_str()}))
        ->succeeded();
  }
  bool commit_exists() {
    return commit_exists(sha);
  }
  void collect_garbage() {
    // The reflog has to go first: its entries for the earlier checkouts and commits still reach
    // the lost commit and would keep it through the collection.
    repo.git({"reflog", "expire", "--expire=now", "--all"});
    // Pruning "now" drops the usual waiting period, during which git keeps even unreachable
    // objects if they are recent.
    repo.git({"gc", "--prune=now", "--quiet"});
  }

  ToolRoot root;
  testkit::TempDir dir{"quorvel-branch"};
  // Has to be declared after dir, since members are initialised in order and the repository is
  // created inside that folder.
  testkit::GitRepo repo = testkit::GitRepo::init(dir / "repo");
  std::string sha;
};

// Runs the forced deletion's two lines for real. The ref written by the first is all that still
// reaches the commit once the second has deleted the branch, so its survival shows that the first
// line does its work.
TEST_F(ForcedBranchDeleteTest, CommitSurvivesGarbageCollectionAndHintRemakesBranch) {
  auto lines = commands_of(GitBranchDelete{repo.path(), "refs/heads/claude/lost", sha, true});
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 2u);
  run_lines(*lines);
  // Checked before the collection, so that the surviving commit can't be explained by a branch
  // that was not deleted.
  EXPECT_EQ(repo.git({"branch", "--list", "claude/lost"}), "");
  collect_garbage();
  EXPECT_TRUE(commit_exists());
  // The hint of the branch item: git -C {repo} branch {name} {sha}.
  repo.git({"branch", "claude/lost", sha});
  EXPECT_EQ(repo.rev("claude/lost"), sha);
  // Reads the file back through the new branch, which shows that the content survived along with
  // the commit.
  EXPECT_EQ(repo.git({"show", "claude/lost:b"}), "only here");
}

// The counterpart to the test above: with no ref left behind, the same collection destroys the
// commit. It also shows that collect_garbage is thorough enough for the other tests to mean
// something.
TEST_F(ForcedBranchDeleteTest, DeleteAloneLosesTheCommit) {
  // The single "-D" line the record kept: nothing reaches the commit afterwards.
  run_lines({{"/usr/bin/git", "-C", repo.path().native(), "branch", "-D", "--", "claude/lost"}});
  collect_garbage();
  EXPECT_FALSE(commit_exists());
}

// The lines are built for the judged commit, and then the branch gains another one. Both forms
// must fail before the branch is deleted, leaving the newer commit in place.
TEST_F(ForcedBranchDeleteTest, BranchMovedSinceItWasJudgedIsNotDeleted) {
  // Before: the deletion named the branch only, so the commit made since went with it.
  for (const bool force : {true, false}) {
    SCOPED_TRACE(force ? "forced" : "plain");
    // In the second pass the branch still stands at the commit made in the first, so it is put
    // back to sha. This works because main is checked out; git refuses to force the current
    // branch.
    if (repo.rev("claude/lost") != sha) repo.git({"branch", "-f", "claude/lost", sha});
    auto lines = commands_of(GitBranchDelete{repo.path(), "refs/heads/claude/lost", sha, force});
    ASSERT_TRUE(lines);
    repo.checkout("claude/lost");
    const std::string moved = repo.commit_file(force ? "c" : "d", "made after the plan", "later work");
    repo.checkout("main");

    // The forced form stops after one success: the commit is stored, then the deletion finds the
    // wrong value. The plain form stops at 0, since its first line already compares the branch
    // with sha.
    EXPECT_LT(run_until_failure(*lines), lines->size());
    EXPECT_EQ(repo.rev("claude/lost"), moved);
    collect_garbage();
    EXPECT_TRUE(commit_exists(moved));
  }
}

// Nothing has moved here; the refusal comes from "branch -d", because the branch's commit is not
// contained in main.
TEST_F(ForcedBranchDeleteTest, PlainDeleteRefusesAnUnmergedBranch) {
  auto lines = commands_of(GitBranchDelete{repo.path(), "refs/heads/claude/lost", sha, false});
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 2u);
  // The check that the branch is still at the judged commit passes; git's own refusal follows.
  EXPECT_TRUE(run_line((*lines)[0]));
  EXPECT_FALSE(run_line((*lines)[1]));
  EXPECT_EQ(repo.rev("claude/lost"), sha);
}

}  // namespace
}  // namespace quorvel::tools
