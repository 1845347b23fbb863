// The content check and the scratch-folder assessment on real temporary trees.
#include "quorvel/safety/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "git_fixture.h"
#include "mount_namespace.h"
#include "quorvel/core/time.h"
#include "safety_fixture.h"
#include "testkit.h"

namespace quorvel::safety {
namespace store_test {

namespace fs = std::filesystem;
using testing::Child;
using testing::describe;
using testing::World;

using Texts = std::vector<std::string>;

// Far further back than the 86,400 seconds in which a change counts as recent, so an entry stamped
// with it adds no recently_modified reason.
constexpr std::int64_t kOld = 1'600'000'000;  // seconds
// Expected after an earlier block: its presence shows that the walk through the folder was
// skipped, so whatever lies inside goes unreported.
const std::string kNotInspected = "missing_evidence info: contents not inspected: it is already blocked";
const std::string kPassed = "all_checks_passed info: every check for this operation passed";

class StoreTest : public ::testing::Test {
 protected:
  // The home lies beside the allowed root, not in it, so agent data and scratch data stay apart.
  // The index built over an empty process table keeps the machine's real processes out of the
  // results, and it must exist before any context is made, because World::context() dereferences
  // it.
  StoreTest() : world_(tmp_.dir("home")) {
    allowed_ = fs::canonical(tmp_.dir("allowed"));
    scratch_ = tmp_.dir("allowed/scratch");
    EXPECT_TRUE(world_.scope.add_root(allowed_).has_value());
    world_.agents.uid = static_cast<std::uint32_t>(::geteuid());  // the owner of what tests make
    world_.use({});
  }

  // Every entry below the scratch folder gets an old time, so only the times a test sets count.
  void age_everything() {
    // Call this after the tree is built: adding an entry later gives its parent folder a new time.
    // The iterator starts below the scratch folder, so that folder's own time stays new, and the
    // tests expect this not to count as a recent change.
    for (auto it = fs::recursive_directory_iterator(scratch_); it != fs::recursive_directory_iterator(); ++it) {
      testkit::set_mtime(it->path(), kOld);
    }
  }

  // Runs the content check alone on a fresh verdict, so a folder with nothing to report gives an
  // empty list, without the closing "every check passed" reason. The context is made anew on each
  // call and therefore uses the index of the latest snapshot. `known` stands for the git folders
  // that discovery already found.
  Texts contents(const fs::path& path, std::vector<fs::path> known = {}) {
    SafetyContext ctx = world_.context().with_known_git_dirs(std::move(known));
    Verdict v(path, core::OperationKind::clean_artifact);
    store::check_contents(ctx, v, path);
    return describe(v.reasons);
  }

  // The whole assessment, with the allowed folder as the scratch store. Zero keeps the context's
  // own clock; any other value fixes the time, which makes ages in the reasons exact.
  core::Assessment scratch(std::int64_t now_ms = 0) {
    SafetyContext ctx = world_.context();
    if (now_ms) ctx.now_ms = now_ms;
    return store::assess_scratch_cleanup(ctx, scratch_, allowed_);
  }

