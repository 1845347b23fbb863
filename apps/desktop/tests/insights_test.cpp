// Insights over hand-made snapshot series and history rows: intervals, growers, the free-space
// trend, gains, and the JSON text.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/desktop/insights.h"

namespace quorvel::desktop::insights {
namespace insights_test {

using commands::HistoryEntry;
using core::OperationKind;
using core::OperationStatus;
using core::Snapshot;
using core::SnapshotItem;

// All times here are milliseconds, so kDay is 24 * 3600 * 1000, and ages in the cases are
// subtracted from kNow. The golden text spells out instants derived from this value, such as kNow
// - 4 * kDay = 1799654400000, so changing it means rewriting that text.
constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kWeek = 7 * kDay;
constexpr std::uint64_t GB = 1'000'000'000;

// An item made without an agent or project is still counted by interval(), which files it under
// the empty key "" of by_agent and by_project.
SnapshotItem item(std::string key, std::uint64_t bytes, std::optional<std::string> agent = std::nullopt,
                  std::optional<std::string> project = std::nullopt, std::string kind = "cache") {
  return SnapshotItem{std::move(key), std::move(kind), std::move(agent), std::move(project), bytes};
}

// The scope defaults to "A" so that snapshots made without one can be compared with each other; a
// case about a scope change has to name both.
Snapshot snap(std::int64_t at, std::vector<SnapshotItem> items, std::optional<std::uint64_t> free = std::nullopt,
              std::string scope = "A") {
  return Snapshot{at, std::move(scope), free, std::move(items)};
}

// Fixes the current time at kNow and, unless told otherwise, starts the year 100 days earlier. A
// case that needs another "now" has to call insights() itself.
Insights of(const std::vector<Snapshot>& snapshots, const std::vector<HistoryEntry>& history = {},
            std::int64_t year_start = kNow - 100 * kDay) {
  return insights(snapshots, history, kNow, year_start);
}

// --- intervals ---

TEST(InsightsInterval, GrowthIsBrokenDownAndDropsOnlyRemoved) {
  // The pair covers each way an item can differ. "/dup" appears twice in the earlier snapshot and
  // its last entry counts: 6'000'000 - 5'000'000 gives 1'000'000 of growth, whereas the first
  // entry would give 5'999'999 and the sum of both 999'999.
  const Snapshot earlier = snap(1, {item("/grew", 2'000'000, "codex", "/p", "target"), item("/shrank", 9'000'000),
                                    item("/same", 4'000'000), item("/gone", 3'000'000), item("/dup", 1),
                                    item("/dup", 5'000'000)});
  const Snapshot later = snap(2, {item("/grew", 5'000'000, "codex", "/p", "target"), item("/shrank", 8'000'000),
                                  item("/same", 4'000'000), item("/new", 7'000'000), item("/empty-new", 0),
                                  item("/dup", 6'000'000)});
  // Produced is 3'000'000 for "/grew", 7'000'000 for "/new" and 1'000'000 for "/dup", 11'000'000
  // in all, and each breakdown adds up to the same figure. Removed is 1'000'000 from "/shrank" and
  // 3'000'000 from "/gone". Growth and shrinkage are not set off against each other, and the new
  // item of zero bytes adds nothing.
  EXPECT_EQ(interval(earlier, later),
            (Interval{.from_ms = 1, .to_ms = 2, .scope_changed = false, .produced = 11'000'000, .removed = 4'000'000,
                      .by_agent = {{"", 8'000'000}, {"codex", 3'000'000}},
                      .by_project = {{"", 8'000'000}, {"/p", 3'000'000}},
                      .by_kind = {{"cache", 8'000'000}, {"target", 3'000'000}}}));
}

TEST(InsightsInterval, AScopeChangeCountsNothing) {
  // The same key goes from 1 byte to 9 GB, yet nothing is produced: sizes measured under different
  // scopes are not comparable. The interval itself is still reported, with its times and the flag.
  EXPECT_EQ(interval(snap(1, {item("/a", 1)}, 5, "A"), snap(2, {item("/a", 9 * GB)}, 5, "B")),
            (Interval{.from_ms = 1, .to_ms = 2, .scope_changed = true, .produced = 0, .removed = 0, .by_agent = {},
                      .by_project = {}, .by_kind = {}}));
}

// --- growers ---

// Three snapshots `spacing` apart ending now, the item growing by `step` each time.
std::vector<Snapshot> growing(std::int64_t spacing, std::uint64_t step, int points = 3) {
  std::vector<Snapshot> out;
  for (int i = 0; i < points; ++i)
    out.push_back(snap(kNow - (points - 1 - i) * spacing, {item("/grows", 2 * GB + i * step)}));
  return out;
}

// Each case changes one condition for being listed as a grower: the rate, the time between first
// and last point, the number of points, or which snapshots belong to the window. A case without
// per_week expects no grower at all.
TEST(InsightsGrowers, RateSpanAndPointCountDecide) {
  struct Case {
    const char* name;
    std::vector<Snapshot> snapshots;
    std::optional<std::int64_t> per_week;
  };
  // The rate is scaled to seven days. In the first case two steps of 42'857'143 make 85'714'286
  // bytes in four days, times 7/4 is 150'000'000. The second case works out at 49'999'999, which
  // is too slow to be listed. With exactly two days, 600'000'000 bytes times 7/2 is 2'100'000'000.
  // In the last two cases the old reading of 0 bytes would make the item look like a grower; once
  // it is left out, the three remaining points are flat.
  const Case cases[] = {
      {"150 MB a week over three scans two days apart", growing(2 * kDay, 42'857'143), 150'000'000},
      {"50 MB a week", growing(2 * kDay, 14'285'714), std::nullopt},
      {"a span of exactly two days", growing(kDay, 300'000'000), 2'100'000'000},
      {"a span one ms short of two days", {snap(kNow - 172'799'999, {item("/grows", 1 * GB)}),
                                          snap(kNow - kDay, {item("/grows", 2 * GB)}),
                                          snap(kNow, {item("/grows", 3 * GB)})}, std::nullopt},
      {"two points never", growing(3 * kDay, 5 * GB, 2), std::nullopt},
      {"equal times", {snap(kNow, {item("/grows", 1 * GB)}), snap(kNow, {item("/grows", 2 * GB)}),
                       snap(kNow, {item("/grows", 3 * GB)})}, std::nullopt},
      {"shrinking", {snap(kNow - 4 * kDay, {item("/grows", 3 * GB)}), snap(kNow - 2 * kDay, {item("/grows", 2 * GB)}),
                     snap(kNow, {item("/grows", 1 * GB)})}, std::nullopt},
      {"the newest snapshot is older than 30 days", {snap(kNow - 34 * kDay, {item("/grows", 1 * GB)}),
                                                     snap(kNow - 32 * kDay, {item("/grows", 2 * GB)}),
                                                     snap(kNow - 30 * kDay - 1, {item("/grows", 3 * GB)})}, std::nullopt},
      {"points older than 30 days are outside the window", {snap(kNow - 31 * kDay, {item("/grows", 0)}),
                                                            snap(kNow - 4 * kDay, {item("/grows", 2 * GB)}),
                                                            snap(kNow - 2 * kDay, {item("/grows", 2 * GB)}),
                                                            snap(kNow, {item("/grows", 2 * GB)})}, std::nullopt},
      {"the series ends at a snapshot that lacks the item", {snap(kNow - 8 * kDay, {item("/grows", 0)}),
                                                             snap(kNow - 6 * kDay, {}),
                                                             snap(kNow - 4 * kDay, {item("/grows", 2 * GB)}),
                                                             snap(kNow - 2 * kDay, {item("/grows", 2 * GB)}),
                                                             snap(kNow, {item("/grows", 2 * GB)})}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto growers = of(c.snapshots).growers;
    // An empty per_week means the item must be missing from the list, not listed with a rate of
    // zero.
    if (!c.per_week) {
      EXPECT_TRUE(growers.empty());
      continue;
    }
    // This assertion leaves the test when it fails, so growers[0] is not read from an empty list;
    // the cases after it are then not run.
    ASSERT_EQ(growers.size(), 1u);
    EXPECT_EQ(growers[0].per_week, *c.per_week);
    // The size shown is the one in the newest snapshot, not an average or the amount grown.
    EXPECT_EQ(growers[0].bytes, c.snapshots.back().items[0].bytes);
  }
}

TEST(InsightsGrowers, AScopeChangeCutsTheWindow) {
  // Under the earlier scope the item was small; within the current one it stays flat.
  const std::vector<Snapshot> snapshots = {
      snap(kNow - 8 * kDay, {item("/grows", 1)}, std::nullopt, "A"),
      snap(kNow - 6 * kDay, {item("/grows", 1)}, std::nullopt, "A"),
      snap(kNow - 4 * kDay, {item("/grows", 9 * GB)}, std::nullopt, "B"),
      snap(kNow - 2 * kDay, {item("/grows", 9 * GB)}, std::nullopt, "B"),
      snap(kNow, {item("/grows", 9 * GB)}, std::nullopt, "B"),
  };
  // Taken over all five snapshots the item would have grown from 1 byte to 9 GB in eight days.
  // Only the three points under scope "B" may count, and they are level.
  const Insights got = of(snapshots);
  EXPECT_TRUE(got.growers.empty());
  // Five snapshots give four intervals, because the cut applies to growers and not to the list of
  // intervals. Index 1 is the step from six to four days ago, where the scope changes; index 2 is
  // the first one wholly inside "B".
  ASSERT_EQ(got.intervals.size(), 4u);
  EXPECT_TRUE(got.intervals[1].scope_changed);
  EXPECT_EQ(got.intervals[1].produced, 0u);
  EXPECT_FALSE(got.intervals[2].scope_changed);
}

TEST(InsightsGrowers, AtMostEightFastestFirstKeepingItemOrderOnTies) {
  std::vector<Snapshot> snapshots;
  // Three snapshots two days apart, oldest first, satisfy the point count and the span, so the
  // rate and the limit of eight alone decide what is listed.
  for (int i = 0; i < 3; ++i) {
    std::vector<SnapshotItem> items;
    // Item k grows by k * 30'000'000 bytes every two days, which makes "/g9" the fastest. The
    // product i * k * 30'000'000 is computed as int and only then added to GB; its largest value
    // is 540'000'000, so larger factors need a wider type first.
    for (int k = 1; k <= 9; ++k) items.push_back(item("/g" + std::to_string(k), GB + i * k * 30'000'000));
    // Grows exactly as fast as "/g9" but stands after it in the items. It also carries an agent, a
    // project and another kind, so that the full record can be compared below.
    items.push_back(item("/tie", GB + i * 9 * 30'000'000, "codex", "/p", "target"));
    snapshots.push_back(snap(kNow - (2 - i) * 2 * kDay, std::move(items)));
  }
  const auto growers = of(snapshots).growers;
  std::vector<std::string> keys;
  for (const auto& g : growers) keys.push_back(g.key);
  // Ten items grow and eight are kept. "/g2" gains 210'000'000 a week, more than the 150'000'000
  // that is enough in the rate cases, so it is the limit that drops it.
  EXPECT_EQ(keys, (std::vector<std::string>{"/g9", "/tie", "/g8", "/g7", "/g6", "/g5", "/g4", "/g3"}));
  // The rate is 2 * 9 * 30'000'000 = 540'000'000 bytes in four days, times 7/4 = 945'000'000 a
  // week. The last field is the span in days from first to last point.
  EXPECT_EQ(growers[1], (Grower{"/tie", "target", "codex", "/p", GB + 2 * 9 * 30'000'000, 945'000'000, 4.0}));
}

// --- free space ---

TEST(InsightsFreeTrend, DaysLeftOnlyWhileFillingWithinAYear) {
  // The points of a case are written oldest first, as ages before kNow, and become one snapshot
  // each. An empty trend means there are too few usable readings; a trend with an empty last field
  // means there is a rate but no number of days to show.
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, std::optional<std::uint64_t>>> points;  // (age, free)
    std::optional<FreeTrend> trend;
  };
  // Going from 84 GB to 70 GB in two weeks is -7 GB a week, and 70 GB then last ten weeks, or 70
  // days. At -1 GB a week they would last 490 days, more than a year, so the days are left empty
  // while the rate stays. The last case drops the reading from 31 days ago and the missing one,
  // which leaves the same three readings as the first case and so the same answer.
  const Case cases[] = {
      {"70 GB free, falling 7 GB a week", {{2 * kWeek, 84 * GB}, {kWeek, 77 * GB}, {0, 70 * GB}},
       FreeTrend{70 * GB, -7'000'000'000, 70.0}},
      {"falling 1 GB a week: 490 days", {{2 * kWeek, 72 * GB}, {kWeek, 71 * GB}, {0, 70 * GB}},
       FreeTrend{70 * GB, -1'000'000'000, std::nullopt}},
      {"rising", {{2 * kWeek, 68 * GB}, {kWeek, 69 * GB}, {0, 70 * GB}}, FreeTrend{70 * GB, 1'000'000'000, std::nullopt}},
      {"flat", {{2 * kWeek, 70 * GB}, {kWeek, 70 * GB}, {0, 70 * GB}}, FreeTrend{70 * GB, 0, std::nullopt}},
      {"two readings", {{2 * kWeek, 84 * GB}, {0, 70 * GB}}, std::nullopt},
      {"a span one ms short of two days", {{172'799'999, 3 * GB}, {kDay, 2 * GB}, {0, 1 * GB}}, std::nullopt},
      {"a span of two days", {{172'800'000, 3 * GB}, {kDay, 2 * GB}, {0, 1 * GB}},
       FreeTrend{1 * GB, -7'000'000'000, 1.0}},
      {"equal times", {{0, 3 * GB}, {0, 2 * GB}, {0, 1 * GB}}, std::nullopt},
      {"readings older than 30 days and missing ones are left out",
       {{31 * kDay, 500 * GB}, {2 * kWeek, 84 * GB}, {10 * kDay, std::nullopt}, {kWeek, 77 * GB}, {0, 70 * GB}},
       FreeTrend{70 * GB, -7'000'000'000, 70.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Snapshot> snapshots;
    // Scopes differ: the free-space trend does not look at them.
    for (const auto& [age, free] : c.points) snapshots.push_back(snap(kNow - age, {}, free, std::to_string(age)));
    // Comparing the optional as a whole keeps "no trend" apart from "a trend without days left".
    EXPECT_EQ(of(snapshots).free_trend, c.trend);
  }
}

// --- gains ---

HistoryEntry row(std::int64_t id, std::int64_t age, std::optional<std::uint64_t> bytes,
                 OperationKind kind = OperationKind::clean_artifact, OperationStatus status = OperationStatus::succeeded) {
  // Without further arguments this is a finished clean-up. Batch, target, restores, freed_bytes
  // and in_trash keep their defaults, and a case that needs one sets it through with().
  HistoryEntry e;
  e.id = id;
  e.kind = kind;
  e.status = status;
  e.at_ms = kNow - age;
  e.bytes = bytes;
  return e;
}

// Works on its own copy of the entry, so a row can be built and altered inside an initializer list
// without a named variable.
HistoryEntry with(HistoryEntry e, const std::function<void(HistoryEntry&)>& change) {
  change(e);
  return e;
}

TEST(InsightsGains, CountsWhatWasFreedAndNotPutBack) {
  // History is written newest first, and each case sets how long ago the year began, because year,
  // month and all are separate sums over the same rows.
  struct Case {
    const char* name;
    std::vector<HistoryEntry> history;  // newest first
    std::int64_t year_start_age;
    Gains gains;                        // without year_start_ms
  };
  // The inner lambda has to capture batch by value: it outlives the call whose parameter it uses.
  auto in_batch = [](std::int64_t batch) { return [batch](HistoryEntry& e) { e.batch = batch; }; };
  std::vector<HistoryEntry> ten_of_one_batch;
  // Ten rows of 1 GB with one batch number, ids falling from 10 to 1. They count as one clean-up,
  // and the row without a batch added below makes it two, while the bytes add up to 11 GB.
  for (int i = 10; i >= 1; --i) ten_of_one_batch.push_back(with(row(i, kDay, GB), in_batch(7)));
  ten_of_one_batch.push_back(row(11, 2 * kDay, GB));  // no batch: a clean-up of its own
  // The rows in the January case show that cleanups covers the current year only: the year began
  // 10 days ago, so the row from 20 days ago adds its 3 GB to month and all but is no clean-up of
  // this year. In the estimate case, bytes of 0 is an answer in itself and does not fall back to
  // the 9 GB in freed_bytes; only a missing estimate does. Among the kinds in the last case,
  // removing a worktree is the one that counts.
  const Case cases[] = {
      {"a clean-up put back counts nowhere",
       {with(row(2, kDay, std::nullopt, OperationKind::restore_from_trash), [](HistoryEntry& e) { e.restores = 1; }),
        with(row(1, 2 * kDay, 5 * GB), [](HistoryEntry& e) { e.in_trash = false; })},
       50 * kDay, Gains{}},
      {"a failed put-back takes nothing back",
       {with(row(2, kDay, std::nullopt, OperationKind::restore_from_trash, OperationStatus::failed),
             [](HistoryEntry& e) { e.restores = 1; }),
        with(row(1, 2 * kDay, 5 * GB), [](HistoryEntry& e) { e.in_trash = true; })},
       50 * kDay, Gains{.year = 5 * GB, .month = 5 * GB, .all = 5 * GB, .in_trash = 5 * GB, .cleanups = 1}},
      {"ten operations of one batch are one clean-up", ten_of_one_batch, 50 * kDay,
       Gains{.year = 11 * GB, .month = 11 * GB, .all = 11 * GB, .cleanups = 2}},
      {"in January the last 30 days hold more than the year",
       {row(2, 5 * kDay, 1 * GB), row(1, 20 * kDay, 3 * GB)}, 10 * kDay,
       Gains{.year = 1 * GB, .month = 4 * GB, .all = 4 * GB, .cleanups = 1}},
      {"older than 30 days counts in all only", {row(1, 40 * kDay, 2 * GB)}, 10 * kDay, Gains{.all = 2 * GB}},
      {"the estimate, else the freed bytes; zero counts nothing",
       {with(row(3, kDay, std::nullopt), [](HistoryEntry& e) { e.freed_bytes = 2 * GB; }),
        with(row(2, kDay, 0), [](HistoryEntry& e) { e.freed_bytes = 9 * GB; }),
        with(row(1, kDay, std::nullopt), [](HistoryEntry&) {})},
       50 * kDay, Gains{.year = 2 * GB, .month = 2 * GB, .all = 2 * GB, .cleanups = 1}},
      {"stops, emptyings and unfinished operations count nothing",
       {row(4, kDay, GB, OperationKind::terminate_process), row(3, kDay, GB, OperationKind::empty_from_trash),
        row(2, kDay, GB, OperationKind::clean_artifact, OperationStatus::partially_failed),
        row(1, kDay, GB, OperationKind::remove_worktree)},
       50 * kDay, Gains{.year = GB, .month = GB, .all = GB, .cleanups = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gains want = c.gains;
    // The start of the year is handed back in the result, so it is filled in here from the age
    // instead of being repeated in each case.
    want.year_start_ms = kNow - c.year_start_age;
    EXPECT_EQ(of({}, c.history, kNow - c.year_start_age).gains, want);
  }
}

TEST(InsightsGains, RegrownCountsThePlaceOnceWithTheSmallerAmount) {
  // Only the newest snapshot tells what is back. There "/w/app/node_modules" holds 800 MB; the 9
  // GB from a day earlier would make the whole 1 GB of its last clean-up look regrown.
  const std::vector<Snapshot> snapshots = {
      snap(kNow - kDay, {item("/w/app/node_modules", 9 * GB)}),
      snap(kNow, {item("/w/app/node_modules", 800'000'000), item("/w/big", 5 * GB)}),
  };
  auto at = [](std::string target) { return [target](HistoryEntry& e) { e.target = target; }; };
  // Each place counts once, through its newest clean-up, with the smaller of what was freed and
  // what is there now: min(1 GB, 800 MB) plus min(2 GB, 5 GB) is 2.8 GB. The last row lies before
  // the default start of the year, 100 days ago.
  const std::vector<HistoryEntry> history = {
      with(row(4, 2 * kDay, 1 * GB), at("/w/app/node_modules")),    // the newer clean-up of the place
      with(row(3, 3 * kDay, 2 * GB), at("/w/big")),                 // smaller than what is back
      with(row(2, 5 * kDay, 3 * GB), at("/w/app/node_modules")),    // an older one: not again
      with(row(1, 200 * kDay, 4 * GB), at("/w/big")),               // before the year
  };
  const Gains gains = of(snapshots, history).gains;
  EXPECT_EQ(gains.regrown, 800'000'000u + 2 * GB);
  // All three clean-ups of this year count in full, 1 + 2 + 3 GB; regrown is reported beside the
  // sum and not taken off it.
  EXPECT_EQ(gains.year, 6 * GB);
  EXPECT_EQ(of({}, history).gains.regrown, 0u);  // no snapshot, nothing known to be back
}

// --- the whole record ---

TEST(Insights, NoSnapshots) {
  // With no data the lists are written as empty arrays and the single values as null, so each key
  // is present whatever the input.
  EXPECT_EQ(*to_json_text(of({}, {}, 5)),
            R"({"snapshots":0,"first_at_ms":null,"intervals":[],"points":[],"growers":[],"free_trend":null,)"
            R"("gains":{"year":0,"month":0,"all":0,"in_trash":0,"cleanups":0,"regrown":0,"year_start_ms":5}})");
}

TEST(Insights, GoldenText) {
  // Growth of 2 GB in four days is 3'500'000'000 a week. Free space falls by 2 GB in the same
  // time, half a GB a day, so 70 GB last 140 days. "/c" is seen only once: it adds 1'000'000 to
  // the second interval and to the last total but cannot be a grower.
  const std::vector<Snapshot> snapshots = {
      snap(kNow - 4 * kDay, {item("/w/t", 2 * GB, "claude_code", "/w", "target")}, 72 * GB),
      snap(kNow - 2 * kDay, {item("/w/t", 3 * GB, "claude_code", "/w", "target")}, 71 * GB),
      snap(kNow, {item("/w/t", 4 * GB, "claude_code", "/w", "target"), item("/c", 1'000'000)}, 70 * GB),
  };
  // The text is compared character by character, so the order of the keys, the empty key ahead of
  // the named ones and the ".0" on whole-numbered doubles are all part of what is fixed here.
  EXPECT_EQ(*to_json_text(of(snapshots, {}, kNow)),
            R"({"snapshots":3,"first_at_ms":1799654400000,"intervals":[)"
            R"({"from_ms":1799654400000,"to_ms":1799827200000,"scope_changed":false,"produced":1000000000,)"
            R"("removed":0,"by_agent":{"claude_code":1000000000},"by_project":{"/w":1000000000},)"
            R"("by_kind":{"target":1000000000}},)"
            R"({"from_ms":1799827200000,"to_ms":1800000000000,"scope_changed":false,"produced":1001000000,)"
            R"("removed":0,"by_agent":{"":1000000,"claude_code":1000000000},"by_project":{"":1000000,"/w":1000000000},)"
            R"("by_kind":{"cache":1000000,"target":1000000000}}],)"
            R"("points":[{"at_ms":1799654400000,"total":2000000000,"free_bytes":72000000000},)"
            R"({"at_ms":1799827200000,"total":3000000000,"free_bytes":71000000000},)"
            R"({"at_ms":1800000000000,"total":4001000000,"free_bytes":70000000000}],)"
            R"("growers":[{"key":"/w/t","kind":"target","agent":"claude_code","project":"/w","bytes":4000000000,)"
            R"("per_week":3500000000,"days":4.0}],)"
            R"("free_trend":{"free_bytes":70000000000,"per_week":-3500000000,"days_left":140.0},)"
            R"("gains":{"year":0,"month":0,"all":0,"in_trash":0,"cleanups":0,"regrown":0,)"
            R"("year_start_ms":1800000000000}})");
}

TEST(Insights, NullForWhatIsAbsentOrNotFinite) {
  // Filled by hand to test the writer alone, with values such as a negative rate for a grower that
  // the calculation would leave out.
  Insights in;
  // JSON has no way to write infinity or NaN, so both have to come out as null or the text could
  // not be parsed.
  in.growers.push_back(Grower{"/k", "cache", std::nullopt, std::nullopt, 1, -2, std::numeric_limits<double>::infinity()});
  in.growers.push_back(Grower{"/n", "cache", "codex", "/p", 1, 2, std::nan("")});
  in.free_trend = FreeTrend{9, -1, std::nullopt};
  EXPECT_EQ(*to_json_text(in),
            R"({"snapshots":0,"first_at_ms":null,"intervals":[],"points":[],"growers":[)"
            R"({"key":"/k","kind":"cache","agent":null,"project":null,"bytes":1,"per_week":-2,"days":null},)"
            R"({"key":"/n","kind":"cache","agent":"codex","project":"/p","bytes":1,"per_week":2,"days":null}],)"
            R"("free_trend":{"free_bytes":9,"per_week":-1,"days_left":null},)"
            R"("gains":{"year":0,"month":0,"all":0,"in_trash":0,"cleanups":0,"regrown":0,"year_start_ms":0}})");
}

// The distance between the smallest and the largest time does not fit in a signed 64-bit number,
// and overflowing one is undefined behaviour in C++.
TEST(Insights, FarOffTimesDoNotOverflow) {
  const std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  const std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  const std::vector<Snapshot> snapshots = {snap(lo, {item("/a", GB)}, GB), snap(0, {item("/a", 2 * GB)}, GB),
                                           snap(hi, {item("/a", 3 * GB)}, GB)};
  HistoryEntry far = row(1, 0, GB);
  // Set after row() has run, because row() can only place an entry relative to kNow.
  far.at_ms = lo;
  // Calls insights() directly, since of() would put "now" at kNow instead of the largest time.
  const Insights got = insights(snapshots, {far}, hi, lo);
  EXPECT_EQ(got.snapshots, 3u);
  EXPECT_EQ(got.gains.all, GB);
  // Plain wrapping subtraction would turn hi - lo into -1 and make the oldest possible row look
  // newer than 30 days.
  EXPECT_EQ(got.gains.month, 0u);
}

}  // namespace
}  // namespace quorvel::desktop::insights
