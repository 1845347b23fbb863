// The scheduled scan's last slot in real time zones (daylight-saving gaps and folds, weeks
// across months and years, unknown zones) and when a last scan covers it.
#include <gtest/gtest.h>

#include <ctime>
#include <limits>

#include "quorvel/desktop/scheduler.h"
#include "testkit.h"

namespace quorvel::desktop::background {
namespace scheduler_slot_test {
namespace {

// "2026-06-17 10:29:00" read as UTC, in ms.
std::int64_t utc(const char* text) {
  // `tm` starts zeroed because `timegm` also reads fields the format never sets. `timegm` takes
  // the fields as UTC whatever TZ holds, so a zone set by a test can't shift an expected value.
  // "1970-01-01 00:00:01" gives 1000.
  std::tm tm{};
  EXPECT_NE(::strptime(text, "%Y-%m-%d %H:%M:%S", &tm), nullptr) << text;
  return static_cast<std::int64_t>(::timegm(&tm)) * 1000;
}

// Folds the time into minutes after midnight, so 12:30 becomes 750, and counts days from Monday as
// 0, so 6 is Sunday. Nothing is checked here: 24:00 becomes 1440 and day 7 stays 7, which lets the
// cases hand out-of-range schedules to `last_slot`.
Background schedule(AutoScan auto_scan, int hour, int minute, std::uint8_t day = 0) {
  Background b;
  b.auto_scan = auto_scan;
  b.scan_at = static_cast<std::uint16_t>(hour * 60 + minute);
  b.scan_day = day;
  return b;
}

// One check of `last_slot`. `now` and `slot` are both UTC instants in ms, while `schedule` is in
// the local time of `tz`; an empty `slot` means that no slot may be found.
struct SlotCase {
  const char* what;
  const char* tz;
  Background schedule;
  std::int64_t now;
  std::optional<std::int64_t> slot;
};

TEST(SchedulerSlot, LastSlotInTheHostZone) {
  const auto daily_1230 = schedule(AutoScan::daily, 12, 30);
  const auto sunday_1230 = schedule(AutoScan::weekly, 12, 30, 6);
  // Expected slots are the local time converted by hand. Monday 00:00 in Berlin's summer is 22:00
  // UTC on the Sunday, hence 06-28 for Monday 06-29. In New York the first 01:30 on 11-01 is still
  // UTC-4, so 05:30 UTC; the second would be 06:30 UTC, which has already passed at 06:45, so that
  // case tells the two apart.
  const std::vector<SlotCase> cases = {
      // Berlin in summer is UTC+2.
      {"a minute before today's slot", "Europe/Berlin", daily_1230, utc("2026-06-17 10:29:00"),
       utc("2026-06-16 10:30:00")},
      {"today's slot exactly", "Europe/Berlin", daily_1230, utc("2026-06-17 10:30:00"), utc("2026-06-17 10:30:00")},
      {"one ms before it", "Europe/Berlin", daily_1230, utc("2026-06-17 10:30:00") - 1, utc("2026-06-16 10:30:00")},
      // Clocks jump 02:00 -> 03:00 on 2026-03-29: 02:30 is taken as 03:30 summer time.
      {"skipped 02:30 on the spring day", "Europe/Berlin", schedule(AutoScan::daily, 2, 30),
       utc("2026-03-29 10:00:00"), utc("2026-03-29 01:30:00")},
      {"before the skipped slot: yesterday's", "Europe/Berlin", schedule(AutoScan::daily, 2, 30),
       utc("2026-03-29 01:10:00"), utc("2026-03-28 01:30:00")},
      // Clocks fall back 02:00 -> 01:00 on 2026-11-01: 01:30 happens twice, the first counts.
      {"repeated 01:30, checked at noon", "America/New_York", schedule(AutoScan::daily, 1, 30),
       utc("2026-11-01 17:00:00"), utc("2026-11-01 05:30:00")},
      {"repeated 01:30, checked in the second 01:45", "America/New_York", schedule(AutoScan::daily, 1, 30),
       utc("2026-11-01 06:45:00"), utc("2026-11-01 05:30:00")},
      {"repeated 01:30, checked in the first 01:20", "America/New_York", schedule(AutoScan::daily, 1, 30),
       utc("2026-11-01 05:20:00"), utc("2026-10-31 05:30:00")},
      // 2026-06-17 is a Wednesday, 2026-06-14 a Sunday.
      {"weekly Sunday from a Wednesday", "America/New_York", sunday_1230, utc("2026-06-17 13:00:00"),
       utc("2026-06-14 16:30:00")},
      {"weekly Sunday from a Sunday morning", "America/New_York", sunday_1230, utc("2026-06-14 13:00:00"),
       utc("2026-06-07 16:30:00")},
      {"weekly Sunday on Sunday afternoon", "America/New_York", sunday_1230, utc("2026-06-14 17:00:00"),
       utc("2026-06-14 16:30:00")},
      {"weekly Monday 00:00 back across a month", "Europe/Berlin", schedule(AutoScan::weekly, 0, 0, 0),
       utc("2026-07-01 08:00:00"), utc("2026-06-28 22:00:00")},
      {"daily 23:59 back across a year", "UTC", schedule(AutoScan::daily, 23, 59), utc("2026-01-01 00:10:00"),
       utc("2025-12-31 23:59:00")},
      {"an unknown zone is UTC", "Mars/Olympus_Mons", daily_1230, utc("2026-06-17 13:00:00"),
       utc("2026-06-17 12:30:00")},
      {"schedule off", "Europe/Berlin", schedule(AutoScan::off, 12, 30), utc("2026-06-17 13:00:00"), std::nullopt},
      {"scan_at 1440", "Europe/Berlin", schedule(AutoScan::daily, 24, 0), utc("2026-06-17 13:00:00"), std::nullopt},
      {"scan_day 7", "Europe/Berlin", schedule(AutoScan::weekly, 12, 30, 7), utc("2026-06-17 13:00:00"),
       std::nullopt},
  };
  for (const auto& c : cases) {
    // TZ has to be set before `host_zone()` runs, since the zone is taken from it. The table's
    // instants are already computed by then and don't depend on it.
    testkit::ScopedEnv tz("TZ", c.tz);
    EXPECT_EQ(last_slot(c.schedule, c.now, host_zone()), c.slot) << c.what;
  }
}

// At the two limits, plain arithmetic on `now`, such as adding a zone offset or stepping back a
// week, would leave the 64-bit range. The `scan_due` call below drops its result: it is there to
// run with the smallest possible last scan, whose distance from a `now` of 0 or more doesn't fit
// either.
TEST(SchedulerSlot, ClocksAtTheEndsOfTime) {
  // A clock set absurdly far either way gives no slot or one at or before it, never a crash.
  for (std::int64_t now : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                           std::int64_t{0}, std::int64_t{-1}}) {
    const auto slot = last_slot(schedule(AutoScan::weekly, 23, 59, 6), now, "Europe/Berlin");
    // Having no slot is an accepted answer here, and `*slot` may be read only after this check.
    if (!slot) continue;
    EXPECT_LE(*slot, now) << now;
    (void)scan_due(std::numeric_limits<std::int64_t>::min(), *slot, now);
  }
}

// TZ can hold more than a bare zone name: a leading colon is dropped, and a path into the zoneinfo
// folder is cut to the part after it, so both forms give a name such as Asia/Tokyo.
TEST(SchedulerSlot, HostZoneFromTz) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"Europe/Berlin", "Europe/Berlin"},
      {":America/New_York", "America/New_York"},
      {"/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
  };
  for (const auto& [tz, zone] : cases) {
    testkit::ScopedEnv env("TZ", tz);
    EXPECT_EQ(host_zone(), zone) << tz;
  }
}

