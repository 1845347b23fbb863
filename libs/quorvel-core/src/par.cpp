/*
 * Picks a thread count from the processors this process may use and from the work at hand, and
 * starts threads whose failure to spawn ends the process.
 */
#include "quorvel/core/par.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace quorvel::core::par {

// Zero means the count is unknown and gives 4; known counts are held between 2 and 8, so 1 gives 2
// and 16 gives 8.
unsigned workers_for(unsigned reported) {
  if (reported == 0) return 4;
  if (reported < 2) return 2;
  if (reported > 8) return 8;
  return reported;
}

unsigned workers() {
  // The processors this process may run on, which a container or `taskset` can narrow below
  // the machine's count.
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned reported = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) reported = static_cast<unsigned>(CPU_COUNT(&set));
  if (reported == 0) reported = std::thread::hardware_concurrency();
  return workers_for(reported);
}

std::size_t worker_count(std::size_t items, std::size_t threads) {
  if (threads == 0) return 1;
  // No items still count as one, so the result is at least 1.
  const std::size_t counted = items == 0 ? 1 : items;
  return threads < counted ? threads : counted;
}

void fatal(std::string_view what) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

namespace detail {

std::thread spawn(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

}  // namespace detail

}  // namespace quorvel::core::par
