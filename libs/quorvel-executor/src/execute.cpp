// Journalling a plan and carrying out its actions one at a time.

#include "quorvel/executor/execute.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "quorvel/core/text.h"
#include "quorvel/core/time.h"
#include "quorvel/executor/remove_folder.h"
#include "quorvel/executor/worktree_ops.h"
#include "execute_steps.h"
#include "run_events.h"

namespace quorvel::executor::run {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnattended = "not done without you: only Ready folders go to the Trash by themselves";

// Only a Ready folder going to the Trash needs no human judgement.
bool allowed_unattended(const plan::PlannedAction& action) {
  const auto* remove = action.method.as<plan::Method::RemoveFolder>();
  // A folder deleted for good is refused here, as is every method other than a folder removal, so
  // an unattended run can't start a command, stop a process or touch a worktree.
  if (!remove || remove->disposal != plan::Disposal::trash) return false;
  const auto& t = action.target;
  if (!t.as<plan::Target::Artifact>() && !t.as<plan::Target::Scratch>() && !t.as<plan::Target::Cache>()) return false;
  // A low risk alone is not enough: an action that carries an acknowledged review already rested
  // on a person's decision, so it stays with a person too.
  if (action.assessment.risk != core::RiskClass::safe || action.acknowledged_review) return false;
  // One `project_config` reason among several is enough to refuse, even when the risk class is
  // safe.
  for (const auto& reason : action.assessment.reasons) {
    if (reason.code == core::ReasonCode::project_config) return false;
  }
  return true;
}

}  // namespace

namespace detail {

std::string journal_refusal(std::string_view error) {
  return "could not write the journal, so nothing was done: " + std::string(error);
}

void refuse(ActionOutcome& outcome, std::string message, StepSink& sink) {
  outcome.status = core::OperationStatus::aborted;
  outcome.message = std::move(message);
  // The reason is read back from the outcome because `message` was moved into it above; using the
  // parameter here would journal an unspecified value.
  sink.status(core::OperationStatus::aborted, core::Json{{"reason", outcome.message}});
}

}  // namespace detail

