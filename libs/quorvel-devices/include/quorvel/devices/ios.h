#pragma once
// The simulators Xcode keeps (iPhone, iPad, Apple Watch, Apple TV and Vision Pro) and the
// simulator runtimes installed for them, read from simctl's two JSON lists through `xcrun`. Each
// simulator becomes a `Device` of kind simulator with its apps read from its data folder; each
// runtime image a `SimRuntime`. Nothing here changes anything on disk.
//
// simctl's documents are read strictly on the keys listed below and loosely on everything else:
// a listed key named twice in one object, a listed key whose value has the wrong JSON type (null
// included) or a required key missing makes the whole document unreadable; other keys are
// ignored whatever they hold. Where an object maps names to records, a name given twice keeps
// its last record, but every record must still read.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/devices/report.h"

namespace quorvel::devices::ios {

// One simulator of the device list.
struct SimDevice {
  std::string udid;                               // required
  std::string name;                               // "" when missing
  std::string state;                              // "" when missing
  std::optional<bool> is_available;               // isAvailable; counts as true when missing
  std::optional<std::filesystem::path> data_path;  // dataPath
  std::optional<std::uint64_t> data_path_size;     // dataPathSize
  std::optional<std::string> last_used_at;         // lastUsedAt, ISO 8601
  std::optional<std::string> device_type_identifier;  // deviceTypeIdentifier

  bool operator==(const SimDevice&) const = default;
};

// The output of "simctl list devices -j": the simulators under each runtime identifier, the
// identifiers in byte order.
struct DeviceList {
  std::map<std::string, std::vector<SimDevice>> devices;  // required

  // The document `text`; none when it is unreadable.
  static std::optional<DeviceList> parse(std::string_view text);

  bool operator==(const DeviceList&) const = default;
};

// One installed runtime image of "simctl runtime list -j".
struct RuntimeImage {
  std::string identifier;                          // required
  std::optional<std::string> runtime_identifier;   // runtimeIdentifier; the image is skipped without it
  std::optional<std::string> platform_identifier;  // platformIdentifier
  std::optional<std::string> version;
  std::optional<std::string> build;
  std::uint64_t size_bytes = 0;                    // sizeBytes
  std::optional<std::string> last_used_at;         // lastUsedAt, ISO 8601
  bool deletable = false;

  // The runtime list `text`, one object whose values are images, in byte order of its keys;
  // none when it is unreadable.
  static std::optional<std::vector<RuntimeImage>> parse_list(std::string_view text);

  bool operator==(const RuntimeImage&) const = default;
};

// The platform a runtime identifier names and its name as shown: the part after the last "."
// splits at its first "-" into family and version; iOS, watchOS, tvOS, xrOS and visionOS give
// their platform and its display name, any other family no platform and its own text. A
// version follows after a space with its "-" turned into ".": "...SimRuntime.iOS-17-2" gives
// iOS and "iOS 17.2", "...xrOS-1-0" gives visionOS and "visionOS 1.0".
struct RuntimeName {
  std::optional<Platform> platform;
  std::string name;

  bool operator==(const RuntimeName&) const = default;
};
RuntimeName runtime_name(std::string_view runtime_identifier);

// The simulator `sim` listed under `runtime_identifier` as a `Device`: its apps read from its
// data folder with `measure`, its size simctl's `dataPathSize` or else the measured data folder.
Device device(const std::string& runtime_identifier, const SimDevice& sim, const Measure& measure);

// The runtime images of the runtime list `text`, each with the number of simulators `devices`
// holds under its runtime identifier; sorted by platform, then by runtime identifier in byte
// order. Images without a runtime identifier or a platform are left out; an unreadable text
// gives an empty list.
std::vector<SimRuntime> parse_runtimes(std::string_view text, const DeviceList& devices);

// What `discover` found.
struct Simulators {
  std::vector<Device> devices;
  std::vector<SimRuntime> runtimes;

  bool operator==(const Simulators&) const = default;
};

// Runs `xcrun simctl list devices -j` and `xcrun simctl runtime list -j` (the program from the
// fixed tool folders) and makes every simulator and runtime. None when xcrun is not found or the
// device list can't be had or read; a runtime list that can't be had or read leaves the
// runtimes empty. The token ends a running command and is tested before each simulator: once it
// is set, the simulators made so far are kept and no more are made.
std::optional<Simulators> discover(const Measure& measure, const core::CancellationToken& token);

}  // namespace quorvel::devices::ios
