/*
 * Builds a Settings record from JSON text or an already parsed value, refusing wrong types,
 * unknown choices and numbers too wide for their field. Small readers each turn one JSON value
 * into a typed result, and TRY hands the first error up through the group readers to record_of. A
 * missing key keeps the default the record was built with, except for the three keys fetched
 * through `required`. The `unread` pointer decides what a bad rule does: null fails the whole
 * read, while a list collects the rule and reading goes on. Limits narrower than the integer type
 * are left to Settings::validate.
 */
#include <array>
#include <limits>

#include "quorvel/core/text.h"
#include "quorvel/desktop/settings.h"

namespace quorvel::desktop {

namespace {
namespace settings_read {

using core::Json;
using ops::TextResult;

// The position in these lists is the enum's number: reading casts the index to AutoScan or
// Appearance, and auto_scan_name and appearance_name index by the value. Reordering an entry
// without changing the enum to match would give settings the wrong meaning.
constexpr std::array<std::string_view, 3> kAutoScans = {"off", "daily", "weekly"};
constexpr std::array<std::string_view, 3> kAppearances = {"system", "light", "dark"};

std::string for_field(std::string_view field) { return " for `" + std::string(field) + "`"; }

std::string wrong_type(const Json& v, std::string_view expected, std::string_view field) {
  return "invalid type: " + core::json_kind(v) + ", expected " + std::string(expected) + for_field(field);
}

// Null means the key is absent; a key whose value is JSON null still gives a pointer, so the
// reader behind it sees that null. The pointer leads into `object` and must not outlive it.
const Json* find(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Checks presence only: a null under "roots" passes here and is then refused by its type in
// texts_of.
TextResult<const Json*> required(const Json& object, std::string_view key) {
  if (const Json* v = find(object, key)) return v;
  return "missing field `" + std::string(key) + "`";
}

TextResult<bool> bool_of(const Json& v, std::string_view field) {
  if (!v.is_boolean()) return wrong_type(v, "a boolean", field);
  return v.get<bool>();
}

// Hands out a pointer into `v` rather than a copy, so callers copy the text while the JSON value
// is still alive.
TextResult<const std::string*> string_of(const Json& v, std::string_view field) {
  if (!v.is_string()) return wrong_type(v, "a string", field);
  return &v.get_ref<const std::string&>();
}

// A whole number that fits `U`; `750.0` and `"750"` are of the wrong type, `-1` and `65536` (for
// 16 bits) out of its width.
template <class U>
TextResult<U> unsigned_of(const Json& v, std::string_view width, std::string_view field) {
  if (!v.is_number_integer()) return wrong_type(v, width, field);
  // The sign test comes first, so the unsigned read happens only for a number that is not
  // negative. The comparison is made before the narrowing cast: 65536 cast to 16 bits first would
  // become 0 and pass.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<U>::max()) {
    return "invalid value: " + core::json_kind(v) + ", expected " + std::string(width) + for_field(field);
  }
  return static_cast<U>(v.get<std::uint64_t>());
}

// The match is exact, upper and lower case included, and the result is the position: "weekly" in
// kAutoScans gives 2.
template <std::size_t N>
TextResult<std::size_t> choice_of(const Json& v, const std::array<std::string_view, N>& names, std::string_view field) {
  if (!v.is_string()) return wrong_type(v, "a string", field);
  const auto& tag = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == tag) return i;
  }
  std::string text = "unknown variant " + core::json_quote(tag) + ", expected one of ";
  for (std::size_t i = 0; i < N; ++i) text += (i ? ", " : "") + core::json_quote(names[i]);
  return text + for_field(field);
}

// One element that is not a string fails the whole list. The texts are not judged further, so a
// relative path gets through here and is met by absolute_paths in Settings::validate.
template <class T>
TextResult<std::vector<T>> texts_of(const Json& v, std::string_view field) {
  if (!v.is_array()) return wrong_type(v, "a sequence", field);
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& element : v) {
    if (!element.is_string()) return wrong_type(element, "a string", field);
    out.emplace_back(element.get<std::string>());
  }
  return out;
}

// Only the values need a type check, as JSON keys are strings already. The error names `keymap`,
// not the entry at fault.
TextResult<std::map<std::string, std::string>> keymap_of(const Json& v) {
  if (!v.is_object()) return wrong_type(v, "a map", "keymap");
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : v.items()) out.emplace(key, *TRY(string_of(value, "keymap")));
  return out;
}

