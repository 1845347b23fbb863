/*
 * Turns Settings into JSON, either compact or laid out for the settings file. The write_json
 * overloads stream the fields into one JsonWriter, and to_json_text takes the finished text or the
 * error from it. to_file_text then passes that text through `indented`, which changes white space
 * only and never parses. The key names have to match those the settings reader looks up, or a
 * saved value would come back as its default.
 */
#include "quorvel/core/text.h"
#include "quorvel/desktop/settings.h"

namespace quorvel::desktop {

namespace {
namespace settings_write {

void paths(core::JsonWriter& w, const std::vector<std::filesystem::path>& list) {
  w.begin_array();
  for (const auto& p : list) w.path(p);
  w.end_array();
}

void texts(core::JsonWriter& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& t : list) w.string(t);
  w.end_array();
}

void keymap(core::JsonWriter& w, const std::map<std::string, std::string>& map) {
  w.begin_object();
  for (const auto& [key, value] : map) {
    // The writer would show a broken key with replacement characters; refuse it as it does a value.
    if (!core::text::is_valid_utf8(key)) return w.fail(std::string(core::kInvalidUtf8Text));
    w.key(key).string(value);
  }
  w.end_object();
}

void rules(core::JsonWriter& w, const std::vector<Rule>& list) {
  w.begin_array();
  for (const auto& rule : list) write_json(w, rule);
  w.end_array();
}

// Two spaces per level: at depth 2 the next line starts after four spaces.
void line_break(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// The compact text the writer made, laid out with two spaces per level: one value per line,
// ": " after keys, empty arrays and objects kept as "[]" and "{}". The writer puts no white
// space of its own, so every bracket, comma and colon outside a string is structure.
std::string indented(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out += c;
      // The escape test goes first so that a backslash covers exactly one character. In a string
      // ending with two backslashes and a quote, the second backslash clears the flag and the
      // quote closes the string.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    const bool opens = c == '{' || c == '[';
    // Looking one character ahead is enough because the compact text has no space between the
    // brackets.
    const bool empty = opens && i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']');
    if (c == '"') in_string = true;
    if (empty) {
      out += c;
      // Takes the closing bracket here too, so the loop never sees it and `depth` stays balanced.
      out += compact[++i];
    } else if (opens) {
      out += c;
      // Depth goes up before the break here and down before it at a closing bracket, so the
      // bracket lines up with the line that opened it. For {"a":[1]} the 1 is indented by four
      // spaces, the ] by two and the last } by none.
      line_break(out, ++depth);
    } else if (c == '}' || c == ']') {
      line_break(out, --depth);
      out += c;
    } else if (c == ',') {
      out += c;
      line_break(out, depth);
    } else if (c == ':') {
      out += ": ";
    } else {
      // Numbers, true, false, null and the quote that opens a string pass through unchanged.
      out += c;
    }
  }
  return out;
}

}  // namespace settings_write
}  // namespace

void write_json(core::JsonWriter& w, const Background& b) {
  w.begin_object();
  w.key("open_at_login").boolean(b.open_at_login);
  w.key("menu_bar").boolean(b.menu_bar);
  w.key("auto_scan").string(auto_scan_name(b.auto_scan));
  w.key("scan_at").unsigned_integer(b.scan_at);
  w.key("scan_day").unsigned_integer(b.scan_day);
  w.key("notify").boolean(b.notify);
  w.key("notify_gb").unsigned_integer(b.notify_gb);
  // An empty value has to reach the file as null, not as a missing key: the reader takes null as
  // no days but keeps its default when the key is absent.
  w.key("trash_after_days").optional_integer(b.trash_after_days);
  w.key("trash_offer_shown").boolean(b.trash_offer_shown);
  w.key("warn_low_disk").boolean(b.warn_low_disk);
  w.key("low_disk_gb").unsigned_integer(b.low_disk_gb);
  w.key("warn_growth").boolean(b.warn_growth);
  w.end_object();
}

// `roots`, `protections` and `onboarded` must be written even when empty or false, because the
// reader refuses a record without them.
void write_json(core::JsonWriter& w, const Settings& s) {
  w.begin_object();
  w.key("settings_version").unsigned_integer(s.settings_version);
  w.key("roots");
  settings_write::paths(w, s.roots);
  w.key("protections");
  settings_write::paths(w, s.protections);
  w.key("protected_names");
  settings_write::texts(w, s.protected_names);
  w.key("onboarded").boolean(s.onboarded);
  w.key("appearance").string(appearance_name(s.appearance));
  w.key("language").string(s.language);
  w.key("keymap");
  settings_write::keymap(w, s.keymap);
  w.key("background");
  write_json(w, s.background);
  w.key("cleaned_before").boolean(s.cleaned_before);
  w.key("dev_caches").boolean(s.dev_caches);
  w.key("read_closed_emulators").boolean(s.read_closed_emulators);
  w.key("rescan_after_cleanup").boolean(s.rescan_after_cleanup);
  w.key("rules");
  settings_write::rules(w, s.rules);
  w.key("rules_paused").boolean(s.rules_paused);
  w.end_object();
}

core::Result<std::string> to_json_text(const Settings& settings) {
  core::JsonWriter w;
  write_json(w, settings);
  return std::move(w).finish();
}

// Text that could not be written returns its error before the layout step, which counts on
// complete, balanced JSON.
core::Result<std::string> to_file_text(const Settings& settings) {
  return settings_write::indented(TRY(to_json_text(settings)));
}

}  // namespace quorvel::desktop
