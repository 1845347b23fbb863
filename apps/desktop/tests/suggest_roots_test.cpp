// Folder suggestions from real agent files in a temporary home: Claude Code transcripts and
// Codex rollouts name the folders the agents worked in; a suggestion the user already scans is
// left out however the chosen folder is written, and one inside a chosen folder stays.
#include <gtest/gtest.h>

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

// An agent that is found but whose sessions can't be read.
class Unreadable final : public adapters::AgentAdapter {
 public:
  core::AgentKind agent() const override { return core::AgentKind::claude_code(); }
  std::optional<core::AgentInstallation> detect(const adapters::Context& context) const override {
    return core::AgentInstallation{context.home, std::nullopt, agent(), false};
  }
  std::vector<adapters::StoreLocation> stores(const adapters::Context&) const override { return {}; }
  std::vector<adapters::ProtectedPath> protected_paths(const adapters::Context&) const override { return {}; }
  std::optional<core::AgentAttribution> attribute(const adapters::Context&,
                                                  const core::DiscoveredWorktree&) const override {
    return std::nullopt;
  }
  core::Result<std::vector<core::Session>> sessions(const adapters::Context&,
                                                    const core::CancellationToken&) const override {
    return core::Error::cancelled();
  }
};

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

  testkit::TempHome home_;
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

TEST_F(SuggestRoots, AnAgentWhoseSessionsFailAddsNothing) {
  adapters::AdapterList list;
  list.push_back(std::make_unique<Unreadable>());
  for (auto& adapter : adapters::default_adapters()) {
    if (adapter->agent() == core::AgentKind::codex()) list.push_back(std::move(adapter));
  }
  auto folders = agent_working_folders(context(), list, core::CancellationToken());
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<fs::path>{home_ / "dev/x", home_ / "dev/y"}));
}

TEST_F(SuggestRoots, TheCommandLeavesOutTheSettingsRoots) {
  auto loaded = AppState::load(context(), home_.root() / "data");
  ASSERT_TRUE(loaded) << loaded.error();
  std::shared_ptr<AppState> state(std::move(loaded).value());
  state->settings.with([&](Settings& s) { s.roots = {home_ / "work"}; });
  shell::FakeApp app(shell::test_config());
  app.manage(state);
  dispatch::Dispatcher dispatcher(app);
  bind_suggest_commands(dispatcher);
  auto reply = command_call::call(app, dispatcher, "suggest_roots");
  ASSERT_TRUE(reply.ok()) << reply.text();
  const std::string dev = (home_ / "dev").string();
  EXPECT_EQ(reply.text(), R"([{"path":")" + dev + R"(","repositories":2,"projects":2}])");
}

}  // namespace
}  // namespace suggest_roots_test
}  // namespace quorvel::desktop::commands
