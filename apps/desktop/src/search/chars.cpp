/*
 * Converts message text between UTF-8 bytes and 32-bit characters and folds its case for matching.
 * Folding maps one character to one character, and decoding turns malformed bytes into replacement
 * characters instead of failing, so later steps can work with plain character positions.
 */
#include "search/chars.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "quorvel/desktop/search_excerpt.h"

namespace quorvel::desktop::search {

namespace chars {

std::size_t utf8_length(char32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  return 4;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  // The unsafe macro checks neither the room left nor the value: this array fits the longest
  // sequence, and the caller must pass a scalar value.
  char bytes[U8_MAX_LENGTH];
  std::int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(c));
  out.append(bytes, static_cast<std::size_t>(length));
}

char32_t fold(char32_t c) {
  // Most transcript text is ASCII: spare it the library call.
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

std::u32string fold(std::u32string_view text) {
  std::u32string folded(text.size(), U'\0');
  for (std::size_t i = 0; i < text.size(); ++i) folded[i] = fold(text[i]);
  return folded;
}

}  // namespace chars

std::u32string decode(std::string_view utf8) {
  std::u32string out;
  // No sequence gives more characters than it has bytes, so this is enough for the whole text.
  out.reserve(utf8.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int64_t>(utf8.size());
  for (std::int64_t i = 0; i < length;) {
    if (bytes[i] < 0x80) {
      out += static_cast<char32_t>(bytes[i++]);
      continue;
    }
    // ICU's offsets are 32-bit: decode one sequence from a window that fits.
    const auto window = static_cast<std::int32_t>(std::min<std::int64_t>(length - i, U8_MAX_LENGTH));
    std::int32_t used = 0;
    UChar32 c = 0;
    // Moves `used` past at least one byte even when the sequence is malformed, so the loop always
    // ends; the bytes 61 FF 62 give a, U+FFFD, b.
    U8_NEXT(bytes + i, used, window, c);
    out += c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
    i += used;
  }
  return out;
}

}  // namespace quorvel::desktop::search
