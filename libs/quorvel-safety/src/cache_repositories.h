#pragma once
// The repositories found inside a cache folder, judged before the cache may go: a tool's store
// of fetched clones holds only what it fetched and goes with the cache, while a clone or a bare
// repository holding commits that no fetched ref holds, or a work tree with changes, keeps the
// cache in place; and so does a repository elsewhere that borrows objects from inside it.

#include <cstddef>
#include <filesystem>
#include <vector>

#include "quorvel/safety/context.h"
#include "quorvel/safety/repository_search.h"
#include "quorvel/safety/verdict.h"

namespace quorvel::safety::cache {

// The most repositories one cache's check looks at; a cache holding more stays unknown.
inline constexpr std::size_t kMaxCacheRepositories = 4096;

// Adds to `verdict` what the repositories of `found` (a search of the cache folder `cache` that
// went on inside work trees, listing up to kMaxCacheRepositories + 1) hold, each named by its
// path:
// - a `.git` entry that is no folder blocks (a linked worktree, or a submodule of a repository
//   elsewhere), but for one naming a git directory inside the cache (a submodule's, kept in its
//   superproject's `modules`), which is judged as a repository; and a repository that keeps
//   records of linked worktrees blocks;
// - a repository blocks when a commit one of its own refs or its detached HEAD names is held by
//   none of its fetched refs. Its own refs are all but the fetched: branches, tags, notes, the
//   stash and any other. The fetched are the remote-tracking refs (refs/remotes, refs/prefetch),
//   refs fetched by their commit's id, and the refs its fetch settings write (a mirror's) where
//   they still stand as the fetch left them (packed as cloned, or naming a commit FETCH_HEAD
//   lists); the commits FETCH_HEAD and `shallow` list count as fetched too, and for a clone that
//   has none of these, the fetched refs of the repository its remote names when that lies in
//   the same cache (a checkout a tool made from its own store);
// - a work tree with modified, staged or untracked files blocks (Cargo's `.cargo-ok` marker
//   aside);
// - a repository git could not answer for leaves the verdict unknown, as does every gap of the
//   search and a search that found more than it lists.
// The refs are read from the repositories' files; git is asked only about commits no fetched ref
// names itself: one `git rev-list` per repository asked, a tool's store asked once for all the
// checkouts made from it; and one `git status` per work tree that nothing else keeps already.
void check_repositories(Verdict& verdict, const std::filesystem::path& cache, const tree::RepositorySearch& found);

// The object folders the repositories `known_git_dirs` (work trees and bare repositories, as the
// safety context knows them) borrow through `objects/info/alternates` (`git clone --shared` or
// `--reference`), followed as git follows them. Reads files only; what can't be read adds
// nothing.
std::vector<BorrowedObjects> read_borrowed_objects(const std::vector<std::filesystem::path>& known_git_dirs);

// Blocks the cache folder `cache` once for each repository outside it that borrows objects from a
// folder at or below it, naming that repository: deleting them corrupts it.
void check_borrowers(Verdict& verdict, const std::filesystem::path& cache, const std::vector<BorrowedObjects>& borrowed);

}  // namespace quorvel::safety::cache
