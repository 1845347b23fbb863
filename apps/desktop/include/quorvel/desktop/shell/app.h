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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// --- Tray, panel and Dock ---

// Whether a coordinate is in logical points (multiplied by a window's scale factor on screen)
// or in physical pixels.
enum class Units : std::uint8_t { logical, physical };

// Where the tray icon is on screen, as a click reports it: a position and a size, each in its
// own units.
struct TrayRect {
  double x = 0;
  double y = 0;
  Units position_units = Units::physical;
  double width = 0;
  double height = 0;
  Units size_units = Units::physical;
};

// One entry of the tray menu; an empty id makes a separator.
struct TrayItem {
  std::string id;
  std::string label;
  bool operator==(const TrayItem&) const = default;
};

// The tray icon to make: its id, its tooltip at start, its menu and its image (PNG bytes the
// program carries; a template image is drawn by the system in the tray's colours where it can).
struct TrayIcon {
  std::string id;
  std::string tooltip;
  std::vector<TrayItem> menu;
  std::string_view image_png;
  bool template_image = false;
};

// What the tray hands back, on the main thread: a chosen menu item by id, and a left click
// with the icon's place.
struct TrayHandlers {
  std::function<void(std::string_view item)> menu;
  std::function<void(const TrayRect& icon)> click;
};

// A rectangle in physical pixels.
struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ScreenArea&) const = default;
};

class App;

// Sends events and notifications to the application while it lives and drops them after.
// Threads that may outlive the application (a check waiting out seconds after a clean-up) keep
// one of these instead of the application itself. Any thread.
class EventLine {
 public:
  void emit(std::string_view event, std::string payload);
  void emit_to(std::string_view label, std::string_view event, std::string payload);
  void notify(std::string_view title, std::string_view body);

 private:
  friend class App;
  std::mutex mutex_;
  App* app_ = nullptr;  // null once the application is being taken down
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

  // --- Tray, panel and Dock (main thread) ---

  // Why no tray icon can be made on this desktop at all (the GTK back end: there is no session
  // bus to show it on), or none when one can. A tray failing for any other reason is
  // `create_tray`'s error.
  virtual std::optional<std::string> tray_unavailable() const { return std::nullopt; }
  // Makes the one tray icon, shown; fails with the back end's error text, or when a tray icon
  // exists already.
  virtual ops::TextResult<void> create_tray(TrayIcon icon, TrayHandlers handlers) = 0;
  virtual bool has_tray(std::string_view id) const = 0;
  // Whether a tray host on this desktop draws the icon `id` when it is shown: the icon exists
  // and something is there to show it. A desktop may have a tray (a session bus) yet no host.
  virtual bool tray_hosted(std::string_view id) const { return has_tray(id); }
  virtual void set_tray_visible(std::string_view id, bool shown) = 0;
  // The text shown beside the icon; none removes it.
  virtual void set_tray_title(std::string_view id, std::optional<std::string> title) = 0;
  virtual void set_tray_tooltip(std::string_view id, std::string tooltip) = 0;
  // The Dock icon: kept as the application's state and shown as the main window's place in the
  // taskbar. On at start.
  virtual void set_dock(bool on) = 0;
  virtual bool dock() const = 0;
  // Puts the window's top-left corner at `place`, in physical pixels.
  virtual void move_to(std::string_view label, Position place) = 0;
  // The work area (the monitor less its panels) of the monitor holding `point`, both in
  // physical pixels; none when the back end knows no monitors.
  virtual std::optional<ScreenArea> work_area(Position point) const = 0;
  // Runs `rule` on the main thread each time the window `label` loses the focus, after the
  // window-event handler; a later rule for the same label replaces the earlier one.
  void on_focus_lost(std::string label, std::function<void()> rule);

  // --- Events (any thread) ---

  // Sends `event` with `payload` (JSON text) to every window, or to the window `label` only.
  // A payload that is not JSON text is not sent.
  virtual void emit(std::string_view event, std::string payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, std::string payload) = 0;
  // Sends `event` to the window `label` once its page listens to it: at once when it does, else
  // held, in order, until the page subscribes to it, however long that takes (a page loaded
  // again after its web process ended subscribes anew). Held events go with their window. For
  // what a page must not miss while it starts, a link's event. A back end that can't tell
  // whether a page listens sends at once.
  virtual void emit_when_heard(std::string_view label, std::string_view event, std::string payload) {
    emit_to(label, event, std::move(payload));
  }

  // --- Main loop ---

  // Runs `work` on the main loop; calls from any thread run in the order they were made.
  virtual void post(std::function<void()> work) = 0;
  // Runs the main loop until `exit`; gives the exit code.
  virtual int run() = 0;
  // Ends `run` with `code`.
  virtual void exit(int code) = 0;

  // --- Notifications and the folder dialog ---

  // Shows a system notification: a title and a body (plain text, any bytes: what is not UTF-8
  // is shown replaced). One that can't be shown is dropped; nothing reports it. Any thread.
  virtual void notify(std::string_view title, std::string_view body) = 0;

  // The folders the user chose, or nothing when the dialog was cancelled.
  using FoldersChosen = std::function<void(std::optional<std::vector<std::string>>)>;
  // Asks the user for one or more folders in a dialog over the window `label`; `done` runs
  // once, on the main loop, with the answer. Main thread.
  virtual void choose_folders(std::string_view label, FoldersChosen done) = 0;

  // --- Shared state and run-time ---

  // Stores the shared state once start-up has built it; commands that need it are refused
  // until then.
  void manage(std::shared_ptr<AppState> state);
  // The stored state, or null before `manage`.
  std::shared_ptr<AppState> state() const;
  runtime::Runtime& runtime() { return *runtime_; }
  // The application's event line, for work that may outlive it.
  std::shared_ptr<EventLine> event_line() const { return events_; }

 protected:
  App(AppConfig config, std::unique_ptr<runtime::Runtime> runtime);
  // Waits for the run-time's tasks and stops it; a back end calls it first in its destructor,
  // since a task may still post to it.
  // The event line is cut first, so nothing reaches a back end that is going away.
  void stop_runtime() {
    close_events();
    runtime_.reset();
  }
  void window_event(std::string_view label, WindowEvent event) const {
    if (window_handler_) window_handler_(label, event);
    if (event == WindowEvent::focus_lost) focus_lost(label);
  }

 private:
  void close_events();

  const AppConfig config_;
  std::shared_ptr<EventLine> events_ = std::make_shared<EventLine>();
  std::unique_ptr<runtime::Runtime> runtime_;
  WindowHandler window_handler_;
  void focus_lost(std::string_view label) const;
  std::map<std::string, std::function<void()>, std::less<>> focus_rules_;  // main thread only
  std::shared_ptr<AppState> state_;  // read and written atomically
};

// Whether `payload` is one JSON value (what `emit` sends).
bool is_json_text(std::string_view payload);

}  // namespace quorvel::desktop::shell
