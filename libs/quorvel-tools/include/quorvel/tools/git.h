#pragma once
// Git upkeep: what only git itself should clean in a repository, as tool items of the tool "git":
// - an oversized `.git` folder (shown only, with a hint to run git's garbage collection);
// - local branches already merged (deleted with `git branch -d`), or whose changes reached the
//   default branch another way or that an agent left without a worktree (their commit kept under
//   a ref of ours, then the ref deleted with `git update-ref -d`). Names are read as git's bytes;
//   the action names the exact ref and the commit that was judged, and a branch whose name is not
//   valid UTF-8 is only shown, under a name with its bad bytes escaped;
// - local copies of Git LFS files only old commits use and the remote still has
//   (`git lfs prune`).
// git and git-lfs come from the fixed program folders, never from PATH. Every failure is silent
// and only drops the item concerned.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/exec.h"
#include "quorvel/tools/entry.h"

namespace quorvel::tools::git {

// The smallest `.git` folder that is shown (decimal).
inline constexpr std::uint64_t kShownGitFolderBytes = 500'000'000;
// The smallest `.git/lfs/objects` folder for which LFS is looked at.
inline constexpr std::uint64_t kLfsFolderBytes = 100'000'000;
// How many lines of the branch listing are examined per repository.
inline constexpr std::size_t kMaxBranchLines = 200;

// How a folder is measured: the bytes its removal would free (allocated, less what is shared with
// files elsewhere), none when it can't be measured. Called from several threads at once.
using Measure = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// Every upkeep item of the repository whose top folder is `repo`, in order: the `.git` size item,
// the branch items in the order git lists the branches, the LFS item. Folders are measured with
// `measure`, or by a walk of their own when it is empty. Never fails; the branch loop stops
// taking branches once `token` is set.
std::vector<ToolEntry> discover(const std::filesystem::path& repo, const core::CancellationToken& token,
                                std::int64_t now_ms, const Measure& measure = {});

// Runs git from the program folders in `repo` with the core's git prefix (`core::exec::git`: no
// transport, no signature check, no file system monitor, no configuration or relocation
// inherited from our environment) and `args`, with the run limit and the 8 MiB cap. Its standard
// output (invalid UTF-8 replaced) for status 0 in time; else none.
std::optional<std::string> git(const std::filesystem::path& repo, const std::vector<std::string>& args,
                               const core::CancellationToken& token);

// Runs `git_program` in `repo` with the core's git prefix and `args` for git's LFS commands:
// PATH is `lfs_dir`:/usr/bin:/bin so git finds git-lfs there (and the git processes git-lfs
// starts keep the prefix's configuration), the LFS limit. The whole output for status 0 in time;
// else none.
std::optional<core::CommandOutput> lfs(const std::filesystem::path& git_program, const std::filesystem::path& repo,
                                       const std::filesystem::path& lfs_dir, const std::vector<std::string>& args,
                                       const core::CancellationToken& token);

// The bytes a dry run of `git lfs prune` says it would free: the size in brackets after
// "would be pruned (" on the first line that gives one. None when no line does.
std::optional<std::uint64_t> lfs_would_prune(std::string_view text);

// Whether every endpoint in the output of `git lfs env` ("Endpoint=..." and one
// "Endpoint (remote)=..." per named remote) is an https, http or ssh URL that `git lfs prune` can
// check against. False when there is no endpoint or one is a local path, a file URL or empty.
bool lfs_remotes_can_verify(std::string_view env_text);

// Whether a `.git` folder of `bytes` is shown.
inline bool shows_git_folder(std::uint64_t bytes) { return bytes >= kShownGitFolderBytes; }

// A branch name as a text no other branch has: its valid UTF-8 sequences as they are, each byte
// of an invalid one as "\xHH" (upper-case hex). git refuses a backslash in a ref name, so unlike
// the name with replacement characters this never names another branch.
std::string escaped_name(std::string_view name);

// The last component of `p` as text (invalid UTF-8 replaced); the whole path when it has none.
std::string leaf(const std::filesystem::path& p);

}  // namespace quorvel::tools::git
