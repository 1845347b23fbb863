// What follows a clean-up, on crafted outcomes: the figures the free-space checks get from the
// outcomes and the journal's plan records, and the log lines of outcomes whose names are odd.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/core/state/store.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/cleanup.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "quorvel/ops/applog.h"
#include "testkit.h"

namespace quorvel::desktop::commands {
namespace cleanup_aftermath_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::OperationKind;
using core::OperationStatus;
using executor::run::ActionOutcome;

// Feeds hand-made outcomes straight to `check_space` and `log_outcomes`, with no clean-up run
// behind them. `journalled` writes a plan record to the store, `outcome` builds a result pointing
// at that record by id, and `checks` runs the free-space checks and collects the events they send.
// The fixture and the application share one state, and its reference count shows when the checks'
// thread has ended.
class Aftermath : public ::testing::Test {
 protected:
  Aftermath() {
    shell::WindowConfig main;
    main.label = "main";
    EXPECT_TRUE(app_.create_window(main).has_value());
    auto loaded = AppState::load(adapters::Context::for_home(home_.home()), home_.root() / "data");
    EXPECT_TRUE(loaded) << loaded.error();
    state_ = std::shared_ptr<AppState>(std::move(loaded).value());
    // The application now holds the second reference to the state, so a count of 2 means that
    // nobody else is using it.
    app_.manage(state_);
  }

  // A journalled operation whose plan record is `plan`; its id.
  std::int64_t journalled(const core::Json& plan, std::optional<std::int64_t> batch = std::nullopt) {
    // The plan is stored as given, so a test can journal a negative size or even an array. Without
    // `batch` the operation belongs to no batch.
    return state_->store.with(
        [&](core::Store& s) { return s.create_operation_in(OperationKind::clean_artifact, plan, batch).value(); });
  }

  // Status, Trash location and freed bytes are set independently, so a test can pair a failure
  // with a Trash location or with freed bytes.
  static ActionOutcome outcome(OperationStatus status, std::optional<std::int64_t> id, bool trashed,
                               std::uint64_t freed = 0) {
    ActionOutcome o;
    o.target = "/somewhere";
    o.operation = OperationKind::clean_artifact;
    o.operation_id = id;
    o.status = status;
    o.freed_bytes = freed;
    if (trashed) o.trashed_to = "/trash/files/somewhere";
    return o;
  }

