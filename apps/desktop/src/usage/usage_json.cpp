// The JSON forms of the usage report, keys in declaration order.

#include "quorvel/desktop/usage.h"

namespace quorvel::desktop::usage {

namespace {

// Writes one whole object as a single value, so the caller must already have put the writer where
// a value may stand: both callers pass what `w.key("tokens")` returns.
void tokens(core::JsonWriter& w, const adapters::usage::Tokens& t) {
  w.begin_object();
  w.key("i").unsigned_integer(t.i);
  w.key("w5").unsigned_integer(t.w5);
  w.key("w1").unsigned_integer(t.w1);
  w.key("r").unsigned_integer(t.r);
  w.key("o").unsigned_integer(t.o);
  w.key("s").unsigned_integer(t.s);
  w.end_object();
}

void model(core::JsonWriter& w, const adapters::usage::ModelUsage& m) {
  w.begin_object();
  tokens(w.key("tokens"), m.tokens);
  w.key("cost_usd");
  // No cost stays null rather than 0, so a reader can tell a model without a price from one that
  // cost nothing. Summing keeps the difference: none plus 0.5 gives 0.5, none plus none stays
  // none.
  if (m.cost_usd) w.number(*m.cost_usd);
  else w.null();
  w.end_object();
}

}  // namespace

void write_json(core::JsonWriter& w, const adapters::usage::Usage& u) {
  w.begin_object();
  tokens(w.key("tokens"), u.tokens);
  w.key("cost_usd").number(u.cost_usd);
  w.key("recent_cost_usd").number(u.recent_cost_usd);
  w.key("recent_tokens").unsigned_integer(u.recent_tokens);
  w.key("subagent_cost_usd").number(u.subagent_cost_usd);
  w.key("unpriced_tokens").unsigned_integer(u.unpriced_tokens);
  w.key("by_model").begin_object();
  // Model names are the keys here, so with no models this leaves an empty object, not a missing
  // key.
  for (const auto& [name, m] : u.by_model) model(w.key(name), m);
  w.end_object();
  w.key("last_at_ms").integer(u.last_at_ms);
  w.end_object();
}

void write_json(core::JsonWriter& w, const FolderUsage& f) {
  w.begin_object();
  w.key("agent");
  core::write_json(w, f.agent);
  w.key("folder").path(f.folder);
  write_json(w.key("usage"), f.usage);
  w.end_object();
}

void write_json(core::JsonWriter& w, const UsageReport& r) {
  w.begin_object();
  w.key("at_ms").integer(r.at_ms);
  // Signed, since the start of the window can lie below zero: a `now_ms` of 0 gives -2592000000.
  w.key("since_ms").integer(r.since_ms);
  w.key("prices_verified_on").string(r.prices_verified_on);
  w.key("folders").begin_array();
  // Array elements take no key. The order is that of the report: Claude Code's folders first, then
  // Codex's, each by path components.
  for (const auto& f : r.folders) write_json(w, f);
  w.end_array();
  w.key("cost_usd").number(r.cost_usd);
  w.key("recent_cost_usd").number(r.recent_cost_usd);
  w.key("subagent_cost_usd").number(r.subagent_cost_usd);
  // A plain number here, while "tokens" inside a folder's usage is an object of counts. The sum
  // stops at the 64-bit maximum instead of wrapping.
  w.key("tokens").unsigned_integer(r.tokens);
  w.key("recent_tokens").unsigned_integer(r.recent_tokens);
  w.key("unpriced_tokens").unsigned_integer(r.unpriced_tokens);
  // Counts every transcript found, including those whose folder is left out above for having no
  // tokens.
  w.key("files").unsigned_integer(r.files);
  w.end_object();
}

// The writing functions return nothing, so an error the writer reports reaches the caller through
// the result of `finish`, which uses the writer up.
core::Result<std::string> to_json_text(const UsageReport& report) {
  core::JsonWriter w;
  write_json(w, report);
  return std::move(w).finish();
}

}  // namespace quorvel::desktop::usage
