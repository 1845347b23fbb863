// Carrying out a whole plan: its folder removals in groups whose steps up to the moves are
// journalled together before any of them moves, every other action alone.

#include <algorithm>
#include <chrono>
#include <utility>

#include "execute_steps.h"
#include "quorvel/executor/execute.h"
#include "remove_steps.h"
#include "run_events.h"

namespace quorvel::executor::run {

namespace {

// One action of a group, from its check to its outcome.
struct Turn {
  enum class Next {
    done,    // its outcome is settled
    remove,  // a folder removal, carried out once the group's steps are written
    alone,   // carried out on its own, its steps written as they happen
  };
  std::size_t index = 0;
  ActionOutcome outcome;
  std::vector<core::OperationStep> steps;  // kept until the group's steps are written
  Next next = Next::done;
};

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
    for (std::size_t next = 0; next < count;) {
      std::vector<Turn> group = check_group(next, count);
      write_group(group);
      for (Turn& turn : group) settle(turn);
    }
    write_after();
    return std::move(outcomes_);
  }

 private:
  // Checks the actions from `next` on until the group is full, its checks took the seams'
  // `group_ms`, or an action must be carried out alone (it ends the group).
  std::vector<Turn> check_group(std::size_t& next, std::size_t count) {
    std::vector<Turn> group;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(seams_.group_ms);
    while (next < count && group.size() < kMostGrouped) {
      if (!group.empty() && std::chrono::steady_clock::now() >= until) break;
      group.push_back(check_one(next++));
      if (group.back().next == Turn::Next::alone) break;
    }
    return group;
  }

  Turn check_one(std::size_t i) {
    const plan::PlannedAction& action = actions_[i];
    if (events_.checking) events_.checking(i, action);
    Turn turn{i, ActionOutcome::start(action, entries_[i]), {}, Turn::Next::done};
    detail::StepSink sink(turn.steps, entries_[i]);
    if (detail::check(action, entries_[i], verifier_, options_, sink, turn.outcome) == detail::Checked::settled) {
      return turn;
    }
    if (!detail::groupable_removal(action)) {
      turn.next = Turn::Next::alone;
      return turn;
    }
    sink.status(core::OperationStatus::running, std::nullopt);
    detail::record_removal_start(sink, action, deletes_for_good(action), options_.trash_dir);
    turn.next = Turn::Next::remove;
    return turn;
  }

  // The steps kept since the last write and those of the group, in one transaction; when that
  // fails, each action's on its own, and a removal whose steps can't be written is refused.
  void write_group(std::vector<Turn>& group) {
    std::vector<core::OperationStep> all = after_;
    for (const Turn& turn : group) all.insert(all.end(), turn.steps.begin(), turn.steps.end());
    if (all.empty() || store_.record_steps(all)) {
      after_.clear();
      return;
    }
    write_after();
    for (Turn& turn : group) {
      auto written = store_.record_steps(turn.steps);
      if (written || turn.next != Turn::Next::remove) continue;
      detail::StepSink sink(store_, entries_[turn.index]);
      detail::refuse(turn.outcome, detail::journal_refusal(written.error().message()), sink);
      turn.next = Turn::Next::done;
    }
  }

  // The steps kept since the last write, best effort: together, else one by one.
  void write_after() {
    if (!after_.empty() && !store_.record_steps(after_)) {
      for (const core::OperationStep& step : after_) (void)store_.record_steps({step});
    }
    after_.clear();
  }

  void settle(Turn& turn) {
    if (events_.starting) events_.starting(turn.index, actions_[turn.index]);
    if (turn.next == Turn::Next::remove && options_.cancel.is_cancelled()) {
      // A stop asked for since its check: the folder stays, as the rest of the run does.
      detail::StepSink sink(after_, entries_[turn.index]);
      detail::refuse(turn.outcome, "cancelled before it started", sink);
    } else if (turn.next == Turn::Next::remove) {
      remove(turn);
    } else if (turn.next == Turn::Next::alone) {
      // What came before is written first: the action alone may take long.
      write_after();
      detail::carry_out(actions_[turn.index], entries_[turn.index], verifier_, store_, options_, seams_, turn.outcome);
    }
    if (events_.finished) events_.finished(turn.index, turn.outcome);
    outcomes_.push_back(std::move(turn.outcome));
  }

  // A removal whose steps up to its move are written: carried out, its later steps kept.
  void remove(Turn& turn) {
    const plan::PlannedAction& action = actions_[turn.index];
    detail::StepSink sink(after_, entries_[turn.index]);
    detail::FreeSpace space;
    space.before(action.target.path());
    detail::carry_out_removal(action, deletes_for_good(action), options_.trash_dir, options_.cancel, turn.outcome, sink,
                              seams_.fs, [] {});
    space.after(action.target.path(), turn.outcome);
    detail::finish(turn.outcome, sink);
  }

  const std::vector<plan::PlannedAction>& actions_;
  const std::vector<JournalEntry>& entries_;
  const plan::Verifier& verifier_;
  core::Store& store_;
  const ExecuteOptions& options_;
  const RunEvents& events_;
  const ExecuteSeams& seams_;
  std::vector<core::OperationStep> after_;  // the steps after the moves, kept for the next write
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
