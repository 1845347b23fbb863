// The size history of the snapshots: intervals between neighbours, points, steady growers and
// the free-space trend.

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "gains.h"
#include "quorvel/desktop/insights.h"
#include "slope.h"

namespace quorvel::desktop::insights {

namespace {

using core::Snapshot;
using core::SnapshotItem;
using detail::add;

constexpr double kGrowerRate = 100'000'000.0;  // bytes a week
constexpr std::size_t kMostGrowers = 8;

// The same growth goes into the total and into one entry of each map, so each map adds up to
// `produced` unless a sum hits the 64-bit limit. Items without an agent or project share one
// entry.
void add_growth(Interval& out, const SnapshotItem& item, std::uint64_t growth) {
  out.produced = add(out.produced, growth);
  auto& agent = out.by_agent[item.agent.value_or("")];
  agent = add(agent, growth);
  auto& project = out.by_project[item.project.value_or("")];
  project = add(project, growth);
  auto& kind = out.by_kind[item.kind];
  kind = add(kind, growth);
}

std::vector<Point> points_of(const std::vector<Snapshot>& snapshots) {
  std::vector<Point> points;
  for (const auto& s : snapshots) {
    std::uint64_t total = 0;
    for (const auto& item : s.items) total = add(total, item.bytes);
    points.push_back(Point{s.at, total, s.free_bytes});
  }
  return points;
}

// The first item of each key of one snapshot.
using FirstByKey = std::unordered_map<std::string_view, const SnapshotItem*>;

// The keys and pointers refer into `s`, so the snapshot must outlive the lookup and stay
// unchanged.
FirstByKey first_by_key(const Snapshot& s) {
  FirstByKey out;
  for (const auto& item : s.items) out.try_emplace(item.key, &item);
  return out;
}

// The newest snapshot and the earlier ones of its scope within the last 30 days, newest first.
std::vector<const Snapshot*> window(const std::vector<Snapshot>& snapshots, std::int64_t now_ms) {
  std::vector<const Snapshot*> out;
  // Needs at least one snapshot; growers_of checks that before calling.
  const Snapshot& newest = snapshots.back();
  for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it) {
    // The walk stops at the first mismatch instead of skipping it: with scopes A, B, A only the
    // newest snapshot is used, as sizes from before a scope change don't continue the series.
    if (it->scope_json != newest.scope_json || !detail::within_ms(now_ms, it->at, detail::kThirtyDaysMs)) break;
    out.push_back(&*it);
  }
  return out;
}

// The item's (time, bytes) series through the window, oldest first, cut at the first snapshot
// that lacks it.
std::vector<std::pair<double, double>> series_of(const std::string& key, const std::vector<FirstByKey>& window,
                                                 const std::vector<const Snapshot*>& snapshots) {
  std::vector<std::pair<double, double>> series;
  for (std::size_t i = 0; i < window.size(); ++i) {
    auto found = window[i].find(key);
    // An item that was gone for a while starts afresh: present, missing, present, present gives a
    // series of the last two.
    if (found == window[i].end()) break;
    series.emplace_back(static_cast<double>(snapshots[i]->at), static_cast<double>(found->second->bytes));
  }
  std::reverse(series.begin(), series.end());
  return series;
}

std::optional<Grower> grower_of(const SnapshotItem& item, const std::vector<std::pair<double, double>>& series) {
  // Three points over exactly two days are enough. Sizes of 50, 70 and 90 million, a day apart,
  // grow by 20 million a day, or 140 million a week, which passes the rate test below.
  if (series.size() < 3 || series.back().first - series.front().first < detail::kShortestSpanMs) return std::nullopt;
  const auto slope = detail::slope(series);
  if (!slope) return std::nullopt;
  const double rate = *slope * detail::kWeekMs;
  // Written as a negation so that a NaN rate is rejected too.
  if (!(rate >= kGrowerRate)) return std::nullopt;
  const double days = (series.back().first - series.front().first) / detail::kDayMs;
  return Grower{item.key, item.kind, item.agent, item.project, item.bytes, detail::truncate(rate), days};
}

std::vector<Grower> growers_of(const std::vector<Snapshot>& snapshots, std::int64_t now_ms) {
  if (snapshots.empty() || !detail::within_ms(now_ms, snapshots.back().at, detail::kThirtyDaysMs)) return {};
  const std::vector<const Snapshot*> recent = window(snapshots, now_ms);
  std::vector<FirstByKey> lookups;
  // Kept in step with `recent`: series_of takes the time from one and the size from the other at
  // the same index.
  for (const Snapshot* s : recent) lookups.push_back(first_by_key(*s));
  std::vector<Grower> growers;
  // Candidates come from the newest snapshot, so an item that has since disappeared is not
  // reported, however fast it grew.
  for (const auto& item : snapshots.back().items) {
    if (auto g = grower_of(item, series_of(item.key, lookups, recent))) growers.push_back(std::move(*g));
  }
  std::stable_sort(growers.begin(), growers.end(),
                   [](const Grower& a, const Grower& b) { return a.per_week > b.per_week; });
  if (growers.size() > kMostGrowers) growers.resize(kMostGrowers);
  return growers;
}

std::optional<FreeTrend> free_trend_of(const std::vector<Snapshot>& snapshots, std::int64_t now_ms) {
  std::vector<std::pair<double, double>> points;
  std::uint64_t newest_free = 0;
  for (const auto& s : snapshots) {
    // A snapshot without a free-space reading is passed over and doesn't end the series. Scopes
    // are not compared here, so a scope change doesn't cut it either.
    if (!detail::within_ms(now_ms, s.at, detail::kThirtyDaysMs) || !s.free_bytes) continue;
    points.emplace_back(static_cast<double>(s.at), static_cast<double>(*s.free_bytes));
    // Ends up as the latest usable reading because the snapshots run oldest first.
    newest_free = *s.free_bytes;
  }
  if (points.size() < 3 || points.back().first - points.front().first < detail::kShortestSpanMs) return std::nullopt;
  FreeTrend trend{newest_free, 0, std::nullopt};
  const auto slope = detail::slope(points);
  if (!slope) return trend;
  const double rate = *slope * detail::kWeekMs;
  trend.per_week = detail::truncate(rate);
  if (rate < 0) {
    // The rate is negative and per week, so dividing by -7 gives bytes lost per day. With 70 GB
    // free and 14 GB lost a week, that is 2 GB a day and 35 days left.
    const double days = static_cast<double>(newest_free) / (rate / -7.0);
    if (days <= 365.0) trend.days_left = days;
  }
  return trend;
}

}  // namespace

