// The panel's actions on the recording back end: the main window comes up before the event
// that asks it to scan or clean, "stop" reaches only a scan that runs and holds the slot, and
// "quit" ends the program with 0.
#include <gtest/gtest.h>

#include <memory>

#include "command_call.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/panel.h"
#include "quorvel/desktop/scan_state.h"
#include "testkit.h"

namespace quorvel::desktop::commands {
namespace panel_action_test {
namespace {

// Builds the state in which the panel is used: its own window is open, the main one exists but is
// not shown, and the dock icon is off. An action's effect on any of these can then be seen.
class PanelAction : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = AppState::load(adapters::Context::for_home(tmp_.dir("home")), tmp_ / "data");
    ASSERT_TRUE(loaded) << loaded.error();
    state_ = std::shared_ptr<AppState>(std::move(loaded).value());
    app_.manage(state_);
    ASSERT_TRUE(app_.create_window(*app_.config().window("main")));
    ASSERT_TRUE(app_.create_window(shell::menubar_window()));
    app_.show("menubar");
    app_.set_dock(false);
    bind_panel_commands(dispatcher_);
  }
  // The progress record belongs to the process, not to the fixture, so a scan left in it would
  // look like a running one to the next test.
  void TearDown() override { scanning().with([](std::optional<core::Json>& held) { held.reset(); }); }

  // Sends the action through the dispatcher as JSON, the way a page calls it, so parsing the
  // argument is tested too.
  dispatch::Reply act(std::string_view action) {
    return command_call::call(app_, dispatcher_, "panel_action", core::Json{{"action", action}}.dump());
  }
  // A scan running as far as the progress record shows.
  static void scan_running() {
    scanning().with([](std::optional<core::Json>& held) { held = first_record(); });
  }

  testkit::TempDir tmp_{"quorvel-panel-action"};
  shell::FakeApp app_{shell::test_config()};
  dispatch::Dispatcher dispatcher_{app_};
  std::shared_ptr<AppState> state_;
};

TEST_F(PanelAction, ScanAndCleanShowTheMainWindowBeforeTheirEvent) {
  for (std::string_view action : {"scan", "clean"}) {
    SCOPED_TRACE(action);
    // The first action leaves the window shown, which would hide a missing show in the second.
    app_.hide("main");
    std::vector<bool> shown_at_event;
    app_.set_event_sink([&](const shell::SentEvent& e) {
      // Visibility is noted at the moment the event goes out; a check after the call could not
      // tell which came first. A list with a single true also proves that the event was sent once.
      if (e.event == "tray-" + std::string(action)) shown_at_event.push_back(app_.window("main")->visible);
    });
    EXPECT_EQ(command_call::ok(act(action)), nullptr);
    EXPECT_EQ(shown_at_event, std::vector<bool>{true});
    // The sink refers to variables of this turn of the loop, so it must be gone before they are.
    app_.set_event_sink({});
  }
  // The whole list is compared, so an extra event from either action would fail here.
  std::vector<std::string> sent;
  for (const auto& e : app_.events()) sent.push_back(e.label + ":" + e.event + ":" + e.payload);
  EXPECT_EQ(sent, (std::vector<std::string>{"main:tray-scan:null", "main:tray-clean:null"}));
}

TEST_F(PanelAction, OpenShowsTheMainWindowAndSendsNothing) {
  EXPECT_EQ(command_call::ok(act("open")), nullptr);
  auto main = app_.window("main").value();
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focused);
  EXPECT_FALSE(app_.window("menubar")->visible);
  EXPECT_TRUE(app_.dock());
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(PanelAction, QuitEndsWithZero) {
  EXPECT_EQ(command_call::ok(act("quit")), nullptr);
  EXPECT_EQ(app_.exit_code(), std::optional<int>(0));
}

TEST_F(PanelAction, AnUnknownActionIsRefusedAndDoesNothing) {
  // Names are matched by exact case: "stop" is an action and "Stop" is not.
  const std::string refused = command_call::error(act("Stop"));
  EXPECT_TRUE(refused.starts_with("invalid args `action` for command `panel_action`: unknown variant `Stop`"))
      << refused;
  EXPECT_FALSE(app_.window("main")->visible);
  EXPECT_FALSE(app_.exit_code());
}

TEST_F(PanelAction, StopCancelsARunningScanInTheSlot) {
  // Stopping needs two things at once: a scan holding the slot and a progress record that shows it
  // running. Here both are present, and the token given out by begin sees the cancellation.
  auto token = state_->begin(Job::Scan);
  ASSERT_TRUE(token);
  scan_running();
  EXPECT_EQ(command_call::ok(act("stop")), nullptr);
  EXPECT_TRUE(token->is_cancelled());
}

TEST_F(PanelAction, StopLeavesEveryOtherJobAlone) {
  struct Case {
    const char* what;
    bool record;             // a scan's progress record is kept
    std::optional<Job> slot;  // what holds the slot
  };
  // Each case lacks part of that pair. In the first, going by the record alone would cancel a
  // preview or clean-up; in the second, going by the slot alone would cancel a scan that has not
  // begun to report.
  const Case cases[] = {
      {"a preview or clean-up while the record shows a scan", true, Job::Other},
      {"a scan in the slot but no scan running", false, Job::Scan},
      {"nothing at all", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With nothing in the slot this stays a fresh token that belongs to no job, so the check below
    // holds trivially.
    core::CancellationToken held;
    if (c.slot) held = state_->begin(*c.slot).value();
    // A scan waiting in line is `cancel_scan`'s to reach, never the panel's.
    core::CancellationToken waiting;
    // Put straight into the line, so the waiting scan exists without a thread that really waits.
    state_->waiting.with([&](std::vector<WaitingJob>& line) { line.push_back({99, Job::Scan, waiting}); });
    if (c.record) scan_running();
    EXPECT_EQ(command_call::ok(act("stop")), nullptr);
    EXPECT_FALSE(held.is_cancelled());
    EXPECT_FALSE(waiting.is_cancelled());
    // Line, slot and record are all emptied, so the next case starts with just what it sets up
    // itself.
    state_->waiting.with([](std::vector<WaitingJob>& line) { line.clear(); });
    state_->end();
    scanning().with([](std::optional<core::Json>& held) { held.reset(); });
  }
}

}  // namespace
}  // namespace panel_action_test
}  // namespace quorvel::desktop::commands