namespace {

// The first of `path` and its parents that exists.
std::optional<fs::path> existing_ancestor(fs::path path) {
  // Walks upwards until something is there: for "/a/b/c" with only "/a" present, the looks at
  // "/a/b/c" and "/a/b" fail with ENOENT and "/a" is returned. A relative path of which no part
  // exists runs down to the empty path and gives nothing.
  while (!path.empty()) {
    struct stat st {};
    // `lstat` doesn't follow links, so a symbolic link whose target is gone still counts as
    // existing.
    if (::lstat(path.c_str(), &st) == 0) return path;
    // Only a missing name or a non-folder in the middle of the path justifies going up. After
    // another error, such as EACCES, the path may well exist, and a parent could lie on a
    // different volume.
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    if (!path.has_relative_path()) return std::nullopt;
    fs::path parent = path.parent_path();
    if (parent == path) return std::nullopt;
    path = std::move(parent);
  }
  return std::nullopt;
}

core::Json lossy_path(const std::optional<fs::path>& p) {
  return p ? detail::path_value(*p) : core::Json(nullptr);
}

// The outcome as the operation's result. A path that is not valid UTF-8 is kept with
// replacement characters, so the final status is still written.
core::Json outcome_json(const ActionOutcome& outcome) {
  core::JsonWriter w;
  write_json(w, outcome);
  // Both steps can fail, the writing and the strict parsing back, and either failure leads on to
  // the copy with replacement characters.
  if (auto text = std::move(w).finish()) {
    if (auto parsed = core::parse_strict(*text)) return std::move(*parsed);
  }
  // Works on a copy, so the outcome handed back to the caller keeps its exact paths and only the
  // journal gets the altered text.
  ActionOutcome shown = outcome;
  shown.target = core::text::lossy(outcome.target.native());
  if (outcome.trashed_to) shown.trashed_to = core::text::lossy(outcome.trashed_to->native());
  if (outcome.archive) shown.archive = core::text::lossy(outcome.archive->native());
  shown.message = core::text::lossy(outcome.message);
  if (outcome.recovery_ref) shown.recovery_ref = core::text::lossy(*outcome.recovery_ref);
  for (auto& f : shown.failures) f = core::text::lossy(f);
  core::JsonWriter again;
  write_json(again, shown);
  if (auto text = std::move(again).finish()) {
    if (auto parsed = core::parse_strict(*text)) return std::move(*parsed);
  }
  // The last resort when even the cleaned copy can't be written: message, status and target are
  // enough for the operation to get its final status.
  return core::Json{{"message", shown.message}, {"status", core::to_json(outcome.status)},
                    {"target", lossy_path(outcome.target)}};
}

void run_official_commands(const plan::PlannedAction& action, const plan::Method::OfficialCommand& method,
                           const ExecuteOptions& options, const ExecuteSeams& seams, ActionOutcome& outcome,
                           const JournalEntry& entry, core::Store& store) {
  // The main command runs first and the follow-ups share its outcome, so the loop below stops at
  // the first one that leaves a status other than succeeded, and that command's status and message
  // are what remain.
  run_official(method.argv, options.cancel, outcome, entry, store, seams.waits);
  for (const auto& argv : method.then) {
    if (outcome.status != core::OperationStatus::succeeded) break;
    run_official(argv, options.cancel, outcome, entry, store, seams.waits);
  }
  if (!method.then.empty() && outcome.status == core::OperationStatus::succeeded) {
    // The 1 is the main command: with two follow-ups the message reads "3 commands completed". A
    // single command keeps the message `run_official` gave it.
    outcome.message = std::to_string(1 + method.then.size()) + " commands completed";
  }
  // The looks at the result come after the last command and only on success, so a failed command's
  // outcome is not replaced by theirs. The status is read afresh before each look.
  if (const auto* tool = action.target.as<plan::Target::Tool>();
      tool && outcome.status == core::OperationStatus::succeeded) {
    verify_tool_gone(tool->entry, options.cancel, outcome, entry, store, seams.waits, seams.tool_look);
  }
  if (action.target.as<plan::Target::ClaudeProject>() && outcome.status == core::OperationStatus::succeeded) {
    verify_purged(action.preview, outcome, entry, store);
  }
}

void run_method(const plan::PlannedAction& action, const plan::Verifier& verifier, const ExecuteOptions& options,
                const ExecuteSeams& seams, ActionOutcome& outcome, const JournalEntry& entry, core::Store& store) {
  using M = plan::Method;
  if (const auto* m = action.method.as<M::RemoveFolder>()) {
    run_remove_folder(action, m->disposal == plan::Disposal::delete_, options.trash_dir, options.cancel, outcome,
                      entry, store, seams.fs);
  } else if (const auto* m = action.method.as<M::GitWorktreeRemove>()) {
    run_worktree_remove(action, m->repository, m->unlock, entry, outcome, store);
  } else if (const auto* m = action.method.as<M::GitWorktreePrune>()) {
    run_prune(m->repository, m->admin_ids, outcome, entry, store);
  } else if (const auto* m = action.method.as<M::GitWorktreeRepair>()) {
    // The lambda holds the verifier by reference, so `look` must not be kept beyond this call.
    const WorktreeLook look = [&verifier](const core::DiscoveredWorktree& w) { return verifier.refresh_worktree(w); };
    run_repair(action, m->repository, look, outcome, entry, store);
  } else if (const auto* m = action.method.as<M::OfficialCommand>()) {
    run_official_commands(action, *m, options, seams, outcome, entry, store);
  } else if (const auto* m = action.method.as<M::StopProcess>()) {
    run_stop(m->pid, m->started_at_ms, outcome, entry, store, seams.waits);
  } else if (const auto* m = action.method.as<M::ArchiveSessions>()) {
    const std::int64_t number = entry.operation_id().value_or(core::time::now_ms());
    run_archive(action, m->archive_dir, number, options.trash_dir, options.cancel, outcome,
                JournalHandle{entry.operation_id(), &store}, seams.archive);
  }
}

}  // namespace

