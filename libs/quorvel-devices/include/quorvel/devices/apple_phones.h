#pragma once
// iPhones, iPads and other Apple devices connected to this machine, reached through Xcode's
// `devicectl` (run through `xcrun`), which writes its result as JSON into a file named on its
// command line. Readers turn that JSON into connected devices and a device's apps.

#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/json.h"
#include "quorvel/devices/report.h"

namespace quorvel::devices::phones {

// One connected physical device.
struct AppleDevice {
  std::string identifier;
  std::string name;                       // the identifier when the device names none
  std::optional<std::string> model;       // marketing name
  std::optional<std::string> os_version;
  Platform platform = Platform::ios;

  bool operator==(const AppleDevice&) const = default;
};

// Runs `xcrun devicectl ARGS --json-output FILE --quiet` (xcrun from the fixed tool folders,
// with the tools' limits and `token`) and gives the JSON it wrote to FILE. FILE lies in a fresh
// private folder (mode 0700) of the temporary folder made for this call alone; the file and the
// folder are removed before returning, whatever happened. None when xcrun is missing, the run
// fails, exits non-zero, times out or is cancelled, or the file can't be read or is not JSON.
std::optional<core::Json> devicectl(const std::vector<std::string>& args, const core::CancellationToken& token);

// The connected physical devices of a "list devices" document (its "/result/devices"), in
// order: only those that are physical, connected and of a known platform, and have an
// identifier. Empty when the document has no device array.
std::vector<AppleDevice> parse_apple_devices(const core::Json& document);

// The apps of an "device info apps" document (its "/result/apps"), in order: when any record
// carries `builtByDeveloper`, only those where it is true; each needs a `bundleIdentifier` that
// looks like an app id; name and version when they are texts. Empty when there is no app array.
std::vector<App> parse_apple_apps(const core::Json& document);

}  // namespace quorvel::devices::phones
