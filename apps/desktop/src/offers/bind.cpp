// The offer and Trash commands as the dispatcher runs them.
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/offers.h"

namespace quorvel::desktop::commands {
namespace offers_bind_detail {

using dispatch::Call;
using dispatch::Reply;

// Taking the offer empties its slot in the state, so a second call replies null until a new offer
// is stored. Null also covers a stale offer that names no batches.
Reply take_offer_command(Call& call) {
  std::optional<Offer> offer = take_offer(*call.state);
  if (!offer) return dispatch::null_reply();
  return dispatch::json_reply([&](core::JsonWriter& w) { write_json(w, *offer); });
}

// The call comes by value so that the coroutine's frame keeps it, and the app pointer in it, while
// the emptying is awaited.
runtime::Task<Reply> empty_trash_command(Call call, EmptySeams seams) {
  auto emptying = empty_trash(*call.app, call.arg<std::vector<std::int64_t>>(0), std::move(seams));
  auto outcomes = co_await std::move(emptying);
  if (!outcomes) co_return Reply::error(std::move(outcomes).error());
  co_return dispatch::json_reply([&](core::JsonWriter& w) {
    w.begin_array();
    for (const auto& outcome : *outcomes) executor::run::write_json(w, outcome);
    w.end_array();
  });
}

}  // namespace offers_bind_detail

using namespace offers_bind_detail;

void bind_offer_commands(dispatch::Dispatcher& dispatcher, EmptySeams seams) {
  dispatcher.bind("take_offer", dispatch::SyncBody(take_offer_command));
  // The lambda keeps its own seams and hands a copy to each call, because the command moves the
  // ones it gets.
  dispatcher.bind("empty_trash",
                  dispatch::AsyncBody([seams](Call call) { return empty_trash_command(std::move(call), seams); }));
}

}  // namespace quorvel::desktop::commands
