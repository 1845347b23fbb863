/*
 * Checks the functions that merge the answers of several agent adapters into one result: protected
 * paths, unverified agents, worktree attributions, agent root folders, leftovers and live
 * sessions. A scripted adapter returns whatever a test has put in its public fields, so a test
 * fills those fields first and then calls the merging function. The fixture owns the temporary
 * home, the context made from it and the adapter list handed to those functions. Expectations
 * cover order as well as content, because the merged lists are sorted or keep adapter order. The
 * base class defaults and the evidence builder are tested without the fixture.
 */
#include "quorvel/adapters/adapter_list.h"

#include <gtest/gtest.h>

#include "quorvel/core/time.h"
#include "testkit.h"

namespace quorvel::adapters {
namespace adapter_list_test {

namespace fs = std::filesystem;
using core::AgentKind;
using core::Confidence;

// A small adapter whose answers a test sets; operations 6 to 10 not set keep the defaults.
class TestAdapter : public AgentAdapter {
 public:
  explicit TestAdapter(AgentKind agent) : agent_(std::move(agent)) {}
  AgentKind agent() const override { return agent_; }
  std::optional<core::AgentInstallation> detect(const Context&) const override { return installation; }
  std::vector<StoreLocation> stores(const Context&) const override { return store_list; }
  std::vector<ProtectedPath> protected_paths(const Context&) const override { return protect; }
  // Matches only the exact path a test chose, not folders below it, so evidence for a nested
  // folder has to come from sessions. The marker path is just text in the evidence; nothing is
  // created on disk.
  std::optional<core::AgentAttribution> attribute(const Context&, const core::DiscoveredWorktree& w) const override {
    if (!attribute_path || w.worktree.path != *attribute_path) return std::nullopt;
    return AttributionBuilder(agent_).add(attribute_confidence, "marker file", *attribute_path / ".marker").finish();
  }
  std::vector<Leftover> leftovers(const Context&) const override { return leftover_list; }
  std::vector<LiveSession> live_sessions(const Context&) const override { return live; }

  // Empty stands for an agent that is not installed, and unverified_agents then passes over the
  // adapter even when it has stores.
  std::optional<core::AgentInstallation> installation;
  std::vector<StoreLocation> store_list;
  std::vector<ProtectedPath> protect;
  std::optional<fs::path> attribute_path;
  // A test that sets only attribute_path gets the strongest level, which sorts ahead of likely and
  // possible attributions.
  Confidence attribute_confidence = Confidence::confirmed;
  std::vector<Leftover> leftover_list;
  std::vector<LiveSession> live;

