/*
 * Builds the plain-text problem report from an `Input` that the caller has already filled. `build`
 * writes a header and then calls one function per section, each appending to the same string, so
 * the call order is the order in the report. Settings, scan totals, issues, cleanup lines and log
 * lines go through `masked`, which redacts them using the home folder. Stored JSON that can't be
 * parsed yields empty text, so one bad record doesn't stop the report.
 */
#include "quorvel/ops/report.h"

#include <cinttypes>
#include <cstdio>

#include "quorvel/core/platform_words.h"
#include "quorvel/ops/applog.h"
#include "quorvel/ops/architecture.h"

namespace quorvel::ops::report {

namespace {

using core::Json;

// Rounds the quotient down, where C++ division rounds toward zero: -1 / 146097 is 0 with remainder
// -1, so this gives -1. Dates before the first era need that.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The calendar day of a count of days since 1970-01-01 (Howard Hinnant's civil_from_days).
Civil civil_from_days(std::int64_t z) {
  // Moves day 0 to 0000-03-01. Years then start in March and the leap day falls at the end of a
  // year, which keeps the month arithmetic regular.
  z += 719468;
  // An era is 400 years, or 146097 days. For 1970-01-01, z is 719468, so the era is 4 and the day
  // within it 135080.
  const std::int64_t era = floor_div(z, 146097);
  const auto doe = static_cast<std::uint64_t>(z - era * 146097);
  // The leap-day corrections come off before dividing by 365: (135080 - 92 + 3 - 0) / 365 gives
  // year 369 of the era, hence 1969 counted from March.
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. Day 306 of the year gives (1530 + 2) / 153 = 10, which is
  // January, and the next line gives day 1.
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, so they add one: 1969 becomes
  // 1970.
  return {m <= 2 ? y + 1 : y, m, d};
}

std::string masked(std::string_view text, const Input& in) { return applog::redact(text, in.home); }

// The text at `pointer` when it is a string there; empty otherwise.
std::string string_at(const Json& doc, const char* pointer) {
  // `at` throws when a member is missing or a parent is not a container; both count as empty text.
  try {
    const auto& v = doc.at(Json::json_pointer(pointer));
    return v.is_string() ? v.get<std::string>() : std::string();
  } catch (const Json::exception&) {
    return {};
  }
}

// Absent text and malformed text give the same result, so callers need only one test.
std::optional<Json> parsed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto json = core::parse_strict(*text);
  if (!json) return std::nullopt;
  return std::move(*json);
}

// What an operation acted on: the result's `target`, else the plan's target path.
std::string operation_target(const core::OperationRecord& op) {
  auto result = parsed(op.result_json);
  // A `target` in the result wins even when it is not a string; the text is then empty and the
  // plan is not consulted.
  if (result && result->is_object() && result->contains("target")) return string_at(*result, "/target");
  auto plan = parsed(op.plan_json);
  return plan ? string_at(*plan, "/target/path") : std::string();
}

std::string operation_message(const core::OperationRecord& op) {
  auto result = parsed(op.result_json);
  return result && result->is_object() ? string_at(*result, "/message") : std::string();
}

void system_section(std::string& out, const Input& in) {
  out += "== System\n";
  out += "Quorvel " + in.app_version + "\n";
  out += QUORVEL_SYSTEM_VERSION_LABEL " " + in.macos_version.value_or("unknown") + "\n";
  out += "Architecture " + std::string(architecture()) + "\n\n";
}

void settings_section(std::string& out, const Input& in) {
  out += "== Settings\n";
  // If the settings can't be turned into text, the section keeps its heading with an empty body.
  auto text = core::to_pretty_text(in.settings);
  out += masked(text ? *text : std::string(), in) + "\n\n";
}

std::string duration_text(std::uint64_t ms) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(ms) / 1000.0);
  return buf;
}

