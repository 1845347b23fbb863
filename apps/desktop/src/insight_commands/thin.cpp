// Thinning local snapshots as a command, inside the job slot.

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/insight_commands.h"

namespace quorvel::desktop::commands {

runtime::Task<ops::TextResult<space::ThinResult>> thin_snapshots(std::shared_ptr<AppState> state, std::uint64_t bytes,
                                                                 space::Seams seams) {
  if (!state) co_return dispatch::state_not_managed("thin_snapshots");
  auto waiting = state->begin_now(Job::Other);
  auto slot = co_await std::move(waiting);
  if (!slot) co_return std::move(slot).error();
  // The slot's token is left alone: once asked, the system thins to the end, and a half-told
  // request would only leave the user guessing what was given back.
  auto thinning = runtime::blocking([home = state->context.home, bytes, seams = std::move(seams)] {
    return space::thin(bytes, home, seams);
  });
  auto outcome = co_await std::move(thinning);
  state->end();
  if (!outcome) co_return std::move(outcome).error();
  co_return std::move(outcome).value();
}

}  // namespace quorvel::desktop::commands
