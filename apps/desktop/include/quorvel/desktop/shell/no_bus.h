#pragma once
// A session without a session bus. With no bus named in the environment, GIO and libdbus start
// one of their own (`dbus-launch --autolaunch`), which outlives the program and writes `~/.dbus`
// into the home; so would a program this one starts (gdbus, a mail program). Both programs run
// without a bus then: the launcher hands nothing over and the program has no tray icon. Uses
// the C library alone, so the light launcher can link it.

#include <string_view>

namespace quorvel::desktop::shell {

// The address the environment gets when there is no bus: a transport no D-Bus library knows, so
// every connection to it fails at once and none starts a bus.
inline constexpr std::string_view kNoSessionBus = "disabled:";

// When DBUS_SESSION_BUS_ADDRESS is unset or empty and there is no user bus either (a socket
// `bus` in XDG_RUNTIME_DIR, which the libraries would use), sets it to `kNoSessionBus` for this
// process and what it starts. Call before anything reaches for the bus, on one thread.
void keep_from_starting_a_bus();

// Whether the environment names `kNoSessionBus`.
bool without_session_bus();

}  // namespace quorvel::desktop::shell
