// Look inside and reveal as the dispatcher runs them.
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/inside.h"

namespace quorvel::desktop::commands {
namespace {

using dispatch::Call;
using dispatch::Reply;

runtime::Task<Reply> look_inside_command(Call call, InsideSeams seams) {
  auto looking = look_inside(call.state, call.arg<std::string>(0), std::move(seams));
  auto inside = co_await std::move(looking);
  if (!inside) co_return Reply::error(std::move(inside).error());
  co_return dispatch::json_reply([&](core::JsonWriter& w) { write_json(w, *inside); });
}

// The file manager may take its time: it is asked on the blocking pool, so the main loop and
// every other command go on meanwhile, and the runner's time-out bounds the reply.
runtime::Task<Reply> reveal_command(Call call, RevealPrograms programs) {
  auto showing = runtime::blocking([state = call.state, path = call.arg<std::string>(0), programs] {
    return reveal(*state, path, programs);
  });
  auto shown = co_await std::move(showing);
  if (!shown) co_return Reply::error(std::move(shown).error());
  if (!*shown) co_return Reply::error(std::move(*shown).error());
  co_return dispatch::null_reply();
}

}  // namespace

void bind_inside_commands(dispatch::Dispatcher& dispatcher, InsideSeams seams, RevealPrograms programs) {
  dispatcher.bind("look_inside", dispatch::AsyncBody([seams](Call call) {
                    return look_inside_command(std::move(call), seams);
                  }));
  dispatcher.bind("reveal", dispatch::AsyncBody([programs](Call call) {
                    return reveal_command(std::move(call), programs);
                  }));
}

}  // namespace quorvel::desktop::commands
