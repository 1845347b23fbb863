#pragma once
// A folder removal in its two parts, for a run that journals a removal's steps up to its act
// together in one transaction: the start event, and what follows it.

#include <filesystem>
#include <functional>

#include "quorvel/core/cancel.h"
#include "quorvel/executor/fsops.h"
#include "quorvel/executor/outcome.h"
#include "quorvel/executor/plan.h"
#include "run_events.h"

namespace quorvel::executor::run::detail {

// Whether the action is a folder removal that needs nothing done before its start event: it has
// its recorded identity and no companion file to move into the folder first.
bool groupable_removal(const plan::PlannedAction& action);

// The start event of the removal (`trash:start` or `delete:start`), to be journalled before the
// folder is touched.
void record_removal_start(StepSink& sink, const plan::PlannedAction& action, bool delete_,
                          const std::filesystem::path& trash_dir);

// The removal of a folder whose start event is journalled and whose identity is recorded: moved
// to the Trash or deleted as `run_remove_folder` does, its events going to `sink`.
// `put_companion_back` runs when nothing was changed.
void carry_out_removal(const plan::PlannedAction& action, bool delete_, const std::filesystem::path& trash_dir,
                       const core::CancellationToken& cancel, ActionOutcome& outcome, StepSink& sink,
                       const fsops::Hooks& hooks, const std::function<void()>& put_companion_back);

}  // namespace quorvel::executor::run::detail
