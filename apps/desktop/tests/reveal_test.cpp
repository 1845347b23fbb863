// Revealing a path: which paths the program shows (found items, worktrees, chosen folders, the
// disk map's top-level parts) and which it refuses, what is shown for a deleted item, and how
// the file manager's bus call is made and fails, with a stand-in recording its arguments.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/inside.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "command_call.h"
#include "testkit.h"

namespace quorvel::desktop::commands {
namespace reveal_test {

namespace fs = std::filesystem;

// Encoding works on bytes, not characters, so the lone 0xFF, which is not valid UTF-8, still
// becomes %FF. Slashes stay as separators and hex digits are capitals. The apostrophe has to
// become %27 because the uri is placed between single quotes in the bus argument (see call_for),
// where a bare one would end the string early.
TEST(FileUri, EveryByteButUnreservedOnesIsEncoded) {
  struct Case {
    std::string path;
    std::string uri;
  };
  for (const Case& c : {Case{"/Users/a/node_modules", "file:///Users/a/node_modules"},
                        Case{"/a b/it's", "file:///a%20b/it%27s"},
                        Case{"/x/--help\n", "file:///x/--help%0A"},
                        Case{std::string("/\xff[]\\,\""), "file:///%FF%5B%5D%5C%2C%22"}}) {
    EXPECT_EQ(file_uri(c.path), c.uri) << c.path;
  }
}

// Every entry has a path of its own, so a list wrongly skipped or wrongly taken in shows up by
// name when the sets are compared.
TEST(Revealable, TakesEveryListTheInterfaceShowsAndNoOther) {
  scan::ScanReport r;
  scan::WorktreeEntry worktree;
  worktree.path = "/w";
  r.worktrees.push_back(worktree);
  auto item = [](const char* p) {
    scan::ItemEntry e;
    e.path = p;
    return e;
  };
  r.artifacts.push_back(item("/artifact"));
  r.scratch.push_back(item("/scratch"));
  r.caches.push_back(item("/cache"));
  r.device_items.push_back(item("/device-item"));
  r.leftovers.push_back(item("/leftover"));
  devices::Device device;
  device.path = "/device";
  device.launched_from = "/launcher";
  devices::App built, gone;
  // The two matches differ in their last field: the one with true gives /project, the one with
  // false is left out.
  built.project = devices::ProjectMatch{"/project", "p", std::nullopt, true};
  gone.project = devices::ProjectMatch{"/gone-project", "g", std::nullopt, false};
  device.apps = {built, gone};
  r.devices.devices.push_back(device);
  tools::ToolEntry tool;
  tool.path = "/tool";
  r.tools.push_back(tool);
  // A tool whose path was never set must add nothing, not an empty path.
  r.tools.push_back(tools::ToolEntry{});
  scan::AgentSummary agent;
  agent.stores.push_back({"store", {}, "/store", 0, {}});
  r.agents.push_back(agent);
  scan::ProjectSessions project;
  project.folder = "/folder";
  project.possibly_moved_to = "/moved";
  project.history = "/history";
  r.projects.push_back(project);
  scan::ProcessEntry orphan;
  orphan.candidate.cwd = "/orphan-cwd";
  r.orphans.push_back(orphan);

  // The whole set is compared, so a path too many fails just as a missing one does: /leftover,
  // /gone-project and /orphan-cwd were put in above and must be absent here.
  EXPECT_EQ(revealable(r), (std::set<fs::path>{"/w", "/artifact", "/scratch", "/cache", "/device-item", "/device",
                                                "/launcher", "/project", "/tool", "/store", "/folder", "/moved",
                                                "/history"}));
}

// A home with real folders and a state filled by hand, so no scan has to run. The paths that may
// be shown come from three places: the set made from the report, the chosen folders in the
// settings and the parts of the disk map.
class RevealTest : public ::testing::Test {
 protected:
  RevealTest() {
    auto loaded = AppState::load(adapters::Context::for_home(home_.home()), home_ / "data");
    EXPECT_TRUE(loaded) << loaded.error();
    state_ = std::shared_ptr<AppState>(std::move(loaded).value());
    found_ = home_.dir("code/app/node_modules");
    scan::ScanReport r;
    scan::ItemEntry item;
    item.path = found_;
    r.artifacts.push_back(item);
    item.path = home_.dir("code/old/target");
    r.artifacts.push_back(item);
    scan::WorktreeEntry worktree;
    worktree.path = home_.dir("code/app");
    r.worktrees.push_back(worktree);
    // The leftover exists on disk, so when it is refused later the reason is its list, not a
    // missing folder.
    item.path = home_.dir(".old-agent");
    r.leftovers.push_back(item);
    state_->revealable.with([&](auto& set) { set = revealable(r); });
    state_->settings.with([&](Settings& s) { s.roots = {home_.dir("code")}; });
    diskmap::DiskMap map;
    map.parts.push_back({"library", home_.dir("Library"), 100, true, {}});
    state_->disk_map.with([&](auto& kept) { kept = map; });
    programs_.gdbus = standins_.program("gdbus");
  }

