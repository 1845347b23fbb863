// bench_bare_webview: the floor bench_startup measures the desktop program against. One GTK
// window holding one WebKitGTK web view that shows the program's page from the same scheme and
// the same embedded files, and nothing else: no state, no tray, no bus. Like the program under
// QUORVEL_BENCH_FRAMES, it prints "painted" on standard output once the page has drawn its
// second frame after loading, reported through the same script message handler. Runs until it
// is killed; needs a display.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "quorvel/desktop/shell/assets.h"
#include "quorvel/desktop/shell/config.h"
#include "quorvel/desktop/shell/shim.h"

namespace {

namespace shell = quorvel::desktop::shell;

const std::string kOrigin = std::string(shell::kScheme) + "://localhost";

void respond(WebKitURISchemeRequest* request, const shell::Asset* asset) {
  std::string_view body = asset ? asset->content : std::string_view();
  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, asset ? 200 : 404, asset ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, asset ? std::string(asset->content_type).c_str() : "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const shell::Asset* asset = nullptr;
  if (uri.substr(0, kOrigin.size() + 1) == kOrigin + "/") asset = shell::test_assets().find(uri.substr(kOrigin.size()));
  respond(request, asset);
}

gboolean painted(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  std::fputs("painted\n", stdout);
  std::fflush(stdout);
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), "null");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

void add_frame_report(WebKitUserContentManager* content) {
  const std::string name(shell::kFrameHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(), nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + name).c_str(), G_CALLBACK(painted), nullptr);
  const std::string source(shell::kFrameScript);
  auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("bench_bare_webview: cannot open a display\n", stderr);
    return 1;
  }
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, std::string(shell::kScheme).c_str(), serve, nullptr, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(shell::kScheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_frame_report(content);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quorvel");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 780);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, (kOrigin + "/index.html").c_str());
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
