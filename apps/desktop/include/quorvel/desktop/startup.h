#pragma once
// The program's start: the configuration built on a thread of its own, the setup step run once
// the main loop is ready, what a close request of "main" does, and what a reopen or a second
// launch of the program does.
//
// Everything here runs on the main thread except `build_config`'s builder, and `DeepLinks`,
// which any thread may call.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/adapters/context.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/links.h"
#include "quorvel/desktop/shell/app.h"
#include "quorvel/ops/cli_support.h"
#include "quorvel/ops/text_result.h"

namespace quorvel::desktop::startup {

// The one argument the program reads; the start-at-login entry passes it.
inline constexpr std::string_view kBackgroundArg = "--background";
// The configuration thread's stack.
inline constexpr std::size_t kConfigStack = 8 * 1024 * 1024;
// The exit code of a program stopped by a fatal error, the configuration's failure among them.
inline constexpr int kStopCode = 101;

// Whether `args` holds "--background" exactly, at any place.
bool background_start(const std::vector<std::string>& args);

// Runs `make` on a thread of its own with a stack of `stack` bytes and waits for it. Fails with
// "unable to create thread with 8MiB stack" when the thread can't be made, and with "the
// generated configuration failed during creation: {what}" when `make` throws.
ops::TextResult<shell::AppConfig> build_config(const std::function<shell::AppConfig()>& make,
                                               std::size_t stack = kConfigStack);

// The deep-link plug-in of this platform: links reach the program as its arguments, the ones
// it was launched with and, through the running copy, those of every later launch. Only
// arguments that begin with "quorvel:" are links.
class DeepLinks {
 public:
  using Listener = std::function<void(std::string_view payload)>;

  explicit DeepLinks(const std::vector<std::string>& launch_args);

  // The links the program was launched with, in order.
  const std::vector<std::string>& launch_links() const { return launch_; }
  // Subscribes `listener` to newly opened links, replacing an earlier one.
  void listen(Listener listener);
  // Hands the links among `args` to the listener as one JSON list of texts; nothing when there
  // is none or nobody listens.
  void opened(const std::vector<std::string>& args);
  // Hands the launch links to `links::handle` now (their events wait for the page to listen);
  // nothing when there is none. Once only.
  void hand_over(shell::App& app);

 private:
  std::vector<std::string> launch_;
  std::mutex mutex_;
  Listener listener_;
  bool handed_over_ = false;
};

// Where the setup step finds the home folder and the data folder, and the state's clock and
// waits; tests point them at a temporary tree.
struct SetupSeams {
  std::function<std::optional<adapters::Context>()> context = [] { return adapters::Context::from_env(); };
  // The journal in the data folder `ops::data_dir` gives; none without one.
  std::function<std::optional<std::filesystem::path>()> state_path = [] {
    std::optional<std::filesystem::path> data = ops::data_dir();
    return data ? std::optional(*data / "state.sqlite") : std::nullopt;
  };
  AppState::Seams state;
};

// The setup step: builds the context ("HOME is not set" without a usable HOME), finds the data
// folder ("cannot locate Application Support"), loads and stores the state (its error text
// unchanged), installs the tray (its error), applies the background settings through the
// background hooks, shows "main" or, for a "--background" start with the menu bar on and a tray
// icon a host draws, keeps it hidden with the Dock icon off, starts the scheduler and the agent-request
// thread, subscribes the deep-link listener and hands the launch links over. On a failure
// nothing after the failing step runs. A desktop without any tray (no session bus) is not a
// failure: the program goes on without its icon.
ops::TextResult<void> setup(shell::App& app, const std::vector<std::string>& args, DeepLinks& links,
                            SetupSeams seams = {});

// How often a program whose window was closed looks whether its clean-up has ended.
inline constexpr std::chrono::milliseconds kWorkLook{100};

// The window-event handler: a close request of "main" hides it and switches the Dock icon off
// while the menu-bar setting is on (the window stays), and is left alone otherwise. Without a
// tray icon a host draws (a desktop that has no tray, or no tray host) the program ends with 0:
// at once when no work but a scan runs, else the window is hidden and the program ends once
// that work (a clean-up, a put-back) is over, unless the window was shown again meanwhile.
void on_window_event(shell::App& app, std::string_view label, shell::WindowEvent event);

// The program opened again while it runs: shows "main", making it again if it was closed.
void reopen(shell::App& app);

// A later launch's arguments reached the running copy: shows "main" (making it again if it was
// closed) and hands the links among them to the deep-link listener; every other argument is
// ignored.
void second_launch(shell::App& app, DeepLinks& links, const std::vector<std::string>& args);

// Restarts the program after an update: executes `program` (by default this program's own
// file as it is now on disk) with `args` (the program name first) in place of this process, so
// the running copy's bus name goes with the old image and the new one claims it; it is never
// started beside it. Returns only when the exec failed: "cannot restart: {system text}".
std::string restart_in_place(const std::vector<std::string>& args,
                             const std::filesystem::path& program = "/proc/self/exe");

}  // namespace quorvel::desktop::startup
