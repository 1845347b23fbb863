/*
 * Places the two cache files beside the core's state file; without a state path, or with one that
 * has no parent folder, there is no default cache either.
 */
#include "quorvel/scan/size_cache_path.h"

#include "quorvel/core/state/store.h"

namespace quorvel::scan {

std::optional<std::filesystem::path> default_size_cache() {
  auto state = core::state::default_state_path();
  if (!state || !state->has_parent_path()) return std::nullopt;
  return state->parent_path() / "size-cache.json";
}

std::optional<std::filesystem::path> default_git_state_cache() {
  auto state = core::state::default_state_path();
  if (!state || !state->has_parent_path()) return std::nullopt;
  return state->parent_path() / "git-states.cache";
}

}  // namespace quorvel::scan