std::vector<JournalEntry> journal_plan(const std::vector<plan::PlannedAction>& actions, core::Store& store,
                                       const ExecuteOptions& options) {
  // Each path out of this function returns one entry per action in the same order, so callers can
  // pair them by index. A dry run writes nothing to the store.
  if (options.dry_run) return std::vector<JournalEntry>(actions.size(), JournalEntry{JournalEntry::NotJournalled{}});
  // Gives every action the same error, which `check` later turns into an aborted outcome for each
  // of them.
  const auto failed = [&](std::string error) {
    return std::vector<JournalEntry>(actions.size(), JournalEntry{JournalEntry::Failed{std::move(error)}});
  };

  // All or nothing: an action whose record can't be written keeps the whole plan out. Each
  // record is made as its row is written, never all of them at once.
  const auto record = [&actions](std::size_t i) -> core::Result<std::pair<core::OperationKind, core::Json>> {
    // `TRY` passes on the error of a record that can't be built, which fails the whole creation.
    return std::pair{actions[i].assessment.operation, TRY(actions[i].journal_record())};
  };
  auto ids = store.create_operations_in(actions.size(), record, options.batch);
  if (!ids) return failed(ids.error().message());
  // Ids are matched to actions by position alone. With three actions and two ids there is no
  // telling which one lacks its row, so all three are marked failed.
  if (ids->size() != actions.size()) return failed("the journal returned a wrong number of operations");

  std::vector<JournalEntry> entries;
  entries.reserve(ids->size());
  for (const auto id : *ids) entries.push_back(JournalEntry{JournalEntry::Journalled{id}});
  return entries;
}

