#pragma once
// Undoing and finishing a Trash move from the history: putting a folder back where it came from
// (with an emulator's definition file that travelled inside it), and deleting for good a Trash
// entry this program made. Each runs as a journal operation of its own, under the clean lock the
// caller holds, on the caller's thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/core/cancel.h"
#include "quorvel/core/fs_identity.h"
#include "quorvel/core/result.h"
#include "quorvel/core/state/store.h"
#include "quorvel/executor/fsops.h"
#include "quorvel/executor/outcome.h"

namespace quorvel::executor::run {

// What a completed Trash move left in the journal.
struct TrashedRecord {
  std::filesystem::path target;                    // where the folder was
  std::filesystem::path trashed_to;                // its entry in the Trash
  std::optional<std::filesystem::path> companion;  // the definition file's original place
  core::FileId identity;                           // the folder's device and inode at the move
  std::uint64_t estimated_bytes = 0;
  // The entry as read right after the move; none in journals from before it was recorded, whose
  // entries are known by `identity` alone.
  std::optional<fsops::EntryStamp> stamp;
};

// Reads back the Trash move of operation `id`: it must have ended `succeeded`, name its
// original place, have gone to the Trash and recorded the folder's identity. Otherwise the
// message for the user ("no such operation", "only completed cleanups can be put back or
// emptied", ...), or the journal's or the JSON reader's error text. The stamp comes from the
// move's `trash:moved` event when it names the same entry and holds `changed_ns`.
quorvel::Result<TrashedRecord, std::string> trashed_record(core::Store& store, std::int64_t id);

// What the emptyings of a Trash move did to its entry, as far as the journal tells.
enum class Emptied : std::uint8_t {
  nothing,  // none ran, or each finished knowing it deleted nothing
  part,     // one finished having deleted some or all of it
  unknown,  // one is unfinished or left no `touched`: it may have deleted part of it
};

// What the emptyings of operation `id`'s Trash entry did: `part` when any says it deleted
// something, else `unknown` when any is unfinished or finished without a `touched` that reads
// false (an emptying recovery found never started reads false), else `nothing`.
quorvel::Result<Emptied, std::string> emptying_touched(core::Store& store, std::int64_t id);

// Puts the folder of the Trash move `id` back at its original place, never replacing what is
// there now, and only while the Trash entry is still the one the move left (its identity and,
// where the journal recorded them, its change and birth times), journalled as a
// `restore_from_trash` operation. A refusal before anything was
// journalled is a message; after that every result is the put-back's outcome. Nothing moves
// unless the journal shows the put-back as running. The folder it came from gone, or no longer
// a folder, is an aborted outcome naming that folder, the entry left in the Trash with its
// record. `hooks` are the file operations' test seams.
quorvel::Result<ActionOutcome, std::string> restore_from_trash(core::Store& store, std::int64_t id,
                                                               const fsops::Hooks& hooks = fsops::no_hooks());

// Deletes for good the Trash entry of the Trash move `id`, journalled as an `empty_from_trash`
// operation. The entry must lie directly in `trash_dir` (the Trash's `files` folder), carry the
// name this program gives Trash entries, still be the recorded folder (its identity and, where
// the journal recorded them, its change and birth times: an entry that reused the inode number
// is refused with an aborted outcome), and not have been put
// back or emptied. A refusal is a message, with nothing deleted or journalled; after that every
// result is the emptying's outcome, and its result document adds `touched`. Nothing is deleted
// unless the journal shows the emptying as running. `hooks` are the deletion's test seams.
quorvel::Result<ActionOutcome, std::string> empty_from_trash(core::Store& store, std::int64_t id,
                                                             const std::filesystem::path& trash_dir,
                                                             const core::CancellationToken& cancel,
                                                             const fsops::Hooks& hooks = fsops::no_hooks());

// Whether `name` has the form of this program's Trash entries: a non-empty head, then
// " (quorvel <digits>)" or " (quorvel <digits>-<digits>)" at its end, the last marker counting.
bool is_trash_entry_name(std::string_view name);

}  // namespace quorvel::executor::run
