#pragma once
// Carrying out `remove_folder`: the verified folder goes to the user's Trash or is deleted for
// good. An Android virtual device's definition file first moves into its folder under the
// marker name, so the device travels, and comes back, whole.

#include <filesystem>
#include <string_view>

#include "quorvel/core/cancel.h"
#include "quorvel/core/state/store.h"
#include "quorvel/executor/fsops.h"
#include "quorvel/executor/outcome.h"
#include "quorvel/executor/plan.h"

namespace quorvel::executor::run {

// The name a companion file has inside the folder it travels with.
inline constexpr std::string_view kCompanionMarker = ".quorvel-companion";

// Moves the action's folder into `trash_dir` (`delete_` false) or deletes it (`delete_` true),
// provided it is still the folder the fingerprint's identity names, and fills the outcome's
// status, message and, by case, `freed_bytes`, `failures` and `trashed_to`. The companion moves
// in by an exclusive rename relative to the verified folder and, when nothing else happened,
// back out the same way. Journal events go to the entry's operation, best effort. `hooks` are
// the file operations' test seams.
void run_remove_folder(const plan::PlannedAction& action, bool delete_, const std::filesystem::path& trash_dir,
                       const core::CancellationToken& cancel, ActionOutcome& outcome, const JournalEntry& entry,
                       core::Store& store, const fsops::Hooks& hooks = fsops::no_hooks());

}  // namespace quorvel::executor::run
