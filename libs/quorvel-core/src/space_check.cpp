/*
 * Turns a free-space check into JSON: the text form makes a writer, passes it to the overload for
 * the check, which nests the overload for the snapshot counts, and then finishes the writer to get
 * the text or its error.
 */
#include "quorvel/core/space_check.h"

namespace quorvel::core {

void write_json(JsonWriter& w, const LocalSnapshots& s) {
  w.begin_object();
  w.key("time_machine").unsigned_integer(s.time_machine);
  w.key("os_update").unsigned_integer(s.os_update);
  w.key("other").unsigned_integer(s.other);
  w.end_object();
}

void write_json(JsonWriter& w, const SpaceCheck& c) {
  w.begin_object();
  w.key("batch").optional_integer(c.batch);
  w.key("at_ms").integer(c.at_ms);
  w.key("deleted_bytes").unsigned_integer(c.deleted_bytes);
  w.key("trashed_bytes").unsigned_integer(c.trashed_bytes);
  w.key("free_change").integer(c.free_change);
  w.key("short").boolean(c.short_);
  w.key("snapshots");
  // Missing snapshot counts become null under the same key, so a reader can tell no counts from
  // counts of zero.
  if (c.snapshots) write_json(w, *c.snapshots);
  else w.null();
  w.end_object();
}

Result<std::string> to_json_text(const SpaceCheck& check) {
  JsonWriter w;
  write_json(w, check);
  return std::move(w).finish();
}

}  // namespace quorvel::core
