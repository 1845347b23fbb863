#pragma once
// Which stale worktree entries a prune of a repository would remove, asked of git without
// pruning anything.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::executor::plan {

// Runs git's worktree prune as a dry run in `repository` and gives the administrative ids of
// the lines "Removing worktrees/<id>: ...", sorted byte-wise; none when git can't start, exits
// otherwise than 0 or times out. No stale entries give an empty list.
std::optional<std::vector<std::string>> prune_candidates(const std::filesystem::path& repository);

}  // namespace quorvel::executor::plan
