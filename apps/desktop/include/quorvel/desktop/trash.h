#pragma once
// Deleting for good what this program moved to the Trash, and nothing else the Trash holds.
// `empty` deletes a given list of the program's Trash items under the cross-program clean lock
// (the `empty_trash` command and the automatic emptying both use it); `run_if_due` is the
// automatic emptying the scheduler runs on every tick when the user chose to empty the Trash
// after 7 or 30 days. Nothing is kept between calls: what is due is read from the journal each
// time.

#include <cstdint>
#include <functional>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/state/operations.h"
#include "quorvel/executor/outcome.h"

namespace quorvel::desktop::shell {
class App;
}

namespace quorvel::desktop::trash {

// Deletes the Trash entry of each operation in `ids`, in order, under the clean lock (after the
// settings check), on the caller's thread; the caller holds the job slot. Gives one outcome per
// id handled: the executor's, or, when it refused the item, an `aborted` `empty_from_trash`
// outcome carrying its message and nothing else. A cancelled `token` stops before the next id;
// the ids left get no outcome. When the lock can't be had (settings unreadable, another
// clean-up holds it, the lock fails) the result is that one aborted outcome with the lock's
// text. Needs the application's state (`app.state()`); without it, one aborted outcome.
std::vector<executor::run::ActionOutcome> empty(shell::App& app, const std::vector<std::int64_t>& ids,
                                                const core::CancellationToken& token);

// The operations whose Trash item is due for automatic emptying at `now_ms`, in the order of
// `rows` (the journal's operations, newest first), each judged as its history entry reads:
// finished moves whose entry is still in the Trash and at least `days` old, never put back and
// never emptied (nor tried), with no batch or one that passes `batch_passes(batch id)` (the
// caller's test: a "manual" or acknowledged batch passes; an unknown one or a failed query does
// not). Only rows that can still matter are read into entries (JSON parsed, the Trash looked
// at), and `batch_passes` is asked only for entries that pass every other test.
std::vector<std::int64_t> due(std::vector<core::OperationRecord> rows, std::int64_t now_ms, std::uint32_t days,
                              const std::function<bool(std::int64_t)>& batch_passes);

// The automatic emptying: with `trash_after_days` set and permanent deletion allowed, empties
// the due items under the job slot (only when it is free) and, when something was freed and
// `notify` is on, sends one notification ("Quorvel", the Trash-emptied text). Reports nothing;
// every failure ends it quietly until the next tick.
void run_if_due(shell::App& app);

}  // namespace quorvel::desktop::trash
