// Emptying the Trash of this program's entries: one Trash entry, named by the clean-up that put
// it there, deleted for good once it is proven to be that folder, journalled as an operation of
// its own whose `touched` tells later put-backs and emptyings whether any of it is gone.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "fsops_internal.h"
#include "putback_internal.h"
#include "quorvel/core/error.h"
#include "quorvel/core/text.h"
#include "quorvel/executor/putback.h"

namespace quorvel::executor::run {

namespace fs = std::filesystem;
using core::Json;
using core::OperationStatus;

namespace {

using Said = std::string;

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// `path` without separators at its end, so "/t/files/" and "/t/files" are one folder.
fs::path without_trailing_separator(const fs::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::optional<Json> report_detail(const fsops::RemoveReport& report) {
  const auto written = [](const fsops::RemoveReport& r) -> std::optional<Json> {
    core::JsonWriter w;
    fsops::write_json(w, r);
    auto text = std::move(w).finish();
    if (!text) return std::nullopt;
    auto parsed = core::parse_strict(*text);
    return parsed ? std::optional<Json>(std::move(*parsed)) : std::nullopt;
  };
  if (auto exact = written(report)) return exact;
  // A name inside that is not valid UTF-8 is kept with replacement characters.
  fsops::RemoveReport shown = report;
  for (auto& failure : shown.failures) failure.first = core::text::display(failure.first);
  for (auto& mount : shown.skipped_mounts) mount = core::text::display(mount);
  return written(shown);
}

// Drops the Trash's record of an entry of `files` that is gone, so file managers list no ghost.
void drop_trash_info(const fs::path& trash_dir, const std::string& name) {
  if (trash_dir.filename() != "files") return;
  auto info = fsops::open_folder(trash_dir.parent_path() / "info");
  if (info) ::unlinkat(info->get(), (name + ".trashinfo").c_str(), 0);
}

}  // namespace

bool is_trash_entry_name(std::string_view name) {
  constexpr std::string_view kMarker = " (quorvel ";
  if (!core::text::is_valid_utf8(name)) return false;
  const auto at = name.rfind(kMarker);
  if (at == std::string_view::npos || at == 0) return false;
  if (name.back() != ')') return false;
  const std::size_t start = at + kMarker.size();
  if (name.size() < start + 1) return false;
  const std::string_view inside = name.substr(start, name.size() - 1 - start);
  const auto dash = inside.find('-');
  if (dash == std::string_view::npos) return all_digits(inside);
  return all_digits(inside.substr(0, dash)) && all_digits(inside.substr(dash + 1));
}

quorvel::Result<ActionOutcome, std::string> empty_from_trash(core::Store& store, std::int64_t id,
                                                             const fs::path& trash_dir,
                                                             const core::CancellationToken& cancel,
                                                             const fsops::Hooks& hooks) {
  auto record = trashed_record(store, id);
  if (!record) return std::move(record).error();
  const fs::path entry = record->trashed_to;
  const std::string name = entry.filename().native();
  if (without_trailing_separator(entry).parent_path() != without_trailing_separator(trash_dir) ||
      !is_trash_entry_name(name)) {
    return Said("this is not a folder Quorvel put in the Trash");
  }
  auto putbacks = store.operations_referring_to(core::OperationKind::restore_from_trash, "restores", id);
  if (!putbacks) return putbacks.error().message();
  for (const auto& op : *putbacks) {
    if (op.status == OperationStatus::succeeded) return Said("it was put back from the Trash");
  }
  auto touched_before = emptying_touched(store, id);
  if (!touched_before) return std::move(touched_before).error();
  if (*touched_before) return Said("it was already emptied from the Trash");

  // The paths came out of the journal's JSON, so they are valid UTF-8.
  const Json plan{{"empties", id},
                  {"estimated_bytes", record->estimated_bytes},
                  {"original", record->target.native()},
                  {"target", entry.native()}};
  auto op = store.create_operation_in(core::OperationKind::empty_from_trash, plan, std::nullopt);
  if (!op) return op.error().message();

  ActionOutcome outcome;
  outcome.target = entry;
  outcome.operation = core::OperationKind::empty_from_trash;
  outcome.operation_id = *op;
  outcome.status = OperationStatus::running;
  bool touched = false;
  const auto settle = [&] {
    Json document = detail::outcome_document(outcome).value_or(Json::object());
    document["touched"] = touched;
    (void)store.set_operation_status(*op, outcome.status, document);
    return outcome;
  };

  // Nothing is deleted unless the journal shows the emptying as started.
  if (auto running = store.set_operation_status(*op, OperationStatus::running, std::nullopt); !running) {
    outcome.status = OperationStatus::aborted;
    outcome.message = detail::journal_refused(running.error().message());
    return settle();
  }

  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0) {
    const int error = errno;
    if (error == ENOENT) {
      outcome.status = OperationStatus::aborted;
      outcome.message = "it is no longer in the Trash";
    } else if (error == EACCES || error == EPERM) {
      outcome.status = OperationStatus::failed;
      outcome.message =
          "macOS did not allow reading the Trash (" + core::os_error_text(error) + "); Full Disk Access may be needed";
    } else {
      outcome.status = OperationStatus::failed;
      outcome.message = "nothing was deleted: " + core::os_error_text(error);
    }
    return settle();
  }

  (void)store.append_event(*op, "empty:delete", Json{{"path", entry.native()}});
  auto report = fsops::remove_tree(entry, record->identity, cancel, hooks);
  if (!report) {
    if (report.error().kind() == fsops::FsError::Kind::Io) {
      outcome.status = OperationStatus::failed;
      outcome.message = "nothing was deleted: " + report.error().message();
    } else {
      outcome.status = OperationStatus::aborted;
      outcome.message = "something else has that name in the Trash now; nothing was deleted";
    }
    return settle();
  }

  if (auto detail = report_detail(*report)) (void)store.append_event(*op, "empty:result", *detail);
  outcome.freed_bytes = report->freed_bytes;
  bool not_permitted = false;
  for (std::size_t i = 0; i < report->failures.size(); ++i) {
    const auto& [path, why] = report->failures[i];
    outcome.failures.push_back(core::text::display(path) + ": " + why);
    if (i < report->failure_errors.size() && report->failure_errors[i] == EPERM) not_permitted = true;
  }
  touched = report->removed_entries != 0;

  if (report->root_removed && report->failures.empty() && report->skipped_mounts.empty() && !report->cancelled) {
    outcome.status = OperationStatus::succeeded;
    outcome.message = "deleted from the Trash";
    drop_trash_info(without_trailing_separator(trash_dir), name);
  } else if (!touched) {
    outcome.status = OperationStatus::failed;
    outcome.message =
        not_permitted ? "macOS did not allow deleting it; Full Disk Access may be needed" : "nothing could be deleted";
  } else {
    // Includes a top folder found replaced after its contents went: what was deleted is gone,
    // so the entry can no longer be put back.
    outcome.status = OperationStatus::partially_failed;
    outcome.message = "partly deleted from the Trash; it can no longer be put back";
  }
  return settle();
}

}  // namespace quorvel::executor::run