namespace detail {

// Goes through the gates from cheapest to dearest and stops at the first that settles the action.
// `Checked::go` is returned only outside a dry run and with an operation id, which `carry_out`
// relies on.
Checked check(const plan::PlannedAction& action, const JournalEntry& entry, const plan::Verifier& verifier,
              const ExecuteOptions& options, StepSink& sink, ActionOutcome& outcome) {
  // The outcome is set directly rather than through `refuse`, because a failed entry holds an
  // error and no operation to write a status to.
  if (const auto* failed = std::get_if<JournalEntry::Failed>(&entry.value)) {
    outcome.status = core::OperationStatus::aborted;
    outcome.message = journal_refusal(failed->error);
    return Checked::settled;
  }
  if (options.unattended && !allowed_unattended(action)) {
    refuse(outcome, std::string(kUnattended), sink);
    return Checked::settled;
  }
  if (options.cancel.is_cancelled()) {
    refuse(outcome, "cancelled before it started", sink);
    return Checked::settled;
  }

  sink.status(core::OperationStatus::verifying, std::nullopt);

  const auto* remove = action.method.as<plan::Method::RemoveFolder>();
  // Methods other than a folder removal have no disposal of their own and are assessed as a
  // deletion for good; only a removal to the Trash is assessed as `trash`.
  const plan::Disposal disposal =
      remove && remove->disposal == plan::Disposal::trash ? plan::Disposal::trash : plan::Disposal::delete_;
  const plan::Assessed fresh = verifier.assess_sized(action.target, disposal, false);
  // The fingerprint is taken from the target and method just assessed, not from the planned ones,
  // so that `drift` compares the plan with the present state.
  const plan::Fingerprint fingerprint = verifier.fingerprint(fresh.target, fresh.method);

  std::optional<std::string> why;
  // The method is compared first, and `drift` is asked only when it is unchanged, so `why` holds a
  // single reason.
  if (!(fresh.method == action.method)) why = "the way to carry it out changed since the plan was made";
  else why = plan::drift(action, fresh.assessment, fingerprint);

  if (why) {
    // An assessment that can't be turned into JSON becomes null, so the reason for the refusal is
    // still journalled.
    auto assessment = core::to_json(fresh.assessment);
    sink.event("verify:changed", core::Json{{"assessment", assessment ? std::move(*assessment) : core::Json(nullptr)},
                                            {"why", core::text::lossy(*why)}});
    refuse(outcome, "not done: " + *why, sink);
    return Checked::settled;
  }
  sink.event("verify:ok", core::Json(nullptr));

  // Without a journal entry nothing may change: a crash would leave no trace to recover from.
  if (options.dry_run || !entry.operation_id()) {
    // The status is left as the outcome started with, since nothing was carried out. A dry run
    // gets here only after the same checks as a real run, so it reports the same refusals.
    outcome.message = "verified; would run now";
    return Checked::settled;
  }
  return Checked::go;
}

std::optional<std::uint64_t> FreeSpace::before(const fs::path& target) {
  // Has to run before the action: the target's place is looked up while it still exists.
  place_ = existing_ancestor(target);
  before_ = place_ ? fsops::free_bytes(*place_) : std::nullopt;
  return before_;
}

void FreeSpace::after(const fs::path& target, ActionOutcome& outcome) const {
  // Without a first reading there is nothing to compare with, so the change stays unset rather
  // than showing a false zero.
  if (!before_) return;
  // The target itself is usually gone now, so the volume is read where the path now ends.
  const auto measured_after = existing_ancestor(target);
  if (const auto after = measured_after ? fsops::free_bytes(*measured_after) : std::nullopt) {
    // Both readings are made signed before subtracting: 1000 bytes before and 900 after give -100,
    // where unsigned numbers would wrap round to a huge gain. Positive means space was gained, and
    // whatever other programs wrote or freed meanwhile is included.
    outcome.free_space_change = static_cast<std::int64_t>(*after) - static_cast<std::int64_t>(*before_);
  }
}

void finish(const ActionOutcome& outcome, StepSink& sink) {
  // The event goes first, so the final status with the full result is the last thing written for
  // the operation.
  sink.event("done",
             core::Json{{"message", core::text::lossy(outcome.message)}, {"status", core::to_json(outcome.status)}});
  sink.status(outcome.status, outcome_json(outcome));
}

}  // namespace detail

ActionOutcome execute_action(const plan::PlannedAction& action, const JournalEntry& entry,
                             const plan::Verifier& verifier, core::Store& store, const ExecuteOptions& options,
                             const ExecuteSeams& seams) {
  ActionOutcome outcome = ActionOutcome::start(action, entry);
  detail::StepSink sink(store, entry);
  if (detail::check(action, entry, verifier, options, sink, outcome) == detail::Checked::settled) return outcome;
  detail::carry_out(action, entry, verifier, store, options, seams, outcome);
  return outcome;
}

namespace detail {

// Needs an entry with an operation id, which is dereferenced unchecked below; call it only after
// `check` answered `Checked::go`.
void carry_out(const plan::PlannedAction& action, const JournalEntry& entry, const plan::Verifier& verifier,
               core::Store& store, const ExecuteOptions& options, const ExecuteSeams& seams, ActionOutcome& outcome) {
  StepSink sink(store, entry);
  // The operation must be seen running before anything changes, so that recovery after a crash
  // knows the action may have started.
  if (auto running = store.set_operation_status(*entry.operation_id(), core::OperationStatus::running, std::nullopt);
      !running) {
    refuse(outcome, journal_refusal(running.error().message()), sink);
    return;
  }
  FreeSpace space;
  space.before(action.target.path());
  run_method(action, verifier, options, seams, outcome, entry, store);
  // Measured before `finish`, so that the change in free space is part of the result the journal
  // keeps.
  space.after(action.target.path(), outcome);
  finish(outcome, sink);
}

}  // namespace detail

}  // namespace quorvel::executor::run