  // Runs the checks with no waits and a free space that grows by 500 each reading; the
  // "space-check" payloads once the checks' thread has let go of the state.
  std::vector<core::Json> checks(const std::vector<ActionOutcome>& outcomes, std::int64_t batch = 7) {
    space::Seams seams;
    seams.first_wait = 0s;
    seams.second_wait = 0s;
    // Shared by every copy of the callable and atomic because the checks read it from their own
    // thread. `+=` gives the new value, so the readings are 1,500 and then 2,000.
    auto reading = std::make_shared<std::atomic<std::uint64_t>>(1'000);
    seams.free_bytes = [reading](const fs::path&) { return std::optional<std::uint64_t>(*reading += 500); };
    check_space(app_, batch, outcomes, 1'000, home_.home(), seams);
    // Polls for at most a minute (6,000 times 10 ms). When no thread was started the count is
    // already 2 and the loop ends at once.
    for (int i = 0; i < 6000 && state_.use_count() > 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(state_.use_count(), 2);
    // Must follow the wait and precede reading the events, so that work the thread left for the
    // main loop has run.
    app_.run_pending();
    std::vector<core::Json> out;
    // The application keeps its events between calls, so a second call in one test returns the
    // earlier payloads too.
    for (const auto& e : app_.events()) {
      if (e.event == "space-check") out.push_back(core::parse_strict(e.payload).value());
    }
    return out;
  }

  // Declared first and so destroyed last: the state's data folder lies under it.
  testkit::TempHome home_;
  shell::FakeApp app_{shell::test_config()};
  std::shared_ptr<AppState> state_;
};

TEST_F(Aftermath, TrashedBytesComeFromThePlanRecordsAndOnlyWholeNonNegativeNumbersCount) {
  std::vector<ActionOutcome> outcomes = {
      outcome(OperationStatus::succeeded, journalled({{"estimated_bytes", 100}}), true),
      outcome(OperationStatus::succeeded, journalled({{"estimated_bytes", -5}}), true),
      outcome(OperationStatus::succeeded, journalled({{"estimated_bytes", 1.5}}), true),
      outcome(OperationStatus::succeeded, journalled({{"estimated_bytes", "7"}}), true),
      outcome(OperationStatus::succeeded, journalled({{"target", "/x"}}), true),
      outcome(OperationStatus::succeeded, journalled(core::Json::array({1, 2})), true),
      outcome(OperationStatus::succeeded, 999'999, true),
      // Without an operation id a Trash move adds nothing, whatever its record would say.
      outcome(OperationStatus::succeeded, std::nullopt, true),
      // A Trash location counts even when the move ended otherwise.
      outcome(OperationStatus::partially_failed, journalled({{"estimated_bytes", 20}}), true),
      // Deleted outright: only what succeeded.
      outcome(OperationStatus::succeeded, std::nullopt, false, 40),
      outcome(OperationStatus::failed, std::nullopt, false, 1'000),
  };
  auto sent = checks(outcomes);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["batch"], 7);
  EXPECT_EQ(sent[0]["deleted_bytes"], 40);
  // 100 from the first record plus 20 from the partly failed move; the other Trash moves add
  // nothing.
  EXPECT_EQ(sent[0]["trashed_bytes"], 120);
  EXPECT_EQ(sent[0]["free_change"], 500);
  // Both changes are measured from the 1,000 bytes free before the clean-up, not from the previous
  // reading: 2,000 - 1,000.
  EXPECT_EQ(sent[1]["free_change"], 1'000);
}

// The clean-up's own batch is read at once; a move journalled outside it still counts.
TEST_F(Aftermath, TrashedBytesOfTheBatchAndOfOperationsOutsideItBothCount) {
  const std::int64_t batch = state_->store.with([](core::Store& s) { return s.create_batch().value(); });
  std::vector<ActionOutcome> outcomes;
  for (int i = 0; i < 50; ++i) outcomes.push_back(outcome(OperationStatus::succeeded, journalled({{"estimated_bytes", 10}}, batch), true));
  outcomes.push_back(outcome(OperationStatus::succeeded, journalled({{"estimated_bytes", -1}}, batch), true));
  outcomes.push_back(outcome(OperationStatus::succeeded, journalled({{"estimated_bytes", 3}}), true));
  auto sent = checks(outcomes, batch);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["batch"], batch);
  // 50 times 10 from the batch plus 3 from outside it. The -1 is ignored; subtracting it would
  // give 502.
  EXPECT_EQ(sent[0]["trashed_bytes"], 503);
}

// Starting needs an outcome that succeeded and either freed bytes or went to the Trash. This is
// stricter than the sum above, where a Trash location counts whatever the status.
TEST_F(Aftermath, OnlySomethingFreedStartsTheChecks) {
  struct Case {
    const char* name;
    std::vector<ActionOutcome> outcomes;
    std::size_t checks;
  };
  const std::vector<Case> cases = {
      {"nothing ran", {}, 0},
      {"all failed", {outcome(OperationStatus::failed, std::nullopt, false, 500)}, 0},
      {"a stop freed no bytes", {outcome(OperationStatus::succeeded, std::nullopt, false, 0)}, 0},
      {"a Trash move that did not succeed", {outcome(OperationStatus::aborted, std::nullopt, true)}, 0},
      {"one Trash move", {outcome(OperationStatus::succeeded, std::nullopt, true)}, 2},
  };
  // `checks` returns all payloads so far, so each case is judged by the growth since the previous
  // one.
  std::size_t before = 0;
  for (const auto& c : cases) {
    const std::size_t now = checks(c.outcomes).size();
    EXPECT_EQ(now - before, c.checks) << c.name;
    before = now;
  }
}

TEST_F(Aftermath, EveryOutcomeIsOneLogLineEvenWithAnOddName) {
  // `log_outcomes` is given no home folder, so HOME has to point at the one `tail` reads below.
  testkit::ScopedEnv env("HOME", home_.home().c_str());
  std::vector<ActionOutcome> outcomes = {outcome(OperationStatus::succeeded, 1, true),
                                         outcome(OperationStatus::failed, 2, false)};
  // A raw line feed here would split the entry in two; it has to be escaped in the log and come
  // back when parsed.
  outcomes[0].target = home_.home() / "Code/line\nfeed";
  outcomes[0].freed_bytes = 42;
  outcomes[0].message = "moved to the Trash";
  // The byte 0xff is never valid in UTF-8, so it can't stand in JSON text as it is.
  outcomes[1].target = home_.home() / "Code/bad\xff";
  outcomes[1].operation = OperationKind::remove_worktree;
  outcomes[1].message = "nothing was changed: \xfe";
  log_outcomes("cleanup", outcomes);
  // An empty list must add no line; the limit of 10 below leaves room for an extra one to show.
  log_outcomes("cleanup", {});

  const auto lines = ops::applog::tail(home_.home(), 10);
  ASSERT_EQ(lines.size(), 2u);
  auto first = core::parse_strict(lines[0]).value();
  EXPECT_EQ(first["kind"], "cleanup");
  EXPECT_EQ(first["target"], "~/Code/line\nfeed");
  EXPECT_EQ(first["operation"], "clean_artifact");
  EXPECT_EQ(first["status"], "succeeded");
  EXPECT_EQ(first["message"], "moved to the Trash");
  EXPECT_EQ(first["freed_bytes"], 42);
  auto second = core::parse_strict(lines[1]).value();
  // The three bytes are U+FFFD, the replacement character, in place of the one bad byte; the rest
  // of the name is kept.
  EXPECT_EQ(second["target"], "~/Code/bad\xef\xbf\xbd");
  EXPECT_EQ(second["message"], "nothing was changed: \xef\xbf\xbd");
  EXPECT_EQ(second["operation"], "remove_worktree");
  EXPECT_EQ(second["status"], "failed");
}

}  // namespace
}  // namespace cleanup_aftermath_test
}  // namespace quorvel::desktop::commands
