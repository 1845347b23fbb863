// The stage work behind the report's agent and worktree rows, on real adapters over a temporary
// home, a small adapter for what no installed agent gives, and real git repositories.
#include "quorvel/scan/stages.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "git_fixture.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/git/inspect.h"
#include "scan_fixture.h"
#include "testkit.h"
#include "quorvel/core/text.h"
#include "worktree_fixture.h"

namespace quorvel::scan {
namespace stages_test {

namespace fs = std::filesystem;
using testing::World;

// An agent known only by its name, with one store and the sessions it is given; its sessions
// read can fail, and its installation can vanish after the first detection.
class TestAdapter : public adapters::AgentAdapter {
 public:
  TestAdapter(std::string name, fs::path store, std::vector<core::Session> sessions = {})
      : name_(std::move(name)), store_(std::move(store)), sessions_(std::move(sessions)) {}

  core::AgentKind agent() const override { return core::AgentKind::other(name_); }
  std::optional<core::AgentInstallation> detect(const adapters::Context&) const override {
    if (vanish_after_first && detections_++ > 0) return std::nullopt;
    return core::AgentInstallation{store_, "1.0.0", agent(), true};
  }
  std::vector<adapters::StoreLocation> stores(const adapters::Context&) const override {
    return {{store_, "Data", adapters::CleanupPolicy::candidate("ok"), agent(), adapters::StoreCategory::app_data}};
  }
  std::vector<adapters::ProtectedPath> protected_paths(const adapters::Context&) const override { return {}; }
  std::optional<core::AgentAttribution> attribute(const adapters::Context&,
                                                  const core::DiscoveredWorktree&) const override {
    return std::nullopt;
  }
  core::Result<std::vector<core::Session>> sessions(const adapters::Context&,
                                                    const core::CancellationToken&) const override {
    if (fail_sessions) return core::Error::cancelled();
    return sessions_;
  }

  bool fail_sessions = false;
  bool vanish_after_first = false;

