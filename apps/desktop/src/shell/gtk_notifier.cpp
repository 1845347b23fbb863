#include "gtk_notifier.h"

#include <libnotify/notify.h>

#include <cstring>

#include "quorvel/core/text.h"

namespace quorvel::desktop::shell {
namespace {

// Whether the server reads the body as markup: plain text is then escaped, so a name holding
// "<" or "&" is shown as it is rather than taken for markup or refused.
bool server_reads_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c; c = c->next) markup = markup || std::strcmp(static_cast<char*>(c->data), "body-markup") == 0;
  g_list_free_full(caps, g_free);
  return markup;
}

std::string markup_escaped(const std::string& text) {
  gchar* out = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string result(out);
  g_free(out);
  return result;
}

// Whether a notification server answers on the session bus now.
bool server_answers() {
  gchar *name = nullptr, *vendor = nullptr, *version = nullptr, *spec = nullptr;
  bool answers = notify_get_server_info(&name, &vendor, &version, &spec);
  g_free(name);
  g_free(vendor);
  g_free(version);
  g_free(spec);
  return answers;
}

// Shows one notification; one no server takes (none running, an error) is dropped. libnotify
// is set up afresh for each: it keeps the server it first met, and a server that went away
// and came back would lose the next notification.
void show_notification(const std::string& app_name, const std::string& title, const std::string& body) {
  if (!notify_init(app_name.c_str())) return;
  if (server_answers()) {
    // The bus carries only UTF-8; what a name holds besides is shown replaced.
    std::string summary = core::text::lossy(title);
    std::string text = core::text::lossy(body);
    if (server_reads_markup()) text = markup_escaped(text);
    NotifyNotification* n = notify_notification_new(summary.c_str(), text.c_str(), nullptr);
    GError* error = nullptr;
    notify_notification_show(n, &error);
    if (error) g_error_free(error);
    g_object_unref(n);
  }
  notify_uninit();
}

}  // namespace

Notifier::Notifier(std::string app_name) : app_name_(std::move(app_name)), thread_([this] { run(); }) {}

Notifier::~Notifier() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

void Notifier::send(std::string title, std::string body) {
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(std::move(title), std::move(body));
  }
  wake_.notify_all();
}

// The thread's own main context takes the server's signals (a notification closed), which
// are let go between notifications: nothing here waits for them.
void Notifier::run() {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  for (;;) {
    std::pair<std::string, std::string> next;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) break;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    show_notification(app_name_, next.first, next.second);
    while (g_main_context_iteration(context, FALSE)) {
    }
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace quorvel::desktop::shell
