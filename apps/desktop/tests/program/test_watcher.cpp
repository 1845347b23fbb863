// A tray host's watcher for the program tests: owns org.kde.StatusNotifierWatcher on the session
// bus and prints "registered {service}" on standard output for every item that registers with
// it. Runs until it is ended; exits 1 when the name can't be taken.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// Plays the tray host's side of item registration on GLib's main loop. main parses the interface
// description and asks for the bus name; on_bus then exports the object, and on_name reports that
// the name is held. From there on_method adds item names to the shared list, which on_property
// serves back. on_lost is what ends the loop.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

// Owns its strings through g_free. main creates it before the loop starts, since both D-Bus
// handlers use it without a null check.
GPtrArray* items = nullptr;

void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* args, GDBusMethodInvocation* invocation, gpointer) {
  const gchar* service = nullptr;
  // "&s" borrows the string from args, so the list has to store a copy of its own.
  g_variant_get(args, "(&s)", &service);
  // A host registration skips this branch: it gets the same empty reply and leaves no trace.
  if (std::string(method) == "RegisterStatusNotifierItem") {
    // An item may give its bus name or only its object path.
    std::string name = service[0] == '/' ? sender : service;
    g_ptr_array_add(items, g_strdup(name.c_str()));
    std::printf("registered %s\n", name.c_str());
    // Output to a pipe is block buffered; without the flush a waiting reader would not see the
    // line yet.
    std::fflush(stdout);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                      gpointer) {
  std::string property = name;
  if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (property == "ProtocolVersion") return g_variant_new_int32(0);
  // The pointer array has no terminating null, so the length must be passed. Before the first
  // registration it is 0, which gives an empty list.
  return g_variant_new_strv(reinterpret_cast<const gchar* const*>(items->pdata), static_cast<gssize>(items->len));
}

const GDBusInterfaceVTable kVTable = {on_method, on_property, nullptr, {}};

void on_bus(GDBusConnection* bus, const gchar*, gpointer data) {
  auto* node = static_cast<GDBusNodeInfo*>(data);
  // GLib calls this before it requests the name, so a client that sees the name appear finds the
  // object already there.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &kVTable, nullptr, nullptr,
                                    nullptr);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("watching\n");
  std::fflush(stdout);
}

// GLib also calls this when no bus connection could be made, and when a name once held is lost.
void on_lost(GDBusConnection*, const gchar*, gpointer data) {
  std::fputs("test watcher: the name org.kde.StatusNotifierWatcher can't be taken\n", stderr);
  g_main_loop_quit(static_cast<GMainLoop*>(data));
}

}  // namespace

int main() {
  items = g_ptr_array_new_with_free_func(g_free);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  struct Data {
    GDBusNodeInfo* node;
    GMainLoop* loop;
  } data{node, loop};
  // The callbacks get a pointer into main's stack frame, which stays valid because main blocks in
  // the loop below.
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* bus, const gchar* name, gpointer d) { on_bus(bus, name, static_cast<Data*>(d)->node); },
      [](GDBusConnection* bus, const gchar* name, gpointer) { on_name(bus, name, nullptr); },
      [](GDBusConnection* bus, const gchar* name, gpointer d) { on_lost(bus, name, static_cast<Data*>(d)->loop); },
      &data, nullptr);
  g_main_loop_run(loop);
  return 1;
}
