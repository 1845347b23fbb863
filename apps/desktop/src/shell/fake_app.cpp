/*
 * An App without a screen: windows, tray, dock and dialogs are plain records that calls change and
 * callers can read back. Work and events go through one queue, which run, run_pending or run_until
 * empties on the calling thread, so nothing posted happens until one of them is called. The mutex
 * guards the queue, exit code, event sink and the histories of events, progress, notifications and
 * dialogs. Window and tray records are kept without it and belong to the thread that runs the
 * queue.
 */
#include "quorvel/desktop/shell/fake_app.h"

namespace quorvel::desktop::shell {

FakeApp::FakeApp(AppConfig config, std::unique_ptr<runtime::Runtime> runtime)
    : App(std::move(config), std::move(runtime)) {}

// Stops the runtime while the queue and mutex still exist. The base destructor runs after these
// members are gone, too late for a task that still posts.
FakeApp::~FakeApp() { stop_runtime(); }

FakeWindow* FakeApp::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

const FakeWindow* FakeApp::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

ops::TextResult<void> FakeApp::create_window(const WindowConfig& window) {
  // A returned text is the error and an empty result is success. A taken label is reported before
  // a refused one.
  if (find(window.label)) return "a window with label `" + window.label + "` already exists";
  if (refused_.contains(window.label)) return "cannot make the window `" + window.label + "`";
  // A scale set before the window existed is picked up here; without one it is 1.0.
  auto scale = scales_.find(window.label);
  windows_.emplace(window.label,
                   FakeWindow{window, window.visible, false, false, scale == scales_.end() ? 1.0 : scale->second, {}});
  return {};
}

bool FakeApp::has_window(std::string_view label) const { return find(label) != nullptr; }

void FakeApp::show(std::string_view label) {
  if (auto* w = find(label)) w->visible = true;
}

void FakeApp::hide(std::string_view label) {
  if (auto* w = find(label)) {
    w->visible = false;
    // A hidden window cannot hold the focus, and showing it again does not give the focus back.
    w->focused = false;
  }
}

void FakeApp::unminimise(std::string_view label) {
  if (auto* w = find(label)) w->minimised = false;
}

void FakeApp::focus(std::string_view label) {
  // One pass gives the focus and takes it from the others, so at most one window has it. Naming a
  // hidden or unknown window leaves none focused.
  for (auto& [name, w] : windows_) w.focused = name == label && w.visible;
}

bool FakeApp::visible(std::string_view label) const {
  const auto* w = find(label);
  return w && w->visible;
}

double FakeApp::scale(std::string_view label) const {
  const auto* w = find(label);
  return w ? w->scale : 1.0;
}

std::optional<Position> FakeApp::position(std::string_view label) const {
  const auto* w = find(label);
  if (!w) return std::nullopt;
  return w->position;
}

void FakeApp::set_progress(std::string_view label, Progress progress) {
  // Progress for an unknown window leaves no trace in the history.
  if (!find(label)) return;
  std::lock_guard lock(mutex_);
  progress_.emplace_back(std::string(label), progress);
}

std::vector<std::pair<std::string, Progress>> FakeApp::progress_history() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

void FakeApp::emit(std::string_view event, std::string payload) {
  // A payload that is not valid JSON is dropped silently, before anything is queued.
  if (!is_json_text(payload)) return;
  post([this, event = std::string(event), payload = std::move(payload)] { deliver(std::nullopt, event, payload); });
}

void FakeApp::emit_to(std::string_view label, std::string_view event, std::string payload) {
  if (!is_json_text(payload)) return;
  post([this, label = std::string(label), event = std::string(event), payload = std::move(payload)] {
    deliver(label, event, payload);
  });
}

// Runs from the queue, so the receivers are the windows that exist at delivery, not at the time of
// the emit. Without a label each window gets its own entry: two windows make two events. An
// unknown label makes none.
void FakeApp::deliver(const std::optional<std::string>& label, const std::string& event, const std::string& payload) {
  std::vector<SentEvent> sent;
  for (const auto& [name, w] : windows_) {
    if (!label || *label == name) sent.push_back({name, event, payload});
  }
  EventSink sink;
  {
    std::lock_guard lock(mutex_);
    events_.insert(events_.end(), sent.begin(), sent.end());
    // The sink is copied and called after the lock is released, so it may itself emit or read
    // events() without a deadlock.
    sink = sink_;
  }
  if (sink) {
    for (const auto& e : sent) sink(e);
  }
}

void FakeApp::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  posted_.notify_all();
}

// Runs work one piece at a time, with the lock released so that the work can post more.
int FakeApp::run() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      posted_.wait(lock, [&] { return !queue_.empty() || exit_code_; });
      // The exit code counts only once the queue is empty: with two pieces waiting when exit is
      // called, both run first, and so does anything they post.
      if (queue_.empty()) return *exit_code_;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

void FakeApp::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    // The first code stays; later calls do not change it.
    if (!exit_code_) exit_code_ = code;
  }
  posted_.notify_all();
}

