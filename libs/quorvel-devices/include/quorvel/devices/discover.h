#pragma once
// The devices stage of a scan: the project index, then simulators, Android emulators and
// connected phones, the remembered-devices file kept up to date, every app matched to a local
// project or a known test tool, and the devices in their shown order.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/process.h"
#include "quorvel/devices/projects.h"
#include "quorvel/devices/report.h"

namespace quorvel::devices {

// What the scan hands to the stage. The process table is borrowed for the call.
struct DiscoverInput {
  std::filesystem::path home;
  std::vector<std::filesystem::path> repositories;  // given to the project index
  std::vector<std::filesystem::path> roots;         // the scan's root folders
  const core::ProcessTable& processes;              // read with argument vectors
  Measure measure;                                  // bytes deleting a folder frees, or none
  std::optional<std::filesystem::path> memory_path;  // the remembered-devices file; none: nothing remembered
  std::int64_t now_ms = 0;                           // taken when the stage begins
};

// The stage's result: the report and problem texts for the scan's non-fatal issues.
struct Discovery {
  DeviceReport report;
  std::vector<std::string> problems;
};

// Runs the stage on the caller's thread. Never fails: each reader reports its trouble inside the
// devices it gives or leaves devices out; a failed save of the remembered devices adds
// "{path}: {error}" to the problems. With QUORVEL_TIMING set, writes one "timing: devices" line
// per step to standard error.
Discovery discover(const DiscoverInput& input, const core::CancellationToken& token);

// Sets each app's `tool`, and `project` when it is no tool, then orders the apps: no tool first,
// then with a project first, then by lower-cased name (or id).
void match_apps(Device& device, const projects::Index& index);

// The test or preview tool an app id belongs to ("Expo Go", "Maestro", "Appium", "AndroidX
// Test"), compared exactly; none for other ids.
std::optional<std::string> tool_name(std::string_view id);

// The wanted-app filter of the connected-phone reader: a known tool's app or a local project's.
bool wanted_app(const projects::Index& index, std::string_view id);

// Orders devices as the stage shows them (stable): by platform in `Platform` order, the
// available before the unavailable, the larger before the smaller, then by name's bytes.
void order(std::vector<Device>& devices);

// "1.5ms", "12.0s", "3.0µs": one decimal and the unit that suits the size.
std::string format_duration(std::int64_t nanoseconds);

}  // namespace quorvel::devices
