// The assessment jobs and the item lists, on real folders in a temporary home, worktrees whose
// git state is written by hand, and the real safety checks.
#include "quorvel/scan/jobs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <numeric>
#include <set>

#include "scan_fixture.h"
#include "testkit.h"

namespace quorvel::scan {
namespace jobs_test {

namespace fs = std::filesystem;
using testing::World;

// The form is 8-4-4-4-12 hex digits in either case and must fill the whole name, so braces, a
// leading letter or a trailing hyphen each fail. The row ending in "\xff" has the right length and
// hyphens, which leaves only the digit check to refuse it, on a byte outside ASCII.
TEST(IsUuid, Table) {
  struct Case {
    std::string_view name;
    bool uuid;
  };
  const Case cases[] = {
      {"123e4567-e89b-12d3-a456-426614174000", true},
      {"123E4567-E89B-12D3-A456-42661417400F", true},
      {"123e4567-e89b-12d3-a456-42661417400", false},    // last group of 11
      {"123e4567-e89b-12d3-a456-4266141740001", false},  // last group of 13
      {"{123e4567-e89b-12d3-a456-426614174000}", false},
      {"x123e4567-e89b-12d3-a456-426614174000", false},
      {"123e4567-e89b-12d3-a456-426614174000-", false},
      {"123e4567-e89b-12d3-a456", false},
      {"123e4567e89b12d3a456426614174000", false},
      {"123g4567-e89b-12d3-a456-426614174000", false},
      {"123e4567-e89b-12d3-a456-42661417400\xff", false},
      {"", false},
      {"----", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_uuid(c.name), c.uuid) << c.name;
}

// Slashes at the end go, however many there are, so a path of slashes alone becomes empty instead
// of staying "/". Doubled slashes inside a path are kept: "a//b" comes back unchanged.
TEST(TrimTrailingSlash, Table) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a/b/", "/a/b"}, {"/a/b///", "/a/b"}, {"/a/b", "/a/b"}, {"///", ""}, {"/", ""}, {"", ""}, {"a//b", "a//b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_trailing_slash(in), out) << in;
}

// Tests choose only the folder and the agent. The category is fixed to scratch, which is what
// makes build_jobs list the folder's items; a store of another category has to be written out by
// hand.
adapters::StoreLocation store_at(const fs::path& path, core::AgentKind agent) {
  return {path, "Scratch", adapters::CleanupPolicy::candidate("ok"), std::move(agent),
          adapters::StoreCategory::scratch};
}

// Folder iteration has no fixed order, so listings are compared as sets. A set also hides
// duplicates: an item listed twice would go unnoticed here.
std::set<fs::path> as_set(const std::vector<fs::path>& paths) { return {paths.begin(), paths.end()}; }

constexpr const char* kUuid = "123e4567-e89b-12d3-a456-426614174000";
// Upper and lower case are mixed, so a listing that finds this folder has accepted both.
constexpr const char* kUuid2 = "ABCDEF01-2345-6789-abcd-ef0123456789";

// Folders the tests create belong to the effective user, so passing this id meets the owner check,
// and any other id makes the same folders count as foreign.
const std::uint32_t kUser = static_cast<std::uint32_t>(::geteuid());

// For stores that must be listed without an issue. The check is not fatal, so the items are
// returned even when it fails; tests that expect an issue call scratch_items themselves.
std::vector<fs::path> items_of(const fs::path& store, core::AgentKind agent) {
  ScratchListing listing = scratch_items(store_at(store, std::move(agent)), kUser);
  EXPECT_EQ(listing.issue, std::nullopt);
  return listing.items;
}

TEST(ScratchItems, ClaudeCodeLooksOnlyIntoHyphenFoldersForUuids) {
  testkit::TempDir dir;
  // The temporary folder may itself be reached through a link, and items are given under the
  // resolved path, so expected paths are built from the canonical one.
  const fs::path store = fs::canonical(dir.path()) / "store";
  fs::create_directories(store / "-project" / kUuid);
  fs::create_directories(store / "-project" / "notes");
  fs::create_directories(store / "-other" / kUuid2);
  // The name is a valid UUID and the parent starts with a hyphen, so only being a file keeps this
  // out.
  testkit::write_file(store / "-other" / "123e4567-e89b-12d3-a456-426614174001", "a file");
  fs::create_directories(store / kUuid);              // directly in the store: not an item
  fs::create_directories(store / "project" / kUuid);  // not hyphen-named
  // Name and parent both qualify here too, and the target is a real item; the link must be left
  // out on its own account and not be followed to a second entry.
  fs::create_directory_symlink(store / "-project" / kUuid, store / "-other" / "223e4567-e89b-12d3-a456-426614174000");
  // A project folder that is a link is never entered.
  fs::create_directories(dir.path() / "elsewhere" / kUuid2);
  // The target holds a real UUID folder, so entering the link would show up as a third item in the
  // comparison.
  fs::create_directory_symlink(dir.path() / "elsewhere", store / "-linked");
  EXPECT_EQ(as_set(items_of(store, core::AgentKind::claude_code())),
            (std::set<fs::path>{store / "-project" / kUuid, store / "-other" / kUuid2}));
}

TEST(ScratchItems, OtherAgentsGiveEveryFolderButNoFileOrLink) {
  testkit::TempDir dir;
  const fs::path store = fs::canonical(dir.path()) / "store";
  fs::create_directories(store / "one");
  // For this agent the hyphen folder is itself the item, and the UUID folder inside it isn't
  // looked for, the reverse of the Claude Code rule.
  fs::create_directories(store / "-two" / kUuid);
  testkit::write_file(store / "file", "x");
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", store / "link");
  EXPECT_EQ(as_set(items_of(store, core::AgentKind::codex())), (std::set<fs::path>{store / "one", store / "-two"}));
}

TEST(ScratchItems, AStoreThatIsALinkOrAnotherUsersGivesAnIssue) {
  testkit::TempDir dir;
  // This folder holds an item that would be listed for its owner through its own path, so the
  // empty results below come from the link and owner checks and not from an empty store.
  const fs::path real = fs::canonical(dir.path()) / "real";
  fs::create_directories(real / "-p" / kUuid);
  fs::create_directory_symlink(real, dir.path() / "linked");
  // Folders above the store may be links: the items lie under the resolved ones.
  fs::create_directory_symlink(real, dir.path() / "above");
  fs::create_directories(real / "store/-q" / kUuid);
  // The link is above the store and the store itself is a real folder, so it is listed, with the
  // item's path given through "real" and not through "above".
  EXPECT_EQ(items_of(dir.path() / "above/store", core::AgentKind::claude_code()),
            std::vector<fs::path>{real / "store/-q" / kUuid});

  const ScratchListing linked = scratch_items(store_at(dir.path() / "linked", core::AgentKind::claude_code()), kUser);
  EXPECT_TRUE(linked.items.empty());
  EXPECT_EQ(linked.issue, (dir.path() / "linked").string() + ": the scratch store is a link; nothing in it is listed");
  // Asking as a different user id stands in for a store owned by someone else, as changing a
  // folder's owner would need privileges.
  const ScratchListing foreign = scratch_items(store_at(real, core::AgentKind::claude_code()), kUser + 1);
  EXPECT_TRUE(foreign.items.empty());
  EXPECT_EQ(foreign.issue, real.string() + ": the scratch store belongs to another user; nothing in it is listed");
  // A store that is missing, or a file, gives nothing and says nothing.
  EXPECT_TRUE(items_of(dir.path() / "missing", core::AgentKind::codex()).empty());
  testkit::write_file(dir.path() / "plain", "x");
  EXPECT_TRUE(items_of(dir.path() / "plain", core::AgentKind::codex()).empty());
  ::mkfifo((dir.path() / "fifo").c_str(), 0600);
  // Opening a FIFO for reading normally blocks until a writer comes, so a listing that opened the
  // store before checking its type could hang here.
  EXPECT_TRUE(items_of(dir.path() / "fifo", core::AgentKind::codex()).empty());
}

// The ignored names are relative to the worktree's path, as git lists them, with or without a
// slash at the end. Without an agent the worktree has no attribution.
core::DiscoveredWorktree worktree_listing(const fs::path& path, std::vector<fs::path> ignored,
                                          std::optional<core::AgentKind> agent = std::nullopt) {
  core::DiscoveredWorktree w;
  w.worktree.path = path;
  // The git state is optional: it must be set before its list is filled. A state with an empty
  // list is also different from no state, which a test gets by resetting it.
  w.worktree.git = core::GitState{};
  w.worktree.git->regenerable_ignored = std::move(ignored);
  if (agent) {
    core::AgentAttribution a;
    a.agent = *agent;
    a.confidence = core::Confidence::likely;
    w.worktree.attributions.push_back(a);
  }
  w.in_scope = true;
  return w;
}

// Jobs come as artifacts in worktree order, then scratch items, then caches. None of the artifact
// folders exists on disk, so these jobs are made from the listed names alone; only "s/one" has to
// be there, because scratch items are found by reading the store.
TEST(BuildJobs, OrderDeduplicationAndKinds) {
  testkit::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "s" / "one");
  std::vector<core::DiscoveredWorktree> worktrees{
      worktree_listing(root / "a", {"b/node_modules/", "target/", "notes/"}),
      worktree_listing(root / "a/b", {"node_modules/", "dist"}),
      worktree_listing(root / "c", {}),
  };
  worktrees[2].worktree.git.reset();  // state not read: no candidates
  // Both entries point at the same folder, but only the scratch one gives a job; the cache
  // category adds none and no issue.
  std::vector<AgentStores> stores{
      {core::AgentKind::codex(),
       {store_at(root / "s", core::AgentKind::codex()),
        {root / "s", "Data", adapters::CleanupPolicy::candidate("ok"), core::AgentKind::codex(),
         adapters::StoreCategory::cache}}},
  };
  std::vector<safety::FoundCache> offered{{root / "a/b/node_modules", nullptr}};
  // The number in an artifact job is the index of its worktree. Worktree 0 lists "b/node_modules/"
  // and worktree 1 lists "node_modules/", both meaning a/b/node_modules, so the folder appears
  // once, with index 0. "notes/" is ignored by git but is no build folder and gives nothing.
  const JobList list = build_jobs(worktrees, stores, offered, kUser);
  EXPECT_TRUE(list.issues.empty());
  const std::vector<Job> expected{
      Job{Job::Artifact{root / "a/b/node_modules", 0}},
      Job{Job::Artifact{root / "a/target", 0}},
      Job{Job::Artifact{root / "a/b/dist", 1}},
      Job{Job::Scratch{root / "s/one", core::AgentKind::codex(), root / "s"}},
      // The same folder as a cache is a job of its own.
      Job{Job::Cache{root / "a/b/node_modules", ""}},
  };
  EXPECT_EQ(list.jobs, expected);
}

TEST(BuildJobs, CandidateNotUtf8IsLeftOutWithAnIssue) {
  testkit::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  const fs::path odd = root / "p" / "\xff";
  fs::create_directories(odd / "node_modules");
  const JobList list = build_jobs({worktree_listing(root / "p", {"\xff/node_modules/", "dist/"})}, {}, {}, kUser);
  // One bad name doesn't cost the worktree its other candidates: "dist" still becomes a job.
  EXPECT_EQ(list.jobs, (std::vector<Job>{Job{Job::Artifact{root / "p/dist", 0}}}));
  ASSERT_EQ(list.issues.size(), 1u);
  // The issue names the folder whose own name is bad, not the node_modules below it. The byte 0xff
  // is shown as U+FFFD, whose UTF-8 form is ef bf bd, so the message itself is valid text.
  EXPECT_EQ(list.issues[0], (root / "p").string() + "/\xef\xbf\xbd can't be read: its name is not valid UTF-8");
}

// GoogleTest builds a new fixture for each test, so sizes cached by one test can't answer for
// another. The token is never cancelled here, so every run goes to its end.
struct Jobs : ::testing::Test {
  Jobs() { world.use({}); }
  World world;
  core::SizeCache cache;
  core::CancellationToken token;
};

TEST_F(Jobs, EntriesComeBackInJobOrderAndTheObserverCountsEach) {
  const fs::path root = fs::canonical(world.home.root().path());
  const fs::path project = root / "proj";
  testkit::write_file(project / "node_modules/x/index.js", std::string(10000, 'x'));
  // This differs from the folder above only in case. On a file system that ignores case both names
  // reach one folder, but they are still two jobs with two paths.
  testkit::write_file(project / "Node_Modules/a", "a");
  testkit::write_file(project / "package.json", "{}");
  fs::create_directories(root / "scratch/work");
  std::vector<core::DiscoveredWorktree> worktrees{
      worktree_listing(project, {}, core::AgentKind::codex()),
  };
  std::vector<Job> jobs{
      Job{Job::Artifact{project / "node_modules", 0}},
      Job{Job::Artifact{project / "Node_Modules", 0}},
      Job{Job::Scratch{root / "scratch/work", core::AgentKind::claude_code(), root / "scratch"}},
      Job{Job::Cache{root / "missing-cache", "npm"}},
  };
  auto safety = world.safety();
  // The observer may be called from several threads and in any order, so it writes under a lock
  // and the counts are sorted before they are compared.
  std::mutex lock;
  std::vector<std::size_t> done;
  std::set<fs::path> seen;
  ScanObserver observer = [&](const ScanEvent& event) {
    // std::get throws if the event is of another kind, so this also demands that run_jobs reports
    // nothing but items.
    const auto& item = std::get<ScanEvent::Item>(event.value);
    std::lock_guard g(lock);
    EXPECT_EQ(item.total, 4u);
    done.push_back(item.done);
    seen.insert(item.entry.path);
  };
  JobShared shared{cache, token, worktrees, safety, world.home.home(), false, &observer};
  const std::vector<JobResult> results = run_jobs(jobs, shared);
  ASSERT_EQ(results.size(), 4u);
  std::sort(done.begin(), done.end());
  // Each count from 1 to 4 is given exactly once; a repeated or skipped number would show after
  // sorting.
  EXPECT_EQ(done, (std::vector<std::size_t>{1, 2, 3, 4}));
  EXPECT_EQ(seen.size(), 4u);

  EXPECT_EQ(results[0].group, Group::Artifacts);
  EXPECT_EQ(results[0].entry.path, project / "node_modules");
  EXPECT_EQ(results[0].entry.kind, "node_modules");
  // An artifact job carries only a worktree index, so the agent comes from that worktree's
  // attribution; scratch jobs bring their own agent.
  EXPECT_EQ(results[0].entry.agent, core::AgentKind::codex());
  EXPECT_GE(results[0].entry.bytes, 10000u);
  EXPECT_TRUE(results[0].entry.last_modified_ms.has_value());
  EXPECT_EQ(results[0].entry.assessment.operation, core::OperationKind::clean_artifact);
  // The kind is matched with case, so "Node_Modules" gets the general "artifact" and not
  // "node_modules".
  EXPECT_EQ(results[1].entry.kind, "artifact");
  EXPECT_EQ(results[2].group, Group::Scratch);
  EXPECT_EQ(results[2].entry.kind, "scratch");
  EXPECT_EQ(results[2].entry.agent, core::AgentKind::claude_code());
  // A folder that can't be measured is still an entry: no bytes, no times.
  EXPECT_EQ(results[3].group, Group::Caches);
  // The kind is the label given in the job, so it is known even though the folder is missing.
  EXPECT_EQ(results[3].entry.kind, "npm");
  EXPECT_EQ(results[3].entry.bytes, 0u);
  EXPECT_FALSE(results[3].entry.last_modified_ms.has_value());
  EXPECT_FALSE(results[3].entry.agent.has_value());
}

// The artifact jobs start as each worktree's git state arrives, in whatever order the reads end:
// a folder two worktrees list still goes to the one first in the list, even when the other's
// state came first and its job ran, and the observer counts only the jobs kept.
TEST_F(Jobs, FedJobsEqualTheJobsBuiltAtOnceWhateverOrderTheStatesArrive) {
  const fs::path root = fs::canonical(world.home.root().path());
  testkit::write_file(root / "a/b/node_modules/x.js", std::string(5000, 'x'));
  testkit::write_file(root / "a/target/out.o", std::string(3000, 'o'));
  testkit::write_file(root / "a/b/dist/app.js", "app");
  fs::create_directories(root / "cache");
  const std::vector<core::DiscoveredWorktree> worktrees{
      worktree_listing(root / "a", {"b/node_modules/", "target/"}, core::AgentKind::codex()),
      worktree_listing(root / "a/b", {"node_modules/", "dist", "\xff/target"}, core::AgentKind::claude_code()),
      worktree_listing(root / "c", {"dist"}),
  };
  auto safety = world.safety();
  // Five jobs result: node_modules and target for worktree 0, dist for worktree 1, dist for
  // worktree 2, and the cache. The "\xff/target" name gives an issue instead of a job.
  const JobList built = build_jobs(worktrees, {}, {{root / "cache", nullptr}}, kUser);
  // The cache job is last in the built list and is the only one not from a worktree, so it is
  // passed beside the feed.
  const std::vector<Job> others{built.jobs.back()};
  JobShared shared{cache, token, worktrees, safety, world.home.home(), false, nullptr};
  const std::vector<JobResult> at_once = run_jobs(built.jobs, shared);

  // With 1, 2, 0 the nested worktree offers a/b/node_modules first and its job may already have
  // run when worktree 0 claims the folder. With 0, 1, 2 the later offer is a plain duplicate.
  for (const std::vector<std::size_t>& arrival : {std::vector<std::size_t>{1, 2, 0}, {0, 1, 2}, {2, 1, 0}}) {
    std::mutex lock;
    std::vector<std::size_t> done;
    std::set<std::size_t> totals;
    ScanObserver observer = [&](const ScanEvent& event) {
      const auto& item = std::get<ScanEvent::Item>(event.value);
      std::lock_guard g(lock);
      done.push_back(item.done);
      totals.insert(item.total);
    };
    // The observer lives for one round only, so the pointer must be set again in each round before
    // the jobs run.
    shared.observer = &observer;
    std::size_t next = 0;
    std::vector<std::string> issues;
    // Each call hands over one worktree's index and candidate paths, and nullopt ends the feed.
    // The position and the issues are changed without a lock, so this feed relies on its calls not
    // overlapping.
    const CandidateFeed feed = [&]() -> std::optional<std::pair<std::size_t, std::vector<std::string>>> {
      if (next == arrival.size()) return std::nullopt;
      const std::size_t i = arrival[next++];
      WorktreeCandidates candidates = worktree_candidates(worktrees[i]);
      issues.insert(issues.end(), candidates.issues.begin(), candidates.issues.end());
      return std::pair{i, std::move(candidates.paths)};
    };
    const std::vector<JobResult> fed = run_fed_jobs(feed, worktrees.size(), others, shared);
    // Fatal on a mismatch, because the loop below indexes both lists with the same k.
    ASSERT_EQ(fed.size(), at_once.size());
    for (std::size_t k = 0; k < fed.size(); ++k) {
      EXPECT_EQ(fed[k].group, at_once[k].group) << k;
      EXPECT_EQ(fed[k].entry.path, at_once[k].entry.path) << k;
      // The path is the same whichever worktree owns the folder; the agent shows the owner, codex
      // for worktree 0 and Claude Code for worktree 1.
      EXPECT_EQ(fed[k].entry.agent, at_once[k].entry.agent) << fed[k].entry.path;
      EXPECT_EQ(fed[k].entry.bytes, at_once[k].entry.bytes) << fed[k].entry.path;
    }
    std::sort(done.begin(), done.end());
    std::vector<std::size_t> counted(at_once.size());
    std::iota(counted.begin(), counted.end(), std::size_t{1});
    EXPECT_EQ(done, counted);
    // A single value in the set means no event carried a provisional total, or one that counted
    // the duplicate job.
    EXPECT_EQ(totals, (std::set<std::size_t>{at_once.size()}));
    EXPECT_EQ(issues.size(), 1u);
  }
  // The nested worktree's build folder is the outer worktree's item, as when built at once.
  ASSERT_EQ(at_once[0].entry.path, root / "a/b/node_modules");
  // Comparing the two runs would pass if both chose the same wrong owner, so the owner is pinned
  // here.
  EXPECT_EQ(at_once[0].entry.agent, core::AgentKind::codex());
}

ItemEntry item(const fs::path& path, std::uint64_t bytes) {
  ItemEntry e;
  e.path = path;
  e.bytes = bytes;
  return e;
}

TEST(SplitResults, FiltersBySizeAndLeftoverByComponents) {
  // The size limit is for caches alone: 999,999 bytes is dropped and exactly 1,000,000 is kept,
  // while artifacts and scratch items stay even with 0 bytes.
  const std::vector<JobResult> results{
      {Group::Caches, item("/c/small", 999'999)},
      {Group::Caches, item("/c/enough", 1'000'000)},
      {Group::Caches, item("/a/b/cache", 5'000'000)},
      {Group::Artifacts, item("/a/bc/node_modules", 10)},
      {Group::Artifacts, item("/a/b", 10)},
      {Group::Artifacts, item("/x/dist", 0)},
      {Group::Scratch, item("/a/b/inner", 3)},
      {Group::Scratch, item("/s/one", 0)},
  };
  // The slash at the end must not matter. The folder itself and what lies below it leave all three
  // lists, even the 5,000,000-byte cache, while /a/bc stays because whole components are compared,
  // not leading characters.
  const std::vector<adapters::Leftover> leftovers{{"/a/b/", {}, core::AgentKind::cursor()}};
  const ItemLists lists = split_results(results, leftovers);
  auto paths = [](const std::vector<ItemEntry>& items) {
    std::vector<fs::path> out;
    for (const ItemEntry& e : items) out.push_back(e.path);
    return out;
  };
  EXPECT_EQ(paths(lists.caches), std::vector<fs::path>{"/c/enough"});
  EXPECT_EQ(paths(lists.artifacts), (std::vector<fs::path>{"/a/bc/node_modules", "/x/dist"}));
  EXPECT_EQ(paths(lists.scratch), std::vector<fs::path>{"/s/one"});
}

TEST(SortByBytes, LargestFirstEqualSizesKeepTheirOrder) {
  // Three items share the size 5 and must stay in the order /1, /3, /5, which an unstable sort
  // would not promise.
  std::vector<ItemEntry> items{item("/1", 5), item("/2", 7), item("/3", 5), item("/4", 9), item("/5", 5)};
  sort_by_bytes(items);
  std::vector<fs::path> order;
  for (const ItemEntry& e : items) order.push_back(e.path);
  EXPECT_EQ(order, (std::vector<fs::path>{"/4", "/2", "/1", "/3", "/5"}));
}

TEST_F(Jobs, LeftoversAreAgentLeftoversLargestFirst) {
  const fs::path root = fs::canonical(world.home.root().path());
  testkit::write_file(root / "small/f", "x");
  testkit::write_file(root / "big/f", std::string(100000, 'y'));
  auto safety = world.safety();
  // The small folder is passed first, so finding the big one first shows that the result was
  // sorted.
  const std::vector<ItemEntry> items = leftover_items(
      {{root / "small", {"Small.app"}, core::AgentKind::cursor()}, {root / "big", {"Big.app"}, core::AgentKind::orca()}},
      safety, cache, token);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].path, root / "big");
  EXPECT_EQ(items[0].agent, core::AgentKind::orca());
  EXPECT_EQ(items[0].kind, "Agent leftovers");
  EXPECT_EQ(items[1].path, root / "small");
  // The exact class is left open; what matters is that a leftover is never rated safe here.
  EXPECT_NE(items[0].assessment.risk, core::RiskClass::safe);
}

TEST_F(Jobs, EmulatorItemsPerDevice) {
  const fs::path avd = world.home / ".android/avd/Pixel.avd";
  testkit::write_file(avd / "userdata.img", "data");
  testkit::write_file(avd / "snapshots/default_boot/ram.img", "ram");
  const fs::path bare = world.home / ".android/avd/Bare.avd";
  testkit::write_file(bare / "userdata.img", "data");
  using devices::Device;
  using devices::DeviceKind;
  Device with_snapshot;
  with_snapshot.kind = DeviceKind::emulator;
  with_snapshot.path = avd;
  with_snapshot.snapshot_bytes = 3;
  // Starts as a copy, so the snapshot size has to be cleared: its presence is what sets this
  // device apart, along with a folder that holds no snapshots.
  Device without = with_snapshot;
  without.path = bare;
  without.snapshot_bytes.reset();
  Device simulator = with_snapshot;
  simulator.kind = DeviceKind::simulator;
  Device folderless = with_snapshot;
  folderless.path.reset();
  auto safety = world.safety();
  // The simulator has a folder and a snapshot size, yet gives nothing, and neither does the
  // emulator without a path. Each remaining device gives its own folder first, then its quick-boot
  // snapshot if it has one: two items and one, in device order.
  const std::vector<ItemEntry> items = emulator_items({simulator, with_snapshot, folderless, without}, safety, cache, token);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].path, avd);
  EXPECT_EQ(items[0].kind, "emulator");
  EXPECT_EQ(items[1].path, avd / "snapshots/default_boot");
  EXPECT_EQ(items[1].kind, "quick-boot");
  EXPECT_EQ(items[2].path, bare);
  EXPECT_EQ(items[2].kind, "emulator");
  EXPECT_FALSE(items[0].agent.has_value());
  EXPECT_GT(items[0].bytes, 0u);
}

}  // namespace
}  // namespace quorvel::scan