 private:
  AgentKind agent_;
};

// An adapter that gives only operations 1 to 5.
class MinimalAdapter : public AgentAdapter {
 public:
  AgentKind agent() const override { return AgentKind::other("unknown"); }
  std::optional<core::AgentInstallation> detect(const Context&) const override { return std::nullopt; }
  std::vector<StoreLocation> stores(const Context&) const override { return {}; }
  std::vector<ProtectedPath> protected_paths(const Context&) const override { return {}; }
  std::optional<core::AgentAttribution> attribute(const Context&, const core::DiscoveredWorktree&) const override {
    return std::nullopt;
  }
};

// The label and policy are fixed because the tests here look only at path and category. The agent
// stays codex unless passed, even for stores given to the cursor and orca adapters, so no
// expectation may rest on a store's own agent.
StoreLocation store(const fs::path& path, StoreCategory category, AgentKind agent = AgentKind::codex()) {
  return StoreLocation{path, "store", CleanupPolicy::candidate("ok"), std::move(agent), category};
}

core::Session session(AgentKind agent, std::optional<fs::path> cwd) {
  core::Session s;
  s.agent = std::move(agent);
  s.cwd = std::move(cwd);
  return s;
}

// Builds the record in memory only. Paths such as "/r/wt" need not exist, since attribution is
// expected to work on the path text.
core::DiscoveredWorktree worktree(const fs::path& path, bool is_main = false) {
  core::DiscoveredWorktree w;
  w.worktree.path = path;
  w.worktree.is_main = is_main;
  return w;
}

class AdapterListTest : public ::testing::Test {
 protected:
  AdapterListTest() : context_(Context::for_home(home_.home())) {}
  // Hands ownership to adapters_ and returns a reference for further setup. The adapter lives on
  // the heap, so references from earlier calls stay valid while the list grows.
  TestAdapter& add(AgentKind agent) {
    auto adapter = std::make_unique<TestAdapter>(std::move(agent));
    TestAdapter& ref = *adapter;
    adapters_.push_back(std::move(adapter));
    return ref;
  }
  // Must stay declared before context_: members are built in declaration order, and the
  // constructor reads home_ to make context_.
  testkit::TempHome home_;
  Context context_;
  AdapterList adapters_;
};

TEST(AgentAdapterDefaults, EmptyListsAndNoError) {
  MinimalAdapter adapter;
  Context context = Context::for_home("/h");
  // An adapter that cannot list sessions reports success with an empty list, so callers need not
  // tell "not supported" from "none found".
  auto sessions = adapter.sessions(context, core::CancellationToken());
  ASSERT_TRUE(sessions);
  EXPECT_TRUE(sessions->empty());
  EXPECT_TRUE(adapter.live_sessions(context).empty());
  auto table = core::ProcessTable::from_processes({}, 0);
  EXPECT_TRUE(adapter.live_sessions_from_processes(context, table).empty());
  EXPECT_TRUE(adapter.session_paths(context, LiveSession{}).empty());
  EXPECT_TRUE(adapter.leftovers(context).empty());
}

TEST(AttributionBuilderTest, HighestConfidenceAndEvidenceInOrder) {
  // Without evidence there is nothing to attribute, so finish() gives an empty optional, not an
  // attribution of the lowest level.
  EXPECT_FALSE(AttributionBuilder(AgentKind::cursor()).finish());
  // Read before the builder runs, which makes it a lower bound for the time stamped on the
  // evidence.
  auto before = core::time::now_ms();
  // The strongest level is added third and a weaker one follows it, so neither "first wins" nor
  // "last wins" would give confirmed. Evidence keeps the order of the calls, and its path stays
  // empty when the argument is left out.
  auto a = AttributionBuilder(AgentKind::cursor())
               .add(Confidence::likely, "branch name", fs::path("/w"))
               .add(Confidence::possible, "folder name")
               .add(Confidence::confirmed, std::string("session file"))
               .add(Confidence::possible, "late")
               .finish();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->agent, AgentKind::cursor());
  EXPECT_EQ(a->confidence, Confidence::confirmed);
  ASSERT_EQ(a->evidence.size(), 4u);
  EXPECT_EQ(a->evidence[0].reason, "branch name");
  EXPECT_EQ(a->evidence[0].path, fs::path("/w"));
  EXPECT_FALSE(a->evidence[1].path);
  EXPECT_EQ(a->evidence[3].reason, "late");
  EXPECT_GE(a->evidence[0].at_ms, before);
  // A single weakest evidence still gives an attribution.
  EXPECT_EQ(AttributionBuilder(AgentKind::orca()).add(Confidence::possible, "x").finish()->confidence,
            Confidence::possible);
}

TEST_F(AdapterListTest, ProtectionListAddsEveryAdaptersPathsAfterTheBuiltIns) {
  // Three paths go in over the two adapters but only two come out, because the relative one is
  // dropped; hence builtins + 2 below.
  add(AgentKind::codex()).protect = {{home_ / ".codex/auth.json", "Codex login"}, {"relative/path", "dropped"}};
  add(AgentKind::cursor()).protect = {{"/nonexistent/cursor/state", "Cursor state"}};
  core::ProtectionList list = protection_list(context_, adapters_);
  std::size_t builtins = core::ProtectionList::with_builtin_defaults(context_.home).protections().size();
  ASSERT_EQ(list.protections().size(), builtins + 2);
  // Built-in protections come first, so index builtins is the first path kept from the first
  // adapter.
  const core::Protection& codex = list.protections()[builtins];
  EXPECT_EQ(codex.reason, "Codex login");
  EXPECT_TRUE(codex.covers_inside);
  EXPECT_FALSE(codex.by_user);
  // The file does not exist and was not listed itself. It matches because protecting a folder
  // covers what lies inside it.
  auto inside = list.check("/nonexistent/cursor/state/x.db");
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->protection.reason, "Cursor state");
}

