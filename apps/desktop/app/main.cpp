// quorvel-desktop-app [--background] [quorvel://...]
// The menu-bar program, executed by the launcher `quorvel-desktop` when no copy runs: builds its
// configuration on a thread of its own, keeps one running copy per session (two first launches
// at once both reach this far; the later one hands over here), makes the main window, runs the
// setup step and the main loop until the user quits. Exit code 0 on quit, 101 when the program is stopped by a fatal error (the
// configuration failing to build among them).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "quorvel/core/home.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/program.h"
#include "quorvel/desktop/shell/config.h"
#include "quorvel/desktop/shell/gate.h"
#include "quorvel/desktop/shell/gtk_app.h"
#include "quorvel/desktop/shell/no_bus.h"
#include "quorvel/desktop/shell/single_instance.h"
#include "quorvel/desktop/startup.h"
#include "quorvel/desktop/tray.h"
#include "quorvel/ops/cli_support.h"

namespace {

using namespace quorvel::desktop;

int stop(const std::string& text) {
  std::fprintf(stderr, "quorvel-desktop: %s\n", text.c_str());
  return startup::kStopCode;
}

quorvel::ops::TextResult<void> make_start_windows(shell::App& app) {
  for (const auto& window : app.config().windows) {
    if (window.create_at_start) TRY(app.create_window(window));
  }
  return {};
}

// The start-up benchmark's switch (QUORVEL_BENCH_FRAMES set and not empty): a line "painted"
// on standard output once the main window's page has drawn its second frame after loading.
void report_frames_if_asked(shell::GtkApp& app) {
  const char* asked = std::getenv("QUORVEL_BENCH_FRAMES");
  if (asked == nullptr || *asked == '\0') return;
  app.report_frames([](std::string_view label) {
    if (label != "main") return;
    std::fputs("painted\n", stdout);
    std::fflush(stdout);
  });
}

// Where the web views keep their storage (the page's saved theme among it) and caches: inside
// the program's data folder; in memory when there is none.
std::optional<std::filesystem::path> web_data_folder() {
  auto data = quorvel::ops::data_dir();
  if (!data) return std::nullopt;
  return *data / "WebKit";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // A home that is unset, empty, relative, missing, not a folder or read-only would put the
  // program's files in whatever folder it was started from, or make folders nobody asked for:
  // nothing is claimed, opened or made without a usable one.
  using quorvel::core::HomeUse;
  if (auto problem = quorvel::core::home_problem(std::getenv("HOME"), HomeUse::write)) return stop(*problem);
  const std::string home = std::getenv("HOME");
  // No bus of its own: without one the program runs alone and without its tray icon.
  shell::keep_from_starting_a_bus();
  // A later launch hands its arguments over before it builds anything of its own.
  auto single = shell::SingleInstance::claim(std::string(shell::kIdentifier), argc, argv);
  if (single.forwarded) return *single.forwarded;

  program::install_hooks();
  auto config = startup::build_config([] { return shell::app_config(); });
  if (!config) return stop(config.error());
  auto made = shell::GtkApp::create(std::move(config).value(), home, nullptr, web_data_folder());
  if (!made) return stop(made.error());
  auto& app = **made;
  // Started by a WebDriver server: its session drives the main window.
  if (shell::automation_requested(args)) app.allow_automation();
  report_frames_if_asked(app);

  startup::DeepLinks links(args);
  single.held->listen([&](std::vector<std::string> later) { startup::second_launch(app, links, later); });

  dispatch::Dispatcher dispatcher(app);
  program::bind_commands(dispatcher, app.config());
  shell::Gate gate(app.config(), dispatcher);
  app.on_invoke([&gate](std::string_view label, std::string_view name, std::string_view call_args, shell::Resolver resolver) {
    gate.invoke(label, name, call_args, std::move(resolver));
  });
  app.on_window_event([&app](std::string_view label, shell::WindowEvent event) {
    startup::on_window_event(app, label, event);
  });
  if (auto windows = make_start_windows(app); !windows) return stop(windows.error());
  if (auto set_up = startup::setup(app, args, links); !set_up) return stop(set_up.error());
  const int code = app.run();
  // The scheduler and the agent-request intake run on threads of their own until the process
  // ends and hold the application meanwhile: it is never taken down, the process just ends.
  // Objects of static storage stay too, since a scan or a check still running on a worker may be
  // using them: what is written is flushed, and nothing else is destroyed.
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  std::quick_exit(code);
}
