#pragma once
// How long ago something was, from two wall-clock times in milliseconds.

#include <cstdint>

namespace quorvel::cli {

// Whole minutes from `at_ms` to `now_ms`; 0 when `at_ms` is not earlier. Exact for any two
// 64-bit times: the difference of two such times always fits in 64 unsigned bits.
inline std::uint64_t minutes_between(std::int64_t at_ms, std::int64_t now_ms) {
  if (now_ms <= at_ms) return 0;
  return (static_cast<std::uint64_t>(now_ms) - static_cast<std::uint64_t>(at_ms)) / 60'000;
}

}  // namespace quorvel::cli
