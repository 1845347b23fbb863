// Deleting for good what the program moved to the Trash, as the user asked.
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/cleanup.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/offers.h"
#include "quorvel/desktop/trash.h"

namespace quorvel::desktop::commands {
// Named rather than anonymous: the command's coroutine frame holds these.
namespace empty_trash_detail {

namespace run = executor::run;

// Only an explicit false forbids: a managed setting that is absent or true lets the emptying go
// on.
bool forbidden(AppState& state) {
  return state.managed.with([](const ops::Managed& m) { return m.allow_permanent_delete == std::optional<bool>(false); });
}

// The refusals that come before the job slot is asked for.
ops::TextResult<void> may_empty(AppState& state, const std::vector<std::int64_t>& ids) {
  // Exactly `kMostEmptied` ids still pass; one more refuses the whole request rather than cutting
  // the list short.
  if (ids.empty() || ids.size() > kMostEmptied) return std::string(kNothingToEmptyText);
  if (forbidden(state)) return std::string(kNoEmptyingText);
  return {};
}

}  // namespace empty_trash_detail

using namespace empty_trash_detail;

runtime::Task<ops::TextResult<std::vector<run::ActionOutcome>>> empty_trash(shell::App& app,
                                                                             std::vector<std::int64_t> ids,
                                                                             EmptySeams seams) {
  // The shared pointer held in the frame keeps the state alive across both waits below.
  std::shared_ptr<AppState> state = app.state();
  if (!state) co_return dispatch::state_not_managed("empty_trash");
  if (auto allowed = may_empty(*state, ids); !allowed) co_return std::move(allowed).error();
  auto waiting = state->begin_now(Job::Other);
  auto slot = co_await std::move(waiting);
  // No slot was granted here, so this return must not call `end()`; every path after it must.
  if (!slot) co_return std::move(slot).error();
  const std::filesystem::path home = state->context.home;
  // Read once the slot is held and before anything is deleted, so that `check_space` has a figure
  // from before this run to compare with.
  const std::optional<std::uint64_t> free_before = seams.space.free_bytes(home);

  auto call = runtime::blocking([app = &app, ids = std::move(ids), token = *slot] {
    return trash::empty(*app, ids, token);
  });
  auto outcomes = co_await std::move(call);
  // The slot is given back before the result is looked at, so a failed emptying frees it too.
  state->end();
  if (!outcomes) co_return std::move(outcomes).error();

  log_outcomes("empty_trash", *outcomes);
  // Logging and the space check read the outcomes, so both come before the return moves them out.
  check_space(app, std::nullopt, *outcomes, free_before, home, std::move(seams.space));
  co_return std::move(outcomes).value();
}

}  // namespace quorvel::desktop::commands
