// Snapshots built from hand-made scan reports, over real folders where the project search looks
// for ".git".

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quorvel/desktop/insights.h"
#include "testkit.h"

namespace quorvel::desktop::insights {
namespace insights_snapshot_test {

namespace fs = std::filesystem;
using core::AgentKind;
using core::SnapshotItem;

// Decimal, not 1024 squared. The tests below place the smallest size kept at exactly this value:
// an item of 1 MB stays and one of 999,999 bytes is left out.
constexpr std::uint64_t MB = 1'000'000;

scan::ItemEntry item(const fs::path& path, std::string kind, std::uint64_t bytes,
                     std::optional<AgentKind> agent = std::nullopt) {
  scan::ItemEntry e;
  e.path = path;
  e.kind = std::move(kind);
  e.agent = std::move(agent);
  e.bytes = bytes;
  return e;
}

// A missing size stands for a worktree that wasn't measured, which is not the same as one of 0
// bytes.
scan::WorktreeEntry worktree(const fs::path& path, std::optional<std::uint64_t> bytes,
                             std::optional<fs::path> repository, std::vector<AgentKind> agents = {}) {
  scan::WorktreeEntry w;
  w.path = path;
  w.bytes = bytes;
  w.repository = std::move(repository);
  for (auto& a : agents) w.agents.emplace_back(std::move(a), core::Confidence::likely);
  return w;
}

// Takes paths for readability and turns them into text, since a snapshot item holds its key and
// project as strings.
SnapshotItem expected(const fs::path& key, std::string kind, std::optional<std::string> agent,
                      std::optional<fs::path> project, std::uint64_t bytes) {
  std::optional<std::string> p;
  if (project) p = project->string();
  return SnapshotItem{key.string(), std::move(kind), std::move(agent), std::move(p), bytes};
}

class SnapshotOfTest : public ::testing::Test {
 protected:
  // Scope and free bytes are fillers here, as the tests that use this compare the items alone.
  std::vector<SnapshotItem> items(const scan::ScanReport& report) {
    return snapshot_of(report, "scope", 7, home()).items;
  }
  // A folder below the temporary root rather than the root itself, so a test can also put folders
  // outside the home. Nothing creates it here; many items in these tests exist in the report only.
  fs::path home() const { return root_ / "home"; }

