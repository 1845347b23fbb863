#pragma once
// Carrying out a plan: the whole plan goes into the journal first, then each action is judged
// again by the verifier right before it runs and handed to the runner of its method. Every
// refusal and failure is an outcome; nothing here throws.

#include <filesystem>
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

}  // namespace quorvel::executor::run
