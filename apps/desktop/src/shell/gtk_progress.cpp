// The icon progress of the GTK back end: the launcher-entry signal of the session bus, which
// docks and task bars that show progress on a program's icon listen to.
#include <gio/gio.h>

#include "quorvel/desktop/shell/gtk_app.h"

namespace quorvel::desktop::shell {
namespace {

constexpr const char* kAppUri = "application://quorvel-desktop.desktop";
constexpr const char* kObjectPath = "/com/canonical/unity/launcherentry/quorvel_desktop";

// The properties of one Update: the bar is shown for every form but none, and an indeterminate
// bar has no value to show, so it stands at 0.
GVariant* update_args(Progress progress) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  const double value = progress.form == ProgressForm::normal ? progress.percent / 100.0 : 0.0;
  g_variant_builder_add(&props, "{sv}", "progress", g_variant_new_double(value));
  g_variant_builder_add(&props, "{sv}", "progress-visible",
                        g_variant_new_boolean(progress.form != ProgressForm::none));
  return g_variant_new("(sa{sv})", kAppUri, &props);
}

}  // namespace

void GtkApp::set_progress(std::string_view label, Progress progress) {
  if (!has_window(label)) return;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  // A bus that refuses the signal only means no bar is shown.
  g_dbus_connection_emit_signal(bus, nullptr, kObjectPath, "com.canonical.Unity.LauncherEntry", "Update",
                                update_args(progress), nullptr);
  g_object_unref(bus);
}

}  // namespace quorvel::desktop::shell
