#pragma once
// Where the size cache and the git state cache live.

#include <filesystem>
#include <optional>

namespace quorvel::scan {

// "size-cache.json" in the folder that holds the state database; none when there is no state
// path (the home folder is unknown) or that path has no parent folder.
std::optional<std::filesystem::path> default_size_cache();

// "git-states.cache" beside it, under the same conditions.
std::optional<std::filesystem::path> default_git_state_cache();

}  // namespace quorvel::scan
