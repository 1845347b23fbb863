/*
 * Runs coroutine tasks and blocking calls on a real Runtime and checks what their outcomes hold.
 * Small coroutines return, throw or await one another; the tests pass them to block_on or spawn,
 * hand plain callables to blocking, and read back either a value or an error text. Later tests pin
 * down the scheduling: a waiting task must not hold a lone worker, the blocking pool grows and
 * shrinks within its limits, and the runtime's destructor waits for running work. Latches,
 * promises and atomics put the threads in order, while the shrinking of the pool is polled.
 */
#include "quorvel/desktop/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::desktop::runtime {
namespace runtime_test {

// Waits for `ready()` with short sleeps; a generous bound only turns a hang into a failure.
template <class Ready>
bool eventually(Ready ready) {
  // 60,000 sleeps of at least 1 ms each, so a condition that never holds gives up after a minute
  // or a little more.
  for (int i = 0; i < 60'000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A last look, since the condition may have come true during the final sleep.
  return ready();
}

// Has no base class, so a handler for std::exception does not catch it and the runtime has to
// supply a text of its own.
struct NotStandard {};

Task<int> value_task(int v) { co_return v; }
// The co_return is never reached, but it is what makes this a coroutine. Without it the exception
// would leave from the plain call, before the runtime had a task to run.
Task<int> throwing_task() {
  throw std::runtime_error("scan failed half way");
  co_return 0;
}
Task<int> odd_throwing_task() {
  throw NotStandard{};
  co_return 0;
}
// Copies `v` into the callable, which runs on another thread, and doubles it there: 21 gives 42.
Task<int> blocking_value_task(int v) {
  auto call = blocking([v] { return v * 2; });
  auto outcome = co_await std::move(call);
  co_return outcome.value();
}
Task<int> blocking_throw_task() {
  auto call = blocking([]() -> int { throw std::runtime_error("tool crashed"); });
  auto outcome = co_await std::move(call);
  // An exception in the callable comes back as an error in the outcome and is not rethrown by
  // co_await. The prefix shows that the text went through this branch before it became the task's
  // own error.
  if (!outcome) throw std::runtime_error("blocking: " + outcome.error());
  co_return 0;
}
// Gives 20 + 11 * 2 = 42. Awaiting a task yields its int directly, whereas awaiting a blocking
// call yields an outcome that still has to be unpacked.
Task<int> nested_task() {
  int a = co_await value_task(20);
  int b = co_await blocking_value_task(11);
  co_return a + b;
}

TEST(Runtime, TaskOutcomes) {
  struct Case {
    const char* what;
    std::function<Task<int>()> task;
    // Left empty when the task is expected to fail; only then is `error` compared.
    std::optional<int> value;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a value", [] { return value_task(7); }, 7, ""},
      {"a value from blocking work", [] { return blocking_value_task(21); }, 42, ""},
      {"tasks awaiting tasks", nested_task, 42, ""},
      {"an escaping exception becomes its text", throwing_task, std::nullopt, "scan failed half way"},
      {"an exception that is not a standard one", odd_throwing_task, std::nullopt, "the task failed"},
      {"an exception in blocking work becomes that call's error text", blocking_throw_task, std::nullopt,
       "blocking: tool crashed"},
  };
  // One runtime serves all the cases in turn, so a task that throws must leave it fit to run the
  // next one.
  Runtime rt(Options{.workers = 2});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto outcome = rt.block_on(c.task());
    if (c.value) {
      // An ASSERT, because the next line may only read a value that is there. The streamed error
      // is evaluated only on failure, when there is one.
      ASSERT_TRUE(outcome.has_value()) << outcome.error();
      EXPECT_EQ(*outcome, *c.value);
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error(), c.error);
    }
  }
}

TEST(Runtime, VoidTasksAndBlockingCallsFromAnyThread) {
  Runtime rt(Options{.workers = 1});
  std::atomic<int> ran{0};
  // The coroutine reaches its captures through this lambda object, so `task` has to outlive the
  // run; block_on returns only after the coroutine has ended.
  auto task = [&]() -> Task<> {
    auto call = blocking([&] { ++ran; });
    co_await std::move(call);
    ++ran;
  };
  EXPECT_TRUE(rt.block_on(task()).has_value());

  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  // Each of the eight threads can add two, one for a blocking call and one for a spawned task,
  // which makes the 16 checked below. `t` is captured by copy because the loop goes on changing
  // it.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      if (rt.blocking([t] { return t; }).wait().value() == t) ++good;
      if (rt.spawn(value_task(t)).wait().value() == t) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(good.load(), 16);

  auto failing = rt.blocking([] { throw std::logic_error("bad input"); }).wait();
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error(), "bad input");
}

