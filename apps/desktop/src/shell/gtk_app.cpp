#include "quorvel/desktop/shell/gtk_app.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "gtk_impl.h"
#include "quorvel/core/json.h"
#include "quorvel/desktop/shell/gate.h"
#include "quorvel/desktop/shell/shim.h"
#include "tray/status_notifier_item.h"

namespace quorvel::desktop::shell {
namespace {

gboolean drain_queue(gpointer data) {
  static_cast<GtkApp::Impl*>(data)->drain();
  return G_SOURCE_REMOVE;
}

void on_destroy(GtkWidget* window, gpointer data) {
  auto& entry = *static_cast<GtkWindowEntry*>(data);
  auto* impl = entry.impl;
  // The view may outlive the window inside WebKit: nothing of it may reach the entry now. The
  // entry is this emission's data, so it is freed on a later turn of the loop.
  g_signal_handlers_disconnect_by_data(entry.view, &entry);
  g_signal_handlers_disconnect_by_data(entry.content, &entry);
  g_signal_handlers_disconnect_by_data(window, &entry);
  entry.window = nullptr;
  if (entry.reload_source) g_source_remove(std::exchange(entry.reload_source, 0));
  impl->post([impl, &entry] {
    auto it = impl->windows.find(entry.label);
    if (it != impl->windows.end() && it->second.get() == &entry) impl->windows.erase(it);
  });
}

std::string page_uri(const WindowConfig& window) {
  std::string page = window.page;
  if (!page.empty() && page.front() == '/') page.erase(0, 1);
  return std::string(kScheme) + "://localhost/" + page;
}

const char* ending_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "ran out of memory";
    default:
      return "was ended";
  }
}

gboolean reload_page(gpointer data) {
  auto& entry = *static_cast<GtkWindowEntry*>(data);
  entry.reload_source = 0;
  entry.last_reload = std::chrono::steady_clock::now();
  webkit_web_view_load_uri(entry.view, entry.page.c_str());
  return G_SOURCE_REMOVE;
}

// The page's web process ended (killed, crashed, out of memory): the program goes on and the
// page is loaded again in a new one, at once unless it was reloaded within `kReloadGap`, when
// it waits out the rest of the gap. Work the page started runs on in the program meanwhile.
void on_web_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& entry = *static_cast<GtkWindowEntry*>(data);
  entry.heard.clear();
  std::fprintf(stderr, "quorvel-desktop: the page of window `%s` %s; loading it again\n", entry.label.c_str(),
               ending_reason(reason));
  if (entry.reload_source) return;
  auto now = std::chrono::steady_clock::now();
  auto since = entry.last_reload ? now - *entry.last_reload : std::chrono::steady_clock::duration::max();
  if (since >= kReloadGap) {
    // Not from inside the signal: WebKit finishes with the old process first.
    entry.reload_source = g_idle_add(reload_page, &entry);
    return;
  }
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kReloadGap - since);
  entry.reload_source = g_timeout_add(static_cast<guint>(wait.count()) + 1, reload_page, &entry);
}

// A new document listens to nothing until it says so.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkWindowEntry*>(data)->heard.clear();
}

// A web context whose storage and caches live under `web_data`, or in memory: never in the
// folders WebKit would name after the program in the user's cache and data folders.
WebKitWebContext* new_web_context(const std::optional<std::filesystem::path>& web_data) {
  WebKitWebsiteDataManager* data = nullptr;
  if (web_data) {
    const auto stored = (*web_data / "data").string();
    const auto cached = (*web_data / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", stored.c_str(), "base-cache-directory",
                                           cached.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  auto* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);  // the context holds it
  return context;
}

// Drops the events a window's page can no longer take: null while it is gone.
GtkWindowEntry* live(GtkApp::Impl* impl, const std::string& label) { return impl->find(label); }

}  // namespace

// Window events reach the application's handler on the main loop.
struct WindowSignals {
  static gboolean focus_out(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data);
};

namespace {

// The most of one script of joined events: past it, the events that follow go in the next one.
constexpr std::size_t kMostScriptBytes = std::size_t{1} << 20;

}  // namespace

void GtkApp::Impl::post(std::function<void()> work) { post_event_or_work(Posted{std::move(work), std::nullopt, {}}); }

void GtkApp::Impl::post_event(std::optional<std::string> label, std::string script) {
  post_event_or_work(Posted{nullptr, std::move(label), std::move(script)});
}

void GtkApp::Impl::post_event_or_work(Posted posted) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(posted));
    schedule = !std::exchange(drain_scheduled, true);
  }
  // One idle source drains the whole queue in order, so calls from any thread keep the order
  // they were made in.
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, this, nullptr);
}

