#pragma once
// The running scan as the interface finds it after a reload, and the commands around it: the
// one process-wide progress record of the running scan (`scanning`), the "scan-running" event
// and the progress bar on the main window's icon that follow it, the last report, the two
// cancel commands, and a cheap re-read of the running agent sessions and left-behind
// processes without a new scan.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/json.h"
#include "quorvel/desktop/named_lock.h"
#include "quorvel/desktop/runtime.h"
#include "quorvel/desktop/shell/app.h"
#include "quorvel/ops/text_result.h"
#include "quorvel/scan/report.h"

namespace quorvel::desktop {
class AppState;
}

namespace quorvel::desktop::commands {

// The running scan's latest progress without its items ("done", "found", "stage", "total"; at
// first only "done" 0, "stage" "agents", "total" 0), present exactly while a scan holds the
// job slot. Behind "scanning lock"; the progress observer takes it while it holds "progress
// lock", never the other way round.
NamedLock<std::optional<core::Json>>& scanning();

// The record a scan starts with: {"done":0,"stage":"agents","total":0}.
core::Json first_record();

// Puts `record` (or nothing) in `scanning`, then sends "scan-running" (whether a record was
// given) to all windows and sets the icon's bar: indeterminate with a record, none without.
void scan_running(shell::App& app, std::optional<core::Json> record);

// Sets the bar on the main window's icon through the main loop; nothing when there is no window
// "main". `percent` counts only with the normal form.
void dock_progress(shell::App& app, shell::ProgressForm form, std::uint8_t percent = 0);

// A copy of the running scan's record, or none when no scan runs.
std::optional<core::Json> scan_state();

// Marks a scan the interface asked for (`start_scan`) as under way, from its call while it
// waits for the job slot to its end, for as long as this value lives. Scan links join such a
// scan instead of asking the interface for another.
class InterfaceScan {
 public:
  InterfaceScan();
  ~InterfaceScan();
  InterfaceScan(const InterfaceScan&) = delete;
  InterfaceScan& operator=(const InterfaceScan&) = delete;
};

// Whether a scan the interface asked for is under way. Any thread.
bool interface_scan_under_way();

// A copy of the kept scan output's report, or none before any scan succeeded.
std::optional<scan::ScanReport> last_report(AppState& state);

// The reply of `refresh_running`: the running agent sessions and the processes agents seem to
// have left behind, in the report's own forms.
struct Running {
  std::vector<scan::SessionSummary> running_sessions;
  std::vector<scan::ProcessEntry> orphans;
};

// {"running_sessions": [...], "orphans": [...]}.
void write_json(core::JsonWriter& w, const Running& running);

// Re-reads the process table, the running sessions and the left-behind processes (no folder
// walk) on the blocking pool, with a token nothing cancels, and writes the new lists into the
// kept report unless a newer scan replaced it meanwhile. Takes no job slot. Fails with "Scan
// first." before any scan succeeded, or with the blocking task's failure text. `after_reread`
// runs on the blocking pool between the re-read and the write, for tests.
runtime::Task<ops::TextResult<Running>> refresh_running(std::shared_ptr<AppState> state,
                                                        std::function<void()> after_reread = {});

}  // namespace quorvel::desktop::commands