// With one worker, a task that awaits blocking work must let the worker run the task that
// unblocks it; a task holding its worker while it waits would never end.
TEST(Runtime, AwaitingBlockingWorkLeavesTheWorkerFree) {
  Runtime rt(Options{.workers = 1});
  auto gate = std::make_shared<std::promise<void>>();
  auto waiter = [](std::shared_future<void> opened) -> Task<int> {
    auto call = blocking([opened] { opened.wait(); });
    co_await std::move(call);
    co_return 1;
  };
  auto opener = [](std::shared_ptr<std::promise<void>> g) -> Task<int> {
    g->set_value();
    co_return 2;
  };
  auto first = rt.spawn(waiter(gate->get_future().share()));
  auto second = rt.spawn(opener(gate));
  EXPECT_EQ(std::move(second).wait().value(), 2);
  EXPECT_EQ(std::move(first).wait().value(), 1);
}

// Blocking calls that can only end together need a thread each: the pool grows for them.
TEST(Runtime, BlockingPoolGrowsForCallsThatWaitForEachOther) {
  constexpr int kCalls = 96;
  Runtime rt(Options{.workers = 2});
  // No call returns before all 96 have started, so a pool that stopped at fewer threads would hang
  // here.
  std::latch all_started(kCalls);
  std::vector<Handle<void>> calls;
  for (int i = 0; i < kCalls; ++i) calls.push_back(rt.blocking([&] { all_started.arrive_and_wait(); }));
  for (auto& call : calls) EXPECT_TRUE(std::move(call).wait().has_value());
  EXPECT_GE(rt.blocking_threads(), static_cast<std::size_t>(kCalls));
}

TEST(Runtime, PoolAtItsCapQueuesAndIdleThreadsEnd) {
  Runtime rt(Options{.workers = 1, .max_blocking = 3, .keep_alive = std::chrono::milliseconds(1)});
  std::atomic<int> most{0};
  std::atomic<int> now{0};
  std::vector<Handle<void>> calls;
  for (int i = 0; i < 40; ++i) {
    calls.push_back(rt.blocking([&] {
      const int n = ++now;
      // Raises `most` to `n` unless it is already as high. A failed exchange reloads `seen`: with
      // n = 2, if another thread has just stored 3, `seen` becomes 3 and the loop ends.
      for (int seen = most.load(); n > seen && !most.compare_exchange_weak(seen, n);) {
      }
      std::this_thread::yield();
      --now;
    }));
  }
  for (auto& call : calls) EXPECT_TRUE(std::move(call).wait().has_value());
  EXPECT_LE(most.load(), 3);
  // Threads end at no fixed moment after their 1 ms of idleness, so the count is polled. The call
  // after this shows that an empty pool starts a thread again.
  EXPECT_TRUE(eventually([&] { return rt.blocking_threads() == 0; }));
  EXPECT_EQ(rt.blocking([] { return 5; }).wait().value(), 5);
}

TEST(Runtime, AwaitingAHandleThatHasAlreadyEnded) {
  Runtime rt(Options{.workers = 1});
  auto task = []() -> Task<int> {
    // The spin holds the only worker, but the call runs on the blocking pool and can still end.
    // The await then meets a finished handle and must not suspend for a wake-up that has already
    // passed.
    auto call = blocking([] { return 9; });
    while (!call.done()) std::this_thread::yield();
    auto outcome = co_await std::move(call);
    co_return outcome.value();
  };
  EXPECT_EQ(rt.block_on(task()).value(), 9);
}

TEST(Runtime, TasksSpawnedFromTasksAreAwaited) {
  Runtime rt(Options{.workers = 2});
  auto parent = [](Runtime& r) -> Task<int> {
    auto child = r.spawn(value_task(5));
    auto outcome = co_await std::move(child);
    co_return outcome.value() + 1;
  };
  EXPECT_EQ(rt.block_on(parent(rt)).value(), 6);
}

// Dropping the run-time while blocking work runs waits for it rather than leaving it to touch
// freed state.
TEST(Runtime, DroppingTheRunTimeWaitsForItsWork) {
  // Declared outside the inner block so that they outlive the runtime, whose destructor waits for
  // a callable that still uses them.
  std::atomic<bool> finished{false};
  std::promise<void> release;
  std::atomic<bool> started{false};
  std::thread opener;
  {
    Runtime rt(Options{.workers = 1});
    (void)rt.blocking([&, opened = release.get_future().share()] {
      started = true;
      opened.wait();
      finished = true;
    });
    opener = std::thread([&] {
      // The result is ignored on purpose: the gate opens even if the call never starts, so the
      // test fails rather than hangs.
      eventually([&] { return started.load(); });
      release.set_value();
    });
  }
  // Read before the join, so that only the runtime's destructor can have made sure the work was
  // finished.
  EXPECT_TRUE(finished.load());
  opener.join();
}

}  // namespace runtime_test
}  // namespace quorvel::desktop::runtime
