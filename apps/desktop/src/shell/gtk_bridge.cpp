// The bridge between a page and the program: pages served from the embedded files, navigation
// kept on the scheme, calls from the page answered once, events and drops handed to the page.
#include <cstring>
#include <utility>

#include "gtk_impl.h"
#include "quorvel/core/json.h"
#include "quorvel/core/text.h"
#include "quorvel/desktop/shell/folders.h"
#include "quorvel/desktop/shell/gate.h"
#include "quorvel/desktop/shell/shim.h"

namespace quorvel::desktop::shell {
namespace {

const std::string kOrigin = std::string(kScheme) + "://localhost";

// A GLib string that is freed on scope exit.
struct GText {
  gchar* text = nullptr;
  ~GText() { g_free(text); }
  std::string_view view() const { return text ? std::string_view(text) : std::string_view(); }
};

// --- Serving the files ---

// The response owns `body` until the web view has read it.
void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view type, std::string body,
            const std::string& csp) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer held) { delete static_cast<std::string*>(held); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(owned->size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkApp::Impl*>(data);
  const auto& config = impl->app->config();
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const Asset* asset = nullptr;
  // Only the one host; the path is looked up as it stands, query and all.
  if (uri.substr(0, kOrigin.size() + 1) == kOrigin + "/" && config.assets) {
    asset = config.assets->find(uri.substr(kOrigin.size()));
  }
  auto body = asset ? contents(*asset) : std::nullopt;
  if (!body) {
    finish(request, 404, "Not Found", "text/plain", "", config.content_security_policy);
    return;
  }
  finish(request, 200, "OK", asset->content_type, std::move(*body), config.content_security_policy);
}

// --- Navigation ---

bool on_scheme(const char* uri) { return uri && std::string_view(uri).substr(0, kOrigin.size() + 1) == kOrigin + "/"; }

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  auto* request = webkit_navigation_action_get_request(action);
  if (on_scheme(webkit_uri_request_get_uri(request))) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// --- Calls from the page ---

// The page's promise, kept until the one reply is sent on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // The reply crosses over once, as JSON text the shim parses in the page: a value made here
  // would reach the page with its keys reordered, and records keep their key order. The text
  // is handed to the script engine as it is, not copied first.
  void send(Reply answer) {
    if (!answer.ok()) {
      webkit_script_message_reply_return_error_message(reply, answer.text().c_str());
      return;
    }
    auto* owned = new std::string(std::move(answer).take_text());
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer held) { delete static_cast<std::string*>(held); }, owned);
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

Resolver resolver_for(GtkApp::Impl* impl, WebKitScriptMessageReply* reply, JSCValue* message) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  return Resolver([impl, pending](Reply answer) {
    if (impl->on_main_thread()) {
      pending->send(std::move(answer));
      return;
    }
    impl->post([pending, answer = std::move(answer)]() mutable { pending->send(std::move(answer)); });
  });
}

std::string string_at(JSCValue* array, guint index) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  std::string out;
  if (jsc_value_is_string(item)) {
    GText text{jsc_value_to_string(item)};
    out = std::string(text.view());
  }
  g_object_unref(item);
  return out;
}

// The length of the string at `index`, in UTF-16 units, read without copying the string;
// none when the item is not a string.
std::optional<double> length_at(JSCValue* array, guint index) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  std::optional<double> out;
  if (jsc_value_is_string(item)) {
    JSCValue* length = jsc_value_object_get_property(item, "length");
    if (jsc_value_is_number(length)) out = jsc_value_to_double(length);
    g_object_unref(length);
  }
  g_object_unref(item);
  return out;
}

// No command name is longer; a longer one is not read.
constexpr double kMaxNameLength = 64;

void start_drag(GtkWindowEntry& entry, const Resolver& resolver) {
  if (!entry.grant.window_drag) {
    resolver(Reply::error(not_allowed("start_dragging", entry.label)));
    return;
  }
  if (entry.press) {
    gtk_window_begin_move_drag(GTK_WINDOW(entry.window), static_cast<gint>(entry.press->button), entry.press->root_x,
                               entry.press->root_y, entry.press->time);
  }
  resolver(Reply::json("null"));
}

