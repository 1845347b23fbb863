/*
 * Puts one tray icon with its menu on the session bus and keeps it registered with the desktop's
 * watcher. Creation exports the item object and the menu, asks for the item's bus name and starts
 * watching for a watcher; GLib then reports names gained and lost through the main loop.
 * Registration waits until the name is held and a watcher is present, and whichever report comes
 * second sends it. The GLib callbacks get a bare pointer to the shared state, so that state must
 * keep its address and leave the bus before it is freed. Hosts read properties on demand, so a
 * change is stored first and signalled after.
 */
#include "status_notifier_item.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <utility>
#include <vector>

namespace quorvel::desktop::shell {

// An image as the item's pixmaps carry it: width, height and ARGB32 pixels in network order.
struct ItemPixmap {
  int width = 0;
  int height = 0;
  // Four bytes a pixel, rows from the top with no padding between them, so the size is width *
  // height * 4.
  std::vector<guchar> argb;
};

namespace {

using Pixmap = ItemPixmap;

constexpr const char* kItemPath = "/StatusNotifierItem";
// Given both to the menu's server and to the `Menu` property; the two must agree or a host looks
// for the menu where there is none.
constexpr const char* kMenuPath = "/StatusNotifierItem/Menu";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// The types here must match the variants `property` returns. A property added here but not there
// falls through to its final empty string, which fits only type `s`.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

// Works on a copy that surely has an alpha channel, so each pixel is four bytes whatever the
// source had. The source is left as it was and stays the caller's.
Pixmap from_pixbuf(GdkPixbuf* source) {
  GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0);
  Pixmap p{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  p.argb.reserve(static_cast<std::size_t>(p.width) * p.height * 4);
  for (int y = 0; y < p.height; ++y) {
    // Rows are found by the stride, as a pixbuf may pad them: with a width of 3 and a stride of
    // 16, row 2 starts at byte 32, not 24.
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < p.width; ++x) {
      const guchar* rgba = row + x * 4;
      // Alpha moves from last to first: the bytes 10, 20, 30, 255 become 255, 10, 20, 30. Written
      // byte by byte, the result is in network order on any machine.
      p.argb.insert(p.argb.end(), {rgba[3], rgba[0], rgba[1], rgba[2]});
    }
  }
  g_object_unref(pixbuf);
  return p;
}

// None when the bytes are no complete PNG, an empty view included.
std::optional<Pixmap> decode_png(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::nullopt;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  // The close stands first in the condition so that it runs even after a failed write: a loader
  // has to be closed before its last reference goes. It also reports an image that was cut short.
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  // The loader owns this pixbuf, so the pixels are copied out before the loader is released.
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<Pixmap> result;
  if (pixbuf) result = from_pixbuf(pixbuf);
  g_object_unref(loader);
  return result;
}

// The icon's image, else the application's default window icon, else none.
std::optional<Pixmap> icon_image(std::string_view png) {
  if (auto decoded = decode_png(png)) return decoded;
  GList* defaults = gtk_window_get_default_icon_list();
  std::optional<Pixmap> result;
  if (defaults) result = from_pixbuf(GDK_PIXBUF(defaults->data));
  // Only the list's links are freed; the icons in it still belong to GTK.
  g_list_free(defaults);
  return result;
}

// No image gives an empty array of the same type, which is how a host is told there is no pixmap.
// The pixels are copied into the variant, which is returned floating for the caller to hand on.
GVariant* pixmaps(const std::optional<Pixmap>& image) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (image) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image->argb.data(), image->argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", image->width, image->height, bytes);
  }
  return g_variant_builder_end(&builder);
}

// Whether a watcher holds its name now; the bus daemon answers, so the wait is short. A bus that
// does not answer counts as one without a watcher.
bool watcher_on_bus(GDBusConnection* bus) {
  // The call blocks its thread, so this caps how long a silent bus can hold up `create`.
  constexpr int kBusAnswerMs = 5000;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcherName),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusAnswerMs, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// The counter is raised before it is used: in process 4321 the first item gets
// "org.kde.StatusNotifierItem-4321-1" and the next one ends in "-2", so two items of one process
// don't ask for the same name.
std::string next_bus_name() {
  static std::atomic<int> n{0};
  return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

}  // namespace

// The state the bus callbacks and the public methods share. A handle that is zero or null means
// there is nothing to undo, so an item whose creation stopped halfway can be destroyed like a
// finished one.
struct StatusNotifierItem::Impl {
  std::string id;
  std::string bus_name;
  std::string tooltip;
  std::string label;
  std::optional<ItemPixmap> image;
  Callbacks callbacks;

  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object_id = 0;
  guint owner_id = 0;  // while shown
  guint watch_id = 0;
  // True between the bus granting the name and its loss. `owner_id` says only that the name was
  // asked for.
  bool name_held = false;
  // First set by a direct question to the bus in `create`, then by the watch.
  bool watcher_present = false;
  DbusmenuServer* menu = nullptr;

