#pragma once
// Reading script text character by character, shared by the build-output sources.

#include <cstddef>
#include <string_view>

namespace quorvel::safety::artifact::detail {

// Decodes the character of `text` at byte `at` (which must be below the size) into `out` and
// returns its length in bytes. A byte that starts no valid UTF-8 sequence is one character of
// its own, decoded as U+FFFD.
std::size_t next_char(std::string_view text, std::size_t at, char32_t& out);

}  // namespace quorvel::safety::artifact::detail