  // Must stay declared before world_, whose initialiser already makes the home folder in it.
  testkit::TempDir tmp_;
  World world_;
  fs::path allowed_;
  fs::path scratch_;
};

TEST_F(StoreTest, QuietFolderIsSafe) {
  tmp_.file("allowed/scratch/notes.txt", "x");
  age_everything();
  const auto a = scratch();
  EXPECT_EQ(a.risk, core::RiskClass::safe);
  EXPECT_EQ(describe(a.reasons), Texts{kPassed});
  EXPECT_EQ(a.operation, core::OperationKind::clean_artifact);
  EXPECT_EQ(a.target, scratch_);
}

// Three folders are passed as known, but one lies outside the scratch folder and one doesn't
// exist, so a single reason is expected. The unknown repository is absent from the result because
// that block already spares the walk.
TEST_F(StoreTest, GitDataKnownToDiscoveryBlocksOnceWithoutAWalk) {
  tmp_.dir("allowed/scratch/known/.git");
  tmp_.dir("allowed/scratch/unknown/.git");
  age_everything();
  const std::string known = (scratch_ / "known").string();
  EXPECT_EQ(contents(scratch_, {scratch_ / "known", allowed_ / "elsewhere", scratch_ / "gone"}),
            (Texts{"contains_worktree block: contains a git repository or worktree; remove it through git first: " + known,
                   kNotInspected}));
  // With the known repository gone and none passed in, nothing blocks beforehand; the walk runs
  // and now finds the other one.
  fs::remove_all(scratch_ / "known");
  EXPECT_EQ(contents(scratch_),
            Texts{"contains_worktree block: contains git data not seen by discovery: " + (scratch_ / "unknown").string()});
}

// The clone has no entry called ".git", so it has to be recognised by its content.
TEST_F(StoreTest, ABareCloneIsGitDataNotSeenByDiscovery) {
  testkit::GitRepo::lone_bare_clone(scratch_ / "mirror.git");
  age_everything();
  EXPECT_EQ(contents(scratch_), Texts{"contains_worktree block: contains git data not seen by discovery: " +
                                      (scratch_ / "mirror.git").string()});
}

// The same kind of entry counts differently by place: below node_modules neither ".git" nor ".env"
// gives a reason, while a plain ".git" file elsewhere blocks. The empty list at the end proves the
// first half.
TEST_F(StoreTest, GitBelowNodeModulesIsNothing) {
  tmp_.dir("allowed/scratch/node_modules/pkg/.git");
  tmp_.file("allowed/scratch/node_modules/pkg/.env", "x");
  tmp_.file("allowed/scratch/git-file/.git", "gitdir: x\n");
  age_everything();
  EXPECT_EQ(contents(scratch_), Texts{"contains_worktree block: contains git data not seen by discovery: " +
                                      (scratch_ / "git-file").string()});
  fs::remove_all(scratch_ / "git-file");
  EXPECT_EQ(contents(scratch_), Texts{});
}

TEST_F(StoreTest, RecentChangesAskForReviewUntilADayHasPassed) {
  tmp_.file("allowed/scratch/a/notes.txt", "x");
  age_everything();
  // Cut to whole seconds, the unit set_mtime takes, so that the time passed to scratch() and the
  // file times differ by exact amounts.
  const std::int64_t now_s = core::time::now_ms() / 1000;
  struct Row {
    std::int64_t mtime_s;
    std::string hours;
  };
  // Hours are rounded down: 1,800 seconds give 0 and 18,010 give 5. A time five hours in the
  // future also gives 0, not a negative number. The unlock is the file's time plus 86,400,000 ms,
  // so for the second row it comes 10 seconds less than 19 hours from now.
  for (const Row& row : {Row{now_s - 30 * 60, "0"}, Row{now_s - 5 * 3600 - 10, "5"}, Row{now_s + 5 * 3600, "0"}}) {
    testkit::set_mtime(scratch_ / "a/notes.txt", row.mtime_s);
    const auto a = scratch(now_s * 1000);
    EXPECT_EQ(a.risk, core::RiskClass::review);
    EXPECT_EQ(describe(a.reasons), Texts{"recently_modified review: changed " + row.hours +
                                         " hours ago; it may still be needed [time_passes " +
                                         std::to_string(row.mtime_s * 1000 + 86'400'000) + "]"});
  }
  // A day and a second ago: no longer recent.
  testkit::set_mtime(scratch_ / "a/notes.txt", now_s - 86'401);
  EXPECT_EQ(scratch(now_s * 1000).risk, core::RiskClass::safe);
}

// The repository inside is bait: had the walk run, it would be reported in place of the "not
// inspected" reason. The snapshot has to follow the child's start, since the fixture's own process
// table is empty.
TEST_F(StoreTest, BlockedByARunningProcessIsNeverWalked) {
  tmp_.dir("allowed/scratch/unknown/.git");
  testkit::StandinFolder programs({"worker"});
  auto child = Child::standin(programs.program("worker"), scratch_);
  world_.snapshot();
  const Texts got = contents(scratch_);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].starts_with("active_process block: ")) << got[0];
  EXPECT_EQ(got[1], kNotInspected);
}

TEST_F(StoreTest, PastedImagesAreCounted) {
  tmp_.file("allowed/scratch/images/a.png", "x");
  age_everything();
  EXPECT_EQ(describe(scratch().reasons),
            (Texts{"agent_managed info: holds 1 pasted image; it won't show if you resume the session", kPassed}));
  // Only b.JPG raises the count, to 2: the extension matches in either case, while a text file, a
  // bare ".png", a link and a folder are left out.
  tmp_.file("allowed/scratch/images/b.JPG", "x");
  tmp_.file("allowed/scratch/images/notes.txt", "x");
  tmp_.file("allowed/scratch/images/.png", "x");
  tmp_.symlink("allowed/scratch/images/link.png", scratch_ / "images/a.png");
  tmp_.dir("allowed/scratch/images/folder.png");
  age_everything();
  EXPECT_EQ(describe(scratch().reasons),
            (Texts{"agent_managed info: holds 2 pasted images; they won't show if you resume the session", kPassed}));
}

// Two limits apply in turn. The content check stops at 20 of the 25 files; the assessment then
// keeps five and sums up the rest, so its sixth reason says 15 more, not 20.
TEST_F(StoreTest, ValuableFilesAreListedUpToTwenty) {
  for (int i = 0; i < 25; ++i) tmp_.file("allowed/scratch/k" + std::to_string(i) + ".pem", "x");
  age_everything();
  const Texts got = contents(scratch_);
  ASSERT_EQ(got.size(), 20u);
  for (const auto& t : got) EXPECT_TRUE(t.starts_with("valuable_files review: " + scratch_.string() + "/k")) << t;
  EXPECT_TRUE(got[0].ends_with(".pem looks like key or certificate")) << got[0];
  // The verdict keeps five of one code and effect and counts the rest.
  const auto a = scratch();
  EXPECT_EQ(a.risk, core::RiskClass::review);
  ASSERT_EQ(a.reasons.size(), 6u);
  EXPECT_EQ(a.reasons[5].detail, "and 15 more like the above");
}

TEST_F(StoreTest, UnreadablePartsAndMissingFolders) {
  tmp_.dir("allowed/scratch/locked/x");
  // Ageing comes before the lock, because the iterator would throw on a folder it can't open.
  age_everything();
  ::chmod((scratch_ / "locked").c_str(), 0);
  // Mode 0 doesn't stop a process that may bypass permissions, such as root, so the check runs
  // without that right. The result is folded into one string, which shows the count if there isn't
  // exactly one reason.
  const std::string got = testkit::run_without_dac_override([&] {
    const Texts t = contents(scratch_);
    return t.size() == 1 ? t[0] : std::to_string(t.size()) + " reasons";
  });
  ::chmod((scratch_ / "locked").c_str(), 0755);
  EXPECT_EQ(got, "incomplete_measurement unknown: parts of the folder could not be read");

  // A missing path, a plain file and a fifo all give the same answer, and its effect is unknown:
  // what can't be inspected as a folder is not passed as empty.
  EXPECT_EQ(contents(allowed_ / "gone"), Texts{"missing_evidence unknown: folder not found"});
  tmp_.file("allowed/file", "x");
  EXPECT_EQ(contents(allowed_ / "file"), Texts{"missing_evidence unknown: folder not found"});
  ::mkfifo((allowed_ / "fifo").c_str(), 0644);
  EXPECT_EQ(contents(allowed_ / "fifo"), Texts{"missing_evidence unknown: folder not found"});
}

TEST_F(StoreTest, UnverifiedAgentDataIsOnlyRead) {
  tmp_.file("allowed/scratch/x", "x");
  age_everything();
  // The first agent's folder is unrelated; the other two both cover the scratch folder, one from
  // above and one exactly. Only the earlier of these, Codex, is reported.
  SafetyContext ctx = world_.context().with_unverified(
      {adapters::UnverifiedAgent{core::AgentKind::other("Tool"), {tmp_ / "elsewhere"}},
       adapters::UnverifiedAgent{core::AgentKind::codex(), {allowed_}},
       adapters::UnverifiedAgent{core::AgentKind::cursor(), {scratch_}}});
  // Done by hand because contents() has no way to pass unverified agents.
  Verdict v(scratch_, core::OperationKind::clean_artifact);
  store::check_contents(ctx, v, scratch_);
  EXPECT_EQ(describe(v.reasons),
            Texts{"unverified_format unknown: Codex's data format isn't verified for this version; Quorvel only reads it"});
}

TEST_F(StoreTest, VolumeMountedInsideBlocks) {
  tmp_.dir("allowed/scratch/vol");
  age_everything();
  // A mount that fails returns its cause as the text, which then shows up in the failed
  // comparison; no value at all means the namespace couldn't be made, and the test is skipped.
  const auto got = testkit::run_in_private_mounts([&]() -> std::string {
    if (auto why = testkit::tmpfs_mount(scratch_ / "vol"); !why.empty()) return why;
    // The mounted volume brings its own root folder with a new time, so the ageing done before the
    // mount no longer holds here.
    testkit::set_mtime(scratch_ / "vol", kOld);
    const Texts t = contents(scratch_);
    return t.empty() ? "none" : t[0];
  });
  if (!got) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(*got, "contains_links block: a volume is mounted inside: " + (scratch_ / "vol").string());
}

// The fault: another user made the store's name first in the shared temporary folder, as a link
// to the transcripts; a session's companion folder was rated safe and moved to the Trash.
TEST_F(StoreTest, NoItemIsJudgedThroughALinkOutOfItsStore) {
  const fs::path transcripts = tmp_.dir("home/.claude/projects/-code-app/0b7e1c52-session");
  tmp_.file("home/.claude/projects/-code-app/0b7e1c52-session/tool-results.txt", "x");
  // The file comes first and its folder second, both old, so the item looks quiet and only the way
  // it is reached can block it.
  testkit::set_mtime(transcripts / "tool-results.txt", kOld);
  testkit::set_mtime(transcripts, kOld);
  const fs::path shared = tmp_.dir("allowed/tmp");
  struct Row {
    std::string name;
    std::function<void()> build;  // makes allowed/tmp/claude-store, the store
    fs::path item;                // below the store
    std::string first;            // the first reason
  };
  const fs::path store = shared / "claude-store";
  const fs::path item = store / "-code-app/0b7e1c52-session";
  const Row rows[] = {
      {"the store a link to the transcripts", [&] { fs::create_directory_symlink(tmp_ / "home/.claude/projects", store); },
       item, "is_link block: its scratch store " + store.string() + " is a link to another location"},
      {"a folder below it a link",
       [&] {
         fs::create_directory(store);
         fs::create_directory_symlink(tmp_ / "home/.claude/projects/-code-app", store / "-code-app");
       },
       item,
       "is_link block: reached through a link: its real folder " + transcripts.string() +
           " lies outside the scratch store " + store.string()},
      {"the store another user's",
       [&] {
         // A real folder with no link in it; the owner alone differs from the uid the fixture gave
         // the agents' context.
         fs::create_directories(item);
         ASSERT_EQ(::chown(store.c_str(), 4242, 4242), 0);
       },
       item, "out_of_scope block: its scratch store " + store.string() + " belongs to another user"},
      {"the store itself as the item", [&] { fs::create_directory(store); }, store,
       "is_link block: reached through a link: its real folder " + store.string() + " lies outside the scratch store " +
           store.string()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears what the previous row built. remove_all deletes a link itself and doesn't follow it,
    // so the transcripts survive for the next row.
    fs::remove_all(store);
    row.build();
    const core::Assessment a = store::assess_scratch_cleanup(world_.context(), row.item, store);
    EXPECT_EQ(a.risk, core::RiskClass::blocked);
    // Guards the front() below, which is undefined on an empty list.
    ASSERT_FALSE(a.reasons.empty());
    EXPECT_EQ(describe(a.reasons).front(), row.first);
  }
  // An item in no store at all is not scratch.
  EXPECT_EQ(describe(store::assess_scratch_cleanup(world_.context(), transcripts, std::nullopt).reasons).front(),
            "out_of_scope block: lies in no agent's scratch store");
  // The same folder reached through no link passes.
  fs::remove_all(store);
  // The control case: the same relative path as in the rows, now made of real folders owned by the
  // test's user. Both levels below the store are aged, since a new folder would otherwise count as
  // a recent change.
  fs::create_directories(item);
  testkit::set_mtime(item, kOld);
  testkit::set_mtime(store / "-code-app", kOld);
  EXPECT_EQ(store::assess_scratch_cleanup(world_.context(), item, store).risk, core::RiskClass::safe);
}

}  // namespace
}  // namespace quorvel::safety
