#pragma once
// The recording back end: windows are records, events are kept per window and handed to an
// optional sink, and the main loop is a queue run by whichever thread calls `run` (or, in a
// test, `run_pending`). Tests and the test host drive the program through it.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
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

struct FakeWindow {
  WindowConfig config;
  bool visible = false;
  bool minimised = false;
  bool focused = false;
  double scale = 1.0;
  Position position;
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
};

}  // namespace quorvel::desktop::shell
