#pragma once
// A private session bus for tests that talk D-Bus: a `dbus-daemon` of its own, listening on a
// socket in a fresh temporary folder, with no service activation (nothing installed on the
// machine joins it), and `DBUS_SESSION_BUS_ADDRESS` pointing at it for as long as it runs.
//
// Linking session_bus.cpp into a test program starts one bus for the whole program before its
// first test (so GTK, WebKit and GLib's shared session connection all use it) and stops it
// after the last one. Tests reach it through `program_bus()`.
//
// GLib makes its shared session connection once per process and, by default, ends the process
// when that connection closes: the program's bus makes it at start, tells it not to, and
// closes it before the bus stops. It stays the program bus's: a second `SessionBus` a test
// starts is reached only through `connect()`. A test's own servers and clients (a watcher, a
// notification server) use connections of their own from `connect()`, as another program would.

#include <gio/gio.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "quorvel/ops/text_result.h"
#include "testkit.h"

namespace quorvel::desktop::testbus {

class SessionBus {
 public:
  // Starts the daemon and waits for it to print its address; sets `DBUS_SESSION_BUS_ADDRESS`.
  // Fails when `dbus-daemon` can't be started or prints no address.
  static ops::TextResult<std::unique_ptr<SessionBus>> start();
  // Stops the daemon, puts the variable back as it was and removes the folder.
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // The address the daemon printed ("unix:path=/tmp/.../bus,guid=...").
  const std::string& address() const { return address_; }
  // The bus's id, the guid part of its address.
  const std::string& guid() const { return guid_; }
  pid_t pid() const { return pid_; }

  // A new connection of its own to this bus, registered with it (a unique name), or null with
  // the failure added to the running test. The caller unrefs it.
  GDBusConnection* connect() const;

 private:
  SessionBus() = default;
  void stop();

  std::unique_ptr<testkit::TempDir> dir_;
  std::string address_;
  std::string guid_;
  pid_t pid_ = -1;
  std::optional<std::string> old_address_;
};

// The bus the whole test program runs on; null before the program's first test or when it
// could not be started (every test then fails in its set-up).
SessionBus* program_bus();

// Waits, running the default main context, until `name` has an owner on `connection`'s bus
// (with `owned` false: has none) or `seconds` pass; whether it came to that.
bool wait_for_owner(GDBusConnection* connection, const char* name, bool owned = true, int seconds = 60);

}  // namespace quorvel::desktop::testbus
