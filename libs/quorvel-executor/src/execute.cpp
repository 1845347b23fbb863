// Journalling a plan and carrying out its actions one at a time.

#include "quorvel/executor/execute.h"

namespace quorvel::executor::run {

std::vector<JournalEntry> journal_plan(const std::vector<plan::PlannedAction>& actions, core::Store&,
                                       const ExecuteOptions&) {
  return std::vector<JournalEntry>(actions.size(), JournalEntry{JournalEntry::NotJournalled{}});
}

ActionOutcome execute_action(const plan::PlannedAction& action, const JournalEntry& entry, const plan::Verifier&,
                             core::Store&, const ExecuteOptions&, const ExecuteSeams&) {
  return ActionOutcome::start(action, entry);
}

}  // namespace quorvel::executor::run