// The text to show for a rule that does not read: its name, or its id, as far as they read.
std::optional<std::string> unread_rule_name(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  Rule named;
  if (const Json* id = find(element, "id"); id && id->is_string()) named.id = id->get<std::string>();
  if (const Json* name = find(element, "name"); name && name->is_string()) named.name = name->get<std::string>();
  // One of the two is enough, since rule_shown_name falls back to the id when the name is blank.
  // With an empty id and a blank name there is nothing to show, and rules_of uses the position
  // instead.
  if (named.id.empty() && core::text::trim(named.name).empty()) return std::nullopt;
  return rule_shown_name(named);
}

// The rules in order. With `unread`, a rule that does not read is left out and noted there,
// named when it can be ("rule 3: ..." with its position when it can't); without, it fails the
// whole list.
TextResult<std::vector<Rule>> rules_of(const Json& v, std::vector<SetAside>* unread) {
  if (!v.is_array()) return wrong_type(v, "a sequence", "rules");
  std::vector<Rule> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Each rule is read on its own; repeated ids and the limit of 20 are left to good_rules and
    // keep_good_rules.
    auto rule = rule_from_json(v[i]);
    if (rule) {
      out.push_back(std::move(*rule));
    } else if (!unread) {
      return std::move(rule).error();
    } else if (auto name = unread_rule_name(v[i])) {
      unread->push_back({std::move(name), std::move(rule).error()});
    } else {
      // Positions count from 1 over the whole array, rules set aside included: the element at
      // index 2 is "rule 3" even when index 0 did not read.
      unread->push_back({std::nullopt, "rule " + std::to_string(i + 1) + ": " + std::move(rule).error()});
    }
  }
  return out;
}

// Null and a missing key differ: null gives an empty optional, while a missing key never gets here
// and leaves the default of Background. A value of 12 reads too; good_trash_days is what allows
// only 7 and 30.
TextResult<std::optional<std::uint32_t>> trash_days_of(const Json& v) {
  if (v.is_null()) return std::optional<std::uint32_t>();
  return std::optional<std::uint32_t>(TRY(unsigned_of<std::uint32_t>(v, "u32", "background.trash_after_days")));
}

// Reads `object[key]` with `read` into `into` when the key is there; keeps `into` otherwise.
template <class T, class Read>
TextResult<void> optional_field(const Json& object, std::string_view key, T& into, Read read) {
  // When `read` fails, TRY returns before the assignment, so `into` changes only on success.
  if (const Json* v = find(object, key)) into = TRY(read(*v));
  return {};
}

// Only widths are tested here: a scan_at of 1500 fits 16 bits and reads, then good_scan_time
// refuses it for being above 1439.
TextResult<void> read_schedule(const Json& v, Background& out) {
  TRY(optional_field(v, "auto_scan", out.auto_scan, [](const Json& x) -> TextResult<AutoScan> {
    return static_cast<AutoScan>(TRY(choice_of(x, kAutoScans, "background.auto_scan")));
  }));
  TRY(optional_field(v, "scan_at", out.scan_at,
                     [](const Json& x) { return unsigned_of<std::uint16_t>(x, "u16", "background.scan_at"); }));
  TRY(optional_field(v, "scan_day", out.scan_day,
                     [](const Json& x) { return unsigned_of<std::uint8_t>(x, "u8", "background.scan_day"); }));
  return {};
}

// A notify_gb of 0 reads as well; good_reminder holds it to 1 to 1000.
TextResult<void> read_notices(const Json& v, Background& out) {
  TRY(optional_field(v, "notify", out.notify, [](const Json& x) { return bool_of(x, "background.notify"); }));
  TRY(optional_field(v, "notify_gb", out.notify_gb,
                     [](const Json& x) { return unsigned_of<std::uint32_t>(x, "u32", "background.notify_gb"); }));
  TRY(optional_field(v, "trash_after_days", out.trash_after_days, trash_days_of));
  TRY(optional_field(v, "trash_offer_shown", out.trash_offer_shown,
                     [](const Json& x) { return bool_of(x, "background.trash_offer_shown"); }));
  TRY(optional_field(v, "warn_low_disk", out.warn_low_disk,
                     [](const Json& x) { return bool_of(x, "background.warn_low_disk"); }));
  TRY(optional_field(v, "low_disk_gb", out.low_disk_gb,
                     [](const Json& x) { return unsigned_of<std::uint32_t>(x, "u32", "background.low_disk_gb"); }));
  TRY(optional_field(v, "warn_growth", out.warn_growth,
                     [](const Json& x) { return bool_of(x, "background.warn_growth"); }));
  return {};
}

TextResult<Background> background_of(const Json& v) {
  // Must come before the fields, because read_schedule and read_notices look keys up in `v`
  // without testing its kind again.
  if (!v.is_object()) return wrong_type(v, "struct Background", "background");
  Background out;
  TRY(optional_field(v, "open_at_login", out.open_at_login,
                     [](const Json& x) { return bool_of(x, "background.open_at_login"); }));
  TRY(optional_field(v, "menu_bar", out.menu_bar, [](const Json& x) { return bool_of(x, "background.menu_bar"); }));
  TRY(read_schedule(v, out));
  TRY(read_notices(v, out));
  return out;
}

