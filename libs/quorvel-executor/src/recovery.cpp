// Recovery of operations left unfinished by a crash or a forced quit. The operation's own events
// and the disk tell how far it got: a Trash move that happened is settled as done with the place
// it went to, one whose folder never left its place as not started (the record it may have
// written for the Trash dropped); a deletion whose folder is gone as done; a recovery ref that was
// made stays in the result, and an archive is looked for under the name the archiving wrote down.

#include "quorvel/executor/recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fsops_internal.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/fs_identity.h"
#include "quorvel/executor/archive.h"
#include "quorvel/executor/archive_write.h"
#include "quorvel/executor/remove_folder.h"

namespace quorvel::executor::run {

namespace fs = std::filesystem;
using core::Json;
using core::OperationKind;
using core::OperationStatus;

void write_json(core::JsonWriter& w, const RecoveredOperation& op) {
  w.begin_object();
  w.key("operation_id").integer(op.operation_id);
  w.key("kind");
  core::write_json(w, op.kind);
  w.key("target").optional_string(op.target);
  w.key("was");
  core::write_json(w, op.was);
  w.key("target_exists");
  if (op.target_exists) w.boolean(*op.target_exists);
  else w.null();
  w.key("status");
  core::write_json(w, op.status);
  w.end_object();
}

namespace {

// A JSON text, or null when it does not parse.
Json parse_or_null(const std::string& text) {
  auto parsed = core::parse_strict(text);
  return parsed ? std::move(*parsed) : Json();
}

std::optional<std::string> string_at(const Json& doc, const char* pointer) {
  const Json::json_pointer at(pointer);
  if (!doc.is_object() || !doc.contains(at)) return std::nullopt;
  const Json& v = doc.at(at);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::optional<core::FileId> identity_in(const Json& plan) {
  if (!plan.is_object() || !plan.contains("fingerprint") || !plan["fingerprint"].is_object()) return std::nullopt;
  const Json& fp = plan["fingerprint"];
  if (!fp.contains("id")) return std::nullopt;
  auto id = core::file_id_from_json(fp["id"]);
  if (!id) return std::nullopt;
  return *id;
}

// The operation's events with their details parsed (a detail that does not parse reads null).
struct Step {
  std::string name;
  Json detail;
};

std::vector<Step> steps_of(core::Store& store, std::int64_t id) {
  std::vector<Step> out;
  auto events = store.events(id);
  if (!events) return out;  // without events the operation is settled by its status alone
  for (auto& e : *events) out.push_back({std::move(e.step), parse_or_null(e.detail_json)});
  return out;
}

// The detail of the last event named `name`, or none.
const Json* last_detail(const std::vector<Step>& steps, std::string_view name) {
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if (it->name == name) return &it->detail;
  }
  return nullptr;
}

// The entry of `trash_dir` that is the folder `id`, found by identity: the move's rename may
// have happened without its event being written.
std::optional<fs::path> find_in_trash(const fs::path& trash_dir, const core::FileId& id) {
  auto dir = fsops::open_folder(trash_dir);
  if (!dir) return std::nullopt;
  const int fd = ::dup(dir->get());
  if (fd < 0) return std::nullopt;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return std::nullopt;
  }
  std::optional<fs::path> found;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (static_cast<std::uint64_t>(st.st_dev) == id.dev && static_cast<std::uint64_t>(st.st_ino) == id.ino) {
      found = trash_dir / name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// A companion file whose folder stayed where it was (the move or deletion never happened, or a
// put-back brought the folder home) still lies inside it under the marker name: it goes back
// beside the folder, unless something took its place meanwhile. The folder must still be the
// one the plan identified; nothing here follows a link.
void put_companion_back(const fs::path& folder, const core::FileId& id, const fs::path& companion) {
  auto verified = fsops::open_verified(folder, id);
  if (!verified) return;
  const std::string marker(kCompanionMarker);
  struct stat st {};
  if (::fstatat(verified->folder.get(), marker.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  auto split = fsops::split_path(companion);
  if (!split) return;
  auto parent = fsops::open_folder(split->parent);
  if (!parent) return;
  (void)fsops::rename_exclusive(verified->folder.get(), marker, parent->get(), split->name);
}

bool is_trash_removal(const Json& plan) {
  return string_at(plan, "/method/kind") == "remove_folder" && string_at(plan, "/method/disposal") == "trash";
}

bool is_deletion(const Json& plan) {
  return string_at(plan, "/method/kind") == "remove_folder" && string_at(plan, "/method/disposal") == "delete";
}

// Whether the folder `id` still stands at `target`, not followed if a link.
bool still_in_place(const fs::path& target, const core::FileId& id) {
  struct stat st {};
  return ::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == id.dev &&
         static_cast<std::uint64_t>(st.st_ino) == id.ino;
}

bool absent(const fs::path& target) {
  struct stat st {};
  return ::lstat(target.c_str(), &st) != 0 && errno == ENOENT;
}

// The text of the small regular file `name` in the open folder `dir`; none otherwise.
std::optional<std::string> small_file_at(int dir, const std::string& name) {
  core::Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 65536) return std::nullopt;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  const ssize_t n = ::read(fd.get(), text.data(), text.size());
  if (n < 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// Drops the records that a Trash move of `target` into `trash_dir` wrote before it was cut
// short: an `info/<name> (quorvel <ms>).trashinfo` naming the target, whose entry never came into
// `files`. File managers would list it as a ghost.
void drop_unfilled_records(const fs::path& trash_dir, const fs::path& target) {
  auto files = fsops::open_folder(trash_dir);
  auto info = fsops::open_folder(trash_dir.parent_path() / "info");
  if (!files || !info) return;
  const std::string prefix = target.filename().native() + " (quorvel ";
  const std::string suffix = ").trashinfo";
  const std::string record = fsops::trash_info(target, 0);
  const std::string path_line = record.substr(0, record.find("\nDeletionDate=") + 1);
  const int fd = ::dup(info->get());
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  std::vector<std::string> ghosts;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    const std::string entry = name.substr(0, name.size() - std::string(".trashinfo").size());
    struct stat st {};
    if (::fstatat(files->get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) continue;
    const auto text = small_file_at(info->get(), name);
    if (text && text->starts_with(path_line)) ghosts.push_back(name);
  }
  ::closedir(d);
  for (const std::string& name : ghosts) ::unlinkat(info->get(), name.c_str(), 0);
}

bool plain_file_at(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What the events say about the settling, added to the result and perhaps changing the status.
struct Findings {
  std::optional<OperationStatus> status;  // overrides the status of the table when set
  Json extra = Json::object();
};

// A folder removal to the Trash: done when the move's event was written or when the folder is
// found in the Trash folder the start event named; a companion left behind goes back.
Findings settle_trash_move(const Json& plan, const std::vector<Step>& steps) {
  Findings f;
  const auto id = identity_in(plan);
  if (!id) return f;
  // The event's path is checked against the identity: a name that is not UTF-8 was written with
  // replacement characters, and the entry is then found by its identity like an unwritten one.
  std::optional<fs::path> trashed;
  if (const Json* moved = last_detail(steps, "trash:moved")) {
    if (auto to = string_at(*moved, "/to")) {
      struct stat st {};
      if (::lstat(to->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == id->dev &&
          static_cast<std::uint64_t>(st.st_ino) == id->ino) {
        trashed = fs::path(*to);
      }
    }
  }
  if (!trashed) {
    if (const Json* start = last_detail(steps, "trash:start")) {
      if (auto dir = string_at(*start, "/trash")) trashed = find_in_trash(*dir, *id);
    }
  }
  if (trashed) {
    f.status = OperationStatus::succeeded;
    // A name that is not UTF-8 can't be written, as with an outcome; put-back then refuses.
    if (auto text = core::path_json(*trashed)) f.extra["trashed_to"] = std::move(*text);
    return f;
  }
  const auto target = string_at(plan, "/target");
  if (!target) return f;
  if (const Json* start = last_detail(steps, "trash:start")) {
    if (auto dir = string_at(*start, "/trash")) drop_unfilled_records(*dir, *target);
  }
  // The rename never happened: the folder never left its place.
  if (still_in_place(*target, *id)) {
    f.status = OperationStatus::aborted;
    f.extra["touched"] = false;
  }
  return f;
}

// A deletion for good: done when the folder is gone after its start event (its top folder goes
// last, once everything in it went); never started when it is in place with no start event. In
// place after its start, part of it may be gone: that stays a failure.
Findings settle_deletion(const Json& plan, const std::vector<Step>& steps) {
  Findings f;
  const auto id = identity_in(plan);
  const auto target = string_at(plan, "/target");
  if (!id || !target) return f;
  const bool started = last_detail(steps, "delete:start") != nullptr;
  if (started && absent(*target)) {
    f.status = OperationStatus::succeeded;
    f.extra["message"] = "deleted";
  } else if (!started && still_in_place(*target, *id)) {
    f.status = OperationStatus::aborted;
    f.extra["touched"] = false;
  }
  return f;
}

// An archiving: its archive is where `archive:write` said (an earlier archive may have held the
// plain name, so the written one carries the time), else under the name derived from the plan.
Findings settle_archive(const core::OperationRecord& op, const Json& plan, const std::vector<Step>& steps) {
  Findings f;
  std::optional<fs::path> archive_path;
  const auto dir = string_at(plan, "/method/archive_dir");
  const auto project = string_at(plan, "/target");
  if (!dir || !project || dir->empty()) return f;
  // Only an archive in the plan's own folder counts, and only its half-written sibling is deleted.
  if (const Json* write = last_detail(steps, "archive:write")) {
    if (auto p = string_at(*write, "/archive")) {
      const fs::path named(*p);
      const std::string name = named.filename().native();
      if (named.parent_path().lexically_normal() == (fs::path(*dir) / name).parent_path().lexically_normal() && name.size() > 7 &&
          name.ends_with(".tar.gz")) {
        archive_path = named;
      }
    }
  }
  if (!archive_path) archive_path = fs::path(*dir) / plan::archive_name(*project, op.id);
  if (!archive_path) return f;
  (void)::unlink(archive::partial_path(*archive_path).c_str());
  if (plain_file_at(*archive_path) && archive::read_back(*archive_path)) {
    if (auto text = core::path_json(*archive_path)) f.extra["archive"] = std::move(*text);
  }
  return f;
}

// The folder, identity and companion of a removal this operation did or undid, if it had one.
struct CompanionPlace {
  fs::path folder;
  core::FileId id;
  fs::path companion;
};

std::optional<CompanionPlace> companion_place(core::Store& store, const core::OperationRecord& op, const Json& plan) {
  Json removal = plan;
  if (op.kind == OperationKind::restore_from_trash) {
    // A put-back names the operation it undoes; that plan holds the folder and its companion.
    if (!plan.is_object() || !plan.contains("restores") || !plan["restores"].is_number_integer()) return std::nullopt;
    auto undone = store.operation(plan["restores"].get<std::int64_t>());
    if (!undone || !*undone) return std::nullopt;
    removal = parse_or_null((*undone)->plan_json);
  }
  const auto folder = string_at(removal, "/target");
  const auto companion = string_at(removal, "/companion");
  const auto id = identity_in(removal);
  if (!folder || !companion || !id) return std::nullopt;
  return CompanionPlace{*folder, *id, *companion};
}

}  // namespace

core::Result<std::vector<RecoveredOperation>> recover_interrupted(core::Store& store) {
  const auto unfinished = TRY(store.unfinished_operations());
  std::vector<RecoveredOperation> settled;
  for (const auto& op : unfinished) {
    const Json plan = parse_or_null(op.plan_json);
    const auto steps = steps_of(store, op.id);

    Findings found;
    // Only an operation found running may have acted; one planned or verifying never did.
    if (op.kind == OperationKind::archive_sessions) found = settle_archive(op, plan, steps);
    else if (is_trash_removal(plan)) found = settle_trash_move(plan, steps);
    else if (is_deletion(plan) && op.status == OperationStatus::running) found = settle_deletion(plan, steps);
    // An emptying deletes nothing before the journal shows it running: one never started left
    // its entry whole, to be put back or emptied later. One found running may have deleted part
    // of it, which no `touched` is written for.
    if (op.kind == OperationKind::empty_from_trash && op.status == OperationStatus::planned) {
      found.extra["touched"] = false;
    }
    if (const Json* ref = last_detail(steps, "recovery-ref")) {
      if (auto name = string_at(*ref, "/ref")) found.extra["recovery_ref"] = *name;
    }
    // Settled as never started only from `running`: a planned or verifying one is aborted anyway.
    if (found.status == OperationStatus::aborted && op.status != OperationStatus::running) found.extra.erase("touched");
    if (found.status != OperationStatus::succeeded) {
      if (auto place = companion_place(store, op, plan)) {
        put_companion_back(place->folder, place->id, place->companion);
        // A companion that could not go back left its place: the removal did start.
        struct stat st {};
        if (found.status == OperationStatus::aborted &&
            ::lstat((place->folder / std::string(kCompanionMarker)).c_str(), &st) == 0) {
          found.status.reset();
          found.extra.erase("touched");
        }
      }
    }

    RecoveredOperation rec;
    rec.operation_id = op.id;
    rec.kind = op.kind;
    rec.was = op.status;
    rec.target = string_at(plan, "/target");
    if (rec.target) {
      struct stat st {};
      rec.target_exists = ::stat(rec.target->c_str(), &st) == 0;
    }
    const Json exists = rec.target_exists ? Json(*rec.target_exists) : Json();
    TRY(store.append_event(op.id, "recovered", Json{{"target_exists", exists}}));

    // What the operation already recorded as its result is kept; the recovery's keys go on top.
    Json result = op.result_json ? parse_or_null(*op.result_json) : Json();
    if (!result.is_object()) result = Json::object();
    for (auto& [key, value] : found.extra.items()) result[key] = value;
    result["interrupted"] = true;
    result["target_exists"] = exists;
    result["was"] = core::to_json(op.status);

    const OperationStatus status =
        found.status ? *found.status
                     : (op.status == OperationStatus::running ? OperationStatus::failed : OperationStatus::aborted);
    TRY(store.set_operation_status(op.id, status, result));
    rec.status = status;
    settled.push_back(std::move(rec));
  }
  return settled;
}

}  // namespace quorvel::executor::run
