#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/runtime.h"
#include "testkit.h"

namespace quorvel::desktop {
namespace job_slot_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using runtime::Handle;
using runtime::Task;
using SlotResult = ops::TextResult<core::CancellationToken>;

// Waits for `ready()` with short sleeps; the bound only turns a hang into a failure.
template <class Ready>
bool eventually(Ready ready) {
  for (int i = 0; i < 60'000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return ready();
}

// The slot's answer, or the run-time's text when the waiting task itself failed.
SlotResult wait_slot(Handle<SlotResult>&& asked) {
  auto outcome = std::move(asked).wait();
  if (!outcome) return std::move(outcome).error();
  return std::move(outcome).value();
}

// A monotonic clock that moves only when a waiter pauses, and a gate that can hold every pause
// until the test opens it, so a waiter stays in line exactly as long as a case needs.
struct Pacer {
  std::atomic<std::int64_t> now_ns{0};
  std::atomic<int> pauses{0};
  std::atomic<int> at_gate{0};  // pauses held by the closed gate now
  std::atomic<bool> advance{true};  // each pause moves the clock by its length
  std::chrono::nanoseconds real_sleep = 200us;
  std::mutex mutex;
  std::condition_variable opened;
  bool closed = false;
  std::function<void()> on_pause;

  void pause(std::chrono::nanoseconds d) {
    if (on_pause) on_pause();
    {
      std::unique_lock lock(mutex);
      ++at_gate;
      opened.wait(lock, [&] { return !closed; });
      --at_gate;
    }
    if (advance) now_ns += d.count();
    ++pauses;
    std::this_thread::sleep_for(real_sleep);
  }
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
  }
  void open() {
    {
      std::lock_guard lock(mutex);
      closed = false;
    }
    opened.notify_all();
  }
};

class JobSlot : public ::testing::Test {
 protected:
  void SetUp() override {
    StateSeams seams;
    seams.clock.monotonic = [p = pacer_] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(p->now_ns.load())); };
    seams.slot.pause = [p = pacer_](std::chrono::nanoseconds d) { p->pause(d); };
    auto loaded = AppState::load(adapters::Context::for_home(tmp_ / "home"), tmp_ / "data", seams);
    ASSERT_TRUE(loaded) << loaded.error();
    state_ = std::move(loaded).value();
  }

  // Asks for the slot the way work the user starts does.
  Handle<SlotResult> begin_now(Job job) { return rt_.spawn(state_->begin_now(job)); }

  std::size_t in_line() { return state_->waiting.lock()->size(); }
  std::optional<Job> holder() {
    auto slot = state_->busy.lock();
    return *slot ? std::optional<Job>((*slot)->job) : std::nullopt;
  }
  // The token of the one waiting entry of kind `job`.
  core::CancellationToken waiting_token(Job job) {
    auto line = state_->waiting.lock();
    for (const auto& w : *line) {
      if (w.job == job) return w.token;
    }
    ADD_FAILURE() << "nobody of that kind waits";
    return {};
  }

  // Lets each waiter in as the slot frees, ending its job at once; their results in the order
  // of `waiters`.
  std::vector<SlotResult> let_in(std::vector<Handle<SlotResult>*> waiters) {
    std::vector<std::optional<SlotResult>> got(waiters.size());
    for (std::size_t left = waiters.size(); left > 0; --left) {
      std::size_t i = 0;
      EXPECT_TRUE(eventually([&] {
        for (i = 0; i < waiters.size(); ++i) {
          if (!got[i] && waiters[i]->done()) return true;
        }
        return false;
      }));
      if (i == waiters.size()) break;
      got[i] = wait_slot(std::move(*waiters[i]));
      state_->end();
    }
    std::vector<SlotResult> out;
    for (auto& g : got) out.push_back(g ? std::move(*g) : SlotResult(std::string("never let in")));
    return out;
  }

  // A case that failed with someone still in line lets it reach its deadline, so the run-time
  // can end.
  void TearDown() override {
    pacer_->real_sleep = 0ns;
    pacer_->advance = true;
    pacer_->open();
  }

  testkit::TempDir tmp_;
  std::shared_ptr<Pacer> pacer_ = std::make_shared<Pacer>();
  std::unique_ptr<AppState> state_;
  runtime::Runtime rt_{runtime::Options{.workers = 2}};
};

