#pragma once
// Choosing what `quorvel clean` acts on: the scan's items it may clean (candidates), how a name
// typed on the command line names one, the selection handed to the planner, the Review items
// shown for `--include-review`, and what is left out of the plan and why. Reads only the scan's
// output and the plan; nothing here touches the disk except resolving typed paths.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clean/plan_text.h"
#include "quorvel/core/model.h"
#include "quorvel/executor/plan.h"
#include "quorvel/ops/selection.h"
#include "quorvel/scan/options.h"

namespace quorvel::cli::clean {

// Why an action was held back when nobody at a terminal confirms it.
inline constexpr std::string_view kOnlyByProjectFile =
    "ready only because the project's .quorvel.toml says so; clean it in the app";

// One item of the scan the command may clean.
struct Candidate {
  std::filesystem::path path;  // for an agent branch, its id ("git:branch:<repository>:<branch>")
  ops::selection::ItemKind kind = ops::selection::ItemKind::artifact;
  core::RiskClass risk = core::RiskClass::unknown;
  std::string first_concern;
};

// The candidates in their fixed order: build outputs, scratch folders, caches, worktrees, then
// the agent branches that carry a clean-up command.
std::vector<Candidate> candidates(const scan::ScanReport& report);

// The detail of the first reason that is not `info`, else of the first reason, else empty.
std::string first_concern(const core::Assessment& assessment);

// `typed` joined onto the current folder when relative (onto nothing when the current folder
// can't be read), then resolved through the file system when that succeeds.
std::filesystem::path absolute(const std::filesystem::path& typed);

// Whether the typed name names the item at `item_path`: a "git:branch:" id by its path components
// (repeated or trailing "/" and "." make no difference), any other name by its absolute form.
bool names(std::string_view typed, const std::filesystem::path& item_path);

// What the user picked, in candidate order. `include_review` values that name no selected item
// come back in `unmatched`, first one first.
struct Picked {
  std::vector<ops::selection::Selection> selections;
  std::optional<std::string> unmatched;
};
Picked pick(const std::vector<Candidate>& candidates, const std::vector<std::string>& only,
            const std::vector<std::string>& include_review);

// The Review worktrees and agent branches that were not picked, each with its first concern.
std::vector<Left> to_review(const std::vector<Candidate>& candidates, const Picked& picked);

// Moves out of `actions` what may only run with someone at a terminal: anything carrying a
// project-rules reason, and anything that is not a build output, scratch folder, worktree or
// cache. Each goes to `left_out` with `kOnlyByProjectFile`.
void keep_unattended(std::vector<executor::plan::PlannedAction>& actions, std::vector<Left>& left_out);

// For every `only` value that names neither an action, nor a folder inside one an action removes,
// nor a left-out entry, a left-out entry saying why: not found in this scan, or not Ready now
// (with its first concern).
void explain_only(const std::vector<std::string>& only, const std::vector<Candidate>& candidates,
                  const std::vector<executor::plan::PlannedAction>& actions, std::vector<Left>& left_out);

// The planned entries of the remaining actions: for a worktree removal also what it deletes for
// good, and for an action whose review was acknowledged every concern.
std::vector<Planned> planned_entries(const std::vector<executor::plan::PlannedAction>& actions);
// The planned entry of one action.
Planned planned_entry(const executor::plan::PlannedAction& action);

}  // namespace quorvel::cli::clean
