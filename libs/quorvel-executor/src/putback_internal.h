#pragma once
// Pieces the put-back and the emptying share.

#include <optional>
#include <string>

#include "quorvel/core/json.h"
#include "quorvel/executor/outcome.h"

namespace quorvel::executor::run::detail {

// The outcome as a generic JSON value, for a result document; none when it can't be written.
std::optional<core::Json> outcome_document(const ActionOutcome& outcome);

// The message of a write that the journal must take before anything on disk changes.
inline std::string journal_refused(const std::string& error) {
  return "could not write the journal, so nothing was done: " + error;
}

}  // namespace quorvel::executor::run::detail
