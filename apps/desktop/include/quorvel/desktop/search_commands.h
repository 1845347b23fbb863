#pragma once
// The commands behind the search through agent transcripts and the sessions' usage:
// `search_sessions` runs one search on a thread of the blocking pool and streams its hits to the
// main window in batches, `stop_search` ends it, and `session_usage` gives the token use and
// estimated cost per project folder. None of them takes the job slot, so they run beside scans
// and clean-ups; the last report's project list is copied out under "scan lock" and the work
// runs without it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/json.h"
#include "quorvel/desktop/runtime.h"
#include "quorvel/desktop/search.h"
#include "quorvel/desktop/shell/app.h"
#include "quorvel/desktop/usage.h"
#include "quorvel/ops/text_result.h"

namespace quorvel::desktop {
class AppState;
}
namespace quorvel::desktop::dispatch {
class Dispatcher;
}

namespace quorvel::desktop::commands {

// Hits found within this long of the previous send wait for a later hit or the search's end.
inline constexpr std::chrono::milliseconds kHitBatch{120};

// The monotonic clock the hit batches are timed on; tests put in their own.
struct SearchSeams {
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
};

// Collects one search's hits and sends them as "search-hits" events: a hit arriving more than
// kHitBatch after the previous send (or the start) goes out with every hit buffered before it;
// `finish` sends what is left. Used on the search's own thread only.
class HitBatches {
 public:
  // Sends one batch, in the order found.
  using Send = std::function<void(std::vector<search::Hit>)>;

  HitBatches(Send send, std::function<std::chrono::steady_clock::time_point()> clock);
  void add(search::Hit hit);
  void finish();

 private:
  Send send_;
  std::function<std::chrono::steady_clock::time_point()> clock_;
  std::chrono::steady_clock::time_point last_send_;
  std::vector<search::Hit> buffer_;
};

// The payloads of the two search events, as generic JSON (every object's keys in ascending
// order): {"hits": [...], "req": n} and {"done": {...}, "req": n}. Fails only for a text that is
// not valid UTF-8.
core::Result<std::string> hits_payload(const std::vector<search::Hit>& hits, std::uint64_t req);
core::Result<std::string> done_payload(const search::Done& done, std::uint64_t req);

// The `search_sessions` command: ends the search before (which still sends its own last events),
// lists the transcripts for the state's agent context and the last report's projects (none
// without a report), searches them for `query` and sends "search-hits" and then "search-done",
// both to the window "main", each with `req`. Ends when the search has ended. Fails only with
// the text of a failed blocking task, or when the state is not managed yet.
runtime::Task<ops::TextResult<void>> search_sessions(shell::App& app, std::string query, std::uint64_t req,
                                                      SearchSeams seams = {});

// The `session_usage` command: "Scan first." without a scan report; otherwise the usage report of
// the state's agent context and journal for the report's projects, at the current time.
runtime::Task<ops::TextResult<usage::UsageReport>> session_usage(std::shared_ptr<AppState> state);

// Binds `search_sessions`, `stop_search` and `session_usage`.
void bind_search_commands(dispatch::Dispatcher& dispatcher, SearchSeams seams = {});

}  // namespace quorvel::desktop::commands
