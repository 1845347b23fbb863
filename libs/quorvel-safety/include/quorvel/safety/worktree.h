#pragma once
// What may be done with a git worktree that discovery found: removing it through git, pruning
// the metadata of one whose folder is gone, and repairing one whose link to its repository is
// broken. Each judgement reads the worktree as discovered (with its git state when it could be
// read) and the safety context; none of them runs git.

#include "quorvel/core/git/discovery.h"
#include "quorvel/core/model.h"
#include "quorvel/core/size.h"
#include "quorvel/safety/context.h"

namespace quorvel::safety::worktree {

// Judges `remove_worktree`. Unsaved work git reports (conflicts, staged, modified and untracked
// files), the main checkout, a lock, submodules, a broken link and another repository inside
// (one discovery knows, or an entry named ".git" or a git directory such as a bare clone anywhere
// below an ignored folder, which git would delete) block; ignored files worth keeping, commits on a detached HEAD and a folder git
// no longer lists ask for review; commits that stay on a branch, old remote information and
// stashes are listed as information; an ignored folder that could not be searched whole leaves
// it unknown. The search of the ignored folders and the activity check run only when nothing
// blocks already. Given `size` and `findings`, a measurement of the worktree's folder by the size
// cache and what its walk noted, the ignored folders' search is answered from them when that
// measurement covers exactly this folder and met no problem (see tree::measured_repositories_in).
core::Assessment assess_worktree_removal(const SafetyContext& context, const core::DiscoveredWorktree& worktree,
                                         const core::SizeReport* size = nullptr,
                                         const core::size::RepositoryFindings* findings = nullptr);

// Judges `prune_worktree_metadata`: only for a worktree whose folder is gone, that is not
// locked and whose repository lies in scope; a folder where removable volumes are mounted
// (/Volumes, /media, /run/media, /mnt) asks for review. The worktree's record may hold work of
// its own, as its git state tells (the folder may have been moved): changes staged in its index
// or commits only its HEAD keeps ask for review, and no state leaves it unknown. Git prunes every
// stale entry of the repository at once: an entry that a folder of the context's known git
// folders still names in its `.git` file blocks (reads those `.git` files), and each of
// `pruned_with` (the repository's other worktrees whose folders are gone, inspected) that is not
// locked is judged as this one's record is, its reasons naming it.
core::Assessment assess_prune(const SafetyContext& context, const core::DiscoveredWorktree& worktree,
                              const std::vector<core::DiscoveredWorktree>& pruned_with = {});

// Judges `repair_worktree`: only for a broken backlink whose repository side was found, with
// both the worktree and its repository in scope, and whose `.git` file names an entry no other
// existing folder uses (a copy of a worktree, or a `.git` file pointed at another worktree's
// entry, is blocked: the repair would take the entry from that worktree). A folder whose `.git`
// file names an entry that names it back is healthy, linked to that entry's repository, and is
// never repaired into the repository that listed it here (a copy of its repository, say).
core::Assessment assess_repair(const SafetyContext& context, const core::DiscoveredWorktree& worktree);

}  // namespace quorvel::safety::worktree
