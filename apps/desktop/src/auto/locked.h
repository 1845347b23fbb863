#pragma once
// One rule's clean-up under the cross-program clean lock: the batch, the plan journalled first,
// then each action after the rule and the folder were looked at again.

#include <cstdint>
#include <vector>

#include "quorvel/core/state/store.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/auto_rules.h"
#include "quorvel/executor/outcome.h"
#include "quorvel/executor/plan.h"
#include "quorvel/executor/verifier.h"

namespace quorvel::desktop::auto_::locked {

// What the work is given. `rule` is the rule as the run began; `options` lacks the Trash
// folder and the batch, which the work fills in.
struct Work {
  AppState& state;
  const Rule& rule;
  const executor::plan::Plan& plan;
  const executor::plan::Verifier& verifier;
  executor::run::ExecuteOptions options;
  std::int64_t now_ms = 0;
  const Seams& seams;
};

// What it hands back: the run and the outcomes of the actions that were carried out.
struct Done {
  RuleRun run;
  std::vector<executor::run::ActionOutcome> outcomes;
};

// Runs the rule's plan on `store`, the clean lock's own journal connection. Takes only
// "settings lock", once per action. Never fails: journal failures leave the run without a
// batch or become the executor's outcomes.
Done run_plan(Work work, core::Store& store);

}  // namespace quorvel::desktop::auto_::locked
