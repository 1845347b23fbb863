// Put-back and archive restore: the job slot, the clean lock, the executor's step, the log.

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/cleanup.h"
#include "quorvel/desktop/putback.h"
#include "quorvel/executor/archive_restore.h"
#include "quorvel/executor/planning.h"
#include "quorvel/executor/putback.h"
#include "quorvel/ops/applog.h"

namespace quorvel::desktop::commands {
namespace {

using executor::run::ActionOutcome;
using Outcome = ops::TextResult<ActionOutcome>;

// The executor's step under the clean lock, given the journal connection the lock opened.
using UndoStep = std::function<Outcome(core::Store&)>;

// What the two commands differ in.
struct Undo {
  std::string_view done_event;
  std::string_view failed_event;
  UndoStep step;
};

// The executor journals an undo before it acts, so some of its refusals (something new at the
// original place, an archive that does not unpack) come back as an outcome in which nothing was
// done; the interface is told those as the failures they are.
Outcome refusal_as_failure(Outcome outcome) {
  if (!outcome) return outcome;
  const auto status = outcome->status;
  if (status == core::OperationStatus::aborted || status == core::OperationStatus::failed) return outcome->message;
  return outcome;
}

Outcome under_clean_lock(AppState& state, const UndoStep& step) {
  auto held = state.with_lock(step);
  if (!held) return std::move(held).error();
  return refusal_as_failure(std::move(held).value());
}

Outcome logged(Outcome outcome, const Undo& undo) {
  if (!outcome) {
    ops::applog::event(undo.failed_event, core::Json{{"error", outcome.error()}});
    return outcome;
  }
  log_outcomes(undo.done_event, {*outcome});
  return outcome;
}

// The slot's token goes unused: an undo, once started, runs to its end.
runtime::Task<Outcome> run_undo(std::shared_ptr<AppState> state, Undo undo) {
  auto waiting = state->begin_now(Job::Other);
  auto slot = co_await std::move(waiting);
  if (!slot) co_return std::move(slot).error();
  Outcome outcome = under_clean_lock(*state, undo.step);
  state->end();
  co_return logged(std::move(outcome), undo);
}

}  // namespace

runtime::Task<Outcome> restore(std::shared_ptr<AppState> state, std::int64_t operation_id) {
  return run_undo(std::move(state), Undo{"put_back", "put_back_failed", [operation_id](core::Store& store) -> Outcome {
                                           return executor::run::restore_from_trash(store, operation_id);
                                         }});
}

runtime::Task<Outcome> restore_archive(std::shared_ptr<AppState> state, std::int64_t operation_id) {
  const std::filesystem::path trash = executor::plan::trash_dir(state->context);
  return run_undo(std::move(state),
                  Undo{"restore_archive", "restore_archive_failed", [operation_id, trash](core::Store& store) -> Outcome {
                         return executor::run::restore_archive(store, operation_id, trash);
                       }});
}

}  // namespace quorvel::desktop::commands
