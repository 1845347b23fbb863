// The program's start on the recording back end: the setup step against a real state on a
// temporary home with recording background hooks, the window events, a second launch and the
// configuration thread.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/background.h"
#include "quorvel/desktop/links.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "quorvel/desktop/startup.h"
#include "quorvel/ops/applog.h"
#include "testkit.h"

namespace quorvel::desktop {
namespace startup_test {
namespace {

using shell::FakeApp;
using shell::WindowEvent;
using startup::DeepLinks;

// What the background hooks were asked, in order.
struct Calls {
  std::vector<std::string> order;
  std::optional<Background> applied;
  bool has_rules = false;
  // Noted while apply runs, since a look after the setup couldn't tell which of the two came
  // first.
  bool tray_at_apply = false;
  std::vector<std::filesystem::path> homes;  // of the contexts the threads got
};

// Puts HOME as a test wants it for the test's length.
class HomeVariable {
 public:
  // Null removes the variable, which is a different case from setting it to an empty text.
  explicit HomeVariable(const char* value) {
    // The text is copied, because a later setenv may make the pointer from getenv invalid.
    if (const char* v = getenv("HOME")) old_ = v;
    if (value) {
      setenv("HOME", value, 1);
    } else {
      unsetenv("HOME");
    }
  }
  ~HomeVariable() {
    // A HOME that was not set before is removed again, not left behind empty.
    if (old_) {
      setenv("HOME", old_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> old_;
};

// Runs the setup step on the recording back end with a temporary home. SetUp puts in hooks that
// note each call in calls_ and makes the windows meant for the start; save() writes settings
// beforehand, and setup() runs the step and then the main loop. Tests that go through several
// cases point home_ and data_ at a new folder for each and build their own FakeApp, as one app
// keeps its state and tray.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = tmp_.dir("home");
    data_ = home_ / ".local/share/quorvel";
    background::Hooks hooks;
    // The hooks only record, so nothing is really applied and no scheduler or request thread
    // starts.
    hooks.apply = [this](shell::App& app, const Background& b, bool rules) {
      calls_.order.push_back("apply");
      calls_.applied = b;
      calls_.has_rules = rules;
      calls_.tray_at_apply = app.has_tray("quorvel");
    };
    hooks.start_scheduler = [this](adapters::Context c, shell::App&) {
      calls_.order.push_back("scheduler");
      calls_.homes.push_back(c.home);
    };
    hooks.start_agent_requests = [this](adapters::Context c, shell::App&) {
      calls_.order.push_back("agent_requests");
      calls_.homes.push_back(c.home);
    };
    background::install(std::move(hooks));
    for (const auto& w : app_.config().windows) {
      if (w.create_at_start) {
        ASSERT_TRUE(app_.create_window(w));
      }
    }
  }
  // The installed hooks refer to this fixture, so they are replaced with empty ones before it is
  // destroyed.
  void TearDown() override { background::install({}); }

  startup::SetupSeams seams() const {
    startup::SetupSeams s;
    // Both folders are copied when seams() is called. A test that changes home_ or data_ has to do
    // so first, or the setup would use the old home.
    s.context = [home = home_] { return adapters::Context::for_home(home); };
    s.state_path = [data = data_] { return data / "state.sqlite"; };
    return s;
  }
  // Saves settings as the user left them, through a state of its own.
  void save(const std::function<void(Settings&)>& change) {
    // This state is gone when the function returns, so the setup later opens the data folder by
    // itself and reads the settings from disk.
    auto state = AppState::load(adapters::Context::for_home(home_), data_);
    ASSERT_TRUE(state) << state.error();
    Settings s;
    change(s);
    ASSERT_TRUE((*state)->save_settings(s));
  }
  ops::TextResult<void> setup(std::vector<std::string> args = {}) {
    // These links end with the call. A test that needs them afterwards builds its own and calls
    // startup::setup directly.
    DeepLinks links(args);
    auto done = startup::setup(app_, args, links, seams());
    // Work the setup left for the main loop is done here, so the callers see its final effect on
    // windows and Dock.
    app_.run_pending();
    return done;
  }
  bool main_visible() const { return app_.window("main").value().visible; }
  // Nothing of the setup after its failure: no state, no tray, no hook.
  void expect_nothing_started() const {
    EXPECT_EQ(app_.state(), nullptr);
    EXPECT_FALSE(app_.tray());
    EXPECT_TRUE(calls_.order.empty());
    EXPECT_FALSE(main_visible());
  }

  testkit::TempDir tmp_;
  std::filesystem::path home_;
  std::filesystem::path data_;
  Calls calls_;
  // Declared last and so destroyed first, while the temporary folder and the call record still
  // exist.
  FakeApp app_{shell::test_config()};
};

TEST_F(StartupTest, BackgroundArgumentAndMenuBarDecideTheMainWindowAndDock) {
  struct Case {
    std::vector<std::string> args;
    bool menu_bar;
    bool shown;
  };
  // The window stays hidden only if "--background" stands among the arguments as a whole word in
  // this exact case, and the menu bar is on. Its place and repeats don't matter. With the menu bar
  // off it is shown even so, as in the fourth case.
  const std::vector<Case> cases = {
      {{}, true, true},
      {{}, false, true},
      {{"--background"}, true, false},
      {{"--background"}, false, true},
      {{"--background", "x"}, true, false},
      {{"x", "--background"}, true, false},
      {{"--background", "--background"}, true, false},
      {{"--Background"}, true, true},
      {{"--background=1"}, true, true},
      {{"-background"}, true, true},
      {{"quorvel://scan", "--background"}, true, false},
  };
  for (const auto& c : cases) {
    std::string args;
    for (const auto& a : c.args) args += a + " ";
    SCOPED_TRACE(args + (c.menu_bar ? "menu bar on" : "menu bar off"));
    // A new home for each case keeps the settings saved for one out of the next.
    testkit::TempDir tmp;
    home_ = tmp.dir("home");
    data_ = home_ / ".local/share/quorvel";
    save([&](Settings& s) { s.background.menu_bar = c.menu_bar; });
    FakeApp app{shell::test_config()};
    ASSERT_TRUE(app.create_window(*app.config().window("main")));
    DeepLinks links({});
    ASSERT_TRUE(startup::setup(app, c.args, links, seams()));
    app.run_pending();
    EXPECT_EQ(app.window("main")->visible, c.shown);
    // The Dock icon goes with the window: both are there or neither is.
    EXPECT_EQ(app.dock(), c.shown);
    ASSERT_TRUE(app.tray());
    // Holds with the menu bar setting off too. The setup makes the icon visible, and the recording
    // apply leaves it so.
    EXPECT_TRUE(app.tray()->visible);
  }
}

TEST_F(StartupTest, StepsRunInOrderWithTheSettingsRead) {
  save([](Settings& s) {
    s.background.open_at_login = true;
    s.background.scan_at = 61;
    // One rule is enough, since apply is told whether there are rules and not which.
    s.rules.emplace_back();
    s.rules.back().id = "r1";
    s.rules.back().name = "Old builds";
    s.rules.back().min_age_days = 30;
  });
  ASSERT_TRUE(setup());
  // The whole list is compared, so a hook called twice or out of turn fails as well as one left
  // out.
  EXPECT_EQ(calls_.order, (std::vector<std::string>{"apply", "scheduler", "agent_requests"}));
  ASSERT_TRUE(calls_.applied);
  EXPECT_TRUE(calls_.applied->open_at_login);
  EXPECT_EQ(calls_.applied->scan_at, 61);
  EXPECT_TRUE(calls_.has_rules);
  EXPECT_TRUE(calls_.tray_at_apply);  // the tray is made before the settings are applied
  // Both contexts must carry the home from the seams, not the one of the user running the tests.
  EXPECT_EQ(calls_.homes, (std::vector<std::filesystem::path>{home_, home_}));
  ASSERT_NE(app_.state(), nullptr);
  EXPECT_EQ(app_.state()->data_dir, data_);
}

TEST_F(StartupTest, NoRulesIsSaidToApply) {
  ASSERT_TRUE(setup());
  EXPECT_FALSE(calls_.has_rules);
  // No settings file was saved here, so what reaches apply are the defaults.
  EXPECT_EQ(calls_.applied, Background{});
}

TEST_F(StartupTest, HomeUnsetEmptyOrRelativeStopsBeforeAnything) {
  // HOME has to be an absolute path. A relative one, "." included, gives the same error as none.
  for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home", "."}) {
    SCOPED_TRACE(home ? home : "(unset)");
    HomeVariable variable(home);
    startup::SetupSeams real;  // the process's own environment
    DeepLinks links({});
    auto done = startup::setup(app_, {}, links, real);
    app_.run_pending();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "HOME is not set");
    // Checked in each round on the same app, so a failed setup must leave nothing behind that the
    // next would meet.
    expect_nothing_started();
  }
}

TEST_F(StartupTest, NoDataFolderStopsBeforeAnything) {
  // The second value is a bare file name with no folder in front, which is refused like a missing
  // path.
  for (std::optional<std::filesystem::path> path : {std::optional<std::filesystem::path>(), std::optional<std::filesystem::path>("state.sqlite")}) {
    auto s = seams();
    s.state_path = [path] { return path; };
    DeepLinks links({});
    auto done = startup::setup(app_, {}, links, s);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "cannot locate Application Support");
    expect_nothing_started();
  }
}

// The program's own journal lies in the data folder the command-line program uses.
TEST(StartupSeams, JournalLiesInTheDataFolderOfTheCommandLine) {
  testkit::TempDir tmp;
  testkit::ScopedEnv home("HOME", tmp.path().c_str());
  testkit::ScopedEnv data("XDG_DATA_HOME", (tmp.path() / "data").c_str());
  const startup::SetupSeams seams;
  ASSERT_TRUE(ops::data_dir());
  // Compared with the folder the ops library gives, so that the desktop and command-line programs
  // can't drift apart to two journals.
  EXPECT_EQ(seams.state_path(), *ops::data_dir() / "state.sqlite");
  // XDG_DATA_HOME is still set at this point, yet without HOME there is no path.
  testkit::ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(seams.state_path(), std::nullopt);
}

TEST_F(StartupTest, DataFolderThatCannotBeMadeGivesItsText) {
  // A plain file stands where the first folder of the data path should go, so making the folders
  // below it fails with the system's "Not a directory".
  testkit::write_file(home_ / ".local", "a file where a folder goes");
  auto done = setup();
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("cannot create"), std::string::npos) << done.error();
  EXPECT_NE(done.error().find("Not a directory"), std::string::npos) << done.error();
  expect_nothing_started();
}

