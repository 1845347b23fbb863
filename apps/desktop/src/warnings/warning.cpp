// The three disk warnings: which apply to a free-space reading and the insights, their keys and
// their notification texts.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "quorvel/core/path.h"
#include "quorvel/desktop/texts.h"
#include "quorvel/desktop/warnings.h"

namespace quorvel::desktop::warnings {

namespace {

// A decimal gigabyte, so a limit of 10 becomes 10,000,000,000 bytes.
constexpr std::uint64_t kGigabyte = 1'000'000'000;
constexpr double kFillingDays = 14.0;
constexpr std::int64_t kFastGrowth = 5'000'000'000;
constexpr std::int64_t kDayMs = 86'400'000;

// Joins one lambda per kind into a single visitor. A new kind of warning without its own lambda
// fails to compile here rather than being skipped at run time.
template <class... F>
struct Visit : F... {
  using F::operator()...;
};

// "~/" and the rest of `key` below `home`, or `key` as it is when it does not lie below it.
std::string label(const std::string& key, const std::filesystem::path& home) {
  if (home.empty()) return key;
  const auto inner = core::path::components(key);
  const auto outer = core::path::components(home);
  // Whole components are compared, so "/home/anna/x" is not below "/home/ann", while
  // "/home/ann/Videos/raw" becomes "~/Videos/raw". The size check comes first because `std::equal`
  // reads as many components of `inner` as `outer` has; it also leaves the home folder itself
  // unshortened.
  if (inner.size() <= outer.size() || !std::equal(outer.begin(), outer.end(), inner.begin())) return key;
  std::string rest;
  for (auto it = inner.begin() + static_cast<std::ptrdiff_t>(outer.size()); it != inner.end(); ++it) {
    if (!rest.empty()) rest += '/';
    rest += *it;
  }
  return "~/" + rest;
}

std::optional<Warning> filling(const insights::Insights& found) {
  if (!found.free_trend || !found.free_trend->days_left) return std::nullopt;
  const double left = *found.free_trend->days_left;
  // Written as a negated comparison so that a NaN is turned away too; exactly 14 days still warns.
  if (!(left <= kFillingDays)) return std::nullopt;
  // Rounds up and never shows less than one day: 2.1 gives 3, 0 gives 1.
  const auto days = static_cast<std::int64_t>(std::ceil(left));
  return Warning{RunningOut{days < 1 ? 1 : days}};
}

}  // namespace

std::string Warning::key() const {
  // The key leaves out sizes and days, so a new reading keeps the same key. Growth uses the full
  // `grower`, not the shortened label, which depends on the home folder.
  return std::visit(Visit{[](const LowDisk&) { return std::string("low_disk"); },
                          [](const RunningOut&) { return std::string("filling"); },
                          [](const Growth& g) { return "grows:" + g.grower; }},
                    kind);
}

std::int64_t Warning::repeat_ms() const { return std::holds_alternative<Growth>(kind) ? 7 * kDayMs : kDayMs; }

std::vector<Warning> build(const Background& background, std::optional<std::uint64_t> free_bytes,
                           const std::optional<insights::Insights>& found, const std::filesystem::path& home) {
  std::vector<Warning> list;
  const std::uint64_t threshold = static_cast<std::uint64_t>(background.low_disk_gb) * kGigabyte;
  if (background.warn_low_disk && free_bytes && *free_bytes < threshold) list.push_back({LowDisk{*free_bytes}});
  // `warn_growth` governs both the running-out warning and the growers.
  if (!background.warn_growth || !found) return list;
  if (auto running_out = filling(*found)) list.push_back(std::move(*running_out));
  for (const auto& grower : found->growers) {
    if (grower.per_week < kFastGrowth) continue;
    // The label is for the text, the raw key for `Warning::key`.
    list.push_back({Growth{label(grower.key, home), grower.key, grower.per_week}});
  }
  return list;
}

std::string body(const Warning& warning, std::string_view language) {
  return std::visit(
      Visit{[&](const LowDisk& w) {
              return texts::fill(language, texts::Key::low_space, {{"size", texts::size(language, w.free_bytes)}});
            },
            [&](const RunningOut& w) {
              return texts::fill(language, texts::Key::disk_fills, {{"days", std::to_string(w.days)}});
            },
            [&](const Growth& w) {
              // Warnings from `build` have at least `kFastGrowth` here, so the cast can't meet a
              // negative number.
              const auto bytes = static_cast<std::uint64_t>(w.per_week);
              return texts::fill(language, texts::Key::fast_growth, {{"what", w.what}, {"size", texts::size(language, bytes)}});
            }},
      warning.kind);
}

}  // namespace quorvel::desktop::warnings
