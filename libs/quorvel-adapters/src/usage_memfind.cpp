// The byte search that decides which transcript lines are worth parsing. Nearly every byte of a
// transcript passes through it, so it compares sixteen positions at a time.

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quorvel/adapters/usage.h"

namespace quorvel::adapters::usage {

bool memfind(std::string_view bytes, std::string_view needle) {
  const std::size_t n = needle.size();
  const std::size_t size = bytes.size();
  if (n == 0) return true;
  if (n > size) return false;
  if (n == 1) return std::memchr(bytes.data(), needle[0], size) != nullptr;
  const char* data = bytes.data();
  std::size_t at = 0;
#if defined(__SSE2__)
  // Candidates are the positions whose bytes match the needle at two probe offsets; the needles
  // searched for are quoted names, so the probes sit inside the quotes where they can.
  const std::size_t first = n >= 4 ? 1 : 0;
  const std::size_t last = n >= 4 ? n - 2 : n - 1;
  const __m128i want_first = _mm_set1_epi8(needle[first]);
  const __m128i want_last = _mm_set1_epi8(needle[last]);
  for (; at + 15 + n <= size; at += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + first));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + last));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, want_first), _mm_cmpeq_epi8(b, want_last))));
    while (mask != 0) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (std::memcmp(data + at + bit, needle.data(), n) == 0) return true;
      mask &= mask - 1;
    }
  }
#endif
  if (at + n > size) return false;
  return ::memmem(data + at, size - at, needle.data(), n) != nullptr;
}

}  // namespace quorvel::adapters::usage
