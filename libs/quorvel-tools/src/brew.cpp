/*
 * Turns the output of `brew cleanup --dry-run` into one cleanup entry per formula or cask that has
 * something to remove. discover runs the command and passes its stdout to parse_dry_run, which
 * takes a name from each removable path and adds up the sizes under that name. An unreadable size
 * counts as 0, and a name whose total stays 0 gives no entry. If brew is absent or its run fails,
 * the list is empty.
 */
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "quorvel/core/exec.h"
#include "quorvel/core/text.h"
#include "quorvel/tools/brew.h"
#include "quorvel/tools/runner.h"

namespace quorvel::tools::brew {

namespace {

using core::ReasonCode;

constexpr std::string_view kWouldRemove = "Would remove: ";

struct Unit {
  std::string_view name;
  double bytes;
};
// Units are powers of 1024 and their names are lower case, because parse_size lowers the unit it
// read before comparing.
constexpr std::array<Unit, 5> kBinaryUnits = {Unit{"b", 1.0}, Unit{"kb", 1024.0}, Unit{"mb", 1048576.0},
                                              Unit{"gb", 1073741824.0}, Unit{"tb", 1099511627776.0}};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The name ends up as an argument of `brew cleanup`, so a leading '-' would read as an option.
// Refusing the empty name also drops the lines where name_in found nothing.
bool is_formula_name(std::string_view name) {
  if (name.empty() || name.front() == '-' || name.front() == '.') return false;
  for (char c : name) {
    bool ok = is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == '@' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

// The component after the first "Cellar" or "Caskroom" component of `path`; empty when none.
std::string_view name_in(std::string_view path) {
  bool next = false;
  while (true) {
    auto slash = path.find('/');
    auto component = path.substr(0, slash);
    // Tested before `next` is set again, so the component returned is the one after the marker:
    // "/opt/homebrew/Cellar/wget/1.0" gives "wget".
    if (next) return component;
    next = component == "Cellar" || component == "Caskroom";
    if (slash == std::string_view::npos) return {};
    path.remove_prefix(slash + 1);
  }
}

// The size in the brackets at the end of a line's rest ("3 files, 1.5MB"): the last piece after
// ", ". 0 when it doesn't read.
std::uint64_t size_in(std::string_view bracket) {
  while (bracket.ends_with(')')) bracket.remove_suffix(1);
  auto comma = bracket.rfind(", ");
  auto piece = comma == std::string_view::npos ? bracket : bracket.substr(comma + 2);
  return parse_size(piece).value_or(0);
}

// The room left is computed by subtraction, so the test itself can't overflow.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

// "1.5MB" splits at its first letter into "1.5" and "mb" and gives 1.5 * 1048576 = 1572864.
std::optional<std::uint64_t> parse_size(std::string_view text) {
  // The decimal reader settles the grammar (number, unit, signs, blanks); only the unit's worth
  // differs here.
  if (!tools::parse_size(text)) return std::nullopt;
  std::string trimmed = core::text::trim(text);
  std::string_view s = trimmed;
  auto at = static_cast<std::size_t>(std::find_if(s.begin(), s.end(), is_ascii_letter) - s.begin());
  std::string number = core::text::trim(s.substr(0, at));
  std::string unit = core::text::ascii_lower(core::text::trim(s.substr(at)));
  std::string_view digits = number;
  bool negative = digits.starts_with('-');
  // from_chars takes no leading '+', so the sign is removed by hand and remembered in `negative`.
  if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed);
  if (end != digits.data() + digits.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // No exponent is allowed, so only a non-zero digit before the point overflows.
    auto whole = digits.substr(0, digits.find('.'));
    value = whole.find_first_of("123456789") != std::string_view::npos ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    // An empty number passes the end test above, since nothing was read and nothing is left; it is
    // refused here.
    return std::nullopt;
  }
  if (negative) return 0;
  for (const auto& u : kBinaryUnits) {
    if (unit != u.name) continue;
    double bytes = std::round(value * u.bytes);
    if (!(bytes > 0)) return 0;
    // The bound is 2^64. Converting a double that large to 64 bits is undefined, so it is capped
    // first; infinity ends here too.
    if (bytes >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(bytes);
  }
  return std::nullopt;
}

// Several old versions of one formula share a total: lines of 1KB and 2KB for "wget" give 3072.
std::map<std::string, std::uint64_t> parse_dry_run(std::string_view output) {
  std::map<std::string, std::uint64_t> totals;
  for (auto raw : core::text::output_lines(output)) {
    std::string line = core::text::trim(raw);
    if (!line.starts_with(kWouldRemove)) continue;
    std::string_view rest = std::string_view(line).substr(kWouldRemove.size());
    std::string_view path = rest;
    std::uint64_t bytes = 0;
    // The last " (" is taken, so an earlier one stays part of the path. Without a bracket the
    // whole rest is the path and the size is 0.
    if (auto open = rest.rfind(" ("); open != std::string_view::npos) {
      path = rest.substr(0, open);
      bytes = size_in(rest.substr(open + 2));
    }
    auto name = name_in(path);
    if (!is_formula_name(name)) continue;
    auto& total = totals[std::string(name)];
    total = saturating_add(total, bytes);
  }
  return totals;
}

std::vector<ToolEntry> discover(const core::CancellationToken& token, std::int64_t now_ms) {
  std::vector<ToolEntry> items;
  auto brew = program("brew");
  if (!brew) return items;
  core::CommandSpec spec(*brew);
  spec.args({"cleanup", "--dry-run"});
  spec.env("HOMEBREW_NO_AUTO_UPDATE", "1");
  spec.env("HOMEBREW_NO_ANALYTICS", "1");
  spec.env("HOMEBREW_NO_ENV_HINTS", "1");
  spec.timeout = limits().brew_dry_run;
  spec.max_output = kToolOutputCap;
  auto out = spec.run(token);
  // A run that was cut short or failed may have printed part of its list, so none of it is used.
  if (!out || !out->exited_normally() || !out->succeeded()) return items;
  for (const auto& [name, bytes] : parse_dry_run(out->stdout_lossy())) {
    if (bytes == 0) continue;
    std::vector<Finding> findings = {
        {ReasonCode::official_cleanup_only,
         "old versions removed with `brew cleanup " + name + "`; the version in use stays"}};
    // No path is given, since one total can cover several folders.
    items.push_back(command_entry("brew:old:" + name, "brew", name, std::nullopt, bytes, BrewCleanup{name},
                                  std::to_string(bytes), findings, now_ms));
  }
  return items;
}

}  // namespace quorvel::tools::brew