TEST_F(AdapterListTest, UnverifiedAgentsOnlyForInstalledUnverifiedAdapters) {
  auto& unverified = add(AgentKind::codex());
  // The last field is the verified flag. Being installed and having false here is what puts an
  // agent on the list.
  unverified.installation = core::AgentInstallation{home_ / ".codex", "0.9", AgentKind::codex(), false};
  // Given out of order on purpose: the expected paths come back sorted. The nested folders stay
  // beside their parent, unlike in the leftovers list.
  unverified.store_list = {store(home_ / ".codex/sessions", StoreCategory::transcripts),
                           store(home_ / ".codex", StoreCategory::app_data),
                           store(home_ / ".codex/log", StoreCategory::logs)};
  auto& verified = add(AgentKind::cursor());
  verified.installation = core::AgentInstallation{home_ / ".cursor", "1.0", AgentKind::cursor(), true};
  verified.store_list = {store(home_ / ".cursor", StoreCategory::app_data)};
  add(AgentKind::orca()).store_list = {store(home_ / ".orca", StoreCategory::app_data)};  // not installed
  auto list = unverified_agents(context_, adapters_);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].agent, AgentKind::codex());
  EXPECT_EQ(list[0].paths,
            (std::vector<fs::path>{home_ / ".codex", home_ / ".codex/log", home_ / ".codex/sessions"}));
}

TEST_F(AdapterListTest, AttributionFromSessionsAlone) {
  std::vector<core::DiscoveredWorktree> trees = {worktree("/r/wt")};
  // No adapter is added, so session folders are the only evidence. "/r/wt" matches, and
  // "/r/wt/sub/../deeper" normalises to "/r/wt/deeper", which is inside. "/r/wt2" shares only
  // leading characters, not a whole path component, and the last session has no folder. That
  // leaves the count of 2.
  attribute_worktrees(context_, adapters_, trees,
                      {session(AgentKind::claude_code(), fs::path("/r/wt")),
                       session(AgentKind::claude_code(), fs::path("/r/wt/sub/../deeper")),
                       session(AgentKind::claude_code(), fs::path("/r/wt2")),
                       session(AgentKind::claude_code(), std::nullopt)});
  const auto& a = trees[0].worktree.attributions;
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].agent, AgentKind::claude_code());
  EXPECT_EQ(a[0].confidence, Confidence::possible);
  ASSERT_EQ(a[0].evidence.size(), 1u);
  EXPECT_EQ(a[0].evidence[0].reason, "2 session(s) ran in this worktree");
  EXPECT_FALSE(a[0].evidence[0].path);
}