TEST_F(StartupTest, UnreadableSettingsDoNotStopStartUp) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  };
  // Three ways for settings to be unusable: broken text, a version above the known one, and a path
  // that can't be read as a file.
  const std::vector<Case> cases = {
      {"not JSON", [](const auto& f) { testkit::write_file(f, "{ not json"); }},
       {"newer", [](const auto& f) { testkit::write_file(f, R"({"settings_version": 99})"); }},
      {"a folder", [](const auto& f) { std::filesystem::create_directories(f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir tmp;
    home_ = tmp.dir("home");
    data_ = home_ / ".local/share/quorvel";
    c.make(data_ / "settings.json");
    FakeApp app{shell::test_config()};
    ASSERT_TRUE(app.create_window(*app.config().window("main")));
    DeepLinks links({});
    // The background argument makes the defaults visible: the window stays hidden only if the menu
    // bar counts as on.
    ASSERT_TRUE(startup::setup(app, {"--background"}, links, seams()));
    app.run_pending();
    ASSERT_NE(app.state(), nullptr);
    // The start succeeds, but the error is kept in the state and not dropped.
    EXPECT_TRUE(app.state()->settings_error.with([](const auto& e) { return e.has_value(); }));
    EXPECT_FALSE(app.window("main")->visible);  // the defaults: the menu bar on
    EXPECT_TRUE(app.tray());
  }
}

TEST_F(StartupTest, WithoutMainWindowTheRestStillRuns) {
  // No window is made on this app, so the setup finds none to show and must still go through its
  // other steps.
  FakeApp app{shell::test_config()};
  DeepLinks links({});
  ASSERT_TRUE(startup::setup(app, {}, links, seams()));
  app.run_pending();
  EXPECT_TRUE(app.tray());
  EXPECT_EQ(calls_.order.size(), 3u);
}

TEST_F(StartupTest, TrayThatCannotBeMadeFailsTheSetup) {
  // With the one tray taken, the setup's own can't be made. That is an error and ends the setup,
  // unlike a desktop that has no tray at all. expect_nothing_started() wouldn't fit here, as this
  // tray is present.
  ASSERT_TRUE(app_.create_tray({"quorvel", "x", {}, {}, false}, {}));  // the one tray is taken
  auto done = setup();
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("already exists"), std::string::npos) << done.error();
  EXPECT_TRUE(calls_.order.empty());
  EXPECT_FALSE(main_visible());
}

// A desktop with no tray at all (no session bus) goes on without the icon; the main window is
// then the only way back to the program, so it is never hidden and closing it ends the program.
TEST_F(StartupTest, WithoutAnyTrayTheProgramRunsOnWithItsWindow) {
  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "--background" : "no arguments");
    // The hooks add to one record, so it is emptied for the exact comparison of the second round.
    calls_ = {};
    testkit::TempDir tmp;
    home_ = tmp.dir("home");
    data_ = home_ / "Library/Application Support/Quorvel";
    FakeApp app{shell::test_config()};
    app.go_without_tray("cannot reach the session bus: no address");
    ASSERT_TRUE(app.create_window(*app.config().window("main")));
    app.on_window_event([&app](std::string_view label, WindowEvent e) { startup::on_window_event(app, label, e); });
    std::vector<std::string> args;
    if (background) args.push_back("--background");
    DeepLinks links(args);
    // The seams already give the home. HOME is set to the same folder so that code reading the
    // environment stays inside it too.
    testkit::ScopedEnv home_env("HOME", home_.c_str());
    testkit::ScopedEnv data_env("XDG_DATA_HOME", nullptr);
    ::testing::internal::CaptureStderr();
    auto done = startup::setup(app, args, links, seams());
    auto said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done) << done.error();
    app.run_pending();
    EXPECT_EQ(said, "quorvel-desktop: the tray icon is left out: cannot reach the session bus: no address\n");
    // The bug: the line went to standard error only, which a program started from the desktop
    // shows nobody; the README has it in quorvel.log.
    std::string logged;
    for (const std::string& line : ops::applog::tail(home_, 100)) logged += line + "\n";
    EXPECT_NE(logged.find(R"("kind":"no_tray","reason":"cannot reach the session bus: no address")"), std::string::npos)
        << logged;
    EXPECT_FALSE(app.tray());
    EXPECT_EQ(calls_.order, (std::vector<std::string>{"apply", "scheduler", "agent_requests"}));
    EXPECT_TRUE(app.window("main")->visible);  // the menu bar is on by default, yet shown
    EXPECT_TRUE(app.dock());

    app.simulate("main", WindowEvent::close_requested);
    app.run_pending();
    // The close is real here: the window is gone and the program ends with code 0, where a tray
    // would have kept it running hidden.
    EXPECT_FALSE(app.has_window("main"));
    EXPECT_EQ(app.exit_code(), 0);
  }
}

