#pragma once
// One row of the history the desktop shows: a journalled operation with what its plan and
// result say, whether what it moved to the Trash is still there, and (filled by the history
// command) the facts of its clean-up batch.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/error.h"
#include "quorvel/core/json.h"
#include "quorvel/core/model.h"
#include "quorvel/core/state/operations.h"
#include "quorvel/executor/plan.h"

namespace quorvel::desktop::commands {

using executor::plan::Disposal;

// One operation as the history shows it. JSON: an object with all 25 keys in declaration
// order; an absent value is null.
struct HistoryEntry {
  std::int64_t id = 0;
  core::OperationKind kind{};
  core::OperationStatus status{};
  std::optional<std::filesystem::path> target;
  std::optional<std::string> message;
  std::optional<std::uint64_t> freed_bytes;
  std::optional<std::filesystem::path> trashed_to;
  std::int64_t at_ms = 0;                 // the last status change
  std::optional<std::int64_t> batch;
  std::optional<std::uint64_t> bytes;     // the estimate recorded with the plan
  std::optional<Disposal> disposal;
  std::optional<std::int64_t> restores;   // a put-back: the operation it undid
  std::optional<bool> in_trash;           // the Trash entry is still there
  std::optional<std::int64_t> empties;    // an emptying: the operation whose Trash entry went
  std::optional<bool> touched;
  std::optional<core::Json> space;        // the batch's free-space check
  std::optional<std::string> source;      // the batch's source
  bool seen = true;
  std::optional<std::string> recovery_ref;
  std::optional<std::filesystem::path> repository;
  std::optional<std::string> branch;
  std::optional<std::string> label;
  std::optional<core::OperationStatus> was;  // the status an interruption left
  std::optional<bool> archived;              // an archive of the sessions is still there
  std::optional<bool> back_in_place;         // gone from the Trash: the folder itself is at its place again
  bool operator==(const HistoryEntry&) const = default;
};

// Turns one journal row into its entry, without batch facts (`space` and `source` null, `seen`
// true). Never fails: a plan or result that does not read, a missing key, or a value of another
// type (a fraction or a text where a whole number belongs, a negative size) leaves that value
// null. Looks at the file system for `in_trash` (the Trash entry, links not followed: true when
// it is there, false when it is not found, null when it can't be told) and, for
// `archive_sessions` only, `archived` (the result's `archive` is a regular file, links
// followed). For a Trash entry found gone (`in_trash` false) it also tells `back_in_place`: true
// when the folder the plan identified stands at its original path again, put back by other means
// (a file manager, trash-restore), false when anything else or nothing is there, null without a
// recorded identity. A folder made there later that reuses the inode number is no match: it was
// born after the operation was journalled, where the file system keeps birth times.
HistoryEntry history_entry(core::OperationRecord row);

// One entry per row, in row order.
std::vector<HistoryEntry> history_entries(std::vector<core::OperationRecord> rows);

// Writes the entry at the writer's position. A path that is not valid UTF-8 fails the write with
// "path contains invalid UTF-8 characters".
void write_json(core::JsonWriter& w, const HistoryEntry& entry);

// The JSON text of a list of entries, or the serialization error.
core::Result<std::string> to_json_text(const std::vector<HistoryEntry>& entries);

}  // namespace quorvel::desktop::commands