TEST_F(JobSlot, BackgroundWorkTakesOnlyAFreeSlot) {
  auto first = state_->begin(Job::Scan);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->is_cancelled());
  EXPECT_EQ(holder(), Job::Scan);
  for (Job job : {Job::Scan, Job::Other}) {
    auto refused = state_->begin(job);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Another scan or cleanup is still running.");
  }
  EXPECT_FALSE(first->is_cancelled());  // refusing never touches the holder
  state_->end();
  EXPECT_EQ(holder(), std::nullopt);
  auto again = state_->begin(Job::Other);
  ASSERT_TRUE(again);
  EXPECT_EQ(holder(), Job::Other);

  state_->end();
  state_->cancel();  // an empty slot and an empty line: nothing to do
  state_->cancel_scans();
  EXPECT_EQ(holder(), std::nullopt);
  EXPECT_EQ(in_line(), 0u);
}

// A preview asked for while a scan runs cancels the scan at its first look, before any pause,
// and takes the slot once the scan has let go.
TEST_F(JobSlot, AWaitingJobCancelsARunningScan) {
  auto scan = state_->begin(Job::Scan);
  ASSERT_TRUE(scan);
  std::atomic<bool> cancelled_before_first_pause{false};
  std::atomic<bool> first{true};
  pacer_->on_pause = [&] {
    if (first.exchange(false)) cancelled_before_first_pause = scan->is_cancelled();
  };
  std::thread scan_work([&] {
    eventually([&] { return scan->is_cancelled(); });
    state_->end();
  });
  auto preview = wait_slot(begin_now(Job::Other));
  scan_work.join();
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_TRUE(cancelled_before_first_pause);
  EXPECT_FALSE(preview->is_cancelled());
  EXPECT_EQ(holder(), Job::Other);
  EXPECT_EQ(in_line(), 0u);
}

// A scan asked for while a clean-up runs waits for it to the deadline and never cancels it.
TEST_F(JobSlot, AWaitingScanGivesUpAtTheDeadlineLeavingTheCleanUp) {
  pacer_->real_sleep = 0ns;
  auto cleanup = state_->begin(Job::Other);
  ASSERT_TRUE(cleanup);
  auto scan = wait_slot(begin_now(Job::Scan));
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error(), "Another scan or cleanup is still running.");
  EXPECT_FALSE(cleanup->is_cancelled());
  EXPECT_EQ(pacer_->pauses.load(), 300'000 / 50);  // a look every 50 ms for 300 s
  EXPECT_EQ(pacer_->now_ns.load(), std::chrono::nanoseconds(300s).count());
  EXPECT_EQ(holder(), Job::Other);
  EXPECT_EQ(in_line(), 0u);
}

// Background work never goes ahead of someone waiting, even at a moment the slot is free.
TEST_F(JobSlot, BeginIsRefusedWhileSomeoneWaits) {
  auto scan = state_->begin(Job::Scan);
  ASSERT_TRUE(scan);
  pacer_->close();
  auto preview = begin_now(Job::Other);
  ASSERT_TRUE(eventually([&] { return scan->is_cancelled() && in_line() == 1; }));
  state_->end();
  EXPECT_EQ(holder(), std::nullopt);
  auto scheduled = state_->begin(Job::Scan);
  ASSERT_FALSE(scheduled);
  EXPECT_EQ(scheduled.error(), "Another scan or cleanup is still running.");
  pacer_->open();
  auto got = wait_slot(std::move(preview));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(holder(), Job::Other);
}

// `cancel_scans` while a clean-up runs and a scan waits reaches only the scan; the scan still
// takes the slot later, with its token already set, so its work stops at once.
TEST_F(JobSlot, CancellingScansReachesOnlyAWaitingScan) {
  auto cleanup = state_->begin(Job::Other);
  ASSERT_TRUE(cleanup);
  pacer_->close();
  auto scan = begin_now(Job::Scan);
  auto preview = begin_now(Job::Other);
  ASSERT_TRUE(eventually([&] { return in_line() == 2; }));
  state_->cancel_scans();
  EXPECT_FALSE(cleanup->is_cancelled());
  EXPECT_TRUE(waiting_token(Job::Scan).is_cancelled());
  EXPECT_FALSE(waiting_token(Job::Other).is_cancelled());
  EXPECT_EQ(in_line(), 2u);  // cancelled, still in line

  state_->end();
  pacer_->open();
  auto got = let_in({&scan, &preview});
  ASSERT_TRUE(got[0]) << got[0].error();
  ASSERT_TRUE(got[1]) << got[1].error();
  EXPECT_TRUE(got[0]->is_cancelled());
  EXPECT_FALSE(got[0]->check());
  EXPECT_FALSE(got[1]->is_cancelled());
}