void GtkApp::Impl::drain() {
  std::deque<Posted> now;
  {
    std::lock_guard lock(mutex);
    now.swap(queue);
    drain_scheduled = false;
  }
  for (std::size_t i = 0; i < now.size();) {
    if (now[i].work) {
      now[i++].work();
      continue;
    }
    // A run of events with no work between them: each window's events joined in their order.
    std::map<std::string, std::string, std::less<>> joined;
    for (; i < now.size() && !now[i].work; ++i) {
      const Posted& event = now[i];
      auto add = [&](const std::string& label) {
        std::string& script = joined[label];
        if (!script.empty() && script.size() + event.script.size() > kMostScriptBytes) {
          if (auto* entry = find(label)) send_script(*entry, script);
          script.clear();
        }
        script += event.script;
      };
      if (!event.label) {
        for (const auto& [label, entry] : windows) add(label);
      } else {
        add(*event.label);
      }
    }
    // Windows gone meanwhile take nothing.
    for (const auto& [label, script] : joined) {
      if (auto* entry = find(label); entry && !script.empty()) send_script(*entry, script);
    }
  }
}

GtkApp::GtkApp(AppConfig config, std::unique_ptr<runtime::Runtime> runtime, std::unique_ptr<Impl> impl)
    : App(std::move(config), std::move(runtime)), impl_(std::move(impl)) {
  impl_->app = this;
}

ops::TextResult<std::unique_ptr<GtkApp>> GtkApp::create(AppConfig config, std::string home,
                                                        std::unique_ptr<runtime::Runtime> runtime,
                                                        std::optional<std::filesystem::path> web_data) {
  if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open a display");
  auto impl = std::make_unique<Impl>();
  impl->home = std::move(home);
  impl->main_thread = std::this_thread::get_id();
  impl->context = new_web_context(web_data);
  impl->loop = g_main_loop_new(nullptr, FALSE);
  auto app = std::unique_ptr<GtkApp>(new GtkApp(std::move(config), std::move(runtime), std::move(impl)));
  register_scheme(*app->impl_);
  return app;
}

GtkApp::~GtkApp() {
  stop_runtime();
  auto windows = std::move(impl_->windows);
  for (auto& [label, entry] : windows) {
    if (!entry->window) continue;  // destroyed already, its signals let go
    // The view and its content manager may outlive the window inside WebKit: none of them may
    // call back into the entry once it is gone.
    g_signal_handlers_disconnect_by_data(entry->window, entry.get());
    g_signal_handlers_disconnect_by_data(entry->view, entry.get());
    g_signal_handlers_disconnect_by_data(entry->content, entry.get());
    gtk_widget_destroy(entry->window);
  }
  // Work queued for the windows refers to them: it is dropped unrun.
  impl_->queue.clear();
  g_main_loop_unref(impl_->loop);
  g_object_unref(impl_->context);
}

void GtkApp::on_invoke(InvokeHandler handler) { impl_->invoke = std::move(handler); }

gboolean WindowSignals::focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto& entry = *static_cast<GtkWindowEntry*>(data);
  entry.impl->app->window_event(entry.label, WindowEvent::focus_lost);
  return FALSE;
}

// The handler may hide the window instead of letting it close.
gboolean WindowSignals::delete_event(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto& entry = *static_cast<GtkWindowEntry*>(data);
  entry.impl->app->window_event(entry.label, WindowEvent::close_requested);
  return gtk_widget_get_visible(widget) ? FALSE : TRUE;
}

ops::TextResult<void> GtkApp::create_window(const WindowConfig& window) {
  if (impl_->find(window.label)) return "a window with label `" + window.label + "` already exists";
  auto entry = std::make_unique<GtkWindowEntry>();
  entry->impl = impl_.get();
  entry->label = window.label;
  entry->grant = config().grant(window.label);
  entry->file_drop = window.file_drop;
  entry->page = page_uri(window);
  entry->content = webkit_user_content_manager_new();
  entry->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context,
                                             "user-content-manager", entry->content, "is-controlled-by-automation",
                                             impl_->automation ? TRUE : FALSE, nullptr));
  g_object_unref(entry->content);  // the view holds it
  attach_bridge(*entry);
  g_signal_connect(entry->view, "web-process-terminated", G_CALLBACK(on_web_process_ended), entry.get());
  g_signal_connect(entry->view, "load-changed", G_CALLBACK(on_load_changed), entry.get());

  auto* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  entry->window = win;
  gtk_window_set_title(GTK_WINDOW(win), window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), window.size.width, window.size.height);
  GdkGeometry hints{};
  hints.min_width = window.min_size.width;
  hints.min_height = window.min_size.height;
  gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(win), window.resizable);
  gtk_window_set_decorated(GTK_WINDOW(win), window.decorations);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), window.skip_taskbar);
  gtk_window_set_keep_above(GTK_WINDOW(win), window.always_on_top);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(entry->view));
  gtk_widget_show(GTK_WIDGET(entry->view));
  g_signal_connect(win, "focus-out-event", G_CALLBACK(WindowSignals::focus_out), entry.get());
  g_signal_connect(win, "delete-event", G_CALLBACK(WindowSignals::delete_event), entry.get());
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), entry.get());

  webkit_web_view_load_uri(entry->view, entry->page.c_str());
  if (window.visible) gtk_widget_show(win);
  impl_->windows.emplace(window.label, std::move(entry));
  return {};
}

