// The leftover assessment on real temporary folders and real git repositories.
#include "quorvel/safety/leftover.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "git_fixture.h"
#include "safety_fixture.h"
#include "testkit.h"
#include "quorvel/core/platform_words.h"

namespace quorvel::safety {
namespace leftover_test {

namespace fs = std::filesystem;
using testing::Child;
using testing::describe;
using testing::World;

using Texts = std::vector<std::string>;

// The macro sits between two string literals and is joined to them by the compiler, so it must
// expand to a literal itself. The expected text then follows the platform's wording.
const std::string kGoneReview =
    "agent_gone review: Cursor isn't on " QUORVEL_THIS_COMPUTER " any more; everything it kept here goes too";
// Names the same two things that assess() passes as looked for, in the same order; change them
// together.
const std::string kGoneInfo = "agent_gone info: looked for Cursor.app, cursor and found none";

class LeftoverTest : public ::testing::Test {
 protected:
  LeftoverTest() : world_(tmp_.dir("home")) {
    allowed_ = fs::canonical(tmp_.dir("allowed"));
    folder_ = tmp_.dir("allowed/leftover");
    EXPECT_TRUE(world_.scope.add_root(allowed_).has_value());
    world_.use({});
  }

  // Treats any path as a Cursor leftover, whatever it holds. The context is made anew on each
  // call, so the known git folders of one call do not carry over to the next. Without a size
  // report nothing is said about shared bytes.
  core::Assessment assess(const fs::path& path, std::vector<fs::path> known = {},
                          const core::SizeReport* size = nullptr) {
    SafetyContext ctx = world_.context().with_known_git_dirs(std::move(known));
    const adapters::Leftover leftover{path, {"Cursor.app", "cursor"}, core::AgentKind::cursor()};
    return leftover::assess_leftover_cleanup(ctx, leftover, size);
  }
  Texts reasons(const fs::path& path, std::vector<fs::path> known = {}) {
    return describe(assess(path, std::move(known)).reasons);
  }

