// The scheduler thread's ticks and stop, and the ready notification's threshold and language,
// on the recording back end with a real application state.
#include <gtest/gtest.h>

#include <future>

#include "desk_kit.h"
#include "quorvel/desktop/scheduler.h"
#include "quorvel/desktop/texts.h"
#include "testkit.h"

namespace quorvel::desktop::background {
namespace scheduler_tick_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The members are destroyed in reverse order, so the temporary folder outlives the application and
// the state built on it. `steps_` has no lock: a test that ticks on another thread must wait for
// that thread before reading it.
class SchedulerTick : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = desk_kit::start(app_, tmp_.dir("home"), tmp_ / "data", {tmp_.dir("code")}, [](Settings& s) {
      s.onboarded = true;
      s.background.scan_at = 1440;  // a time no day has: the ticks never scan
    });
  }

  // Seams that record each later step of a tick and stop after `ticks` ticks.
  Seams recording(std::stop_source& stop, int ticks) {
    // The callbacks keep references to the fixture and to `stop`, so both must outlive the
    // scheduler run that uses these seams.
    Seams seams;
    seams.first_wait = 0ms;
    seams.tick_wait = 0ms;
    seams.stop = stop.get_token();
    seams.trash = [this](shell::App&) { steps_.push_back("trash"); };
    seams.warnings = [this, &stop, ticks](shell::App&) {
      steps_.push_back("warnings");
      // Each tick adds two steps, so after `ticks` whole ticks there are 2 * `ticks`: 6 for 3. The
      // count covers the whole test, since `steps_` is never cleared; a second recording in one
      // test works only if the first added nothing.
      if (static_cast<int>(steps_.size()) == 2 * ticks) stop.request_stop();
    };
    return seams;
  }

  testkit::TempDir tmp_;
  shell::FakeApp app_{shell::test_config()};
  std::shared_ptr<AppState> state_;
  std::vector<std::string> steps_;
};

TEST_F(SchedulerTick, TicksGoOnWithoutASlotUntilStopped) {
  // No scheduled scan, but the Trash and the warnings still run.
  std::stop_source stop;
  // Runs on the test's own thread and comes back only because the last `warnings` step requests
  // the stop.
  run_scheduler(app_, recording(stop, 3));
  EXPECT_EQ(steps_, (std::vector<std::string>{"trash", "warnings", "trash", "warnings", "trash", "warnings"}));
  EXPECT_FALSE(state_->last_scan.with([](const std::optional<std::int64_t>& t) { return t.has_value(); }));
}

TEST_F(SchedulerTick, AStopEndsAnyWait) {
  std::stop_source stop;
  auto seams = recording(stop, 1);
  // With waits of a day, only the stop can end the run in time.
  seams.first_wait = 24h;
  seams.tick_wait = 24h;
  // `run_scheduler` blocks, so it needs a thread of its own. The stop may arrive before the wait
  // begins or during it; neither way may a step run. `get()` joins the run before `steps_` is
  // read.
  auto ran = std::async(std::launch::async, [&] { run_scheduler(app_, seams); });
  stop.request_stop();
  ran.get();
  EXPECT_TRUE(steps_.empty());

  // Stopped at the wait after the first tick.
  std::stop_source second;
  // New seams are needed because the first token stays stopped for good. The stop now comes from
  // inside the first tick, so the day-long wait after it must end at once.
  seams = recording(second, 1);
  seams.tick_wait = 24h;
  run_scheduler(app_, seams);
  EXPECT_EQ(steps_, (std::vector<std::string>{"trash", "warnings"}));
}

TEST_F(SchedulerTick, StartReturnsAtOnceAndTicksOnItsOwnThread) {
  // The promise is shared because the callback may outlive this test's body on the scheduler's
  // thread. Copies of a `stop_source` share one state, so the callback's copy stops the token
  // given to the seams. It does so before setting the promise, as a second tick would set it twice
  // and throw.
  auto ticked = std::make_shared<std::promise<std::thread::id>>();
  std::stop_source stop;
  Seams seams;
  seams.first_wait = 0ms;
  seams.stop = stop.get_token();
  seams.warnings = [ticked, stop](shell::App&) mutable {
    stop.request_stop();
    ticked->set_value(std::this_thread::get_id());
  };
  start_scheduler(app_, seams);
  EXPECT_NE(ticked->get_future().get(), std::this_thread::get_id());
}