  testkit::TempDir root_;
};

TEST_F(SnapshotOfTest, TimeScopeAndFreeBytesComeFromTheArguments) {
  scan::ScanReport report;
  report.generated_at_ms = 1234;
  // Free bytes that are unknown stay unknown instead of becoming 0, and a report without rows
  // gives a snapshot without items.
  const core::Snapshot s = snapshot_of(report, R"({"roots":["/a"]})", std::nullopt, home());
  EXPECT_EQ(s, (core::Snapshot{1234, R"({"roots":["/a"]})", std::nullopt, {}}));
}

TEST_F(SnapshotOfTest, ABuildOutputInsideAWorktreeIsTakenOffItAndInheritsAgentAndRepository) {
  scan::ScanReport report;
  const fs::path wt = home() / "wt/feature";
  report.worktrees.push_back(worktree(wt, 10 * MB, fs::path("/repos/app"), {AgentKind::codex()}));
  report.artifacts.push_back(item(wt / "node_modules", "node_modules", 4 * MB));
  report.artifacts.push_back(item(wt / "node_modules/.cache", "cache", 1 * MB, AgentKind::claude_code()));
  // Each item gives its bytes to its nearest container alone: the worktree keeps 10 - 4 = 6 MB,
  // node_modules 4 - 1 = 3 MB, and the three add up to the 10 MB on disk. The cache keeps its own
  // agent, claude_code, but takes the repository from the worktree two levels up.
  EXPECT_EQ(items(report), (std::vector<SnapshotItem>{
                               expected(wt, "worktree", "codex", fs::path("/repos/app"), 6 * MB),
                               expected(wt / "node_modules", "node_modules", "codex", fs::path("/repos/app"), 3 * MB),
                               expected(wt / "node_modules/.cache", "cache", "claude_code", fs::path("/repos/app"), 1 * MB),
                           }));
}

TEST_F(SnapshotOfTest, OfRowsWithOnePathTheFirstCollectedIsKept) {
  scan::ScanReport report;
  const fs::path p = home() / ".cache/wt";
  // The cache is put into the report first and is larger, yet the worktree's row is the one kept.
  // What counts is the order in which the report's lists are collected, worktrees before caches,
  // not size.
  report.caches.push_back(item(p, "npm cache", 9 * MB));
  report.worktrees.push_back(worktree(p, 5 * MB, std::nullopt));
  EXPECT_EQ(items(report), (std::vector<SnapshotItem>{expected(p, "worktree", std::nullopt, std::nullopt, 5 * MB)}));
}

TEST_F(SnapshotOfTest, ASmallItemIsLeftOutButStillTakenOffItsContainer) {
  scan::ScanReport report;
  const fs::path c = home() / "Library/Caches/big";
  report.caches.push_back(item(c, "cache", 5'000'000));
  // One byte under the minimum of 1 MB. It makes no item, but its bytes still leave the container:
  // 5,000,000 - 999,999 = 4,000,001.
  report.caches.push_back(item(c / "small", "cache", 999'999));
  report.caches.push_back(item(home() / "tiny", "cache", 999'999));
  EXPECT_EQ(items(report), (std::vector<SnapshotItem>{expected(c, "cache", std::nullopt, std::nullopt, 4'000'001)}));
}

TEST_F(SnapshotOfTest, NestingSubtractsFromTheNearestContainerWithoutGoingBelowZero) {
  scan::ScanReport report;
  const fs::path a = home() / "a";
  report.caches.push_back(item(a, "cache", 10 * MB));
  report.caches.push_back(item(a / "b", "cache", 6 * MB));
  report.caches.push_back(item(a / "b/c", "cache", 2 * MB));
  report.caches.push_back(item(a / "d", "cache", 7 * MB));  // more than what is left of a
  report.caches.push_back(item(home() / "a-sibling", "cache", 3 * MB));
  // From a's 10 MB, b takes 6 and leaves 4, then d asks for 7 and the rest stops at 0, so a falls
  // under the minimum and vanishes. An unsigned subtraction without that stop would wrap to a huge
  // size. The 2 MB of c come off b, not off a a second time, and a-sibling takes nothing from a,
  // as it shares only the start of the name.
  EXPECT_EQ(items(report), (std::vector<SnapshotItem>{
                               expected(a / "b", "cache", std::nullopt, std::nullopt, 4 * MB),
                               expected(a / "b/c", "cache", std::nullopt, std::nullopt, 2 * MB),
                               expected(a / "d", "cache", std::nullopt, std::nullopt, 7 * MB),
                               expected(home() / "a-sibling", "cache", std::nullopt, std::nullopt, 3 * MB),
                           }));
}

TEST_F(SnapshotOfTest, StoresAndHistoriesBecomeItemsOfTheirAgents) {
  scan::ScanReport report;
  scan::AgentSummary claude;
  claude.agent = AgentKind::claude_code();
  scan::StoreSummary transcripts;
  transcripts.category = adapters::StoreCategory::transcripts;
  transcripts.path = home() / ".claude/projects";
  transcripts.bytes = 50 * MB;
  claude.stores.push_back(transcripts);
  report.agents.push_back(claude);
  scan::AgentSummary other;
  other.agent = AgentKind::other("aider");
  scan::StoreSummary plugins;
  plugins.category = adapters::StoreCategory::plugin_cache;
  plugins.path = home() / ".aider/plugins";
  plugins.bytes = 2 * MB;
  other.stores.push_back(plugins);
  report.agents.push_back(other);
  scan::ProjectSessions project;
  project.agent = AgentKind::claude_code();
  project.folder = "/work/app";
  project.history = home() / ".claude/projects/-work-app";
  project.bytes = 20 * MB;
  report.projects.push_back(project);
  // The history folder is the item's key, so without one there is nothing to record. Were this row
  // counted, its 20 MB would show up again.
  project.history.reset();  // a row without a history folder is no item
  report.projects.push_back(project);
  // The session history lies inside the transcripts store and is taken off it, 50 - 20 = 30 MB.
  // Its project is the folder named in the report, which needs no .git and doesn't exist here.
  EXPECT_EQ(items(report), (std::vector<SnapshotItem>{
                               expected(home() / ".aider/plugins", "agent_plugin_cache", "other:aider", std::nullopt, 2 * MB),
                               expected(home() / ".claude/projects", "agent_transcripts", "claude_code", std::nullopt, 30 * MB),
                               expected(home() / ".claude/projects/-work-app", "sessions", "claude_code", fs::path("/work/app"), 20 * MB),
                           }));
}

TEST_F(SnapshotOfTest, AWorktreeOfUnknownSizeIsNoItem) {
  scan::ScanReport report;
  report.worktrees.push_back(worktree(home() / "wt", std::nullopt, fs::path("/r")));
  report.artifacts.push_back(item(home() / "wt/target", "target", 2 * MB));
  // The unmeasured worktree is no container either: the target inside it gets no project, although
  // the worktree names the repository "/r".
  EXPECT_EQ(items(report),
            (std::vector<SnapshotItem>{expected(home() / "wt/target", "target", std::nullopt, std::nullopt, 2 * MB)}));
}

TEST_F(SnapshotOfTest, TheProjectIsTheNearestFolderHoldingDotGitBelowHome) {
  root_.dir("home/folder-git/.git");
  root_.file("home/file-git/.git", "gitdir: /elsewhere\n");
  root_.dir("elsewhere/repo");
  // A .git may be a folder, a file or a link, as long as it leads to something that exists. The
  // dangling link on the next line doesn't count, and the search from there finds nothing further
  // up.
  root_.symlink("home/link-git/.git", root_ / "elsewhere/repo");
  root_.symlink("home/dangling-git/.git", root_ / "elsewhere/none");
  root_.dir("home/deep/.git");
  root_.dir("home/deep/one/two");
  // Holds a real .git but lies outside the home, so the item beneath it must end up without a
  // project.
  root_.dir("outside/.git");
  struct Case {
    fs::path item;
    std::optional<fs::path> project;
  };
  const Case cases[] = {
      {home() / "folder-git/build", home() / "folder-git"},
      {home() / "file-git/build", home() / "file-git"},
      {home() / "link-git/build", home() / "link-git"},
      {home() / "dangling-git/build", std::nullopt},
      {home() / "deep/one/two/cache", home() / "deep"},
      {home() / "deep", home() / "deep"},  // the item's own folder first
      {root_ / "outside/build", std::nullopt},
      {home() / "missing/build", std::nullopt},
  };
  for (const Case& c : cases) {
    scan::ScanReport report;
    // The size of 2 MB keeps the item above the minimum, so each case yields exactly one item to
    // check.
    report.caches.push_back(item(c.item, "cache", 2 * MB));
    const auto got = items(report);
    ASSERT_EQ(got.size(), 1u) << c.item;
    EXPECT_EQ(got[0].project, c.project ? std::optional(c.project->string()) : std::nullopt) << c.item;
  }
}

TEST_F(SnapshotOfTest, TheSearchStopsAtAHomeThatIsItselfARepository) {
  // The home's own .git is never taken as a project. Otherwise all caches below a home kept under
  // version control would be put down to one project.
  root_.dir("home/.git");
  scan::ScanReport report;
  report.caches.push_back(item(home() / ".npm", "npm cache", 2 * MB));
  report.caches.push_back(item(home() / "Library/Caches/pip", "pip cache", 2 * MB));
  for (const auto& got : items(report)) EXPECT_EQ(got.project, std::nullopt) << got.key;
}

TEST_F(SnapshotOfTest, ANestedItemSearchesWhenItsContainerHasNoProject) {
  root_.dir("home/code/app/.git");
  scan::ScanReport report;
  // The container has no .git at or above it within the home, while a folder inside it does. The
  // nested target must therefore search for itself; passing down the container's empty result
  // would lose code/app.
  report.caches.push_back(item(home() / "code", "cache", 9 * MB));
  report.artifacts.push_back(item(home() / "code/app/target", "target", 3 * MB, AgentKind::cursor()));
  const auto got = items(report);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].project, std::nullopt);
  EXPECT_EQ(got[1].project, (home() / "code/app").string());
  EXPECT_EQ(got[1].agent, "cursor");
}

TEST_F(SnapshotOfTest, PathsOfInvalidUtf8AreWrittenLossy) {
  const fs::path odd = home() / "caf\xff";
  scan::ScanReport report;
  report.caches.push_back(item(odd, "cache", 2 * MB));
  // With 0 bytes this row stays under the minimum, so one item is left, and it takes nothing off
  // its container.
  report.caches.push_back(item(odd / "inner", "cache", 0));
  const auto got = items(report);
  ASSERT_EQ(got.size(), 1u);
  // The key is text, so the invalid byte is replaced by U+FFFD; the key no longer names the folder
  // on disk byte for byte.
  EXPECT_EQ(got[0].key, (home() / "caf\xef\xbf\xbd").string());
}

TEST_F(SnapshotOfTest, ItemsAreSortedComponentByComponent) {
  scan::ScanReport report;
  // By whole text "/h/a-b" sorts before "/h/a/x"; by components "a" comes before "a-b".
  report.caches.push_back(item(home() / "a-b", "cache", 2 * MB));
  // In byte order "-" (0x2D) comes before "/" (0x2F), which would push a-b between a and a/x.
  // Going by components keeps a container directly ahead of what it holds.
  report.caches.push_back(item(home() / "a/x", "cache", 2 * MB));
  report.caches.push_back(item(home() / "a", "cache", 5 * MB));
  const auto got = items(report);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].key, (home() / "a").string());
  // 5 - 2 = 3 MB: a/x is taken off a, while a-b is not.
  EXPECT_EQ(got[0].bytes, 3 * MB);
  EXPECT_EQ(got[1].key, (home() / "a/x").string());
  EXPECT_EQ(got[2].key, (home() / "a-b").string());
}

TEST(AgentKey, NamesTheAgent) {
  EXPECT_EQ(agent_key(AgentKind::claude_code()), "claude_code");
  EXPECT_EQ(agent_key(AgentKind::codex()), "codex");
  EXPECT_EQ(agent_key(AgentKind::cursor()), "cursor");
  EXPECT_EQ(agent_key(AgentKind::open_code()), "open_code");
  EXPECT_EQ(agent_key(AgentKind::orca()), "orca");
  // The prefix keeps a free-form name from colliding with a built-in key, so an agent that
  // happened to be called "codex" would still be told apart.
  EXPECT_EQ(agent_key(AgentKind::other("aider")), "other:aider");
  // A name that isn't valid UTF-8 is dropped and leaves the bare "other", unlike a path, where
  // just the bad byte is replaced.
  EXPECT_EQ(agent_key(AgentKind::other("bad\xff")), "other");
}

}  // namespace
}  // namespace quorvel::desktop::insights
