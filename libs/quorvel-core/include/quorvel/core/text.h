#pragma once
// Text helpers shared by every module: UTF-8 checks, lossy display, escaping, and Unicode case
// mapping and white space (from ICU, never from a table of our own).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::core::text {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// A path shown as text: its bytes with invalid sequences replaced by U+FFFD.
std::string display(const std::filesystem::path& path);

// The quoted, escaped form of a text: double quotes around it, and quotes, backslashes and
// control characters escaped ("\n", "\t", "\r", "\0", "\"", "\\", others as "\u{1b}").
std::string quoted(std::string_view text);

// The full Unicode lower-case form; none when `text` is not valid UTF-8.
std::optional<std::string> to_lower(std::string_view text);

// ASCII-only lower-casing, for comparisons the system defines over ASCII letters.
std::string ascii_lower(std::string_view text);

// `text` without leading and trailing Unicode white space (invalid UTF-8 is left untouched).
std::string trim(std::string_view text);

bool is_unicode_space(char32_t c);

// The lines of a program's output: split at line feeds, a carriage return before a line feed
// dropped; a text ending in a line feed has no empty last line.
std::vector<std::string_view> output_lines(std::string_view text);

// The words of `text` separated by ASCII white space (blank, tab, line feed, carriage return,
// vertical tab, form feed).
std::vector<std::string_view> ascii_words(std::string_view text);

// The first `n` characters of UTF-8 text (all of it when shorter); a broken sequence counts as one.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace quorvel::core::text
