/*
 * Checks which entries of a scan report a rule picks, and whether a folder on disk still fits the
 * rule when it is measured again. The first group builds reports in memory and passes a fixed
 * `kNow` to `rules::matches`, so each time can sit exactly on a limit or one millisecond past it;
 * `rules::summarize` then turns the matches into counts. The `StillMatches` group makes real files
 * in a temporary folder and calls `rules::still_matches` with a time moved forward. Matches come
 * back in the order of the report, and the path comparisons rely on that.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <string>

#include "quorvel/core/time.h"
#include "quorvel/desktop/rules.h"
#include "testkit.h"

namespace quorvel::desktop {
namespace rules_match_test {

namespace fs = std::filesystem;
using core::RiskClass;

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kNow = 1'800'000'000'000;
// The newest time that is still old enough: an item last touched exactly then matches, and one
// millisecond later it doesn't.
constexpr std::int64_t kCutoff = kNow - 30 * kDay;  // of the usual 30-day rule

// The times are optional because a report can lack either of them, and an item without both is not
// matched. The default size is exactly 1 MB in the decimal sense used by `min_mb`.
scan::ItemEntry item(fs::path path, std::optional<std::int64_t> mtime, std::optional<std::int64_t> ctime,
                     std::uint64_t bytes = 1'000'000, RiskClass risk = RiskClass::safe, std::string kind = "target") {
  scan::ItemEntry e;
  e.path = std::move(path);
  e.kind = std::move(kind);
  e.bytes = bytes;
  e.last_modified_ms = mtime;
  e.last_ctime_ms = ctime;
  e.assessment.risk = risk;
  return e;
}

// Both times lie before the 30-day cutoff, the later one by a whole day, so age never explains why
// such an item is left out of a result. That leaves kind, folder or use as the reason under test.
scan::ItemEntry old_item(fs::path path, std::string kind = "target") {
  return item(std::move(path), kCutoff - kDay, kCutoff - 2 * kDay, 1'000'000, RiskClass::safe, std::move(kind));
}

// Neither `under` nor `mode` is set, so a test that needs a folder limit adds it to the returned
// rule.
Rule rule_of(RuleTarget target, std::uint32_t days = 30, std::uint32_t mb = 0) {
  Rule r;
  r.id = "r";
  r.name = "r";
  r.target = std::move(target);
  r.min_age_days = days;
  r.min_mb = mb;
  return r;
}

// `native()` gives the path as it was spelled, so doubled and trailing slashes stay visible in the
// comparison.
std::vector<std::string> paths_of(const std::vector<rules::Match>& found) {
  std::vector<std::string> out;
  for (const auto& m : found) out.push_back(m.path.native());
  return out;
}

using Paths = std::vector<std::string>;

// The later of the two times decides: `/c/ctime-later` was modified long ago but changed 1 ms
// after the cutoff, so it stays out. A missing time counts as unknown age and not as old. One
// megabyte is 1,000,000 bytes here, so 999,999 is too small and 1,000,000 is enough.
TEST(RuleMatches, AgeAndSizeOfCaches) {
  scan::ScanReport report;
  report.caches = {
      item("/c/at-cutoff", kCutoff, kCutoff - kDay),
      item("/c/1ms-later", kCutoff + 1, kCutoff - kDay),
      item("/c/ctime-later", kCutoff - kDay, kCutoff + 1),
      item("/c/no-ctime", 0, std::nullopt),
      item("/c/no-mtime", std::nullopt, 0),
      item("/c/small", 0, 0, 999'999),
      item("/c/one-mb", 0, 0, 1'000'000),
  };
  auto found = rules::matches(rule_of(RuleTarget::caches(), 30, 1), report, kNow);
  EXPECT_EQ(paths_of(found), (Paths{"/c/at-cutoff", "/c/one-mb"}));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], (rules::Match{"/c/at-cutoff", "cache", 1'000'000, 30, RiskClass::safe}));
  // 1,800,000,000,000 ms divided by 86,400,000 is 20,833.3 days.
  EXPECT_EQ(found[1].days, 20833u);  // from the epoch, rounded down
}

// An item touched at this very moment is 0 days old, and a rule of zero days accepts it.
TEST(RuleMatches, ATimeInTheFutureNeverMatches) {
  scan::ScanReport report;
  report.scratch = {item("/s/now", kNow, kNow), item("/s/future", kNow + 1, kNow - kDay)};
  // Zero days puts the cutoff at now, so only the future check stands between.
  auto found = rules::matches(rule_of(RuleTarget::scratch(), 0), report, kNow);
  EXPECT_EQ(paths_of(found), (Paths{"/s/now"}));
  EXPECT_EQ(found.at(0).kind, "scratch");
  EXPECT_EQ(found.at(0).days, 0u);
}

// The distance from the lowest to the highest 64-bit time doesn't fit in a signed 64-bit number,
// and in days it is about 213 billion, far beyond a u32. The count has to stop at the u32 maximum,
// as a plain cast would give some arbitrary smaller number.
TEST(RuleMatches, DaysHeldAtTheLimits) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  scan::ScanReport report;
  report.caches = {item("/c/ancient", kMin, kMin)};
  auto found = rules::matches(rule_of(RuleTarget::caches()), report, kMax);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].days, std::numeric_limits<std::uint32_t>::max());

  // A cutoff before the lowest time is held there, not wrapped round into the future.
  report.caches = {item("/c/early", kMin + 5, kMin + 5)};
  // Taking 3650 days from `kMin + 10` would pass the lowest value. Held at `kMin`, the cutoff is
  // still 5 ms older than the item, so nothing matches; wrapped round, it would be a huge positive
  // time and the item would match.
  EXPECT_TRUE(rules::matches(rule_of(RuleTarget::caches(), 3650), report, kMin + 10).empty());
}

// An empty list of kinds accepts every artifact, while a list accepts exact names only: `Target`
// and `target` differ, and a trailing space matches nothing. The cache whose kind is also `target`
// has to stay out of all four results. Listing `Target` first doesn't move `/a/3` forward, since
// the report sets the order.
TEST(RuleMatches, ArtifactKindsCompareByteForByte) {
  scan::ScanReport report;
  report.artifacts = {old_item("/a/1", "target"), old_item("/a/2", "node_modules"), old_item("/a/3", "Target")};
  report.caches = {old_item("/c/1", "target")};
  struct Case {
    std::vector<std::string> kinds;
    Paths found;
  };
  for (const auto& c : std::vector<Case>{{{}, {"/a/1", "/a/2", "/a/3"}},
                                          {{"target"}, {"/a/1"}},
                                          {{"Target", "node_modules"}, {"/a/2", "/a/3"}},
                                          {{"target "}, {}}}) {
    auto found = rules::matches(rule_of(RuleTarget::artifacts(c.kinds)), report, kNow);
    EXPECT_EQ(paths_of(found), c.found);
    // A match carries the name of its section of the report, not the folder kind that the rule
    // filtered on.
    for (const auto& m : found) EXPECT_EQ(m.kind, "artifact");
  }
}

// `/src/dev2/x` begins with the text `/src/dev` but lies in another folder, so a plain prefix test
// would wrongly include it. The folder itself counts as under itself. Extra slashes make no
// difference on either side.
TEST(RuleMatches, UnderComparesWholeComponents) {
  scan::ScanReport report;
  report.caches = {old_item("/src/dev2/x"), old_item("/src/dev/x"), old_item("/src/dev"), old_item("/src/de"),
                   old_item("/src//dev/y/")};
  for (const char* under : {"/src/dev", "/src/dev/", "/src//dev"}) {
    SCOPED_TRACE(under);
    Rule rule = rule_of(RuleTarget::caches());
    rule.under = under;
    EXPECT_EQ(paths_of(rules::matches(rule, report, kNow)), (Paths{"/src/dev/x", "/src/dev", "/src//dev/y/"}));
  }
}

// A folder in a worktree matches only when the last commit is known and older than the cutoff. An
// unknown git state or a missing commit time keeps the folder, and so does a commit exactly at the
// cutoff, though an item's own time at the cutoff counts as old. `/wt/recent2` shows that the
// worktree's path is compared by whole components.
TEST(RuleMatches, WorktreesStillWorkedOnKeepTheirFolders) {
  auto worktree = [](fs::path path, std::optional<core::GitState> git) {
    scan::WorktreeEntry w;
    w.path = std::move(path);
    w.git = std::move(git);
    return w;
  };
  auto committed = [](std::optional<std::int64_t> at) {
    core::GitState g;
    g.last_commit_ms = at;
    return g;
  };
  scan::ScanReport report;
  report.worktrees = {worktree("/wt/old", committed(kCutoff - 1)), worktree("/wt/no-git", std::nullopt),
                      worktree("/wt/no-commit", committed(std::nullopt)), worktree("/wt/at-cutoff", committed(kCutoff)),
                      worktree("/wt/recent", committed(kNow))};
  report.artifacts = {old_item("/wt/old/target"),       old_item("/wt/no-git/target"),
                      old_item("/wt/no-commit/target"), old_item("/wt/at-cutoff/target"),
                      old_item("/wt/recent/target"),    old_item("/wt/recent2/target"),
                      old_item("/wt/old")};
  EXPECT_EQ(paths_of(rules::matches(rule_of(RuleTarget::artifacts({})), report, kNow)),
            (Paths{"/wt/old/target", "/wt/recent2/target", "/wt/old"}));
}

// A running project keeps its folders however long ago it was last used, and a use exactly at the
// cutoff still counts as recent. A project with no recorded use doesn't keep anything unless it is
// running, which is the reverse of a worktree with no known commit.
TEST(RuleMatches, ProjectsInUseKeepTheirFolders) {
  auto project = [](fs::path folder, bool running, std::optional<std::int64_t> used) {
    scan::ProjectSessions p;
    p.agent = core::AgentKind::codex();
    p.folder = std::move(folder);
    p.folder_exists = true;
    p.running = running;
    p.last_used_ms = used;
    return p;
  };
  scan::ScanReport report;
  report.projects = {project("/p/running", true, kCutoff - kDay), project("/p/recent", false, kCutoff),
                     project("/p/old", false, kCutoff - 1), project("/p/never", false, std::nullopt),
                     project("/p/inner/deep", true, std::nullopt)};
  report.scratch = {old_item("/p/running/tmp"), old_item("/p/recent/tmp"), old_item("/p/old/tmp"),
                    old_item("/p/never/tmp"), old_item("/p/inner")};
  // A project inside the candidate doesn't keep it: only a project that holds the candidate does.
  EXPECT_EQ(paths_of(rules::matches(rule_of(RuleTarget::scratch()), report, kNow)),
            (Paths{"/p/old/tmp", "/p/never/tmp", "/p/inner"}));
}

// Unlike projects, sessions keep a folder in both directions. The one in `/work/app/scratch/task`
// keeps the scratch folder around it, and the one in `/work/lib` keeps that folder and the `tmp`
// inside it. A session without a working directory keeps nothing, and the siblings
// `/work/lib2/tmp` and `/work/app/other` still match.
TEST(RuleMatches, RunningSessionsInsideOrAroundKeepTheFolder) {
  auto session = [](std::optional<fs::path> cwd) {
    scan::SessionSummary s;
    s.session.agent = core::AgentKind::claude_code();
    s.session.cwd = std::move(cwd);
    return s;
  };
  scan::ScanReport report;
  report.running_sessions = {session("/work/app/scratch/task"), session("/work/lib"), session(std::nullopt)};
  report.scratch = {old_item("/work/app/scratch"), old_item("/work/lib/tmp"), old_item("/work/lib"),
                    old_item("/work/lib2/tmp"), old_item("/work/app/other")};
  EXPECT_EQ(paths_of(rules::matches(rule_of(RuleTarget::scratch()), report, kNow)),
            (Paths{"/work/lib2/tmp", "/work/app/other"}));
}

// The first project sits exactly on both limits, with 2,000,000 bytes for a 2 MB rule and a last
// use at the 30-day cutoff. The others are copies with one thing changed, so each shows one
// condition that is enough to leave a project out.
TEST(RuleMatches, GoneSessionsOfClaudeCodeAlwaysToReview) {
  auto gone = [](fs::path folder) {
    scan::ProjectSessions p;
    p.agent = core::AgentKind::claude_code();
    p.folder = std::move(folder);
    p.history = "/Users/me/.claude/projects/x";
    p.bytes = 2'000'000;
    p.last_used_ms = kCutoff;
    return p;
  };
  scan::ScanReport report;
  report.projects = {gone("/src/dev/gone")};
  // This reference is good only until the next `emplace_back`, which may move the vector's
  // elements, so the change to it has to come directly after.
  auto& codex = report.projects.emplace_back(gone("/src/dev/codex"));
  codex.agent = core::AgentKind::codex();
  report.projects.emplace_back(gone("/src/dev/no-history")).history.reset();
  report.projects.emplace_back(gone("/src/dev/exists")).folder_exists = true;
  report.projects.emplace_back(gone("/src/dev/running")).running = true;
  report.projects.emplace_back(gone("/src/dev/never-used")).last_used_ms.reset();
  report.projects.emplace_back(gone("/src/dev/recent")).last_used_ms = kCutoff + 1;
  report.projects.emplace_back(gone("/src/dev/small")).bytes = 1'999'999;
  report.projects.emplace_back(gone("/src/dev2/gone"));
  report.projects.emplace_back(gone("/src/dev/future")).last_used_ms = kNow + 1;
  // The worktree, project and session conditions are the item rules' alone.
  report.running_sessions.emplace_back().session.cwd = "/src/dev/gone";
  report.caches = {old_item("/src/dev/cache")};

  Rule rule = rule_of(RuleTarget::gone_sessions(), 30, 2);
  rule.under = "/src/dev";
  auto found = rules::matches(rule, report, kNow);
  ASSERT_EQ(found.size(), 1u);
  // The path is the project's folder, not its history, and the risk is review although the report
  // gives a project no risk of its own here.
  EXPECT_EQ(found[0], (rules::Match{"/src/dev/gone", "claude_project", 2'000'000, 30, RiskClass::review}));

  // Zero days: the project used in the future still never matches.
  rule.min_age_days = 0;
  // With the cutoff now at `kNow`, the project used 1 ms after the old cutoff matches as well. The
  // size limit is unchanged, so `/src/dev/small` stays out.
  EXPECT_EQ(paths_of(rules::matches(rule, report, kNow)), (Paths{"/src/dev/gone", "/src/dev/recent"}));
}

// Each size is double the one before, so a sum names its parts: 310 is all five and 170 is 10 +
// 160, the two safe ones. Blocked and unknown items count in the totals but are neither ready nor
// to review.
TEST(RuleMatches, SummaryCountsReadyAndReview) {
  scan::ScanReport report;
  report.caches = {item("/c/safe1", 0, 0, 10, RiskClass::safe),     item("/c/review", 0, 0, 20, RiskClass::review),
                   item("/c/blocked", 0, 0, 40, RiskClass::blocked), item("/c/unknown", 0, 0, 80, RiskClass::unknown),
                   item("/c/safe2", 0, 0, 160, RiskClass::safe)};
  auto found = rules::matches(rule_of(RuleTarget::caches()), report, kNow);
  EXPECT_EQ(rules::summarize(found), (RuleMatchSummary{5, 310, 2, 170, 1}));

  // Adding 5 to the largest 64-bit number would wrap round to 4, and a huge total would look tiny.
  // Both sums have to stop at the maximum.
  report.caches = {item("/c/a", 0, 0, std::numeric_limits<std::uint64_t>::max()), item("/c/b", 0, 0, 5)};
  auto held = rules::summarize(rules::matches(rule_of(RuleTarget::caches()), report, kNow));
  EXPECT_EQ(held.bytes, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(held.ready_bytes, std::numeric_limits<std::uint64_t>::max());
}

TEST(RuleMatches, AnEmptyReportFindsNothing) {
  for (auto target : {RuleTarget::caches(), RuleTarget::scratch(), RuleTarget::artifacts({}),
                      RuleTarget::gone_sessions()}) {
    EXPECT_TRUE(rules::matches(rule_of(target), scan::ScanReport{}, kNow).empty());
  }
}

// Measuring again on real folders; a later `now` stands in for age.
class StillMatches : public ::testing::Test {
 protected:
  // Files made by a test have fresh times, and a change time can't be set back through the usual
  // calls, so the clock argument moves forward instead.
  std::int64_t later(std::int64_t days) const { return core::time::now_ms() + days * kDay; }
  testkit::TempDir tmp;
};

// The file's 3,000,000 bytes lie between the limits of 2 MB and 4 MB, and 31 and 29 days lie on
// either side of 30. Each refusal thus changes one thing from the call that passes.
TEST_F(StillMatches, AgeAndOwnBytes) {
  auto folder = tmp.dir("build");
  tmp.file_of_size("build/big.bin", 3'000'000);
  const Rule rule = rule_of(RuleTarget::artifacts({}), 30, 2);
  EXPECT_TRUE(rules::still_matches(rule, folder, later(31)));
  EXPECT_FALSE(rules::still_matches(rule, folder, later(29)));
  EXPECT_FALSE(rules::still_matches(rule_of(RuleTarget::artifacts({}), 30, 4), folder, later(31)));
}

// Deleting this folder would not free the bytes, because the link in `store` still holds them.
// They don't count towards the rule's size, so even a 1 MB rule fails although the file inside is
// 3 MB.
TEST_F(StillMatches, FilesLinkedFromOutsideAreNotItsOwn) {
  auto folder = tmp.dir("store-user");
  auto outside = tmp.file_of_size("store/blob.bin", 3'000'000);
  tmp.hardlink("store-user/blob.bin", outside);
  EXPECT_FALSE(rules::still_matches(rule_of(RuleTarget::caches(), 30, 1), folder, later(31)));
  // Zero megabytes asks for no size at all.
  EXPECT_TRUE(rules::still_matches(rule_of(RuleTarget::caches(), 30, 0), folder, later(31)));
}

TEST_F(StillMatches, AFolderDeletedSinceTheScanNoLongerMatches) {
  auto folder = tmp.dir("gone");
  // The rule asks for one day and no size, so the missing folder is the only thing left that can
  // refuse it.
  fs::remove(folder);
  EXPECT_FALSE(rules::still_matches(rule_of(RuleTarget::caches(), 1, 0), folder, later(31)));
}

// Fixed: with no size asked for, a link or a FIFO put in place of the matched folder still
// matched. Only a real folder matches, whatever its size; the rest of the zoo never does.
TEST_F(StillMatches, OnlyARealFolderMatchesWhateverItsSize) {
  auto real = tmp.dir("real");
  tmp.file_of_size("real/big.bin", 3'000'000);
  tmp.dir("empty");
  tmp.file_of_size("file.bin", 3'000'000);
  tmp.symlink("to-folder", real);
  tmp.symlink("to-file", tmp / "file.bin");
  tmp.symlink("dangling", tmp / "nowhere");
  // Fatal on failure, because without the FIFO its row would pass merely as one more missing path.
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  // `empty` is the one row where the columns differ: it is a real folder but has no bytes to meet
  // 1 MB. `to-folder` points at the very folder that passes under its own name, so the link must
  // not be followed. `missing` is never created.
  const struct {
    const char* name;
    bool any_size;  // a rule without a size limit
    bool one_mb;    // a rule of at least 1 MB
  } cases[] = {
      {"real", true, true},       {"empty", true, false},     {"to-folder", false, false},
      {"to-file", false, false},  {"dangling", false, false}, {"fifo", false, false},
      {"file.bin", false, false}, {"missing", false, false},
  };
  for (const auto& c : cases) {
    // The result has to be the same for the three targets that name folders on disk, so a check
    // added for one of them alone would show here.
    for (const RuleTarget& target : {RuleTarget::caches(), RuleTarget::scratch(), RuleTarget::artifacts({})}) {
      EXPECT_EQ(rules::still_matches(rule_of(target, 1, 0), tmp / c.name, later(31)), c.any_size) << c.name;
      EXPECT_EQ(rules::still_matches(rule_of(target, 1, 1), tmp / c.name, later(31)), c.one_mb) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorvel::desktop