 private:
  std::string name_;
  fs::path store_;
  std::vector<core::Session> sessions_;
  mutable std::atomic<int> detections_{0};
};

core::Session session_of(core::AgentKind agent, std::optional<fs::path> cwd) {
  core::Session s;
  s.agent = std::move(agent);
  s.cwd = std::move(cwd);
  return s;
}

// A Claude Code transcript in the temporary home naming `cwd` (none: no folder).
void transcript(const World& world, const std::string& name, const std::optional<fs::path>& cwd) {
  std::string head = "{\"sessionId\":\"" + name + "\"";
  if (cwd) head += ",\"cwd\":\"" + cwd->string() + "\"";
  testkit::write_file(world.home / ".claude/projects/-p" / (name + ".jsonl"), head + "}\n");
}

ItemEntry scratch_item(const fs::path& path, std::uint64_t bytes) {
  return ItemEntry{path, "scratch", core::AgentKind::claude_code(), bytes, std::nullopt, std::nullopt, {}};
}

TEST(AgentSummaries, ClaudeCodeOverATemporaryHome) {
  World world;
  fs::path project = world.home.root().dir("project");
  transcript(world, "a", project);
  transcript(world, "b", world.home.root() / "deleted");
  transcript(world, "c", std::nullopt);
  // The scratch store is reached through a link; its items are listed under the real folder.
  fs::path real = world.home.root().dir("realtmp/claude-501");
  world.home.root().dir("realtmp/claude-501-other");
  fs::create_directory_symlink(world.home.root() / "realtmp", world.home / "linktmp");
  world.context.env["CLAUDE_CODE_TMPDIR"] = (world.home / "linktmp").string();

  auto detected = detect_agents(world.adapters, world.context);
  ASSERT_FALSE(detected.empty());
  ASSERT_EQ(detected[0].installation.agent, core::AgentKind::claude_code());
  auto stores = list_stores(detected, world.context);
  core::SizeCache cache;
  auto sizes = measure_stores(stores, cache, core::CancellationToken());
  auto sessions = read_sessions(detected, world.context, core::CancellationToken());
  std::vector<ItemEntry> scratch = {scratch_item(real / "x", 10), scratch_item(real / "y/z", 5),
                                    scratch_item(world.home.root() / "realtmp/claude-501-other/x", 20)};
  auto summaries = agent_summaries(detected, stores, sizes, sessions, scratch);

  ASSERT_EQ(summaries.size(), detected.size());
  const AgentSummary& claude = summaries[0];
  EXPECT_EQ(claude.agent, core::AgentKind::claude_code());
  EXPECT_TRUE(claude.format_verified);
  EXPECT_EQ(claude.sessions, 3u);
  EXPECT_EQ(claude.sessions_without_folder, 1u);
  std::uint64_t total = 0;
  bool saw_scratch = false;
  for (const StoreSummary& store : claude.stores) {
    total += store.bytes;
    if (store.category != adapters::StoreCategory::scratch) continue;
    saw_scratch = true;
    EXPECT_EQ(store.path, world.home / "linktmp/claude-501");
    EXPECT_EQ(store.bytes, 15u);
  }
  EXPECT_TRUE(saw_scratch);
  EXPECT_EQ(claude.total_bytes, total);
  EXPECT_GT(claude.total_bytes, 15u);  // the transcripts folder was measured too
}

TEST(AgentSummaries, WhatNoInstalledAgentGives) {
  testkit::TempDir tmp;
  fs::path data = tmp.dir("a-data");
  tmp.file_of_size("a-data/blob", 64 * 1024);
  adapters::AdapterList list;
  auto a = std::make_unique<TestAdapter>("aider", data,
                                         std::vector<core::Session>{session_of(core::AgentKind::other("aider"), tmp / "gone"),
                                                                    session_of(core::AgentKind::other("aider"), data)});
  auto b = std::make_unique<TestAdapter>("goose", tmp / "unmeasurable",
                                         std::vector<core::Session>{session_of(core::AgentKind::other("goose"), data)});
  auto c = std::make_unique<TestAdapter>("crush", data, std::vector<core::Session>{session_of(core::AgentKind::other("crush"), data)});
  c->fail_sessions = true;
  a->vanish_after_first = true;
  list.push_back(std::move(a));
  list.push_back(std::move(b));
  list.push_back(std::move(c));
  adapters::Context context = adapters::Context::for_home(tmp / "home");

  auto detected = detect_agents(list, context);
  ASSERT_EQ(detected.size(), 3u);
  auto stores = list_stores(detected, context);
  core::SizeCache cache;
  auto sizes = measure_stores(stores, cache, core::CancellationToken());
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_GE(sizes[0], 64u * 1024);
  EXPECT_EQ(sizes[1], 0u);
  auto sessions = read_sessions(detected, context, core::CancellationToken());
  EXPECT_EQ(sessions.size(), 3u);  // the failing read gives none
  auto summaries = agent_summaries(detected, stores, sizes, sessions, {});

  ASSERT_EQ(summaries.size(), 3u);
  // The first agent is gone by now, yet keeps the row its first detection gave.
  EXPECT_FALSE(list[0]->detect(context));
  EXPECT_EQ(summaries[0].agent, core::AgentKind::other("aider"));
  EXPECT_EQ(summaries[0].version, "1.0.0");
  EXPECT_EQ(summaries[0].sessions, 2u);
  EXPECT_EQ(summaries[0].sessions_without_folder, 1u);
  EXPECT_EQ(summaries[0].total_bytes, sizes[0]);

  EXPECT_EQ(summaries[1].agent, core::AgentKind::other("goose"));
  ASSERT_EQ(summaries[1].stores.size(), 1u);
  EXPECT_EQ(summaries[1].stores[0].bytes, 0u);
  EXPECT_EQ(summaries[1].total_bytes, 0u);
  EXPECT_EQ(summaries[1].sessions, 1u);
  EXPECT_EQ(summaries[1].compat, adapters::compat::CompatStatus::UntestedVersion);

  EXPECT_EQ(summaries[2].agent, core::AgentKind::other("crush"));
  EXPECT_EQ(summaries[2].sessions, 0u);
  EXPECT_EQ(summaries[2].stores.size(), 1u);
}

// Sizes come in the flat order of all agents' stores; a scratch store is left to its items, and
// what is not a folder is counted as itself without being read.
TEST(MeasureStores, FlatOrderAndOddPlaces) {
  testkit::TempDir tmp;
  tmp.file_of_size("data/blob", 32 * 1024);
  tmp.file_of_size("scratch/blob", 32 * 1024);
  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
  auto store = [](const fs::path& path, adapters::StoreCategory category) {
    return adapters::StoreLocation{path, "x", adapters::CleanupPolicy::candidate("x"), core::AgentKind::codex(), category};
  };
  using C = adapters::StoreCategory;
  std::vector<AgentStores> stores = {
      {core::AgentKind::codex(), {store(tmp / "data", C::cache), store(tmp / "scratch", C::scratch)}},
      {core::AgentKind::other("x"), {}},
      {core::AgentKind::other("y"), {store(tmp / "pipe", C::logs), store("/dev/zero", C::cache),
                                     store(tmp / "missing", C::cache), store(tmp / "data", C::app_data)}},
  };
  core::SizeCache cache;
  std::vector<std::uint64_t> sizes = measure_stores(stores, cache, core::CancellationToken());
  ASSERT_EQ(sizes.size(), 6u);
  EXPECT_GE(sizes[0], 32u * 1024);
  EXPECT_EQ(sizes[1], 0u);
  EXPECT_LT(sizes[2], 4096u);
  EXPECT_LT(sizes[3], 4096u);
  EXPECT_EQ(sizes[4], 0u);
  EXPECT_EQ(sizes[5], sizes[0]);
}

// Real repositories: a healthy worktree, one whose folder was deleted, and one whose `.git` file
// names another worktree's administrative folder.
class WorktreeEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp.dir("code");
    testkit::GitRepo app = testkit::repo_with_commit(root / "app");
    app.add_worktree(root / "wt/healthy", "healthy");
    testkit::write_file(root / "wt/healthy/notes.txt", std::string(8192, 'x'));
    app.add_worktree(root / "wt/deleted", "deleted");
    fs::remove_all(root / "wt/deleted");
    app.add_worktree(root / "wt/crossed", "crossed");
    testkit::write_file(root / "wt/crossed/.git", "gitdir: " + testkit::admin_dir_of(root / "wt/healthy").string() + "\n");
    ASSERT_TRUE(world.scope.add_root(root));
    auto found = core::git::discovery::discover({root}, world.scope, core::DiscoveryOptions::defaults(),
                                                core::CancellationToken());
    ASSERT_TRUE(found) << found.error().message();
    worktrees = found->worktrees;
    world.use({});
  }

