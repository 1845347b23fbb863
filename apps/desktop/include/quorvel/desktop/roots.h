#pragma once
// Folder suggestions for the first choice of folders to scan: where the user's coding agents
// have worked, grouped under the parent folders that hold several projects, and the common
// project-folder names in the home folder ("code", "Projects", "src"...), each with how many git
// repositories and agent projects it holds, largest first.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "quorvel/core/json.h"

namespace quorvel::desktop::roots {

// One suggested folder.
struct RootSuggestion {
  std::filesystem::path path;
  std::optional<std::uint64_t> repositories;  // none when not counted or not listable
  std::uint64_t projects = 0;                 // agent projects grouped under it
  bool operator==(const RootSuggestion&) const = default;
};

// {"path","repositories","projects"}, repositories null when none. A path that is not valid
// UTF-8 fails the writer.
void write_json(core::JsonWriter& w, const RootSuggestion& suggestion);

// Counts the git repositories of a folder; none when it can't be listed.
using CountRepos = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// At most 6 suggestions, largest first (by the larger of repositories and projects; ties keep
// their order). Projects come from `working_folders` (repeats allowed; whether they still exist
// is not looked at) inside `home` but not `home` itself, outside every agent root, and with no
// component below `home` that is hidden or "Library"; each top-level project counts once for
// its parent folder, and a group inside another folds into the outermost. The 13 well-known
// folder names in `home` are counted with `count` and added when they hold a repository.
// Folders directly in Desktop, Documents or Downloads are not counted (the system asks the user
// before a program reads there). Of suggestions that differ only in letter case the first
// stays; those with neither projects nor repositories are dropped. Never fails.
std::vector<RootSuggestion> suggest(const std::filesystem::path& home,
                                    const std::vector<std::filesystem::path>& working_folders,
                                    const std::vector<std::filesystem::path>& agent_roots, const CountRepos& count);

// The git repositories in `folder`'s subfolders (`subdirs`) and in their subfolders: a
// subfolder with an entry `.git` of any kind (links followed) counts one and is not looked
// into; else each of its own subfolders with `.git` counts one. None when `folder` can't be
// listed; a subfolder that can't be listed adds nothing.
std::optional<std::uint64_t> count_repos(const std::filesystem::path& folder);

// The subfolders of `folder` among its first 400 readable entries, in the order the system lists
// them: real folders (links not followed) whose names don't begin with ".". None when `folder`
// can't be read.
std::optional<std::vector<std::filesystem::path>> subdirs(const std::filesystem::path& folder);

}  // namespace quorvel::desktop::roots
