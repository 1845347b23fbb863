// The scan's progress observer, driven as the pipeline drives it (stage events, item events from
// eight threads at once) on a clock the test moves: what is sent when, what the progress record
// and the icon's bar show, and that every item found reaches the interface exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/core/json.h"
#include "quorvel/desktop/scan_progress.h"
#include "quorvel/desktop/scan_state.h"
#include "quorvel/desktop/shell/fake_app.h"

namespace quorvel::desktop::commands {
namespace scan_progress_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using shell::Progress;
using shell::ProgressForm;

// Holds an observer over a fake app and a clock that moves only when a test calls at(). The record
// behind scanning() is shared by the whole process, so the constructor puts a first record there
// and the destructor clears it. Sent events and bar changes are read through sends() and bars(),
// which first run the app's pending jobs.
class ProgressTest : public ::testing::Test {
 protected:
  ProgressTest() {
    shell::WindowConfig main;
    main.label = "main";
    EXPECT_TRUE(app_.create_window(main).has_value());
    scanning().with([](auto& held) { held = first_record(); });
  }
  ~ProgressTest() override {
    scanning().with([](auto& held) { held.reset(); });
  }

  // Sets the time counted from the clock's zero; it does not add to the time set before.
  void at(std::chrono::nanoseconds since_start) { now_ns_ = since_start.count(); }
  void stage(scan::Stage s) { observer_.on_event({scan::ScanEvent::Stage{s}}); }
  void item(std::size_t done, std::size_t total, std::string path = "",
            core::RiskClass risk = core::RiskClass::safe, std::uint64_t bytes = 10) {
    scan::ItemEntry entry;
    // Without a path the item is named after its count, so item(3, 3) is "/r/item3".
    entry.path = path.empty() ? "/r/item" + std::to_string(done) : path;
    entry.kind = "node_modules";
    entry.bytes = bytes;
    entry.assessment.risk = risk;
    observer_.on_event({scan::ScanEvent::Item{entry, done, total}});
  }

  // The "scan-progress" payloads sent so far, read back.
  std::vector<core::Json> sends() {
    // Jobs still queued would be missing from the events otherwise. The list covers the whole
    // test, so it keeps growing from call to call.
    app_.run_pending();
    std::vector<core::Json> out;
    for (const auto& e : app_.events()) {
      if (e.event == "scan-progress") out.push_back(core::parse_strict(e.payload).value());
    }
    return out;
  }
  std::vector<Progress> bars() {
    app_.run_pending();
    std::vector<Progress> out;
    for (const auto& [label, p] : app_.progress_history()) out.push_back(p);
    return out;
  }

  shell::FakeApp app_{shell::test_config()};
  // Atomic because the worker threads of the last test read it through the observer's clock. It is
  // declared before the observer, as is the app, since the observer uses both.
  std::atomic<std::int64_t> now_ns_{0};
  ProgressObserver observer_{app_, [this] { return Clock::time_point(std::chrono::nanoseconds(now_ns_.load())); }};
};

TEST_F(ProgressTest, StageChangesGoAtOnce) {
  stage(scan::Stage::Agents);
  at(10ms);
  stage(scan::Stage::Repositories);
  at(11ms);
  stage(scan::Stage::GitStatus);
  auto sent = sends();
  // All three went within 11 ms, so a stage event does not wait for the throttle; the first is
  // sent even though the record already says "agents".
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1]["stage"], "repositories");
  EXPECT_EQ(sent[2]["stage"], "git_status");
}

TEST_F(ProgressTest, ItemsWaitOutTheThrottleExactly) {
  struct Case {
    std::chrono::nanoseconds after;
    std::size_t sends;
  };
  // The limit is inclusive: one nanosecond short of 120 ms holds the item, exactly 120 ms lets it
  // go. A new observer for each case starts with no earlier send of its own.
  for (const Case& c : {Case{119'999'999ns, 0}, Case{120'000'000ns, 1}, Case{2s, 1}}) {
    ProgressObserver fresh(app_, [this] { return Clock::time_point(std::chrono::nanoseconds(now_ns_.load())); });
    const std::size_t before = sends().size();
    at(0ns);
    fresh.on_event({scan::ScanEvent::Stage{scan::Stage::Assessing}});
    at(c.after);
    scan::ItemEntry entry;
    entry.path = "/r/x";
    fresh.on_event({scan::ScanEvent::Item{entry, 1, 5}});
    // `before` takes off what earlier cases sent, and the 1 is this case's stage event. The item
    // is 1 of 5, so it cannot go out for completing the count.
    EXPECT_EQ(sends().size() - before - 1, c.sends) << c.after.count();
  }
}

TEST_F(ProgressTest, ManyItemsInsideTheThrottleAreHeldUntilALaterSend) {
  stage(scan::Stage::Assessing);
  at(50ms);
  // All 500 come 50 ms after the stage event and are held, which leaves that event as the only
  // send.
  for (std::size_t i = 1; i <= 500; ++i) item(i, 1000);
  EXPECT_EQ(sends().size(), 1u);
  // 170 ms after the last send, so item 501 goes and takes the held 500 along: 501 items of 10
  // bytes make 5010.
  at(170ms);
  item(501, 1000);
  auto sent = sends();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["items"].size(), 501u);
  EXPECT_EQ(sent[1]["done"], 501);
  EXPECT_EQ(sent[1]["found"]["safe"]["items"], 501);
  EXPECT_EQ(sent[1]["found"]["safe"]["bytes"], 5010);
  // The next one starts a new batch.
  at(180ms);
  // Only 10 ms after the send at 170 ms, so this one is held again.
  item(502, 1000);
  EXPECT_EQ(sends().size(), 2u);
}

