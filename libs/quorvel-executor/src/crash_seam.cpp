// The kills after the Nth move, deletion or journalled start, for the programs' crash tests.
#include "crash_seam.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>

namespace quorvel::executor::run::detail {

namespace {

// The number the variable `name` holds; 0 for never.
long kill_at(const char* name) {
  const char* asked = std::getenv(name);
  if (asked == nullptr) return 0;
  char* end = nullptr;
  const long n = std::strtol(asked, &end, 10);
  return end != asked && *end == '\0' && n > 0 ? n : 0;
}

// Counts one more of its kind and dies at the asked one.
void count(std::atomic<long>& seen, long at) {
  if (at > 0 && ++seen == at) ::raise(SIGKILL);
}

std::atomic<long> seam_trash_moves{0};
std::atomic<long> seam_deletions{0};
std::atomic<long> seam_starts{0};

}  // namespace

void trash_move_done() {
  static const long at = kill_at("QUORVEL_TEST_KILL_AFTER_TRASH_MOVE");
  count(seam_trash_moves, at);
}

void deletion_done() {
  static const long at = kill_at("QUORVEL_TEST_KILL_AFTER_DELETE");
  count(seam_deletions, at);
}

void journal_written() {
  static const long at = kill_at("QUORVEL_TEST_KILL_AFTER_START");
  count(seam_starts, at);
}

}  // namespace quorvel::executor::run::detail
