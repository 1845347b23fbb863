#pragma once
// What the devices stage of a scan found: simulators, emulators and phones with their apps, and
// the installed simulator runtimes. Every device reader fills these records and the scan report
// writes them. There is no reader of them: the report is written, never read back.
//
// JSON: every key of every record is written, in the order the fields are declared below; an
// absent value is `null`, an empty list `[]`. A path that is not valid UTF-8 fails the whole
// write with "path contains invalid UTF-8 characters" rather than writing a lossy path.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvel/core/json.h"

namespace quorvel::devices {

enum class DeviceKind { simulator, emulator, phone };

// Operating-system family, in this order.
enum class Platform { ios, watchos, tvos, visionos, android };

enum class DeviceState { running, off, unavailable };

// Names as written in JSON: "simulator", "ios", "running"...
std::string_view json_name(DeviceKind kind);
std::string_view json_name(Platform platform);
std::string_view json_name(DeviceState state);

// The platform as shown in names: "iOS", "watchOS", "tvOS", "visionOS", "Android".
std::string_view display_name(Platform platform);

// The local project an app was built from.
struct ProjectMatch {
  std::filesystem::path root;                 // project folder
  std::string name;                           // project name
  std::optional<std::filesystem::path> file;  // the file in the project that names the app's id
  // Whether the project still exists: always true for a project file found in a repository;
  // for a simulator build, whether the build's workspace or project path can still be read.
  bool exists = true;

  bool operator==(const ProjectMatch&) const = default;
};

// One app on a device.
struct App {
  std::string id;                         // bundle identifier or application id
  std::optional<std::string> name;        // display name
  std::optional<std::string> version;     // as the device reports it
  std::optional<std::uint64_t> bytes;       // the app itself
  std::optional<std::uint64_t> data_bytes;  // its data
  std::optional<std::int64_t> installed_ms;  // installation or last update
  std::optional<bool> debuggable;            // Android
  std::optional<ProjectMatch> project;       // the local project it was built from
  std::optional<std::string> tool;           // the developer tool this app is, when it is one

  bool operator==(const App&) const = default;
};

// How a device's app list was obtained; written as an object tagged by "kind".
namespace apps_read {
struct Disk {  // read from the device's files on this machine (simulators)
  bool operator==(const Disk&) const = default;
};
struct Live {  // read from the running device at that time
  std::int64_t at_ms = 0;
  bool operator==(const Live&) const = default;
};
struct Earlier {  // remembered from an earlier reading
  std::int64_t at_ms = 0;
  bool started = false;  // this program started the emulator for that reading
  bool operator==(const Earlier&) const = default;
};
struct Never {
  bool operator==(const Never&) const = default;
};
struct Unreadable {  // reading failed
  std::string why;
  bool operator==(const Unreadable&) const = default;
};
}  // namespace apps_read

using AppsRead =
    std::variant<apps_read::Disk, apps_read::Live, apps_read::Earlier, apps_read::Never, apps_read::Unreadable>;

// The tag written under "kind": "disk", "live", "earlier", "never" or "unreadable".
std::string_view kind_name(const AppsRead& read);

// One simulator, emulator or phone.
struct Device {
  // "emulator:" + AVD name, "simulator:" + UDID, "phone:" + device identifier, or
  // "phone:android:" + adb serial.
  std::string id;
  DeviceKind kind = DeviceKind::simulator;
  Platform platform = Platform::ios;
  std::string name;
  std::string os;                              // system and version as shown to the user
  std::optional<std::string> model;            // none for emulators
  std::optional<std::filesystem::path> path;   // the device's folder on this machine
  std::uint64_t bytes = 0;                     // that folder's measured size; 0 when unmeasured
  DeviceState state = DeviceState::off;
  std::optional<std::int64_t> last_used_ms;
  std::vector<App> apps;
  AppsRead apps_read = apps_read::Never{};
  std::optional<std::string> runtime;                  // simulator runtime identifier
  std::optional<std::filesystem::path> launched_from;  // emulator: its last launcher's folder
  std::optional<std::uint64_t> snapshot_bytes;         // emulator: its quick-boot snapshot
  std::optional<std::filesystem::path> definition;     // emulator: its .ini file
  std::optional<std::string> read_error;  // why the last app reading failed, when newer than the apps

  bool operator==(const Device&) const = default;
};

// One installed simulator runtime.
struct SimRuntime {
  std::string id;
  std::string identifier;
  Platform platform = Platform::ios;
  std::string name;
  std::optional<std::string> build;
  std::uint64_t bytes = 0;
  std::optional<std::int64_t> last_used_ms;
  std::uint64_t devices = 0;  // simulators that use it
  bool deletable = false;

  bool operator==(const SimRuntime&) const = default;
};

// The result of the devices stage.
struct DeviceReport {
  std::vector<Device> devices;
  std::vector<SimRuntime> runtimes;

  bool operator==(const DeviceReport&) const = default;
};

// The measuring function device readers are given: a folder's size in bytes, or none when it
// can't be measured. Supplied by the caller (the scan's measurer).
using Measure = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// JSON writers. A failure (a path or text that is not valid UTF-8) sticks in the writer and
// fails its `finish`.
// The key of the first field of `device` whose path or text can't be written (it is not
// UTF-8), in the order the device is written ("name", "launched_from", "apps"...); none when the
// whole device writes.
std::optional<std::string_view> unwritable_field(const Device& device);

void write_json(core::JsonWriter& w, const ProjectMatch& match);
void write_json(core::JsonWriter& w, const App& app);
void write_json(core::JsonWriter& w, const AppsRead& read);
void write_json(core::JsonWriter& w, const Device& device);
void write_json(core::JsonWriter& w, const SimRuntime& runtime);
void write_json(core::JsonWriter& w, const DeviceReport& report);

// The compact JSON text of the report, or the serialization error of the first bad value.
core::Result<std::string> to_json_text(const DeviceReport& report);

}  // namespace quorvel::devices
