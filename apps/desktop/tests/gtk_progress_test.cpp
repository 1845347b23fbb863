// The icon's progress bar of the real back end: the launcher-entry signal on the test program's
// private session bus, as a dock or task bar listening there receives it.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtk/session_bus.h"
#include "quorvel/desktop/shell/gtk_app.h"

namespace quorvel::desktop::shell {
namespace gtk_progress_test {
namespace {

using namespace std::chrono_literals;

// One Update as received: the application's address, the bar's value and whether it is shown.
struct Update {
  std::string app;
  double progress = -1;
  bool visible = false;
  bool operator==(const Update&) const = default;
};

// Listens for LauncherEntry's Update on a connection of its own.
class Dock {
 public:
  explicit Dock(GDBusConnection* bus) : bus_(bus) {
    subscription_ = g_dbus_connection_signal_subscribe(bus_, nullptr, "com.canonical.Unity.LauncherEntry", "Update",
                                                       nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_update, this,
                                                       nullptr);
  }
  ~Dock() {
    g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }
  const std::vector<Update>& updates() const { return updates_; }

 private:
  static void on_update(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
                        gpointer data) {
    const gchar* app = nullptr;
    GVariant* props = nullptr;
    g_variant_get(args, "(&s@a{sv})", &app, &props);
    Update u{app};
    g_variant_lookup(props, "progress", "d", &u.progress);
    gboolean visible = FALSE;
    g_variant_lookup(props, "progress-visible", "b", &visible);
    u.visible = visible;
    g_variant_unref(props);
    static_cast<Dock*>(data)->updates_.push_back(u);
  }

  GDBusConnection* bus_;
  guint subscription_ = 0;
  std::vector<Update> updates_;
};

TEST(GtkProgress, TheBarGoesOutAsTheLauncherEntrySignal) {
  ASSERT_NE(testbus::program_bus(), nullptr);
  auto made = GtkApp::create(test_config(), "/home/tester");
  ASSERT_TRUE(made) << made.error();
  std::unique_ptr<GtkApp> app = std::move(made).value();
  ASSERT_TRUE(app->create_window(*app->config().window("main")));
  GDBusConnection* listener = testbus::program_bus()->connect();
  ASSERT_NE(listener, nullptr);
  Dock dock(listener);

  app->set_progress("nowhere", {ProgressForm::normal, 10});
  app->set_progress("main", {ProgressForm::indeterminate, 0});
  app->set_progress("main", {ProgressForm::normal, 40});
  app->set_progress("main", {ProgressForm::none, 0});
  app->run_until([&] { return dock.updates().size() >= 3; }, 20s);

  const std::string uri = "application://quorvel-desktop.desktop";
  EXPECT_EQ(dock.updates(), (std::vector<Update>{{uri, 0.0, true}, {uri, 0.4, true}, {uri, 0.0, false}}));
}

}  // namespace
}  // namespace gtk_progress_test
}  // namespace quorvel::desktop::shell
