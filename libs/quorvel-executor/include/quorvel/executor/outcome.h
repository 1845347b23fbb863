#pragma once
// The result of one action, put-back, emptying or archive restore, the options of a run of
// actions, and the journal entry that pairs an action with its journal operation.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/json.h"
#include "quorvel/core/model.h"
#include "quorvel/executor/fsops.h"
#include "quorvel/executor/plan.h"

namespace quorvel::executor::run {

// How a run of actions is carried out; one value for the whole plan.
struct ExecuteOptions {
  std::optional<std::int64_t> batch;  // the journal batch the plan's operations join
  std::filesystem::path trash_dir;    // the user's Trash folder
  core::CancellationToken cancel;
  bool dry_run = false;     // verify only: nothing is journalled or changed
  bool unattended = false;  // automatic rules: only actions needing no human judgement run
};

// How an action stands in the journal: under an operation id, not at all (dry run), or not
// because the journal write failed (with the error's text).
struct JournalEntry {
  struct Journalled {
    std::int64_t id = 0;
  };
  struct NotJournalled {};
  struct Failed {
    std::string error;
  };
  std::variant<Journalled, NotJournalled, Failed> value;

  // The operation id when journalled; every journal write of a runner goes there or nowhere.
  std::optional<std::int64_t> operation_id() const;
};

// The result of one action. JSON keys in the order declared; `archive` is left out when none.
struct ActionOutcome {
  std::filesystem::path target;
  core::OperationKind operation{};
  std::optional<std::int64_t> operation_id;
  core::OperationStatus status = core::OperationStatus::planned;
  std::string message;  // one sentence for the user
  std::uint64_t freed_bytes = 0;
  std::optional<std::filesystem::path> trashed_to;
  std::optional<std::string> recovery_ref;
  std::optional<std::int64_t> free_space_change;  // free bytes after minus before
  std::vector<std::string> failures;
  std::optional<std::filesystem::path> archive;

  // The outcome of an action before anything was tried: its target and operation, the
  // journal's operation id, status `planned`.
  static ActionOutcome start(const plan::PlannedAction& action, const JournalEntry& entry);
};

// Writes the outcome; a path that is not valid UTF-8 fails the write.
void write_json(core::JsonWriter& w, const ActionOutcome& outcome);

// Ends `outcome` for a file operation that failed: `aborted` when the item is no longer the one
// verified (replaced, a link or not a folder), `failed` for a system error, with the message
// "nothing was changed: " and the error's text. A move that happened but could not be checked
// (`Unconfirmed`) is `partially_failed`, with the error's text and where the folder went.
void fail_before_change(ActionOutcome& outcome, const fsops::FsError& error);

}  // namespace quorvel::executor::run
