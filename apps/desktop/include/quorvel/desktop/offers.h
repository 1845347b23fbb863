#pragma once
// Handing out the pending offer to clean (`take_offer`) and deleting for good the items the
// program itself moved to the Trash (`empty_trash`). An offer is handed out at most once and
// only while it still fits the last scan; emptying runs under the job slot, and the clean lock
// is taken inside the Trash module.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "quorvel/desktop/offer.h"
#include "quorvel/desktop/runtime.h"
#include "quorvel/desktop/shell/app.h"
#include "quorvel/desktop/space.h"
#include "quorvel/executor/outcome.h"
#include "quorvel/ops/text_result.h"

namespace quorvel::desktop {
class AppState;
}

namespace quorvel::desktop::dispatch {
class Dispatcher;
}

namespace quorvel::desktop::commands {

inline constexpr std::string_view kNothingToEmptyText = "Nothing to empty.";
inline constexpr std::string_view kNoEmptyingText =
    "Your organization turned off permanent deletion, which emptying the Trash is.";
// An offer this many milliseconds old, or older, no longer fits what the user sees.
inline constexpr std::int64_t kOfferStaleMs = 10'800'000;
// The most Trash items one call empties.
inline constexpr std::size_t kMostEmptied = 10'000;

// Takes the pending offer out of the state, so it is handed out once whatever the answer. None
// without one. The offer comes back unchanged while a scan output is kept, its report is the
// one the offer was made from and the offer is less than three hours old (by the state's
// clock); otherwise an offer without batches is dropped, and one whose automatic runs already
// made batches comes back with no paths and no sessions, so only its worktrees and batches
// remain to be shown. Takes "offer lock", then "scan lock".
std::optional<Offer> take_offer(AppState& state);

// What emptying is told besides the application handle: the free-space reading and the waits
// of the checks that follow.
struct EmptySeams {
  space::Seams space;
};

// Deletes for good the Trash items of the journal operations `ids`: "Nothing to empty." for no
// id or more than 10,000, the organisation's refusal when it turned permanent deletion off,
// then the job slot's wait (its text on failure), then the Trash module on the blocking pool.
// Logs every outcome as "empty_trash" and starts the free-space checks. Gives one outcome per
// item handled; a refused clean lock or unreadable settings come back as one aborted outcome.
runtime::Task<ops::TextResult<std::vector<executor::run::ActionOutcome>>> empty_trash(shell::App& app,
                                                                                        std::vector<std::int64_t> ids,
                                                                                        EmptySeams seams = {});

// Binds `take_offer` and `empty_trash`.
void bind_offer_commands(dispatch::Dispatcher& dispatcher, EmptySeams seams = {});

}  // namespace quorvel::desktop::commands