void scan_section(std::string& out, const Input& in) {
  out += "== Last scan\n";
  // The heading is written either way, so a reader can tell that no scan ran from a section that
  // is missing.
  if (!in.last_report) {
    out += "No scan in this session.\n\n";
    return;
  }
  const auto& r = *in.last_report;
  out += "At " + date_text(r.generated_at_ms) + ", took " + duration_text(r.duration_ms) + " s\n";
  auto totals = scan::to_json_text(r.totals);
  out += "Totals: " + masked(totals ? *totals : std::string(), in) + "\n";
  out += "Items: " + std::to_string(r.worktrees.size()) + " worktrees, " + std::to_string(r.artifacts.size()) +
         " build folders, " + std::to_string(r.scratch.size()) + " scratch folders, " +
         std::to_string(r.caches.size()) + " caches, " + std::to_string(r.tools.size()) + " tool items, " +
         std::to_string(r.devices.devices.size()) + " devices\n";
  out += "Agents:\n";
  for (const auto& a : r.agents) {
    out += "  " + a.agent.display_name() + " " + a.version.value_or("version unknown") + " (format verified: " +
           (a.format_verified ? "true" : "false") + ", " + std::string(adapters::compat::debug_name(a.compat)) +
           "), " + std::to_string(a.sessions) + " sessions\n";
  }
  out += "Issues (" + std::to_string(r.issues.size()) + "):\n";
  for (const auto& issue : r.issues) out += "  " + masked(issue, in) + "\n";
  out += "\n";
}

void cleanups_section(std::string& out, const Input& in) {
  out += "== Recent cleanups (" + std::to_string(in.operations.size()) + ")\n";
  for (const auto& op : in.operations) {
    const std::string line = "  " + date_text(op.created_at) + " " + std::string(core::report_name(op.kind)) + " " +
                             std::string(core::report_name(op.status)) + " " + operation_target(op) + " " +
                             operation_message(op);
    // Masking runs on the joined line, so it covers the target and the message together.
    out += masked(line, in) + "\n";
  }
  out += "\n";
}

void log_section(std::string& out, const Input& in) {
  out += "== Log, last " + std::to_string(in.log_lines.size()) + " lines\n";
  for (const auto& line : in.log_lines) out += masked(line, in) + "\n";
}

}  // namespace

std::string date_text(std::int64_t ms) {
  // Quotient and remainder apart, so that no product can overflow at the ends of the range.
  std::int64_t days = ms / 86'400'000;
  std::int64_t in_day = ms % 86'400'000;
  // C++ remainders take the sign of the dividend, so times before 1970 need a day borrowed: ms =
  // -1 gives day -1 and 86399999 ms in the day, printed as 1969-12-31 23:59.
  if (in_day < 0) {
    in_day += 86'400'000;
    --days;
  }
  const Civil c = civil_from_days(days);
  char buf[64];
  // Seconds are cut off, not rounded. With 5400000 ms in the day, the hour is 1 and the minute 90
  // % 60 = 30, so it prints 01:30.
  std::snprintf(buf, sizeof buf, "%04" PRId64 "-%02u-%02u %02d:%02d UTC", c.year, c.month, c.day,
                static_cast<int>(in_day / 3'600'000), static_cast<int>(in_day / 60'000 % 60));
  return buf;
}

// The other sections end with a blank line that separates them from the next; the log section ends
// without one and so comes last.
std::string build(const Input& in) {
  std::string out;
  out += "Quorvel problem report, " + date_text(in.now_ms) + "\n";
  out += "Look through this file before you send it: it names folders on " QUORVEL_YOUR_COMPUTER ".\n";
  out += "Nothing was sent. Attach it to an email to " + std::string(kSupportAddress) + " if you want help.\n\n";
  system_section(out, in);
  settings_section(out, in);
  scan_section(out, in);
  cleanups_section(out, in);
  log_section(out, in);
  return out;
}

}  // namespace quorvel::ops::report
