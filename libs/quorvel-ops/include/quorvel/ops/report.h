#pragma once
// The problem report: a plain text a user reads before sending it anywhere, composed from the
// program and system versions, the settings, a digest of the last scan, the recent clean-ups
// and the latest log lines. The home folder is shown as "~" everywhere but the version lines.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/json.h"
#include "quorvel/core/state/operations.h"
#include "quorvel/scan/report.h"

namespace quorvel::ops::report {

// Where line 3 of the report asks the user to write.
inline constexpr std::string_view kSupportAddress = "support@quorvel.app";

// Everything the report is made from; the caller fills it.
struct Input {
  std::int64_t now_ms = 0;
  std::string app_version;
  std::optional<std::string> macos_version;  // the system's version; on Linux its name with it
  core::Json settings;
  std::optional<scan::ScanReport> last_report;  // the last scan of this run of the program
  std::vector<core::OperationRecord> operations;  // recent ones, shown in this order
  std::vector<std::string> log_lines;             // oldest first
  std::filesystem::path home;                     // masked as "~"
};

// The report text. Never fails: a part that can't be written as text is left empty.
std::string build(const Input& input);

// "YYYY-MM-DD hh:mm UTC" of a time in ms since the epoch, by the proleptic Gregorian calendar
// (times before 1970 included).
std::string date_text(std::int64_t ms);

}  // namespace quorvel::ops::report
