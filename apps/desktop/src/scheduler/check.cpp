// The scheduled scan check, one named step after another; every step that says no ends the
// check without a trace, but for a failed scan, which holds the next tries back.
#include <algorithm>
#include <cstdint>

#include "quorvel/core/json.h"
#include "quorvel/core/time.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/job.h"
#include "quorvel/desktop/scheduler.h"
#include "quorvel/ops/applog.h"

namespace quorvel::desktop::background {
namespace {

std::int64_t now(const Seams& seams) { return seams.now_ms ? seams.now_ms() : core::time::now_ms(); }

std::string zone(const Seams& seams) { return seams.zone ? seams.zone() : host_zone(); }

// The settings copy, when they allow a scheduled scan at all.
std::optional<Settings> scan_settings(AppState& state) {
  auto settings = state.settings.with([](const Settings& s) { return s; });
  if (!settings.onboarded || settings.roots.empty()) return std::nullopt;
  return settings;
}

bool slot_due(AppState& state, const Settings& settings, const Seams& seams) {
  const auto last_scan = state.last_scan.with([](const std::optional<std::int64_t>& t) { return t; });
  const std::int64_t now_ms = now(seams);
  const auto slot = last_slot(settings.background, now_ms, zone(seams));
  return slot && scan_due(last_scan, *slot, now_ms);
}

bool nothing_in_the_way(AppState& state) {
  if (state.busy.with([](const std::optional<SlotHolder>& holder) { return holder.has_value(); })) return false;
  return !state.has_open_preview(kPreviewAge);
}

// The batch of every run that moved something, in run order.
std::vector<std::int64_t> batches_of(const std::vector<auto_::RuleRun>& runs) {
  std::vector<std::int64_t> out;
  for (const auto& run : runs) {
    if (run.batch && run.moved > 0) out.push_back(*run.batch);
  }
  return out;
}

void store(AppState& state, Offer offer) {
  state.offer.with([&](std::optional<Offer>& slot) { slot = std::move(offer); });
}

// The automatic rules' runs over `report`, with their notice and the rescan they make needed.
// Gives the report to offer from, or none when the rescan failed (the batches-only offer is
// then stored).
std::optional<scan::ScanReport> run_rules(shell::App& app, AppState& state, scan::ScanReport report,
                                          const Settings& settings, const Seams& seams,
                                          std::vector<std::int64_t>& batches) {
  const auto runs = auto_::run(app, report, now(seams), seams.rules);
  batches = batches_of(runs);
  if (batches.empty()) return report;
  auto_::notify_runs(app, runs, ui_language(settings, seams.language));
  auto rescan = commands::scan(app, true, seams.scan);
  if (rescan) return std::move(rescan).value();
  Offer offer;
  offer.source = OfferSource::rules;
  offer.batches = batches;
  offer.at_ms = now(seams);
  store(state, std::move(offer));
  return std::nullopt;
}

void offer_from(shell::App& app, AppState& state, const scan::ScanReport& report, const Settings& settings,
                const Seams& seams, std::vector<std::int64_t> batches) {
  if (auto offer = rules_offer(settings, report, now(seams))) {
    offer->batches = std::move(batches);
    notify_rules(app, std::move(*offer), settings, seams.language);
  } else if (!batches.empty()) {
    auto ready = ready_offer(report, now(seams));
    ready.batches = std::move(batches);
    store(state, std::move(ready));
  } else {
    notify_if_ready(app, report, settings, now(seams), seams.language);
  }
}

// Whether an earlier failure still holds the next try back. A time more than the longest wait
// ahead comes from a clock set back since, and holds nothing.
bool held_back(const Retry& retry, std::int64_t now_ms) {
  return retry.failures > 0 && now_ms < retry.not_before_ms && retry.not_before_ms - now_ms <= kRetryMostMs;
}

// Counts a failed scan and logs why the next try waits. A scan that found the job slot taken
// never ran, and counts for nothing.
void count_failure(Retry& retry, const std::string& error, std::int64_t now_ms) {
  if (error == kBusyText) return;
  if (retry.failures < UINT32_MAX) ++retry.failures;
  const std::int64_t wait = retry_wait_ms(retry.failures);
  retry.not_before_ms = now_ms + wait;
  ops::applog::event("scan_retry_later", core::Json{{"error", error}, {"failures", retry.failures}, {"wait_ms", wait}});
}

}  // namespace

std::int64_t retry_wait_ms(std::uint32_t failures) {
  std::int64_t wait = kRetryFirstMs;
  for (std::uint32_t n = 1; n < failures && wait < kRetryMostMs; ++n) wait *= 2;
  return std::min(wait, kRetryMostMs);
}

void run_if_due(shell::App& app, Retry& retry, const Seams& seams) {
  auto state = app.state();
  if (!state) return;
  const auto settings = scan_settings(*state);
  if (!settings || !slot_due(*state, *settings, seams)) {
    retry = Retry{};
    return;
  }
  if (!nothing_in_the_way(*state) || held_back(retry, now(seams))) return;
  auto scanned = commands::scan(app, true, seams.scan);
  if (!scanned) {
    count_failure(retry, scanned.error(), now(seams));
    return;
  }
  retry = Retry{};
  std::vector<std::int64_t> batches;
  auto report = run_rules(app, *state, std::move(scanned).value(), *settings, seams, batches);
  if (!report) return;
  offer_from(app, *state, *report, *settings, seams, std::move(batches));
}

}  // namespace quorvel::desktop::background
