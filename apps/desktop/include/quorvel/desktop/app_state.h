#pragma once
// The desktop program's one shared state. Start-up builds it once with `AppState::load`; every
// command, the tray and the background threads then reach the same value from any thread. It
// holds what outlives one command: the settings and why they could not be read, the journal,
// the last scan, the kept previews, the job slot and its line, the operations settled after an
// interruption, the time of the last scan, the pending offer, the organisation's policy, the
// running look-inside and disk map, the last disk map, the paths that may be revealed and when
// each disk warning was last given.
//
// Every field but `context` and `data_dir` (read-only) and the two counters (atomic) sits
// behind a lock of its own, taken by its name ("settings lock", ...). A holder that leaves by
// an exception poisons the lock, and the next taker ends the program with a message beginning
// with that name. Locks are taken one at a time; only `begin` holds "busy lock" while it takes
// "waiting lock". Readers copy what they need and let go.
//
// Files it writes in the data folder: `settings.json` (through `settings.json.tmp`) and
// `last-scan.json`; the journal `state.sqlite` is the store's, whose connection follows the file
// at that path when it is deleted or replaced (see journal_lock.h).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorvel/adapters/context.h"
#include "quorvel/core/cancel.h"
#include "quorvel/core/platform_words.h"
#include "quorvel/core/state/store.h"
#include "quorvel/desktop/diskmap.h"
#include "quorvel/desktop/job.h"
#include "quorvel/desktop/journal_lock.h"
#include "quorvel/desktop/named_lock.h"
#include "quorvel/desktop/offer.h"
#include "quorvel/desktop/runtime.h"
#include "quorvel/desktop/settings.h"
#include "quorvel/executor/plan.h"
#include "quorvel/executor/recovery.h"
#include "quorvel/ops/lock.h"
#include "quorvel/ops/managed.h"
#include "quorvel/ops/text_result.h"
#include "quorvel/scan/options.h"

namespace quorvel::desktop {

// A preview kept for execution, with the monotonic instant it was made.
struct KeptPlan {
  std::chrono::steady_clock::time_point made;
  executor::plan::Plan plan;
};

// The running disk-map measurement: the interface's run number and the token that stops it.
struct DiskMapRun {
  std::uint32_t run = 0;
  core::CancellationToken token;
};

// The holder names the desktop writes into the clean lock: at start-up, and for every clean-up.
inline constexpr std::string_view kLoadHolder = "app";
inline constexpr std::string_view kAppHolder = QUORVEL_DESKTOP_PROGRAM;

// The application state's clock and the job slot's waits; tests put in their own.
struct StateSeams {
  runtime::Clock clock = runtime::Clock::system();
  SlotTiming slot;
};

class AppState {
 public:
  using Seams = StateSeams;

  // Builds the state for the data folder `data_dir`: makes the folder, opens the journal,
  // settles interrupted operations when the clean lock is free, reads the settings, the time of
  // the last scan and the organisation's policy. Fails with "cannot create {folder}: {system
  // text}" or the journal's error text. A missing settings file gives the defaults; one that
  // can't be read or is refused gives the defaults and keeps the refusal in `settings_error`; one
  // with rules that do not read, or that the save check would refuse in part, loads the rest and
  // keeps what was set aside in `set_aside`.
  static ops::TextResult<std::unique_ptr<AppState>> load(adapters::Context context, std::filesystem::path data_dir,
                                                         Seams seams = StateSeams{});

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const adapters::Context context;
  const std::filesystem::path data_dir;
  NamedLock<Settings> settings{"settings lock"};
  JournalLock store;
  NamedLock<std::optional<scan::ScanOutput>> scan{"scan lock"};
  NamedLock<std::map<std::uint64_t, KeptPlan>> plans{"plans lock"};
  std::atomic<std::uint64_t> next_plan_id{1};
  NamedLock<std::optional<SlotHolder>> busy{"busy lock"};
  NamedLock<std::vector<WaitingJob>> waiting{"waiting lock"};
  std::atomic<std::uint64_t> next_ticket{1};
  NamedLock<std::vector<executor::run::RecoveredOperation>> recovered{"recovered lock"};
  NamedLock<std::optional<std::int64_t>> last_scan{"last scan lock"};
  NamedLock<std::optional<Offer>> offer{"offer lock"};
  NamedLock<std::optional<std::string>> settings_error{"settings error lock"};
  // What the start set aside of the settings file (see `keep_what_can_be_saved`), told until a
  // reset; and whether the file as it was still waits to be kept beside the one the first save
  // writes.
  NamedLock<std::vector<SetAside>> set_aside{"set aside lock"};
  std::atomic<bool> set_aside_file_pending{false};
  NamedLock<ops::Managed> managed{"managed lock"};
  NamedLock<std::optional<core::CancellationToken>> look{"look lock"};
  NamedLock<std::optional<DiskMapRun>> disk_map_run{"disk map lock"};
  NamedLock<std::optional<diskmap::DiskMap>> disk_map{"disk map lock"};
  NamedLock<std::set<std::filesystem::path>> revealable{"revealable lock"};
  NamedLock<std::map<std::string, std::int64_t>> warned{"warned lock"};
  const Seams seams;