  const WorktreeEntry* entry(const std::vector<WorktreeEntry>& entries, const char* rel) const {
    for (const WorktreeEntry& e : entries) {
      if (e.path == root / rel) return &e;
    }
    return nullptr;
  }

  testkit::TempDir tmp;
  fs::path root;
  World world;
  std::vector<core::DiscoveredWorktree> worktrees;
};

TEST_F(WorktreeEntries, AssessmentAndBytesFollowTheLinkState) {
  worktrees = read_git_states(std::move(worktrees), core::CancellationToken());
  auto safety = world.safety();
  core::SizeCache cache;
  std::vector<WorktreeEntry> entries = worktree_entries(worktrees, safety, cache, core::CancellationToken());
  ASSERT_EQ(entries.size(), worktrees.size());
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].path, worktrees[i].worktree.path);

  struct Case {
    const char* rel;
    core::LinkState state;
    core::OperationKind operation;
    bool measured;
    bool git;
  };
  const Case cases[] = {
      {"wt/healthy", core::LinkState::healthy, core::OperationKind::remove_worktree, true, true},
      {"wt/deleted", core::LinkState::missing_directory, core::OperationKind::prune_worktree_metadata, false, false},
      {"wt/crossed", core::LinkState::broken_backlink, core::OperationKind::repair_worktree, false, false},
  };
  for (const Case& c : cases) {
    const WorktreeEntry* e = entry(entries, c.rel);
    ASSERT_NE(e, nullptr) << c.rel;
    EXPECT_EQ(e->link_state, c.state) << c.rel;
    EXPECT_EQ(e->assessment.operation, c.operation) << c.rel;
    EXPECT_EQ(e->bytes.has_value(), c.measured) << c.rel;
    if (c.git) {
      EXPECT_TRUE(e->git.has_value()) << c.rel;
    }
    EXPECT_EQ(e->repository, root / "app") << c.rel;
  }
  EXPECT_GE(*entry(entries, "wt/healthy")->bytes, 8192u);
  EXPECT_EQ(entry(entries, "wt/healthy")->branch, "healthy");
  EXPECT_TRUE(entry(entries, "wt/healthy")->in_scope);
}