// Order is by confidence first: claude confirmed, orca likely, then the three agents known only
// from sessions, which are possible. Those follow kind order, with codex ahead of the named others
// and "Amp" ahead of "Zed" although Zed came first in the input. Orca's session joins its existing
// attribution instead of making a second one, so there are five entries, not six.
TEST_F(AdapterListTest, AttributionAdapterEvidenceFirstThenSessionOnlyAgentsInKindOrder) {
  auto& orca = add(AgentKind::orca());
  orca.attribute_path = "/r/wt";
  orca.attribute_confidence = Confidence::likely;
  auto& claude = add(AgentKind::claude_code());
  claude.attribute_path = "/r/wt";
  std::vector<core::DiscoveredWorktree> trees = {worktree("/r/wt")};
  attribute_worktrees(context_, adapters_, trees,
                      {session(AgentKind::other("Zed"), fs::path("/r/wt")),
                       session(AgentKind::other("Amp"), fs::path("/r/wt")),
                       session(AgentKind::codex(), fs::path("/r/wt")),
                       session(AgentKind::orca(), fs::path("/r/wt"))});
  const auto& a = trees[0].worktree.attributions;
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[0].agent, AgentKind::claude_code());  // confirmed
  EXPECT_EQ(a[1].agent, AgentKind::orca());         // likely, with the session count appended
  EXPECT_EQ(a[1].confidence, Confidence::likely);
  ASSERT_EQ(a[1].evidence.size(), 2u);
  EXPECT_EQ(a[1].evidence[1].reason, "1 session(s) ran in this worktree");
  EXPECT_EQ(a[2].agent, AgentKind::codex());
  EXPECT_EQ(a[3].agent, AgentKind::other("Amp"));
  EXPECT_EQ(a[4].agent, AgentKind::other("Zed"));
}

TEST_F(AdapterListTest, MainWorktreeIsLeftAsItIs) {
  // Both this adapter and the session below match "/r", so a main worktree treated like the others
  // would lose its preset attribution and gain new ones.
  add(AgentKind::claude_code()).attribute_path = "/r";
  std::vector<core::DiscoveredWorktree> trees = {worktree("/r", true), worktree("/r/other")};
  trees[0].worktree.attributions = {core::AgentAttribution{{}, AgentKind::cursor(), Confidence::likely}};
  // The linked worktree starts with the same preset value, which shows that its old attributions
  // are thrown away, not added to.
  trees[1].worktree.attributions = trees[0].worktree.attributions;
  attribute_worktrees(context_, adapters_, trees, {session(AgentKind::codex(), fs::path("/r"))});
  ASSERT_EQ(trees[0].worktree.attributions.size(), 1u);
  EXPECT_EQ(trees[0].worktree.attributions[0].agent, AgentKind::cursor());
  EXPECT_TRUE(trees[1].worktree.attributions.empty());  // replaced: nothing matched
}

TEST_F(AdapterListTest, AgentRootsAreExistingScratchAndWorktreeFolders) {
  auto scratch = home_.dir(".codex/tmp");
  auto wt = home_.dir(".cursor/worktrees");
  auto file = home_.file(".orca/worktrees-file");
  // No adapter reports this folder, yet it is expected in the result, so agent_roots has to look
  // for it by itself.
  home_.dir(".claude-worktrees");
  // Only the first store passes: the second has a fitting category but does not exist, and the
  // third exists but is application data.
  add(AgentKind::codex()).store_list = {store(scratch, StoreCategory::scratch),
                                        store(home_ / ".codex/missing", StoreCategory::worktrees),
                                        store(home_ / ".codex", StoreCategory::app_data)};
  // Both entries name the same folder once "." is normalised away, so it appears once in the
  // result.
  add(AgentKind::cursor()).store_list = {store(wt, StoreCategory::worktrees), store(wt / ".", StoreCategory::scratch)};
  // A regular file cannot be a root, even when its store has the worktrees category.
  add(AgentKind::orca()).store_list = {store(file, StoreCategory::worktrees)};
  EXPECT_EQ(agent_roots(context_, adapters_), (std::vector<fs::path>{home_ / ".claude-worktrees", scratch, wt}));
}

