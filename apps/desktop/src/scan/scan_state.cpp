/*
 * Keeps the process-wide record of the scan in progress, counts scans asked for from the
 * interface, and re-reads running sessions and orphans without a full scan. A scan passes
 * scan_running a record when it starts and none when it ends; each call stores the record first,
 * then tells listeners and the dock. The re-read copies its inputs out of the kept scan output,
 * works on a blocking task without holding that lock, and takes the lock again only to write the
 * new lists back.
 */
#include "quorvel/desktop/scan_state.h"

#include <atomic>
#include <utility>

#include "quorvel/desktop/app_state.h"
#include "quorvel/scan/sessions.h"

namespace quorvel::desktop::commands {

// No value means that no scan is running. The function-local static is built on first use and
// shared by every caller in the process.
NamedLock<std::optional<core::Json>>& scanning() {
  static NamedLock<std::optional<core::Json>> record{"scanning lock"};
  return record;
}

core::Json first_record() { return core::Json{{"done", 0}, {"stage", "agents"}, {"total", 0}}; }

void scan_running(shell::App& app, std::optional<core::Json> record) {
  const bool running = record.has_value();
  scanning().with([&](std::optional<core::Json>& held) { held = std::move(record); });
  app.emit("scan-running", running ? "true" : "false");
  dock_progress(app, running ? shell::ProgressForm::indeterminate : shell::ProgressForm::none);
}

// The percentage counts only for the normal form; any other form is sent with 0, so indeterminate
// with 40 becomes indeterminate with 0.
void dock_progress(shell::App& app, shell::ProgressForm form, std::uint8_t percent) {
  // Window calls belong to the main thread; the scan's threads only ask for them.
  app.post([&app, progress = shell::Progress{form, form == shell::ProgressForm::normal ? percent : std::uint8_t{0}}] {
    // Checked when the posted call runs, not when it is posted, because the window may have come
    // or gone in between.
    if (app.has_window("main")) app.set_progress("main", progress);
  });
}

std::optional<core::Json> scan_state() {
  return scanning().with([](const std::optional<core::Json>& held) { return held; });
}

namespace {
// A count rather than a flag, so scans may overlap: with two alive, the end of one leaves 1 and
// the answer stays true.
std::atomic<int> interface_scans{0};
}  // namespace

InterfaceScan::InterfaceScan() { interface_scans.fetch_add(1); }
InterfaceScan::~InterfaceScan() { interface_scans.fetch_sub(1); }

bool interface_scan_under_way() { return interface_scans.load() > 0; }

std::optional<scan::ScanReport> last_report(AppState& state) {
  return state.scan.with([](const std::optional<scan::ScanOutput>& kept) -> std::optional<scan::ScanReport> {
    if (!kept) return std::nullopt;
    return kept->report;
  });
}

void write_json(core::JsonWriter& w, const Running& running) {
  w.begin_object().key("running_sessions").begin_array();
  for (const auto& session : running.running_sessions) scan::write_json(w, session);
  w.end_array().key("orphans").begin_array();
  for (const auto& orphan : running.orphans) scan::write_json(w, orphan);
  w.end_array().end_object();
}

// Named rather than anonymous: the re-read's coroutine frame holds these.
namespace refresh_detail {

// What a re-read starts from, copied out of the kept scan output.
struct RereadFrom {
  std::vector<adapters::ProcessKey> seen;
  scan::ProcessContext context;
  std::int64_t generated_at_ms = 0;
};

std::optional<RereadFrom> reread_from(AppState& state) {
  return state.scan.with([](const std::optional<scan::ScanOutput>& kept) -> std::optional<RereadFrom> {
    if (!kept) return std::nullopt;
    RereadFrom from{{}, kept->process_context(), kept->report.generated_at_ms};
    for (const auto& orphan : kept->report.orphans) {
      // The start time goes with the pid because the system reuses pids; the pid alone could name
      // a different process by now.
      from.seen.push_back({orphan.candidate.pid, orphan.candidate.started_at_ms});
    }
    return from;
  });
}

// Writes the new lists into the kept report only when it is still the one the re-read started
// from: a slower re-read must not put old lists into a newer scan's report.
void keep_if_same(AppState& state, std::int64_t generated_at_ms, const Running& running) {
  // The comparison and both writes share one hold of the lock, so no newer scan can slip in
  // between them.
  state.scan.with([&](std::optional<scan::ScanOutput>& kept) {
    if (!kept || kept->report.generated_at_ms != generated_at_ms) return;
    kept->report.running_sessions = running.running_sessions;
    kept->report.orphans = running.orphans;
  });
}

}  // namespace refresh_detail

using namespace refresh_detail;

runtime::Task<ops::TextResult<Running>> refresh_running(std::shared_ptr<AppState> state,
                                                        std::function<void()> after_reread) {
  auto from = reread_from(*state);
  if (!from) co_return std::string("Scan first.");
  // Copied out before `from` is moved into the task; keep_if_same needs it after the task ends.
  const std::int64_t generated_at_ms = from->generated_at_ms;
  auto call = runtime::blocking([state, from = std::move(*from), after_reread = std::move(after_reread)] {
    const core::CancellationToken never;
    auto lists = scan::running_now(state->context, from.context, from.seen, never);
    // Runs on the blocking task before keep_if_same, so the kept report has not yet received these
    // lists.
    if (after_reread) after_reread();
    return Running{std::move(lists.running_sessions), std::move(lists.orphans)};
  });
  auto outcome = co_await std::move(call);
  if (!outcome) co_return std::move(outcome).error();
  // The caller gets the new lists even when a newer scan has replaced the report and they are not
  // kept.
  keep_if_same(*state, generated_at_ms, *outcome);
  co_return std::move(outcome).value();
}

}  // namespace quorvel::desktop::commands
