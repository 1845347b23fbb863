#pragma once
// The desktop's one way to scan, `scan_with`, shared by the interface's `start_scan`, the
// scheduled scan and the agent-request intake. It copies the settings and the organisation's
// policy, takes the job slot, runs the scan pipeline on the blocking pool while it streams
// progress to the interface, and after a successful scan makes the new report the one every
// other command works from: a disk snapshot is recorded and thinned, the left-behind processes
// are remembered in `orphans.json`, the revealable paths are rebuilt, the kept scan output is
// replaced, every preview and the pending offer are dropped, the scan time is noted, the
// summary for the command-line tool is written, the tray is updated and "report-changed" sent.
// A failed or cancelled scan changes none of these.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/adapters/orphan.h"
#include "quorvel/core/state/snapshots.h"
#include "quorvel/desktop/runtime.h"
#include "quorvel/desktop/scan_progress.h"
#include "quorvel/desktop/shell/app.h"
#include "quorvel/ops/text_result.h"
#include "quorvel/scan/report.h"

namespace quorvel::desktop::dispatch {
class Dispatcher;
}

namespace quorvel::desktop::commands {

inline constexpr std::string_view kNoRootsText = "Choose at least one folder to scan.";
inline constexpr std::string_view kOrphansFile = "orphans.json";

// How long a scan's reads of closed emulators take, all of them together: the waits for Android,
// the reading and the stopping (an emulator still running at the end is ended, within its
// grace period of 3 s).
inline constexpr std::chrono::seconds kScanEmulatorBoot{60};

// What a scan can be told besides the application handle; the defaults are the program's.
struct ScanSeams {
  std::chrono::nanoseconds throttle = kProgressThrottle;
  std::chrono::milliseconds emulators = kScanEmulatorBoot;  // the reads of closed emulators together
};

// What a scan covered, stored with its disk snapshot: the compact JSON text of
// {"dev_caches": ..., "roots": [...]} with the roots in path order (component by component), so
// the same roots in any order give the same text. A root that is not valid UTF-8 is written
// with U+FFFD in place of each bad sequence.
std::string scope_text(std::vector<std::filesystem::path> roots, bool dev_caches);

// The left-behind processes of the last successful scan, from `orphans.json` in `data_dir`:
// each element an object with "pid" and "started_at_ms" (other keys ignored) or an array
// [pid, started_at_ms]. A missing, unreadable or malformed file, or one bad element, gives none.
std::vector<adapters::ProcessKey> read_orphans(const std::filesystem::path& data_dir);

// Writes `orphans.json` in `data_dir` in place: a compact array of {"pid", "started_at_ms"}, one
// per entry in order. 0 or the errno.
int write_orphans(const std::filesystem::path& data_dir, const std::vector<scan::ProcessEntry>& orphans);

// The disk snapshot of a finished scan: the report's bytes per kind, agent and project under the
// home folder of HOME (empty when unset), with `scope` and the free bytes of the home volume.
core::Snapshot take_snapshot(const scan::ScanReport& report, std::string scope);


// Scans for the interface (`automatic` false: waits in line for the job slot, cancelling a scan
// holding it; reads closed emulators first when `read_emulators` and the setting allow, taking
// at most `seams.emulators` for them) or for
// the system (`automatic` true: fails at once when the slot is held; never reads emulators).
// Gives a copy of the kept report, or "Choose at least one folder to scan." (nothing else
// happens), "Another scan or cleanup is still running.", the scan's error text ("operation was
// cancelled") or the blocking task's failure text; a failure after the slot was taken is
// logged as "scan_failed".
runtime::Task<ops::TextResult<scan::ScanReport>> scan_with(shell::App& app, bool automatic, bool read_emulators,
                                                           ScanSeams seams = {});

// `scan_with` run to its end on this thread (not a run-time worker), for the scheduler and the
// agent-request intake: `unattended` scans take the slot only when it is free and read no
// emulators.
ops::TextResult<scan::ScanReport> scan(shell::App& app, bool unattended, ScanSeams seams = {});

// Binds `start_scan`, `scan_state`, `last_report`, `cancel_scan`, `cancel` and `refresh_running`.
void bind_scan_commands(dispatch::Dispatcher& dispatcher, ScanSeams seams = {});

}  // namespace quorvel::desktop::commands
