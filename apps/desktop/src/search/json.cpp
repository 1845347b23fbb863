/*
 * Writes a search hit, and the totals that close a search, each as one flat JSON object. The key
 * names are spelled out here apart from the struct fields, so renaming a field leaves the output
 * as it is.
 */
#include "quorvel/desktop/search.h"

namespace quorvel::desktop::search {

void write_json(core::JsonWriter& w, const Hit& hit) {
  w.begin_object();
  w.key("agent").string(hit.agent);
  w.key("folder").optional_string(hit.folder);
  w.key("file").string(hit.file);
  w.key("session_id").string(hit.session_id);
  w.key("at_ms").optional_integer(hit.at_ms);
  w.key("role").string(hit.role);
  w.key("before").string(hit.before);
  w.key("matched").string(hit.matched);
  w.key("after").string(hit.after);
  w.end_object();
}

void write_json(core::JsonWriter& w, const Done& done) {
  w.begin_object();
  w.key("hits").unsigned_integer(done.hits);
  w.key("files").unsigned_integer(done.files);
  w.key("truncated").boolean(done.truncated);
  w.key("cancelled").boolean(done.cancelled);
  w.end_object();
}

}  // namespace quorvel::desktop::search
