/*
 * Pins the conversion of ISO 8601 texts to milliseconds since 1970, and the count of days beside
 * it, at their edges. The two treat the limits differently: the parser gives no value for what it
 * refuses or cannot hold in 64 bits, while the day count has no way to refuse and stays at the
 * nearest limit.
 */
#include <gtest/gtest.h>

#include <limits>

#include "quorvel/adapters/util.h"

namespace quorvel::adapters {
namespace time_text_test {

using util::parse_iso8601_ms;

TEST(Iso8601, Table) {
  struct Case {
    const char* text;
    // Whole optionals are compared, so the valid result 0 for the start of 1970 is not confused
    // with a refusal.
    std::optional<std::int64_t> ms;
  };
  // The day is checked against 1 to 31 and not against its month, so 30 February 2024 runs on into
  // 1 March. Second 60 is taken for leap seconds and gives the next midnight, while 61 is refused.
  const Case cases[] = {
      {"2024-01-02T03:04:05.678Z", 1'704'164'645'678},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1'000},
      {"2024-02-30T00:00:00Z", 1'709'251'200'000},
      {"2024-03-01T00:00:00Z", 1'709'251'200'000},
      {"2025-06-30T23:59:60Z", 1'751'328'000'000},
      {"2025-07-01T00:00:00Z", 1'751'328'000'000},
      {"2024-1-2T3:4:5Z", 1'704'164'645'000},
      {"2024-01-02T03:04:05.5Z", 1'704'164'645'500},       // one digit: 500 ms
      {"2024-01-02T03:04:05.123456Z", 1'704'164'645'123},  // beyond three digits: not read
      {"2024-01-02T03:04:05.12xZ", std::nullopt},
      {"2024-01-02T03:04:05.\xc3\xa9Z", std::nullopt},     // non-ASCII in the fraction
      {"2024-01-02T03:04:05.Z", 1'704'164'645'000},
      {"+2024-+01-02T+03:04:05Z", 1'704'164'645'000},       // signs are allowed on every number
      {"2024-01-02T-0:04:05Z", 1'704'164'645'000 - 3 * 3'600'000},
      {"2024-01-02T03:04:05.-5Z", std::nullopt},            // -50 ms is out of range
      {"2024-01-02T03:04:05:99Z", 1'704'164'645'000},       // pieces after the third are ignored
      {"2024-01-02-07T03:04:05Z", 1'704'164'645'000},
      {"2024-01-02T03:04:05+00:00", std::nullopt},
      {"2024-01-02T03:04:05z", std::nullopt},
      {"2024-01-02 03:04:05Z", std::nullopt},
      {"2024-01-02t03:04:05Z", std::nullopt},
      {"2024-01-02T03:04:05", std::nullopt},
      {"2024-13-02T03:04:05Z", std::nullopt},
      {"2024-00-02T03:04:05Z", std::nullopt},
      {"2024-01-32T03:04:05Z", std::nullopt},
      {"2024-01-02T24:00:00Z", std::nullopt},
      {"2024-01-02T23:60:00Z", std::nullopt},
      {"2024-01-02T23:59:61Z", std::nullopt},
      {"2024-01T03:04:05Z", std::nullopt},
      {"2024-01-02T03:04Z", std::nullopt},
      {"2024--02T03:04:05Z", std::nullopt},
      {"2024-01-02T 3:04:05Z", std::nullopt},
      {"Z", std::nullopt},
      {"", std::nullopt},
      // Years far out: no value where the milliseconds leave 64 bits, and never an overflow.
      {"292278994-08-17T07:12:55.807Z", std::numeric_limits<std::int64_t>::max()},
      {"292278994-08-17T07:12:55.808Z", std::nullopt},
      {"9223372036854775807-12-31T23:59:59Z", std::nullopt},
      {"9223372036854775808-01-01T00:00:00Z", std::nullopt},  // the year itself leaves 64 bits
  };
  for (const Case& c : cases) EXPECT_EQ(parse_iso8601_ms(c.text), c.ms) << c.text;
}

TEST(DaysFromCivil, KnownDaysAndSaturation) {
  EXPECT_EQ(util::days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(util::days_from_civil(1969, 12, 31), -1);
  // 30 years of 365 days are 10,950, seven leap days make 10,957 for 1 January 2000, and January
  // and February of that leap year add 60.
  EXPECT_EQ(util::days_from_civil(2000, 3, 1), 11'017);
  EXPECT_EQ(util::days_from_civil(2024, 2, 30), util::days_from_civil(2024, 3, 1));
  EXPECT_EQ(util::days_from_civil(-4713, 11, 24), -2'440'588);  // the start of the Julian day count
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  // A huge year or a huge day alone is enough to reach the limit. The result has to stay there,
  // since signed overflow is undefined.
  EXPECT_EQ(util::days_from_civil(max, 12, 31), max);
  EXPECT_EQ(util::days_from_civil(min, 1, 1), min);
  EXPECT_EQ(util::days_from_civil(2024, 1, max), max);
}

}  // namespace
}  // namespace quorvel::adapters
