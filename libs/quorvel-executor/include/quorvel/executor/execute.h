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
  // How long the checks of one group of folder removals may take (see `execute_plan`).
  std::int64_t group_ms = 50;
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
  // Action `index` is about to be looked at again.
  std::function<void(std::size_t index, const plan::PlannedAction& action)> checking;
  // Action `index` is about to be carried out, or refused as its check found; `finished` follows
  // before any other action starts.
  std::function<void(std::size_t index, const plan::PlannedAction& action)> starting;
  // Action `index` has its outcome.
  std::function<void(std::size_t index, const ActionOutcome& outcome)> finished;
};

// The most folder removals one group takes (see `execute_plan`).
inline constexpr std::size_t kMostGrouped = 128;

// Carries out a whole plan: journals it as `journal_plan` does, then each action in plan order
// with the checks and steps of `execute_action`, one outcome per action. What the checks of the
// run share is Verifier::begin_run's. Folder removals go in groups of consecutive ones, at most
// kMostGrouped and as many as are checked within `seams.group_ms`, so that a removal is carried
// out soon after its check: each is checked in turn, then the steps of the whole group up to the moves (each one's `verifying`,
// `verify:ok`, `running` and start event) are written in one transaction before any folder of
// the group is touched, and the steps after each move are written with the next group's. When
// that transaction fails each removal's steps are written on their own, and one whose steps
// can't be is refused as `execute_action` refuses it. A removal of a group is refused as
// "cancelled before it started" when the run was cancelled after its check. Every other action
// is carried out alone, as `execute_action` does.
std::vector<ActionOutcome> execute_plan(const std::vector<plan::PlannedAction>& actions,
                                        const plan::Verifier& verifier, core::Store& store,
                                        const ExecuteOptions& options, const RunEvents& events = {},
                                        const ExecuteSeams& seams = {});

}  // namespace quorvel::executor::run
