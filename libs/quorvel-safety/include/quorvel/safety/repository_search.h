#pragma once
// The search for other repositories inside a folder about to be deleted: every entry named
// ".git" (a folder, a file, anything) and every git directory (a folder holding a valid HEAD,
// "objects" and "refs", as a bare clone does whatever its name) anywhere below it, in dependency
// folders too, so that a repository someone cloned into node_modules or target is never deleted
// with the folder. It stands on the file system alone: nothing discovery found is trusted, and a
// measurement only when its own walk noted the same things on its way (`measured_repositories`).
// It never follows a link, never enters another mount or a repository, and reports every place
// it could not look, so a search cut short is never taken for a search that found nothing.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/size.h"
#include "quorvel/safety/verdict.h"

namespace quorvel::safety::tree {

// A folder the search could not look through, and why: the system's error text, "nested too
// deep", "a volume is mounted there" or "it changed while it was read".
struct SearchGap {
  std::filesystem::path folder;
  std::string why;

  bool operator==(const SearchGap&) const = default;
};

// What one search found, each list holding at most `kMaxListed` entries (the repositories, at
// most as many as the caller asked for): the finds of each starting folder in turn, those of one
// in path order (component by component), so the order in which a folder's entries are listed
// never changes what is reported.
struct RepositorySearch {
  // Folders that hold an entry named ".git" or are git directories themselves; the search does
  // not go further into them.
  std::vector<std::filesystem::path> repositories;
  std::vector<SearchGap> gaps;

  bool operator==(const RepositorySearch&) const = default;
};

// Whether the search goes on inside a repository's work tree (every entry of a folder holding a
// ".git" but that ".git" itself), where a repository of its own may lie, or stops at the
// repository. A git directory (a bare clone) is never entered either way.
enum class WorkTrees { skipped, searched };

// Folders below a starting folder deeper than this are not searched (a gap).
inline constexpr std::size_t kMaxSearchDepth = 256;
// Longest list kept; no further starting folder is searched once this many repositories are found.
inline constexpr std::size_t kMaxListed = 20;

// Searches the folder at `folder` itself (a final link is not followed), listing up to
// `max_listed` repositories. A path that is not a folder, or is gone, gives an empty search; one
// that can't be opened, a gap. Never fails.
RepositorySearch find_repositories(const std::filesystem::path& folder, std::size_t max_depth = kMaxSearchDepth,
                                   std::size_t max_listed = kMaxListed, WorkTrees work_trees = WorkTrees::skipped);

// Searches each of `folders`, paths relative to the folder `root` (as git lists ignored paths,
// a final "/" allowed), reached from `root` through no link and across no mount. A relative
// path that names no folder (a file, a link, nothing) is skipped; one that climbs out of
// `root`, one behind a mount or one that can't be opened is a gap. Never fails.
RepositorySearch find_repositories_in(const std::filesystem::path& root,
                                      const std::vector<std::filesystem::path>& folders,
                                      std::size_t max_depth = kMaxSearchDepth);

// What find_repositories(folder, max_depth, max_listed, work_trees) finds, answered from what
// the size cache's measuring walk noted of `folder` (its findings and its report's mount points)
// instead of listing the tree again: the starting folder is opened as the search opens it,
// nothing is listed (searching work trees, each repository found is opened to see whether it
// holds a ".git"). None when the notes can't stand for a search: the measurement is of another
// folder or met a problem, or the findings are incomplete, deeper than `max_depth`, or name
// paths outside `folder`.
std::optional<RepositorySearch> measured_repositories(const core::SizeReport& size,
                                                      const core::size::RepositoryFindings& found,
                                                      const std::filesystem::path& folder,
                                                      std::size_t max_depth = kMaxSearchDepth,
                                                      std::size_t max_listed = kMaxListed,
                                                      WorkTrees work_trees = WorkTrees::skipped);

// The same for find_repositories_in(root, folders, max_depth), from a measurement of `root`.
std::optional<RepositorySearch> measured_repositories_in(const core::SizeReport& size,
                                                         const core::size::RepositoryFindings& found,
                                                         const std::filesystem::path& root,
                                                         const std::vector<std::filesystem::path>& folders,
                                                         std::size_t max_depth = kMaxSearchDepth);

// Adds what a search found to `verdict`: each repository not in `named` (folders an earlier
// check already blocked, compared component by component) blocks with `nested_repository`
// naming it; each gap leaves the verdict unknown (`incomplete_measurement`), naming the folder
// and why, since a repository may lie exactly there.
void add_findings(Verdict& verdict, const RepositorySearch& found, const std::vector<std::filesystem::path>& named);

// Adds the gaps of a search alone, as `add_findings` does.
void add_gaps(Verdict& verdict, const RepositorySearch& found);

}  // namespace quorvel::safety::tree
