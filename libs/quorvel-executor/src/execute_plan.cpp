// Carrying out a whole plan one action at a time: each looked at right before it acts, its steps
// up to the act written in one small transaction, then the act.

#include <utility>

#include "crash_seam.h"
#include "execute_steps.h"
#include "quorvel/executor/execute.h"
#include "remove_steps.h"
#include "run_events.h"

namespace quorvel::executor::run {

namespace {

// Steps kept for a later write past this many are written at once: a run of refusals, which
// write nothing of their own, holds no more than this.
constexpr std::size_t kMostKept = 256;

bool deletes_for_good(const plan::PlannedAction& action) {
  const auto* remove = action.method.as<plan::Method::RemoveFolder>();
  return remove && remove->disposal == plan::Disposal::delete_;
}

class PlanRun {
 public:
  PlanRun(const std::vector<plan::PlannedAction>& actions, const std::vector<JournalEntry>& entries,
          const plan::Verifier& verifier, core::Store& store, const ExecuteOptions& options, const RunEvents& events,
          const ExecuteSeams& seams)
      : actions_(actions), entries_(entries), verifier_(verifier), store_(store), options_(options), events_(events),
        seams_(seams) {}

  std::vector<ActionOutcome> go() {
    verifier_.begin_run(actions_);
    struct End {
      const plan::Verifier& v;
      ~End() { v.end_run(); }
    } end{verifier_};
    const std::size_t count = std::min(actions_.size(), entries_.size());
    outcomes_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (events_.checking) events_.checking(i, actions_[i]);
      if (events_.starting) events_.starting(i, actions_[i]);
      ActionOutcome outcome = one(i);
      if (events_.finished) events_.finished(i, outcome);
      outcomes_.push_back(std::move(outcome));
    }
    write_kept(core::Store::Commit::waits);
    return std::move(outcomes_);
  }

 private:
  // Action `i` from its look to its outcome; nothing else happens between the two.
  ActionOutcome one(std::size_t i) {
    const plan::PlannedAction& action = actions_[i];
    const JournalEntry& entry = entries_[i];
    ActionOutcome outcome = ActionOutcome::start(action, entry);
    std::vector<core::OperationStep> steps;
    detail::StepSink sink(steps, entry);
    if (detail::check(action, entry, verifier_, options_, sink, outcome) == detail::Checked::settled) {
      keep(std::move(steps));
      return outcome;
    }
    if (!detail::groupable_removal(action)) {
      // What came before is written first: the action alone may take long.
      keep(std::move(steps));
      write_kept();
      detail::carry_out(action, entry, verifier_, store_, options_, seams_, outcome);
      return outcome;
    }
    sink.status(core::OperationStatus::running, std::nullopt);
    detail::record_removal_start(sink, action, deletes_for_good(action), options_.trash_dir);
    if (!write_start(steps, deletes_for_good(action), entry, outcome)) return outcome;
    remove(action, entry, outcome);
    return outcome;
  }

  // The removal's steps up to its act, with those kept since the last write, in one
  // transaction; when that fails, its own alone. False, with the removal refused, when even
  // those can't be written.
  bool write_start(std::vector<core::OperationStep>& steps, bool delete_, const JournalEntry& entry,
                   ActionOutcome& outcome) {
    std::vector<core::OperationStep> all = std::move(kept_);
    kept_.clear();
    const std::size_t earlier = all.size();
    all.insert(all.end(), std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
    // A deletion's start is on the disk before anything is deleted, so that after a power cut
    // recovery still knows it may have begun; a Trash move is found in the Trash whatever the
    // journal kept, and the rest is told from what is on the disk.
    const auto commit = delete_ ? core::Store::Commit::waits : core::Store::Commit::cached;
    if (store_.record_steps(all, commit)) {
      detail::journal_written();
      return true;
    }
    kept_.assign(std::make_move_iterator(all.begin()), std::make_move_iterator(all.begin() + earlier));
    write_kept();
    std::vector<core::OperationStep> own(std::make_move_iterator(all.begin() + earlier),
                                         std::make_move_iterator(all.end()));
    auto written = store_.record_steps(own, commit);
    if (written) {
      detail::journal_written();
      return true;
    }
    detail::StepSink sink(store_, entry);
    detail::refuse(outcome, detail::journal_refusal(written.error().message()), sink);
    return false;
  }

  // A removal whose steps up to its act are written: carried out, its later steps kept for the
  // next write; a deletion's written at once, as what it freed and what it left is nowhere else
  // to find after a crash.
  void remove(const plan::PlannedAction& action, const JournalEntry& entry, ActionOutcome& outcome) {
    std::vector<core::OperationStep> steps;
    detail::StepSink sink(steps, entry);
    if (options_.cancel.is_cancelled()) {
      detail::refuse(outcome, "cancelled before it started", sink);
      keep(std::move(steps));
      return;
    }
    const bool delete_ = deletes_for_good(action);
    detail::FreeSpace space;
    space.before(action.target.path());
    detail::carry_out_removal(action, delete_, options_.trash_dir, options_.cancel, outcome, sink, seams_.fs, [] {});
    space.after(action.target.path(), outcome);
    detail::finish(outcome, sink);
    keep(std::move(steps));
    if (delete_) write_kept();
  }

  void keep(std::vector<core::OperationStep> steps) {
    kept_.insert(kept_.end(), std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
    if (kept_.size() > kMostKept) write_kept();
  }

  // The steps kept since the last write, best effort: together, else one by one. Written without
  // waiting for the disk during the run (what they say is told from the disk after a power cut),
  // and waiting at its end.
  void write_kept(core::Store::Commit commit = core::Store::Commit::cached) {
    if (!kept_.empty() && !store_.record_steps(kept_, commit)) {
      for (const core::OperationStep& step : kept_) (void)store_.record_steps({step}, commit);
    }
    kept_.clear();
  }

  const std::vector<plan::PlannedAction>& actions_;
  const std::vector<JournalEntry>& entries_;
  const plan::Verifier& verifier_;
  core::Store& store_;
  const ExecuteOptions& options_;
  const RunEvents& events_;
  const ExecuteSeams& seams_;
  std::vector<core::OperationStep> kept_;  // steps not yet written, in the order they happened
  std::vector<ActionOutcome> outcomes_;
};

}  // namespace

std::vector<ActionOutcome> execute_plan(const std::vector<plan::PlannedAction>& actions,
                                        const plan::Verifier& verifier, core::Store& store,
                                        const ExecuteOptions& options, const RunEvents& events,
                                        const ExecuteSeams& seams) {
  const std::vector<JournalEntry> entries = journal_plan(actions, store, options);
  return PlanRun(actions, entries, verifier, store, options, events, seams).go();
}

}  // namespace quorvel::executor::run
