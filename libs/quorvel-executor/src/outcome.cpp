// Action outcomes and their JSON.

#include "quorvel/executor/outcome.h"

namespace quorvel::executor::run {

// Only the `Journalled` alternative carries an id; any other state of the entry gives none, which
// the JSON shows as null.
std::optional<std::int64_t> JournalEntry::operation_id() const {
  if (const auto* j = std::get_if<Journalled>(&value)) return j->id;
  return std::nullopt;
}

// Fills in only what is known before the action runs; status, message and the rest keep their
// defaults until a later step sets them.
ActionOutcome ActionOutcome::start(const plan::PlannedAction& action, const JournalEntry& entry) {
  ActionOutcome outcome;
  outcome.target = action.target.path();
  outcome.operation = action.assessment.operation;
  outcome.operation_id = entry.operation_id();
  return outcome;
}

void write_json(core::JsonWriter& w, const ActionOutcome& o) {
  w.begin_object();
  w.key("target").path(o.target);
  w.key("operation");
  core::write_json(w, o.operation);
  w.key("operation_id").optional_integer(o.operation_id);
  w.key("status");
  core::write_json(w, o.status);
  w.key("message").string(o.message);
  w.key("freed_bytes").unsigned_integer(o.freed_bytes);
  w.key("trashed_to");
  if (o.trashed_to) w.path(*o.trashed_to);
  else w.null();
  w.key("recovery_ref").optional_string(o.recovery_ref);
  w.key("free_space_change").optional_integer(o.free_space_change);
  w.key("failures").begin_array();
  for (const auto& f : o.failures) w.string(f);
  w.end_array();
  // Unlike `trashed_to`, which is written as null when absent, this key is left out altogether.
  if (o.archive) w.key("archive").path(*o.archive);
  w.end_object();
}

// Call this only while the target is still untouched: except for `Unconfirmed`, the message
// promises that nothing was changed.
void fail_before_change(ActionOutcome& outcome, const fsops::FsError& error) {
  if (error.kind() == fsops::FsError::Kind::Unconfirmed) {
    // The folder left its place: saying "nothing was changed" would hide where it went.
    outcome.status = core::OperationStatus::partially_failed;
    outcome.message = error.message();
    outcome.trashed_to = error.moved_to();
    return;
  }
  // An `Io` error means the system refused or failed, so the action failed; every other kind that
  // gets here ends it as aborted.
  const bool not_the_item = error.kind() != fsops::FsError::Kind::Io;
  outcome.status = not_the_item ? core::OperationStatus::aborted : core::OperationStatus::failed;
  outcome.message = "nothing was changed: " + error.message();
}

}  // namespace quorvel::executor::run