TEST_F(SchedulerTick, ReadyNotificationFromTheSetSize) {
  // Fixes what the "system" language resolves to: the defaults path names a file not created here,
  // and LANG is the only variable with a value, so the machine's own language plays no part.
  LanguageSeams german;
  german.defaults = tmp_ / "no-defaults";
  german.env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "LANG") return std::string("de_DE.UTF-8");
    return std::nullopt;
  };
  // `safe` is the report's safe total in bytes. An empty `body` means that neither a notification
  // nor an offer may come out.
  struct Case {
    std::uint64_t safe;
    bool notify;
    std::string language;
    AutoScan schedule;
    std::optional<std::string> body;
  };
  // The threshold is 5 GB in decimal units and is inclusive: 4,999,999,999 bytes stay silent, one
  // byte more notifies.
  const std::vector<Case> cases = {
      {4'999'999'999, true, "en", AutoScan::daily, std::nullopt},
      {5'000'000'000, true, "en", AutoScan::daily, "5.0 GB is ready to clean\nFound by your daily scan · click to clean"},
      {5'000'000'000, true, "en", AutoScan::weekly,
       "5.0 GB is ready to clean\nFound by your weekly scan · click to clean"},
      {5'000'000'000, false, "en", AutoScan::daily, std::nullopt},
      {5'000'000'000, true, "system", AutoScan::daily,
       texts::fill("de", texts::Key::ready_to_clean, {{"size", "5,0 GB"}}) + "\n" +
           std::string(texts::text("de", texts::Key::daily_scan))},
  };
  for (const auto& c : cases) {
    // The cases share one state and one application, so the offer is cleared and the notifications
    // are counted from `before`; otherwise a silent case would see what the case before it left.
    state_->offer.with([](std::optional<Offer>& o) { o.reset(); });
    const auto before = app_.notifications().size();
    Settings settings;
    settings.language = c.language;
    settings.background.notify = c.notify;
    settings.background.notify_gb = 5;
    settings.background.auto_scan = c.schedule;
    scan::ScanReport report;
    // The report's time and the time passed to the call differ, so an offer that mixed up
    // `scan_at_ms` and `at_ms` would fail.
    report.generated_at_ms = 1234;
    report.totals.safe.bytes = c.safe;
    notify_if_ready(app_, report, settings, 5678, german);
    const auto sent = app_.notifications();
    const auto offer = state_->offer.with([](const std::optional<Offer>& o) { return o; });
    if (!c.body) {
      EXPECT_EQ(sent.size(), before) << c.safe;
      EXPECT_FALSE(offer) << c.safe;
      continue;
    }
    ASSERT_EQ(sent.size(), before + 1) << c.safe;
    EXPECT_EQ(sent.back().title, "Quorvel");
    EXPECT_EQ(sent.back().body, *c.body);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->source, OfferSource::ready);
    EXPECT_EQ(offer->scan_at_ms, 1234);
    EXPECT_EQ(offer->at_ms, 5678);
  }
}

TEST_F(SchedulerTick, RulesNotificationReplacesThePendingOffer) {
  // An offer from another source is already pending; comparing whole offers below shows that
  // nothing of it remains.
  state_->offer.with([](std::optional<Offer>& o) {
    o = Offer{};
    o->source = OfferSource::agent;
  });
  Offer offer;
  offer.source = OfferSource::rules;
  offer.label = "Old {size} builds, Caches";  // a placeholder in a name stays as it is
  // Two paths and one session make the "3 items" of the text, and 2,500,000,000 bytes its "2.5
  // GB".
  offer.paths = {"/a", "/b"};
  offer.sessions = {"/gone"};
  offer.bytes = 2'500'000'000;
  Settings settings;
  settings.language = "en";
  notify_rules(app_, offer, settings);
  EXPECT_EQ(state_->offer.with([](const std::optional<Offer>& o) { return o; }), offer);
  ASSERT_EQ(app_.notifications().size(), 1u);
  EXPECT_EQ(app_.notifications()[0].body, "2.5 GB · 3 items found\nRule: Old {size} builds, Caches · click to clean");
}

}  // namespace
}  // namespace scheduler_tick_test
}  // namespace quorvel::desktop::background