  // The connection is released last, since unregistering the object still needs it.
  ~Impl() {
    take_off_bus();
    if (node) g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
  }

  // Each handle is zeroed as it is given up, so a second call does nothing: the destructor makes
  // one after `leave`.
  void take_off_bus() {
    if (watch_id) g_bus_unwatch_name(std::exchange(watch_id, 0));
    if (owner_id) g_bus_unown_name(std::exchange(owner_id, 0));
    name_held = false;
    if (object_id) g_dbus_connection_unregister_object(bus, std::exchange(object_id, 0));
    // The menu's server takes its object off the connection as it goes.
    if (menu) g_object_unref(std::exchange(menu, nullptr));
  }

  // Called on both events it depends on, and returns until both have happened. It can send the
  // same registration twice, as when the watch reports a watcher that `create` had already found.
  void register_with_watcher() {
    if (!name_held || !watcher_present) return;
    // No reply is awaited: a watcher that refuses leaves the program running without an icon.
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
  }

  // Goes to every listener, as no destination is given. A floating `args` is consumed by the call.
  void emit(const char* signal, GVariant* args = nullptr) {
    g_dbus_connection_emit_signal(bus, nullptr, kItemPath, kItemInterface, signal, args, nullptr);
  }

  GVariant* property(std::string_view name) const;
  ops::TextResult<void> export_item();
  void export_menu(const std::vector<TrayItem>& items);
  void own_name();
};

namespace {

// The copy supplies the terminating zero that a string view need not have.
GVariant* string_value(std::string_view s) { return g_variant_new_string(std::string(s).c_str()); }

// Every method is answered with an empty reply, and before the callback runs, so the host doesn't
// wait for whatever a click sets off. Only `Activate` goes further.
void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
               GDBusMethodInvocation* invocation, gpointer data) {
  auto& impl = *static_cast<StatusNotifierItem::Impl*>(data);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (std::string_view(method) != "Activate" || !impl.callbacks.activate) return;
  gint x = 0;
  gint y = 0;
  g_variant_get(args, "(ii)", &x, &y);
  impl.callbacks.activate(x, y);
}

// Leaves the error unset, because `property` has a value for every name.
GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer data) {
  return static_cast<StatusNotifierItem::Impl*>(data)->property(name);
}

// The id was attached to the entry by `export_menu`; it belongs to the entry, so the callback gets
// a view it must copy to keep.
void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
  auto& impl = *static_cast<StatusNotifierItem::Impl*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quorvel-id"));
  if (id && impl.callbacks.menu) impl.callbacks.menu(id);
}

// The grant arrives some time after `own_name` returns. Registering before it would give the
// watcher a name that nobody holds yet.
void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
  auto& impl = *static_cast<StatusNotifierItem::Impl*>(data);
  impl.name_held = true;
  impl.register_with_watcher();
}

// Also reported when the name can't be had at all. `owner_id` stays set, so `set_visible` still
// counts the item as shown.
void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<StatusNotifierItem::Impl*>(data)->name_held = false;
}

// Runs for a watcher already there as well as for one started later. A restarted watcher knows
// nothing of earlier items, so the item registers anew.
void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto& impl = *static_cast<StatusNotifierItem::Impl*>(data);
  impl.watcher_present = true;
  impl.register_with_watcher();
}

// The object, the menu and the name all stay; the next watcher needs only the registration.
void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<StatusNotifierItem::Impl*>(data)->watcher_present = false;
}

// The third entry, the setter, is null because every property is read-only.
const GDBusInterfaceVTable kVTable = {on_method, on_get_property, nullptr, {}};

}  // namespace

// Asked anew on each read, so label and tooltip are the current ones.
GVariant* StatusNotifierItem::Impl::property(std::string_view name) const {
  if (name == "Category") return string_value("ApplicationStatus");
  if (name == "Id") return string_value(id);
  if (name == "Title") return string_value("Quorvel");
  if (name == "Status") return string_value("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return pixmaps(image);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmaps(std::nullopt);
  if (name == "ToolTip") {
    // The four parts are icon name, icon pixmaps, title and text; the tooltip goes in as the
    // title.
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps(std::nullopt), tooltip.c_str(), "");
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  if (name == "XAyatanaLabel") return string_value(label);
  return string_value("");  // the icon names, theme path, movie and label guide are unused
}

// A failed parse and a refused object end in the same place: `object_id` is still 0 and `error`
// holds the reason. The node stays with the state either way and is freed by its destructor.
ops::TextResult<void> StatusNotifierItem::Impl::export_item() {
  GError* error = nullptr;
  node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (node) object_id = g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &kVTable, this,
                                                          nullptr, &error);
  if (object_id) return {};
  std::string reason = error ? error->message : "the tray item could not be exported";
  if (error) g_error_free(error);
  return reason;
}

