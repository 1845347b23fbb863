#pragma once
// What the shipped program puts together at start: every command body and the background hooks.
// The test host does the same when asked, so tests of the interface meet the real program.

#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/shell/app.h"

namespace quorvel::desktop::program {

// Binds the body of every command the program has. Call once per dispatcher, before it serves.
void bind_commands(dispatch::Dispatcher& dispatcher, const shell::AppConfig& config);

// Installs the program's background hooks (scheduler, agent requests, start-at-login and tray,
// the system language). Call at start, before the setup step.
void install_hooks();

}  // namespace quorvel::desktop::program
