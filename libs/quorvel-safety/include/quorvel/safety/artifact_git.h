#pragma once
// Git's word on every build-folder candidate of a worktree at once: which of them hold tracked
// files (one `git ls-files -z`) and which git ignores (one `git check-ignore -z --stdin`), asked
// once per worktree and kept for the assessments of one scan.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "quorvel/core/git/discovery.h"

namespace quorvel::safety::artifact {

// What git said about one folder; a field is none when git gave no usable answer for it.
struct GitAnswer {
  std::optional<bool> tracked;  // git tracks a file inside
  std::optional<bool> ignored;  // git ignores the folder
};

// Most candidates of one worktree asked about together; a worktree with more asks per folder.
inline constexpr std::size_t kMaxBatchedFolders = 2000;

// The answers for `folders` (relative to the worktree, as git takes them), from one `ls-files`
// and one `check-ignore` run in `worktree`. A folder is left out when its answers can't be told
// apart (the listing was cut before it, or a command failed): it is then asked alone.
std::map<std::filesystem::path, GitAnswer> ask_git(const std::filesystem::path& worktree,
                                                   const std::vector<std::filesystem::path>& folders);

// The answers of every worktree of a scan, each worktree's asked on first need. Safe to use from
// several threads at once.
class GitAnswers {
 public:
  // The answer for the folder `rel` of `worktree`, asking git about every candidate of the
  // worktree on first need; none when it was not among them or git could not tell.
  std::optional<GitAnswer> find(const core::DiscoveredWorktree& worktree, const std::filesystem::path& rel);

 private:
  struct Entry {
    std::once_flag once;
    std::map<std::filesystem::path, GitAnswer> answers;
  };
  std::mutex lock_;
  std::map<std::filesystem::path, std::shared_ptr<Entry>> entries_;
};

}  // namespace quorvel::safety::artifact
