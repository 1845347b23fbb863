/*
 * Checks the rules for how many workers to start and the parallel map that hands items to them.
 * The mapping functions run on worker threads, so what they share is atomic or guarded by a mutex,
 * and the tests read it only after par_map has returned, when no worker is left to change it.
 * Where an order of finishing matters, a condition variable forces it, so no result depends on how
 * fast the machine is.
 */
#include "quorvel/core/par.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

using namespace quorvel::core;

TEST(ParWorkers, HeldBetweenTwoAndEight) {
  struct Case {
    unsigned reported, expected;
  };
  // The reported count is held to 2 through 8: 1 is raised to 2 and 12 is cut to 8. Zero is not
  // raised to 2 like other small counts but gives 4.
  for (auto c : {Case{1, 2}, Case{2, 2}, Case{4, 4}, Case{8, 8}, Case{12, 8}, Case{0, 4}}) {
    EXPECT_EQ(par::workers_for(c.reported), c.expected) << "reported " << c.reported;
  }
  EXPECT_GE(par::workers(), 2u);
  EXPECT_LE(par::workers(), 8u);
}

TEST(ParMap, NeverMoreWorkersThanItems) {
  struct Case {
    std::size_t items, threads, expected;
  };
  // The smaller of items and threads wins, but never less than one: 3 items with 8 threads give 3,
  // while 0 items or 0 threads still give 1.
  for (auto c : {Case{0, 8, 1}, Case{1, 8, 1}, Case{1, 0, 1}, Case{20, 0, 1}, Case{3, 8, 3}, Case{20, 4, 4}}) {
    EXPECT_EQ(par::worker_count(c.items, c.threads), c.expected) << c.items << " items, " << c.threads << " threads";
  }
}

TEST(ParMap, EmptyListGivesEmptyList) {
  std::atomic<int> calls{0};
  auto out = par::par_map(std::vector<int>{}, 4, [&](int x) {
    ++calls;
    return x;
  });
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(calls.load(), 0);
}

// Every item is mapped exactly once, on worker threads only, by no more threads than asked.
TEST(ParMap, EachItemOnceOnWorkers) {
  constexpr int n = 500;
  std::vector<int> items(n);
  for (int i = 0; i < n; ++i) items[i] = i;
  std::vector<std::atomic<int>> calls(n);
  std::mutex m;
  std::set<std::thread::id> threads;
  auto out = par::par_map(std::move(items), 4, [&](int i) {
    // Atomic because an item wrongly handed out twice could be counted by two workers at once.
    ++calls[i];
    std::lock_guard g(m);
    threads.insert(std::this_thread::get_id());
    return std::to_string(i);
  });
  ASSERT_EQ(out.size(), std::size_t{n});
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(out[i], std::to_string(i));
    EXPECT_EQ(calls[i].load(), 1) << "item " << i;
  }
  EXPECT_LE(threads.size(), 4u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

// The first item finishes last; its result still comes first.
TEST(ParMap, ResultsKeepItemOrderWhenLaterItemsFinishFirst) {
  constexpr int n = 20;
  std::vector<int> items(n);
  for (int i = 0; i < n; ++i) items[i] = i;
  std::mutex m;
  std::condition_variable cv;
  int done = 0;
  auto out = par::par_map(std::move(items), 4, [&](int i) {
    std::unique_lock g(m);
    if (i == 0) {
      // Waiting releases the mutex, so the other workers can count up to 19 while item 0 holds its
      // own worker. With a single worker this would never end.
      cv.wait(g, [&] { return done == n - 1; });
    } else {
      ++done;
      cv.notify_all();
    }
    return i * 10;
  });
  for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], i * 10);
}

// Three items with eight threads asked: all three run at once. A guard keeps a broken map from
// hanging the test; it asserts nothing about time.
TEST(ParMap, StartsOneWorkerPerItemWhenThreadsAllow) {
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  auto out = par::par_map(std::vector<int>{1, 2, 3}, 8, [&](int x) {
    std::unique_lock g(m);
    ++arrived;
    cv.notify_all();
    cv.wait_for(g, std::chrono::seconds(20), [&] { return arrived == 3; });
    // If the wait timed out before all three arrived, -1 goes into the results and the comparison
    // below fails.
    return arrived == 3 ? x : -1;
  });
  EXPECT_EQ(out, (std::vector<int>{1, 2, 3}));
}

TEST(ParMap, MoveOnlyItemsAndResults) {
  std::vector<std::unique_ptr<int>> items;
  for (int i = 0; i < 10; ++i) items.push_back(std::make_unique<int>(i));
  // The function takes its pointer by value, so each item has to be moved into the call.
  auto out = par::par_map(std::move(items), 3, [](std::unique_ptr<int> p) { return std::make_unique<long>(*p * 2); });
  ASSERT_EQ(out.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(*out[i], i * 2);
}

// A throwing operation ends its worker only: the others use up the items, then the call throws.
TEST(ParMap, ThrowingOperationRaisedAfterAllItemsHandedOut) {
  constexpr int n = 50;
  std::vector<int> items(n);
  for (int i = 0; i < n; ++i) items[i] = i;
  std::atomic<int> calls{0};
  EXPECT_THROW(par::par_map(std::move(items), 2,
                            [&](int i) {
                              // Counted before the throw, so item 3 is part of the 50 calls
                              // expected below.
                              ++calls;
                              if (i == 3) throw std::runtime_error("boom");
                              return i;
                            }),
               std::runtime_error);
  EXPECT_EQ(calls.load(), n);
}
