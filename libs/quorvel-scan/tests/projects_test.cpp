// Sessions grouped by project folder, the conversation folder of a Claude Code project, and
// where a vanished project folder may have moved.
#include "quorvel/scan/sessions.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testkit.h"

namespace quorvel::scan {
namespace projects_test {

namespace fs = std::filesystem;

// Builds session records in memory, hands them to group_projects together with running agent and
// folder pairs and a list of search roots, and checks the rows that come back. The records are
// never written to disk; what the tests do create are the folders, which decide folder_exists,
// history and possibly_moved_to. Sessions merge into one row by agent and folder, and the rows
// come back ordered by last use. Most tests use a single agent and folder, so they read the row by
// index, while those with several agents pick one through find.
core::Session session(core::AgentKind agent, std::optional<fs::path> cwd, std::uint64_t bytes = 0,
                      std::optional<std::int64_t> modified = std::nullopt,
                      std::optional<std::int64_t> started = std::nullopt, fs::path file = {}) {
  core::Session s;
  s.agent = std::move(agent);
  s.cwd = std::move(cwd);
  s.bytes = bytes;
  s.last_activity_ms = modified;
  s.started_at_ms = started;
  s.file = std::move(file);
  return s;
}

// Returns the first row of the agent, so it suits inputs with one folder per agent. The pointer
// leads into the given vector and is valid only while that vector lives; it is null when the agent
// has no row.
const ProjectSessions* find(const std::vector<ProjectSessions>& projects, const core::AgentKind& agent) {
  for (const ProjectSessions& p : projects) {
    if (p.agent == agent) return &p;
  }
  return nullptr;
}

TEST(GroupProjects, SameAgentAndFolderByComponents) {
  testkit::TempDir tmp;
  fs::path app = tmp.dir("app");
  const auto codex = core::AgentKind::codex();
  const auto claude = core::AgentKind::claude_code();
  std::vector<core::Session> sessions = {
      session(codex, app, 10, 1000),
      session(codex, app.string() + "/", 20, std::nullopt, 3000),
      session(codex, std::nullopt, 99, 9000),  // no folder: not a project
      session(claude, app, 5, std::nullopt, std::nullopt),
      session(core::AgentKind::other("aider"), app, 1, 500),
      session(core::AgentKind::other("goose"), app, 1, 400),
  };
  // Six sessions give four rows: the two codex spellings merge, the one without a folder drops
  // out, and Claude Code, aider and goose keep a row each. The running pair is spelled with a
  // trailing slash too, so it must also be matched by components.
  std::vector<ProjectSessions> projects = group_projects(sessions, {{codex, app.string() + "/"}}, {});
  ASSERT_EQ(projects.size(), 4u);

  const ProjectSessions* c = find(projects, codex);
  ASSERT_NE(c, nullptr);
  // std::filesystem holds "app/" and "app" to be unequal, as the first has an empty last
  // component, so this also fixes that the row shows the form without the slash.
  EXPECT_EQ(c->folder, app);
  EXPECT_TRUE(c->folder_exists);
  EXPECT_EQ(c->sessions, 2u);
  // 10 + 20; the 99 bytes of the session without a folder belong to no row.
  EXPECT_EQ(c->bytes, 30u);
  // The second session has no last activity, so its start stands in: the later of 1000 and 3000.
  // The 9000 of the session without a folder must not show up here.
  EXPECT_EQ(c->last_used_ms, 3000);
  EXPECT_TRUE(c->running);

  const ProjectSessions* k = find(projects, claude);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->sessions, 1u);
  EXPECT_EQ(k->last_used_ms, std::nullopt);
  EXPECT_FALSE(k->running);  // the running folder belongs to another agent