TEST_F(WorktreeEntries, GitStateReadAgainReplacesTheOldOne) {
  core::GitState stale;
  stale.modified = 99;
  for (auto& w : worktrees) w.worktree.git = stale;
  worktrees = read_git_states(std::move(worktrees), core::CancellationToken());
  for (const auto& w : worktrees) {
    if (w.worktree.path == root / "wt/deleted") {
      // The folder is gone: the state is its record's, which holds nothing of its own.
      ASSERT_TRUE(w.worktree.git);
      EXPECT_EQ(w.worktree.git->modified, 0u);
      EXPECT_EQ(w.worktree.git->staged, 0u);
      EXPECT_EQ(w.worktree.git->unreferenced_commits, 0u);
    }
    if (w.worktree.path == root / "wt/healthy") {
      ASSERT_TRUE(w.worktree.git);
      EXPECT_EQ(w.worktree.git->modified, 0u);
      EXPECT_EQ(w.worktree.git->untracked, 1u);
    }
  }
}

// Three repositories in `root`, each with `linked` linked worktrees beside it; each worktree has
// a count of commits and of untracked files of its own.
void three_repositories(const fs::path& root, int linked) {
  for (int r = 0; r < 3; ++r) {
    const std::string name = "repo" + std::to_string(r);
    testkit::GitRepo repo = testkit::repo_with_commit(root / name);
    for (int w = 0; w < linked; ++w) {
      testkit::GitRepo wt = repo.add_worktree(root / (name + "-wt" + std::to_string(w)), "b" + std::to_string(w));
      for (int c = 0; c <= r * linked + w; ++c) wt.commit_file("c", std::to_string(c), "c", 1'700'000'000 + c);
      for (int u = 0; u <= w; ++u) wt.write("u" + std::to_string(u), "u");
    }
  }
}

// The worktrees of three repositories, taken far apart from each other by the workers, each get
// their own state back, with the history walks and the configuration shared per repository.
TEST(GitStates, EachWorktreeGetsItsOwnStateWhateverOrderTheyAreRead) {
  testkit::TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  three_repositories(root, 3);
  core::ScanScope scope;
  (void)scope.add_root(root);
  auto found = core::git::discovery::discover({root}, scope, core::DiscoveryOptions::defaults(), core::CancellationToken());
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->worktrees.size(), 12u);
  const auto read = read_git_states(found->worktrees, core::CancellationToken(), found->repositories);
  ASSERT_EQ(read.size(), found->worktrees.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].worktree.path, found->worktrees[i].worktree.path);
    auto alone = core::git::inspect::inspect_worktree(found->worktrees[i], core::CancellationToken());
    ASSERT_TRUE(alone.has_value() && *alone);
    EXPECT_EQ(read[i].worktree.git, *alone) << read[i].worktree.path;
  }
}

// Reads started while discovery runs, each repository's worktrees as soon as discovery has read
// it, then the rest from its whole list: git's settings come before any repository, every
// repository is handed on once with the worktrees it lists, and every worktree of the list gets
// its own state once, an agent's folder git does not list included.
TEST(GitStates, ReadsStartedAsDiscoveryFindsEachRepositoryGiveEveryWorktreeItsState) {
  testkit::TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  three_repositories(root, 2);
  fs::create_directories(root / "repo1/.claude/worktrees/lost");
  testkit::write_file(root / "repo1/.claude/worktrees/lost/notes.txt", "kept");
  core::ScanScope scope;
  (void)scope.add_root(root);

  const core::CancellationToken token;
  GitStatusReads reads{token};
  std::mutex lock;
  std::vector<std::string> told;  // what the feed was told, in order
  std::vector<fs::path> handed;   // the worktrees handed on
  core::git::discovery::DiscoveryFeed feed;
  feed.settings = [&](const std::optional<core::git::config_files::Outside>& outside) {
    std::lock_guard g(lock);
    told.push_back(outside ? "settings" : "no settings");
  };
  feed.repository = [&](const core::DiscoveredRepository& repository,
                        const std::vector<core::DiscoveredWorktree>& worktrees) {
    {
      std::lock_guard g(lock);
      told.push_back(repository.repository.path.string());
      for (const auto& w : worktrees) handed.push_back(w.worktree.path);
    }
    reads.add(repository, worktrees);
  };
  auto found = core::git::discovery::discover({root}, scope, core::DiscoveryOptions::defaults(),
                                              core::CancellationToken(), &feed);
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->worktrees.size(), 10u);
  ASSERT_EQ(told.size(), 4u);
  EXPECT_EQ(told.front(), "settings");
  for (const auto& r : found->repositories) {
    EXPECT_EQ(std::count(told.begin(), told.end(), r.repository.path.string()), 1) << r.repository.path;
  }
  std::vector<fs::path> listed;
  for (const auto& w : found->worktrees) {
    if (w.worktree.link_state != core::LinkState::unregistered) listed.push_back(w.worktree.path);
  }
  std::sort(handed.begin(), handed.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(handed, listed);

  reads.close(found->worktrees, found->repositories);
  std::vector<int> given(found->worktrees.size(), 0);
  while (auto ended = reads.next()) {
    const auto& [i, read] = *ended;
    ASSERT_LT(i, found->worktrees.size());
    ++given[i];
    auto alone = core::git::inspect::inspect_worktree(found->worktrees[i], core::CancellationToken());
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ(read.state, *alone) << found->worktrees[i].worktree.path;
  }
  EXPECT_EQ(given, std::vector<int>(found->worktrees.size(), 1));
}

