#pragma once
// Carrying out a plan: the whole plan goes into the journal first, then each action is judged
// again by the verifier right before it runs and handed to the runner of its method. Every
// refusal and failure is an outcome; nothing here throws.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "quorvel/core/state/store.h"
#include "quorvel/executor/archive_write.h"
#include "quorvel/executor/fsops.h"
#include "quorvel/executor/outcome.h"
#include "quorvel/executor/plan.h"
#include "quorvel/executor/stop_official.h"
#include "quorvel/executor/verifier.h"

namespace quorvel::executor::run {

// Test seams of the runners `execute_action` hands an action to; the defaults are the real
// waits, file operations and tool looks.
struct ExecuteSeams {
  Waits waits;
  fsops::Hooks fs;
  ArchiveHooks archive;
  ToolLook tool_look = tool_refresh();
};

// One journal entry per action, in action order. A dry run journals nothing (every entry not
// journalled). Otherwise every action becomes a `planned` operation of `options.batch` in one
// transaction; when that fails every entry holds the error's text and none is journalled.
std::vector<JournalEntry> journal_plan(const std::vector<plan::PlannedAction>& actions, core::Store& store,
                                       const ExecuteOptions& options);

// Carries out one action under its journal entry: refuses it when the journal failed, when an
// unattended run may not do it, when the run was cancelled or when the verifier now sees it
// differently; otherwise (unless a dry run) moves the operation to `running` and lets the
// method's runner act. The move to `running` must be journalled first: when it fails, nothing
// is done. An entry that is not journalled is only ever verified, never acted on.
ActionOutcome execute_action(const plan::PlannedAction& action, const JournalEntry& entry,
                             const plan::Verifier& verifier, core::Store& store, const ExecuteOptions& options,
                             const ExecuteSeams& seams = {});

// What a run of actions tells its caller as it goes, each in plan order; any may be empty.
struct RunEvents {
  // Action `index` is about to be looked at again; `starting` follows at once.
  std::function<void(std::size_t index, const plan::PlannedAction& action)> checking;
  // Action `index` is about to be looked at again and carried out, or refused as that look finds:
  // nothing is called between its look and its act. `finished` follows before any other action
  // starts.
  std::function<void(std::size_t index, const plan::PlannedAction& action)> starting;
  // Action `index` has its outcome.
  std::function<void(std::size_t index, const ActionOutcome& outcome)> finished;
};

// Carries out a whole plan: journals it as `journal_plan` does, then each action in plan order
// with the checks and steps of `execute_action`, one outcome per action. What the checks of the
// run share is Verifier::begin_run's; each action is still looked at right before it acts, and
// nothing happens between its look and its act but the journal write of its steps. A folder
// removal's steps up to its act (its `verifying`, `verify:ok`, `running` and start event) are
// written in one transaction together with the steps kept since the last write (the refusals
// and the ends of Trash moves before it); when that fails its own steps are written alone, and
// when those can't be either it is refused as `execute_action` refuses it. The end of a Trash
// move is kept for the next write (recovery finds a moved folder in the Trash); the end of a
// deletion is written at once. A removal is refused as "cancelled before it started" when the
// run was cancelled after its check. Every other action is carried out alone, as
// `execute_action` does, what was kept written first.
std::vector<ActionOutcome> execute_plan(const std::vector<plan::PlannedAction>& actions,
                                        const plan::Verifier& verifier, core::Store& store,
                                        const ExecuteOptions& options, const RunEvents& events = {},
                                        const ExecuteSeams& seams = {});

}  // namespace quorvel::executor::run
