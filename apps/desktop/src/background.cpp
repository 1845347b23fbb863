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
  std::lock_guard lock(hooks_mutex());
  installed() = std::move(hooks);
}

Hooks hooks() {
  std::lock_guard lock(hooks_mutex());
  return installed();
}

}  // namespace quorvel::desktop::background
