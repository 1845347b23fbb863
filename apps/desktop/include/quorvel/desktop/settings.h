#pragma once
// Everything the user sets in the desktop program: the folders it scans and cleans in, what it
// protects, how it looks, its shortcuts, what it does unattended and the cleaning rules. The
// record lives in memory in the application state and on disk in `settings.json`, which only
// this program writes; the command-line tool reads the shared part of the same file.
//
// The JSON form travels both ways: the file and the settings commands' replies write it, the
// file at start-up and the save command's argument read it. Every record is checked with
// `Settings::validate` before it is saved.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/error.h"
#include "quorvel/core/json.h"
#include "quorvel/desktop/rules.h"
#include "quorvel/ops/text_result.h"

namespace quorvel::desktop {

// When the scheduled scan runs. JSON "off", "daily", "weekly".
enum class AutoScan : std::uint8_t { off, daily, weekly };

// The interface's colour scheme. JSON "system", "light", "dark".
enum class Appearance : std::uint8_t { system, light, dark };

// What happens without the user.
struct Background {
  bool open_at_login = false;
  bool menu_bar = true;
  AutoScan auto_scan = AutoScan::daily;
  std::uint16_t scan_at = 750;  // minutes after local midnight, 0 to 1439
  std::uint8_t scan_day = 0;    // 0 Monday ... 6 Sunday
  bool notify = false;
  std::uint32_t notify_gb = 5;  // decimal gigabytes, 1 to 1000
  std::optional<std::uint32_t> trash_after_days;  // none, 7 or 30
  bool trash_offer_shown = false;
  bool warn_low_disk = true;
  std::uint32_t low_disk_gb = 15;  // decimal gigabytes, any value
  bool warn_growth = true;

  bool operator==(const Background&) const = default;
};

struct Settings {
  std::uint32_t settings_version = 1;
  std::vector<std::filesystem::path> roots;
  std::vector<std::filesystem::path> protections;
  std::vector<std::string> protected_names;
  bool onboarded = false;
  Appearance appearance = Appearance::system;
  std::string language = "system";
  std::map<std::string, std::string> keymap;  // kept in ascending key order
  Background background;
  bool cleaned_before = false;
  bool dev_caches = true;
  bool read_closed_emulators = false;
  bool rescan_after_cleanup = true;
  std::vector<Rule> rules;
  bool rules_paused = false;

  // The record a first start uses; the same as a default-made one.
  static Settings defaults() { return {}; }

  // Success, or the message of the first check the record fails, in this order:
  // "not an absolute path: {path}" (roots, then protections), "unknown language", "too many or
  // too long shortcuts", "a kept name must be a single folder name", "the reminder size must be
  // between 1 and 1000 GB", "rule “{name}”: at most 20 rules" (the 21st rule), "rule “{name}”: "
  // and a rule's own message or "two rules have the same id", "the Trash can be emptied after 7
  // or 30 days", "the scan time must be a time of day and a day of the week".
  ops::TextResult<void> validate() const;

  bool operator==(const Settings&) const = default;
};

// A rule's name as the user is shown it: the name (the id when the name is blank) cut to 60
// characters with "…", bytes that are not UTF-8 replaced.
std::string rule_shown_name(const Rule& rule);
// The shown name in curly quotes, as messages name a rule.
std::string rule_label(const Rule& rule);

// One part of a settings file the save check would refuse, set aside when the file was read: a
// rule left out (`rule` is its shown name) or a value put back to its default (no name), with
// the check's reason.
struct SetAside {
  std::optional<std::string> rule;
  std::string reason;
  bool operator==(const SetAside&) const = default;
};

// Keeps of `settings` what the save check accepts and sets the rest aside, so a file written by
// hand or by another version loads and every later save passes: rules that fail their own check
// or repeat the id of a rule kept before them, and those past the 20th kept; roots that are not
// absolute; a language, shortcuts, reminder size, Trash days or scan time the check refuses go
// back to their defaults. Protections and kept names are never set aside (a clean-up could then
// take what the user protected): when one of them fails the whole record is refused with the
// check's message. Answers what was set aside, in the order the check looks, with
// `unread_rules` (the rules the file held that did not read) first among the rules.
ops::TextResult<std::vector<SetAside>> keep_what_can_be_saved(Settings& settings,
                                                             std::vector<SetAside> unread_rules = {});

// The record in `value`. "roots", "protections" and "onboarded" are required; every other key
// may be missing and takes its default (a missing "background" the whole default). Unknown
// keys are ignored. Fails with a text naming the field for a missing required field, a value of
// another type, a number outside its field's width ("invalid value: integer `65536`, expected
// u16 for `background.scan_at`") or an unknown choice; a rule that does not read fails with the
// rule reader's text. Values inside the width but out of range pass; `validate` refuses them.
ops::TextResult<Settings> settings_from_json(const core::Json& value);

// `settings_from_json` of a JSON text read strictly: a key given twice, at any level, fails.
ops::TextResult<Settings> read_settings(std::string_view text);

// `read_settings` for the text of `settings.json`, where a rule that does not read (a value of
// the wrong type, a target kind or mode of a newer version, not an object at all) is left out
// instead of failing the whole record, so the rest of the file (roots, language, the other
// rules) loads. Each such rule is in `unread_rules`, in file order: its shown name (from what
// of its name and id reads) and the rule reader's text, or, with neither, no name and "rule
// {position}: " before the text.
struct SettingsFromFile {
  Settings settings;
  std::vector<SetAside> unread_rules;
};
ops::TextResult<SettingsFromFile> read_settings_file(std::string_view text);

// Writes the 15 keys of the record in declaration order, "background" with its 12 keys in
// declaration order, "keymap" in ascending key order, a missing "trash_after_days" as null.
// A path, name or shortcut that is not valid UTF-8 fails the writer.
void write_json(core::JsonWriter& w, const Background& background);
void write_json(core::JsonWriter& w, const Settings& settings);

// The compact JSON text the settings commands reply with, or the writer's serialization error.
core::Result<std::string> to_json_text(const Settings& settings);

// The text of `settings.json`: the JSON form indented by two spaces, no line feed at the end.
core::Result<std::string> to_file_text(const Settings& settings);

std::string_view auto_scan_name(AutoScan value);
std::string_view appearance_name(Appearance value);

}  // namespace quorvel::desktop
