#pragma once
// Whether a branch's work already reached a target branch, and how: by ancestry, by a rebase
// (every commit has an equivalent on the target) or by a squash merge (one target commit carries
// the branch's whole change). Every question runs git through `exec::git` with the caller's token.
// Nothing here reports an error: a failed, timed-out or cancelled git command, a missing
// revision or an exceeded limit all answer none.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/cancel.h"

namespace quorvel::core {

enum class MergeHow { merged, rebased, squash_merge };

// The text callers show: "merged", "rebased" or "squash merge".
std::string_view merge_how_text(MergeHow how);

namespace git::merged {

// Most changed paths for which the squash test is tried.
inline constexpr std::size_t kMaxSquashPaths = 1000;

// The full name of the reference origin's HEAD points to (such as refs/remotes/origin/main);
// none without an origin or when its HEAD is not set.
std::optional<std::string> default_branch(const std::filesystem::path& repo, const CancellationToken& token);

// What a repository's own files say of origin's HEAD. `told` is false when only git can answer
// (another ref store, a link, a form git reads more loosely, a chain of symbolic refs, a file
// that can't be read); when true, `target` is what `default_branch` would answer.
struct OriginHeadInFiles {
  bool told = false;
  std::optional<std::string> target;
};

// Reads refs/remotes/origin/HEAD inside `common_dir`, the repository's shared git folder. Git
// never packs a symbolic ref, so a missing loose file means origin's HEAD names no branch.
OriginHeadInFiles origin_head_in_files(const std::filesystem::path& common_dir);

// `default_branch`, read from the files inside `common_dir` where they tell, git asked otherwise
// (and always without a common folder).
std::optional<std::string> default_branch(const std::filesystem::path& repo,
                                          const std::optional<std::filesystem::path>& common_dir,
                                          const CancellationToken& token);

// How `branch` (any revision git accepts) reached `target`; none when it did not, or when that
// cannot be decided.
std::optional<MergeHow> merged_into(const std::filesystem::path& repo, std::string_view branch,
                                    std::string_view target, const CancellationToken& token);

// The patch ids of at most 500 non-merge commits on `target` since `base` that touch one of
// `paths` (taken literally, never as patterns), newest first; an empty list when there are
// none; none when git fails.
std::optional<std::vector<std::string>> squash_candidates(const std::filesystem::path& repo,
                                                          const std::vector<std::string>& paths,
                                                          std::string_view base, std::string_view target,
                                                          const CancellationToken& token);

// The stable patch ids git finds in `patch`, in order; none when git fails.
std::optional<std::vector<std::string>> patch_ids(const std::filesystem::path& repo, std::string patch,
                                                  const CancellationToken& token);

}  // namespace git::merged
}  // namespace quorvel::core
