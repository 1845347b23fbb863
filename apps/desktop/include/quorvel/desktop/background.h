#pragma once
// What the desktop's background work lends the shell before it exists: each hook is installed
// once, at start, by the part of the program that owns it; until then it does nothing useful.
// Tests install their own.
//
// Threads: `install` is meant for start-up, before other threads ask; `hooks` may be called
// from any thread and gives a copy.

#include <functional>
#include <string>

#include "quorvel/adapters/context.h"
#include "quorvel/desktop/settings.h"

namespace quorvel::desktop::shell {
class App;
}

namespace quorvel::desktop::background {

struct Hooks {
  // The system's language as one of the supported language codes; "en" until installed.
  std::function<std::string()> macos_language = [] { return std::string("en"); };

  // Matches the start-at-login item and the tray icon to `background`; `has_rules` is true when
  // the settings hold at least one cleaning rule. Reports nothing. Does nothing until installed.
  std::function<void(shell::App& app, const Background& background, bool has_rules)> apply =
      [](shell::App&, const Background&, bool) {};
  // Start the scheduler thread / the agent-request thread with their own copy of the context
  // and return at once. Do nothing until installed.
  std::function<void(adapters::Context context, shell::App& app)> start_scheduler = [](adapters::Context, shell::App&) {};
  std::function<void(adapters::Context context, shell::App& app)> start_agent_requests = [](adapters::Context,
                                                                                            shell::App&) {};
};

// Replaces the installed hooks; an empty one falls back to its default.
void install(Hooks hooks);

// The installed hooks.
Hooks hooks();

}  // namespace quorvel::desktop::background
