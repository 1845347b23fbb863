// What the user has been told: acknowledged batches and the operations settled after an
// interruption.

#include <algorithm>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/putback.h"

namespace quorvel::desktop::commands {

ops::TextResult<void> acknowledge_batches(AppState& state, const std::vector<std::int64_t>& batches) {
  const std::size_t count = std::min(batches.size(), kAcknowledgeAtMost);
  return state.store.with([&](core::Store& store) -> ops::TextResult<void> {
    for (std::size_t i = 0; i < count; ++i) {
      auto done = store.acknowledge_batch(batches[i]);
      if (!done) return done.error().message();
    }
    return {};
  });
}

std::vector<executor::run::RecoveredOperation> recovery_notices(AppState& state) {
  return state.recovered.with([](auto& settled) { return std::exchange(settled, {}); });
}

}  // namespace quorvel::desktop::commands
