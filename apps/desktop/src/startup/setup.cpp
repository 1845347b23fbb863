#include <utility>

#include "quorvel/desktop/background.h"
#include "quorvel/desktop/links.h"
#include "quorvel/desktop/startup.h"
#include "quorvel/desktop/tray.h"

namespace quorvel::desktop::startup {
namespace {

using shell::App;

// The data folder: the folder of the journal.
ops::TextResult<std::filesystem::path> data_folder(const SetupSeams& seams) {
  auto state_path = seams.state_path();
  if (!state_path || !state_path->has_parent_path()) return std::string("cannot locate Application Support");
  return state_path->parent_path();
}

// Applies the background settings as they were read, with the settings lock let go first.
Background apply_background(App& app, AppState& state) {
  auto [copy, has_rules] =
      state.settings.with([](const Settings& s) { return std::pair{s.background, !s.rules.empty()}; });
  background::hooks().apply(app, copy, has_rules);
  return copy;
}

// A failing show or hide is the back end's to drop; without "main" nothing is done. Without a
// tray icon a host draws a hidden window could never be brought back, so it is shown.
void place_main(App& app, bool background_start, const Background& background) {
  if (!app.has_window(tray::kMain)) return;
  if (background_start && background.menu_bar && app.tray_hosted(tray::kId)) {
    app.hide(tray::kMain);
    app.set_dock(false);
    return;
  }
  app.show(tray::kMain);
}

void start_threads(App& app, const adapters::Context& context) {
  auto hooks = background::hooks();
  hooks.start_scheduler(context, app);
  hooks.start_agent_requests(context, app);
}

void follow_links(App& app, DeepLinks& links) {
  links.listen([&app](std::string_view payload) { links::on_new_links(app, payload); });
  links.hand_over(app);
}

}  // namespace

ops::TextResult<void> setup(App& app, const std::vector<std::string>& args, DeepLinks& links, SetupSeams seams) {
  auto context = seams.context();
  if (!context) return std::string("HOME is not set");
  auto data_dir = TRY(data_folder(seams));
  auto state = TRY(AppState::load(*context, data_dir, seams.state));
  std::shared_ptr<AppState> shared(std::move(state));
  app.manage(shared);
  TRY(tray::install(app));
  auto background = apply_background(app, *shared);
  place_main(app, background_start(args), background);
  start_threads(app, *context);
  follow_links(app, links);
  return {};
}

}  // namespace quorvel::desktop::startup