// An entry with an empty id becomes a separator: it gets no label, no id and no signal.
void StatusNotifierItem::Impl::export_menu(const std::vector<TrayItem>& items) {
  menu = dbusmenu_server_new(kMenuPath);
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const auto& item : items) {
    DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
    if (item.id.empty()) {
      dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, item.label.c_str());
      // The entry owns this copy and frees it with itself, so `items` may go once this returns.
      g_object_set_data_full(G_OBJECT(entry), "quorvel-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), this);
    }
    dbusmenu_menuitem_child_append(root, entry);
    g_object_unref(entry);  // the root holds it
  }
  dbusmenu_server_set_root(menu, root);
  g_object_unref(root);
}

// Returns before the name is granted; the two callbacks report the outcome.
void StatusNotifierItem::Impl::own_name() {
  owner_id = g_bus_own_name_on_connection(bus, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired,
                                          on_name_lost, this, nullptr);
}

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here, where `Impl` is complete, as its deletion requires.
StatusNotifierItem::~StatusNotifierItem() = default;

ops::TextResult<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(const TrayIcon& icon,
                                                                                Callbacks callbacks) {
  auto impl = std::make_unique<Impl>();
  GError* error = nullptr;
  impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!impl->bus) {
    std::string reason = "cannot reach the session bus: " + std::string(error ? error->message : "no address");
    if (error) g_error_free(error);
    return reason;
  }
  impl->id = icon.id;
  impl->bus_name = next_bus_name();
  impl->tooltip = icon.tooltip;
  impl->image = icon_image(icon.image_png);
  impl->callbacks = std::move(callbacks);
  // An error returns from here, and the destructor of `impl` undoes what was done so far.
  TRY(impl->export_item());
  // The menu is exported before the name is asked for, so a host that learns of the item finds its
  // menu in place.
  impl->export_menu(icon.menu);
  impl->own_name();
  // Asked directly because the watch reports only once the main loop runs, while `hosted` must be
  // right as soon as the item is returned.
  impl->watcher_present = watcher_on_bus(impl->bus);
  // The pointer stays valid after the move below: the ownership moves, not the object.
  impl->watch_id = g_bus_watch_name_on_connection(impl->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  on_watcher_appeared, on_watcher_vanished, impl.get(), nullptr);
  return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(impl)));
}

const std::string& StatusNotifierItem::id() const { return impl_->id; }

bool StatusNotifierItem::hosted() const { return impl_->watcher_present; }

const std::string& StatusNotifierItem::bus_name() const { return impl_->bus_name; }

// A repeated call with the same value does nothing. Hiding gives up only the name; the object, the
// menu and the watch remain, so showing again is just taking the name.
void StatusNotifierItem::set_visible(bool shown) {
  if (shown == (impl_->owner_id != 0)) return;
  if (shown) {
    impl_->own_name();
    return;
  }
  g_bus_unown_name(impl_->owner_id);
  impl_->owner_id = 0;
  // Cleared by hand, as giving up the name ourselves brings no loss report. Left true, it would
  // let a newly started watcher be sent a hidden item.
  impl_->name_held = false;
}

void StatusNotifierItem::leave() {
  impl_->take_off_bus();
  // Calls the bus handed to the main loop before the objects went, a menu's `Event` among
  // them, wait there: they are run (and answered) now. A loop that always has more to do is
  // left after a bounded number of turns.
  constexpr int kMostTurns = 200;
  // These turns don't block, and they run whatever is waiting on the main loop, not just calls
  // from the bus.
  for (int turn = 0; turn < kMostTurns && g_main_context_pending(nullptr); ++turn) {
    g_main_context_iteration(nullptr, FALSE);
  }
  // Answers are written by the connection's own thread: a program that ends at once would end
  // them unsent.
  g_dbus_connection_flush_sync(impl_->bus, nullptr, nullptr);
}

// An unchanged label sends no signal. The new one is stored first, so a host that reads the
// property on the signal gets it.
void StatusNotifierItem::set_label(std::string label) {
  if (label == impl_->label) return;
  impl_->label = std::move(label);
  impl_->emit("XAyatanaNewLabel", g_variant_new("(ss)", impl_->label.c_str(), ""));
}

void StatusNotifierItem::set_tooltip(std::string tooltip) {
  if (tooltip == impl_->tooltip) return;
  impl_->tooltip = std::move(tooltip);
  // The signal carries no text: a host has to read `ToolTip` again, which is why the new text is
  // stored before this.
  impl_->emit("NewToolTip");
}

}  // namespace quorvel::desktop::shell
