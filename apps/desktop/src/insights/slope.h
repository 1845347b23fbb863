#pragma once
// Least squares over (time in ms, bytes) points, the way the growth figures are computed.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel::desktop::insights::detail {

inline constexpr double kWeekMs = 604'800'000.0;
inline constexpr double kDayMs = 86'400'000.0;
inline constexpr std::int64_t kThirtyDaysMs = 2'592'000'000;
inline constexpr std::int64_t kShortestSpanMs = 172'800'000;  // two days

// The least-squares slope in bytes per ms of `points` (oldest first; sums run in that order), or
// none when every point has the same time.
inline std::optional<double> slope(const std::vector<std::pair<double, double>>& points) {
  double sum_x = 0, sum_y = 0;
  for (const auto& [x, y] : points) {
    sum_x += x;
    sum_y += y;
  }
  const double n = static_cast<double>(points.size());
  const double mean_x = sum_x / n, mean_y = sum_y / n;
  double sxy = 0, sxx = 0;
  for (const auto& [x, y] : points) {
    sxy += (x - mean_x) * (y - mean_y);
    sxx += (x - mean_x) * (x - mean_x);
  }
  if (sxx == 0) return std::nullopt;
  return sxy / sxx;
}

// `d` truncated toward zero, held within the signed 64-bit range (NaN gives 0).
inline std::int64_t truncate(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// Whether `at` lies at most `limit_ms` before `now_ms` (a time after it always does), without
// overflowing on far-off times.
inline bool within_ms(std::int64_t now_ms, std::int64_t at, std::int64_t limit_ms) {
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now_ms, at, &age)) return at > now_ms;
  return age <= limit_ms;
}

// a + b, held at the largest value.
inline std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace quorvel::desktop::insights::detail
