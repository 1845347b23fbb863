#include <algorithm>
#include <array>
#include <string>

#include "quorvel/core/text.h"
#include "quorvel/desktop/search_excerpt.h"
#include "search/chars.h"

namespace quorvel::desktop::search {

namespace {

namespace text = core::text;

// Published prefixes of API tokens: OpenAI-style secret keys; Stripe secret, publishable and
// restricted keys; GitHub classic, OAuth, server-to-server and fine-grained tokens; Slack bot
// and user tokens; AWS access key ids; the opening of a JSON Web Token.
constexpr std::array<std::string_view, 12> kTokenPrefixes = {
    "sk-", "sk_", "pk_", "rk_", "ghp_", "gho_", "ghs_", "github_pat_", "xoxb-", "xoxp-", "AKIA", "eyJ"};
constexpr std::size_t kPrefixedMinBytes = 12;

constexpr std::array<std::string_view, 6> kKeyAssignments = {"password=", "passwd=", "token=",
                                                            "secret=",   "apikey=", "api_key="};

constexpr std::size_t kOpaqueMinBytes = 32;

bool is_delimiter(char32_t c) {
  switch (c) {
    case U'"': case U'\'': case U'`': case U',': case U';':
    case U'(': case U')': case U'[': case U']': case U'{': case U'}': case U'<': case U'>':
      return true;
    default:
      return false;
  }
}

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// A long run of key-like characters: base64, hex or URL-safe tokens, with both letters and digits
// so that plain long words and numbers stay visible.
bool is_opaque(std::u32string_view core, std::size_t bytes) {
  if (bytes < kOpaqueMinBytes) return false;
  bool letter = false;
  bool digit = false;
  for (char32_t c : core) {
    letter = letter || is_ascii_letter(c);
    digit = digit || is_ascii_digit(c);
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != U'+' && c != U'/' && c != U'=' && c != U'_' && c != U'-') {
      return false;
    }
  }
  return letter && digit;
}

bool looks_secret(std::u32string_view core) {
  std::string utf8;
  for (char32_t c : core) chars::append_utf8(utf8, c);
  const bool prefixed = utf8.size() >= kPrefixedMinBytes &&
                        std::any_of(kTokenPrefixes.begin(), kTokenPrefixes.end(),
                                    [&](std::string_view prefix) { return utf8.starts_with(prefix); });
  if (prefixed) return true;
  const std::string lower = text::ascii_lower(utf8);
  const bool assignment = std::any_of(kKeyAssignments.begin(), kKeyAssignments.end(), [&](std::string_view key) {
    return lower.find(key) != std::string::npos;
  });
  return assignment || is_opaque(core, utf8.size());
}

// The word [start, end) without the delimiters at its two ends; empty when nothing else is left.
Span core_of(std::u32string_view text, std::size_t start, std::size_t end) {
  while (start < end && is_delimiter(text[start])) ++start;
  while (end > start && is_delimiter(text[end - 1])) --end;
  return {start, end};
}

std::string trim_leading_spaces(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  return s;
}

std::string trim_trailing_spaces(std::string s) {
  const std::size_t last = s.find_last_not_of(' ');
  s.erase(last == std::string::npos ? 0 : last + 1);
  return s;
}

}  // namespace

std::vector<Span> masked_spans(std::u32string_view message) {
  std::vector<Span> spans;
  std::size_t i = 0;
  while (i < message.size()) {
    if (text::is_unicode_space(message[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < message.size() && !text::is_unicode_space(message[i])) ++i;
    const Span core = core_of(message, start, i);
    if (core.start < core.end && looks_secret(message.substr(core.start, core.end - core.start))) spans.push_back(core);
  }
  return spans;
}

std::string excerpt(std::u32string_view message, const std::vector<Span>& spans, std::size_t from, std::size_t to) {
  std::string out;
  auto span = std::upper_bound(spans.begin(), spans.end(), from, [](std::size_t at, const Span& s) { return at < s.end; });
  for (std::size_t i = from; i < to;) {
    if (span != spans.end() && span->start <= i) {
      out += kBullets;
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
    if (span.start < end && start < span.end) {
      start = std::min(start, span.start);
      end = std::max(end, span.end);
      result.masked = true;
    }
  }
  result.before = excerpt(message, spans, start > kContext ? start - kContext : 0, start);
  if (start > kContext) result.before = std::string(kEllipsis) + trim_leading_spaces(std::move(result.before));
  result.after = excerpt(message, spans, end, std::min(message.size(), end + kContext));
  if (end + kContext < message.size()) result.after = trim_trailing_spaces(std::move(result.after)) + std::string(kEllipsis);
  result.matched = result.masked ? std::string(kBullets) : excerpt(message, spans, start, end);
  return result;
}

}  // namespace quorvel::desktop::search
