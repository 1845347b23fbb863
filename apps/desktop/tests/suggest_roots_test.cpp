// Folder suggestions from real agent files in a temporary home: Claude Code transcripts and
// Codex rollouts name the folders the agents worked in; a suggestion the user already scans is
// left out however the chosen folder is written, and one inside a chosen folder stays.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>

#include "command_call.h"
#include "git_fixture.h"
#include "quorvel/adapters/adapter_list.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/suggest.h"
#include "testkit.h"

namespace quorvel::desktop::commands {
namespace suggest_roots_test {
namespace {

namespace fs = std::filesystem;

// One Claude Code transcript whose head line names `cwd`.
void claude_session(const testkit::TempHome& home, const std::string& id, const fs::path& cwd) {
  core::Json head = {{"sessionId", id}, {"cwd", cwd.string()}, {"type", "user"}};
  home.file(".claude/projects/-" + id + "/" + id + ".jsonl", head.dump() + "\n");
}

// One Codex rollout whose meta line names `cwd`.
void codex_session(const testkit::TempHome& home, const std::string& id, const fs::path& cwd) {
  core::Json meta = {{"type", "session_meta"}, {"payload", {{"id", id}, {"cwd", cwd.string()}}}};
  home.file(".codex/sessions/2026/01/02/rollout-2026-01-02T10-00-00-" + id + ".jsonl", meta.dump() + "\n");
}

// An OpenCode sessions database written through SQLite's own interface, as OpenCode would,
// with `rows` (SQL value lists for id and directory) in order.
void opencode_sessions(const testkit::TempHome& home, const std::vector<std::string>& rows) {
  const fs::path data = home / ".local/share/opencode";
  fs::create_directories(data);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data / "opencode.db").c_str(), &db), SQLITE_OK);
  std::string sql = "CREATE TABLE session (id TEXT, directory TEXT);";
  for (const auto& row : rows) sql += "INSERT INTO session VALUES (" + row + ");";
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

class SuggestRoots : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* repo : {"work/a", "work/b", "dev/x", "dev/y"}) testkit::GitRepo::init(home_ / repo);
    claude_session(home_, "s1", home_ / "work/a");
    claude_session(home_, "s2", home_ / "work/b");
    claude_session(home_, "s3", home_ / "work/a");
    codex_session(home_, "c1", home_ / "dev/x");
    codex_session(home_, "c2", home_ / "dev/y");
  }
  adapters::Context context() const { return adapters::Context::for_home(home_.home()); }

  // The suggested paths below the home folder, each with its count of agent projects, sorted
  // (the order among equal sizes is the suggestion code's).
  std::vector<std::string> suggested(const std::vector<fs::path>& chosen) const {
    std::vector<std::string> out;
    for (const auto& s : suggest_for(context(), chosen)) {
      out.push_back(s.path.lexically_relative(home_.home()).native() + ":" + std::to_string(s.projects));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // `suggest_roots` through the dispatcher with `roots` as the settings' scan folders; the
  // reply must be a success.
  dispatch::Reply command(std::vector<fs::path> roots) {
    auto loaded = AppState::load(context(), home_.root() / ("data-" + std::to_string(++calls_)));
    EXPECT_TRUE(loaded) << loaded.error();
    std::shared_ptr<AppState> state(std::move(loaded).value());
    state->settings.with([&](Settings& s) { s.roots = std::move(roots); });
    shell::FakeApp app(shell::test_config());
    app.manage(state);
    dispatch::Dispatcher dispatcher(app);
    bind_suggest_commands(dispatcher);
    auto reply = command_call::call(app, dispatcher, "suggest_roots");
    EXPECT_TRUE(reply.ok()) << reply.text();
    return reply;
  }

  testkit::TempHome home_;
  int calls_ = 0;
};

using Paths = std::vector<std::string>;

TEST_F(SuggestRoots, FoldersAlreadyScannedAreLeftOut) {
  struct Case {
    const char* what;
    std::vector<std::string> chosen;  // below the home folder, "" for the home folder itself
    Paths expected;
  };
  const Case cases[] = {
      {"nothing chosen", {}, {"dev:2", "work:2"}},
      {"one chosen", {"work"}, {"dev:2"}},
      {"one chosen with a trailing separator", {"work/"}, {"dev:2"}},
      {"written with a doubled separator", {"dev//"}, {"work:2"}},
      {"the home folder holds both, each stays", {""}, {"dev:2", "work:2"}},
      {"a folder inside a suggestion leaves it", {"work/a"}, {"dev:2", "work:2"}},
      {"both chosen", {"dev", "work"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<fs::path> chosen;
    for (const auto& rel : c.chosen) chosen.push_back(rel.empty() ? home_.home() : fs::path(home_.home().native() + "/" + rel));
    EXPECT_EQ(suggested(chosen), c.expected);
  }
}

TEST_F(SuggestRoots, WorkingFoldersComeInAdapterOrderWithRepeats) {
  const auto folders = agent_working_folders(context(), adapters::default_adapters(), core::CancellationToken());
  std::vector<std::string> rel;
  for (const auto& f : folders) rel.push_back(f.lexically_relative(home_.home()).native());
  // Claude Code's first, then Codex's; within an agent the order is its reader's.
  ASSERT_EQ(rel.size(), 5u);
  std::sort(rel.begin(), rel.begin() + 3);
  std::sort(rel.begin() + 3, rel.end());
  EXPECT_EQ(rel, (Paths{"work/a", "work/a", "work/b", "dev/x", "dev/y"}));
}

// A row without an id fails OpenCode's whole read: the rows read before it add nothing either.
TEST_F(SuggestRoots, AnAgentWhoseSessionsFailAddsNothing) {
  const std::string other = (home_ / "other/p").string();
  opencode_sessions(home_, {"'o1', '" + other + "'", "NULL, '" + other + "'"});
  for (const auto& adapter : adapters::default_adapters()) {
    if (adapter->agent() == core::AgentKind::open_code()) {
      EXPECT_FALSE(adapter->sessions(context(), {}));
    }
  }
  auto folders = agent_working_folders(context(), adapters::default_adapters(), core::CancellationToken());
  EXPECT_EQ(std::count(folders.begin(), folders.end(), fs::path(other)), 0);
  EXPECT_EQ(folders.size(), 5u);
  EXPECT_EQ(suggested({}), (Paths{"dev:2", "work:2"}));
}

// Folders named with bytes that are not UTF-8 can neither be shown nor chosen as scan folders:
// such a suggestion is left out instead of failing the whole reply.
TEST_F(SuggestRoots, AFolderNameThatIsNotUtf8IsLeftOut) {
  const std::string latin1 = home_.home().string() + "/caf\xe9";
  std::vector<std::string> rows;
  for (const char* p : {"p1", "p2", "p3"}) {
    fs::create_directories(latin1 + "/" + p + "/.git");
    rows.push_back("'" + std::string(p) + "', CAST(X'" + hex(latin1 + "/" + p) + "' AS TEXT)");
  }
  opencode_sessions(home_, rows);
  ASSERT_EQ(agent_working_folders(context(), adapters::default_adapters(), core::CancellationToken()).size(), 8u);
  EXPECT_EQ(suggested({}), (Paths{"dev:2", "work:2"}));
  EXPECT_EQ(core::parse_strict(command({home_ / "work"}).text()).value().size(), 1u);
}

TEST_F(SuggestRoots, TheCommandLeavesOutTheSettingsRoots) {
  const auto reply = command({home_ / "work"});
  const std::string dev = (home_ / "dev").string();
  EXPECT_EQ(reply.text(), R"([{"path":")" + dev + R"(","repositories":2,"projects":2}])");
}

}  // namespace
}  // namespace suggest_roots_test
}  // namespace quorvel::desktop::commands
