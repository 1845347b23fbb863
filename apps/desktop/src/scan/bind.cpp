// The scan's commands as the dispatcher runs them.
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/scan.h"
#include "quorvel/desktop/scan_state.h"

namespace quorvel::desktop::commands {
namespace {

using dispatch::Call;
using dispatch::Reply;

Reply report_reply(const std::optional<scan::ScanReport>& report) {
  if (!report) return dispatch::null_reply();
  return dispatch::json_reply([&](core::JsonWriter& w) { scan::write_json(w, *report); });
}

// The call is taken by value so that it lives in the coroutine frame across the wait; a reference
// could dangle before the scan resumes this body.
runtime::Task<Reply> start_scan(Call call, ScanSeams seams) {
  auto scanning = scan_with(*call.app, false, call.arg<bool>(0), std::move(seams));
  auto report = co_await std::move(scanning);
  // A failed scan becomes an error reply carrying the scan's own error, and no report is written.
  if (!report) co_return Reply::error(std::move(report).error());
  co_return dispatch::json_reply([&](core::JsonWriter& w) { scan::write_json(w, *report); });
}

runtime::Task<Reply> refresh_running_command(Call call) {
  // Needs only the state, where start_scan needs the app. The result is awaited and turned into a
  // reply in the same way.
  auto reread = refresh_running(call.state);
  auto running = co_await std::move(reread);
  if (!running) co_return Reply::error(std::move(running).error());
  co_return dispatch::json_reply([&](core::JsonWriter& w) { write_json(w, *running); });
}

Reply scan_state_command(Call&) {
  auto record = scan_state();
  // Having no record is an ordinary answer, null; only a record that cannot be turned into text
  // gives an error.
  if (!record) return dispatch::null_reply();
  auto text = core::to_text(*record);
  if (!text) return Reply::error(text.error().message());
  return Reply::json(std::move(text).value());
}

}  // namespace

void bind_scan_commands(dispatch::Dispatcher& dispatcher, ScanSeams seams) {
  // The lambda keeps the seams and gives each call a copy, since the command can be run again;
  // start_scan may then move from its own copy.
  dispatcher.bind("start_scan", dispatch::AsyncBody([seams](Call call) { return start_scan(std::move(call), seams); }));
  dispatcher.bind("scan_state", dispatch::SyncBody(scan_state_command));
  dispatcher.bind("last_report", dispatch::SyncBody([](Call& call) { return report_reply(last_report(*call.state)); }));
  dispatcher.bind("cancel_scan", dispatch::SyncBody([](Call& call) {
                    call.state->cancel_scans();
                    return dispatch::null_reply();
                  }));
  dispatcher.bind("cancel", dispatch::SyncBody([](Call& call) {
                    call.state->cancel();
                    return dispatch::null_reply();
                  }));
  dispatcher.bind("refresh_running", dispatch::AsyncBody(refresh_running_command));
}

}  // namespace quorvel::desktop::commands
