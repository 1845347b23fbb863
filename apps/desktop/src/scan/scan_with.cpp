#include <utility>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/inside.h"
#include "quorvel/desktop/scan.h"
#include "quorvel/desktop/scan_state.h"
#include "quorvel/desktop/tray.h"
#include "quorvel/ops/applog.h"
#include "quorvel/ops/emulator.h"
#include "quorvel/ops/managed.h"
#include "quorvel/ops/summary.h"
#include "quorvel/scan/pipeline.h"
#include "quorvel/scan/size_cache_path.h"

namespace quorvel::desktop::commands {
// Named rather than anonymous: the scan's coroutine frame holds these, and a frame must not hold
// types of no linkage.
namespace scan_with_detail {

namespace fs = std::filesystem;

// The part of the settings a scan works from, copied once at its start: settings saved while
// it waits or runs do not reach it.
struct SettingsCopy {
  std::vector<fs::path> roots;
  std::vector<fs::path> protections;
  std::vector<std::string> protected_names;
  bool dev_caches = true;
  bool read_closed_emulators = false;
};

// What the blocking task needs, copied so it holds nothing of the command's frame.
struct ScanJob {
  shell::App* app = nullptr;
  std::shared_ptr<AppState> state;
  scan::ScanOptions options;
  core::CancellationToken token;
  std::string scope;
  bool read_emulators = false;
  std::chrono::nanoseconds throttle{};
  std::chrono::milliseconds emulators{};  // how long the reads of closed emulators take together
};

// A finished scan with the snapshot made of it.
struct Finished {
  scan::ScanOutput output;
  core::Snapshot snapshot;
};

SettingsCopy copy_settings(AppState& state) {
  return state.settings.with([](const Settings& s) {
    return SettingsCopy{s.roots, s.protections, s.protected_names, s.dev_caches, s.read_closed_emulators};
  });
}

ops::Managed refresh_policy(AppState& state) {
  ops::Managed managed = ops::Managed::read();
  state.managed.with([&](ops::Managed& kept) { kept = managed; });
  return managed;
}

scan::ScanOptions options_for(const SettingsCopy& settings, const ops::Managed& policy, const fs::path& devices_file) {
  scan::ScanOptions o;
  o.roots = settings.roots;
  o.protected_paths = settings.protections;
  o.protected_paths.insert(o.protected_paths.end(), policy.protected_paths.begin(), policy.protected_paths.end());
  o.kept_names = settings.protected_names;
  o.kept_names.insert(o.kept_names.end(), policy.protected_names.begin(), policy.protected_names.end());
  o.size_cache = scan::default_size_cache();
  o.git_state_cache = scan::default_git_state_cache();
  o.devices_file = devices_file;
  o.include_agent_roots = true;
  o.include_dev_caches = settings.dev_caches;
  o.include_devices = true;
  o.full_tool_inventory = true;
  return o;
}

// Reads every closed emulator in turn until the scan is cancelled; each read records what it
// found, or why not, in the remembered-devices file the devices stage reads. The reads share one
// deadline, `job.emulators` from the start, that bounds the waits for Android, the reading and the
// stopping alike: a scan is never held for minutes by emulators that are slow to start or that
// adb can't reach (one read on request waits longer); those not reached are read at the next scan
// or on request.
void read_closed_emulators(const ScanJob& job, ProgressObserver& progress) {
  progress.enter_emulators();
  const auto deadline = std::chrono::steady_clock::now() + job.emulators;
  for (const std::string& name : ops::emulator::closed_emulators(job.state->context.home)) {
    if (job.token.is_cancelled() || std::chrono::steady_clock::now() >= deadline) return;
    ops::emulator::Waits waits;
    waits.until = deadline;
    (void)ops::emulator::read_closed(job.state->context.home, name, *job.options.devices_file, job.token,
                                     [](ops::emulator::ReadStep) {}, waits);
  }
}

core::Result<Finished> run_scan_job(ScanJob& job) {
  job.options.orphans_seen = read_orphans(job.state->data_dir);
  ProgressObserver progress(*job.app, job.state->seams.clock.monotonic, job.throttle);
  if (job.read_emulators) read_closed_emulators(job, progress);
  auto output = TRY(scan::run_scan_observed(job.state->context, job.options, job.token, progress.observer()));
  core::Snapshot snapshot = take_snapshot(output.report, job.scope);
  return Finished{std::move(output), std::move(snapshot)};
}

void log_scan(const scan::ScanReport& report) {
  const auto items = report.artifacts.size() + report.scratch.size() + report.caches.size();
  ops::applog::event("scan", core::Json{{"duration_ms", report.duration_ms},
                                        {"items", items},
                                        {"tools", report.tools.size()},
                                        {"issues", report.issues.size()}});
}

void record_snapshot(AppState& state, const core::Snapshot& snapshot) {
  const std::int64_t now = state.seams.clock.now_ms();
  state.store.with([&](core::Store& store) {
    if (store.record_snapshot(snapshot)) (void)store.thin_snapshots(now);
  });
}

// The steps after a successful scan, in the order the rest of the program relies on: the new
// report is kept before previews and the offer made from the old one are dropped.
scan::ScanReport keep_scan(shell::App& app, AppState& state, Finished finished, bool automatic) {
  const scan::ScanReport& report = finished.output.report;
  log_scan(report);
  record_snapshot(state, finished.snapshot);
  (void)write_orphans(state.data_dir, report.orphans);
  auto paths = revealable(report);
  state.revealable.with([&](auto& kept) { kept = std::move(paths); });
  scan::ScanReport reply = report;
  state.scan.with([&](std::optional<scan::ScanOutput>& kept) { kept = std::move(finished.output); });
  state.plans.with([](auto& plans) { plans.clear(); });
  state.offer.with([](std::optional<Offer>& offer) { offer.reset(); });
  state.mark_scanned(reply.generated_at_ms);
  (void)ops::summary::write(state.data_dir, ops::summary::from_report(reply));
  tray::show_summary(app, reply);
  app.emit("report-changed", automatic ? R"({"auto":true})" : R"({"auto":false})");
  return reply;
}

ops::TextResult<scan::ScanReport> failed(std::string text) {
  ops::applog::event("scan_failed", core::Json{{"error", text}});
  return text;
}

}  // namespace scan_with_detail

using namespace scan_with_detail;

runtime::Task<ops::TextResult<scan::ScanReport>> scan_with(shell::App& app, bool automatic, bool read_emulators,
                                                           ScanSeams seams) {
  std::shared_ptr<AppState> state = app.state();
  if (!state) co_return dispatch::state_not_managed("start_scan");
  const SettingsCopy settings = copy_settings(*state);
  const bool emulators = read_emulators && !automatic && settings.read_closed_emulators;
  const fs::path devices_file = ops::emulator::memory_path(state->data_dir);
  if (settings.roots.empty()) co_return std::string(kNoRootsText);
  std::optional<InterfaceScan> asked;
  if (!automatic) asked.emplace();
  const ops::Managed policy = refresh_policy(*state);

  ops::TextResult<core::CancellationToken> slot = std::string();
  if (automatic) {
    slot = state->begin(Job::Scan);
  } else {
    auto waiting = state->begin_now(Job::Scan);
    slot = co_await std::move(waiting);
  }
  if (!slot) co_return std::move(slot).error();

  scan_running(app, first_record());
  ScanJob job{&app,
              state,
              options_for(settings, policy, devices_file),
              *slot,
              scope_text(settings.roots, settings.dev_caches),
              emulators,
              seams.throttle,
              seams.emulators};
  auto call = runtime::blocking([job = std::move(job)]() mutable { return run_scan_job(job); });
  auto outcome = co_await std::move(call);
  state->end();
  scan_running(app, std::nullopt);

  if (!outcome) co_return failed(std::move(outcome).error());
  if (!*outcome) co_return failed(outcome->error().message());
  co_return keep_scan(app, *state, std::move(*outcome).value(), automatic);
}

ops::TextResult<scan::ScanReport> scan(shell::App& app, bool unattended, ScanSeams seams) {
  auto outcome = app.runtime().block_on(scan_with(app, unattended, false, std::move(seams)));
  if (!outcome) return std::move(outcome).error();
  return std::move(outcome).value();
}

}  // namespace quorvel::desktop::commands
