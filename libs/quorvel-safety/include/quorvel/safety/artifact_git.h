#pragma once
// Git's word on every build-folder candidate of a worktree at once: which of them hold tracked
// files and which git ignores. The worktree's status (its untracked and ignored folders) answers
// for most; the rest are asked with one `git ls-files -z` and one `git check-ignore -z --stdin`
// per worktree, and the answers kept for the assessments of one scan.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "quorvel/core/git/discovery.h"
#include "quorvel/core/git/inspect.h"

namespace quorvel::safety::artifact {

// What git said about one folder; a field is none when git gave no usable answer for it.
struct GitAnswer {
  std::optional<bool> tracked;  // git tracks a file inside
  std::optional<bool> ignored;  // git ignores the folder
};

// Most folders of one worktree asked about with one pair of git runs; more take more pairs.
inline constexpr std::size_t kMaxBatchedFolders = 2000;

// The answers for `folders` (relative to the worktree, as git takes them), from one `ls-files`
// and one `check-ignore` run in `worktree` for each kMaxBatchedFolders of them. A folder is left
// out when its answers can't be told apart (the listing was cut before it, or a command failed):
// it is then asked alone.
std::map<std::filesystem::path, GitAnswer> ask_git(const std::filesystem::path& worktree,
                                                   const std::vector<std::filesystem::path>& folders);

// The answer the status of the worktree at `worktree` gives for its folder `rel`, equal to what
// `ls-files` and `check-ignore` would say: a folder the status lists as ignored, or one inside
// it, is ignored and holds nothing tracked; one listed as untracked, or inside one with no other
// repository in between, is neither. None for a folder the status says nothing about (it may
// hold tracked files).
std::optional<GitAnswer> answer_from_status(const core::git::inspect::StatusPaths& status,
                                            const std::filesystem::path& worktree, const std::filesystem::path& rel);

// `folder` as the answers name it: relative to the worktree at `worktree`; none when it lies
// outside it or is the worktree itself.
std::optional<std::filesystem::path> folder_in(const std::filesystem::path& worktree,
                                               const std::filesystem::path& folder);

// The answers of every worktree of a scan, each worktree's asked on first need. Safe to use from
// several threads at once.
class GitAnswers {
 public:
  // The answer for the folder `rel` of `worktree`, asking git about every candidate of the
  // worktree on first need (the folders `expect` named, else those its git state lists); none
  // when it was not among them or git could not tell.
  std::optional<GitAnswer> find(const core::DiscoveredWorktree& worktree, const std::filesystem::path& rel);

  // Keeps the status the scan read for the worktree at `worktree`, to answer from before git is
  // asked again.
  void learn(const std::filesystem::path& worktree, core::git::inspect::StatusPaths status);

  // The folders of the worktree at `worktree` (relative to it) to ask about on first need, in
  // place of the candidates its git state lists.
  void expect(const std::filesystem::path& worktree, std::vector<std::filesystem::path> folders);

 private:
  struct Entry {
    std::once_flag once;
    std::map<std::filesystem::path, GitAnswer> answers;
  };
  // Every candidate of `worktree`: from its status where that tells, the rest from git.
  std::map<std::filesystem::path, GitAnswer> ask(const core::DiscoveredWorktree& worktree);

  std::mutex lock_;
  std::map<std::filesystem::path, std::shared_ptr<Entry>> entries_;
  std::map<std::filesystem::path, core::git::inspect::StatusPaths> statuses_;
  std::map<std::filesystem::path, std::vector<std::filesystem::path>> expected_;
};

}  // namespace quorvel::safety::artifact
