/*
 * Builds the one-line excerpt around a search match, with masked spans shown as bullets. The match
 * is first widened over the spans it overlaps; the text before, inside and after it is then
 * rendered from the same span list, which must be in text order without overlaps.
 */
#include <algorithm>
#include <string>

#include "quorvel/core/text.h"
#include "quorvel/desktop/search_excerpt.h"
#include "search/chars.h"

namespace quorvel::desktop::search {

namespace {

namespace text = core::text;

std::string trim_leading_spaces(std::string s) {
  // For a string of blanks only, the search gives npos and the erase empties it.
  s.erase(0, s.find_first_not_of(' '));
  return s;
}

std::string trim_trailing_spaces(std::string s) {
  const std::size_t last = s.find_last_not_of(' ');
  s.erase(last == std::string::npos ? 0 : last + 1);
  return s;
}

}  // namespace

std::string excerpt(std::u32string_view message, const std::vector<Span>& spans, std::size_t from, std::size_t to) {
  std::string out;
  // Finds the first span that ends after `from`, so a span that began earlier still hides its
  // remaining part.
  auto span = std::upper_bound(spans.begin(), spans.end(), from, [](std::size_t at, const Span& s) { return at < s.end; });
  for (std::size_t i = from; i < to;) {
    if (span != spans.end() && span->start <= i) {
      out += kBullets;
      // May land beyond `to`, which ends the loop: a span cut by the range shows the same bullets
      // as a whole one, whatever its length.
      i = span->end;
      ++span;
      continue;
    }
    // Line feeds and tabs would break the one-line excerpt: every white space shows as a blank.
    chars::append_utf8(out, text::is_unicode_space(message[i]) ? U' ' : message[i]);
    ++i;
  }
  return out;
}

MatchExcerpt match_excerpt(std::u32string_view message, const std::vector<Span>& spans, std::size_t start,
                           std::size_t end) {
  MatchExcerpt result;
  for (const Span& span : spans) {
    // Both ranges are half-open, so a span that only touches the match leaves it alone. A match 10
    // to 14 with a span 12 to 20 becomes 10 to 20, and the text after it then starts at 20.
    if (span.start < end && start < span.end) {
      start = std::min(start, span.start);
      end = std::max(end, span.end);
      result.masked = true;
    }
  }
  // The comparison comes first because the unsigned subtraction would wrap near the start of the
  // message.
  result.before = excerpt(message, spans, start > kContext ? start - kContext : 0, start);
  if (start > kContext) result.before = std::string(kEllipsis) + trim_leading_spaces(std::move(result.before));
  result.after = excerpt(message, spans, end, std::min(message.size(), end + kContext));
  if (end + kContext < message.size()) result.after = trim_trailing_spaces(std::move(result.after)) + std::string(kEllipsis);
  result.matched = result.masked ? std::string(kBullets) : excerpt(message, spans, start, end);
  return result;
}

}  // namespace quorvel::desktop::search
