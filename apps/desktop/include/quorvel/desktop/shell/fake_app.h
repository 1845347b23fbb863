#pragma once
// The recording back end: windows are records, events are kept per window and handed to an
// optional sink, and the main loop is a queue run by whichever thread calls `run` (or, in a
// test, `run_pending`). Tests and the test host drive the program through it.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "quorvel/desktop/shell/app.h"

namespace quorvel::desktop::shell {

// One event as a window received it.
struct SentEvent {
  std::string label;
  std::string event;
  std::string payload;
  bool operator==(const SentEvent&) const = default;
};

// One notification as the fake back end recorded it.
struct Notification {
  std::string title;
  std::string body;
  bool operator==(const Notification&) const = default;
};

struct FakeWindow {
  WindowConfig config;
  bool visible = false;
  bool minimised = false;
  bool focused = false;
  double scale = 1.0;
  Position position;
};

// The tray icon as the fake keeps it.
struct FakeTray {
  TrayIcon icon;  // its image bytes are the caller's, kept for the program's life
  bool visible = true;
  std::optional<std::string> title;
  std::string tooltip;
};

class FakeApp final : public App {
 public:
  // Gets each event on the main loop, after it is recorded.
  using EventSink = std::function<void(const SentEvent&)>;

  explicit FakeApp(AppConfig config, std::unique_ptr<runtime::Runtime> runtime = nullptr);
  ~FakeApp() override;

  ops::TextResult<void> create_window(const WindowConfig& window) override;
  bool has_window(std::string_view label) const override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void unminimise(std::string_view label) override;
  void focus(std::string_view label) override;
  bool visible(std::string_view label) const override;
  double scale(std::string_view label) const override;
  std::optional<Position> position(std::string_view label) const override;

  void set_progress(std::string_view label, Progress progress) override;

  void emit(std::string_view event, std::string payload) override;
  void emit_to(std::string_view label, std::string_view event, std::string payload) override;

  void post(std::function<void()> work) override;
  int run() override;
  void exit(int code) override;

  // --- Notifications and the folder dialog ---

  // Records the notification.
  void notify(std::string_view title, std::string_view body) override;
  // Records the window the dialog was asked over and answers with the preset choice on the
  // main loop.
  void choose_folders(std::string_view label, FoldersChosen done) override;
  // The notifications sent so far, in order.
  std::vector<Notification> notifications() const;
  // What the folder dialog answers from now on (nothing: cancelled, the default).
  void set_folder_choice(std::optional<std::vector<std::string>> choice);
  // The windows the folder dialog was asked over, in order.
  std::vector<std::string> folder_dialogs() const;

  // --- For tests ---

  // Runs what is queued on the main loop now, on the calling thread; how many ran.
  std::size_t run_pending();
  // Runs the main loop on the calling thread until `done()` holds after a piece of work, or
  // `limit` passes; whether `done()` held.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));
  void set_event_sink(EventSink sink);
  // The events every window received, in order.
  std::vector<SentEvent> events() const;
  std::optional<FakeWindow> window(std::string_view label) const;
  void minimise(std::string_view label);
  // Acts as the window system: reports the event, and for a close request closes the window
  // unless the handler hid it.
  void simulate(std::string_view label, WindowEvent event);
  std::optional<int> exit_code() const;
  // Every icon progress set on a window that existed, in order, with the window's label.
  std::vector<std::pair<std::string, Progress>> progress_history() const;

  // --- Tray, panel and Dock ---

  std::optional<std::string> tray_unavailable() const override;
  ops::TextResult<void> create_tray(TrayIcon icon, TrayHandlers handlers) override;
  bool has_tray(std::string_view id) const override;
  bool tray_hosted(std::string_view id) const override;
  void set_tray_visible(std::string_view id, bool shown) override;
  void set_tray_title(std::string_view id, std::optional<std::string> title) override;
  void set_tray_tooltip(std::string_view id, std::string tooltip) override;
  void set_dock(bool on) override;
  bool dock() const override;
  void move_to(std::string_view label, Position place) override;
  std::optional<ScreenArea> work_area(Position point) const override;

  // For tests: the tray icon, a left click on it and a choice in its menu, as the tray host
  // reports them; a window's scale factor; the one work area every point lies in; and a label
  // whose windows can't be made. A scale is kept for the label's windows made later too.
  std::optional<FakeTray> tray() const;
  void click_tray(const TrayRect& icon);
  void choose_tray_item(std::string_view item);
  void set_scale(std::string_view label, double scale);
  void set_work_area(std::optional<ScreenArea> area);
  void refuse_windows(std::string label);
  // Makes this desktop one without a tray, for `reason`.
  void go_without_tray(std::string reason);
  // Takes the tray host away from this desktop, or brings it back; there is one at start.
  void set_tray_host(bool there);

 private:
  void deliver(const std::optional<std::string>& label, const std::string& event, const std::string& payload);
  FakeWindow* find(std::string_view label);
  const FakeWindow* find(std::string_view label) const;

  std::map<std::string, FakeWindow, std::less<>> windows_;  // main thread only

  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  std::vector<SentEvent> events_;
  EventSink sink_;
  std::optional<int> exit_code_;
  std::vector<std::pair<std::string, Progress>> progress_;

  std::vector<Notification> notifications_;
  std::optional<std::vector<std::string>> folder_choice_;
  std::vector<std::string> folder_dialogs_;

  std::optional<FakeTray> tray_;  // main thread only, as is the rest below
  TrayHandlers tray_handlers_;
  bool dock_ = true;
  std::optional<ScreenArea> work_area_;
  std::set<std::string, std::less<>> refused_;
  std::optional<std::string> no_tray_;
  bool tray_host_ = true;
  std::map<std::string, double, std::less<>> scales_;
};

}  // namespace quorvel::desktop::shell
