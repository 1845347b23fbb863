#pragma once
// The program's back end: GTK 3 windows, each holding a WebKitGTK web view.
//
// Pages come only from the `quorvel-app` scheme, served from the configuration's file table
// with each file's content type and the content security policy; any other path gets 404.
// Navigation off the scheme and new windows are refused. A page calls commands through the
// bridge the shim defines; the call arrives with the label of the web view that posted it
// (never a label the page names), is refused when that window is not granted the command, and
// is otherwise handed to the invoke handler with a resolver that answers the page's promise.
//
// Needs a display; `create` fails without one.

#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/desktop/shell/app.h"
#include "quorvel/desktop/shell/reply.h"

namespace quorvel::desktop::shell {

struct WindowSignals;
class StatusNotifierItem;

// Whether a WebDriver server started the program to drive it: "--automation" is among `args`
// (the session's own arguments) and the server's automation address is in the environment
// (WEBKIT_INSPECTOR_SERVER). Either alone is not enough, so an address left in the environment
// never opens the program to a driver.
bool automation_requested(const std::vector<std::string>& args);

class GtkApp final : public App {
 public:
  // Takes a call a window is granted: (label, name, args as JSON text, resolver).
  using InvokeHandler =
      std::function<void(std::string_view label, std::string_view name, std::string_view args, Resolver resolver)>;
  // Gets the result of `call_javascript`: success with the JSON text of the value, or the
  // error text.
  using ScriptDone = std::function<void(Reply)>;

  // Sets up GTK and the web context. The web views keep their storage and caches under
  // `web_data` (made when missing), or only in memory without one. Fails with "cannot open a
  // display" when GTK can't start.
  static ops::TextResult<std::unique_ptr<GtkApp>> create(AppConfig config, std::string home,
                                                         std::unique_ptr<runtime::Runtime> runtime = nullptr,
                                                         std::optional<std::filesystem::path> web_data = std::nullopt);
  ~GtkApp() override;

  // Where granted calls go (the gate and the dispatcher); calls arriving without one are
  // answered "unknown command ...".
  void on_invoke(InvokeHandler handler);

  // Lets a WebDriver session drive the program: automation is allowed on the web context, the
  // web views made from now on are marked as driven, and the session's request for a web view
  // gets the main window's, shown and focused (none while there is no main window). Call it
  // before the windows are made, and only when `automation_requested` holds.
  void allow_automation();

  ops::TextResult<void> create_window(const WindowConfig& window) override;
  bool has_window(std::string_view label) const override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void unminimise(std::string_view label) override;
  void focus(std::string_view label) override;
  bool visible(std::string_view label) const override;
  double scale(std::string_view label) const override;
  std::optional<Position> position(std::string_view label) const override;

  // The icon's bar is the launcher-entry signal docks and task bars read
  // (com.canonical.Unity.LauncherEntry, "Update", for application://quorvel-desktop.desktop),
  // sent on the session bus; without a bus nothing is shown.
  void set_progress(std::string_view label, Progress progress) override;

  void emit(std::string_view event, std::string payload) override;
  void emit_to(std::string_view label, std::string_view event, std::string payload) override;
  // The page says it listens through the shim's `listen`.
  void emit_when_heard(std::string_view label, std::string_view event, std::string payload) override;

  void post(std::function<void()> work) override;
  // Runs the main loop until `exit`; then the tray leaves the session bus with every call it
  // got answered and written out (the program may end the moment this returns).
  int run() override;
  void exit(int code) override;

  // --- Notifications and the folder dialog ---

  // Through libnotify on the session bus, from a thread of its own.
  void notify(std::string_view title, std::string_view body) override;
  // A native folder chooser, several folders at once, modal over the window `label`.
  void choose_folders(std::string_view label, FoldersChosen done) override;

  // --- For tests and measurements ---

  // Runs `body` as the body of an async function in the window's page and hands its awaited
  // value to `done` on the main loop.
  void call_javascript(std::string_view label, std::string body, ScriptDone done);
  // Asks the window to close, as its close button does: the window-event handler hears it first.
  void request_close(std::string_view label);
  // Adds to every window made later a script message handler `name` that replies at once with
  // the JSON text `reply`, handed over as the bridge hands a reply: a floor to measure the
  // bridge against.
  void add_bare_handler(std::string name, std::string reply = "null");
  // For start-up measurements: every window made later reports its page's second animation
  // frame after loading to `painted`, with the window's label, on the main loop (through the
  // script message handler `kFrameHandler`, which replies "null").
  void report_frames(std::function<void(std::string_view label)> painted);
  // Runs the main loop until `done()` holds or `limit` passes; whether it held.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

  // --- Tray, panel and Dock ---
  // The tray icon is a StatusNotifierItem on the session bus; the Dock icon is the main
  // window's place in the taskbar.

  // "cannot reach the session bus: {reason}" when there is no session bus.
  std::optional<std::string> tray_unavailable() const override;
  ops::TextResult<void> create_tray(TrayIcon icon, TrayHandlers handlers) override;
  bool has_tray(std::string_view id) const override;
  // Hosted while a StatusNotifierWatcher is on the session bus.
  bool tray_hosted(std::string_view id) const override;
  void set_tray_visible(std::string_view id, bool shown) override;
  void set_tray_title(std::string_view id, std::optional<std::string> title) override;
  void set_tray_tooltip(std::string_view id, std::string tooltip) override;
  void set_dock(bool on) override;
  bool dock() const override;
  void move_to(std::string_view label, Position place) override;
  std::optional<ScreenArea> work_area(Position point) const override;
  // For tests: the bus name the tray icon holds while shown, empty without one.
  std::string tray_bus_name() const;

  struct Impl;

 private:
  friend struct WindowSignals;
  void leave_bus();
  GtkApp(AppConfig config, std::unique_ptr<runtime::Runtime> runtime, std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<StatusNotifierItem> tray_;
  TrayHandlers tray_handlers_;
  bool dock_ = true;
};

}  // namespace quorvel::desktop::shell
