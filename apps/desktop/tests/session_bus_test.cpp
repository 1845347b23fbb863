// The private session bus the GTK tests run on: the program's own, reachable, and a second one
// that goes away whole when it ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "gtk/session_bus.h"

namespace quorvel::desktop::testbus {
namespace session_bus_test {

// The names the bus at `connection` can start on demand.
std::vector<std::string> activatable(GDBusConnection* connection) {
  // The call blocks for at most 5000 ms. No error is collected, so a failure shows only as a null
  // reply.
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  std::vector<std::string> names;
  // A failed call yields a made-up entry, so a caller expecting an empty list fails instead of
  // taking silence for "nothing to start".
  if (!reply) return {"(no reply)"};
  GVariantIter* it = nullptr;
  const char* name = nullptr;
  g_variant_get(reply, "(as)", &it);
  // "&s" lends a pointer into the reply, so each name is copied into the vector before the reply
  // is released.
  while (g_variant_iter_next(it, "&s", &name)) {
    if (std::string_view(name) != "org.freedesktop.DBus") names.emplace_back(name);
  }
  g_variant_iter_free(it);
  g_variant_unref(reply);
  return names;
}

TEST(SessionBus, TheProgramRunsOnItsOwnBusThatStartsNothingOnDemand) {
  auto* bus = program_bus();
  ASSERT_NE(bus, nullptr);
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  EXPECT_EQ(std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")), bus->address());
  EXPECT_FALSE(bus->guid().empty());
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(shared, nullptr);
  // The GUID comes from the server that answered, so this checks the connection itself and not
  // just the address in the environment.
  EXPECT_EQ(std::string(g_dbus_connection_get_guid(shared)), bus->guid());
  EXPECT_EQ(activatable(shared), std::vector<std::string>{});
  g_object_unref(shared);
}

TEST(SessionBus, AConnectionOfItsOwnSeesNamesOthersTake) {
  GDBusConnection* one = program_bus()->connect();
  GDBusConnection* two = program_bus()->connect();
  ASSERT_TRUE(one && two);
  // Owning a name completes asynchronously, so the test waits for the second connection to see it.
  guint id = g_bus_own_name_on_connection(one, "org.example.QuorvelBusTest", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                          nullptr, nullptr, nullptr);
  EXPECT_TRUE(wait_for_owner(two, "org.example.QuorvelBusTest"));
  g_bus_unown_name(id);
  EXPECT_TRUE(wait_for_owner(two, "org.example.QuorvelBusTest", false));
  g_object_unref(one);
  g_object_unref(two);
}

TEST(SessionBus, ASecondBusEndsWithItsDaemonAndPutsTheAddressBack) {
  // Copied into a string because the variable changes while the second bus runs.
  std::string before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  pid_t pid = -1;
  std::string address;
  {
    // The inner block bounds the second bus's life; its pid and address are copied out for the
    // checks after it.
    auto second = SessionBus::start();
    ASSERT_TRUE(second) << second.error();
    pid = (*second)->pid();
    address = (*second)->address();
    EXPECT_NE(address, before);
    EXPECT_EQ(std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")), address);
    GDBusConnection* c = (*second)->connect();
    ASSERT_NE(c, nullptr);
    g_object_unref(c);
  }
  EXPECT_EQ(std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")), before);
  // Signal 0 delivers nothing and only asks whether the process exists. A child that had exited
  // but was not yet reaped would still give 0, so -1 needs both.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(g_dbus_connection_new_for_address_sync(address.c_str(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT,
                                                   nullptr, nullptr, nullptr),
            nullptr);
  // The program's shared connection was to the other bus and stays open.
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(shared, nullptr);
  EXPECT_FALSE(g_dbus_connection_is_closed(shared));
  g_object_unref(shared);
}

}  // namespace session_bus_test
}  // namespace quorvel::desktop::testbus
