// The byte search that decides which transcript lines are worth parsing. Nearly every byte of a
// transcript passes through it, so it tests many positions at a time: a position is a candidate
// when the bytes at three probe offsets (first, middle, last) match the needle's, and only
// candidates are compared whole. The needles are quoted names, so the first and last probes are
// quotes and the middle one a letter: together they rarely match by chance, even in JSON.

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "quorvel/adapters/usage.h"

namespace quorvel::adapters::usage {

namespace {

struct Probes {
  std::size_t middle;
  std::size_t last;
};

#if defined(__x86_64__)

// Tests 16 positions per step; `at` is left at the first position not tested.
bool find_sse2(const char* data, std::size_t size, std::string_view needle, Probes p, std::size_t& at) {
  const std::size_t n = needle.size();
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i middle = _mm_set1_epi8(needle[p.middle]);
  const __m128i last = _mm_set1_epi8(needle[p.last]);
  for (; at + 15 + n <= size; at += 16) {
    const char* base = data + at;
    const __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base)), first);
    const __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + p.middle)), middle);
    const __m128i c = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + p.last)), last);
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(a, b), c)));
    while (mask != 0) {
      if (std::memcmp(base + __builtin_ctz(mask), needle.data(), n) == 0) return true;
      mask &= mask - 1;
    }
  }
  return false;
}

// The same, 32 positions per step, on processors that have AVX2.
__attribute__((target("avx2"))) bool find_avx2(const char* data, std::size_t size, std::string_view needle, Probes p,
                                                std::size_t& at) {
  const std::size_t n = needle.size();
  const __m256i first = _mm256_set1_epi8(needle[0]);
  const __m256i middle = _mm256_set1_epi8(needle[p.middle]);
  const __m256i last = _mm256_set1_epi8(needle[p.last]);
  for (; at + 31 + n <= size; at += 32) {
    const char* base = data + at;
    const __m256i a = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base)), first);
    const __m256i b = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + p.middle)), middle);
    const __m256i c = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + p.last)), last);
    unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(_mm256_and_si256(a, b), c)));
    while (mask != 0) {
      if (std::memcmp(base + __builtin_ctz(mask), needle.data(), n) == 0) return true;
      mask &= mask - 1;
    }
  }
  return false;
}

bool find_wide(const char* data, std::size_t size, std::string_view needle, Probes p, std::size_t& at) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && find_avx2(data, size, needle, p, at)) return true;
  return find_sse2(data, size, needle, p, at);
}

#else

bool find_wide(const char*, std::size_t, std::string_view, Probes, std::size_t&) { return false; }

#endif

}  // namespace

bool memfind(std::string_view bytes, std::string_view needle) {
  const std::size_t n = needle.size();
  const std::size_t size = bytes.size();
  if (n == 0) return true;
  if (n > size) return false;
  if (n == 1) return std::memchr(bytes.data(), needle[0], size) != nullptr;
  std::size_t at = 0;
  if (find_wide(bytes.data(), size, needle, Probes{n / 2, n - 1}, at)) return true;
  // The positions the wide steps could not reach.
  if (at + n > size) return false;
  return ::memmem(bytes.data() + at, size - at, needle.data(), n) != nullptr;
}

}  // namespace quorvel::adapters::usage
