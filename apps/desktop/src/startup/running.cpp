#include <unistd.h>

#include <cerrno>

#include "quorvel/core/error.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/startup.h"
#include "quorvel/desktop/tray.h"

namespace quorvel::desktop::startup {

void on_window_event(shell::App& app, std::string_view label, shell::WindowEvent event) {
  if (event != shell::WindowEvent::close_requested || label != tray::kMain) return;
  // Without a tray icon nothing would be left to bring the program back or quit it: closing
  // the window ends it, as closing its last window ends an ordinary program.
  if (!app.has_tray(tray::kId)) {
    app.exit(0);
    return;
  }
  auto state = app.state();
  if (!state) return;
  bool menu_bar = state->settings.with([](const Settings& s) { return s.background.menu_bar; });
  if (!menu_bar) return;
  // Hidden before the handler returns, so the back end refuses the close.
  app.hide(tray::kMain);
  app.set_dock(false);
}

void reopen(shell::App& app) { tray::show_main(app); }

void second_launch(shell::App& app, DeepLinks& links, const std::vector<std::string>& args) {
  tray::show_main(app);
  links.opened(args);
}

std::string restart_in_place(const std::vector<std::string>& args, const std::filesystem::path& program) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return "cannot restart: " + core::os_error_text(errno);
}

}  // namespace quorvel::desktop::startup
