#pragma once
// Pieces the put-back and the emptying share.

#include <optional>
#include <string>

#include "quorvel/core/json.h"
#include "quorvel/executor/outcome.h"
#include "quorvel/executor/putback.h"

namespace quorvel::executor::run::detail {

// The outcome as a generic JSON value, for a result document; none when it can't be written.
std::optional<core::Json> outcome_document(const ActionOutcome& outcome);

// The message of a write that the journal must take before anything on disk changes.
inline std::string journal_refused(const std::string& error) {
  return "could not write the journal, so nothing was done: " + error;
}

// Why the Trash entry of `record` is not the one the move left, when its recorded stamp says
// so: "it was made at another time" (the birth times differ), or, where no birth time is kept,
// "it changed after Quorvel moved it there" (the change times differ). None when the
// record has no stamp, or when the entry can't be read or is another file, which the identity
// check of the deletion or move that follows reports.
std::optional<std::string> entry_not_as_left(const TrashedRecord& record);

}  // namespace quorvel::executor::run::detail
