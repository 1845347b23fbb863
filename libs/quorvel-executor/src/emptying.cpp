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
#include "quorvel/core/platform_words.h"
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

// Refuses an entry a put-back already took out of the Trash. Fails with the refusal or the
// journal's error.
quorvel::Result<void, std::string> refuse_if_put_back(core::Store& store, std::int64_t id) {
  auto putbacks = store.operations_referring_to(core::OperationKind::restore_from_trash, "restores", id);
  if (!putbacks) return putbacks.error().message();
  for (const auto& op : *putbacks) {
    if (op.status == OperationStatus::succeeded) return Said("it was put back from the Trash");
  }
  return {};
}

// The journal's record of the Trash move `id` when its entry may be emptied: it lies directly in
// `trash_dir` under a name this program gives, and was neither put back nor emptied before.
// Fails with the refusal's message or the journal's error, with nothing journalled.
quorvel::Result<TrashedRecord, std::string> emptiable_record(core::Store& store, std::int64_t id,
                                                             const fs::path& trash_dir) {
  TrashedRecord record = TRY(trashed_record(store, id));
  const fs::path& entry = record.trashed_to;
  if (without_trailing_separator(entry).parent_path() != without_trailing_separator(trash_dir) ||
      !is_trash_entry_name(entry.filename().native())) {
    return Said("this is not a folder Quorvel put in the Trash");
  }
  TRY(refuse_if_put_back(store, id));
  switch (TRY(emptying_touched(store, id))) {
    case Emptied::nothing:
      break;
    case Emptied::part:
      return Said("it was already emptied from the Trash");
    case Emptied::unknown:
      return Said("an emptying of it was interrupted, so it may have been partly deleted from the Trash already");
  }
  return record;
}

// One emptying once its operation is journalled: the outcome under construction and whether any
// of the entry is gone yet. Borrows the store.
class Emptying {
 public:
  Emptying(core::Store& store, std::int64_t op, const TrashedRecord& record)
      : store_(store), op_(op), record_(record) {
    outcome_.target = record.trashed_to;
    outcome_.operation = core::OperationKind::empty_from_trash;
    outcome_.operation_id = op;
    outcome_.status = OperationStatus::running;
  }

  // Deletes the entry once the journal shows the emptying running and the entry is still there.
  // Every result is the outcome, which the journal also keeps with `touched`.
  ActionOutcome run(const fs::path& trash_dir, const core::CancellationToken& cancel, const fsops::Hooks& hooks) {
    if (!mark_running() || !entry_present() || !entry_as_left()) return settle();
    const fs::path& entry = record_.trashed_to;
    (void)store_.append_event(op_, "empty:delete", Json{{"path", entry.native()}});
    auto report = fsops::remove_tree(entry, record_.identity, cancel, hooks);
    if (!report) {
      nothing_deleted(report.error());
      return settle();
    }
    const bool not_permitted = take_report(*report);
    judge(*report, not_permitted, trash_dir);
    return settle();
  }

 private:
  // Nothing is deleted unless the journal shows the emptying as started.
  bool mark_running() {
    auto running = store_.set_operation_status(op_, OperationStatus::running, std::nullopt);
    if (running) return true;
    outcome_.status = OperationStatus::aborted;
    outcome_.message = detail::journal_refused(running.error().message());
    return false;
  }

  // Whether the entry is still in the Trash; when it can't be looked at, the outcome says why.
  bool entry_present() {
    struct stat st {};
    if (::lstat(record_.trashed_to.c_str(), &st) == 0) return true;
    const int error = errno;
    if (error == ENOENT) {
      outcome_.status = OperationStatus::aborted;
      outcome_.message = "it is no longer in the Trash";
    } else if (error == EACCES || error == EPERM) {
      outcome_.status = OperationStatus::failed;
      outcome_.message = QUORVEL_SYSTEM_SUBJECT " did not allow reading the Trash (" + core::os_error_text(error) +
                         ")" QUORVEL_ACCESS_HINT;
    } else {
      outcome_.status = OperationStatus::failed;
      outcome_.message = "nothing was deleted: " + core::os_error_text(error);
    }
    return false;
  }

