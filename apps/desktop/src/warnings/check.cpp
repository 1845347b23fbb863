// One pass of the disk warnings: read the free space and the recent snapshots, pick the first
// warning whose interval has passed, record it and notify it.
#include <optional>
#include <string>
#include <vector>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/background.h"
#include "quorvel/desktop/shell/app.h"
#include "quorvel/desktop/warnings.h"
#include "quorvel/executor/fsops.h"

namespace quorvel::desktop::warnings {

namespace {

// The language of background notifications: the setting, or the system's when it says "system".
std::string language_of(const Settings& settings) {
  return settings.language == "system" ? background::hooks().macos_language() : settings.language;
}

constexpr std::int64_t kTrendWindowMs = 2'678'400'000;  // 31 days

// The insights of the snapshots of the last 31 days, or none when the journal can't give them.
std::optional<insights::Insights> recent_insights(AppState& state, std::int64_t now_ms) {
  auto snapshots = state.store.with([&](core::Store& store) { return store.snapshots_since(now_ms - kTrendWindowMs); });
  if (!snapshots) return std::nullopt;
  return insights::insights(*snapshots, {}, now_ms, now_ms);
}

bool is_due(AppState& state, const Warning& warning, std::int64_t now_ms) {
  const auto last = state.warned.with([&](const std::map<std::string, std::int64_t>& warned) -> std::optional<std::int64_t> {
    const auto at = warned.find(warning.key());
    if (at == warned.end()) return std::nullopt;
    return at->second;
  });
  return !last || now_ms - *last >= warning.repeat_ms();
}

std::optional<Warning> first_due(AppState& state, const std::vector<Warning>& list, std::int64_t now_ms) {
  for (const auto& warning : list) {
    if (is_due(state, warning, now_ms)) return warning;
  }
  return std::nullopt;
}

}  // namespace

void check(shell::App& app, const Seams& seams) {
  const auto state = app.state();
  if (!state) return;
  const Settings settings = state->settings.with([](const Settings& s) { return s; });
  const Background& background = settings.background;
  if (!settings.onboarded || (!background.warn_low_disk && !background.warn_growth)) return;
  const std::int64_t now_ms = state->seams.clock.now_ms();
  const auto& home = state->context.home;
  const auto free = seams.free_bytes ? seams.free_bytes(home) : executor::fsops::free_bytes(home);
  std::optional<insights::Insights> found;
  if (background.warn_growth) found = recent_insights(*state, now_ms);
  const auto chosen = first_due(*state, build(background, free, found, home), now_ms);
  if (!chosen) return;
  state->warned.with([&](std::map<std::string, std::int64_t>& warned) { warned[chosen->key()] = now_ms; });
  app.notify("Quorvel", body(*chosen, language_of(settings)));
}

void check(shell::App& app) { check(app, Seams{}); }

}  // namespace quorvel::desktop::warnings