TEST_F(ProgressTest, TheItemThatCompletesTheCountGoesAtOnce) {
  stage(scan::Stage::Assessing);
  at(5ms);
  item(1, 3);
  item(2, 3);
  EXPECT_EQ(sends().size(), 1u);
  // Done equals total, so this goes at 5 ms despite the throttle and carries the two held items,
  // in the order they came.
  item(3, 3);
  auto sent = sends();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["items"].size(), 3u);
  EXPECT_EQ(sent[1]["items"][2]["path"], "/r/item3");
}

TEST_F(ProgressTest, ALowerCountArrivingLateKeepsTheHigherOne) {
  at(1s);
  item(9, 20);
  // Held, as the item before it was sent at this same moment. It goes out with the next one at 2
  // s, while the count stays at 9 and does not drop to 7 or 8.
  item(7, 20);
  at(2s);
  item(8, 20);
  auto sent = sends();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["done"], 9);
  EXPECT_EQ(sent[1]["done"], 9);
  EXPECT_EQ(sent[1]["items"].size(), 2u);
}

TEST_F(ProgressTest, TheBarFollowsTheCountOnceATotalIsKnown) {
  stage(scan::Stage::Agents);
  EXPECT_TRUE(bars().empty());  // a stage with total 0 leaves the bar as it was
  at(1s);
  item(1, 3);
  at(2s);
  item(2, 3);
  // Sent at the same instant as the one before because it completes the count. The percentages
  // round down: 1 of 3 is 33 and 2 of 3 is 66.
  item(3, 3);
  EXPECT_EQ(bars(), (std::vector<Progress>{{ProgressForm::normal, 33}, {ProgressForm::normal, 66},
                                           {ProgressForm::normal, 100}}));
}

TEST_F(ProgressTest, TheRecordHoldsNoItemsAndSortsItsKeys) {
  // "found" is absent until the first item has been counted.
  EXPECT_EQ(core::to_text(*scan_state()).value(), R"({"done":0,"stage":"agents","total":0})");
  at(1s);
  item(1, 2, "/r/a", core::RiskClass::review, 7);
  const std::string text = core::to_text(*scan_state()).value();
  EXPECT_EQ(text,
            R"({"done":1,"found":{"agent_data_bytes":0,"blocked":{"bytes":0,"items":0},)"
            R"("review":{"bytes":7,"items":1},"safe":{"bytes":0,"items":0},"unknown":{"bytes":0,"items":0}},)"
            R"("stage":"agents","total":2})");
  // The event itself carries the items and keeps the declared order.
  app_.run_pending();
  auto sent = app_.events();
  ASSERT_FALSE(sent.empty());
  // Compared as raw text so that the order of the keys counts too.
  EXPECT_EQ(sent.back().payload,
            R"({"stage":"agents","done":1,"total":2,"found":{"agent_data_bytes":0,"safe":{"items":0,"bytes":0},)"
            R"("review":{"items":1,"bytes":7},"blocked":{"items":0,"bytes":0},"unknown":{"items":0,"bytes":0}},)"
            R"("items":[{"path":"/r/a","kind":"node_modules","bytes":7,"risk":"review"}]})");
}

TEST_F(ProgressTest, TheEmulatorStepIsSentButLeavesTheRecordAndBarAlone) {
  at(1ms);
  observer_.enter_emulators();
  auto sent = sends();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["stage"], "emulators");
  EXPECT_EQ(core::to_text(*scan_state()).value(), R"({"done":0,"stage":"agents","total":0})");
  EXPECT_TRUE(bars().empty());
}

TEST_F(ProgressTest, ANameThatIsNotUtf8DoesNotStopTheProgress) {
  at(1s);
  // JSON text has to be UTF-8, so the stray byte is replaced by U+FFFD in the payload, which
  // sends() then parses strictly.
  item(1, 2, std::string("/r/bad\xff"));
  auto sent = sends();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["items"][0]["path"], "/r/bad\xEF\xBF\xBD");
}

// Eight workers finish 800 assessments at once within one throttle window: only the updates
// from the one that completes the count on are sent, and every item arrives exactly once.
TEST_F(ProgressTest, EightWorkersLoseAndRepeatNoItem) {
  constexpr std::size_t kThreads = 8;
  constexpr std::size_t kEach = 100;
  constexpr std::size_t kTotal = kThreads * kEach;
  stage(scan::Stage::Assessing);
  at(50ms);
  std::atomic<std::size_t> finished{0};
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i = 0; i < kEach; ++i) {
        // The increment hands out each number from 1 to 800 once, so the paths are unique. The
        // calls that follow can still overtake one another, and number 800 may be reported before
        // some lower ones.
        const std::size_t done = ++finished;
        item(done, kTotal, "/r/" + std::to_string(done));
      }
    });
  }
  for (auto& w : workers) w.join();

  // A lost item and a repeated one could cancel out in the total alone, so the number of distinct
  // paths is checked as well.
  std::multiset<std::string> seen;
  std::uint64_t last_done = 0;
  for (const auto& send : sends()) {
    // The count may stay the same from one send to the next but must not fall, even when threads
    // report out of order.
    EXPECT_GE(send["done"].get<std::uint64_t>(), last_done);
    last_done = send["done"].get<std::uint64_t>();
    for (const auto& i : send["items"]) seen.insert(i["path"].get<std::string>());
  }
  EXPECT_EQ(seen.size(), kTotal);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), kTotal);
  EXPECT_EQ(last_done, kTotal);
  EXPECT_EQ(core::parse_strict(core::to_text(*scan_state()).value()).value()["found"]["safe"]["items"], kTotal);
}

}  // namespace scan_progress_test
}  // namespace quorvel::desktop::commands