// The page subscribed to an event (`args` is {"event": name}): it hears it from now on, and what
// was held for it goes now, in order.
void page_listens(GtkWindowEntry& entry, std::string_view args) {
  auto value = core::parse_strict(args);
  if (!value || !value->is_object()) return;
  auto event = value->find("event");
  if (event == value->end() || !event->is_string()) return;
  const auto& name = event->get_ref<const std::string&>();
  entry.heard.insert(name);
  std::vector<std::pair<std::string, std::string>> still;
  for (auto& waiting : entry.held) {
    if (waiting.first == name) send_script(entry, waiting.second);
    else still.push_back(std::move(waiting));
  }
  entry.held = std::move(still);
}

// The label is the window's whose web view posted: the page can't name another.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& entry = *static_cast<GtkWindowEntry*>(data);
  auto resolver = resolver_for(entry.impl, reply, message);
  if (!jsc_value_is_array(message)) {
    resolver(Reply::error("a call is a command name and its arguments"));
    return TRUE;
  }
  // What is too long is refused before it is copied: copying it would hold the main loop.
  if (length_at(message, 0).value_or(0) > kMaxNameLength) {
    resolver(Reply::error(not_found("…")));
    return TRUE;
  }
  std::string name = string_at(message, 0);
  const bool args_fit = length_at(message, 1).value_or(0) <= static_cast<double>(kMaxArgsBytes);
  std::string args = args_fit ? string_at(message, 1) : std::string();
  if (name == kDragCall) {
    start_drag(entry, resolver);
  } else if (name == kFoldersCall) {
    open_folders(*entry.impl->app, entry.label, entry.grant, resolver);
  } else if (name == kListenCall) {
    if (args_fit) page_listens(entry, args);
    resolver(Reply::json("null"));
  } else if (auto refused = refusal(entry.grant, entry.label, name)) {
    resolver(Reply::error(std::move(*refused)));
  } else if (!args_fit) {
    resolver(Reply::error(too_large(name)));
  } else if (entry.impl->invoke) {
    entry.impl->invoke(entry.label, name, args, resolver);
  } else {
    resolver(Reply::error(not_found(name)));
  }
  return TRUE;
}

gboolean on_bare_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer data) {
  auto* bare = static_cast<GtkApp::Impl::BareHandler*>(data);
  JSCValue* value = bare ? jsc_value_new_string_from_bytes(jsc_value_get_context(message), bare->reply)
                         : jsc_value_new_string(jsc_value_get_context(message), "null");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

gboolean on_frame_message(WebKitUserContentManager* content, JSCValue* message, WebKitScriptMessageReply* reply,
                          gpointer data) {
  auto& entry = *static_cast<GtkWindowEntry*>(data);
  if (entry.impl->painted) entry.impl->painted(entry.label);
  return on_bare_message(content, message, reply, nullptr);
}

void add_frame_report(GtkWindowEntry& entry) {
  const std::string name(kFrameHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(entry.content, name.c_str(), nullptr);
  g_signal_connect(entry.content, ("script-message-with-reply-received::" + name).c_str(), G_CALLBACK(on_frame_message),
                   &entry);
  const std::string source(kFrameScript);
  auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(entry.content, script);
  webkit_user_script_unref(script);
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& entry = *static_cast<GtkWindowEntry*>(data);
  entry.press = GtkWindowEntry::Press{event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                      event->time};
  return FALSE;
}

// --- Folder drops ---

void drop_event(GtkWindowEntry& entry, std::string_view type, const std::vector<std::string>& paths) {
  core::JsonWriter w;
  w.begin_array();
  for (const auto& p : paths) w.string(p);
  w.end_array();
  auto text = std::move(w).finish();
  if (text) send_script(entry, drop_script(type, *text));
}

void cancel_leave(GtkWindowEntry& entry) {
  if (entry.leave_source) g_source_remove(std::exchange(entry.leave_source, 0));
}

gboolean send_leave(gpointer data) {
  auto& entry = *static_cast<GtkWindowEntry*>(data);
  entry.leave_source = 0;
  entry.dragging_over = false;
  if (entry.window) drop_event(entry, "leave", {});
  return G_SOURCE_REMOVE;
}

// WebKit fetches the dragged data on a drag's first motion, so a new drag forgets the last
// one's.
gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
  auto& entry = *static_cast<GtkWindowEntry*>(data);
  cancel_leave(entry);
  if (!entry.dragging_over) {
    entry.drag_paths.reset();
    entry.drop_waiting = false;
  }
  drop_event(entry, entry.dragging_over ? "over" : "enter", {});
  entry.dragging_over = true;
  return FALSE;
}

// GTK sends a leave just before every drop too: the leave waits a turn of the loop, and a
// drop in the same turn takes its place.
void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto& entry = *static_cast<GtkWindowEntry*>(data);
  if (!entry.leave_source) entry.leave_source = g_idle_add(send_leave, &entry);
}

