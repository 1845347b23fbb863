// The clean-up's commands as the dispatcher runs them.
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/cleanup.h"
#include "quorvel/desktop/dispatch.h"

namespace quorvel::desktop::commands {
namespace cleanup_bind_detail {

using dispatch::Call;
using dispatch::Reply;

// Reads its arguments by position: the picks at 0, the disposal at 1 and, when given, the id of
// the plan to revise at 2. The call is taken by value, so it stays in this coroutine's frame while
// the planning is awaited.
runtime::Task<Reply> preview_command(Call call) {
  auto planning = preview_cleanup(*call.app, call.arg<std::vector<ops::selection::Selection>>(0),
                                  call.arg<executor::plan::Disposal>(1), call.optional_arg<std::uint64_t>(2));
  auto preview = co_await std::move(planning);
  if (!preview) co_return Reply::error(std::move(preview).error());
  co_return dispatch::json_reply([&](core::JsonWriter& w) { write_json(w, *preview); });
}

runtime::Task<Reply> execute_command(Call call, CleanupSeams seams) {
  auto running = execute_plan(*call.app, call.arg<std::uint64_t>(0), std::move(seams));
  auto outcomes = co_await std::move(running);
  if (!outcomes) co_return Reply::error(std::move(outcomes).error());
  // One array element per outcome, in list order; a plan without actions replies with an empty
  // array.
  co_return dispatch::json_reply([&](core::JsonWriter& w) {
    w.begin_array();
    for (const auto& outcome : *outcomes) executor::run::write_json(w, outcome);
    w.end_array();
  });
}

}  // namespace cleanup_bind_detail

using namespace cleanup_bind_detail;

void bind_cleanup_commands(dispatch::Dispatcher& dispatcher, CleanupSeams seams) {
  dispatcher.bind("preview_cleanup", dispatch::AsyncBody(preview_command));
  // Both discards only touch the kept plans and await nothing, so they are bound as plain bodies.
  // An unknown id still replies null.
  dispatcher.bind("discard_preview", dispatch::SyncBody([](Call& call) {
                    discard_preview(*call.state, call.arg<std::uint64_t>(0));
                    return dispatch::null_reply();
                  }));
  dispatcher.bind("discard_all_previews", dispatch::SyncBody([](Call& call) {
                    discard_all_previews(*call.state);
                    return dispatch::null_reply();
                  }));
  // The command can be called repeatedly, so each run gets its own copy of the seams, which
  // execute_command then moves on. The lambda only returns that coroutine's task, so nothing in
  // the coroutine refers back to the lambda's capture.
  dispatcher.bind("execute_plan",
                  dispatch::AsyncBody([seams](Call call) { return execute_command(std::move(call), seams); }));
}

}  // namespace quorvel::desktop::commands
