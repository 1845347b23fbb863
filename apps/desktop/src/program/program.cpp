/*
 * Joins the separate features to the program at two points. One function passes a single
 * dispatcher through every feature's binder, so that commands can be called by name; the other
 * fills a set of hooks and installs them for the background code to call. Neither calls the other,
 * and the configuration is used only for the settings commands.
 */
#include "quorvel/desktop/program.h"

#include "quorvel/desktop/agent_requests.h"
#include "quorvel/desktop/background.h"
#include "quorvel/desktop/cleanup.h"
#include "quorvel/desktop/insight_commands.h"
#include "quorvel/desktop/inside.h"
#include "quorvel/desktop/offers.h"
#include "quorvel/desktop/panel.h"
#include "quorvel/desktop/putback.h"
#include "quorvel/desktop/scan.h"
#include "quorvel/desktop/search_commands.h"
#include "quorvel/desktop/scheduler.h"
#include "quorvel/desktop/settings_commands.h"
#include "quorvel/desktop/suggest.h"
#include "quorvel/desktop/system.h"
#include "quorvel/desktop/updater.h"

namespace quorvel::desktop::program {

void bind_commands(dispatch::Dispatcher& dispatcher, const shell::AppConfig& config) {
  commands::bind_scan_commands(dispatcher);
  commands::bind_inside_commands(dispatcher);
  commands::bind_system_commands(dispatcher);
  // The report's seams are filled in before the binder gets them; the system name is read when the
  // function is called, not while binding.
  commands::SettingsSeams settings;
  settings.report.support_address = config.support_address;
  settings.report.macos_version = [] { return commands::read_system_name(); };
  commands::bind_settings_commands(dispatcher, settings);
  updater::bind_updater_commands(dispatcher);
  commands::bind_cleanup_commands(dispatcher);
  commands::bind_putback_commands(dispatcher);
  commands::bind_search_commands(dispatcher);
  commands::bind_insight_commands(dispatcher);
  commands::bind_offer_commands(dispatcher);
  commands::bind_suggest_commands(dispatcher);
  commands::bind_panel_commands(dispatcher);
}

// The hooks are completed first and then moved into place as one value. Both start hooks are
// handed a context but leave it unused, since the functions they call need only the app.
void install_hooks() {
  background::Hooks hooks;
  hooks.macos_language = [] { return background::macos_language(); };
  hooks.apply = [](shell::App& app, const Background& b, bool has_rules) { background::apply(app, b, has_rules); };
  hooks.start_scheduler = [](adapters::Context, shell::App& app) { background::start_scheduler(app); };
  hooks.start_agent_requests = [](adapters::Context, shell::App& app) { agent_requests::start(app); };
  background::install(std::move(hooks));
}

}  // namespace quorvel::desktop::program
