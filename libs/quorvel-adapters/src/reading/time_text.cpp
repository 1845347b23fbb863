// Calendar days and the UTC time texts agents write into their files.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/adapters/util.h"

namespace quorvel::adapters::util {

namespace {

using Wide = __int128;

// The limits are held as Wide so that a result can be compared with them before it is narrowed to
// 64 bits.
constexpr Wide kMin = std::numeric_limits<std::int64_t>::min();
constexpr Wide kMax = std::numeric_limits<std::int64_t>::max();

// Integer division rounded towards minus infinity.
Wide floor_div(Wide a, Wide b) {
  Wide q = a / b;
  // Built-in division rounds towards zero: -1 / 400 gives 0 with remainder -1, and the differing
  // signs bring the result down to -1.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The civil-day method, in arithmetic wide enough that no 64-bit input overflows it.
Wide wide_days_from_civil(Wide year, Wide month, Wide day) {
  // January and February count as the end of the previous year, so a leap day is the last day of
  // its counted year and shifts no other month.
  Wide y = month <= 2 ? year - 1 : year;
  Wide era = floor_div(y, 400);
  Wide yoe = y - era * 400;
  Wide mp = (month + 9) % 12;
  Wide doy = (153 * mp + 2) / 5 + day - 1;
  Wide doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years, or 146,097 days, and the last term makes 1970-01-01 day 0: era 4 gives
  // 584,388, doe is 135,080, and their sum is 719,468.
  return era * 146'097 + doe - 719'468;
}

// A signed 64-bit decimal: digits with an optional leading "+" or "-", nothing else.
std::optional<std::int64_t> read_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  Wide value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // One more than kMax passes here because it is the magnitude of the lowest negative value; the
    // range check after the sign refuses it when positive. Checking at each digit also keeps a
    // long text from overflowing Wide.
    if (value > kMax + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < kMin || value > kMax) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// The first three pieces of `text` split at `separator`; none when there are fewer.
std::optional<std::array<std::string_view, 3>> first_three(std::string_view text, char separator) {
  std::array<std::string_view, 3> pieces;
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t at = text.find(separator);
    pieces[i] = text.substr(0, at);
    if (at == std::string_view::npos) {
      // Only the third piece may end the text. A date with a leading "-" has an empty first piece,
      // which read_integer then refuses.
      if (i < 2) return std::nullopt;
      text = {};
    } else {
      text.remove_prefix(at + 1);
    }
  }
  return pieces;
}

std::optional<std::array<std::int64_t, 3>> read_three(std::string_view text, char separator) {
  auto pieces = first_three(text, separator);
  if (!pieces) return std::nullopt;
  std::array<std::int64_t, 3> numbers{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = read_integer((*pieces)[i]);
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  return numbers;
}

// Milliseconds from the first three bytes of a fraction, padded on the right with "0".
std::optional<std::int64_t> read_millis(std::string_view fraction) {
  std::string digits(fraction.substr(0, 3));
  for (char c : digits) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  // "5" becomes "500", and an empty fraction becomes "000"; digits after the third were cut, not
  // rounded.
  digits.resize(3, '0');
  return read_integer(digits);
}

bool in_range(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; }

}  // namespace

// A day number outside 64 bits is clamped to the nearest limit, whereas parse_iso8601_ms returns
// none.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  Wide days = wide_days_from_civil(year, month, day);
  if (days < kMin) return std::numeric_limits<std::int64_t>::min();
  if (days > kMax) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(days);
}

std::optional<std::int64_t> parse_iso8601_ms(std::string_view text) {
  if (text.empty() || text.back() != 'Z') return std::nullopt;
  text.remove_suffix(1);
  std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  std::string_view date = text.substr(0, t);
  std::string_view time = text.substr(t + 1);
  std::size_t dot = time.find('.');
  std::string_view clock = time.substr(0, dot);
  // Without a dot, the stand-by "0" is padded to "000" and gives zero milliseconds.
  std::string_view fraction = dot == std::string_view::npos ? std::string_view("0") : time.substr(dot + 1);

  auto ymd = read_three(date, '-');
  auto hms = read_three(clock, ':');
  auto ms = read_millis(fraction);
  if (!ymd || !hms || !ms) return std::nullopt;
  auto [year, month, day] = *ymd;
  auto [hour, minute, second] = *hms;
  // read_integer accepts signs, so these ranges are what refuses a negative part. Second 60 admits
  // a leap second, which counts as the first second of the next minute.
  if (!in_range(month, 1, 12) || !in_range(day, 1, 31) || !in_range(hour, 0, 23) || !in_range(minute, 0, 59) ||
      !in_range(second, 0, 60) || !in_range(*ms, 0, 999)) {
    return std::nullopt;
  }
  // 1970-01-02T00:00:01.5Z is day 1, so 86,400,000 + 1,000 + 500 = 86,401,500.
  Wide total = ((wide_days_from_civil(year, month, day) * 24 + hour) * 60 + minute) * 60'000 + second * 1'000 + *ms;
  if (total < kMin || total > kMax) return std::nullopt;
  return static_cast<std::int64_t>(total);
}

}  // namespace quorvel::adapters::util
