// The offer and Trash commands as the dispatcher runs them.
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/offers.h"

namespace quorvel::desktop::commands {
namespace offers_bind_detail {

using dispatch::Call;
using dispatch::Reply;

Reply take_offer_command(Call& call) {
  std::optional<Offer> offer = take_offer(*call.state);
  if (!offer) return dispatch::null_reply();
  return dispatch::json_reply([&](core::JsonWriter& w) { write_json(w, *offer); });
}

}  // namespace offers_bind_detail

using namespace offers_bind_detail;

void bind_offer_commands(dispatch::Dispatcher& dispatcher, EmptySeams) {
  dispatcher.bind("take_offer", dispatch::SyncBody(take_offer_command));
}

}  // namespace quorvel::desktop::commands
