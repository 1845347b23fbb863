/*
 * Runs the app's background jobs on a detached thread: after a first wait, each round does the due
 * run, then the trash, then the warnings, until a wait returns false. A hook set in `seams`
 * replaces the built-in trash or warnings job.
 */
#include <thread>

#include "quorvel/desktop/runtime.h"
#include "quorvel/desktop/scheduler.h"
#include "quorvel/desktop/trash.h"
#include "quorvel/desktop/warnings.h"

namespace quorvel::desktop::background {
namespace {

void tick(shell::App& app, const Seams& seams, Retry& retry) {
  if (!app.state()) return;
  run_if_due(app, retry, seams);
  if (seams.trash) {
    seams.trash(app);
  } else {
    trash::run_if_due(app);
  }
  if (seams.warnings) {
    seams.warnings(app);
  } else {
    warnings::check(app);
  }
}

}  // namespace

void run_scheduler(shell::App& app, const Seams& seams) {
  if (!runtime::pause_for(seams.first_wait, seams.stop)) return;
  // Kept outside the loop so that what one round leaves in it reaches the next.
  Retry retry;
  do {
    tick(app, seams, retry);
  } while (runtime::pause_for(seams.tick_wait, seams.stop));
}

void start_scheduler(shell::App& app, Seams seams) {
  // The thread holds `app` by reference and is never joined, so `app` must outlive it; the seams
  // are its own.
  std::thread([&app, seams = std::move(seams)] { run_scheduler(app, seams); }).detach();
}

}  // namespace quorvel::desktop::background