// A git that fails, can't be started at all, or leaves its output open behind it, for the status
// of a worktree: the worktree keeps no state, and the report's issues say which worktree and why,
// instead of its state vanishing without a word.
TEST(GitStates, AFailedGitIsNamedInTheIssues) {
  testkit::TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  testkit::GitRepo repo = testkit::repo_with_commit(root / "app");
  repo.add_worktree(root / "app-wt", "wt");
  core::ScanScope scope;
  (void)scope.add_root(root);
  auto found = core::git::discovery::discover({root}, scope, core::DiscoveryOptions::defaults(), core::CancellationToken());
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->worktrees.size(), 2u);
  std::string real_git = core::text::trim(testkit::run_git(root, {"--exec-path"})) + "/git";

  struct Case {
    const char* name;
    std::string script;
    mode_t mode;
    bool keep_path;  // the stand-in's folder goes first in PATH; else it is all of PATH
    const char* said;
  };
  const Case cases[] = {
      {"status fails", "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = status ] && { echo 'fatal: out of memory' >&2; exit 128; }; done\nexec " + real_git + " \"$@\"\n",
       0755, true, ": git status failed: fatal: out of memory"},
      {"git can't start", "not a program\n", 0644, false, ": git could not be run: "},
      // Its whole answer written, but something it left behind keeps the pipe open: no cap was
      // reached, and the text must not say one was.
      {"status held open", "#!/bin/sh\n" + real_git + " \"$@\"; st=$?\ncase \" $* \" in *\" status \"*) sleep 30 & ;; esac\nexit $st\n",
       0755, true, ": git status failed: its output was still held open after it ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path bin = root / "bin" / c.name;
    testkit::write_file(bin / "git", c.script);
    fs::permissions(bin / "git", static_cast<fs::perms>(c.mode));
    const char* path = std::getenv("PATH");
    testkit::ScopedEnv env("PATH", c.keep_path && path ? bin.string() + ":" + path : bin.string());
    std::vector<std::string> issues;
    const auto read = read_git_states(found->worktrees, core::CancellationToken(), found->repositories, nullptr, &issues);
    ASSERT_EQ(issues.size(), 2u);
    for (std::size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i].worktree.git, std::nullopt);
      EXPECT_TRUE(issues[i].starts_with(core::text::display(read[i].worktree.path) + c.said)) << issues[i];
    }
  }
}

TEST(WorktreeEntryFields, AttributionsBecomePairsInOrder) {
  World world;
  world.use({});
  core::DiscoveredWorktree d;
  d.worktree.path = "/nowhere/wt";
  d.worktree.link_state = core::LinkState::missing_directory;
  d.worktree.attributions = {{{}, core::AgentKind::codex(), core::Confidence::likely},
                             {{}, core::AgentKind::other("aider"), core::Confidence::possible}};
  auto safety = world.safety();
  core::SizeCache cache;
  auto entries = worktree_entries({d}, safety, cache, core::CancellationToken());
  ASSERT_EQ(entries.size(), 1u);
  using Pair = std::pair<core::AgentKind, core::Confidence>;
  EXPECT_EQ(entries[0].agents, (std::vector<Pair>{{core::AgentKind::codex(), core::Confidence::likely},
                                                  {core::AgentKind::other("aider"), core::Confidence::possible}}));
  EXPECT_EQ(entries[0].repository, std::nullopt);
  EXPECT_EQ(entries[0].bytes, std::nullopt);
}

}  // namespace
}  // namespace quorvel::scan