std::size_t FakeApp::run_pending() {
  std::deque<std::function<void()>> now;
  {
    std::lock_guard lock(mutex_);
    // Takes the queue as it is now. Work posted by these pieces waits for the next call and is not
    // in the returned count.
    now.swap(queue_);
  }
  for (auto& work : now) work();
  return now.size();
}

// Checks the condition before waiting and after each piece of work, and ignores the exit code. The
// limit bounds the waiting, not a piece already running.
bool FakeApp::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      // Nothing came before the deadline; one last check catches a condition another thread met
      // without posting.
      if (!posted_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return done();
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
  return true;
}

void FakeApp::set_event_sink(EventSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

std::vector<SentEvent> FakeApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::optional<FakeWindow> FakeApp::window(std::string_view label) const {
  const auto* w = find(label);
  if (!w) return std::nullopt;
  return *w;
}

void FakeApp::minimise(std::string_view label) {
  if (auto* w = find(label)) w->minimised = true;
}

void FakeApp::simulate(std::string_view label, WindowEvent event) {
  if (!find(label)) return;
  window_event(label, event);
  // The handler may hide the window instead of letting it close, so only a window still visible
  // afterwards is removed. It is looked up again because the handler may have changed the windows.
  if (event == WindowEvent::close_requested) {
    auto it = windows_.find(label);
    if (it != windows_.end() && it->second.visible) windows_.erase(it);
  } else if (auto* w = find(label)) {
    w->focused = false;
  }
}

std::optional<int> FakeApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

std::optional<std::string> FakeApp::tray_unavailable() const { return no_tray_; }

void FakeApp::go_without_tray(std::string reason) { no_tray_ = std::move(reason); }

void FakeApp::set_tray_host(bool there) { tray_host_ = there; }

bool FakeApp::tray_hosted(std::string_view id) const { return tray_host_ && has_tray(id); }

ops::TextResult<void> FakeApp::create_tray(TrayIcon icon, TrayHandlers handlers) {
  // There is room for one tray icon: a second is refused even under another id, and the message
  // names the one already there.
  if (tray_) return "a tray icon with id `" + tray_->icon.id + "` already exists";
  // Copied first, because the icon is moved into the record before the record's own tooltip is
  // filled in.
  std::string tooltip = icon.tooltip;
  tray_ = FakeTray{std::move(icon), true, std::nullopt, std::move(tooltip)};
  tray_handlers_ = std::move(handlers);
  return {};
}

bool FakeApp::has_tray(std::string_view id) const { return tray_ && tray_->icon.id == id; }

void FakeApp::set_tray_visible(std::string_view id, bool shown) {
  if (has_tray(id)) tray_->visible = shown;
}

void FakeApp::set_tray_title(std::string_view id, std::optional<std::string> title) {
  if (has_tray(id)) tray_->title = std::move(title);
}

void FakeApp::set_tray_tooltip(std::string_view id, std::string tooltip) {
  if (has_tray(id)) tray_->tooltip = std::move(tooltip);
}

void FakeApp::set_dock(bool on) { dock_ = on; }

bool FakeApp::dock() const { return dock_; }

void FakeApp::move_to(std::string_view label, Position place) {
  if (auto* w = find(label)) w->position = place;
}

std::optional<ScreenArea> FakeApp::work_area(Position) const { return work_area_; }

std::optional<FakeTray> FakeApp::tray() const { return tray_; }

void FakeApp::click_tray(const TrayRect& icon) {
  if (tray_ && tray_handlers_.click) tray_handlers_.click(icon);
}

void FakeApp::choose_tray_item(std::string_view item) {
  if (tray_ && tray_handlers_.menu) tray_handlers_.menu(item);
}

void FakeApp::set_scale(std::string_view label, double scale) {
  // Remembered by label even when there is no such window yet, for create_window to use.
  scales_.insert_or_assign(std::string(label), scale);
  if (auto* w = find(label)) w->scale = scale;
}

void FakeApp::set_work_area(std::optional<ScreenArea> area) { work_area_ = area; }

void FakeApp::refuse_windows(std::string label) { refused_.insert(std::move(label)); }

void FakeApp::notify(std::string_view title, std::string_view body) {
  std::lock_guard lock(mutex_);
  notifications_.push_back({std::string(title), std::string(body)});
}

void FakeApp::choose_folders(std::string_view label, FoldersChosen done) {
  std::optional<std::vector<std::string>> choice;
  {
    std::lock_guard lock(mutex_);
    folder_dialogs_.emplace_back(label);
    // The answer is fixed at the time of the call, so a later set_folder_choice affects only later
    // dialogs. The callback still comes through the queue, never from inside this call.
    choice = folder_choice_;
  }
  post([done = std::move(done), choice = std::move(choice)] { done(choice); });
}

std::vector<Notification> FakeApp::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

void FakeApp::set_folder_choice(std::optional<std::vector<std::string>> choice) {
  std::lock_guard lock(mutex_);
  folder_choice_ = std::move(choice);
}

std::vector<std::string> FakeApp::folder_dialogs() const {
  std::lock_guard lock(mutex_);
  return folder_dialogs_;
}

}  // namespace quorvel::desktop::shell
