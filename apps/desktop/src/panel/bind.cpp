// The panel's commands as the dispatcher runs them.
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/panel.h"

namespace quorvel::desktop::commands {

// Both commands answer within the call.
void bind_panel_commands(dispatch::Dispatcher& dispatcher) {
  // The reply is null whatever the action led to: a stop with no scan running looks the same to
  // the caller as one that cancelled a scan.
  dispatcher.bind("panel_action", dispatch::SyncBody([](dispatch::Call& call) {
                    panel_action(*call.app, call.arg<dispatch::PanelAction>(0));
                    return dispatch::null_reply();
                  }));
  dispatcher.bind("rule_matches", dispatch::SyncBody([](dispatch::Call& call) {
                    auto summary = rule_matches(*call.state, call.arg<Rule>(0));
                    // Reached when the rule doesn't validate or no scan output is held yet.
                    if (!summary) return dispatch::Reply::error(std::move(summary).error());
                    return dispatch::json_reply([&](core::JsonWriter& w) { write_json(w, *summary); });
                  }));
}

}  // namespace quorvel::desktop::commands
