#pragma once
// Finding every git repository and worktree under a set of folders, and how healthy each
// worktree's link with its repository is. Discovery reads the file system and asks git for the
// worktree list and the configuration of each repository; it never changes anything.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "quorvel/core/agent_records.h"
#include "quorvel/core/cancel.h"
#include "quorvel/core/error.h"
#include "quorvel/core/fs_identity.h"
#include "quorvel/core/git/config_files.h"
#include "quorvel/core/model.h"
#include "quorvel/core/scope.h"
#include "quorvel/core/size.h"

namespace quorvel::core {

struct Remote {
  std::string name;
  std::string url;  // without user information or query, so no token is ever kept
  bool operator==(const Remote&) const = default;
};

struct Repository {
  std::filesystem::path path;     // the main worktree's folder, or the bare repository's
  std::filesystem::path git_dir;  // the common git folder
  std::vector<Remote> remotes;    // in the order git printed them
  bool operator==(const Repository&) const = default;
};

// A worktree as discovery found it.
struct Worktree {
  std::optional<FileId> identity;  // of the folder itself, not following a final link
  std::optional<GitState> git;     // filled by inspection
  std::filesystem::path path;
  std::vector<AgentAttribution> attributions;  // filled by the agent adapters
  std::optional<std::filesystem::path> repository;
  std::optional<std::string> head;
  std::optional<std::string> branch;  // without a leading "refs/heads/"
  std::optional<std::string> locked;  // the lock reason, possibly empty, when locked
  bool is_main = false;
  bool detached = false;
  LinkState link_state = LinkState::healthy;
  bool operator==(const Worktree&) const = default;
};

struct DiscoveredRepository {
  Repository repository;
  bool bare = false;
  bool in_scope = false;
  // The filter drivers its configuration names, read with its remotes and handed to the
  // inspection of its worktrees. None when git gave no clear listing, or when a worktree may see
  // others (a conditional include, configuration of its own): each worktree then reads its own.
  std::optional<std::set<std::string>> filter_drivers;
  bool operator==(const DiscoveredRepository&) const = default;
};

struct DiscoveredWorktree {
  Worktree worktree;
  std::optional<std::filesystem::path> admin_dir;   // its folder in the repository's `worktrees`
  std::optional<std::filesystem::path> common_dir;  // the repository's common git folder
  bool in_scope = false;
  bool operator==(const DiscoveredWorktree&) const = default;
};

// The worktree's record without its git state: what a folder inside it needs to know of it
// (its place, repository, link and lock), without a copy of its whole status.
DiscoveredWorktree without_git_state(const DiscoveredWorktree& worktree);

struct Discovery {
  std::vector<DiscoveredRepository> repositories;
  std::vector<DiscoveredWorktree> worktrees;
  std::vector<std::filesystem::path> submodules;
  std::vector<ScanIssue> issues;
  // Git's settings outside any repository, read once for all of them; none when no repository
  // was found or git gave no answer.
  std::optional<git::config_files::Outside> outside;
};

struct DiscoveryOptions {
  std::vector<std::string> skip;  // folder names never descended into, compared exactly
  unsigned max_depth = 6;         // roots are depth 0; only folders below it are listed
  // Git's settings outside the repositories as an earlier discovery of the same run read them
  // (`Discovery::outside`): taken as they are instead of asking git again.
  std::optional<git::config_files::Outside> outside;

  // The dependency and build folders of common tools, and a depth of 6.
  static DiscoveryOptions defaults();
};

namespace git::discovery {

// What the `.git` entry of one folder says.
struct GitEntry {
  // A `.git` folder, or a `.git` file naming a separated git folder.
  struct RepositoryFolder {
    std::filesystem::path folder;
  };
  struct LinkedWorktree {
    std::filesystem::path folder;
    std::filesystem::path admin;
  };
  struct Submodule {
    std::filesystem::path folder;
  };
  // Unreadable, without a "gitdir:" line, or naming a place that fits nothing above.
  struct Unrecognized {
    std::filesystem::path folder;
    std::optional<std::filesystem::path> target;
  };
  std::variant<RepositoryFolder, LinkedWorktree, Submodule, Unrecognized> kind;
};

// Reads the `.git` entry of `folder` without following a final link. None when there is none,
// it can't be examined, or it is neither a folder nor a regular file.
std::optional<GitEntry> inspect_git_entry(const std::filesystem::path& folder);

// The common git folder an administrative folder belongs to: its `commondir` file, or else the
// folder above its `worktrees` parent. None when neither applies.
std::optional<std::filesystem::path> common_dir_of_admin(const std::filesystem::path& admin);

// Where a path leads: its file identity, or its lexical form when it can't be examined.
struct Location {
  std::variant<FileId, std::filesystem::path> where;
  static Location of(const std::filesystem::path& path);
  bool operator==(const Location&) const = default;
};

bool same_location(const Location& a, const Location& b);

// What discovery hands on while it runs, each call from one of its own threads, so the caller
// can start work on a repository before the walk ends: git's settings outside the repositories
// once read (none when git gave no answer), before any repository; then each repository git was
// asked about, with the worktrees it lists, as soon as its answer is in. The worktrees found
// another way (an agent's folder git does not list, a link no repository lists) and every issue
// come only in the result. Either may be empty.
struct DiscoveryFeed {
  std::function<void(const std::optional<config_files::Outside>&)> settings;
  std::function<void(const DiscoveredRepository&, const std::vector<DiscoveredWorktree>&)> repository;
};

// Finds the repositories and worktrees under `roots`. The walk lists folders through open
// descriptors and never enters a link or another mount (a bind mount of the same file system
// included); a folder name that is not UTF-8 is entered as its bytes, like any other. Each
// repository is asked as soon as the walk finds it, side by side with the walk and the others
// (git's settings outside them read meanwhile, once); the result is in walk order all the same,
// and with `feed` each repository is also handed on as soon as it is read. Fails only when cancelled; a
// repository that vanished, can't be entered, or whose git calls fail (git that can't be
// started too: "git could not be started: " and the reason) becomes an issue and is left out,
// and every other problem becomes an issue or is passed over.
Result<Discovery> discover(const std::vector<std::filesystem::path>& roots, const ScanScope& scope,
                           const DiscoveryOptions& options, const CancellationToken& token,
                           const DiscoveryFeed* feed = nullptr);

// A remote URL with its user information ("user:token@") and query left out.
std::string strip_url_secrets(std::string_view url);

}  // namespace git::discovery
}  // namespace quorvel::core
