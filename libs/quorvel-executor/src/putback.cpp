// Put-back from the Trash: the journal's record of a Trash move read back, the emptyings that
// block a put-back, and the journalled move of the folder (and its definition file) home.

#include "quorvel/executor/putback.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "fsops_internal.h"
#include "putback_internal.h"
#include "putback_seam.h"
#include "quorvel/core/error.h"
#include "quorvel/core/text.h"
#include "quorvel/executor/remove_folder.h"
#include "run_events.h"

namespace quorvel::executor::run {

namespace fs = std::filesystem;
using core::Json;
using core::OperationStatus;

namespace detail {

std::optional<Json> outcome_document(const ActionOutcome& outcome) {
  core::JsonWriter w;
  write_json(w, outcome);
  auto text = std::move(w).finish();
  if (!text) return std::nullopt;
  auto parsed = core::parse_strict(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::string> entry_not_as_left(const TrashedRecord& record) {
  if (!record.stamp) return std::nullopt;
  const auto now = fsops::entry_stamp(record.trashed_to);
  if (!now || now->id != record.stamp->id) return std::nullopt;
  // The birth time settles it where the file system keeps one: the entry may since have changed
  // as any folder does (a file taken out, a flag set), but a newcomer was made after the move.
  if (record.stamp->born_ns && now->born_ns) {
    if (*now->born_ns == *record.stamp->born_ns) return std::nullopt;
    return "it was made at another time";
  }
  // Without it, any change since the move may be a newcomer's making, so only none passes.
  if (now->changed_ns != record.stamp->changed_ns) return "it changed after Quorvel moved it there";
  return std::nullopt;
}

}  // namespace detail

namespace {

using Said = std::string;

const Json* member(const Json& doc, const char* key) {
  if (!doc.is_object()) return nullptr;
  const auto it = doc.find(key);
  return it == doc.end() ? nullptr : &*it;
}

std::optional<core::FileId> file_id(const Json& plan) {
  const Json* fingerprint = member(plan, "fingerprint");
  const Json* id = fingerprint ? member(*fingerprint, "id") : nullptr;
  const Json* dev = id ? member(*id, "dev") : nullptr;
  const Json* ino = id ? member(*id, "ino") : nullptr;
  if (!dev || !ino || !dev->is_number_unsigned() || !ino->is_number_unsigned()) return std::nullopt;
  return core::FileId{dev->get<std::uint64_t>(), ino->get<std::uint64_t>()};
}

// The stamp the Trash move `id` recorded for its entry `trashed_to` right after moving it, or
// none when its journal is older than that record. Fails with the journal's error.
quorvel::Result<std::optional<fsops::EntryStamp>, std::string> recorded_stamp(core::Store& store, std::int64_t id,
                                                                             const fs::path& trashed_to,
                                                                             const core::FileId& identity) {
  auto events = store.events(id);
  if (!events) return events.error().message();
  std::optional<fsops::EntryStamp> stamp;
  for (const auto& event : *events) {
    if (event.step != "trash:moved") continue;
    auto detail = core::parse_strict(event.detail_json);
    if (!detail) continue;
    const Json* to = member(*detail, "to");
    const Json* changed = member(*detail, "changed_ns");
    if (!to || !to->is_string() || to->get<std::string>() != trashed_to.native()) continue;
    if (!changed || !changed->is_number_integer()) continue;
    stamp = fsops::EntryStamp{identity, changed->get<std::int64_t>(), std::nullopt};
    if (const Json* born = member(*detail, "born_ns"); born && born->is_number_integer()) {
      stamp->born_ns = born->get<std::int64_t>();
    }
  }
  return stamp;
}

// Brings the definition file that travelled inside the restored folder back to its own place,
// relative to the folder just put back and never replacing a file made there meanwhile. Gives
// the message of the put-back.
std::string companion_home(const TrashedRecord& record) {
  const std::string done = "put back from the Trash";
  const std::string marker(kCompanionMarker);
  const std::string shown = core::text::display(*record.companion);
  const auto not_back = [&](const std::string& why) { return done + ", but " + shown + " could not go back: " + why; };
  const auto made_again = [&] {
    return done + "; " + shown + " was made again meanwhile, so the old one stays in the folder as " + marker;
  };

  auto folder = fsops::open_verified(record.target, record.identity);
  if (!folder) return not_back(folder.error().message());
  struct stat st {};
  if (::fstatat(folder->folder.get(), marker.c_str(), &st, 0) != 0) {
    return errno == ENOENT ? done : not_back(core::os_error_text(errno));
  }
  auto split = fsops::split_path(*record.companion);
  if (!split) return not_back(split.error().message());
  auto parent = fsops::open_folder(split->parent);
  if (!parent) return not_back(parent.error().message());
  if (::fstatat(parent->get(), split->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return made_again();
  const int error = fsops::rename_exclusive(folder->folder.get(), marker, parent->get(), split->name);
  if (error == EEXIST) return made_again();
  if (error != 0) return not_back(core::os_error_text(error));
  return done;
}

// Why the folder can't go back into the folder it came from, naming that folder.
std::string no_way_home(const fs::path& target, int os_error) {
  auto split = fsops::split_path(target);
  const std::string parent = core::text::display(split ? split->parent : target.parent_path());
  const std::string nothing_moved = "; nothing was moved";
  if (os_error == ENOENT) return "the folder it came from no longer exists: " + parent + nothing_moved;
  // A link is not followed, so a link in its place is no folder either.
  if (os_error == ENOTDIR || os_error == ELOOP) {
    return "the folder it came from is no longer a folder: " + parent + nothing_moved;
  }
  return "the folder it came from can't be opened: " + parent + " (" + core::os_error_text(os_error) + ")" +
         nothing_moved;
}

}  // namespace

quorvel::Result<TrashedRecord, std::string> trashed_record(core::Store& store, std::int64_t id) {
  auto row = store.operation(id);
  if (!row) return row.error().message();
  if (!*row) return Said("no such operation");
  const core::OperationRecord& op = **row;
  if (op.status != OperationStatus::succeeded) return Said("only completed cleanups can be put back or emptied");

  auto plan = core::parse_strict(op.plan_json);
  if (!plan) return plan.error().message();
  Json result = nullptr;
  if (op.result_json) {
    auto parsed = core::parse_strict(*op.result_json);
    if (!parsed) return parsed.error().message();
    result = std::move(*parsed);
  }

  const Json* target = member(*plan, "target");
  if (!target || !target->is_string()) return Said("the journal has no original location");
  const Json* trashed_to = member(result, "trashed_to");
  if (!trashed_to || !trashed_to->is_string()) return Said("this cleanup did not use the Trash");
  const auto identity = file_id(*plan);
  if (!identity) return Said("the journal has no identity for this folder");

  TrashedRecord record;
  record.target = target->get<std::string>();
  record.trashed_to = trashed_to->get<std::string>();
  if (const Json* companion = member(*plan, "companion"); companion && companion->is_string()) {
    record.companion = fs::path(companion->get<std::string>());
  }
  record.identity = *identity;
  auto stamp = recorded_stamp(store, id, record.trashed_to, record.identity);
  if (!stamp) return std::move(stamp).error();
  record.stamp = std::move(*stamp);
  if (const Json* bytes = member(*plan, "estimated_bytes"); bytes && bytes->is_number_unsigned()) {
    record.estimated_bytes = bytes->get<std::uint64_t>();
  }
  return record;
}

quorvel::Result<Emptied, std::string> emptying_touched(core::Store& store, std::int64_t id) {
  auto emptyings = store.operations_referring_to(core::OperationKind::empty_from_trash, "empties", id);
  if (!emptyings) return emptyings.error().message();
  Emptied said = Emptied::nothing;
  for (const auto& op : *emptyings) {
    // Harmless only when finished and known to have deleted nothing; anything else (still
    // running, interrupted, a result that doesn't read) may have deleted part of the entry.
    Json result;
    if (core::is_final(op.status) && op.result_json) {
      if (auto parsed = core::parse_strict(*op.result_json)) result = std::move(*parsed);
    }
    const Json* touched = member(result, "touched");
    if (!touched || !touched->is_boolean()) {
      said = Emptied::unknown;
    } else if (touched->get<bool>()) {
      return Emptied::part;
    }
  }
  return said;
}

quorvel::Result<ActionOutcome, std::string> restore_from_trash(core::Store& store, std::int64_t id,
                                                               const fsops::Hooks& hooks) {
  auto record = trashed_record(store, id);
  if (!record) return std::move(record).error();
  auto emptied = emptying_touched(store, id);
  if (!emptied) return std::move(emptied).error();
  if (*emptied == Emptied::part) return Said("part of it was already deleted from the Trash, so it cannot be put back");
  if (*emptied == Emptied::unknown) {
    return Said("an emptying of it was interrupted, so it may have been partly deleted from the Trash and cannot be "
                "put back");
  }

  // Both paths came out of the journal's JSON, so they are valid UTF-8.
  const Json from(record->trashed_to.native());
  const Json to(record->target.native());
  const Json plan{{"from", from}, {"restores", id}, {"target", to}};
  auto op = store.create_operation_in(core::OperationKind::restore_from_trash, plan, std::nullopt);
  if (!op) return op.error().message();

  ActionOutcome outcome;
  outcome.target = record->target;
  outcome.operation = core::OperationKind::restore_from_trash;
  outcome.operation_id = *op;
  outcome.status = OperationStatus::running;
  const auto settle = [&] {
    (void)store.set_operation_status(*op, outcome.status, detail::outcome_document(outcome).value_or(nullptr));
    return outcome;
  };

  // Nothing moves unless the journal shows the put-back as started.
  if (auto running = store.set_operation_status(*op, OperationStatus::running, std::nullopt); !running) {
    outcome.status = OperationStatus::aborted;
    outcome.message = detail::journal_refused(running.error().message());
    return settle();
  }
  (void)store.append_event(*op, "restore:start", Json{{"from", from}, {"to", to}});

  if (auto change = detail::entry_not_as_left(*record)) {
    outcome.status = OperationStatus::aborted;
    outcome.message = "the entry in the Trash is not the one Quorvel left there (" + *change + "); nothing was moved";
    return settle();
  }
  auto moved = fsops::move_back(record->trashed_to, record->identity, record->target, hooks);
  if (!moved) {
    const auto& error = moved.error();
    outcome.status = OperationStatus::aborted;
    if (error.kind() == fsops::FsError::Kind::Io && error.os_error() == EEXIST) {
      outcome.message = "something new is at the original place; nothing was moved";
    } else if (error.kind() == fsops::FsError::Kind::Destination) {
      outcome.message = no_way_home(record->target, error.os_error());
    } else if (error.kind() == fsops::FsError::Kind::Io && error.os_error() == ENOENT) {
      outcome.message = "it is no longer in the Trash";
    } else if (error.kind() == fsops::FsError::Kind::Unconfirmed) {
      // It left the Trash: "nothing was moved" would be untrue.
      outcome.status = OperationStatus::partially_failed;
      outcome.message = error.message();
    } else {
      const fs::path home = record->target.parent_path();
      outcome.message = "nothing was moved: " + fsops::with_flag_note(error, record->trashed_to, home).message();
    }
    return settle();
  }

  detail::put_back_done();
  outcome.status = OperationStatus::succeeded;
  outcome.message = record->companion ? companion_home(*record) : "put back from the Trash";
  return settle();
}

}  // namespace quorvel::executor::run
