// The growth figures as a command: the journal read under its lock, the rest after.

#include <time.h>

#include "quorvel/core/time.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/insight_commands.h"

namespace quorvel::desktop::commands {

namespace {

constexpr std::int64_t kMsPerSecond = 1000;

// Seconds since the epoch holding `ms`, rounded down.
time_t seconds_of(std::int64_t ms) {
  std::int64_t s = ms / kMsPerSecond;
  if (ms % kMsPerSecond < 0) --s;
  return static_cast<time_t>(s);
}

insights::Insights analyse(InsightRows rows, const InsightSeams& seams) {
  // Turning rows into entries parses two JSON texts and looks at the Trash per row: done here,
  // after the lock is let go, so the journal's other users don't wait for it.
  const std::vector<HistoryEntry> history = history_entries(std::move(rows.operations));
  const std::int64_t now = seams.now_ms ? seams.now_ms() : core::time::now_ms();
  return insights::insights(rows.snapshots, history, now, local_year_start_ms(now));
}

}  // namespace

std::int64_t local_year_start_ms(std::int64_t now_ms) {
  // localtime_r need not read TZ again by itself; mktime does.
  ::tzset();
  const time_t now = seconds_of(now_ms);
  struct tm local {};
  if (::localtime_r(&now, &local) == nullptr) return 0;
  struct tm start {};
  start.tm_year = local.tm_year;
  start.tm_mon = 0;
  start.tm_mday = 1;
  start.tm_isdst = -1;  // whatever the zone observes on that day
  const time_t at = ::mktime(&start);
  // No zone puts a year's start one second before the epoch: -1 is mktime's failure.
  if (at == static_cast<time_t>(-1)) return 0;
  return static_cast<std::int64_t>(at) * kMsPerSecond;
}

ops::TextResult<InsightRows> read_insight_rows(core::Store& store) {
  auto snapshots = store.snapshots_since(0);
  if (!snapshots) return snapshots.error().message();
  auto operations = store.recent_operations(kInsightOperations);
  if (!operations) return operations.error().message();
  return InsightRows{std::move(snapshots).value(), std::move(operations).value()};
}

runtime::Task<ops::TextResult<insights::Insights>> insights_now(std::shared_ptr<AppState> state, InsightSeams seams) {
  if (!state) co_return dispatch::state_not_managed("insights");
  auto working = runtime::blocking([state, seams = std::move(seams)]() -> ops::TextResult<insights::Insights> {
    auto rows = state->store.with([](core::Store& store) { return read_insight_rows(store); });
    if (!rows) return std::move(rows).error();
    return analyse(std::move(rows).value(), seams);
  });
  auto outcome = co_await std::move(working);
  if (!outcome) co_return std::move(outcome).error();
  co_return std::move(outcome).value();
}

}  // namespace quorvel::desktop::commands
