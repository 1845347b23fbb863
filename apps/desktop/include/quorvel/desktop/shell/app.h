#pragma once
// The application handle every part of the program drives its windows, events and main loop
// through. Two back ends implement it: GTK with WebKitGTK web views (the program) and a
// recording fake (tests and the test host). Besides the windows it holds the shared state once
// start-up stores it, the run-time that command tasks run on, and the configuration.
//
// Threads: window calls are made on the main thread (the one in `run`); `post`, `emit`,
// `emit_to` and `exit` may be called from any thread, and what they ask runs on the main loop
// in the order the calls were made.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/desktop/runtime.h"
#include "quorvel/desktop/shell/config.h"
#include "quorvel/ops/text_result.h"

namespace quorvel::desktop {
class AppState;
}

namespace quorvel::desktop::shell {

enum class WindowEvent : std::uint8_t { focus_lost, close_requested };

// The three forms of the progress bar on a window's icon in the Dock or task bar.
enum class ProgressForm : std::uint8_t { none, normal, indeterminate };

// What the icon shows: `percent` (0 to 100) counts only in the normal form.
struct Progress {
  ProgressForm form = ProgressForm::none;
  std::uint8_t percent = 0;
  bool operator==(const Progress&) const = default;
};

class App {
 public:
  using WindowHandler = std::function<void(std::string_view label, WindowEvent event)>;

  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppConfig& config() const { return config_; }

  // --- Windows (main thread) ---

  // Makes the window `window.label` loading its page; fails when the label is taken or the
  // back end can't make it.
  virtual ops::TextResult<void> create_window(const WindowConfig& window) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void unminimise(std::string_view label) = 0;
  virtual void focus(std::string_view label) = 0;
  virtual bool visible(std::string_view label) const = 0;
  virtual double scale(std::string_view label) const = 0;
  virtual std::optional<Position> position(std::string_view label) const = 0;
  // Called on the main thread when a window loses the focus or is asked to close. A close
  // request is refused by the back end when the handler hid the window meanwhile.
  void on_window_event(WindowHandler handler) { window_handler_ = std::move(handler); }

  // --- Icon progress (main thread) ---

  // Shows `progress` on the icon of the program the window `label` belongs to; does nothing
  // when there is no such window or the desktop offers no such bar.
  virtual void set_progress(std::string_view label, Progress progress) = 0;

  // --- Events (any thread) ---

  // Sends `event` with `payload` (JSON text) to every window, or to the window `label` only.
  // A payload that is not JSON text is not sent.
  virtual void emit(std::string_view event, std::string payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, std::string payload) = 0;

  // --- Main loop ---

  // Runs `work` on the main loop; calls from any thread run in the order they were made.
  virtual void post(std::function<void()> work) = 0;
  // Runs the main loop until `exit`; gives the exit code.
  virtual int run() = 0;
  // Ends `run` with `code`.
  virtual void exit(int code) = 0;

  // --- Shared state and run-time ---

  // Stores the shared state once start-up has built it; commands that need it are refused
  // until then.
  void manage(std::shared_ptr<AppState> state);
  // The stored state, or null before `manage`.
  std::shared_ptr<AppState> state() const;
  runtime::Runtime& runtime() { return *runtime_; }

 protected:
  App(AppConfig config, std::unique_ptr<runtime::Runtime> runtime);
  // Waits for the run-time's tasks and stops it; a back end calls it first in its destructor,
  // since a task may still post to it.
  void stop_runtime() { runtime_.reset(); }
  void window_event(std::string_view label, WindowEvent event) const {
    if (window_handler_) window_handler_(label, event);
  }

 private:
  const AppConfig config_;
  std::unique_ptr<runtime::Runtime> runtime_;
  WindowHandler window_handler_;
  std::shared_ptr<AppState> state_;  // read and written atomically
};

// Whether `payload` is one JSON value (what `emit` sends).
bool is_json_text(std::string_view payload);

}  // namespace quorvel::desktop::shell
