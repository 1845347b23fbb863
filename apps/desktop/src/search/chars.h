#pragma once
// Single characters of message text: their UTF-8 form and their case-folded form for matching.

#include <cstddef>
#include <string>

namespace quorvel::desktop::search::chars {

// Bytes of `c` in UTF-8 (1 to 4).
std::size_t utf8_length(char32_t c);

// Appends `c` to `out` as UTF-8. Needs a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// The first character of the Unicode lower-case mapping of `c` (its simple mapping), so that
// folding never changes a text's length and positions in the folded text are positions in the
// original.
char32_t fold(char32_t c);

// Every character of `text` folded.
std::u32string fold(std::u32string_view text);

}  // namespace quorvel::desktop::search::chars
