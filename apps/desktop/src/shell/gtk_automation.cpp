// The program's side of a WebDriver session: the web context allows automation and the session
// drives the main window's web view.
#include <algorithm>
#include <cstdlib>

#include "gtk_impl.h"
#include "quorvel/desktop/shell/gtk_app.h"

namespace quorvel::desktop::shell {
namespace {

constexpr std::string_view kMainWindow = "main";

// The session closing its browsing context asks the window to close, as its close button does:
// the program decides what that means (hidden in the menu bar, or the end).
void close_asked(WebKitWebView*, gpointer data) {
  auto* impl = static_cast<GtkApp::Impl*>(data);
  if (auto* entry = impl->find(kMainWindow)) gtk_window_close(GTK_WINDOW(entry->window));
}

// The session's new browsing context is the main window: there is no other page to drive.
WebKitWebView* main_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<GtkApp::Impl*>(data);
  auto* entry = impl->find(kMainWindow);
  if (!entry) return nullptr;
  gtk_widget_show(entry->window);
  gtk_window_present(GTK_WINDOW(entry->window));
  if (!g_signal_handler_find(entry->view, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, reinterpret_cast<gpointer>(close_asked),
                             nullptr)) {
    g_signal_connect(entry->view, "close", G_CALLBACK(close_asked), impl);
  }
  return entry->view;
}

void session_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<GtkApp::Impl*>(data);
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->app->config().product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(main_view), impl);
}

}  // namespace

bool automation_requested(const std::vector<std::string>& args) {
  const char* address = std::getenv("WEBKIT_INSPECTOR_SERVER");
  if (address == nullptr || *address == '\0') return false;
  return std::find(args.begin(), args.end(), "--automation") != args.end();
}

void GtkApp::allow_automation() {
  if (impl_->automation) return;
  impl_->automation = true;
  webkit_web_context_set_automation_allowed(impl_->context, TRUE);
  g_signal_connect(impl_->context, "automation-started", G_CALLBACK(session_started), impl_.get());
}

}  // namespace quorvel::desktop::shell
