/*
 * Keeps one set of hooks for the whole process behind a mutex. `install` fills the empty ones from
 * a default set before replacing it, and `hooks` returns a copy, so callers use theirs without
 * holding the lock.
 */
#include "quorvel/desktop/background.h"

#include <mutex>

namespace quorvel::desktop::background {
namespace {

std::mutex& hooks_mutex() {
  static std::mutex m;
  return m;
}

Hooks& installed() {
  static Hooks h;
  return h;
}

}  // namespace

void install(Hooks hooks) {
  Hooks defaults;
  if (!hooks.macos_language) hooks.macos_language = defaults.macos_language;
  if (!hooks.apply) hooks.apply = defaults.apply;
  if (!hooks.start_scheduler) hooks.start_scheduler = defaults.start_scheduler;
  if (!hooks.start_agent_requests) hooks.start_agent_requests = defaults.start_agent_requests;
  std::lock_guard lock(hooks_mutex());
  installed() = std::move(hooks);
}

Hooks hooks() {
  std::lock_guard lock(hooks_mutex());
  return installed();
}

}  // namespace quorvel::desktop::background
