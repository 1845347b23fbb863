// The sessions' usage, and the three commands as the dispatcher runs them.

#include "quorvel/core/state/pool.h"
#include "quorvel/core/time.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/cleanup.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/search_commands.h"

namespace quorvel::desktop::commands {

namespace {

using dispatch::Call;
using dispatch::Reply;

std::optional<std::vector<scan::ProjectSessions>> projects_of(AppState& state) {
  return state.scan.with([](const std::optional<scan::ScanOutput>& scan) {
    return scan ? std::optional(scan->report.projects) : std::nullopt;
  });
}

// The cache's write is left to `runtime`'s blocking pool, so the reply goes without waiting for
// it; the write keeps the state alive, and the run-time waits for it before it stops. It writes
// on a connection of its own, not the store's: waiting there for the journal's write lock, which
// another program may hold, it holds up no command that needs "store lock" (`history` right after
// a report). A write that can't have the lock in time is skipped; the next report reads those
// transcripts again.
ops::TextResult<usage::UsageReport> usage_of(const std::shared_ptr<AppState>& state, runtime::Runtime& runtime) {
  auto projects = projects_of(*state);
  if (!projects) return std::string(kScanFirstText);
  const usage::WithStore with_store = [state](const usage::StoreStep& step) {
    state->store.with([&](core::Store& store) { step(store); });
  };
  const usage::WithStore own_connection = [journal = state->data_dir / "state.sqlite"](const usage::StoreStep& step) {
    auto store = core::lend_store(journal);
    if (store) step(**store);
  };
  const usage::Later later = [&runtime](std::function<void()> write) { (void)runtime.blocking(std::move(write)); };
  return usage::compute(state->context, with_store, *projects, core::time::now_ms(), usage::workers(), later,
                        own_connection);
}

runtime::Task<Reply> search_command(Call call, SearchSeams seams) {
  auto searching = search_sessions(*call.app, call.arg<std::string>(0), call.arg<std::uint64_t>(1), std::move(seams));
  auto ended = co_await std::move(searching);
  if (!ended) co_return Reply::error(std::move(ended).error());
  co_return dispatch::null_reply();
}

runtime::Task<Reply> usage_command(Call call) {
  auto computing = session_usage(call.app->state());
  auto report = co_await std::move(computing);
  if (!report) co_return Reply::error(std::move(report).error());
  co_return dispatch::json_reply([&](core::JsonWriter& w) { usage::write_json(w, *report); });
}

}  // namespace

runtime::Task<ops::TextResult<usage::UsageReport>> session_usage(std::shared_ptr<AppState> state) {
  if (!state) co_return dispatch::state_not_managed("session_usage");
  runtime::Runtime& runtime = runtime::current();
  auto computing = runtime.blocking([state, &runtime] { return usage_of(state, runtime); });
  auto outcome = co_await std::move(computing);
  if (!outcome) co_return std::move(outcome).error();
  co_return std::move(outcome).value();
}

void bind_search_commands(dispatch::Dispatcher& dispatcher, SearchSeams seams) {
  dispatcher.bind("search_sessions",
                  dispatch::AsyncBody([seams](Call call) { return search_command(std::move(call), seams); }));
  dispatcher.bind("stop_search", dispatch::SyncBody([](Call&) {
                    search::stop();
                    return dispatch::null_reply();
                  }));
  dispatcher.bind("session_usage", dispatch::AsyncBody(usage_command));
}

}  // namespace quorvel::desktop::commands
