#include <algorithm>
#include <set>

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

// Whether `text` has more than `n` characters (a broken sequence counts as one).
bool longer_than(std::string_view text, std::size_t n) { return core::text::first_chars(text, n).size() < text.size(); }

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
// id repeats an earlier one.
TextResult<void> good_rules(const std::vector<Rule>& rules) {
  if (rules.size() > kMaxRules) return std::string("at most 20 rules");
  std::set<std::string_view> ids;
  for (const auto& rule : rules) {
    TRY(rule.validate());
    if (!ids.insert(rule.id).second) return std::string("two rules have the same id");
  }
  return {};
}

TextResult<void> good_background(const Background& b) {
  if (b.trash_after_days && *b.trash_after_days != 7 && *b.trash_after_days != 30) {
    return std::string("the Trash can be emptied after 7 or 30 days");
  }
  if (b.scan_at > 1439 || b.scan_day > 6) {
    return std::string("the scan time must be a time of day and a day of the week");
  }
  return {};
}

}  // namespace settings_check
}  // namespace

ops::TextResult<void> Settings::validate() const {
  using namespace settings_check;
  TRY(absolute_paths(roots));
  TRY(absolute_paths(protections));
  if (!known_language(language)) return std::string("unknown language");
  if (!good_keymap(keymap)) return std::string("too many or too long shortcuts");
  if (!good_kept_names(protected_names)) return std::string("a kept name must be a single folder name");
  if (background.notify_gb < 1 || background.notify_gb > 1000) {
    return std::string("the reminder size must be between 1 and 1000 GB");
  }
  TRY(good_rules(rules));
  return good_background(background);
}

}  // namespace quorvel::desktop
