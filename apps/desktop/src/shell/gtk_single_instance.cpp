#include <gtk/gtk.h>

#include "quorvel/desktop/shell/single_instance.h"

namespace quorvel::desktop::shell {

struct SingleInstance::Impl {
  GtkApplication* app = nullptr;
  Launched launched;
  ~Impl() {
    if (!app) return;
    g_signal_handlers_disconnect_by_data(app, this);
    g_object_unref(app);
  }
};

namespace {

int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
  auto& impl = *static_cast<SingleInstance::Impl*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  if (impl.launched) impl.launched(std::move(args));
  return 0;
}

}  // namespace

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim(const std::string& id, int argc, char** argv, Launched launched) {
  std::unique_ptr<SingleInstance> self(new SingleInstance);
  self->impl_ = std::make_unique<Impl>();
  self->impl_->launched = std::move(launched);
  auto* app = gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  self->impl_->app = app;
  GError* error = nullptr;
  // Without a session bus the registration fails: this copy runs alone.
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    g_clear_error(&error);
    return {std::move(self), std::nullopt};
  }
  if (g_application_get_is_remote(G_APPLICATION(app))) {
    int code = g_application_run(G_APPLICATION(app), argc, argv);
    return {nullptr, code};
  }
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), self->impl_.get());
  self->registered_ = true;
  return {std::move(self), std::nullopt};
}

}  // namespace quorvel::desktop::shell
