// The history entry's JSON form: 25 keys, in order, null for what is absent.

#include "quorvel/desktop/history.h"

namespace quorvel::desktop::commands {

namespace {

// Takes the writer just after its key was written: in a call such as
// optional_path(w.key("target"), e.target) the argument is evaluated first, so the key comes out
// before the value or the null.
void optional_path(core::JsonWriter& w, const std::optional<std::filesystem::path>& p) {
  if (p) w.path(*p);
  else w.null();
}

void optional_bool(core::JsonWriter& w, const std::optional<bool>& b) {
  if (b) w.boolean(*b);
  else w.null();
}

}  // namespace

void write_json(core::JsonWriter& w, const HistoryEntry& e) {
  w.begin_object();
  w.key("id").integer(e.id);
  w.key("kind");
  core::write_json(w, e.kind);
  w.key("status");
  core::write_json(w, e.status);
  optional_path(w.key("target"), e.target);
  w.key("message").optional_string(e.message);
  w.key("freed_bytes").optional_integer(e.freed_bytes);
  optional_path(w.key("trashed_to"), e.trashed_to);
  w.key("at_ms").integer(e.at_ms);
  w.key("batch").optional_integer(e.batch);
  w.key("bytes").optional_integer(e.bytes);
  w.key("disposal");
  // A plain name, even where the plan stored the disposal as an object with one key.
  if (e.disposal) w.string(executor::plan::json_name(*e.disposal));
  else w.null();
  w.key("restores").optional_integer(e.restores);
  optional_bool(w.key("in_trash"), e.in_trash);
  w.key("empties").optional_integer(e.empties);
  optional_bool(w.key("touched"), e.touched);
  // history_entry sets none of space, source and seen, so an entry straight from it shows their
  // defaults.
  w.key("space");
  if (e.space) w.value(*e.space);
  else w.null();
  w.key("source").optional_string(e.source);
  w.key("seen").boolean(e.seen);
  w.key("recovery_ref").optional_string(e.recovery_ref);
  optional_path(w.key("repository"), e.repository);
  w.key("branch").optional_string(e.branch);
  w.key("label").optional_string(e.label);
  w.key("was");
  // Present only for a result marked as interrupted that holds a readable earlier status.
  if (e.was) core::write_json(w, *e.was);
  else w.null();
  // Null and false differ here: null for an operation that archives no sessions, false for one
  // whose archive is not found as a regular file.
  optional_bool(w.key("archived"), e.archived);
  optional_bool(w.key("back_in_place"), e.back_in_place);
  w.end_object();
}

// No entries give an empty array. write_json returns nothing, so a failure can be reported only by
// finish.
core::Result<std::string> to_json_text(const std::vector<HistoryEntry>& entries) {
  core::JsonWriter w;
  w.begin_array();
  for (const auto& e : entries) write_json(w, e);
  w.end_array();
  return std::move(w).finish();
}

}  // namespace quorvel::desktop::commands
