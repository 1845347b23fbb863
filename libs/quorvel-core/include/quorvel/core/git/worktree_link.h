#pragma once
// The two halves of a linked worktree's link, read from the files git keeps: the worktree
// folder's `.git` file names an entry (an administrative folder in the repository's `worktrees`),
// and that entry's `gitdir` file names the `.git` file back. A folder copied with its `.git` file,
// or a `.git` file pointed at another entry, names an entry that another folder still uses; git's
// repair would hand the entry over and git's prune would drop an entry a moved folder still needs.
// Reads only; never runs git.

#include <filesystem>
#include <optional>

namespace quorvel::core::git::worktree_link {

// The `.git` file the entry `admin` names in its `gitdir` file, joined to `admin` when relative
// and normalised, kept as bytes (a name that is not UTF-8 still names its folder). Git writes the
// path raw with one line feed after it: every other byte, a line feed or a blank included,
// belongs to the path. None when the file can't be read or is empty.
std::optional<std::filesystem::path> gitdir_of_admin(const std::filesystem::path& admin);

// The entry the `.git` file of `folder` names, normalised; none when `folder` holds no `.git`
// file (a link is not followed) or it names nothing.
std::optional<std::filesystem::path> entry_named_by(const std::filesystem::path& folder);

// The folder other than `folder` that uses the entry `admin`: the one holding the `.git` file the
// entry names, when that file names the entry back. None when the entry names `folder` itself,
// nothing that exists, or a folder whose `.git` file names another entry.
std::optional<std::filesystem::path> other_user(const std::filesystem::path& admin,
                                                const std::filesystem::path& folder);

// Whether `git worktree prune` would drop the entry `admin`: a folder that is not locked and
// whose `gitdir` file can't be read or names a path that doesn't exist.
bool prunable(const std::filesystem::path& admin);

}  // namespace quorvel::core::git::worktree_link