// Whether the dragged data may hold a URI list, the only kind a folder drop reads.
bool may_hold_uris(GdkDragContext* context) {
  if (!context) return true;
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

// The drop hands over the paths the drag's data carried; if that data is still on its way,
// it goes when it comes.
gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer data) {
  auto& entry = *static_cast<GtkWindowEntry*>(data);
  cancel_leave(entry);
  entry.dragging_over = false;
  if (entry.drag_paths || !may_hold_uris(context)) {
    drop_event(entry, "drop", entry.drag_paths.value_or(std::vector<std::string>{}));
    entry.drag_paths.reset();
  } else {
    entry.drop_waiting = true;
  }
  return FALSE;
}

// Dropped files arrive as a URI list, while the drag hovers; data of other kinds is not a
// folder drop. A path that is not UTF-8 can't reach the page and is left out.
void on_drag_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer user) {
  auto& entry = *static_cast<GtkWindowEntry*>(user);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  std::vector<std::string> paths;
  for (gchar** uri = uris; *uri; ++uri) {
    GText path{g_filename_from_uri(*uri, nullptr, nullptr)};
    if (path.text && core::text::is_valid_utf8(path.view())) paths.emplace_back(path.view());
  }
  g_strfreev(uris);
  entry.drag_paths = std::move(paths);
  if (std::exchange(entry.drop_waiting, false)) {
    drop_event(entry, "drop", *entry.drag_paths);
    entry.drag_paths.reset();
  }
}

}  // namespace

void register_scheme(GtkApp::Impl& impl) {
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(impl.context, scheme.c_str(), serve, &impl, nullptr);
  auto* security = webkit_web_context_get_security_manager(impl.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void attach_bridge(GtkWindowEntry& entry) {
  const auto& config = entry.impl->app->config();
  auto* content = entry.content;
  webkit_user_content_manager_register_script_message_handler_with_reply(content, std::string(kMessageHandler).c_str(),
                                                                         nullptr);
  std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandler);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &entry);
  for (const auto& bare : entry.impl->bare_handlers) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, bare->name.c_str(), nullptr);
    g_signal_connect(content, ("script-message-with-reply-received::" + bare->name).c_str(),
                     G_CALLBACK(on_bare_message), bare.get());
  }
  if (entry.impl->painted) add_frame_report(entry);
  auto shim = shim_script(config.version, entry.impl->home);
  auto* script = webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  g_signal_connect(entry.view, "decide-policy", G_CALLBACK(decide_policy), &entry);
  g_signal_connect(entry.view, "create", G_CALLBACK(refuse_new_view), &entry);
  g_signal_connect(entry.view, "button-press-event", G_CALLBACK(on_press), &entry);
  if (entry.file_drop) {
    g_signal_connect(entry.view, "drag-motion", G_CALLBACK(on_drag_motion), &entry);
    g_signal_connect(entry.view, "drag-leave", G_CALLBACK(on_drag_leave), &entry);
    g_signal_connect(entry.view, "drag-drop", G_CALLBACK(on_drag_drop), &entry);
    g_signal_connect(entry.view, "drag-data-received", G_CALLBACK(on_drag_received), &entry);
  }
}

void send_script(GtkWindowEntry& entry, const std::string& script) {
  webkit_web_view_evaluate_javascript(entry.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace quorvel::desktop::shell
