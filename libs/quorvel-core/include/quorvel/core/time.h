#pragma once
// Times are signed 64-bit milliseconds since the Unix epoch.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>

namespace quorvel::core::time {

// Milliseconds since the epoch of a time given as seconds and nanoseconds relative to it
// (nanoseconds may be any value; they are folded into the seconds first). None for a time
// before the epoch, even by one nanosecond, and for one at 2^63 ms or later.
std::optional<std::int64_t> to_ms(std::int64_t seconds, std::int64_t nanoseconds);
std::optional<std::int64_t> to_ms(const struct timespec& t);
std::optional<std::int64_t> to_ms(std::chrono::system_clock::time_point t);

// The current wall-clock time; 0 where `to_ms` would give none.
std::int64_t now_ms();

}  // namespace quorvel::core::time
