#pragma once
// Arithmetic on byte and token counts that holds at the 64-bit limit instead of wrapping.

#include <cstdint>
#include <limits>

namespace quorvel::core {

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace quorvel::core
