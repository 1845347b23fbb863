#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quorvel/core/text.h"
#include "quorvel/desktop/settings.h"

namespace quorvel::desktop {

namespace {
namespace settings_check {

using ops::TextResult;

constexpr std::size_t kMaxLanguageBytes = 10;
constexpr std::size_t kMaxShortcuts = 32;
constexpr std::size_t kMaxShortcutKeyBytes = 16;
constexpr std::size_t kMaxShortcutChars = 16;
constexpr std::size_t kMaxKeptNames = 64;
constexpr std::size_t kKeptNameCharsBelow = 256;
constexpr std::size_t kMaxRules = 20;
constexpr std::string_view kTooManyRules = "at most 20 rules";
constexpr std::string_view kSameId = "two rules have the same id";
// A rule's name is shown whole up to its own limit.
constexpr std::size_t kShownNameChars = 60;

// Whether `text` has more than `n` characters (a broken sequence counts as one).
bool longer_than(std::string_view text, std::size_t n) { return core::text::first_chars(text, n).size() < text.size(); }

std::string refusal(const Rule& rule, std::string_view reason) {
  return "rule " + rule_label(rule) + ": " + std::string(reason);
}

TextResult<void> absolute_paths(const std::vector<std::filesystem::path>& list) {
  for (const auto& p : list) {
    if (!p.native().starts_with('/')) return "not an absolute path: " + core::text::display(p);
  }
  return {};
}

bool tag_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool known_language(std::string_view language) {
  if (language == "system") return true;
  return language.size() <= kMaxLanguageBytes && std::all_of(language.begin(), language.end(), tag_char);
}

bool good_keymap(const std::map<std::string, std::string>& keymap) {
  if (keymap.size() > kMaxShortcuts) return false;
  return std::all_of(keymap.begin(), keymap.end(), [](const auto& entry) {
    return entry.first.size() <= kMaxShortcutKeyBytes && !longer_than(entry.second, kMaxShortcutChars);
  });
}

// The check looks at the name without white space around it; the stored name keeps it.
bool single_folder_name(std::string_view name) {
  const std::string trimmed = core::text::trim(name);
  return !trimmed.empty() && trimmed != "." && trimmed != ".." && trimmed.find('/') == std::string::npos &&
         !longer_than(trimmed, kKeptNameCharsBelow - 1);
}

bool good_kept_names(const std::vector<std::string>& names) {
  return names.size() <= kMaxKeptNames && std::all_of(names.begin(), names.end(), single_folder_name);
}

// Each rule's own check comes before its id is compared, so a bad rule is named even when its
// id repeats an earlier one. A refusal names the rule: the first past the limit, or the one
// that fails.
TextResult<void> good_rules(const std::vector<Rule>& rules) {
  if (rules.size() > kMaxRules) return refusal(rules[kMaxRules], kTooManyRules);
  std::set<std::string_view> ids;
  for (const auto& rule : rules) {
    if (auto checked = rule.validate(); !checked) return refusal(rule, checked.error());
    if (!ids.insert(rule.id).second) return refusal(rule, kSameId);
  }
  return {};
}

constexpr std::string_view kBadLanguage = "unknown language";
constexpr std::string_view kBadKeymap = "too many or too long shortcuts";
constexpr std::string_view kBadKeptName = "a kept name must be a single folder name";
constexpr std::string_view kBadReminder = "the reminder size must be between 1 and 1000 GB";
constexpr std::string_view kBadTrashDays = "the Trash can be emptied after 7 or 30 days";
constexpr std::string_view kBadScanTime = "the scan time must be a time of day and a day of the week";

bool good_reminder(const Background& b) { return b.notify_gb >= 1 && b.notify_gb <= 1000; }
bool good_trash_days(const Background& b) {
  return !b.trash_after_days || *b.trash_after_days == 7 || *b.trash_after_days == 30;
}
bool good_scan_time(const Background& b) { return b.scan_at <= 1439 && b.scan_day <= 6; }

TextResult<void> good_background(const Background& b) {
  if (!good_trash_days(b)) return std::string(kBadTrashDays);
  if (!good_scan_time(b)) return std::string(kBadScanTime);
  return {};
}

// --- Setting aside what the check refuses ---

// Puts `value` back to `fallback` unless it is `good`, noting `reason`.
template <class T>
void default_unless(bool good, T& value, const T& fallback, std::string_view reason, std::vector<SetAside>& out) {
  if (good) return;
  value = fallback;
  out.push_back({std::nullopt, std::string(reason)});
}

void keep_absolute_roots(std::vector<std::filesystem::path>& roots, std::vector<SetAside>& out) {
  std::vector<std::filesystem::path> kept;
  for (auto& root : roots) {
    if (root.native().starts_with('/')) kept.push_back(std::move(root));
    else out.push_back({std::nullopt, "not an absolute path: " + core::text::display(root)});
  }
  roots = std::move(kept);
}

// The rules in order, each kept unless it fails its own check, repeats the id of a rule kept
// before it or comes after 20 were kept.
void keep_good_rules(std::vector<Rule>& rules, std::vector<SetAside>& out) {
  std::vector<Rule> kept;
  std::set<std::string> ids;
  for (Rule& rule : rules) {
    std::optional<std::string> reason;
    if (auto checked = rule.validate(); !checked) reason = checked.error();
    else if (ids.contains(rule.id)) reason = std::string(kSameId);
    else if (kept.size() == kMaxRules) reason = std::string(kTooManyRules);
    if (reason) {
      out.push_back({rule_shown_name(rule), std::move(*reason)});
      continue;
    }
    ids.insert(rule.id);
    kept.push_back(std::move(rule));
  }
  rules = std::move(kept);
}

}  // namespace settings_check
}  // namespace

std::string rule_shown_name(const Rule& rule) {
  using settings_check::kShownNameChars;
  const std::string& name = core::text::trim(rule.name).empty() ? rule.id : rule.name;
  const std::string cut = core::text::first_chars(name, kShownNameChars);
  return core::text::lossy(cut) + (cut.size() < name.size() ? "\u2026" : "");
}

std::string rule_label(const Rule& rule) { return "\u201c" + rule_shown_name(rule) + "\u201d"; }

ops::TextResult<void> Settings::validate() const {
  using namespace settings_check;
  TRY(absolute_paths(roots));
  TRY(absolute_paths(protections));
  if (!known_language(language)) return std::string(kBadLanguage);
  if (!good_keymap(keymap)) return std::string(kBadKeymap);
  if (!good_kept_names(protected_names)) return std::string(kBadKeptName);
  if (!good_reminder(background)) return std::string(kBadReminder);
  TRY(good_rules(rules));
  return good_background(background);
}

ops::TextResult<std::vector<SetAside>> keep_what_can_be_saved(Settings& s, std::vector<SetAside> unread_rules) {
  using namespace settings_check;
  // What keeps a clean-up off the user's things is taken whole or not at all.
  TRY(absolute_paths(s.protections));
  if (!good_kept_names(s.protected_names)) return std::string(kBadKeptName);
  const Settings d = Settings::defaults();
  std::vector<SetAside> out;
  keep_absolute_roots(s.roots, out);
  default_unless(known_language(s.language), s.language, d.language, kBadLanguage, out);
  default_unless(good_keymap(s.keymap), s.keymap, d.keymap, kBadKeymap, out);
  default_unless(good_reminder(s.background), s.background.notify_gb, d.background.notify_gb, kBadReminder, out);
  std::move(unread_rules.begin(), unread_rules.end(), std::back_inserter(out));
  keep_good_rules(s.rules, out);
  default_unless(good_trash_days(s.background), s.background.trash_after_days, d.background.trash_after_days,
                 kBadTrashDays, out);
  if (!good_scan_time(s.background)) {
    s.background.scan_at = d.background.scan_at;
    s.background.scan_day = d.background.scan_day;
    out.push_back({std::nullopt, std::string(kBadScanTime)});
  }
  return out;
}

}  // namespace quorvel::desktop
