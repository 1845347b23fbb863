#pragma once
// Steps the content check of agent data folders shares with the leftover assessment.

#include <filesystem>
#include <string>
#include <vector>

#include "quorvel/safety/context.h"
#include "quorvel/safety/verdict.h"

namespace quorvel::safety::contents {

// Whether the components of `path` begin with those of `base`.
bool at_or_below(const std::vector<std::string>& path, const std::vector<std::string>& base);

// Blocks with `contains_worktree` for every git folder discovery found at or below `path` whose
// metadata can still be read.
void block_known_git_dirs(const SafetyContext& context, Verdict& verdict, const std::filesystem::path& path);

// Whether any reason so far blocks.
bool already_blocked(const Verdict& verdict);

// Adds the note that the folder is not walked because it is blocked already.
void not_inspected(Verdict& verdict);

}  // namespace quorvel::safety::contents
