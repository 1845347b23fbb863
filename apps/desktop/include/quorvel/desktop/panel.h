#pragma once
// The menu-bar panel's one way to act (`panel_action`: open the main window, start a scan or the
// clean-up sheet there, stop a running scan, quit) and what one cleaning rule would match in the
// last scan report (`rule_matches`), counted but neither stored nor run.

#include "quorvel/desktop/dispatch/args.h"
#include "quorvel/desktop/rules.h"
#include "quorvel/desktop/shell/app.h"
#include "quorvel/ops/text_result.h"

namespace quorvel::desktop {
class AppState;
}

namespace quorvel::desktop::dispatch {
class Dispatcher;
}

namespace quorvel::desktop::commands {

// "open" shows the main window; "scan" and "clean" show it and then send "tray-scan" or
// "tray-clean" to it; "quit" ends the program with 0; "stop" cancels the job in the slot when a
// scan is running and the slot holds that scan, and leaves any other job, and jobs waiting in
// line, alone. Never fails.
void panel_action(shell::App& app, dispatch::PanelAction action);

// What `rule` matches in the last scan report now: the rule check's first failure text before
// anything else, "Scan first." without a report, else the counts. Holds "scan lock" while it
// matches and counts.
ops::TextResult<RuleMatchSummary> rule_matches(AppState& state, const Rule& rule);

// Binds `panel_action` and `rule_matches`.
void bind_panel_commands(dispatch::Dispatcher& dispatcher);

}  // namespace quorvel::desktop::commands
