#pragma once
// The 44 IPC commands the interface calls: each one's argument keys and types, whether it runs
// on the main thread or as a task on the run-time, and whether its body is handed the shared
// state, the application handle, both or neither.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvel::desktop::dispatch {

// How an argument is read from its JSON value.
enum class ArgType : std::uint8_t {
  boolean,
  text,
  u32,             // an integer from 0 to 2^32 - 1
  u64,             // an integer from 0 to 2^64 - 1
  i64,             // a journal id
  i64_list,        // a list of journal ids
  settings,        // a `Settings` record
  selection_list,  // a list of `Selection`, each an object or an array of two to four values
  disposal,        // "trash" or "delete"
  rule,            // a `Rule` record
  panel_action,    // "open", "scan", "clean", "quit" or "stop"
  privacy_pane,    // "full_disk_access" or "files_and_folders"
};

struct ArgSpec {
  std::string_view key;  // camelCase
  ArgType type;
  bool optional = false;  // absent or null gives no value
};

enum class Runs : std::uint8_t { main, runtime };

// What the dispatcher hands the body besides the arguments.
enum class Needs : std::uint8_t { neither, state, app, both };

struct CommandSpec {
  std::string_view name;
  std::span<const ArgSpec> args;
  Runs runs;
  Needs needs;

  bool needs_state() const { return needs == Needs::state || needs == Needs::both; }
  bool needs_app() const { return needs == Needs::app || needs == Needs::both; }
};

// The 44 commands in the order of the interface's command table.
std::span<const CommandSpec> commands();

// The command named exactly `name` (bytes compared, case-sensitive), or null.
const CommandSpec* find_command(std::string_view name);

}  // namespace quorvel::desktop::dispatch
