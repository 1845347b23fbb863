#pragma once
// The parallel map: one operation over every item of a list on a few threads that live only for
// the call, results handed back in item order.

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvel::core::par {

// How many worker threads parallel work gets: the processors this process may run on, held
// between 2 and 8, or 4 when the platform cannot tell.
unsigned workers();

// The same rule for a given processor count; 0 stands for "the platform cannot tell".
unsigned workers_for(unsigned reported);

// How many workers `par_map` starts for `items` items and a requested `threads`: 1 when
// `threads` is 0, otherwise the smaller of `threads` and the item count, an empty list counting
// as one item.
std::size_t worker_count(std::size_t items, std::size_t threads);

// Stops the program with `what` on standard error. For broken invariants of the map itself.
[[noreturn]] void fatal(std::string_view what);

namespace detail {
// Starts a thread running `body`; a thread that cannot be started stops the program.
std::thread spawn(std::function<void()> body);
}  // namespace detail

// Applies `op` to every item on `worker_count(items.size(), threads)` worker threads and returns
// the results in item order: result i is op(item i). `op` is called exactly once per item, always
// on a worker thread; the calling thread only waits. `op` may read the caller's state (a token,
// a context) for the duration of the call.
//
// The map has no failures of its own: a fallible `op` reports failures inside its results. If
// `op` throws, that worker ends, the others use up the remaining items, and once every worker
// has ended the first exception is thrown again here and no list is returned.
template <class T, class Op>
auto par_map(std::vector<T> items, std::size_t threads, Op&& op)
    -> std::vector<std::invoke_result_t<Op&, T>> {
  using R = std::invoke_result_t<Op&, T>;

  struct InSlot {
    std::mutex lock;
    std::optional<T> item;
  };
  struct OutSlot {
    std::mutex lock;
    std::optional<R> result;
  };

  const std::size_t n = items.size();
  std::vector<InSlot> in(n);
  std::vector<OutSlot> out(n);
  for (std::size_t i = 0; i < n; ++i) in[i].item.emplace(std::move(items[i]));
  items.clear();

  // Relaxed is enough: every item and result passes through its slot's lock, and joining the
  // workers orders their writes before the results are read.
  std::atomic<std::size_t> next{0};
  std::mutex failure_lock;
  std::exception_ptr failure;

  auto work = [&] {
    try {
      for (;;) {
        const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= n) return;
        std::optional<T> item;
        {
          std::lock_guard g(in[i].lock);
          if (!in[i].item) fatal("taken once");
          item.swap(in[i].item);
        }
        R result = op(std::move(*item));
        std::lock_guard g(out[i].lock);
        out[i].result.emplace(std::move(result));
      }
    } catch (...) {
      std::lock_guard g(failure_lock);
      if (!failure) failure = std::current_exception();
    }
  };

  const std::size_t count = worker_count(n, threads);
  std::vector<std::thread> pool;
  pool.reserve(count);
  for (std::size_t w = 0; w < count; ++w) pool.push_back(detail::spawn(work));
  for (auto& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);

  std::vector<R> results;
  results.reserve(n);
  for (auto& slot : out) {
    if (!slot.result) fatal("every item mapped");
    results.push_back(std::move(*slot.result));
  }
  return results;
}

}  // namespace quorvel::core::par
