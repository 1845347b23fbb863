// The kill after the Nth folder put back, for the programs' crash tests.
#include "putback_seam.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>

namespace quorvel::executor::run::detail {

namespace {

// The put-back the process dies after; 0 for never. Read once, at the first put-back.
long kill_at() {
  static const long at = [] {
    const char* asked = std::getenv("QUORVEL_TEST_KILL_AFTER_PUT_BACK");
    if (asked == nullptr) return 0L;
    char* end = nullptr;
    const long n = std::strtol(asked, &end, 10);
    return end != asked && *end == '\0' && n > 0 ? n : 0L;
  }();
  return at;
}

std::atomic<long> put_backs{0};

}  // namespace

void put_back_done() {
  const long at = kill_at();
  if (at > 0 && ++put_backs == at) ::raise(SIGKILL);
}

}  // namespace quorvel::executor::run::detail
