#pragma once
// The History view's commands: the newest journalled operations with the facts of their
// clean-up batch (`history`), undoing a clean-up by putting its folder back from the Trash
// (`restore`) or its archived conversations back into their project (`restore_archive`),
// marking batches as seen (`acknowledge_batches`) and handing out, once, what an interruption
// left unfinished (`recovery_notices`).
//
// Put-back and archive restore are jobs: they wait in line for the job slot, then run under the
// cross-program clean lock on their own journal connection, and write "put_back" /
// "restore_archive" (one line per outcome) or "put_back_failed" / "restore_archive_failed" to
// the application log. They send no event: the interface reloads the history itself.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quorvel/desktop/history.h"
#include "quorvel/desktop/runtime.h"
#include "quorvel/executor/outcome.h"
#include "quorvel/executor/recovery.h"
#include "quorvel/ops/text_result.h"

namespace quorvel::desktop {
class AppState;
}
namespace quorvel::desktop::dispatch {
class Dispatcher;
}

namespace quorvel::desktop::commands {

// Rows `history` gives when the interface names no limit.
inline constexpr std::uint64_t kHistoryDefaultLimit = 200;
// Batch ids one `acknowledge_batches` call records; the rest are ignored.
inline constexpr std::size_t kAcknowledgeAtMost = 1000;

// The newest `limit` operations (200 when none), newest first, each made by `history_entry` and
// given its batch's free-space record, source and whether the user has seen it ("manual"
// batches always count as seen, others once acknowledged). Holds "store lock" throughout.
// Fails with the journal's text when the operations can't be read; batch facts that can't be
// read are left out.
ops::TextResult<std::vector<HistoryEntry>> history(AppState& state, std::optional<std::uint64_t> limit);

// Puts the folder of the Trash move `operation_id` back at its original place: waits in line
// for the job slot, then under the clean lock (after the settings check and the settling of
// interrupted operations) runs the executor's put-back. Gives its outcome, or the text of what
// stopped it: "Another scan or cleanup is still running." (nothing logged), the settings or
// clean lock refusal, the journal's or the executor's text ("something new is at the original
// place; nothing was moved"), each logged as "put_back_failed". Await it on the run-time.
runtime::Task<ops::TextResult<executor::run::ActionOutcome>> restore(std::shared_ptr<AppState> state,
                                                                     std::int64_t operation_id);

// The same for the conversations archived by the `archive_sessions` operation `operation_id`,
// the archive going to the Trash of the state's home folder afterwards; failures are logged as
// "restore_archive_failed" (the job-slot refusal excepted), success as "restore_archive".
runtime::Task<ops::TextResult<executor::run::ActionOutcome>> restore_archive(std::shared_ptr<AppState> state,
                                                                             std::int64_t operation_id);

// Records each batch id as acknowledged now, in the order given, the first 1000 only (an
// earlier acknowledgement time stays). Stops at the first failure with the journal's text; the
// ids recorded before it stay recorded.
ops::TextResult<void> acknowledge_batches(AppState& state, const std::vector<std::int64_t>& batches);

// Takes out every operation settled after an interruption and not handed out yet, leaving none.
std::vector<executor::run::RecoveredOperation> recovery_notices(AppState& state);

// Binds `history`, `restore`, `restore_archive`, `acknowledge_batches` and `recovery_notices`.
void bind_putback_commands(dispatch::Dispatcher& dispatcher);

}  // namespace quorvel::desktop::commands
