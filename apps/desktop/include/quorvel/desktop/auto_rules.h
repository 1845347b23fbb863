#pragma once
// Automatic rule runs: right after a scheduled scan, each cleaning rule in automatic mode moves
// what the new report judges safe to the Trash without asking. Everything here guards the
// user's work: only safe matches of a plausible amount, one clean-up at a time across both
// programs (the job slot, then the cross-program clean lock), the whole plan journalled first
// as one batch with the source "rule:{id}", the rules read again and every folder measured
// again just before it moves, and all of it undoable from the history. One notification then
// says what the rules moved.
//
// The namespace is `auto_`: `auto` is a keyword.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/state/store.h"
#include "quorvel/desktop/cleanup.h"
#include "quorvel/desktop/rules.h"
#include "quorvel/desktop/settings.h"
#include "quorvel/desktop/shell/app.h"
#include "quorvel/executor/plan.h"
#include "quorvel/scan/report.h"

namespace quorvel::desktop::auto_ {

// The result texts of an action journalled but not carried out, both "reason" and "message".
inline constexpr std::string_view kChangedText = "it changed since the scan; left for the next one";
inline constexpr std::string_view kPausedText = "rules were paused or changed";

// The plausibility limits of one run.
inline constexpr std::uint64_t kFreeAllowance = 5'000'000'000;  // always plausible after a first run
inline constexpr std::uint64_t kMaxBytes = 50'000'000'000;
inline constexpr std::size_t kMaxItems = 100;
inline constexpr std::size_t kMaxParents = 15;

// One rule's run, as the scheduler and `notify_runs` read it.
struct RuleRun {
  std::optional<std::int64_t> batch;  // none when the journal could not make the batch
  std::string rule_name;
  std::uint64_t moved = 0;        // actions that succeeded
  std::uint64_t bytes_moved = 0;  // their planned estimates, summed (saturating)
  bool operator==(const RuleRun&) const = default;
};

// What a run can be told besides the application handle; the defaults are the program's.
// `cleanup` holds the free-space reading, the space checks' waits and the executor's seams.
// `before_action` runs under the clean lock before action `index` of a rule's plan is looked
// at, with no application lock held; tests pause the rules or touch a folder there. The clock
// is the `now_ms` every run is given.
struct Seams {
  commands::CleanupSeams cleanup;
  std::function<void(std::size_t index, const executor::plan::PlannedAction& action)> before_action;
};

// "rule:" followed by the rule's id: the source of every batch the rule's runs make.
std::string batch_source(const Rule& rule);

// Whether `rule` may run unattended under `settings`: rules not paused, the rule enabled, in
// automatic mode with `auto_since` set, and not aimed at gone sessions.
bool takes_part(const Settings& settings, const Rule& rule);

// Whether a run of `kept` (the rule's safe matches) is plausible: at most 100 items, 50 GB and
// 15 distinct parent folders (compared by components; a path without a parent adds none), and,
// when the rule ran before and moved `previous` bytes then, at most 5 GB or three times
// `previous` (saturating at the 64-bit limit). Pure.
bool plausible(const std::vector<rules::Match>& kept, std::optional<std::uint64_t> previous);

// The bytes the rule's last batch (of `source`) moved: the sum of the planned estimates of its
// succeeded operations, a plan that does not read or holds no unsigned estimate adding nothing.
// None when the rule has no batch or the journal can't be read.
std::optional<std::uint64_t> previous_size(core::Store& store, std::string_view source);

// Runs every automatic rule of the settings, in list order, over `report` (the scheduled scan's,
// which must still be the kept one) at `now_ms`. A rule that can't run (nothing safe matches,
// implausible amounts, the job slot or the clean lock taken, the report replaced, no plan) is
// skipped silently. A rule whose clean-up was carried out gives a run, also when it moved
// nothing; after a run that moved something the kept scan output is dropped, so later rules
// find no report until the next scan. Blocks; meant for the scheduler thread.
std::vector<RuleRun> run(shell::App& app, const scan::ScanReport& report, std::int64_t now_ms, Seams seams = {});

// Sends one notification titled "Quorvel" of what `runs` moved, in `language`: "{size} moved to
// the Trash", a line break, "Rule: {names} · click to see or put back", the names of the runs
// that moved something joined by ", ". Nothing when no run moved anything.
void notify_runs(shell::App& app, const std::vector<RuleRun>& runs, std::string_view language);

}  // namespace quorvel::desktop::auto_