  // Latest first, the project without a time last.
  EXPECT_EQ(projects[0].agent, codex);
  // Two agents of the "other" kind differ by name, so aider (500) and goose (400) are separate
  // rows in order of time.
  EXPECT_EQ(projects[1].agent, core::AgentKind::other("aider"));
  EXPECT_EQ(projects[2].agent, core::AgentKind::other("goose"));
  EXPECT_EQ(projects[3].agent, claude);
}

TEST(GroupProjects, ProjectsWithoutTimeComeLastInFirstSeenOrder) {
  const auto codex = core::AgentKind::codex();
  std::vector<ProjectSessions> projects = group_projects(
      {session(codex, "/gone/a"), session(codex, "/gone/b", 0, 5), session(codex, "/gone/c"),
       session(codex, "/gone/d", 0, 5), session(codex, "/gone/e", 0, std::nullopt, 7)},
      {}, {});
  std::vector<fs::path> order;
  for (const ProjectSessions& p : projects) order.push_back(p.folder);
  // The times are none, 5, none, 5 and 7, the last taken from a start time. So e comes first, b
  // and d tie at 5 and keep their input order, and a and c follow in theirs; an unstable sort
  // could swap either pair.
  EXPECT_EQ(order, (std::vector<fs::path>{"/gone/e", "/gone/b", "/gone/d", "/gone/a", "/gone/c"}));
  EXPECT_FALSE(projects[0].folder_exists);
}

TEST(GroupProjects, ClaudeHistoryIsTheOneFolderOfAllConversations) {
  testkit::TempDir tmp;
  fs::path app = tmp.dir("app");
  fs::path history = tmp.dir("claude/projects/-app");
  fs::path elsewhere = tmp.dir("claude/projects/-other");
  const auto claude = core::AgentKind::claude_code();
  auto at = [&](const fs::path& folder, const char* name) {
    // Only the parent folders exist on disk, not these conversation files, so the outcome rests on
    // each file's parent path and on whether that folder is there.
    return session(claude, app, 1, 1, std::nullopt, folder / name);
  };

  struct Case {
    const char* what;
    std::vector<core::Session> sessions;
    std::optional<fs::path> history;
  };
  const Case cases[] = {
      {"all in one folder", {at(history, "a.jsonl"), at(history, "b.jsonl"), at(history, "c.jsonl")}, history},
      {"one elsewhere", {at(history, "a.jsonl"), at(history, "b.jsonl"), at(elsewhere, "c.jsonl")}, std::nullopt},
      {"folder gone", {at(tmp / "claude/projects/-none", "a.jsonl")}, std::nullopt},
      {"a file without parent is passed over", {session(claude, app), at(history, "a.jsonl")}, history},
      {"a codex session is not a conversation of Claude Code",
       {at(history, "a.jsonl"), session(core::AgentKind::codex(), app, 1, 1, std::nullopt, elsewhere / "x.jsonl")},
       history},
  };
  for (const Case& c : cases) {
    std::vector<ProjectSessions> projects = group_projects(c.sessions, {}, {});
    // The case with a codex session yields two rows for the same folder, so the row is chosen by
    // agent rather than by index.
    const ProjectSessions* p = find(projects, claude);
    ASSERT_NE(p, nullptr) << c.what;
    EXPECT_EQ(p->history, c.history) << c.what;
  }
  // Other agents never get one.
  auto codex_only = group_projects({session(core::AgentKind::codex(), app, 1, 1, std::nullopt, history / "x")}, {}, {});
  ASSERT_EQ(codex_only.size(), 1u);
  // The file lies in the very folder accepted for Claude Code above, so the agent alone makes the
  // difference.
  EXPECT_EQ(codex_only[0].history, std::nullopt);
}

// A vanished project folder named "app", looked for under one root laid out per case.
TEST(GroupProjects, VanishedFolderFoundOneToThreeLevelsDown) {
  struct Case {
    const char* what;
    std::vector<const char*> folders;           // made under the root
    // Empty both when nothing matches and when more than one folder does: with work/app and
    // x/y/app the nearer one is not preferred.
    std::optional<const char*> expected;        // relative to the root
    const char* link = nullptr;                 // a link "link" in the root to this folder
  };
  const Case cases[] = {
      {"depth 2", {"work/app"}, "work/app"},
      {"depth 1", {"app"}, "app"},
      {"depth 3", {"a/b/app"}, "a/b/app"},
      {"depth 2 and another at depth 3", {"work/app", "x/y/app"}, std::nullopt},
      {"depth 4 only", {"a/b/c/app"}, std::nullopt},
      {"inside node_modules", {"node_modules/app", "w/node_modules/app"}, std::nullopt},
      {"inside target", {"target/app"}, std::nullopt},
      {"inside a dot-folder", {".cache/app", ".app"}, std::nullopt},
      {"behind a link to a folder", {"../outside/app"}, std::nullopt, "../outside"},
      {"a link named app", {"../outside/app"}, std::nullopt, "../outside/app"},
      {"case differs", {"work/App"}, std::nullopt},
  };
  for (const Case& c : cases) {
    testkit::TempDir tmp;
    fs::path root = tmp.dir("root");
    // A case path starting with "../" climbs out of the root, so "../outside/app" creates a folder
    // beside it that can be reached only through the link.
    for (const char* folder : c.folders) tmp.dir(fs::path("root") / folder);
    if (c.link) {
      fs::path target = root / c.link;
      // For "../outside" the link is called "link" and the match would be link/app at depth 2; for
      // "../outside/app" the link itself is called "app" at depth 1. Following links would find a
      // folder in both cases.
      fs::create_directory_symlink(target, root / (std::string_view(c.link).ends_with("app") ? "app" : "link"));
    }
    tmp.file("root/work/file-app");  // files never count
    std::vector<ProjectSessions> projects =
        group_projects({session(core::AgentKind::codex(), tmp / "gone/app")}, {}, {root, tmp / "no-such-root"});
    ASSERT_EQ(projects.size(), 1u) << c.what;
    EXPECT_FALSE(projects[0].folder_exists) << c.what;
    std::optional<fs::path> expected;
    if (c.expected) expected = root / *c.expected;
    EXPECT_EQ(projects[0].possibly_moved_to, expected) << c.what;
  }
}

// A FIFO given as a root or named like the folder, a name that only begins like it, and a
// folder that can't be listed: none is a match and none stops the walk.
TEST(GroupProjects, OddEntriesUnderTheRoots) {
  testkit::TempDir tmp;
  fs::path root = tmp.dir("root");
  // A plain open of a FIFO for reading waits for a writer, so a walk that opened one like a folder
  // could hang here.
  ASSERT_EQ(::mkfifo((tmp / "fifo-root").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((root / "app").c_str(), 0600), 0);
  tmp.dir("root/a/app\n");
  tmp.dir("root/locked/app");
  tmp.dir("root/w/x/app");
  // Has to come after locked/app is made. If that folder could be seen, it would be a second match
  // beside w/x/app and the answer would be empty.
  fs::permissions(root / "locked", fs::perms::none);
  // Root holding CAP_DAC_OVERRIDE ignores permission bits and could list the locked folder, so the
  // lookup runs without that capability.
  std::string found = testkit::run_without_dac_override([&] {
    auto projects = group_projects({session(core::AgentKind::codex(), "/gone/app")}, {},
                                   {tmp / "fifo-root", root});
    if (projects.size() != 1 || !projects[0].possibly_moved_to) return std::string("none");
    return projects[0].possibly_moved_to->string();
  });
  // Restored before the check, so that the temporary tree can be listed and deleted again.
  fs::permissions(root / "locked", fs::perms::owner_all);
  EXPECT_EQ(found, (root / "w/x/app").string());
}

TEST(GroupProjects, NestedRootsFindOneFolderOnce) {
  testkit::TempDir tmp;
  fs::path root = tmp.dir("root");
  tmp.dir("root/work/app");
  std::vector<ProjectSessions> projects =
      group_projects({session(core::AgentKind::codex(), "/gone/app")}, {}, {root, root / "work"});
  // work/app is reached twice, at depth 2 from root and at depth 1 from root/work. Counted as two
  // matches it would be ambiguous and leave possibly_moved_to empty.
  ASSERT_EQ(projects.size(), 1u);
  ASSERT_TRUE(projects[0].possibly_moved_to);
  EXPECT_EQ(*projects[0].possibly_moved_to, root / "work/app");
}

// A recorded folder that is relative names nothing: looking it up from this program's own
// working folder once reported a folder that happened to exist there.
TEST(GroupProjects, RelativeFolderCountsAsMissing) {
  testkit::TempDir tmp;
  tmp.dir("app");
  fs::path before = fs::current_path();
  fs::current_path(tmp.path());
  auto projects = group_projects({session(core::AgentKind::codex(), "app")}, {}, {});
  // The working folder belongs to the whole process, so it is put back before the assertions, one
  // of which can leave the test early.
  fs::current_path(before);
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_FALSE(projects[0].folder_exists);
}

TEST(GroupProjects, ExistingFolderIsNotLookedFor) {
  testkit::TempDir tmp;
  fs::path app = tmp.dir("here/app");
  // Would be a match at depth 1, so an empty possibly_moved_to shows that the search is skipped
  // while the recorded folder exists.
  tmp.dir("root/app");
  auto projects = group_projects({session(core::AgentKind::codex(), app)}, {}, {tmp / "root"});
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_TRUE(projects[0].folder_exists);
  EXPECT_EQ(projects[0].possibly_moved_to, std::nullopt);
}

}  // namespace
}  // namespace quorvel::scan