TEST_F(AdapterListTest, LeftoversKeepOnlyOutermost) {
  // This adapter comes first and reports the nested cache folder, which still disappears because a
  // later adapter reports its parent. The outermost path wins whatever the adapter order.
  add(AgentKind::other("Windsurf")).leftover_list = {{"/h/.windsurf/cache", {"Windsurf.app"}, AgentKind::other("Windsurf")},
                                                     {"/h/.b", {"b"}, AgentKind::other("Windsurf")}};
  // "/h/.windsurf-next" only shares leading characters with "/h/.windsurf", so it is not inside it
  // and stays in the list.
  add(AgentKind::other("Kiro")).leftover_list = {{"/h/.windsurf", {"kiro"}, AgentKind::other("Kiro")},
                                                 {"/h/.windsurf-next", {"kiro"}, AgentKind::other("Kiro")},
                                                 {"/h/.b", {"again"}, AgentKind::other("Kiro")}};
  auto list = leftovers(context_, adapters_);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].path, "/h/.b");
  EXPECT_EQ(list[0].looked_for, std::vector<std::string>{"b"});  // the first of equal paths
  EXPECT_EQ(list[1].path, "/h/.windsurf");
  EXPECT_EQ(list[2].path, "/h/.windsurf-next");
  // A trailing slash does not prevent the match. The cache folder is not found, because the lookup
  // sees the merged list and not each adapter's raw answer.
  EXPECT_EQ(leftover_at(context_, adapters_, "/h/.windsurf/")->agent, AgentKind::other("Kiro"));
  EXPECT_FALSE(leftover_at(context_, adapters_, "/h/.windsurf/cache"));
}

TEST_F(AdapterListTest, LiveSessionsCheckedAgainstTheProcessTable) {
  std::map<std::uint32_t, core::Process> processes;
  // Sessions below record a start of 100,000 ms. A process started at 105,000 still counts as the
  // same one, while 105,001 is one millisecond too late and means the pid was reused, so the
  // allowed gap is 5,000 ms.
  for (auto [pid, started] : {std::pair<std::uint32_t, std::int64_t>{10, 105'000}, {11, 105'001}, {12, 1}}) {
    core::Process p;
    p.pid = pid;
    p.started_at_ms = started;
    processes[pid] = p;
  }
  auto table = core::ProcessTable::from_processes(std::move(processes), 200'000);
  auto& codex = add(AgentKind::codex());
  codex.live = {LiveSession{AgentKind::codex(), 10, "same", std::nullopt, 100'000, true},
                LiveSession{AgentKind::codex(), 11, "reused", std::nullopt, 100'000, true}};
  add(AgentKind::cursor());
  // Without a recorded start there is nothing to compare, so an existing pid counts as running.
  // Pid 13 is not in the table and counts as gone although its alive flag is true: the table
  // decides, not the flag.
  add(AgentKind::other("Copilot CLI")).live = {
      LiveSession{AgentKind::other("Copilot CLI"), 12, "no start", std::nullopt, std::nullopt, true},
      LiveSession{AgentKind::other("Copilot CLI"), 13, "gone", std::nullopt, 100'000, true}};
  auto checked = checked_live_sessions(context_, adapters_, table);
  ASSERT_EQ(checked.size(), 4u);
  // Keeps adapter order and, within one adapter, session order, so the verdicts can be compared as
  // one list.
  std::vector<std::pair<std::string, PidCheck>> got;
  for (const auto& [s, verdict] : checked) got.emplace_back(*s.session_id, verdict);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, PidCheck>>{{"same", PidCheck::running},
                                                                {"reused", PidCheck::reused},
                                                                {"no start", PidCheck::running},
                                                                {"gone", PidCheck::gone}}));
}

TEST_F(AdapterListTest, TranscriptFilesFolderByFolder) {
  auto a = home_.dir("projects/a");
  auto b = home_.dir("projects/b");
  home_.file("projects/a/1.jsonl");
  home_.file("projects/a/notes.txt");
  home_.file("projects/b/2.jsonl");
  // Folder b is named before a, and its file comes first in the result: the caller's folder order
  // is kept. A missing folder adds nothing and stops nothing, and files without the .jsonl
  // extension are passed over.
  auto files = transcript_files({b, home_ / "projects/missing", a});
  EXPECT_EQ(files, (std::vector<fs::path>{b / "2.jsonl", a / "1.jsonl"}));
}

}  // namespace
}  // namespace quorvel::adapters
