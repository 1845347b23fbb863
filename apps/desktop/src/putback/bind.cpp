// History and put-back as the dispatcher runs them.

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/putback.h"

namespace quorvel::desktop::commands {
namespace {

using dispatch::Call;
using dispatch::Reply;

// A missing limit is passed on as none, and `history` then applies its default. A given one is
// read as 32 bits and widened, so 50 asks for 50 rows.
Reply history_command(Call& call) {
  auto limit = call.optional_arg<std::uint32_t>(0);
  auto entries = history(*call.state, limit ? std::optional<std::uint64_t>(*limit) : std::nullopt);
  if (!entries) return Reply::error(std::move(entries).error());
  auto text = to_json_text(*entries);
  // Making the text can fail even after the rows were read, and that too becomes an error reply.
  if (!text) return Reply::error(text.error().message());
  return Reply::json(std::move(text).value());
}

// Shared by both undo commands. An outcome with status aborted or failed was already turned into
// an error by `run_undo`, so it takes the first branch.
Reply outcome_reply(ops::TextResult<executor::run::ActionOutcome> outcome) {
  if (!outcome) return Reply::error(std::move(outcome).error());
  return dispatch::json_reply([&](core::JsonWriter& w) { executor::run::write_json(w, *outcome); });
}

// Waits for the job slot, so the call is held by value in the frame.
runtime::Task<Reply> restore_command(Call call) {
  auto putting_back = restore(call.state, call.arg<std::int64_t>(0));
  co_return outcome_reply(co_await std::move(putting_back));
}

runtime::Task<Reply> restore_archive_command(Call call) {
  auto restoring = restore_archive(call.state, call.arg<std::int64_t>(0));
  co_return outcome_reply(co_await std::move(restoring));
}

// Ids beyond `kAcknowledgeAtMost` are ignored, yet the reply is still null. The first id that
// fails ends the loop, leaving later ones untouched.
Reply acknowledge_command(Call& call) {
  auto done = acknowledge_batches(*call.state, call.arg<std::vector<std::int64_t>>(0));
  if (!done) return Reply::error(std::move(done).error());
  return dispatch::null_reply();
}

// Reading the notices empties the held list: the next call replies with an empty array.
Reply notices_command(Call& call) {
  const auto settled = recovery_notices(*call.state);
  return dispatch::json_reply([&](core::JsonWriter& w) {
    w.begin_array();
    for (const auto& op : settled) executor::run::write_json(w, op);
    w.end_array();
  });
}

}  // namespace

void bind_putback_commands(dispatch::Dispatcher& dispatcher) {
  dispatcher.bind("history", dispatch::SyncBody(history_command));
  dispatcher.bind("restore", dispatch::AsyncBody(restore_command));
  dispatcher.bind("restore_archive", dispatch::AsyncBody(restore_archive_command));
  dispatcher.bind("acknowledge_batches", dispatch::SyncBody(acknowledge_command));
  dispatcher.bind("recovery_notices", dispatch::SyncBody(notices_command));
}

}  // namespace quorvel::desktop::commands