TEST_F(StartupTest, CloseRequestHidesWithTheMenuBarAndClosesWithout) {
  for (bool menu_bar : {true, false}) {
    SCOPED_TRACE(menu_bar ? "menu bar on" : "menu bar off");
    testkit::TempDir tmp;
    home_ = tmp.dir("home");
    data_ = home_ / ".local/share/quorvel";
    save([&](Settings& s) { s.background.menu_bar = menu_bar; });
    FakeApp app{shell::test_config()};
    ASSERT_TRUE(app.create_window(*app.config().window("main")));
    app.on_window_event([&app](std::string_view label, WindowEvent e) { startup::on_window_event(app, label, e); });
    DeepLinks links({});
    ASSERT_TRUE(startup::setup(app, {}, links, seams()));
    app.run_pending();
    app.simulate("main", WindowEvent::close_requested);
    app.run_pending();
    // With the menu bar on, the window is kept and hidden; with it off, the window is destroyed.
    EXPECT_EQ(app.has_window("main"), menu_bar);
    if (menu_bar) {
      EXPECT_FALSE(app.window("main")->visible);
      EXPECT_FALSE(app.dock());
    }
    // A reopen, and a second launch, bring it back with the Dock icon: made again when it was
    // closed, since nothing else would show the program.
    startup::reopen(app);
    app.run_pending();
    ASSERT_TRUE(app.has_window("main"));
    EXPECT_TRUE(app.window("main")->visible);
    EXPECT_TRUE(app.dock());
    // Closed once more, so that the second launch starts from the same hidden or destroyed window
    // as the reopen did.
    app.simulate("main", WindowEvent::close_requested);
    app.run_pending();
    startup::second_launch(app, links, {"quorvel-desktop"});
    app.run_pending();
    ASSERT_TRUE(app.has_window("main"));
    EXPECT_TRUE(app.window("main")->visible);
    // With a tray host present, the program goes on after both closes, even when the menu bar is
    // off and its window was destroyed.
    EXPECT_FALSE(app.exit_code());
  }
}

