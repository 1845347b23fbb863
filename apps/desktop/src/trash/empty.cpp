// Deleting a list of the program's Trash items under the clean lock.
#include <string>
#include <utility>
#include <vector>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/shell/app.h"
#include "quorvel/desktop/trash.h"
#include "quorvel/executor/planning.h"
#include "quorvel/executor/putback.h"

namespace quorvel::desktop::trash {

namespace {

using executor::run::ActionOutcome;

// What a refusal looks like to the callers: an aborted emptying that names nothing.
ActionOutcome aborted(std::string message) {
  ActionOutcome outcome;
  outcome.operation = core::OperationKind::empty_from_trash;
  outcome.status = core::OperationStatus::aborted;
  outcome.message = std::move(message);
  return outcome;
}

// Works through `ids` in order, with one outcome for each id tried. A failed item becomes an
// aborted outcome and the loop goes on to the next.
std::vector<ActionOutcome> empty_each(core::Store& store, const std::vector<std::int64_t>& ids,
                                      const std::filesystem::path& trash_dir, const core::CancellationToken& token) {
  std::vector<ActionOutcome> outcomes;
  for (const std::int64_t id : ids) {
    // Ids left after a cancel get no outcome: if it is seen before the third of three, two come
    // back.
    if (token.is_cancelled()) break;
    auto done = executor::run::empty_from_trash(store, id, trash_dir, token);
    outcomes.push_back(done ? std::move(done).value() : aborted(std::move(done).error()));
  }
  return outcomes;
}

}  // namespace

std::vector<ActionOutcome> empty(shell::App& app, const std::vector<std::int64_t>& ids,
                                 const core::CancellationToken& token) {
  const auto state = app.state();
  // A refusal of the whole call is a single outcome however many ids were given, so the result's
  // length can't be matched to `ids`.
  if (!state) return {aborted("The app is still starting.")};
  const auto trash_dir = executor::plan::trash_dir(state->context);
  // The lock is taken once around the whole list, not once for each item.
  auto done = state->with_lock([&](core::Store& store) { return empty_each(store, ids, trash_dir, token); });
  if (!done) return {aborted(std::move(done).error())};
  return std::move(done).value();
}

}  // namespace quorvel::desktop::trash
