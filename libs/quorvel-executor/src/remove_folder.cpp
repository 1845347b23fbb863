// Removing folders: to the Trash or deleted, with an emulator's definition file inside.

#include "quorvel/executor/remove_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "crash_seam.h"
#include "fsops_internal.h"
#include "quorvel/core/text.h"
#include "remove_steps.h"
#include "run_events.h"

namespace quorvel::executor::run {

namespace fs = std::filesystem;
using core::OperationStatus;

namespace {

// A companion file moved into the verified folder: where it came from, held by descriptors, so
// it goes back beside the folder it left whatever happened to the names meanwhile.
struct MovedCompanion {
  fs::path path;
  core::Fd parent;  // the folder the file came from
  std::string name;
  core::Fd folder;  // the verified folder now holding it under the marker name
};

void move_back(const MovedCompanion& c) {
  // Never replaces a file that appeared in its old place; the marker then stays in the folder.
  (void)::renameat2(c.folder.get(), std::string(kCompanionMarker).c_str(), c.parent.get(), c.name.c_str(),
                    RENAME_NOREPLACE);
}

// Moves the companion into the verified folder under the marker name, never replacing anything.
// When it can't, fills the outcome and gives none.
std::optional<MovedCompanion> move_in(const fs::path& folder_path, const core::FileId& id, const fs::path& companion,
                                      ActionOutcome& outcome) {
  auto verified = fsops::open_verified(folder_path, id);
  if (!verified) {
    fail_before_change(outcome, verified.error());
    return std::nullopt;
  }
  const std::string marker(kCompanionMarker);
  const auto already_there = [&] {
    outcome.status = OperationStatus::aborted;
    outcome.message = marker + " is already in the folder";
  };
  struct stat st {};
  if (::fstatat(verified->folder.get(), marker.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    already_there();
    return std::nullopt;
  }
  auto split = fsops::split_path(companion);
  if (!split) {
    fail_before_change(outcome, split.error());
    return std::nullopt;
  }
  auto parent = fsops::open_folder(split->parent);
  if (!parent) {
    fail_before_change(outcome, parent.error());
    return std::nullopt;
  }
  if (::renameat2(parent->get(), split->name.c_str(), verified->folder.get(), marker.c_str(), RENAME_NOREPLACE) !=
      0) {
    const int err = errno;
    if (err == EEXIST) already_there();
    else fail_before_change(outcome, fsops::FsError::io(err));
    return std::nullopt;
  }
  return MovedCompanion{companion, std::move(*parent), split->name, std::move(verified->folder)};
}

core::Json report_json(const fsops::RemoveReport& report) {
  core::Json failures = core::Json::array();
  for (const auto& [path, why] : report.failures) failures.push_back({detail::path_value(path), why});
  core::Json mounts = core::Json::array();
  for (const auto& m : report.skipped_mounts) mounts.push_back(detail::path_value(m));
  return {{"freed_bytes", report.freed_bytes},   {"removed_entries", report.removed_entries},
          {"failures", std::move(failures)},     {"skipped_mounts", std::move(mounts)},
          {"root_removed", report.root_removed}, {"cancelled", report.cancelled}};
}

// Where the folder went and, read right after the move, its change and birth times: they let
// a later put-back or emptying tell it from a newcomer that took its name and inode number.
core::Json moved_detail(const fs::path& entry, const core::FileId& id) {
  core::Json out{{"to", detail::path_value(entry)}};
  auto stamp = fsops::entry_stamp(entry);
  if (!stamp || stamp->id != id) return out;
  out["changed_ns"] = stamp->changed_ns;
  if (stamp->born_ns) out["born_ns"] = *stamp->born_ns;
  return out;
}

}  // namespace

namespace detail {

bool groupable_removal(const plan::PlannedAction& action) {
  const auto* remove = action.method.as<plan::Method::RemoveFolder>();
  if (!remove || !action.fingerprint.id) return false;
  const auto* emulator = action.target.as<plan::Target::Emulator>();
  return !emulator || !emulator->companion;
}

void record_removal_start(StepSink& sink, const plan::PlannedAction& action, bool delete_, const fs::path& trash_dir) {
  const fs::path& target = action.target.path();
  if (delete_) {
    sink.event("delete:start", {{"path", path_value(target)}});
  } else {
    sink.event("trash:start", {{"path", path_value(target)}, {"trash", path_value(trash_dir)}});
  }
}

void carry_out_removal(const plan::PlannedAction& action, bool delete_, const fs::path& trash_dir,
                       const core::CancellationToken& cancel, ActionOutcome& outcome, StepSink& sink,
                       const fsops::Hooks& hooks, const std::function<void()>& put_companion_back) {
  const core::FileId& id = *action.fingerprint.id;
  const fs::path& target = action.target.path();
  if (!delete_) {
    auto moved = fsops::move_to_trash(target, id, trash_dir, hooks);
    if (!moved) {
      put_companion_back();
      fail_before_change(outcome, fsops::with_flag_note(moved.error(), target, trash_dir));
      return;
    }
    detail::trash_move_done();
    sink.event("trash:moved", moved_detail(*moved, id));
    outcome.status = OperationStatus::succeeded;
    outcome.message = "moved to the Trash; space is freed when the Trash is emptied";
    outcome.trashed_to = std::move(*moved);
    return;
  }

  auto report = fsops::remove_tree(target, id, cancel, hooks);
  if (report && report->root_removed) detail::deletion_done();
  if (!report) {
    put_companion_back();
    fail_before_change(outcome, report.error());
    return;
  }
  sink.event("delete:result", report_json(*report));
  outcome.freed_bytes = report->freed_bytes;
  for (const auto& [path, why] : report->failures) outcome.failures.push_back(core::text::display(path) + ": " + why);
  for (const auto& mount : report->skipped_mounts)
    outcome.failures.push_back(core::text::display(mount) + ": another volume, left in place");

  if (report->root_removed && report->failures.empty() && report->skipped_mounts.empty() && !report->cancelled) {
    outcome.status = OperationStatus::succeeded;
    outcome.message = "deleted";
  } else if (report->removed_entries > 0) {
    // Includes a top folder found replaced after its contents went: what was deleted is gone.
    outcome.status = OperationStatus::partially_failed;
    outcome.message = report->cancelled ? "cancelled part way; some files were already deleted"
                                        : "partly deleted; some entries could not be removed";
  } else {
    put_companion_back();
    outcome.status = OperationStatus::failed;
    outcome.message = "nothing could be deleted";
    // A flag, not the permissions, kept it: the message says so, the way the refusal read.
    if (auto flagged = fsops::flag_refused_failure(*report)) outcome.message += ": " + *flagged;
  }
}

}  // namespace detail

void run_remove_folder(const plan::PlannedAction& action, bool delete_, const fs::path& trash_dir,
                       const core::CancellationToken& cancel, ActionOutcome& outcome, const JournalEntry& entry,
                       core::Store& store, const fsops::Hooks& hooks) {
  const auto& id = action.fingerprint.id;
  if (!id) {
    outcome.status = OperationStatus::aborted;
    outcome.message = "no identity was recorded for this folder";
    return;
  }
  detail::StepSink sink(store, entry);
  std::optional<MovedCompanion> companion;
  if (const auto* emulator = action.target.as<plan::Target::Emulator>(); emulator && emulator->companion) {
    companion = move_in(action.target.path(), *id, *emulator->companion, outcome);
    if (!companion) return;
    sink.event("companion:moved_in", {{"file", detail::path_value(companion->path)}});
  }
  detail::record_removal_start(sink, action, delete_, trash_dir);
  detail::carry_out_removal(action, delete_, trash_dir, cancel, outcome, sink, hooks, [&] {
    if (companion) move_back(*companion);
  });
}

}  // namespace quorvel::executor::run
