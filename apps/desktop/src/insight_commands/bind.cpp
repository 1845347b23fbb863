// The insights, disk-map and thinning commands as the dispatcher runs them.

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/insight_commands.h"

namespace quorvel::desktop::commands {

namespace {

using dispatch::Call;
using dispatch::Reply;

// The reply of a record written by its own writer, or the command's error text.
template <class Record>
Reply record_reply(const ops::TextResult<Record>& got) {
  if (!got) return Reply::error(got.error());
  return dispatch::json_reply([&](core::JsonWriter& w) { write_json(w, *got); });
}

// The call is taken by value so that the coroutine frame owns it across the await. A null state
// needs no check here: insights_now turns it into an error text, which record_reply passes on.
runtime::Task<Reply> insights_command(Call call, InsightSeams seams) {
  auto working = insights_now(call.app->state(), std::move(seams));
  auto got = co_await std::move(working);
  co_return record_reply(got);
}

runtime::Task<Reply> disk_map_command(Call call, InsightSeams seams) {
  // Argument 0 asks for a fresh measurement instead of the kept map. Argument 1 is the run number
  // that the progress events carry and that stop_disk_map has to match.
  auto measuring = disk_map(*call.app, call.arg<bool>(0), call.arg<std::uint32_t>(1), std::move(seams));
  auto got = co_await std::move(measuring);
  co_return record_reply(got);
}

runtime::Task<Reply> thin_command(Call call, space::Seams seams) {
  auto thinning = thin_snapshots(call.app->state(), call.arg<std::uint64_t>(0), std::move(seams));
  auto got = co_await std::move(thinning);
  co_return record_reply(got);
}

}  // namespace

// The async bodies hold their own copy of the seams and copy it again for each call, so a call
// that moves its copy onward leaves the next call's intact.
void bind_insight_commands(dispatch::Dispatcher& dispatcher, InsightSeams seams) {
  dispatcher.bind("insights",
                  dispatch::AsyncBody([seams](Call call) { return insights_command(std::move(call), seams); }));
  dispatcher.bind("disk_map",
                  dispatch::AsyncBody([seams](Call call) { return disk_map_command(std::move(call), seams); }));
  // Stopping a run that is no longer the current one changes nothing, and the reply is null either
  // way.
  dispatcher.bind("stop_disk_map", dispatch::SyncBody([](Call& call) {
                    stop_disk_map(*call.state, call.arg<std::uint32_t>(0));
                    return dispatch::null_reply();
                  }));
  dispatcher.bind("thin_snapshots",
                  dispatch::AsyncBody([seams](Call call) { return thin_command(std::move(call), seams.space); }));
}

}  // namespace quorvel::desktop::commands
