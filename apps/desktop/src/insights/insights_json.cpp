// The JSON forms of the insights records, keys in declaration order.

#include "quorvel/desktop/insights.h"

namespace quorvel::desktop::insights {

namespace {

// The map iterates in name order, so equal counts give the same text whatever order they were
// added in. An empty map is written as an empty object, not null.
void byte_map(core::JsonWriter& w, const std::map<std::string, std::uint64_t>& counts) {
  w.begin_object();
  for (const auto& [name, bytes] : counts) w.key(name).unsigned_integer(bytes);
  w.end_object();
}

}  // namespace

void write_json(core::JsonWriter& w, const Point& p) {
  w.begin_object();
  w.key("at_ms").integer(p.at_ms);
  w.key("total").unsigned_integer(p.total);
  w.key("free_bytes").optional_integer(p.free_bytes);
  w.end_object();
}

// When scope_changed is true, interval() has returned before comparing any items, so both totals
// are zero and the three maps are empty. A reader must check the flag before taking those zeros as
// "nothing changed".
void write_json(core::JsonWriter& w, const Interval& i) {
  w.begin_object();
  w.key("from_ms").integer(i.from_ms);
  w.key("to_ms").integer(i.to_ms);
  w.key("scope_changed").boolean(i.scope_changed);
  w.key("produced").unsigned_integer(i.produced);
  w.key("removed").unsigned_integer(i.removed);
  byte_map(w.key("by_agent"), i.by_agent);
  byte_map(w.key("by_project"), i.by_project);
  byte_map(w.key("by_kind"), i.by_kind);
  w.end_object();
}

void write_json(core::JsonWriter& w, const Grower& g) {
  w.begin_object();
  w.key("key").string(g.key);
  w.key("kind").string(g.kind);
  w.key("agent").optional_string(g.agent);
  w.key("project").optional_string(g.project);
  w.key("bytes").unsigned_integer(g.bytes);
  // Signed, unlike the byte counts around it, and already cut to a whole number; days keeps its
  // fraction.
  w.key("per_week").integer(g.per_week);
  w.key("days").number(g.days);
  w.end_object();
}

void write_json(core::JsonWriter& w, const FreeTrend& t) {
  w.begin_object();
  w.key("free_bytes").unsigned_integer(t.free_bytes);
  w.key("per_week").integer(t.per_week);
  // The key is written before the choice, so it is present in both cases. Null means that free
  // space is not falling, or that at the current rate it would last more than 365 days.
  w.key("days_left");
  if (t.days_left) w.number(*t.days_left);
  else w.null();
  w.end_object();
}

void write_json(core::JsonWriter& w, const Gains& g) {
  w.begin_object();
  w.key("year").unsigned_integer(g.year);
  w.key("month").unsigned_integer(g.month);
  w.key("all").unsigned_integer(g.all);
  w.key("in_trash").unsigned_integer(g.in_trash);
  w.key("cleanups").unsigned_integer(g.cleanups);
  w.key("regrown").unsigned_integer(g.regrown);
  w.key("year_start_ms").integer(g.year_start_ms);
  w.end_object();
}

void write_json(core::JsonWriter& w, const Insights& in) {
  w.begin_object();
  // This is the number of snapshots, not the snapshots themselves; their sizes follow under
  // "points".
  w.key("snapshots").unsigned_integer(in.snapshots);
  w.key("first_at_ms").optional_integer(in.first_at_ms);
  w.key("intervals").begin_array();
  for (const auto& i : in.intervals) write_json(w, i);
  w.end_array();
  w.key("points").begin_array();
  for (const auto& p : in.points) write_json(w, p);
  w.end_array();
  w.key("growers").begin_array();
  for (const auto& g : in.growers) write_json(w, g);
  w.end_array();
  // Null when the last 30 days hold fewer than three free-space readings or these span less than
  // two days.
  w.key("free_trend");
  if (in.free_trend) write_json(w, *in.free_trend);
  else w.null();
  w.key("gains");
  write_json(w, in.gains);
  w.end_object();
}

// The write_json functions return nothing, so a writing error can reach the caller only through
// the result of finish().
core::Result<std::string> to_json_text(const Insights& insights) {
  core::JsonWriter w;
  write_json(w, insights);
  return std::move(w).finish();
}

}  // namespace quorvel::desktop::insights
