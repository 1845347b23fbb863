// The GTK back end's tray, panel placement and Dock.
#include <cmath>

#include "gtk_impl.h"
#include "quorvel/desktop/shell/gtk_app.h"
#include "quorvel/desktop/shell/no_bus.h"
#include "tray/status_notifier_item.h"

namespace quorvel::desktop::shell {
namespace {

ScreenArea scaled(const GdkRectangle& r, int scale) {
  return {r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

bool holds(const ScreenArea& a, Position p) {
  return p.x >= a.x && p.x < a.x + a.width && p.y >= a.y && p.y < a.y + a.height;
}

}  // namespace

std::optional<std::string> GtkApp::tray_unavailable() const {
  if (without_session_bus()) {
    return std::string("cannot reach the session bus: none is named (DBUS_SESSION_BUS_ADDRESS is not set)");
  }
  GError* error = nullptr;
  // The process's shared connection: made once, and the tray's item uses it after.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus) {
    g_object_unref(bus);
    return std::nullopt;
  }
  std::string reason = "cannot reach the session bus: " + std::string(error ? error->message : "no address");
  if (error) g_error_free(error);
  return reason;
}

ops::TextResult<void> GtkApp::create_tray(TrayIcon icon, TrayHandlers handlers) {
  if (tray_) return "a tray icon with id `" + tray_->id() + "` already exists";
  tray_handlers_ = std::move(handlers);
  StatusNotifierItem::Callbacks callbacks;
  // A host gives the click point, not the icon's place: it stands for an icon of no size there.
  callbacks.activate = [this](int x, int y) {
    if (tray_handlers_.click) tray_handlers_.click({double(x), double(y), Units::physical, 0, 0, Units::physical});
  };
  callbacks.menu = [this](std::string_view item) {
    if (tray_handlers_.menu) tray_handlers_.menu(item);
  };
  tray_ = TRY(StatusNotifierItem::create(icon, std::move(callbacks)));
  return {};
}

bool GtkApp::has_tray(std::string_view id) const { return tray_ && tray_->id() == id; }

bool GtkApp::tray_hosted(std::string_view id) const { return has_tray(id) && tray_->hosted(); }

void GtkApp::set_tray_visible(std::string_view id, bool shown) {
  if (has_tray(id)) tray_->set_visible(shown);
}

void GtkApp::set_tray_title(std::string_view id, std::optional<std::string> title) {
  if (has_tray(id)) tray_->set_label(title.value_or(""));
}

void GtkApp::set_tray_tooltip(std::string_view id, std::string tooltip) {
  if (has_tray(id)) tray_->set_tooltip(std::move(tooltip));
}

void GtkApp::set_dock(bool on) {
  dock_ = on;
  if (auto* e = impl_->find("main")) gtk_window_set_skip_taskbar_hint(GTK_WINDOW(e->window), !on);
}

bool GtkApp::dock() const { return dock_; }

void GtkApp::move_to(std::string_view label, Position place) {
  auto* e = impl_->find(label);
  if (!e) return;
  // GTK places windows in its own units, physical pixels over the scale factor.
  int scale = std::max(1, gtk_widget_get_scale_factor(e->window));
  gtk_window_move(GTK_WINDOW(e->window), static_cast<int>(std::floor(double(place.x) / scale)),
                  static_cast<int>(std::floor(double(place.y) / scale)));
}

std::optional<ScreenArea> GtkApp::work_area(Position point) const {
  GdkDisplay* display = gdk_display_get_default();
  int count = display ? gdk_display_get_n_monitors(display) : 0;
  std::optional<ScreenArea> first;
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle geometry;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &area);
    if (holds(scaled(geometry, scale), point)) return scaled(area, scale);
    if (!first) first = scaled(area, scale);
  }
  // A point off every monitor (a host that reports none) keeps the panel on the first one.
  return first;
}

std::string GtkApp::tray_bus_name() const { return tray_ ? tray_->bus_name() : std::string(); }

}  // namespace quorvel::desktop::shell
