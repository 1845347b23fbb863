/*
 * Exercises a lock that owns the value it guards, reached through the guard from lock() or a
 * function passed to with(). Eight threads count one value up, and a waiter sleeps on a condition
 * variable until another thread sets the flag. An exception that escapes with() poisons the lock,
 * so the next taker ends the program; one caught inside does not.
 */
#include "quorvel/desktop/named_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvel::desktop {
namespace named_lock_test {

TEST(NamedLock, GuardsItsValueAcrossThreads) {
  NamedLock<int> counter("count lock", 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10'000; ++i) ++*counter.lock();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter.with([](int& v) { return v; }), 80'000);
  EXPECT_EQ(counter.name(), "count lock");
}

TEST(NamedLock, WaitReleasesTheLockUntilReady) {
  NamedLock<bool> flag("queue lock", false);
  std::condition_variable cv;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    *flag.lock() = true;
    cv.notify_all();
  });
  auto guard = flag.lock();
  // The setter needs this same lock, so waiting while holding it would hang both. If the setter
  // came first, the condition already holds and no wake-up is needed.
  guard.wait(cv, [&] { return *guard; });
  EXPECT_TRUE(*guard);
  setter.join();
}

TEST(NamedLock, TakerAfterAnExceptionEndsTheProgramNamingTheLock) {
  // The block runs in a child process, so its end leaves the test program running.
  EXPECT_DEATH(
      {
        NamedLock<int> lock("search lock", 0);
        try {
          lock.with([](int& v) {
            v = 1;
            throw std::runtime_error("failed half way");
          });
        } catch (const std::runtime_error&) {
        }
        (void)lock.lock();
      },
      "^search lock poisoned");
}

TEST(NamedLock, AnExceptionCaughtInsideTheHolderDoesNotPoison) {
  NamedLock<int> lock("settings lock", 0);
  lock.with([](int& v) {
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
      v = 2;
    }
  });
  EXPECT_EQ(*lock.lock(), 2);
}

}  // namespace
}  // namespace quorvel::desktop