bool GtkApp::has_window(std::string_view label) const { return impl_->find(label) != nullptr; }

void GtkApp::show(std::string_view label) {
  if (auto* e = impl_->find(label)) gtk_widget_show(e->window);
}

void GtkApp::hide(std::string_view label) {
  if (auto* e = impl_->find(label)) gtk_widget_hide(e->window);
}

void GtkApp::unminimise(std::string_view label) {
  if (auto* e = impl_->find(label)) gtk_window_deiconify(GTK_WINDOW(e->window));
}

void GtkApp::focus(std::string_view label) {
  if (auto* e = impl_->find(label)) gtk_window_present(GTK_WINDOW(e->window));
}

bool GtkApp::visible(std::string_view label) const {
  auto* e = impl_->find(label);
  return e && gtk_widget_get_visible(e->window);
}

double GtkApp::scale(std::string_view label) const {
  auto* e = impl_->find(label);
  return e ? gtk_widget_get_scale_factor(e->window) : 1.0;
}

std::optional<Position> GtkApp::position(std::string_view label) const {
  auto* e = impl_->find(label);
  if (!e) return std::nullopt;
  Position p;
  gtk_window_get_position(GTK_WINDOW(e->window), &p.x, &p.y);
  return p;
}

void GtkApp::emit(std::string_view event, std::string payload) {
  if (!is_json_text(payload)) return;
  impl_->post_event(std::nullopt, emit_script(event, payload));
}

void GtkApp::emit_to(std::string_view label, std::string_view event, std::string payload) {
  if (!is_json_text(payload)) return;
  impl_->post_event(std::string(label), emit_script(event, payload));
}

void GtkApp::emit_when_heard(std::string_view label, std::string_view event, std::string payload) {
  if (!is_json_text(payload)) return;
  impl_->post([impl = impl_.get(), label = std::string(label), event = std::string(event),
               script = emit_script(event, payload)]() mutable {
    auto* entry = live(impl, label);
    if (!entry) return;
    if (entry->heard.contains(event)) {
      send_script(*entry, script);
      return;
    }
    entry->held.emplace_back(std::move(event), std::move(script));
  });
}

void GtkApp::post(std::function<void()> work) { impl_->post(std::move(work)); }

int GtkApp::run() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->exit_code) return *impl_->exit_code;
  }
  g_main_loop_run(impl_->loop);
  leave_bus();
  std::lock_guard lock(impl_->mutex);
  return impl_->exit_code.value_or(0);
}

void GtkApp::leave_bus() {
  if (!tray_) return;
  // Gone from the application first: work the loop still runs while the calls are answered
  // finds no tray to put back on the bus.
  auto tray = std::move(tray_);
  tray->leave();
}

void GtkApp::exit(int code) {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->exit_code) impl_->exit_code = code;
  }
  impl_->post([impl = impl_.get()] { g_main_loop_quit(impl->loop); });
}

namespace {

struct ScriptCall {
  GtkApp::ScriptDone done;
};

void script_finished(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptCall> call(static_cast<ScriptCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    std::string text = error ? error->message : "the script failed";
    if (error) g_error_free(error);
    call->done(Reply::error(text));
    return;
  }
  gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  std::string text = json ? json : "null";
  g_free(json);
  g_object_unref(value);
  call->done(Reply::json(text));
}

}  // namespace

void GtkApp::call_javascript(std::string_view label, std::string body, ScriptDone done) {
  auto* entry = impl_->find(label);
  if (!entry) {
    done(Reply::error("no window `" + std::string(label) + "`"));
    return;
  }
  webkit_web_view_call_async_javascript_function(entry->view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                 nullptr, nullptr, nullptr, script_finished,
                                                 new ScriptCall{std::move(done)});
}

void GtkApp::request_close(std::string_view label) {
  if (auto* e = impl_->find(label)) gtk_window_close(GTK_WINDOW(e->window));
}

void GtkApp::add_bare_handler(std::string name, std::string reply) {
  auto handler = std::make_unique<Impl::BareHandler>();
  handler->name = std::move(name);
  auto* held = new std::string(std::move(reply));
  handler->reply = g_bytes_new_with_free_func(held->data(), held->size(),
                                              [](gpointer text) { delete static_cast<std::string*>(text); }, held);
  impl_->bare_handlers.push_back(std::move(handler));
}

void GtkApp::report_frames(std::function<void(std::string_view label)> painted) { impl_->painted = std::move(painted); }

bool GtkApp::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // A tick wakes the loop now and then, so the deadline is seen while nothing else happens.
  guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

}  // namespace quorvel::desktop::shell
