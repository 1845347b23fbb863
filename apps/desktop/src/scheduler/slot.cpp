#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "quorvel/desktop/scheduler.h"

namespace quorvel::desktop::background {
namespace {

constexpr std::int64_t kWeekDays = 7;
// Beyond the calendar's range either way; keeps the conversion back to an integer defined.
constexpr double kFarMs = 4.0e17;

// The zone `id` names, or UTC for one ICU does not know.
std::unique_ptr<icu::TimeZone> zone_of(std::string_view id) {
  std::unique_ptr<icu::TimeZone> zone(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<int32_t>(id.size())))));
  icu::UnicodeString got;
  if (!zone || zone->getID(got) == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID)) {
    zone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString(u"UTC")));
  }
  return zone;
}

// A calendar in `id` set to `now_ms`; skipped wall times land after the change, repeated ones
// at their first occurrence.
std::unique_ptr<icu::Calendar> calendar_at(std::string_view id, std::int64_t now_ms) {
  UErrorCode status = U_ZERO_ERROR;
  auto calendar = std::make_unique<icu::GregorianCalendar>(zone_of(id).release(), status);
  if (U_FAILURE(status)) return nullptr;
  calendar->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
  calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  calendar->setTime(static_cast<UDate>(now_ms), status);
  if (U_FAILURE(status)) return nullptr;
  return calendar;
}

struct LocalDate {
  int32_t year = 0;
  int32_t month = 0;  // 0-based, as ICU counts
  int32_t day = 0;
  int32_t weekday = 0;  // 1 Monday ... 7 Sunday
};

std::optional<LocalDate> today(const icu::Calendar& calendar) {
  UErrorCode status = U_ZERO_ERROR;
  LocalDate d;
  d.year = calendar.get(UCAL_YEAR, status);
  d.month = calendar.get(UCAL_MONTH, status);
  d.day = calendar.get(UCAL_DATE, status);
  const int32_t icu_weekday = calendar.get(UCAL_DAY_OF_WEEK, status);  // 1 Sunday ... 7 Saturday
  if (U_FAILURE(status)) return std::nullopt;
  d.weekday = (icu_weekday + 5) % 7 + 1;
  return d;
}

// `minutes` after local midnight on the date `days_back` days before `date`, in ms. The
// calendar is lenient, so a day number below 1 rolls back into the months before.
std::optional<std::int64_t> slot_of(icu::Calendar& calendar, const LocalDate& date, std::int64_t days_back,
                                    int minutes) {
  calendar.clear();
  calendar.set(date.year, date.month, date.day - static_cast<int32_t>(days_back), minutes / 60, minutes % 60, 0);
  calendar.set(UCAL_MILLISECOND, 0);
  UErrorCode status = U_ZERO_ERROR;
  const UDate at = calendar.getTime(status);
  if (U_FAILURE(status) || !(at >= -kFarMs && at <= kFarMs)) return std::nullopt;
  return static_cast<std::int64_t>(at);
}

std::string zone_from_path(std::string_view path) {
  constexpr std::string_view marker = "zoneinfo/";
  const auto at = path.rfind(marker);
  if (at == std::string_view::npos) return std::string(path);
  return std::string(path.substr(at + marker.size()));
}

}  // namespace

std::optional<std::int64_t> last_slot(const Background& background, std::int64_t now_ms, std::string_view zone) {
  if (background.auto_scan == AutoScan::off || background.scan_at >= 1440 || background.scan_day > 6) {
    return std::nullopt;
  }
  auto calendar = calendar_at(zone, now_ms);
  if (!calendar) return std::nullopt;
  const auto date = today(*calendar);
  if (!date) return std::nullopt;
  std::int64_t back = 0;
  std::int64_t step = 1;
  if (background.auto_scan == AutoScan::weekly) {
    back = ((date->weekday - 1 - background.scan_day) % kWeekDays + kWeekDays) % kWeekDays;
    step = kWeekDays;
  }
  auto slot = slot_of(*calendar, *date, back, background.scan_at);
  if (slot && *slot > now_ms) slot = slot_of(*calendar, *date, back + step, background.scan_at);
  // A clock beyond the calendar's range is held at its end, so the slot found may still lie
  // after it.
  if (slot && *slot > now_ms) return std::nullopt;
  return slot;
}

std::string host_zone() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view id(tz);
    if (id.front() == ':') id.remove_prefix(1);
    return zone_from_path(id);
  }
  std::error_code ec;
  const auto target = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) return zone_from_path(target.native());
  // Systems that copy the zone file instead of linking it name the zone here.
  std::ifstream named("/etc/timezone");
  char line[256] = {};
  if (named.getline(line, sizeof line)) {
    std::string_view id(line);
    while (!id.empty() && (id.back() == ' ' || id.back() == '\r' || id.back() == '\t')) id.remove_suffix(1);
    if (!id.empty()) return std::string(id);
  }
  return "UTC";
}

bool scan_due(std::optional<std::int64_t> last_scan_ms, std::int64_t slot_ms, std::int64_t now_ms) {
  // A scan dated after now was dated by a wrong clock since put right: trusting it would hold
  // every scheduled scan back until the clock catches up with it.
  if (!last_scan_ms || *last_scan_ms > now_ms) return true;
  return *last_scan_ms < slot_ms - kCoverMs;
}

}  // namespace quorvel::desktop::background
