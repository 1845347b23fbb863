// The running scan's record and the commands around the kept report: "scan-running" and the
// icon's bar as a scan starts and ends, the commands' replies through the dispatcher, and the
// re-read of running sessions against a real process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/scan.h"
#include "quorvel/desktop/scan_state.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "testkit.h"

namespace quorvel::desktop::commands {
namespace scan_state_test {

using shell::Progress;
using shell::ProgressForm;

// A kept scan output whose report says when it was made and holds one marked orphan.
scan::ScanOutput output_at(std::int64_t generated_at_ms, std::uint32_t orphan_pid) {
  // The time and the pid serve as marks by which a test tells one kept report from another.
  scan::ScanOutput out;
  out.report.generated_at_ms = generated_at_ms;
  scan::ProcessEntry orphan;
  orphan.candidate.pid = orphan_pid;
  orphan.candidate.name = "marker";
  out.report.orphans.push_back(orphan);
  return out;
}

// Runs the scan commands against a state loaded from a temporary home. The app manages the same
// state object the tests hold, so a test can change the kept report directly and then see what a
// command replies.
class ScanStateTest : public ::testing::Test {
 protected:
  ScanStateTest() {
    shell::WindowConfig main;
    main.label = "main";
    EXPECT_TRUE(app_.create_window(main).has_value());
    auto loaded = AppState::load(adapters::Context::for_home(home_.home()), home_ / "data");
    EXPECT_TRUE(loaded) << loaded.error();
    state_ = std::shared_ptr<AppState>(std::move(loaded).value());
    app_.manage(state_);
    bind_scan_commands(dispatcher_);
  }

  // One command's reply, as the interface would get it.
  dispatch::Reply call(std::string_view name, std::string_view args = "{}") {
    // The reply may come from another thread, so `got` is read and written under the mutex. Both
    // are locals captured by reference, which is why the call stays here until the reply has
    // arrived.
    std::optional<dispatch::Reply> got;
    std::mutex mutex;
    EXPECT_TRUE(dispatcher_.dispatch(name, args, "main", dispatch::Resolver([&](dispatch::Reply r) {
                                       std::lock_guard lock(mutex);
                                       got.emplace(std::move(r));
                                       // The empty job gives the app's loop something to run, so
                                       // that it looks at its condition again once the reply is
                                       // in.
                                       app_.post([] {});
                                     })));
    EXPECT_TRUE(app_.run_until([&] {
      std::lock_guard lock(mutex);
      return got.has_value();
    }));
    std::lock_guard lock(mutex);
    // If no reply came in time the check above has already failed, and an error reply stands in
    // for reading an empty optional.
    return got.value_or(dispatch::Reply::error("no reply"));
  }

  std::vector<std::string> running_events() {
    app_.run_pending();
    std::vector<std::string> out;
    for (const auto& e : app_.events()) {
      if (e.event == "scan-running") out.push_back(e.payload);
    }
    return out;
  }

  ops::TextResult<Running> refresh(std::function<void()> after_reread = {}) {
    // Two results are nested here: the outer one fails if the task itself failed, the inner one if
    // the refresh refused. Both failures reach the test as one error text.
    auto outcome = app_.runtime().block_on(refresh_running(state_, std::move(after_reread)));
    if (!outcome) return std::move(outcome).error();
    return std::move(outcome).value();
  }

