#pragma once
// Settling operations that a crash, a forced quit or a power loss left unfinished in the
// journal. Runs under the clean lock, before the holder's own work.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/error.h"
#include "quorvel/core/json.h"
#include "quorvel/core/model.h"
#include "quorvel/core/state/store.h"

namespace quorvel::executor::run {

// One operation recovery settled.
struct RecoveredOperation {
  std::int64_t operation_id = 0;
  core::OperationKind kind{};
  std::optional<std::string> target;  // the plan's `target` when it is a JSON string
  core::OperationStatus was{};        // the status it was found in
  std::optional<bool> target_exists;  // none without a target
  core::OperationStatus status{};     // the final status it was settled with
  bool operator==(const RecoveredOperation&) const = default;
};

// Writes the keys operation_id, kind, target, was, target_exists, status in this order.
void write_json(core::JsonWriter& w, const RecoveredOperation& op);

// Gives every planned, verifying or running operation of the journal a final status, oldest
// first, and returns what it settled. An emptying found planned never started, so its result
// says `touched` false and its Trash entry can still be put back or emptied; one found running
// gets no `touched`, since it may have deleted part of the entry. A journal error ends the run;
// what was settled stays so.
core::Result<std::vector<RecoveredOperation>> recover_interrupted(core::Store& store);

}  // namespace quorvel::executor::run
