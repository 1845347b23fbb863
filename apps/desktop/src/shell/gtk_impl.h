#pragma once
// What the GTK back end keeps: its web context, its windows and the main loop's queue.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/desktop/shell/gtk_app.h"

namespace quorvel::desktop::shell {

// One window: its GTK window, its web view with the web view's own content manager (so a
// message names the window it came from), the grant of its label and the last mouse press on
// it, which a window drag starts from.
struct GtkWindowEntry {
  GtkApp::Impl* impl = nullptr;
  std::string label;
  Grant grant;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool file_drop = false;
  // A drag over the window: whether it is over, the paths its data carried once that data has
  // come, whether it was dropped before then, and its leave while that waits to be sent.
  bool dragging_over = false;
  std::optional<std::vector<std::string>> drag_paths;
  bool drop_waiting = false;
  guint leave_source = 0;
  struct Press {
    guint button = 0;
    gint root_x = 0;
    gint root_y = 0;
    guint32 time = 0;
  };
  std::optional<Press> press;
  // The page it loads, and when its web process last ended: a page whose process ends is
  // loaded again, at once and then at most once every `kReloadGap`.
  std::string page;
  std::optional<std::chrono::steady_clock::time_point> last_reload;
  guint reload_source = 0;
  // The events the page now loaded listens to, and the events held for it until it does
  // (name and script, in order).
  std::set<std::string, std::less<>> heard;
  std::vector<std::pair<std::string, std::string>> held;

  GtkWindowEntry() = default;
  GtkWindowEntry(const GtkWindowEntry&) = delete;
  GtkWindowEntry& operator=(const GtkWindowEntry&) = delete;
  ~GtkWindowEntry() {
    if (leave_source) g_source_remove(leave_source);
    if (reload_source) g_source_remove(reload_source);
  }
};

class Notifier;

// The shortest time between two loads of a page whose web process ended.
inline constexpr std::chrono::seconds kReloadGap{5};

struct GtkApp::Impl {
  GtkApp* app = nullptr;
  std::string home;
  std::thread::id main_thread;
  WebKitWebContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::map<std::string, std::unique_ptr<GtkWindowEntry>, std::less<>> windows;
  GtkApp::InvokeHandler invoke;
  // A script message handler that replies `reply` (JSON text) at once, as the bridge replies.
  struct BareHandler {
    std::string name;
    GBytes* reply = nullptr;
    ~BareHandler() { g_bytes_unref(reply); }
  };
  std::vector<std::unique_ptr<BareHandler>> bare_handlers;
  std::function<void(std::string_view label)> painted;  // set by report_frames
  bool automation = false;  // web views are made to be driven by a WebDriver session

  // What the main loop is handed from any thread, in order: work to run, or an event's script
  // for one window (`label`) or, with no label, for every window.
  struct Posted {
    std::function<void()> work;
    std::optional<std::string> label;
    std::string script;
  };

  std::mutex mutex;
  std::deque<Posted> queue;
  bool drain_scheduled = false;
  std::optional<int> exit_code;

  // Notifications go out from a thread of their own, made on the first one.
  std::mutex notifier_mutex;
  std::unique_ptr<Notifier> notifier;
  ~Impl();

  // The live window `label`: none once its window is destroyed, though the entry may wait a
  // turn of the loop to be freed.
  GtkWindowEntry* find(std::string_view label) const {
    auto it = windows.find(label);
    return it == windows.end() || !it->second->window ? nullptr : it->second.get();
  }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
  void post(std::function<void()> work);
  // Queues an event's script for the window `label`, or for every window when none. Events
  // queued one after another with no other work between them reach each page as one script:
  // a clean-up of ten thousand items sends twenty thousand events, and each script a web view
  // runs costs a round to its web process.
  void post_event(std::optional<std::string> label, std::string script);
  void post_event_or_work(Posted posted);
  void drain();
};

// The bridge's side of a window: the file server, the policy, the message handlers, the shim
// and the drops. Defined in gtk_bridge.cpp.
void register_scheme(GtkApp::Impl& impl);
void attach_bridge(GtkWindowEntry& entry);
void send_script(GtkWindowEntry& entry, const std::string& script);

}  // namespace quorvel::desktop::shell
