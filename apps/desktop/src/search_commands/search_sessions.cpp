// One session search as a command: the hits batched into events for the main window.

#include <utility>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/search_commands.h"

namespace quorvel::desktop::commands {

namespace {

using core::Json;

constexpr std::string_view kMainWindow = "main";

// A record as the generic value its own writer gives, so the event's objects come out with
// their keys sorted.
template <class Record>
core::Result<Json> generic(const Record& record) {
  core::JsonWriter w;
  search::write_json(w, record);
  auto text = TRY(std::move(w).finish());
  return core::parse_strict(text);
}

std::vector<scan::ProjectSessions> report_projects(AppState& state) {
  return state.scan.with([](const std::optional<scan::ScanOutput>& scan) {
    return scan ? scan->report.projects : std::vector<scan::ProjectSessions>{};
  });
}

// Sends one event to the main window; a payload that can't be written is dropped like an event
// that can't be delivered.
void send(shell::EventLine& events, std::string_view event, core::Result<std::string> payload) {
  if (payload) events.emit_to(kMainWindow, event, std::move(payload).value());
}

void run_search(AppState& state, shell::EventLine& events, const std::string& query, std::uint64_t req,
                const core::CancellationToken& token, const SearchSeams& seams) {
  const std::vector<search::SearchFile> files = search::files(state.context, report_projects(state));
  HitBatches batches([&](std::vector<search::Hit> hits) { send(events, "search-hits", hits_payload(hits, req)); },
                     seams.clock);
  const search::Done done = search::run(files, query, token, [&](search::Hit hit) { batches.add(std::move(hit)); });
  batches.finish();
  send(events, "search-done", done_payload(done, req));
}

}  // namespace

HitBatches::HitBatches(Send send, std::function<std::chrono::steady_clock::time_point()> clock)
    : send_(std::move(send)), clock_(std::move(clock)), last_send_(clock_()) {}

void HitBatches::add(search::Hit hit) {
  buffer_.push_back(std::move(hit));
  const auto now = clock_();
  if (now - last_send_ <= kHitBatch) return;
  send_(std::exchange(buffer_, {}));
  last_send_ = now;
}

void HitBatches::finish() {
  if (!buffer_.empty()) send_(std::exchange(buffer_, {}));
}

core::Result<std::string> hits_payload(const std::vector<search::Hit>& hits, std::uint64_t req) {
  Json list = Json::array();
  for (const search::Hit& hit : hits) list.push_back(TRY(generic(hit)));
  return core::to_text(Json{{"hits", std::move(list)}, {"req", req}});
}

core::Result<std::string> done_payload(const search::Done& done, std::uint64_t req) {
  return core::to_text(Json{{"done", TRY(generic(done))}, {"req", req}});
}

runtime::Task<ops::TextResult<void>> search_sessions(shell::App& app, std::string query, std::uint64_t req,
                                                      SearchSeams seams) {
  std::shared_ptr<AppState> state = app.state();
  if (!state) co_return dispatch::state_not_managed("search_sessions");
  core::CancellationToken token = search::start();
  // The event line, not the application: the search may still be sending while the program quits.
  auto searching = runtime::blocking([state, events = app.event_line(), query = std::move(query), req, token,
                                      seams = std::move(seams)] { run_search(*state, *events, query, req, token, seams); });
  auto ran = co_await std::move(searching);
  co_return ran;
}

}  // namespace quorvel::desktop::commands
