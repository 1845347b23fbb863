#pragma once
// The few texts the desktop program shows outside its window (tray menu, tray tooltip and
// title, notifications), in 17 languages, with the helpers that fill them: named placeholders,
// byte counts in gigabytes, item counts with the language's plural forms, and the mapping of
// a system language tag onto a supported language.
//
// A language is any text: only an exact, lower-case match of one of the 16 languages besides
// English selects it; everything else gives English. None of these fail; lookups don't
// allocate.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::desktop::texts {

// The text keys, in table order.
enum class Key : std::uint8_t {
  menu_open,         // "Open Quorvel"
  menu_scan,         // "Scan now"
  menu_quit,         // "Quit Quorvel"
  tray_tooltip,      // "Quorvel: {ready} ready to clean, {review} to review"
  ready_to_clean,    // "{size} is ready to clean"
  daily_scan,        // "Found by your daily scan · click to clean"
  weekly_scan,       // "Found by your weekly scan · click to clean"
  rule_found,        // "{size} · {items} found\nRule: {rule} · click to clean"
  rule_trashed,      // "{size} moved to the Trash\nRule: {rule} · click to see or put back"
  agent_asked,       // "An agent asked to clean {items} · click to look"
  trash_emptied,     // "{size} deleted for good from the Trash\n..."
  low_space,         // "Only {size} left free on your disk\n..."
  disk_fills,        // "At this pace your disk is full in about {days} days\n..."
  fast_growth,       // "{what} grows about {size} a week\n..."
};
inline constexpr std::size_t key_count = 14;

// The 17 language codes; `languages[0]` is English.
extern const std::string_view languages[17];

// The text of `key` in `language`.
std::string_view text(std::string_view language, Key key);

// The text of `key` in `language` with each "{name}" replaced by its value, pair after pair
// on the text produced so far; a placeholder without a pair stays as it is.
std::string fill(std::string_view language, Key key,
                 const std::vector<std::pair<std::string_view, std::string>>& pairs);

// `bytes` in decimal gigabytes with one decimal ("12.4 GB"; a comma in the languages that
// write one: "1,5 GB").
std::string size(std::string_view language, std::uint64_t bytes);

// `n` with the language's word for items ("3 items", "21 элемент", "항목 3개").
std::string items(std::string_view language, std::uint64_t n);

// The supported language of a system language tag (en-US, de_DE, zh-Hant-TW, pt-PT), or
// nothing.
std::optional<std::string_view> code_of(std::string_view tag);

}  // namespace quorvel::desktop::texts
