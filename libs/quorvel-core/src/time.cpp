/*
 * Converts a time given as seconds and nanoseconds, a timespec or a system clock point to whole
 * milliseconds since the epoch, giving nothing for times before it or beyond 64 bits.
 */
#include "quorvel/core/time.h"

namespace quorvel::core::time {

std::optional<std::int64_t> to_ms(std::int64_t seconds, std::int64_t nanoseconds) {
  // Fold the nanoseconds into [0, 1e9) so a negative remainder counts as before the epoch.
  __int128 sec = seconds;
  // In 128 bits neither the carried second nor the multiplication by 1000 below can overflow.
  __int128 ns = nanoseconds;
  sec += ns / 1'000'000'000;
  ns %= 1'000'000'000;
  // For 0 s and -1 ns the remainder -1 becomes 999,999,999 ns of second -1, which is then refused.
  if (ns < 0) {
    ns += 1'000'000'000;
    sec -= 1;
  }
  if (sec < 0) return std::nullopt;
  const __int128 ms = sec * 1000 + ns / 1'000'000;
  if (ms >= (static_cast<__int128>(1) << 63)) return std::nullopt;
  return static_cast<std::int64_t>(ms);
}

std::optional<std::int64_t> to_ms(const struct timespec& t) { return to_ms(t.tv_sec, t.tv_nsec); }

std::optional<std::int64_t> to_ms(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return to_ms(ns / 1'000'000'000, ns % 1'000'000'000);
}

std::int64_t now_ms() {
  struct timespec t {};
  clock_gettime(CLOCK_REALTIME, &t);
  // A clock set before the epoch reads as 0.
  return to_ms(t).value_or(0);
}

}  // namespace quorvel::core::time
