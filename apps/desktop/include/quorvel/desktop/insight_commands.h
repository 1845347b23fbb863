#pragma once
// The commands behind the analytics page and the disk sheet: `insights` reads the journal's
// snapshots and history and gives the growth figures; `disk_map` measures where the disk's space
// went (or answers from the map kept from the last run), sending its progress to every window;
// `stop_disk_map` stops one run; `thin_snapshots` asks the system to thin local snapshots while
// holding the job slot. Only thinning takes the slot. Locks are held only to copy or replace a
// value; the reading, measuring and thinning run on the blocking pool.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "quorvel/core/state/store.h"
#include "quorvel/desktop/diskmap.h"
#include "quorvel/desktop/history.h"
#include "quorvel/desktop/insights.h"
#include "quorvel/desktop/runtime.h"
#include "quorvel/desktop/shell/app.h"
#include "quorvel/desktop/space.h"
#include "quorvel/ops/text_result.h"

namespace quorvel::desktop {
class AppState;
}
namespace quorvel::desktop::dispatch {
class Dispatcher;
}

namespace quorvel::desktop::commands {

inline constexpr std::string_view kNoHomeText = "No home folder.";
inline constexpr std::string_view kStoppedText = "stopped";

// The most journalled operations `insights` reads.
inline constexpr std::uint64_t kInsightOperations = 1'000'000;

// What the commands read besides the state; the defaults are the program's.
struct InsightSeams {
  std::function<std::int64_t()> now_ms;                         // the system clock when empty
  std::function<diskmap::Outside()> outside = diskmap::Outside::this_mac;  // read at each run
  space::Seams space;                                           // tmutil and the free space
};

// Local midnight at the start of 1 January of the year holding `now_ms`, in the time zone the C
// library takes from `TZ` (UTC when none can be found), in milliseconds since the epoch; 0 when
// that instant can't be formed.
std::int64_t local_year_start_ms(std::int64_t now_ms);

// The journal rows `insights` works from: every snapshot (oldest first) and up to
// kInsightOperations operations (newest first), as the store gives them.
struct InsightRows {
  std::vector<core::Snapshot> snapshots;
  std::vector<core::OperationRecord> operations;
};

// Reads the rows; this is all `insights` does while it holds "store lock". Fails with the
// journal's error text.
ops::TextResult<InsightRows> read_insight_rows(core::Store& store);

// The `insights` command: the rows read under "store lock", turned into history entries and
// analysed after the lock is let go. Fails with the journal's error text.
runtime::Task<ops::TextResult<insights::Insights>> insights_now(std::shared_ptr<AppState> state,
                                                                InsightSeams seams = {});

// The `disk_map` command. Without `fresh`, a kept map is answered at once. Otherwise, with
// `HOME` set ("No home folder." when not), registers `run` with a new token (cancelling the run
// before), measures the home folder's volume with the last report's found items, the chosen
// scan folders and the kept map's total as the estimate, sending "disk-map-progress"
// ({"percent": 0 to 99, each change once, "run": `run`}) to every window; keeps and answers the map, or "stopped" when the run was
// cancelled meanwhile (the kept map then stays).
runtime::Task<ops::TextResult<diskmap::DiskMap>> disk_map(shell::App& app, bool fresh, std::uint32_t run,
                                                          InsightSeams seams = {});

// The `stop_disk_map` command: cancels and forgets the registered run when it is `run`;
// otherwise changes nothing.
void stop_disk_map(AppState& state, std::uint32_t run);

// The `thin_snapshots` command: waits for the job slot as user work ("Another scan or cleanup is
// still running." when it can't have it), thins by `bytes` with its own token (so `cancel`
// doesn't stop it) and lets the slot go when the thinning has ended, whatever happened.
runtime::Task<ops::TextResult<space::ThinResult>> thin_snapshots(std::shared_ptr<AppState> state, std::uint64_t bytes,
                                                                 space::Seams seams = {});

// Binds `insights`, `disk_map`, `stop_disk_map` and `thin_snapshots`.
void bind_insight_commands(dispatch::Dispatcher& dispatcher, InsightSeams seams = {});

}  // namespace quorvel::desktop::commands