  // --- Settings and files ---

  // Writes `settings` as `settings.json` through `settings.json.tmp` (ordinary file mode),
  // flushed before the rename. The first save after a start that set parts of the file aside
  // first copies the file as it was to `settings.set-aside-{ms}.json` (a new name, never one
  // that exists), so what was set aside is kept. Does not change `settings`. Fails with the
  // writer's error text or the system's text ("Permission denied (os error 13)"); the old file
  // then stays whole.
  ops::TextResult<void> save_settings(const Settings& settings);

  // Records, once, that the user has cleaned: under "settings lock" for the whole call, saves
  // a copy with `cleaned_before` set and keeps it. Writes nothing when already set; on a failed
  // save keeps the settings unchanged (a later clean-up tries again) and gives the error text.
  ops::TextResult<void> mark_cleaned();

  // Keeps `ms` as the time of the last finished scan and writes it to `last-scan.json`; a
  // failed write is ignored.
  void mark_scanned(std::int64_t ms);

  // Success, or "Your settings can't be read ({error}), so nothing is cleaned. Reset them in
  // Settings." while the settings file was refused at start.
  ops::TextResult<void> settings_ok();

  // --- Previews ---

  // Forgets every plan at least `age` old (exactly `age` too) and answers whether any is left.
  bool has_open_preview(std::chrono::nanoseconds age);

  // Keeps `plan` under a new id (1, 2, ... within a run, never reused) and gives the id.
  std::uint64_t add_plan(executor::plan::Plan plan);

  // --- The clean lock ---

  // Runs `body(store)` under the cross-program clean lock, holder "the Quorvel app", after the
  // settings check; the lock's own journal connection is handed over, interrupted operations
  // already settled and added to `recovered`. Gives the body's result, the settings refusal,
  // or the lock's text ("another cleanup is running (...); try again when it is done", "the
  // cleanup lock can't be taken: ..."); in those two cases the body did not run.
  template <class Body>
  auto with_lock(Body&& body) -> ops::TextResult<std::invoke_result_t<Body, core::Store&>>;

  // --- The job slot ---

  // Background work: the slot's new token, or `kBusyText` at once when a job holds the slot or
  // someone waits in line for it.
  ops::TextResult<core::CancellationToken> begin(Job job);

  // Work the user starts: waits in line, looking every `seams.slot.look` (a pause on the
  // blocking pool, so no worker is held) and cancelling a scan that holds the slot at each
  // look, until the slot is free or `seams.slot.deadline` has passed (then `kBusyText`). The
  // token put in line is the one held, so cancelling the waiter reaches the job. Await it on
  // the run-time.
  runtime::Task<ops::TextResult<core::CancellationToken>> begin_now(Job job);

  // Empties the slot, whoever holds it.
  void end();

  // Cancels the job in the slot and every waiting job; `cancel_scans` only those that are scans.
  void cancel();
  void cancel_scans();

 private:
  // What `load` read, handed to the constructor.
  struct Loaded;
  class InLine;

  AppState(adapters::Context context, std::filesystem::path data_dir, Seams seams, Loaded loaded);

  void keep_recovered(std::vector<executor::run::RecoveredOperation> settled);
  // One look of a waiting job: takes the slot when it is free, else cancels a scan holding it.
  bool take_or_cancel_scan(Job job, const core::CancellationToken& token);
};

template <class Body>
auto AppState::with_lock(Body&& body) -> ops::TextResult<std::invoke_result_t<Body, core::Store&>> {
  using R = std::invoke_result_t<Body, core::Store&>;
  TRY(settings_ok());
  auto held = ops::with_clean_lock(data_dir, kAppHolder,
                                   [&](core::Store& store, std::vector<executor::run::RecoveredOperation> settled) -> R {
                                     keep_recovered(std::move(settled));
                                     return std::forward<Body>(body)(store);
                                   });
  if (!held) return held.error().message();
  if constexpr (std::is_void_v<R>) {
    return {};
  } else {
    return std::move(held).value();
  }
}

}  // namespace quorvel::desktop
