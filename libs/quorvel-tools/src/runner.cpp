/*
 * Turns folders and printed sizes into byte counts and builds the entries that the tool modules
 * return. parse_size splits a text into number and unit, with read_decimal doing the strict number
 * part, while measure asks the core library about a folder. Both entry builders go through
 * verdict, where having an action decides between review and block. Nothing here is kept between
 * calls.
 */
#include <sys/stat.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

#include "quorvel/core/exec.h"
#include "quorvel/core/path.h"
#include "quorvel/core/size.h"
#include "quorvel/core/text.h"
#include "quorvel/tools/runner.h"
#include "quorvel/safety/verdict.h"

namespace quorvel::tools {

namespace {

struct Unit {
  std::string_view name;
  double bytes;
};
// Units are powers of 1000, and the names are in lower case because parse_size lowers its unit
// before comparing. A unit such as "KiB" isn't in the table and makes the whole text unreadable.
constexpr std::array<Unit, 5> kUnits = {
    Unit{"b", 1.0}, Unit{"kb", 1e3}, Unit{"mb", 1e6}, Unit{"gb", 1e9}, Unit{"tb", 1e12}};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A decimal number with an optional sign, digits and at most one point, nothing else. A number
// too large for a double reads as infinity, one too small as zero.
std::optional<double> read_decimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // from_chars takes a minus sign itself, so without this check "+-5" would pass as a number.
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::fixed);
  // Parsing has to reach the end: "1.2.3" stops at the second point and is refused.
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // No exponent can be present, so only a non-zero digit before the point overflows.
    auto whole = s.substr(0, s.find('.'));
    bool big = whole.find_first_of("123456789") != std::string_view::npos;
    value = big ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace

// Bytes that are linked from outside the folder or shared with clones are taken off the allocated
// size. Each subtraction is capped at what is left, so 10 allocated, 4 linked and 8 shared give
// 10, 6, then 0 and don't wrap around. A failed measurement also gives 0.
std::uint64_t measure(const std::filesystem::path& folder, const core::CancellationToken& token) {
  auto report = core::size::measure(folder, token);
  if (!report) return 0;
  std::uint64_t bytes = report->allocated_bytes;
  bytes -= std::min(bytes, report->externally_linked_bytes);
  bytes -= std::min(bytes, report->clone_shared_bytes);
  return bytes;
}

// "1.5 GB" splits at the G into 1.5 and "gb" and gives 1500000000. No unit, an unknown unit or a
// malformed number gives no value, which is different from a size of 0.
std::optional<std::uint64_t> parse_size(std::string_view text) {
  std::string trimmed = core::text::trim(text);
  std::string_view s = trimmed;
  auto letter = std::find_if(s.begin(), s.end(), is_ascii_letter);
  if (letter == s.end()) return std::nullopt;
  auto at = static_cast<std::size_t>(letter - s.begin());
  auto number = read_decimal(core::text::trim(s.substr(0, at)));
  if (!number) return std::nullopt;
  std::string unit = core::text::ascii_lower(core::text::trim(s.substr(at)));
  for (const auto& u : kUnits) {
    if (unit != u.name) continue;
    double bytes = std::round(*number * u.bytes);
    // Negative sizes and those that round to zero end here, before the cast to an unsigned type,
    // which is undefined for values out of its range.
    if (!(bytes > 0)) return 0;
    // 2^64 is exact as a double; anything from there on does not fit.
    if (bytes >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(bytes);
  }
  return std::nullopt;
}

// The effect is the same for each finding, whatever its code: review when a command can be run,
// block when there is none. The entry id takes the place of the path that a Verdict is built from.
core::Assessment verdict(std::string_view id, bool has_action, const std::vector<Finding>& findings,
                         std::int64_t now_ms) {
  safety::Verdict v(std::filesystem::path(std::string(id)), core::OperationKind::run_tool_command);
  auto effect = has_action ? core::ReasonEffect::review : core::ReasonEffect::block;
  for (const auto& [code, text] : findings) v.add(code, effect, std::string_view(text));
  return std::move(v).finish(now_ms);
}

ToolEntry shown_entry(std::string id, std::string tool, std::string label, std::optional<std::filesystem::path> path,
                      std::uint64_t bytes, const std::vector<Finding>& findings, std::int64_t now_ms) {
  ToolEntry entry;
  // Must come before id is moved from on the next line, as verdict still reads it.
  entry.assessment = verdict(id, false, findings, now_ms);
  entry.id = std::move(id);
  entry.tool = std::move(tool);
  entry.label = std::move(label);
  entry.path = std::move(path);
  entry.bytes = bytes;
  return entry;
}

// Differs from shown_entry in carrying an action and a fingerprint, and so in getting review in
// place of block.
ToolEntry command_entry(std::string id, std::string tool, std::string label,
                        std::optional<std::filesystem::path> path, std::uint64_t bytes, ToolAction action,
                        std::string fingerprint, const std::vector<Finding>& findings, std::int64_t now_ms) {
  ToolEntry entry;
  entry.assessment = verdict(id, true, findings, now_ms);
  entry.id = std::move(id);
  entry.tool = std::move(tool);
  entry.label = std::move(label);
  entry.path = std::move(path);
  entry.bytes = bytes;
  entry.action = std::move(action);
  entry.fingerprint = std::move(fingerprint);
  return entry;
}

}  // namespace quorvel::tools
