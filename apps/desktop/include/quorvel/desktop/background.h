#pragma once
// What the desktop's background work lends the shell before it exists: each hook is installed
// once, at start, by the part of the program that owns it; until then it does nothing useful.
// Tests install their own.
//
// Threads: `install` is meant for start-up, before other threads ask; `hooks` may be called
// from any thread and gives a copy.

#include <functional>
#include <string>

namespace quorvel::desktop::background {

struct Hooks {
  // The system's language as one of the supported language codes; "en" until installed.
  std::function<std::string()> macos_language = [] { return std::string("en"); };
};

// Replaces the installed hooks; an empty one falls back to its default.
void install(Hooks hooks);

// The installed hooks.
Hooks hooks();

}  // namespace quorvel::desktop::background