  // Whether the entry is still the one the move left: an entry that took its name and reused its
  // inode number after the Trash was emptied by hand is someone else's, and never deleted here.
  bool entry_as_left() {
    const auto change = detail::entry_not_as_left(record_);
    if (!change) return true;
    outcome_.status = OperationStatus::aborted;
    outcome_.message =
        "the entry in the Trash is not the one Quorvel left there (" + *change + "); nothing was deleted";
    return false;
  }

  // A deletion that could not begin: the system's error, or another entry under the name.
  void nothing_deleted(const fsops::FsError& error) {
    if (error.kind() == fsops::FsError::Kind::Io) {
      outcome_.status = OperationStatus::failed;
      outcome_.message = "nothing was deleted: " + error.message();
    } else {
      outcome_.status = OperationStatus::aborted;
      outcome_.message = "something else has that name in the Trash now; nothing was deleted";
    }
  }

  // Journals what the deletion did and takes its freed bytes, failures and whether anything went.
  // Answers whether the system refused one of the failures.
  bool take_report(const fsops::RemoveReport& report) {
    if (auto detail = report_detail(report)) (void)store_.append_event(op_, "empty:result", *detail);
    outcome_.freed_bytes = report.freed_bytes;
    bool not_permitted = false;
    for (std::size_t i = 0; i < report.failures.size(); ++i) {
      const auto& [path, why] = report.failures[i];
      outcome_.failures.push_back(core::text::display(path) + ": " + why);
      if (i < report.failure_errors.size() && report.failure_errors[i] == EPERM) not_permitted = true;
    }
    touched_ = report.removed_entries != 0;
    return not_permitted;
  }

  // The emptying's status: deleted whole (its Trash record dropped too), nothing deleted, or
  // partly deleted.
  void judge(const fsops::RemoveReport& report, bool not_permitted, const fs::path& trash_dir) {
    if (report.root_removed && report.failures.empty() && report.skipped_mounts.empty() && !report.cancelled) {
      outcome_.status = OperationStatus::succeeded;
      outcome_.message = "deleted from the Trash";
      drop_trash_info(without_trailing_separator(trash_dir), record_.trashed_to.filename().native());
    } else if (!touched_) {
      outcome_.status = OperationStatus::failed;
      if (auto flagged = fsops::flag_refused_failure(report)) {
        // A flag on a file, not the system's rules for programs, kept it: the message says so.
        outcome_.message = "nothing could be deleted: " + *flagged;
      } else {
        outcome_.message =
            not_permitted ? QUORVEL_SYSTEM_SUBJECT " did not allow deleting it" QUORVEL_ACCESS_HINT : "nothing could be deleted";
      }
    } else {
      // Includes a top folder found replaced after its contents went: what was deleted is gone,
      // so the entry can no longer be put back.
      outcome_.status = OperationStatus::partially_failed;
      outcome_.message = "partly deleted from the Trash; it can no longer be put back";
    }
  }

  // Writes the outcome and `touched` to the journal as the operation's end, and answers it.
  ActionOutcome settle() {
    Json document = detail::outcome_document(outcome_).value_or(Json::object());
    document["touched"] = touched_;
    (void)store_.set_operation_status(op_, outcome_.status, document);
    return outcome_;
  }

  core::Store& store_;
  const std::int64_t op_;
  const TrashedRecord& record_;
  ActionOutcome outcome_;
  bool touched_ = false;
};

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
  const TrashedRecord record = TRY(emptiable_record(store, id, trash_dir));
  // The paths came out of the journal's JSON, so they are valid UTF-8.
  const Json plan{{"empties", id},
                  {"estimated_bytes", record.estimated_bytes},
                  {"original", record.target.native()},
                  {"target", record.trashed_to.native()}};
  auto op = store.create_operation_in(core::OperationKind::empty_from_trash, plan, std::nullopt);
  if (!op) return op.error().message();
  return Emptying(store, *op, record).run(trash_dir, cancel, hooks);
}

}  // namespace quorvel::executor::run
