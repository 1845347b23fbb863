// The panel's actions and the count of one rule's matches.
#include "quorvel/desktop/panel.h"

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/cleanup.h"
#include "quorvel/desktop/scan_state.h"
#include "quorvel/desktop/tray.h"

namespace quorvel::desktop::commands {
namespace panel_detail {

void show_main_then(shell::App& app, std::string_view event) {
  // Both go through the main loop in this order, so the window is up when the event arrives.
  tray::show_main(app);
  app.emit_to(tray::kMain, event, "null");
}

// Only a scan that is running, and holds the slot, is stopped: a preview or clean-up in the
// slot goes on, and a scan still waiting in line is `cancel_scan`'s to reach.
void stop_running_scan(shell::App& app) {
  const bool running = scanning().with([](const std::optional<core::Json>& held) { return held.has_value(); });
  if (!running) return;
  auto state = app.state();
  if (!state) return;
  state->busy.with([](std::optional<SlotHolder>& holder) {
    if (holder && holder->job == Job::Scan) holder->token.cancel();
  });
}

}  // namespace panel_detail

using namespace panel_detail;

void panel_action(shell::App& app, dispatch::PanelAction action) {
  using dispatch::PanelAction;
  switch (action) {
    case PanelAction::open:
      tray::show_main(app);
      break;
    case PanelAction::scan:
      show_main_then(app, "tray-scan");
      break;
    case PanelAction::clean:
      show_main_then(app, "tray-clean");
      break;
    case PanelAction::quit:
      app.exit(0);
      break;
    case PanelAction::stop:
      stop_running_scan(app);
      break;
  }
}

ops::TextResult<RuleMatchSummary> rule_matches(AppState& state, const Rule& rule) {
  TRY(rule.validate());
  const std::int64_t now = state.seams.clock.now_ms();
  return state.scan.with([&](const std::optional<scan::ScanOutput>& output) -> ops::TextResult<RuleMatchSummary> {
    if (!output) return std::string(kScanFirstText);
    return rules::summarize(rules::matches(rule, output->report, now));
  });
}

}  // namespace quorvel::desktop::commands
