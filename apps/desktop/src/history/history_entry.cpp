// One journal row read into a history entry, key by key, each by its type.

#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "quorvel/core/fs_identity.h"
#include "quorvel/desktop/history.h"
#include "quorvel/executor/fsops.h"

namespace quorvel::desktop::commands {

namespace {

namespace fs = std::filesystem;
using core::Json;

// A stored text that does not read is as good as none.
Json parse_or_null(std::string_view text) {
  auto parsed = core::parse_strict(text);
  return parsed ? std::move(*parsed) : Json();
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_at(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<fs::path> path_at(const Json& object, const char* key) {
  auto text = text_at(object, key);
  if (!text) return std::nullopt;
  return fs::path(std::move(*text));
}

// Whole numbers only: the reader keeps a fraction, and a negative size, as numbers of their own
// types, which fail here.
std::optional<std::uint64_t> unsigned_at(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

std::optional<std::int64_t> signed_at(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  return v->get<std::int64_t>();
}

std::optional<bool> bool_at(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// The name as a plain string, or as the one key of an object.
std::optional<Disposal> disposal_at(const Json& method) {
  const Json* v = member(method, "disposal");
  if (!v) return std::nullopt;
  Json name = *v;
  if (v->is_object() && v->size() == 1) name = v->begin().key();
  auto disposal = executor::plan::disposal_from_json(name);
  if (!disposal) return std::nullopt;
  return *disposal;
}

// The message, or the reason only when the result has no message key at all.
std::optional<std::string> message_of(const Json& result) {
  if (member(result, "message")) return text_at(result, "message");
  return text_at(result, "reason");
}

std::optional<core::OperationStatus> was_of(const Json& result) {
  if (bool_at(result, "interrupted") != true) return std::nullopt;
  const Json* v = member(result, "was");
  if (!v) return std::nullopt;
  auto status = core::operation_status_from_json(*v);
  if (!status) return std::nullopt;
  return *status;
}

std::optional<bool> still_in_trash(const std::optional<fs::path>& trashed_to) {
  if (!trashed_to) return std::nullopt;
  struct stat st {};
  if (::lstat(trashed_to->c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return std::nullopt;
}

std::optional<bool> archive_kept(core::OperationKind kind, const Json& result) {
  if (kind != core::OperationKind::archive_sessions) return std::nullopt;
  auto archive = path_at(result, "archive");
  if (!archive) return false;
  struct stat st {};
  return ::stat(archive->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder's identity as the plan recorded it, when it did.
std::optional<core::FileId> identity_in(const Json& plan) {
  const Json* fingerprint = member(plan, "fingerprint");
  const Json* id = fingerprint ? member(*fingerprint, "id") : nullptr;
  if (!id) return std::nullopt;
  auto read = core::file_id_from_json(*id);
  if (!read) return std::nullopt;
  return *read;
}

// Whether the folder `id` stands at `target` again. The plan identified the folder before the
// operation was journalled at `journalled_ms`, so the folder itself was born by then; a newcomer
// given the same inode number once the folder was deleted was born after its move.
bool folder_back(const fs::path& target, const core::FileId& id, std::int64_t journalled_ms) {
  auto stamp = executor::fsops::entry_stamp(target);
  if (!stamp || stamp->id != id) return false;
  return !stamp->born_ns || *stamp->born_ns / 1'000'000 <= journalled_ms;
}

std::optional<bool> back_in_place(const HistoryEntry& entry, const Json& plan, std::int64_t journalled_ms) {
  if (entry.in_trash != std::optional<bool>(false) || !entry.target) return std::nullopt;
  const auto id = identity_in(plan);
  if (!id) return std::nullopt;
  return folder_back(*entry.target, *id, journalled_ms);
}

void read_plan(HistoryEntry& entry, const Json& plan) {
  entry.target = path_at(plan, "target");
  entry.bytes = unsigned_at(plan, "estimated_bytes");
  const Json* method = member(plan, "method");
  if (method) {
    entry.disposal = disposal_at(*method);
    entry.repository = path_at(*method, "repository");
  }
  entry.restores = signed_at(plan, "restores");
  entry.empties = signed_at(plan, "empties");
  entry.branch = text_at(plan, "branch");
  entry.label = text_at(plan, "label");
}

void read_result(HistoryEntry& entry, const Json& result) {
  entry.trashed_to = path_at(result, "trashed_to");
  entry.message = message_of(result);
  entry.freed_bytes = unsigned_at(result, "freed_bytes");
  entry.touched = bool_at(result, "touched");
  entry.recovery_ref = text_at(result, "recovery_ref");
  entry.was = was_of(result);
}

}  // namespace

HistoryEntry history_entry(core::OperationRecord row) {
  HistoryEntry entry;
  entry.id = row.id;
  entry.kind = row.kind;
  entry.status = row.status;
  entry.batch = row.batch_id;
  entry.at_ms = row.updated_at;
  const Json plan = parse_or_null(row.plan_json);
  read_plan(entry, plan);
  const Json result = row.result_json ? parse_or_null(*row.result_json) : Json();
  read_result(entry, result);
  entry.in_trash = still_in_trash(entry.trashed_to);
  entry.back_in_place = back_in_place(entry, plan, row.created_at);
  entry.archived = archive_kept(entry.kind, result);
  return entry;
}

std::vector<HistoryEntry> history_entries(std::vector<core::OperationRecord> rows) {
  std::vector<HistoryEntry> entries;
  entries.reserve(rows.size());
  for (auto& row : rows) entries.push_back(history_entry(std::move(row)));
  return entries;
}

}  // namespace quorvel::desktop::commands
