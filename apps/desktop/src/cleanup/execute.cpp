// Carrying out a kept plan: the job slot, the clean lock, one journal batch, two events per
// action, then the log, the free-space checks and the note that the user has cleaned.
#include <algorithm>
#include <utility>

#include "quorvel/core/state/batches.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/cleanup.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/executor/planning.h"

namespace quorvel::desktop::commands {
// Named rather than anonymous: the command's coroutine frame holds these.
namespace execute_detail {

namespace fs = std::filesystem;
namespace plan = executor::plan;
namespace run = executor::run;

// What the clean-up body on the blocking pool owns.
struct CleanupJob {
  shell::App* app = nullptr;
  std::shared_ptr<AppState> state;
  plan::Plan plan;
  plan::Verifier verifier;
  run::ExecuteOptions options;
  run::ExecuteSeams seams;
};

// What the body hands back.
struct Ran {
  std::vector<run::ActionOutcome> outcomes;
  std::optional<std::int64_t> batch;
};

// Sends one record to every window; a record that can't be written is not sent, as an emit
// that fails would not be.
template <class Record>
void send(shell::App& app, std::string_view event, const Record& record) {
  core::JsonWriter w;
  write_json(w, record);
  auto text = std::move(w).finish();
  if (text) app.emit(event, std::move(text).value());
}

std::optional<plan::Plan> take_plan(AppState& state, std::uint64_t plan_id) {
  return state.plans.with([&](std::map<std::uint64_t, KeptPlan>& plans) -> std::optional<plan::Plan> {
    auto it = plans.find(plan_id);
    if (it == plans.end()) return std::nullopt;
    plan::Plan taken = std::move(it->second.plan);
    plans.erase(it);
    return taken;
  });
}

// The body under the clean lock, on the lock's own journal connection.
Ran run_actions(CleanupJob& job, core::Store& store) {
  Ran ran;
  // Without a batch the actions still run; only the space check has nowhere to be kept.
  if (auto batch = store.create_batch_from(core::kBatchSourceManual)) ran.batch = *batch;
  job.options.batch = ran.batch;
  const std::uint64_t total = job.plan.actions.size();
  run::RunEvents events;
  events.starting = [&](std::size_t i, const plan::PlannedAction& action) {
    send(*job.app, "cleanup-progress", CleanupProgress{i, total, action.target.path()});
  };
  events.finished = [&](std::size_t i, const run::ActionOutcome& outcome) {
    send(*job.app, "cleanup-item-done", CleanupItemDone{i, outcome.target, outcome.status, outcome.operation_id});
  };
  ran.outcomes = run::execute_plan(job.plan.actions, job.verifier, store, job.options, events, job.seams);
  return ran;
}

// Takes the plan out of the kept ones and judges with a fresh verifier; "This preview expired;
// preview again." or the verifier's refusal otherwise. The plan is gone either way.
// Shared, not moved into the blocking work: that must be copyable and the verifier is not.
ops::TextResult<std::shared_ptr<CleanupJob>> prepare(shell::App& app, const std::shared_ptr<AppState>& state,
                                                     std::uint64_t plan_id, const core::CancellationToken& token,
                                                     const run::ExecuteSeams& seams) {
  std::optional<plan::Plan> taken = take_plan(*state, plan_id);
  if (!taken) return std::string(kPreviewExpiredText);
  auto judge = TRY(verifier(*state));
  run::ExecuteOptions options;
  options.trash_dir = plan::trash_dir(state->context);
  options.cancel = token;
  return std::make_shared<CleanupJob>(
      CleanupJob{&app, state, std::move(*taken), std::move(judge), std::move(options), seams});
}

bool any_succeeded(const std::vector<run::ActionOutcome>& outcomes) {
  return std::any_of(outcomes.begin(), outcomes.end(),
                     [](const auto& o) { return o.status == core::OperationStatus::succeeded; });
}

}  // namespace execute_detail

using namespace execute_detail;

void write_json(core::JsonWriter& w, const CleanupProgress& progress) {
  w.begin_object();
  w.key("index").unsigned_integer(progress.index);
  w.key("total").unsigned_integer(progress.total);
  w.key("path").path(progress.path);
  w.end_object();
}

void write_json(core::JsonWriter& w, const CleanupItemDone& done) {
  w.begin_object();
  w.key("index").unsigned_integer(done.index);
  w.key("path").path(done.path);
  w.key("status");
  core::write_json(w, done.status);
  w.key("operation_id").optional_integer(done.operation_id);
  w.end_object();
}

runtime::Task<ops::TextResult<std::vector<run::ActionOutcome>>> execute_plan(shell::App& app, std::uint64_t plan_id,
                                                                             CleanupSeams seams) {
  std::shared_ptr<AppState> state = app.state();
  if (!state) co_return dispatch::state_not_managed("execute_plan");
  auto waiting = state->begin_now(Job::Other);
  auto slot = co_await std::move(waiting);
  if (!slot) co_return std::move(slot).error();
  auto job = prepare(app, state, plan_id, *slot, seams.executor);
  if (!job) {
    state->end();
    co_return std::move(job).error();
  }
  const fs::path home = state->context.home;
  const std::optional<std::uint64_t> free_before = seams.space.free_bytes(home);

  auto call = runtime::blocking([job = *job] {
    return job->state->with_lock([&](core::Store& store) { return run_actions(*job, store); });
  });
  auto outcome = co_await std::move(call);
  state->end();
  if (!outcome) co_return std::move(outcome).error();
  if (!*outcome) co_return std::move(*outcome).error();

  Ran ran = std::move(*outcome).value();
  log_outcomes("cleanup", ran.outcomes);
  check_space(app, ran.batch, ran.outcomes, free_before, home, std::move(seams.space));
  if (any_succeeded(ran.outcomes)) (void)state->mark_cleaned();
  co_return std::move(ran.outcomes);
}

}  // namespace quorvel::desktop::commands
