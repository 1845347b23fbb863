// The one place that knows which search runs.

#include "quorvel/desktop/search.h"

namespace quorvel::desktop::search {

NamedLock<std::optional<core::CancellationToken>> RUNNING("search lock");

// Cancels the token held before and stores the new one under a single lock, so of two overlapping
// starts the later always cancels the earlier.
core::CancellationToken start() {
  return RUNNING.with([](std::optional<core::CancellationToken>& running) {
    if (running) running->cancel();
    core::CancellationToken token;
    running = token;
    return token;
  });
}

void stop() {
  RUNNING.with([](std::optional<core::CancellationToken>& running) {
    if (running) running->cancel();
    // Emptied, so a second stop finds nothing to cancel.
    running.reset();
  });
}

}  // namespace quorvel::desktop::search