  // Reveals `path`; the stand-in's recorded argument lines.
  ops::TextResult<void> show(const fs::path& path) { return reveal(*state_, path, programs_); }
  std::string calls() const { return fs::exists(log_) ? testkit::read_file(log_) : std::string(); }
  std::string call_for(const fs::path& shown) const {
    return "gdbus call --session --dest org.freedesktop.FileManager1 --object-path /org/freedesktop/FileManager1 "
           "--method org.freedesktop.FileManager1.ShowItems ['" +
           file_uri(shown) + "'] ''\n";
  }

  testkit::TempHome home_;
  testkit::StandinFolder standins_{{"gdbus"}};
  testkit::TempDir logs_;
  // Members are built in the order declared, so this must stay after logs_ and before log_env_,
  // which takes its value from it.
  fs::path log_ = logs_ / "log";
  testkit::ScopedEnv log_env_{"STANDIN_LOG", log_.c_str()};
  std::shared_ptr<AppState> state_;
  RevealPrograms programs_;
  fs::path found_;
};

TEST_F(RevealTest, WhatTheProgramShowedIsShown) {
  // One path from each source: an artifact, a worktree, a chosen folder and a part of the disk
  // map.
  for (const fs::path& p : {found_, home_ / "code/app", home_ / "code", home_ / "Library"}) {
    // Starts each pass without a log, so calls() gives this pass's call alone.
    fs::remove(log_);
    auto shown = show(p);
    EXPECT_TRUE(shown) << p << ": " << (shown ? "" : shown.error());
    EXPECT_EQ(calls(), call_for(p)) << p;
  }
}

TEST_F(RevealTest, WhatItDidNotShowIsRefused) {
  // Paths must match exactly: a folder inside a disk map part or inside a found item is refused,
  // and so is the home that holds them all.
  for (const fs::path& p : {home_ / "Library/Caches", home_ / ".old-agent", home_.home(), found_ / "x",
                            fs::path("/etc/passwd")}) {
    auto shown = show(p);
    ASSERT_FALSE(shown) << p;
    EXPECT_EQ(shown.error(), "Quorvel can only show what its last scan found.") << p;
  }
  // The refusals came before any program was started.
  EXPECT_EQ(calls(), "");
}

// The path is still in the set made from the report, so it passes the check; since it no longer
// exists, its parent code/old is shown instead, although that folder is in no list itself.
TEST_F(RevealTest, ADeletedItemShowsItsFolder) {
  fs::remove(home_ / "code/old/target");
  ASSERT_TRUE(show(home_ / "code/old/target"));
  EXPECT_EQ(calls(), call_for(home_ / "code/old"));
}

// The program's error output follows the fixed text with the blanks and the line end around it
// trimmed off.
TEST_F(RevealTest, AFailingFileManagerIsReported) {
  testkit::ScopedEnv exit_env("STANDIN_EXIT", "1");
  testkit::ScopedEnv err_env("STANDIN_STDERR", "  Error: no file manager\n");
  auto shown = show(found_);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), std::string(kRevealFailedText) + "Error: no file manager");
}

