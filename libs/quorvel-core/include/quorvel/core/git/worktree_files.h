#pragma once
// A repository's worktree list read from the files git keeps for it (HEAD, the refs, the
// `worktrees/*` administrative folders) instead of from a git process. It answers only where
// those files are of the plain kind this reading follows (loose and packed refs, SHA-1 ids,
// absolute `gitdir` paths, no relocated work tree); anywhere else it gives none, and git itself
// is to be asked.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "quorvel/core/git/porcelain.h"

namespace quorvel::core::git::worktree_files {

// The records `git worktree list --porcelain -z` run in `folder` would print, in its order (the
// main worktree, then the linked ones sorted by path); `config` is the repository's
// `git config --list -z` output. None when the files can't tell it exactly.
std::optional<std::vector<WorktreeRecord>> read_list(const std::filesystem::path& folder, std::string_view config);

}  // namespace quorvel::core::git::worktree_files