// The first five fields: the three required ones among them.
TextResult<void> read_places(const Json& v, Settings& out) {
  TRY(optional_field(v, "settings_version", out.settings_version,
                     [](const Json& x) { return unsigned_of<std::uint32_t>(x, "u32", "settings_version"); }));
  // A missing list is an error, not an empty list: a file with no folders has to say so with `[]`.
  // The inner TRY reports the missing key, the outer one a wrong type.
  out.roots = TRY(texts_of<std::filesystem::path>(*TRY(required(v, "roots")), "roots"));
  out.protections = TRY(texts_of<std::filesystem::path>(*TRY(required(v, "protections")), "protections"));
  TRY(optional_field(v, "protected_names", out.protected_names,
                     [](const Json& x) { return texts_of<std::string>(x, "protected_names"); }));
  out.onboarded = TRY(bool_of(*TRY(required(v, "onboarded")), "onboarded"));
  return {};
}

TextResult<void> read_interface(const Json& v, Settings& out) {
  TRY(optional_field(v, "appearance", out.appearance, [](const Json& x) -> TextResult<Appearance> {
    return static_cast<Appearance>(TRY(choice_of(x, kAppearances, "appearance")));
  }));
  // Copied by hand rather than through optional_field, because string_of gives a pointer and not a
  // string to assign.
  if (const Json* language = find(v, "language")) out.language = *TRY(string_of(*language, "language"));
  TRY(optional_field(v, "keymap", out.keymap, keymap_of));
  TRY(optional_field(v, "background", out.background, background_of));
  return {};
}

TextResult<void> read_switches(const Json& v, Settings& out, std::vector<SetAside>* unread) {
  TRY(optional_field(v, "cleaned_before", out.cleaned_before,
                     [](const Json& x) { return bool_of(x, "cleaned_before"); }));
  TRY(optional_field(v, "dev_caches", out.dev_caches, [](const Json& x) { return bool_of(x, "dev_caches"); }));
  TRY(optional_field(v, "read_closed_emulators", out.read_closed_emulators,
                     [](const Json& x) { return bool_of(x, "read_closed_emulators"); }));
  TRY(optional_field(v, "rescan_after_cleanup", out.rescan_after_cleanup,
                     [](const Json& x) { return bool_of(x, "rescan_after_cleanup"); }));
  // The lambda captures the pointer itself, so rules_of adds to the caller's own list, or gets
  // null and stops at the first bad rule.
  TRY(optional_field(v, "rules", out.rules, [unread](const Json& x) { return rules_of(x, unread); }));
  TRY(optional_field(v, "rules_paused", out.rules_paused, [](const Json& x) { return bool_of(x, "rules_paused"); }));
  return {};
}

// Fields in the order of the record, so that of two faults the earlier field is named.
TextResult<Settings> record_of(const Json& value, std::vector<SetAside>* unread) {
  if (!value.is_object()) return "invalid type: " + core::json_kind(value) + ", expected struct Settings";
  Settings out;
  TRY(settings_read::read_places(value, out));
  TRY(settings_read::read_interface(value, out));
  TRY(settings_read::read_switches(value, out, unread));
  return out;
}

}  // namespace settings_read
}  // namespace

// A value outside the list throws std::out_of_range, since `at` checks the index.
std::string_view auto_scan_name(AutoScan value) {
  return settings_read::kAutoScans.at(static_cast<std::size_t>(value));
}
std::string_view appearance_name(Appearance value) {
  return settings_read::kAppearances.at(static_cast<std::size_t>(value));
}

// The strict form: with no list to note it in, one rule that does not read fails the whole record.
ops::TextResult<Settings> settings_from_json(const core::Json& value) {
  return settings_read::record_of(value, nullptr);
}

ops::TextResult<Settings> read_settings(std::string_view text) {
  auto value = core::parse_strict(text);
  if (!value) return value.error().text();
  return settings_from_json(*value);
}

// Lenient about rules only: text that does not parse, a missing required key or a wrong type
// elsewhere still fails the whole read. The rules set aside come back in file order, in the form
// keep_what_can_be_saved takes.
ops::TextResult<SettingsFromFile> read_settings_file(std::string_view text) {
  auto value = core::parse_strict(text);
  if (!value) return value.error().text();
  SettingsFromFile read;
  read.settings = TRY(settings_read::record_of(*value, &read.unread_rules));
  return read;
}

}  // namespace quorvel::desktop