// Here the program can't be started at all, so the text has to name the path that was tried.
TEST_F(RevealTest, AMissingProgramGivesTheRunnersText) {
  programs_.gdbus = home_ / "nowhere/gdbus";
  auto shown = show(found_);
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().find("nowhere/gdbus"), std::string::npos) << shown.error();
}

TEST_F(RevealTest, TheCommandsAnswerThroughTheDispatcher) {
  shell::FakeApp app(shell::test_config());
  app.manage(state_);
  dispatch::Dispatcher dispatcher(app);
  bind_inside_commands(dispatcher, {}, programs_);
  EXPECT_EQ(command_call::error(command_call::call(app, dispatcher, "reveal", R"({"path":"/etc"})")),
            "Quorvel can only show what its last scan found.");
  auto shown = command_call::call(app, dispatcher, "reveal", R"({"path":")" + found_.string() + R"("})");
  // Success carries no value, so the reply is the JSON null.
  EXPECT_EQ(shown.text(), "null");
  EXPECT_EQ(calls(), call_for(found_));
}

// A file manager that took its time to answer used to hold the main loop, and with it every
// other call and the window, until it did: now the other calls are answered at once, and the
// reveal gives up on it when its time is up.
TEST_F(RevealTest, ASlowFileManagerHoldsNothingElseAndIsGivenUpOn) {
  testkit::ScopedEnv slow("STANDIN_SLEEP_MS", "60000");
  programs_.timeout = std::chrono::seconds(2);
  shell::FakeApp app(shell::test_config());
  app.manage(state_);
  dispatch::Dispatcher dispatcher(app);
  bind_inside_commands(dispatcher, {}, programs_);
  dispatcher.bind("stop_search", dispatch::SyncBody([](dispatch::Call&) { return dispatch::null_reply(); }));

  const auto start = std::chrono::steady_clock::now();
  std::mutex mutex;
  std::optional<dispatch::Reply> revealed, other;
  ASSERT_TRUE(dispatcher.dispatch("reveal", R"({"path":")" + found_.string() + R"("})", "main",
                                  dispatch::Resolver([&](dispatch::Reply r) {
                                    // The lock covers a reply that arrives on another thread while
                                    // the test looks at it. The empty task posted afterwards gives
                                    // the loop something to run, so that run_until looks at its
                                    // condition again.
                                    std::lock_guard lock(mutex);
                                    revealed.emplace(std::move(r));
                                    app.post([] {});
                                  })));
  ASSERT_TRUE(dispatcher.dispatch("stop_search", "{}", "main",
                                  dispatch::Resolver([&](dispatch::Reply r) { other.emplace(std::move(r)); })));
  // The loop has not been run yet, so the second call must have been answered while it was being
  // dispatched, with the reveal still waiting.
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->text(), "null");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  {
    std::lock_guard lock(mutex);
    EXPECT_FALSE(revealed.has_value());
  }

  ASSERT_TRUE(app.run_until([&] {
    std::lock_guard lock(mutex);
    return revealed.has_value();
  }));
  const auto took = std::chrono::steady_clock::now() - start;
  // Not before the timeout of 2 seconds, which shows that the reveal really waited; the upper
  // bound leaves room for a busy machine.
  EXPECT_GE(took, std::chrono::seconds(2));
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_FALSE(revealed->ok());
  EXPECT_EQ(revealed->text().rfind(kRevealFailedText, 0), 0u) << revealed->text();
}

}  // namespace reveal_test
}  // namespace quorvel::desktop::commands
