#pragma once
// The repositories found inside a cache folder, judged before the cache may go: a tool's store
// of fetched clones holds only what it fetched and goes with the cache, while a clone or a bare
// repository holding commits that no remote-tracking ref holds keeps the cache in place.

#include <cstddef>

#include "quorvel/safety/repository_search.h"
#include "quorvel/safety/verdict.h"

namespace quorvel::safety::cache {

// The most repositories one cache's check looks at; a cache holding more stays unknown.
inline constexpr std::size_t kMaxCacheRepositories = 4096;

// Adds to `verdict` what the repositories of `found` (a search of one cache folder, listing up
// to kMaxCacheRepositories + 1) hold, each named by its path:
// - a `.git` entry that is no folder (a linked worktree or a submodule of a repository
//   elsewhere) blocks, and so does a repository that keeps records of linked worktrees;
// - a repository blocks when a commit its branches, its stash or its detached HEAD name is held
//   by none of its fetched refs: the remote-tracking refs (those under refs/remotes and those its
//   remotes' fetch settings write, as a mirror's), the commits FETCH_HEAD and `shallow` list, and
//   for a clone that has none of these, the fetched refs of the repository its remote names when
//   that lies in the same cache (a checkout a tool made from its own store);
// - a repository git could not answer for leaves the verdict unknown, as does every gap of the
//   search and a search that found more than it lists.
// The refs are read from the repositories' files; git is asked only about commits no fetched ref
// names itself: one `git rev-list` per repository asked, a tool's store asked once for all the
// checkouts made from it.
void check_repositories(Verdict& verdict, const tree::RepositorySearch& found);

}  // namespace quorvel::safety::cache
