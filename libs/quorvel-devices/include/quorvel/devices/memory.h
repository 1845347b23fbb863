#pragma once
// The remembered-devices file `devices.json`: what was last read from each Android emulator's
// apps, and the last failure to read each one, so a closed emulator's apps can be shown without
// starting it.
//
// The file is one JSON object {"emulators": {name: Remembered}, "failures": {name: Failure}},
// keys in the orders below, indented by two spaces, without a final line feed. Loading never
// fails: anything that is not exactly this shape reads as an empty `Memory`. Saving replaces the
// file whole through a unique temporary sibling, so a reader sees the old file or the new one
// and two programs saving at once never mix their texts.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/result.h"
#include "quorvel/devices/report.h"

namespace quorvel::devices::memory {

// One app as remembered: what `from_app` keeps of an `App`.
struct RememberedApp {
  std::string id;  // the package name
  std::optional<std::string> version;
  std::optional<std::int64_t> installed_ms;  // last install or update on the device
  std::optional<bool> debuggable;

  // The id, version, install time and debuggable flag of `app`, copied; nothing else of it.
  static RememberedApp from_app(const App& app);

  bool operator==(const RememberedApp&) const = default;
};

// What was read from one emulator.
struct Remembered {
  std::int64_t read_at_ms = 0;  // when the apps were read
  bool started = false;         // this program started the emulator to read them
  std::vector<RememberedApp> apps;
  std::optional<std::int64_t> last_used_ms;               // the user's last use, before any start of ours
  std::optional<std::filesystem::path> launched_from;    // who last launched it, when known

  bool operator==(const Remembered&) const = default;
};

// The last failure to read one emulator.
struct Failure {
  std::int64_t at_ms = 0;
  std::string why;

  bool operator==(const Failure&) const = default;
};

// Why a save failed: the system's error (its number and text, "Not a directory (os error 20)").
struct SaveError {
  int os_error = 0;
  std::string message;

  bool operator==(const SaveError&) const = default;
};

// A record a save left out because it can't be written: a name, path or text in it is not
// UTF-8.
struct LeftOut {
  std::string name;   // the virtual device's name, as its bytes
  std::string field;  // the first key at fault: "name", "launched_from", "apps" or "why"

  bool operator==(const LeftOut&) const = default;
};

// The text of the file and the records left out of it: emulators then failures, each in name
// order.
struct Rendered {
  std::string text;
  std::vector<LeftOut> left_out;
};

// The whole file. Both maps are keyed by virtual-device name, in byte order.
struct Memory {
  std::map<std::string, Remembered> emulators;
  std::map<std::string, Failure> failures;

  // The file at `path`; empty when it is missing, not a regular file, unreadable, not JSON, names
  // a key twice in one object, misses a required key or holds a value of the wrong type. Keys it
  // does not know are ignored at every level.
  static Memory load(const std::filesystem::path& path);

  // Creates the parent folders, renders the file text and replaces `path` with it through a
  // fresh temporary sibling that is written, flushed and renamed; the sibling is removed when
  // any step fails. Answers the records left out: one that can't be written costs only itself.
  quorvel::Result<std::vector<LeftOut>, SaveError> save(const std::filesystem::path& path) const;

  // The file text `save` writes, without the records that can't be written.
  Rendered render() const;

  bool operator==(const Memory&) const = default;
};

}  // namespace quorvel::devices::memory