// A desktop with a tray but no host drawing it (no watcher on the bus): the program acts as on
// one without a tray until a host comes, then the menu bar's ways come back.
TEST_F(StartupTest, WithoutATrayHostTheWindowIsTheWayBack) {
  FakeApp app{shell::test_config()};
  // Differs from go_without_tray: the icon can be made, but nothing draws it.
  app.set_tray_host(false);
  ASSERT_TRUE(app.create_window(*app.config().window("main")));
  app.on_window_event([&app](std::string_view label, WindowEvent e) { startup::on_window_event(app, label, e); });
  DeepLinks links({"--background"});
  ASSERT_TRUE(startup::setup(app, {"--background"}, links, seams()));
  app.run_pending();
  EXPECT_TRUE(app.tray()) << "made, for a host that comes later";
  EXPECT_TRUE(app.window("main")->visible) << "a background start with no host shows the window";
  EXPECT_TRUE(app.dock());

  // The same close request now hides the window, as the presence of a host is looked up when the
  // request comes and not fixed at the start.
  app.set_tray_host(true);
  app.simulate("main", WindowEvent::close_requested);
  app.run_pending();
  ASSERT_TRUE(app.has_window("main"));
  EXPECT_FALSE(app.window("main")->visible) << "with a host the menu bar keeps the program";
  EXPECT_FALSE(app.exit_code());

  startup::reopen(app);
  app.run_pending();
  // The host goes away again while the window is shown, so this close is the one that ends the
  // program.
  app.set_tray_host(false);
  app.simulate("main", WindowEvent::close_requested);
  app.run_pending();
  EXPECT_EQ(app.exit_code(), 0);
}

