// The settings, policy, emulator and problem-report commands as the dispatcher runs them.
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/settings_commands.h"

namespace quorvel::desktop::commands {
namespace {

using dispatch::Call;
using dispatch::Reply;

// Two failures end as an error reply: the command's own, and settings that can't be written as
// JSON.
Reply settings_reply(const ops::TextResult<Settings>& settings) {
  if (!settings) return Reply::error(settings.error());
  auto text = to_json_text(*settings);
  if (!text) return Reply::error(text.error().message());
  return Reply::json(std::move(text).value());
}

// A read that fails still gets a JSON reply, its text in the record's error field beside the
// report; an error reply means the state was missing or the job slot was refused. The call is
// taken by value, so the coroutine's frame keeps it through the await.
runtime::Task<Reply> read_emulator_command(Call call, EmulatorSeams seams) {
  auto reading = read_emulator(*call.app, call.arg<std::string>(0), std::move(seams));
  auto read = co_await std::move(reading);
  if (!read) co_return Reply::error(std::move(read).error());
  co_return dispatch::json_reply([&](core::JsonWriter& w) { write_json(w, *read); });
}

runtime::Task<Reply> report_problem_command(Call call, ReportSeams seams) {
  auto writing = report_problem(call.state, std::move(seams));
  auto written = co_await std::move(writing);
  if (!written) co_return Reply::error(std::move(written).error());
  co_return dispatch::json_reply([&](core::JsonWriter& w) { write_json(w, *written); });
}

}  // namespace

void bind_settings_commands(dispatch::Dispatcher& dispatcher, SettingsSeams seams) {
  dispatcher.bind("get_settings", dispatch::SyncBody([](Call& call) { return settings_reply(get_settings(*call.state)); }));
  // The reply holds the settings as stored, which can differ from the argument: sent with
  // cleaned_before false while the held settings have true, they come back with true, and
  // settings_version is 1.
  dispatcher.bind("save_settings", dispatch::SyncBody([](Call& call) {
                    return settings_reply(save_settings(*call.app, *call.state, call.arg<Settings>(0)));
                  }));
  dispatcher.bind("reset_settings",
                  dispatch::SyncBody([](Call& call) { return settings_reply(reset_settings(*call.state)); }));
  dispatcher.bind("policy", dispatch::SyncBody([](Call& call) {
                    // A copy, so the locks policy() takes are released before the JSON is written.
                    const Policy got = policy(*call.state);
                    return dispatch::json_reply([&](core::JsonWriter& w) { write_json(w, got); });
                  }));
  // The captured seams outlive this function and serve every call: each call gets its own copy,
  // which the command may then move from.
  dispatcher.bind("read_emulator", dispatch::AsyncBody([emulator = seams.emulator](Call call) {
                    return read_emulator_command(std::move(call), emulator);
                  }));
  dispatcher.bind("report_problem", dispatch::AsyncBody([report = seams.report](Call call) {
                    return report_problem_command(std::move(call), report);
                  }));
}

}  // namespace quorvel::desktop::commands