  testkit::TempDir tmp_;
  World world_;
  fs::path allowed_;
  fs::path folder_;
};

// The baseline for the other tests: with nothing special inside, the two agent reasons stand
// alone. The review reason sets the risk, and the info reason leaves it there.
TEST_F(LeftoverTest, PlainFolderAsksTheUserToConfirm) {
  tmp_.file("allowed/leftover/settings.json", "{}");
  const auto a = assess(folder_);
  EXPECT_EQ(a.risk, core::RiskClass::review);
  EXPECT_EQ(a.target, folder_);
  EXPECT_EQ(describe(a.reasons), (Texts{kGoneReview, kGoneInfo}));
}

// Repositories add up through the test, from 1 to 3 to 4, which also covers the singular and
// plural wording. They are only info, so the risk stays at review, and those under "deep" show
// that the search goes below the first level.
TEST_F(LeftoverTest, RepositoriesOfItsOwnGoWithIt) {
  testkit::GitRepo::init(folder_ / "snap-1");
  EXPECT_EQ(reasons(folder_),
            (Texts{kGoneReview, "nested_repository info: holds 1 git repository of its own (a snapshot); it goes too",
                   kGoneInfo}));
  testkit::GitRepo::init(folder_ / "snap-2");
  testkit::GitRepo::init(folder_ / "deep/snap-3");
  const auto a = assess(folder_);
  EXPECT_EQ(a.risk, core::RiskClass::review);
  EXPECT_EQ(describe(a.reasons),
            (Texts{kGoneReview, "nested_repository info: holds 3 git repositories of its own (snapshots); they go too",
                   kGoneInfo}));
  // A snapshot kept as a git directory without a checkout counts as one too.
  testkit::GitRepo::init_bare(folder_ / "deep/snap-4.git");
  EXPECT_EQ(reasons(folder_),
            (Texts{kGoneReview, "nested_repository info: holds 4 git repositories of its own (snapshots); they go too",
                   kGoneInfo}));
}

// A linked worktree blocks where a whole repository does not: its repository lives in tmp_/repo,
// outside the folder, and would keep a record of a worktree that is gone.
TEST_F(LeftoverTest, LinkedWorktreeInsideBlocks) {
  auto repo = testkit::GitRepo::init(tmp_ / "repo");
  // Gives the new worktree's branch a commit to start from.
  repo.commit_file("a", "a\n", "first");
  repo.add_worktree(folder_ / "wt", "feature");
  const auto a = assess(folder_);
  EXPECT_EQ(a.risk, core::RiskClass::blocked);
  // Only the first reason is compared, so this shows that the block comes ahead of whatever else
  // is listed.
  EXPECT_EQ(describe(a.reasons)[0], "contains_worktree block: contains a git repository or worktree; remove it "
                                    "through git first: " + (folder_ / "wt").string());

  // Known to discovery: blocked before any walk, and the agent reasons are not added.
  EXPECT_EQ(reasons(folder_, {folder_ / "wt"}),
            (Texts{"contains_worktree block: contains a git repository or worktree; remove it through git first: " +
                       (folder_ / "wt").string(),
                   "missing_evidence info: contents not inspected: it is already blocked"}));
}

// Each of these ends with a single reason and no agent reasons. A link is judged as a link,
// whether its target exists or not, and a missing path is unknown and not blocked.
TEST_F(LeftoverTest, LinksFilesAndMissingPathsEndEarly) {
  // The link's target lies inside the allowed root, so the block comes from being a link and not
  // from the scope.
  tmp_.dir("allowed/target");
  tmp_.symlink("allowed/link", allowed_ / "target");
  EXPECT_EQ(reasons(allowed_ / "link"), Texts{"is_link block: is a link to another location"});
  tmp_.symlink("allowed/dangling", allowed_ / "nothing");
  EXPECT_EQ(reasons(allowed_ / "dangling"), Texts{"is_link block: is a link to another location"});
  tmp_.file("allowed/file", "x");
  EXPECT_EQ(reasons(allowed_ / "file"), Texts{"unexpected_contents block: is not a folder"});
  ::mkfifo((allowed_ / "fifo").c_str(), 0644);
  EXPECT_EQ(reasons(allowed_ / "fifo"), Texts{"unexpected_contents block: is not a folder"});
  const auto gone = assess(allowed_ / "gone");
  EXPECT_EQ(gone.risk, core::RiskClass::unknown);
  EXPECT_EQ(describe(gone.reasons), Texts{"missing_evidence unknown: folder not found"});
}

TEST_F(LeftoverTest, RunningProcessBlocksWithoutAgentReasons) {
  testkit::StandinFolder programs({"agent-helper"});
  auto child = Child::standin(programs.program("agent-helper"), folder_);
  // Taken after the child has started; an earlier snapshot would not know it.
  world_.snapshot();
  const Texts got = reasons(folder_);
  ASSERT_EQ(got.size(), 2u);
  // Only the start is compared, since the rest names the process at hand.
  EXPECT_TRUE(got[0].starts_with("active_process block: ")) << got[0];
  EXPECT_EQ(got[1], "missing_evidence info: contents not inspected: it is already blocked");
}

TEST_F(LeftoverTest, ValuableFilesSharedBytesAndUnreadableParts) {
  tmp_.file("allowed/leftover/.env", "x");
  core::SizeReport size;
  // One byte short of 3 MB: the text says 2 MB, so the amount is cut to whole megabytes and not
  // rounded up.
  size.externally_linked_bytes = 2'999'999;
  EXPECT_EQ(describe(assess(folder_, {}, &size).reasons),
            (Texts{"valuable_files review: holds 1 file that looks valuable: " + (folder_ / ".env").string(), kGoneReview,
                   "contains_links info: 2 MB is shared with files elsewhere and would not be freed", kGoneInfo}));
  // A second valuable file, one level down, switches the text to the plural, which gives a count
  // and an example.
  tmp_.file("allowed/leftover/a/id_rsa", "x");
  tmp_.dir("allowed/leftover/locked");
  ::chmod((folder_ / "locked").c_str(), 0);
  // Root can read a folder of mode 0 regardless, so the assessment runs without that privilege and
  // hands its reasons back as text. The mode is restored afterwards so that the temporary folder
  // can be removed.
  const std::string got = testkit::run_without_dac_override([&] {
    std::string out;
    for (const auto& t : reasons(folder_)) out += t + "\n";
    return out;
  });
  ::chmod((folder_ / "locked").c_str(), 0755);
  EXPECT_NE(got.find("incomplete_measurement unknown: parts of the folder could not be read\n"), std::string::npos) << got;
  // The unreadable part does not end the search: both valuable files are still counted.
  EXPECT_NE(got.find("valuable_files review: holds 2 files that look valuable, such as "), std::string::npos) << got;
}

// A scope block stops the assessment early: the contents are not looked at and the agent reasons
// are left out, as with a running process or a known worktree.
TEST_F(LeftoverTest, OutsideTheScopeIsBlockedBeforeAnything) {
  const fs::path outside = tmp_.dir("outside/leftover");
  EXPECT_EQ(reasons(outside),
            (Texts{"out_of_scope block: outside the folders you allowed Quorvel to manage",
                   "missing_evidence info: contents not inspected: it is already blocked"}));
}

}  // namespace
}  // namespace quorvel::safety
