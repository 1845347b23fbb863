// The work of one rule under the clean lock.
#include "locked.h"

#include <algorithm>
#include <limits>
#include <string>

#include "quorvel/core/path.h"
#include "quorvel/executor/execute.h"
#include "quorvel/executor/planning.h"
#include "quorvel/desktop/rules.h"

namespace quorvel::desktop::auto_::locked {

namespace {

namespace fs = std::filesystem;
namespace plan = executor::plan;
namespace exec = executor::run;

std::uint64_t add_held(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Whether the current settings still let the rule with `id` run unattended; nothing else of
// the rule is compared, so an edited name or limit does not stop a run under way.
bool still_automatic(AppState& state, const std::string& id) {
  return state.settings.with([&](const Settings& settings) {
    auto it = std::find_if(settings.rules.begin(), settings.rules.end(), [&](const Rule& r) { return r.id == id; });
    return it != settings.rules.end() && takes_part(settings, *it);
  });
}

// Ends the journalled operation of an action that will not be carried out; an entry without
// an operation stays as it is, and a status that can't be written is let be.
void close_unrun(core::Store& store, const exec::JournalEntry& entry, std::string_view why) {
  const auto id = entry.operation_id();
  if (!id) return;
  core::Json result = core::Json::object();
  result["reason"] = std::string(why);
  result["message"] = std::string(why);
  (void)store.set_operation_status(*id, core::OperationStatus::aborted, result);
}

// The planned estimate of each succeeded outcome's action, found by target path component by
// component, summed.
std::uint64_t bytes_moved(const plan::Plan& planned, const std::vector<exec::ActionOutcome>& outcomes) {
  std::uint64_t bytes = 0;
  for (const auto& o : outcomes) {
    if (o.status != core::OperationStatus::succeeded) continue;
    const auto target = core::path::components(o.target);
    auto it = std::find_if(planned.actions.begin(), planned.actions.end(), [&](const plan::PlannedAction& a) {
      return core::path::components(a.target.path()) == target;
    });
    if (it != planned.actions.end()) bytes = add_held(bytes, it->estimated_bytes);
  }
  return bytes;
}

std::uint64_t succeeded(const std::vector<exec::ActionOutcome>& outcomes) {
  return static_cast<std::uint64_t>(std::count_if(outcomes.begin(), outcomes.end(), [](const auto& o) {
    return o.status == core::OperationStatus::succeeded;
  }));
}

// Looks at action `i` again and carries it out, or closes its operation unrun. `stopped` stays
// set once the rules were paused or changed: nothing more of this run moves, even if they come
// back before the plan's end.
void take_turn(Work& work, core::Store& store, std::size_t i, const exec::JournalEntry& entry, bool& stopped,
               std::vector<exec::ActionOutcome>& outcomes) {
  const auto& action = work.plan.actions[i];
  if (work.seams.before_action) work.seams.before_action(i, action);
  if (!stopped && !still_automatic(work.state, work.rule.id)) {
    stopped = true;
    work.options.cancel.cancel();
  }
  if (stopped) {
    close_unrun(store, entry, kPausedText);
  } else if (!rules::still_matches(work.rule, action.target.path(), work.now_ms)) {
    close_unrun(store, entry, kChangedText);
  } else {
    outcomes.push_back(
        exec::execute_action(action, entry, work.verifier, store, work.options, work.seams.cleanup.executor));
  }
}

}  // namespace

Done run_plan(Work work, core::Store& store) {
  Done done;
  done.run.rule_name = work.rule.name;
  work.options.trash_dir = plan::trash_dir(work.state.context);
  if (auto batch = store.create_batch_from(batch_source(work.rule))) done.run.batch = *batch;
  work.options.batch = done.run.batch;
  const auto entries = exec::journal_plan(work.plan.actions, store, work.options);

  // The checks of the run share one process snapshot and each repository's answers.
  work.verifier.begin_run(work.plan.actions);
  struct End {
    const plan::Verifier& v;
    ~End() { v.end_run(); }
  } end{work.verifier};
  bool stopped = false;
  const std::size_t count = std::min(work.plan.actions.size(), entries.size());
  for (std::size_t i = 0; i < count; ++i) take_turn(work, store, i, entries[i], stopped, done.outcomes);
  done.run.moved = succeeded(done.outcomes);
  done.run.bytes_moved = bytes_moved(work.plan, done.outcomes);
  return done;
}

}  // namespace quorvel::desktop::auto_::locked
