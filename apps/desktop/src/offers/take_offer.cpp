// The pending offer, handed out once.
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/offers.h"

namespace quorvel::desktop::commands {
namespace take_offer_detail {

// The report's `generated_at_ms`, or none without a scan output.
std::optional<std::int64_t> scanned_at(AppState& state) {
  return state.scan.with([](const std::optional<scan::ScanOutput>& output) -> std::optional<std::int64_t> {
    if (!output) return std::nullopt;
    return output->report.generated_at_ms;
  });
}

bool still_good(const Offer& offer, std::optional<std::int64_t> scan_at, std::int64_t now) {
  if (!scan_at || *scan_at != offer.scan_at_ms) return false;
  // A clock set back makes the age negative, which still counts as young; an age past the
  // 64-bit range counts as stale.
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now, offer.at_ms, &age)) return false;
  return age < kOfferStaleMs;
}

}  // namespace take_offer_detail

using namespace take_offer_detail;

std::optional<Offer> take_offer(AppState& state) {
  std::optional<Offer> offer = state.offer.with([](std::optional<Offer>& held) { return std::exchange(held, {}); });
  if (!offer) return std::nullopt;
  const std::optional<std::int64_t> scan_at = scanned_at(state);
  const std::int64_t now = state.seams.clock.now_ms();
  if (still_good(*offer, scan_at, now)) return offer;
  if (offer->batches.empty()) return std::nullopt;
  offer->paths.clear();
  offer->sessions.clear();
  return offer;
}

}  // namespace quorvel::desktop::commands