Interval interval(const Snapshot& earlier, const Snapshot& later) {
  Interval out;
  out.from_ms = earlier.at;
  out.to_ms = later.at;
  // Sizes measured under different scopes can't be compared, so just the times and the flag are
  // filled in.
  if (earlier.scope_json != later.scope_json) {
    out.scope_changed = true;
    return out;
  }
  std::unordered_map<std::string_view, std::uint64_t> before;
  for (const auto& item : earlier.items) before[item.key] = item.bytes;  // the last of equal keys wins
  std::unordered_set<std::string_view> after;
  for (const auto& item : later.items) {
    // Recorded whether or not the item changed, so that the last loop counts as removed only the
    // keys that are gone from the later snapshot.
    after.insert(item.key);
    auto found = before.find(item.key);
    if (found == before.end()) {
      // A new item counts with its whole size; an empty one is skipped so that it doesn't create
      // zero entries in the maps.
      if (item.bytes > 0) add_growth(out, item, item.bytes);
    } else if (found->second >= item.bytes) {
      // Shrinking and growing are not netted: one item going from 5 to 8 and another from 9 to 7
      // give 3 produced and 2 removed. The test above keeps this unsigned subtraction from
      // wrapping.
      out.removed = add(out.removed, found->second - item.bytes);
    } else {
      add_growth(out, item, item.bytes - found->second);
    }
  }
  for (const auto& item : earlier.items) {
    if (!after.contains(item.key)) out.removed = add(out.removed, item.bytes);
  }
  return out;
}

// Both inputs have a required order: snapshots oldest first, as front() and back() are read as
// oldest and newest, and history newest first for gains_of.
Insights insights(const std::vector<Snapshot>& snapshots, const std::vector<commands::HistoryEntry>& history,
                  std::int64_t now_ms, std::int64_t year_start_ms) {
  Insights out;
  out.snapshots = snapshots.size();
  if (!snapshots.empty()) out.first_at_ms = snapshots.front().at;
  // Starting at 1 pairs each snapshot with the one before it, so none or one gives no intervals.
  for (std::size_t i = 1; i < snapshots.size(); ++i) out.intervals.push_back(interval(snapshots[i - 1], snapshots[i]));
  out.points = points_of(snapshots);
  out.growers = growers_of(snapshots, now_ms);
  out.free_trend = free_trend_of(snapshots, now_ms);
  out.gains = detail::gains_of(history, snapshots.empty() ? nullptr : &snapshots.back(), now_ms, year_start_ms);
  return out;
}

}  // namespace quorvel::desktop::insights
