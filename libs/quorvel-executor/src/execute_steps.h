#pragma once
// The steps of carrying out one action, shared by `execute_action`, which journals each step as
// it happens, and `execute_plan`, which journals a folder removal's steps up to its act in one
// transaction right before the act.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/core/state/store.h"
#include "quorvel/executor/execute.h"
#include "run_events.h"

namespace quorvel::executor::run::detail {

// "could not write the journal, so nothing was done: " and the error's text.
std::string journal_refusal(std::string_view error);

// Ends the outcome as refused before anything ran, with the operation aborted and the message
// kept as its result's reason.
void refuse(ActionOutcome& outcome, std::string message, StepSink& sink);

// How an action stands after its checks before acting.
enum class Checked {
  settled,  // refused, or only verified: the outcome is final
  go,       // verified, and journalled: it may be carried out
};

// The checks before acting: the journal entry, the unattended rule, the cancellation, then the
// verifier's fresh look compared with the plan; their steps (from `verifying` on) go to `sink`.
Checked check(const plan::PlannedAction& action, const JournalEntry& entry, const plan::Verifier& verifier,
              const ExecuteOptions& options, StepSink& sink, ActionOutcome& outcome);

// Carries out a checked action: journals it running (refused when that fails), then runs its
// method, every step written to the journal as it happens.
void carry_out(const plan::PlannedAction& action, const JournalEntry& entry, const plan::Verifier& verifier,
               core::Store& store, const ExecuteOptions& options, const ExecuteSeams& seams, ActionOutcome& outcome);

// The free bytes of the volume the target lies on, read before the action where the path or its
// nearest existing parent is, and after it where the path now ends.
class FreeSpace {
 public:
  std::optional<std::uint64_t> before(const std::filesystem::path& target);
  // Sets the outcome's `free_space_change` when both readings exist.
  void after(const std::filesystem::path& target, ActionOutcome& outcome) const;

 private:
  std::optional<std::filesystem::path> place_;
  std::optional<std::uint64_t> before_;
};

// The end of an action: the `done` event and its final status with the outcome as its result.
void finish(const ActionOutcome& outcome, StepSink& sink);

}  // namespace quorvel::executor::run::detail
