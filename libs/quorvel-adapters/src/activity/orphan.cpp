/*
 * Marks a candidate that an earlier scan also found, and writes candidates and process keys as
 * JSON. `write_json` emits a complete object, while `write_json_entries` emits bare members, so
 * its caller must already have an object open. Missing optional values are written as null, which
 * keeps their keys present.
 */
#include "quorvel/adapters/orphan.h"

namespace quorvel::adapters {

namespace core = quorvel::core;

void OrphanCandidate::mark_seen_before(const std::vector<ProcessKey>& remembered) {
  for (const ProcessKey& key : remembered) {
    // Both values must match: a pid can be reused, so pid 500 with a different start time is
    // another process.
    if (key.pid != pid || key.started_at_ms != started_at_ms) continue;
    seen_before = true;
    reasons.push_back("also seen in an earlier scan");
    if (confidence == core::Confidence::possible) confidence = core::Confidence::likely;
    // Stopping at the first match keeps duplicate keys from repeating the reason.
    return;
  }
}

void write_json(core::JsonWriter& w, const ProcessKey& key) {
  w.begin_object();
  w.key("pid").unsigned_integer(key.pid);
  w.key("started_at_ms").integer(key.started_at_ms);
  w.end_object();
}

void write_json_entries(core::JsonWriter& w, const OrphanCandidate& c) {
  w.key("pid").unsigned_integer(c.pid);
  w.key("name").string(c.name);
  w.key("started_at_ms").integer(c.started_at_ms);
  w.key("cwd");
  if (c.cwd) w.path(*c.cwd);
  else w.null();
  w.key("executable");
  if (c.executable) w.path(*c.executable);
  else w.null();
  w.key("resident_bytes").optional_integer(c.resident_bytes);
  w.key("agent");
  if (c.agent) core::write_json(w, *c.agent);
  else w.null();
  w.key("confidence");
  core::write_json(w, c.confidence);
  w.key("reasons").begin_array();
  for (const std::string& reason : c.reasons) w.string(reason);
  w.end_array();
  w.key("seen_before").boolean(c.seen_before);
  w.key("near_live_session").boolean(c.near_live_session);
  w.key("has_terminal").boolean(c.has_terminal);
  w.key("children").unsigned_integer(c.children);
  w.key("ports").begin_array();
  for (std::uint16_t port : c.ports) w.unsigned_integer(port);
  w.end_array();
}

}  // namespace quorvel::adapters
