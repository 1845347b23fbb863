#pragma once
// What a planning run or a run of actions learns once per repository and shares among the build
// folders inside its worktrees: each worktree found again, and git's word on all of those folders,
// asked together. An answer serves while the repository shows no change (its git folders and
// git's settings print alike) and, for each folder, while the `.gitignore` files above it are as
// they were when git was asked; when either changes, git is asked again, once, about all of those
// folders together. A later run takes what still serves from an earlier one. Each
// check still looks at its own folder with system calls.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/git/config_files.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/git/state_cache.h"
#include "quorvel/core/scope.h"
#include "quorvel/executor/plan.h"
#include "quorvel/safety/artifact_git.h"

namespace quorvel::executor::plan {

// The worktree `given` found again by a discovery of its repository and its folder alone, within
// `scope`, without its git state and with `given`'s agent attributions; none when it has no
// repository or discovery no longer finds it. Git's settings outside the repositories are taken
// from `outside` when it holds them, else read by the discovery and kept there.
std::optional<core::DiscoveredWorktree> rediscover(const core::DiscoveredWorktree& given, const core::ScanScope& scope,
                                                   std::optional<core::git::config_files::Outside>& outside);

// A print of the `.gitignore` files git reads for the folder `rel` of the worktree at `root`
// (those of the root and of each folder above `rel` inside it), by node and times; a missing
// file counts as missing. Changes when one of them is written, replaced, added or removed.
std::uint64_t ignore_chain_print(const std::filesystem::path& root, const std::filesystem::path& rel);

// Whether nothing git reads in the worktree at `root` for its folder `rel` changed at or after
// `at_ns` (the system's clock, ns since the epoch): each folder from the root to the one holding
// `rel` and the `.gitignore` file in each, by change time, which no program can set; a file
// added, removed or renamed shows in its folder's. The file system's clock step is allowed for:
// a few milliseconds where the kernel's clock stamps the times, seconds elsewhere.
bool settled_since(const std::filesystem::path& root, const std::filesystem::path& rel, std::int64_t at_ns);

class RepositoryLooks {
 public:
  // Looks at the worktrees of the build folders among `targets` and asks each one's repository
  // about the folders, the repositories side by side; a worktree whose look in `earlier` still
  // serves for all of its folders is taken from there instead. Where `seen` holds a scan's status
  // of a worktree that still answers (see `seen_serves`), git is asked only what it can't tell.
  // Git's settings outside the repositories are `outside` when known (and not in `earlier`).
  // Borrows `scope`.
  RepositoryLooks(const std::vector<const Target*>& targets, const core::ScanScope& scope, RepositoryLooks* earlier,
                  std::shared_ptr<const core::git::StatusesSeen> seen = nullptr,
                  const std::optional<core::git::config_files::Outside>& outside = std::nullopt);
  RepositoryLooks(const RepositoryLooks&) = delete;
  RepositoryLooks& operator=(const RepositoryLooks&) = delete;

  // What the check of the build folder `folder` reads of the worktree it lies in.
  struct Enclosing {
    core::DiscoveredWorktree worktree;  // found again, without its git state
    // Git's word on the folders of the worktree; none when it can't be trusted for this folder,
    // which is then asked about alone.
    std::shared_ptr<safety::artifact::GitAnswers> answers;
  };
  // The worktree `given` found again, with git's answers about the folders in it: kept while the
  // repository shows no change, else looked at and asked again now. None when discovery no longer
  // finds the worktree. Safe from several threads at once.
  std::optional<Enclosing> enclosing(const core::DiscoveredWorktree& given, const std::filesystem::path& folder);

 private:
  using Key = std::vector<std::string>;  // a worktree's path, component by component
  // One worktree as last looked at.
  struct Look {
    std::optional<core::DiscoveredWorktree> worktree;
    std::optional<std::uint64_t> print;  // none: a change can't be told, so it never serves again
    std::shared_ptr<safety::artifact::GitAnswers> answers;
    std::map<std::filesystem::path, std::uint64_t> chains;  // by folder, as when git was asked
  };

  std::optional<std::uint64_t> print_of(const core::DiscoveredWorktree& worktree) const;
  // Whether `look`, made for this worktree earlier, still serves for every folder of it here.
  bool serves(const Look& look, const Key& key) const;
  // The worktree found again, printed, and its repository asked about its folders. Git's settings
  // outside the repositories come from `outside`, or are read into it.
  Look look_at(const core::DiscoveredWorktree& given, std::optional<core::git::config_files::Outside>& outside) const;
  // Whether the scan's status `seen` of the worktree `look` found still answers for all of
  // `folders`: the worktree prints as it did right before git was asked, and in the worktree
  // itself nothing git reads for them changed since (`settled_since`).
  bool seen_serves(const core::git::StatusSeen& seen, const Look& look, const std::vector<std::filesystem::path>& folders) const;
  // Whether `look` still serves the check of `folder`: the repository prints alike and the
  // `.gitignore` files above the folder are as they were when git was asked.
  bool still_serves(const Look& look, const std::filesystem::path& folder) const;

  const core::ScanScope& scope_;
  const std::shared_ptr<const core::git::StatusesSeen> seen_;
  // Git's settings outside the repositories, read by the first discovery; not changed after.
  std::optional<core::git::config_files::Outside> outside_;
  std::map<Key, std::vector<std::filesystem::path>> folders_;  // the build folders, by worktree
  std::mutex mutex_;
  std::map<Key, std::shared_ptr<const Look>> looks_;  // under the mutex
};

}  // namespace quorvel::executor::plan
