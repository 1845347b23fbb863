#pragma once
// What git says about a discovered worktree: changed, staged, untracked and ignored files,
// stashes, conflicts, commits no remote has, whether its work already reached the default
// branch and, for a folder its repository no longer lists, which files the repository does not
// hold. Every command is read-only and runs with the caller's cancellation token.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/core/cancel.h"
#include "quorvel/core/error.h"
#include "quorvel/core/exec.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/model.h"

namespace quorvel::core::git::inspect {

// Most untracked files examined in a folder its repository no longer lists; with more, no state.
inline constexpr std::size_t kMaxUnregisteredFiles = 20'000;
// Most paths kept in `not_in_repository`.
inline constexpr std::size_t kMaxListedNotInRepository = 5;

// The worktree's git state, or none when git gave no usable answer (its folder or repository is
// gone, a command failed or timed out, or its output was cut at the cap). Fails only when git
// can't be started or `token` is cancelled.
Result<std::optional<GitState>> inspect_worktree(const DiscoveredWorktree& worktree, const CancellationToken& token);

// Runs `spec`: its standard output when it exited 0 before its time-out with nothing cut off,
// else none. Fails as `exec::run` does, except that a command whose working folder vanished or
// can't be entered gives none.
Result<std::optional<std::string>> run(const CommandSpec& spec, const CancellationToken& token);

// How the commit `head` of the worktree reached the remote default branch; none when it did not
// or that can't be told.
std::optional<MergedInto> changes_merged(const std::filesystem::path& worktree, std::string_view head,
                                         const CancellationToken& token);

}  // namespace quorvel::core::git::inspect
