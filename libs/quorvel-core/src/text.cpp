/*
 * Checks, repairs, quotes, folds, trims and splits byte strings that may or may not be valid
 * UTF-8, leaning on ICU for decoding, case mapping and the white space property. Decoding forwards
 * goes through one helper that reports a bad sequence as a negative value and still moves on, and
 * each caller gives that its own meaning: validation fails, lossy text puts in a marker, trimming
 * stops. The functions that split text return views into the caller's buffer, which has to outlive
 * them, while the others build new strings. No state is kept between calls.
 */
#include "quorvel/core/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <vector>

namespace quorvel::core::text {

namespace {

// Decodes one code point at `i`; returns a negative value for an invalid sequence and
// advances `i` past what was consumed (at least one byte).
UChar32 next(std::string_view s, int32_t& i) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c;
}


}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(bytes.size());
  while (i < n) {
    if (next(bytes, i) < 0) return false;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(bytes.size());
  while (i < n) {
    const int32_t start = i;
    UChar32 c = next(bytes, i);
    // One marker, U+FFFD as its three UTF-8 bytes, stands for one failed decode and not for one
    // byte: a text that ends in the cut-off sequence E2 82 gets a single marker.
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

std::string display(const std::filesystem::path& path) { return lossy(path.native()); }

std::string quoted(std::string_view t) {
  std::string out = "\"";
  // Read as unsigned, bytes from 0x80 up pass through unchanged and keep UTF-8 sequences whole. As
  // a signed char they would be negative and fall under the `c < 0x20` test.
  for (unsigned char c : t) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

std::optional<std::string> to_lower(std::string_view t) {
  if (!is_valid_utf8(t)) return std::nullopt;
  bool ascii = true;
  for (unsigned char c : t) {
    if (c >= 0x80) { ascii = false; break; }
  }
  if (ascii) return ascii_lower(t);

  UErrorCode status = U_ZERO_ERROR;
  int32_t len16 = 0;
  // ICU is asked twice at each stage: a call without a buffer only measures and leaves an overflow
  // status, which has to be cleared or the real call would return at once.
  u_strFromUTF8(nullptr, 0, &len16, t.data(), static_cast<int32_t>(t.size()), &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> src(static_cast<size_t>(len16) + 1);
  u_strFromUTF8(src.data(), len16 + 1, &len16, t.data(), static_cast<int32_t>(t.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;

  status = U_ZERO_ERROR;
  // The empty locale name selects the root rules, so `I` becomes `i` even on a machine set to
  // Turkish. Lowering can change the length, as U+0130 becomes two units, hence the new
  // measurement.
  int32_t lower_len = u_strToLower(nullptr, 0, src.data(), len16, "", &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> lower(static_cast<size_t>(lower_len) + 1);
  u_strToLower(lower.data(), lower_len + 1, src.data(), len16, "", &status);
  if (U_FAILURE(status)) return std::nullopt;

  status = U_ZERO_ERROR;
  int32_t len8 = 0;
  u_strToUTF8(nullptr, 0, &len8, lower.data(), lower_len, &status);
  status = U_ZERO_ERROR;
  // There is no room for a terminator here; ICU reports that as a warning, which `U_FAILURE` does
  // not count.
  std::string out(static_cast<size_t>(len8), '\0');
  u_strToUTF8(out.data(), len8, &len8, lower.data(), lower_len, &status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

std::string ascii_lower(std::string_view t) {
  std::string out(t);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_unicode_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string trim(std::string_view t) {
  // Walk code points from the front, then from the back; stop at the first non-space.
  const auto n = static_cast<int32_t>(t.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t i = begin;
    UChar32 c = next(t, i);
    // A broken sequence counts as content, so trimming stops there and keeps its bytes.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  int32_t end = n;
  // For text that is all white space `begin` has already reached the end, so this loop does not
  // run and the result is empty.
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(t.data()), begin, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return std::string(t.substr(begin, end - begin));
}

std::vector<std::string_view> output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    // Only a carriage return that belongs to a line end is dropped. "a\r\nb\r" gives "a" and
    // "b\r", and a final newline adds no empty line after it.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

std::vector<std::string_view> ascii_words(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t count = 0; count < n && at < text.size(); ++count) {
    // Takes one byte, then the continuation bytes (10xxxxxx) behind it, so a cut never splits a
    // valid character: two characters of "aéb" are three bytes, "aé".
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

}  // namespace quorvel::core::text
