#pragma once
// Carrying out the git methods of a plan: a worktree removed through git after its commit was
// saved under a ref of our own, stale administrative entries pruned while they are still the
// planned ones, and a broken link repaired and looked at again. Every git command runs in the
// repository with a 120 s time-out and a token nothing cancels, so a clean-up's stop button
// never cuts one short.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/git/discovery.h"
#include "quorvel/core/state/store.h"
#include "quorvel/executor/outcome.h"
#include "quorvel/executor/plan.h"

namespace quorvel::executor::run {

// The folder of the refs that keep removed worktrees' commits.
inline constexpr std::string_view kRecoveryRefPrefix = "refs/quorvel/removed/";

// Removes the action's worktree through git. First its head commit is saved under
// "refs/quorvel/removed/<operation id>" (0 when not journalled); the ref is only ever created,
// never moved: when the name is taken (a journal made anew numbers from 1 again) the commit goes
// under "<name>-<ms>" instead, and when no ref can be made nothing is removed. Then `unlock`, a
// stale lock's reason, is lifted; a removal that fails afterwards sets the lock again. Fills
// `status`, `message`, `recovery_ref` and, on success, `freed_bytes`.
void run_worktree_remove(const plan::PlannedAction& action, const std::filesystem::path& repository,
                         const std::optional<std::string>& unlock, const JournalEntry& entry, ActionOutcome& outcome,
                         core::Store& store);

// Lets git prune the repository's stale worktree entries, provided they are still exactly
// `admin_ids`. Fills `status` and `message`; a prune that failed after removing some entries is
// `partially_failed` and names them.
void run_prune(const std::filesystem::path& repository, const std::vector<std::string>& admin_ids,
               ActionOutcome& outcome, const JournalEntry& entry, core::Store& store);

// Looks at a worktree again: a freshly discovered and inspected copy, or none (the verifier's
// `refresh_worktree`).
using WorktreeLook = std::function<std::optional<core::DiscoveredWorktree>(const core::DiscoveredWorktree&)>;

// Lets git repair the action's worktree link, then asks `look_again` whether the link is
// healthy now. The repository's entries and the folder's `.git` file are read before and after
// git runs, and the message says what git changed in them; a link still broken after git changed
// something is `partially_failed`. Fills `status` and `message`.
void run_repair(const plan::PlannedAction& action, const std::filesystem::path& repository,
                const WorktreeLook& look_again, ActionOutcome& outcome, const JournalEntry& entry,
                core::Store& store);

}  // namespace quorvel::executor::run
