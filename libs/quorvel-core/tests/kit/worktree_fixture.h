#pragma once
// Verbs on top of the git fixture for the states worktrees end up in: an administrative folder
// removed while the folder stays, a submodule, a commit of many plain files.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "git_fixture.h"

namespace quorvel::testkit {

// A repository at `path` on branch "main" with one commit holding README.md.
GitRepo repo_with_commit(const fs::path& path);

// The administrative folder a linked worktree's `.git` file names.
fs::path admin_dir_of(const fs::path& worktree);

// Removes the worktree's administrative folder and leaves the folder itself, as a prune does
// when the folder was away at the time: the repository no longer knows the worktree.
void drop_admin(const fs::path& worktree);

// Adds the repository at `source` as a submodule at `rel` and commits it.
void add_submodule(const GitRepo& repo, const fs::path& source, const fs::path& rel);

// Commits `count` small files "<rel>/<prefix><n>" (contents "<n>\n"; plain names only) on the
// branch HEAD names, straight into the repository's objects as one pack, and returns the commit.
// Neither the working tree nor the index gets them: a worktree added on the commit checks them
// out. Far quicker than writing them and adding them one by one (a loose object each), which is
// what makes a folder of many thousand files cheap enough to set up on a busy machine.
std::string commit_files(const GitRepo& repo, const fs::path& rel, std::size_t count, std::string_view prefix = "f");

}  // namespace quorvel::testkit