// A last scan covers the slot when it lies from `slot - kCoverMs` to `now`, both ends included.
// With the slot at 10:30 UTC, a scan at 09:31 is 59 minutes early and covers it; one at 09:29 is
// 61 minutes early, so a scan is due.
TEST(SchedulerSlot, WhenALastScanCoversTheSlot) {
  const std::int64_t slot = utc("2026-06-17 10:30:00");  // 12:30 in Berlin
  const std::int64_t now = slot + 60'000;
  // The LL suffix keeps the product in 64 bits: a year is 31,536,000,000 ms, more than a 32-bit
  // int holds.
  const std::int64_t year = 365LL * 86'400'000;
  struct Case {
    const char* what;
    std::optional<std::int64_t> last;
    bool due;
  };
  const std::vector<Case> cases = {
      {"never scanned", std::nullopt, true},
      {"11:31, within the hour before", utc("2026-06-17 09:31:00"), false},
      {"11:29, more than an hour before", utc("2026-06-17 09:29:00"), true},
      {"exactly an hour before", slot - kCoverMs, false},
      {"one ms more than an hour before", slot - kCoverMs - 1, true},
      {"after the slot", slot + 1, false},
      {"at now", now, false},
      // A clock that was wrong when it was written must not hold scans back until it catches up.
      {"a year ahead of now", now + year, true},
      {"one ms ahead of now", now + 1, true},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_due(c.last, slot, now), c.due) << c.what;
}

}  // namespace
}  // namespace scheduler_slot_test
}  // namespace quorvel::desktop::background
