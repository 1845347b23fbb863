#pragma once
// The desktop's clean-up: a preview turns the user's picks from the last scan into a plan that
// is kept under a numeric id and shown action by action; only a kept plan can be carried out,
// so a clean-up runs exactly what the user saw. Carrying it out takes the job slot and the
// cross-program clean lock, journals the plan as one batch, hands each action to the executor
// (which judges it once more before acting) and tells the interface about every action before
// and after it ran. Afterwards each outcome is logged, the free space is checked twice on a
// thread of its own, and the settings note that the user has cleaned.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/json.h"
#include "quorvel/core/model.h"
#include "quorvel/desktop/runtime.h"
#include "quorvel/desktop/shell/app.h"
#include "quorvel/desktop/space.h"
#include "quorvel/executor/execute.h"
#include "quorvel/executor/outcome.h"
#include "quorvel/executor/plan.h"
#include "quorvel/executor/verifier.h"
#include "quorvel/ops/selection.h"
#include "quorvel/ops/text_result.h"

namespace quorvel::desktop {
class AppState;
}

namespace quorvel::desktop::dispatch {
class Dispatcher;
}

namespace quorvel::desktop::commands {

inline constexpr std::string_view kScanFirstText = "Scan first.";
inline constexpr std::string_view kNoPermanentDeleteText =
    "Your organization turned off permanent deletion; move to the Trash instead.";
inline constexpr std::string_view kPreviewExpiredText = "This preview expired; preview again.";
inline constexpr std::string_view kTooManyPicksText = "Too many items picked; pick 10,000 or fewer.";
// The most picks one preview takes.
inline constexpr std::size_t kMostPicked = 10'000;

// What the clean-up commands can be told besides the application handle; the defaults are the
// program's. `space` holds the free-space reading and the two waits of the checks after a
// clean-up; `executor` the runners' seams.
struct CleanupSeams {
  space::Seams space;
  executor::run::ExecuteSeams executor;
};

// --- Preview ---

// The label and the optional detail a preview shows for one way of acting.
struct MethodLabel {
  std::string label;
  std::optional<std::string> detail;
  bool operator==(const MethodLabel&) const = default;
};

// "Move to Trash", "Remove worktree (git)" with "in {repository}; the branch is kept", ...
// An official command whose program's file name is exactly `claude` is "Run agent command".
MethodLabel method_label(const executor::plan::Method& method);

// One planned action as the preview shows it.
struct PreviewAction {
  std::filesystem::path path;
  MethodLabel method;
  std::uint64_t bytes = 0;
  core::Assessment assessment;
  std::vector<std::string> notes;
};

// One item left out of the plan, with why.
struct PreviewExcluded {
  std::filesystem::path path;
  core::Assessment assessment;
  std::string why;
};

// The reply of `preview_cleanup`.
struct Preview {
  std::uint64_t plan_id = 0;
  executor::plan::Disposal disposal = executor::plan::Disposal::trash;
  std::vector<PreviewAction> actions;
  std::vector<PreviewExcluded> excluded;
  std::uint64_t total_bytes = 0;
  std::filesystem::path trash_dir;
};

// The preview of `plan` (its id still 0): one entry per action and per exclusion, in the
// plan's order, the plan's estimated bytes and the Trash folder.
Preview preview_of(const executor::plan::Plan& plan, executor::plan::Disposal disposal,
                   std::filesystem::path trash_dir);

// {"plan_id","disposal","actions","excluded","total_bytes","trash_dir"}; an action is
// {"path","method","detail","bytes","risk","reasons","notes"}, an exclusion
// {"path","risk","why","reasons"}. A path or text that is not valid UTF-8 fails the writer.
void write_json(core::JsonWriter& w, const Preview& preview);

// The executor's judge built from the last scan: its scope, known git folders and protections,
// the state's agent context and the data folder's `archives` folder. "Scan first." without a
// scan. Holds "scan lock" until the verifier is complete.
ops::TextResult<executor::plan::Verifier> verifier(AppState& state);

// Plans the user's picks and keeps the plan: refuses more than 10,000 picks, refuses while the
// settings can't be read, refuses permanent deletion the organisation turned off (these three
// before looking at the scan or asking for the job slot, so a running scan goes on), resolves
// every pick against the last scan ("Scan first.", or the first refusal of a pick), revises the
// plan kept under `base` when there is one (an unknown id counts as none; the base stays kept),
// and plans on the blocking pool while holding the job slot. A pick given more than once is
// planned once. The new plan gets a new id. A failure keeps nothing.
runtime::Task<ops::TextResult<Preview>> preview_cleanup(shell::App& app,
                                                        std::vector<ops::selection::Selection> selection,
                                                        executor::plan::Disposal disposal,
                                                        std::optional<std::uint64_t> base);

// Forgets the plan kept under `plan_id`; an unknown id changes nothing.
void discard_preview(AppState& state, std::uint64_t plan_id);
// Forgets every kept plan.
void discard_all_previews(AppState& state);

// --- Execution ---

// The payload of "cleanup-progress", sent before an action runs.
struct CleanupProgress {
  std::uint64_t index = 0;
  std::uint64_t total = 0;
  std::filesystem::path path;
};

// The payload of "cleanup-item-done", sent after it ran (or was refused).
struct CleanupItemDone {
  std::uint64_t index = 0;
  std::filesystem::path path;
  core::OperationStatus status = core::OperationStatus::planned;
  std::optional<std::int64_t> operation_id;
};

// {"index","total","path"} and {"index","path","status","operation_id"}, a missing id as null.
void write_json(core::JsonWriter& w, const CleanupProgress& progress);
void write_json(core::JsonWriter& w, const CleanupItemDone& done);

// Carries out the plan kept under `plan_id`, taking it out of the kept plans: waits for the job
// slot, then ("This preview expired; preview again." when it is not kept) judges with a fresh
// `verifier` and, on the blocking pool under the clean lock, journals it as one "manual" batch
// and runs every action in order, each between a "cleanup-progress" and a "cleanup-item-done"
// event, also once the job was cancelled. Then logs every outcome as "cleanup", starts the
// free-space checks and notes that the user has cleaned when something succeeded. Gives the
// outcomes in plan order, or the slot's, the verifier's or the clean lock's refusal.
runtime::Task<ops::TextResult<std::vector<executor::run::ActionOutcome>>> execute_plan(shell::App& app,
                                                                                         std::uint64_t plan_id,
                                                                                         CleanupSeams seams = {});

// Writes one application-log event `event` per outcome, in order, with its "operation",
// "status", "target", "message" and "freed_bytes". A target that is not valid UTF-8 is logged
// with U+FFFD in place of each bad sequence.
void log_outcomes(std::string_view event, const std::vector<executor::run::ActionOutcome>& outcomes);

// After a clean-up: when it deleted bytes outright or moved at least one item to the Trash,
// reads from the journal the estimated bytes of what went to the Trash and starts the pair of
// free-space checks on a thread of its own, each check kept with `batch` (when there is one)
// and sent as "space-check". Returns at once; does nothing otherwise. `free_before` is the
// home volume's free bytes read just before the clean-up.
void check_space(shell::App& app, std::optional<std::int64_t> batch,
                 const std::vector<executor::run::ActionOutcome>& outcomes, std::optional<std::uint64_t> free_before,
                 const std::filesystem::path& home, space::Seams seams = {});

// Binds `preview_cleanup`, `discard_preview`, `discard_all_previews` and `execute_plan`.
void bind_cleanup_commands(dispatch::Dispatcher& dispatcher, CleanupSeams seams = {});

}  // namespace quorvel::desktop::commands
