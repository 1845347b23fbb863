// A small program a WebDriver session can start and drive until the desktop program exists to
// take its place: the GTK back end with the test configuration, the shared state loaded from
// $HOME, the scan commands bound, and the main window shown. Quits when its window closes.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "quorvel/adapters/context.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/scan.h"
#include "quorvel/desktop/shell/gate.h"
#include "quorvel/desktop/shell/gtk_app.h"

using namespace quorvel::desktop;

namespace {

int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home != '/') return fail("HOME is not set");
  auto made = shell::GtkApp::create(shell::test_config(), home);
  if (!made) return fail(made.error());
  auto& app = **made;
  if (shell::automation_requested(std::vector<std::string>(argv + 1, argv + argc))) app.allow_automation();

  auto state = AppState::load(quorvel::adapters::Context::for_home(home), std::string(home) + "/data");
  if (!state) return fail(state.error());
  app.manage(std::shared_ptr<AppState>(std::move(*state)));
  dispatch::Dispatcher dispatcher(app);
  commands::bind_scan_commands(dispatcher);
  shell::Gate gate(app.config(), dispatcher);
  app.on_invoke([&](std::string_view label, std::string_view name, std::string_view args, shell::Resolver r) {
    gate.invoke(label, name, args, std::move(r));
  });
  app.on_window_event([&](std::string_view, shell::WindowEvent event) {
    if (event == shell::WindowEvent::close_requested) app.exit(0);
  });
  if (auto window = app.create_window(*app.config().window("main")); !window) return fail(window.error());
  app.show("main");
  return app.run();
}
