#pragma once
// The short excerpt a transcript search shows around a match, with every word that looks like a
// credential hidden behind six bullets. A message is handled as Unicode scalar values: every
// position, range and context length counts characters; only the length tests of the masking
// rules count UTF-8 bytes. Pure computation on one message; nothing is kept between calls.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::desktop::search {

// A half-open character range [start, end) of a message that is never shown.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Span&) const = default;
};

// What stands for a whole hidden span: six U+2022 BULLET characters.
inline constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022\u2022\u2022";
// Marks context that was cut off: U+2026.
inline constexpr std::string_view kEllipsis = "\u2026";
// Characters of context shown on each side of a match.
inline constexpr std::size_t kContext = 70;

// The characters of UTF-8 text, each invalid sequence replaced by U+FFFD.
std::u32string decode(std::string_view utf8);

// The ranges of `text` to hide, in text order and never overlapping. A word (a maximal run of
// characters outside Unicode White_Space) loses the quotes, commas, semicolons and brackets at
// both its ends; what remains is hidden when it starts with a published API-token prefix and
// holds at least 12 bytes, when it holds a key assignment such as "password=" (ASCII letters in
// any case), or when it is at least 32 bytes of ASCII letters, digits and + / = _ - with at
// least one letter and one digit.
std::vector<Span> masked_spans(std::u32string_view text);

// The characters [from, to) of `text` as UTF-8, each white-space character as one space and
// each span of `spans` (as `masked_spans` gives them) that the range touches as one whole
// bullet text, even where the span reaches outside the range. Needs from <= to <= text.size().
std::string excerpt(std::u32string_view text, const std::vector<Span>& spans, std::size_t from, std::size_t to);

// The three texts a hit shows.
struct MatchExcerpt {
  std::string before;   // up to 70 characters before the match; "…" first when cut
  std::string matched;  // the match, or the bullets when it touches a hidden span
  std::string after;    // up to 70 characters after the match; "…" last when cut
  bool masked = false;
  bool operator==(const MatchExcerpt&) const = default;
};

// The excerpt of the match [start, end) of `text`. A match that touches a hidden span grows to
// cover it whole, so that neither context shows a piece of a hidden word. Needs
// start <= end <= text.size().
MatchExcerpt match_excerpt(std::u32string_view text, const std::vector<Span>& spans, std::size_t start,
                           std::size_t end);

}  // namespace quorvel::desktop::search
