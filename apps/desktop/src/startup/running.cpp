#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "quorvel/core/error.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/startup.h"
#include "quorvel/desktop/tray.h"

namespace quorvel::desktop::startup {

namespace {

// Whether work that must not be cut short (a clean-up, a put-back: any job but a scan) holds
// the job slot or waits for it.
bool work_running(AppState& state) {
  if (auto slot = state.busy.lock(); *slot && (*slot)->job != Job::Scan) return true;
  auto line = state.waiting.lock();
  return std::any_of(line->begin(), line->end(), [](const WaitingJob& w) { return w.job != Job::Scan; });
}

// Ends the program with 0 once no such work runs. Meanwhile the window is hidden; shown again
// (a second launch, a link) it keeps the program running.
void end_after_work(shell::App& app) {
  auto state = app.state();
  if (!state || !work_running(*state)) {
    app.exit(0);
    return;
  }
  app.hide(tray::kMain);
  std::thread([&app, state = std::move(state)] {
    while (work_running(*state)) std::this_thread::sleep_for(kWorkLook);
    app.post([&app] {
      if (!app.visible(tray::kMain)) app.exit(0);
    });
  }).detach();
}

}  // namespace

void on_window_event(shell::App& app, std::string_view label, shell::WindowEvent event) {
  if (event != shell::WindowEvent::close_requested || label != tray::kMain) return;
  // Without a tray icon a host draws, nothing would be left to bring the program back or quit
  // it: closing the window ends it, as closing its last window ends an ordinary program.
  if (!app.tray_hosted(tray::kId)) {
    end_after_work(app);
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
