/*
 * Turns a scan report into an offer of paths to clean, stores it in the shared app state and
 * notifies the user. An offer comes either from the items assessed as safe or from the user's
 * enabled rules. Both notifying functions store the offer before the notification goes out, so it
 * is already in place when the user responds. A new offer replaces the one stored before.
 */
#include <limits>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/rules.h"
#include "quorvel/desktop/scheduler.h"
#include "quorvel/desktop/texts.h"

namespace quorvel::desktop::background {
namespace {

constexpr std::string_view kTitle = "Quorvel";
constexpr std::uint64_t kGigabyte = 1'000'000'000;

// Compares against the room left, since a + b itself could wrap. With a at the maximum less 1 and
// b at 5, the room is 1, so the result is the maximum.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void keep_safe(const std::vector<scan::ItemEntry>& items, Offer& offer) {
  for (const auto& item : items) {
    if (item.assessment.risk != core::RiskClass::safe) continue;
    offer.paths.push_back(item.path);
    offer.bytes = add_saturating(offer.bytes, item.bytes);
  }
}

bool holds(const std::vector<std::filesystem::path>& list, const std::filesystem::path& path) {
  for (const auto& p : list) {
    if (p == path) return true;  // compared component by component
  }
  return false;
}

// Adds `found` to the offer, each path once; gives whether the rule matched anything.
bool add_matches(const std::vector<rules::Match>& found, Offer& offer) {
  for (const auto& match : found) {
    auto& target = match.kind == "claude_project" ? offer.sessions : offer.paths;
    // A path matched by two rules adds its bytes once. Sessions and other paths are checked only
    // against their own list.
    if (holds(target, match.path)) continue;
    target.push_back(match.path);
    offer.bytes = add_saturating(offer.bytes, match.bytes);
  }
  // True even when every match was already in the offer, so a rule that only repeats another's
  // finds is still named in the label.
  return !found.empty();
}

void store(shell::App& app, Offer offer) {
  auto state = app.state();
  if (!state) return;
  state->offer.with([&](std::optional<Offer>& slot) { slot = std::move(offer); });
}

}  // namespace

// Gives an offer even when nothing is safe; its path list is then empty and its bytes are 0.
Offer ready_offer(const scan::ScanReport& report, std::int64_t now_ms) {
  Offer offer;
  offer.source = OfferSource::ready;
  keep_safe(report.artifacts, offer);
  keep_safe(report.scratch, offer);
  keep_safe(report.caches, offer);
  offer.at_ms = now_ms;
  offer.scan_at_ms = report.generated_at_ms;
  return offer;
}

// No value when rules are paused or none matched, which lets the scheduled check fall back to the
// ready offer.
std::optional<Offer> rules_offer(const Settings& settings, const scan::ScanReport& report, std::int64_t now_ms) {
  if (settings.rules_paused) return std::nullopt;
  Offer offer;
  offer.source = OfferSource::rules;
  for (const auto& rule : settings.rules) {
    // The order matters: a disabled rule stops the test before add_matches, which would otherwise
    // put its finds into the offer.
    if (!rule.enabled || !add_matches(rules::matches(rule, report, now_ms), offer)) continue;
    if (!offer.label.empty()) offer.label += ", ";
    offer.label += rule.name;
  }
  if (offer.label.empty()) return std::nullopt;
  offer.at_ms = now_ms;
  offer.scan_at_ms = report.generated_at_ms;
  return offer;
}

void notify_if_ready(shell::App& app, const scan::ScanReport& report, const Settings& settings,
                     std::int64_t now_ms, const LanguageSeams& language) {
  if (!settings.background.notify) return;
  const std::uint64_t ready = report.totals.safe.bytes;
  // With notify_gb at 5 the limit is 5,000,000,000 bytes, and exactly that much is enough. Below
  // it nothing is stored either, so an earlier offer stays. The cast comes first so that the
  // product is worked out in 64 bits.
  if (ready < static_cast<std::uint64_t>(settings.background.notify_gb) * kGigabyte) return;
  store(app, ready_offer(report, now_ms));
  const std::string lang = ui_language(settings, language);
  std::string body = texts::fill(lang, texts::Key::ready_to_clean, {{"size", texts::size(lang, ready)}});
  body += '\n';
  // Any setting other than daily gets the weekly wording.
  body += texts::text(lang, settings.background.auto_scan == AutoScan::daily ? texts::Key::daily_scan
                                                                               : texts::Key::weekly_scan);
  app.notify(kTitle, body);
}

// Looks at neither the notify switch nor the size limit that notify_if_ready applies.
void notify_rules(shell::App& app, Offer offer, const Settings& settings, const LanguageSeams& language) {
  const std::string lang = ui_language(settings, language);
  // Built before the offer is moved into the store, because the text reads its sizes, counts and
  // label.
  const std::string body = texts::fill(lang, texts::Key::rule_found,
                                       {{"size", texts::size(lang, offer.bytes)},
                                        {"items", texts::items(lang, offer.paths.size() + offer.sessions.size())},
                                        {"rule", offer.label}});
  store(app, std::move(offer));
  app.notify(kTitle, body);
}

}  // namespace quorvel::desktop::background