  testkit::TempHome home_;
  shell::FakeApp app_{shell::test_config()};
  std::shared_ptr<AppState> state_;
  dispatch::Dispatcher dispatcher_{app_};
};

TEST_F(ScanStateTest, StartAndEndOfAScanAreAnnounced) {
  EXPECT_EQ(call("scan_state").text(), "null");
  scan_running(app_, first_record());
  EXPECT_EQ(call("scan_state").text(), R"({"done":0,"stage":"agents","total":0})");
  scan_running(app_, std::nullopt);
  EXPECT_EQ(call("scan_state").text(), "null");
  EXPECT_EQ(running_events(), (std::vector<std::string>{"true", "false"}));
  std::vector<Progress> bars;
  for (const auto& [label, p] : app_.progress_history()) bars.push_back(p);
  // A scan starts with an indeterminate bar, as no total is known yet, and its end takes the bar
  // away.
  EXPECT_EQ(bars, (std::vector<Progress>{{ProgressForm::indeterminate, 0}, {ProgressForm::none, 0}}));
}

TEST(ScanStateNoWindow, WithoutAMainWindowNoBarIsSet) {
  shell::FakeApp app(shell::test_config());
  shell::WindowConfig panel;
  panel.label = "menubar";
  ASSERT_TRUE(app.create_window(panel).has_value());
  scan_running(app, first_record());
  // Setting the bar directly must do nothing either: the only window here is "menubar", and the
  // bar belongs to "main".
  dock_progress(app, ProgressForm::normal, 40);
  scan_running(app, std::nullopt);
  app.run_pending();
  EXPECT_TRUE(app.progress_history().empty());
  EXPECT_EQ(app.events().size(), 2u);  // the panel still hears "scan-running"
}

TEST_F(ScanStateTest, CommandsBeforeAnyScan) {
  EXPECT_EQ(call("last_report").text(), "null");
  // A refresh updates a kept report, so without one it is refused, while the cancel commands reply
  // null even when nothing runs.
  auto refreshed = call("refresh_running");
  EXPECT_FALSE(refreshed.ok());
  EXPECT_EQ(refreshed.text(), "Scan first.");
  EXPECT_EQ(call("cancel").text(), "null");
  EXPECT_EQ(call("cancel_scan").text(), "null");
}

TEST_F(ScanStateTest, LastReportIsTheKeptOne) {
  state_->scan.with([](auto& kept) { kept = output_at(1234, 7); });
  auto reply = call("last_report");
  ASSERT_TRUE(reply.ok()) << reply.text();
  auto json = core::parse_strict(reply.text()).value();
  EXPECT_EQ(json["generated_at_ms"], 1234);
  EXPECT_EQ(json["orphans"][0]["pid"], 7);
}

TEST_F(ScanStateTest, CancelScanStopsOnlyScans) {
  // A job that is not a scan: "cancel_scan" must leave it running, while "cancel" stops it
  // whatever its kind.
  auto other = state_->begin(Job::Other);
  ASSERT_TRUE(other);
  EXPECT_EQ(call("cancel_scan").text(), "null");
  EXPECT_FALSE(other->is_cancelled());
  EXPECT_EQ(call("cancel").text(), "null");
  EXPECT_TRUE(other->is_cancelled());
  // Cancelling only marks the job as cancelled; the job begun above still has to be ended.
  state_->end();
}

// A real process recorded as a running Claude Code session.
class LiveSession {
 public:
  explicit LiveSession(const testkit::TempHome& home) {
    pid_ = ::fork();
    // The child only replaces itself with sleep, or leaves through _exit if that fails, so it
    // never runs the test program's own cleanup or goes on with the tests.
    if (pid_ == 0) {
      ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const std::string pid = std::to_string(pid_);
    // Written after the fork because the child's pid is part of both the file name and the
    // content: pid 4242 gives "4242.json" with the session id "s4242".
    home.file(".claude/sessions/" + pid + ".json", R"({"pid":)" + pid + R"(,"sessionId":"s)" + pid + R"(","cwd":"/tmp"})");
  }
  // The child would sleep for 60 s, so it is killed, then waited for so that no zombie remains.
  ~LiveSession() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  pid_t pid_ = -1;
};

bool lists_session(const std::vector<scan::SessionSummary>& sessions, std::uint32_t pid) {
  return std::any_of(sessions.begin(), sessions.end(), [&](const auto& s) { return s.session.pid == pid; });
}

TEST_F(ScanStateTest, RefreshFindsARealSessionAndKeepsItInTheReport) {
  LiveSession live(home_);
  // 4,000,000,000 fits the unsigned 32-bit field but lies above the largest signed 32-bit pid,
  // 2,147,483,647, so no running process can have it.
  state_->scan.with([](auto& kept) { kept = output_at(1000, 4'000'000'000u); });
  auto running = refresh();
  ASSERT_TRUE(running) << running.error();
  EXPECT_TRUE(lists_session(running->running_sessions, live.pid()));
  auto kept = last_report(*state_);
  ASSERT_TRUE(kept);
  // The session must be in the kept report too, not only in the reply.
  EXPECT_TRUE(lists_session(kept->running_sessions, live.pid()));
  // The stale orphan of the old report is gone: no such process runs.
  EXPECT_TRUE(std::none_of(kept->orphans.begin(), kept->orphans.end(),
                           [](const auto& o) { return o.candidate.pid == 4'000'000'000u; }));
}

TEST_F(ScanStateTest, ARefreshOvertakenByAScanLeavesTheNewReportAlone) {
  LiveSession live(home_);
  state_->scan.with([](auto& kept) { kept = output_at(1000, 1); });
  // The hook runs after the processes have been read again and puts another report in place, as a
  // scan ending at that moment would. The refresh must then leave that report as it is.
  auto running = refresh([&] { state_->scan.with([](auto& kept) { kept = output_at(2000, 2); }); });
  ASSERT_TRUE(running) << running.error();
  // The caller still gets the sessions just read, although they are not stored.
  EXPECT_TRUE(lists_session(running->running_sessions, live.pid()));
  auto kept = last_report(*state_);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->generated_at_ms, 2000);
  EXPECT_TRUE(kept->running_sessions.empty());
  ASSERT_EQ(kept->orphans.size(), 1u);
  // Orphan 2 belongs to the new report; finding it still there shows that the refresh did not
  // replace that list either.
  EXPECT_EQ(kept->orphans[0].candidate.pid, 2u);
}

}  // namespace scan_state_test
}  // namespace quorvel::desktop::commands