// Closing the window where nothing else reaches the program ends it, yet never cuts short a
// clean-up or a put-back: the program ends once that work is over, unless the window was shown
// again meanwhile. A scan is no such work.
TEST_F(StartupTest, ClosingWithoutATrayHostWaitsForTheCleanUp) {
  struct Case {
    const char* name;
    Job job;
    bool shown_again;
    bool ends_at_once;
    bool ends_after_work;
  };
  // Job::Other stands for the work that must not be cut short. The second row shows that a window
  // brought back meanwhile calls off the planned end for good.
  const Case cases[] = {
      {"a clean-up runs", Job::Other, false, false, true},
      {"a clean-up runs and a second launch comes", Job::Other, true, false, false},
      {"a scan runs", Job::Scan, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir tmp;
    home_ = tmp.dir("home");
    data_ = home_ / ".local/share/quorvel";
    FakeApp app{shell::test_config()};
    app.set_tray_host(false);
    ASSERT_TRUE(app.create_window(*app.config().window("main")));
    app.on_window_event([&app](std::string_view label, WindowEvent e) { startup::on_window_event(app, label, e); });
    DeepLinks links({});
    ASSERT_TRUE(startup::setup(app, {}, links, seams()));
    app.run_pending();
    auto state = app.state();
    // Marks the work as running, without doing any, until end() is called below.
    ASSERT_TRUE(state->begin(c.job));

    app.simulate("main", WindowEvent::close_requested);
    app.run_pending();
    EXPECT_EQ(app.exit_code().has_value(), c.ends_at_once);
    // A scan doesn't hold the program back, so it has ended already and there is nothing more to
    // wait for.
    if (c.ends_at_once) continue;
    // The window is hidden and not destroyed, so that a second launch can still show it.
    ASSERT_TRUE(app.has_window("main"));
    EXPECT_FALSE(app.window("main")->visible);
    // Three times the interval gives the waiting part several chances to look, so an end that
    // comes too early would show here.
    std::this_thread::sleep_for(startup::kWorkLook * 3);
    app.run_pending();
    EXPECT_FALSE(app.exit_code()) << "still cleaning";

    if (c.shown_again) startup::second_launch(app, links, {"quorvel-desktop"});
    app.run_pending();
    state->end();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Leaves the loop as soon as the program ends. In the row where the window was shown again no
    // end should come, so the full five seconds pass. The main loop is run each time, so that an
    // end left to it can take effect.
    while (!app.exit_code() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(startup::kWorkLook);
      app.run_pending();
    }
    std::this_thread::sleep_for(startup::kWorkLook * 3);
    app.run_pending();
    EXPECT_EQ(app.exit_code().has_value(), c.ends_after_work);
    if (c.shown_again) {
      EXPECT_TRUE(app.window("main")->visible);
    }
  }
}

TEST_F(StartupTest, OtherWindowsAndEventsAreLeftAlone) {
  ASSERT_TRUE(setup());
  app_.on_window_event([this](std::string_view label, WindowEvent e) { startup::on_window_event(app_, label, e); });
  ASSERT_TRUE(app_.create_window(shell::menubar_window()));
  app_.show("menubar");
  // The rule that hides instead of closing is for the main window alone, so the panel really
  // closes although the menu bar is on.
  app_.simulate("menubar", WindowEvent::close_requested);
  EXPECT_FALSE(app_.has_window("menubar"));
  app_.simulate("main", WindowEvent::focus_lost);
  EXPECT_TRUE(main_visible());
  EXPECT_TRUE(app_.dock());
}

TEST_F(StartupTest, SecondLaunchShowsMainAndHandsOnlyLinksToTheListener) {
  // Started hidden, so that the window seen below can only come from the second launch.
  ASSERT_TRUE(setup({"--background"}));
  ASSERT_FALSE(main_visible());
  // Of the launch arguments only the link is kept; the program's path and the option are left out.
  DeepLinks links({"/usr/bin/quorvel-desktop", "quorvel://scan", "--background"});
  EXPECT_EQ(links.launch_links(), (std::vector<std::string>{"quorvel://scan"}));
  std::vector<std::string> heard;
  links.listen([&](std::string_view payload) { heard.emplace_back(payload); });

  startup::second_launch(app_, links, {"quorvel-desktop"});
  app_.run_pending();
  EXPECT_TRUE(main_visible());
  EXPECT_TRUE(app_.dock());
  // Without a link the listener isn't called at all, not even with an empty list.
  EXPECT_TRUE(heard.empty());

  // Links are told by "quorvel:" alone, so the one without slashes counts, while the option and
  // the http address don't. Both links arrive in one call as one JSON list.
  startup::second_launch(app_, links, {"quorvel-desktop", "--x", "quorvel://open?tab=devices", "quorvel:\"q\"", "http://a"});
  EXPECT_EQ(heard, (std::vector<std::string>{R"(["quorvel://open?tab=devices","quorvel:\"q\""])"}));
  // Bytes that are not UTF-8 still make a JSON list.
  startup::second_launch(app_, links, {"quorvel://\xff"});
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_TRUE(shell::is_json_text(heard.back()));
}

// The deep links the setup subscribes, end to end on the recording back end.
class StartupLinksTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    // This value belongs to the whole process, so what an earlier test left there could change how
    // a link is handled here.
    links::LAST.with([](auto& last) { last.reset(); });
  }
  std::vector<shell::SentEvent> events_named(std::string_view name) const {
    std::vector<shell::SentEvent> out;
    for (const auto& e : app_.events()) {
      if (e.event == name) out.push_back(e);
    }
    return out;
  }
};

TEST_F(StartupLinksTest, ALaterLaunchsLinkReachesTheInterface) {
  DeepLinks links({});
  ASSERT_TRUE(startup::setup(app_, {"--background"}, links, seams()));
  // Of the two links, the first names nothing to open and mustn't keep the second from being
  // handled.
  startup::second_launch(app_, links, {"quorvel-desktop", "quorvel://nothing", "quorvel://open?tab=devices"});
  ASSERT_TRUE(app_.run_until([&] { return !events_named("open-tab").empty(); }));
  // The whole list is compared: a single event, sent to main, with the tab as JSON text.
  EXPECT_EQ(events_named("open-tab"), (std::vector<shell::SentEvent>{{"main", "open-tab", "\"devices\""}}));
  EXPECT_TRUE(main_visible());
}

// Handed over by the setup itself: the event waits for the page to listen (the GTK back end),
// never a fixed time after which a page still loading would miss it.
TEST_F(StartupLinksTest, LaunchLinksAreHandedOverByTheSetup) {
  std::vector<std::string> args = {"quorvel-desktop", "quorvel://scan"};
  DeepLinks links(args);
  ASSERT_TRUE(startup::setup(app_, args, links, seams()));
  ASSERT_TRUE(app_.run_until([&] { return !events_named("tray-scan").empty(); }));
  EXPECT_EQ(events_named("tray-scan"), (std::vector<shell::SentEvent>{{"main", "tray-scan", "null"}}));
  // The setup has handed the links over already, so a second call must find none left and the
  // count stays at 1.
  links.hand_over(app_);  // once only
  app_.run_pending();
  EXPECT_EQ(events_named("tray-scan").size(), 1u);
}

size_t stack_of_this_thread() {
  pthread_attr_t attr;
  // Asks for the attributes of the running thread, so the size is the one really given and not the
  // one requested. The attributes hold memory and must be destroyed afterwards.
  pthread_getattr_np(pthread_self(), &attr);
  size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

TEST(StartupConfig, BuiltOnAThreadWithAnEightMegabyteStack) {
  size_t stack = 0;
  auto thread = std::this_thread::get_id();
  bool other_thread = false;
  // The function may refer to locals of this test because build_config returns its result only
  // once the function has run.
  auto config = startup::build_config([&] {
    stack = stack_of_this_thread();
    other_thread = std::this_thread::get_id() != thread;
    return shell::app_config();
  });
  ASSERT_TRUE(config) << config.error();
  EXPECT_TRUE(other_thread);
  // At least, not exactly, as the system may give a thread more than it was asked for.
  EXPECT_GE(stack, startup::kConfigStack);
  EXPECT_NE(config->window("main"), nullptr);
}

TEST(StartupConfig, FailuresGiveTheirTexts) {
  // An exception that left the thread's function would end the whole program, so it has to be
  // caught there and come back as text.
  auto failed = startup::build_config([]() -> shell::AppConfig { throw std::runtime_error("no window main"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the generated configuration failed during creation: no window main");

  // A stack no machine can give.
  auto refused = startup::build_config([] { return shell::app_config(); }, std::size_t{1} << 60);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unable to create thread with 8MiB stack");
}

TEST(StartupRestart, TheNewProgramTakesThisProcesssPlace) {
  testkit::TempDir tmp;
  auto out = tmp / "pid";
  // A restart that works never returns, so it is tried in a child process and the test itself
  // lives on.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // After the script text, sh takes the next argument as $0, so the shell writes its process id
    // into the file and exits with 7.
    startup::restart_in_place({"sh", "-c", "echo $$ > \"$0\"; exit 7", out.string()}, "/bin/sh");
    // Reached only if the restart failed. _exit leaves at once, so the child doesn't run on into
    // the other tests, and 99 can't be mistaken for 7.
    _exit(99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(testkit::read_file(out), std::to_string(child) + "\n");  // the same process, a new image

  // A failed restart returns its text to the caller, which is still the same running program.
  EXPECT_EQ(startup::restart_in_place({"x"}, tmp / "missing"), "cannot restart: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace startup_test
}  // namespace quorvel::desktop
