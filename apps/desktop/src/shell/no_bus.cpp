/*
 * Works out from the environment whether the user has a session bus, and records the lack of one
 * as a marker address in DBUS_SESSION_BUS_ADDRESS, which without_session_bus later compares with.
 */
#include "quorvel/desktop/shell/no_bus.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace quorvel::desktop::shell {
namespace {

bool set(const char* value) { return value != nullptr && *value != '\0'; }

// The user's own bus, where a session manager puts it without naming it.
bool user_bus() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!set(runtime) || runtime[0] != '/') return false;
  const std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  // lstat doesn't follow links, so a symbolic link named "bus" doesn't count.
  return ::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

void keep_from_starting_a_bus() {
  if (set(std::getenv("DBUS_SESSION_BUS_ADDRESS")) || user_bus()) return;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", std::string(kNoSessionBus).c_str(), 1);
}

bool without_session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && address == kNoSessionBus;
}

}  // namespace quorvel::desktop::shell