TEST_F(JobSlot, CancelReachesTheHolderAndEveryWaiter) {
  auto cleanup = state_->begin(Job::Other);
  ASSERT_TRUE(cleanup);
  pacer_->close();
  auto scan = begin_now(Job::Scan);
  auto restore = begin_now(Job::Other);
  ASSERT_TRUE(eventually([&] { return in_line() == 2; }));
  state_->cancel();
  EXPECT_TRUE(cleanup->is_cancelled());
  state_->end();
  pacer_->open();
  for (const auto& got : let_in({&scan, &restore})) {
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(got->is_cancelled());
  }
}

// Two user jobs wait while a third holds the slot: one `end` lets exactly one of them in; the
// other goes on looking until the slot is free again.
TEST_F(JobSlot, OneEndLetsOneWaiterIn) {
  pacer_->advance = false;  // no deadline reached while the test watches
  auto holder_token = state_->begin(Job::Other);
  ASSERT_TRUE(holder_token);
  auto a = begin_now(Job::Other);
  auto b = begin_now(Job::Other);
  ASSERT_TRUE(eventually([&] { return in_line() == 2; }));
  state_->end();
  ASSERT_TRUE(eventually([&] { return a.done() || b.done(); }));
  auto& second = a.done() ? b : a;
  const int looked = pacer_->pauses.load();
  ASSERT_TRUE(eventually([&] { return pacer_->pauses.load() >= looked + 20; }));
  EXPECT_FALSE(second.done());
  EXPECT_EQ(in_line(), 1u);
  EXPECT_EQ(holder(), Job::Other);
  state_->end();
  auto got = wait_slot(std::move(second));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(in_line(), 0u);
}

// A job that holds the slot and then needs the blocking pool while 64 others wait in line, each
// pause of theirs holding a pool thread until the holder's work has run: the pool must grow for
// it, and every waiter then gets its turn.
Task<bool> hold_then_work(AppState& state, std::shared_ptr<Pacer> pacer, int waiters) {
  auto slot = co_await state.begin_now(Job::Other);
  if (!slot) co_return false;
  auto all_paused = runtime::blocking([pacer, waiters] {
    while (pacer->at_gate.load() < waiters) std::this_thread::sleep_for(1ms);
  });
  co_await std::move(all_paused);
  auto work = runtime::blocking([pacer] {
    pacer->open();
    return true;
  });
  auto worked = co_await std::move(work);
  state.end();
  co_return worked.value_or(false);
}

Task<bool> take_turn(AppState& state, std::atomic<int>& turns) {
  auto slot = co_await state.begin_now(Job::Other);
  if (!slot) co_return false;
  ++turns;
  state.end();
  co_return true;
}

TEST_F(JobSlot, SixtyFourWaitersNeverStarveTheHolder) {
  constexpr int kWaiters = 64;
  pacer_->advance = false;
  pacer_->close();
  auto holder_run = rt_.spawn(hold_then_work(*state_, pacer_, kWaiters));
  ASSERT_TRUE(eventually([&] { return holder() == Job::Other; }));
  std::atomic<int> turns{0};
  std::vector<Handle<bool>> waiters;
  for (int i = 0; i < kWaiters; ++i) waiters.push_back(rt_.spawn(take_turn(*state_, turns)));
  auto held = std::move(holder_run).wait();
  ASSERT_TRUE(held);
  EXPECT_TRUE(*held);
  for (auto& w : waiters) {
    auto got = std::move(w).wait();
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got);
  }
  EXPECT_EQ(turns.load(), kWaiters);
  EXPECT_EQ(in_line(), 0u);
  EXPECT_EQ(holder(), std::nullopt);
  EXPECT_GT(rt_.blocking_threads(), static_cast<std::size_t>(kWaiters));
}

}  // namespace job_slot_test
}  // namespace quorvel::desktop
