// The kill after the Nth move into the Trash, for the programs' crash tests.
#include "crash_seam.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>

namespace quorvel::executor::run::detail {

namespace {

// The move the process dies after; 0 for never. Read once, at the first move.
long seam_kill_at() {
  static const long at = [] {
    const char* asked = std::getenv("QUORVEL_TEST_KILL_AFTER_TRASH_MOVE");
    if (asked == nullptr) return 0L;
    char* end = nullptr;
    const long n = std::strtol(asked, &end, 10);
    return end != asked && *end == '\0' && n > 0 ? n : 0L;
  }();
  return at;
}

std::atomic<long> seam_trash_moves{0};

}  // namespace

void trash_move_done() {
  const long at = seam_kill_at();
  if (at > 0 && ++seam_trash_moves == at) ::raise(SIGKILL);
}

}  // namespace quorvel::executor::run::detail
