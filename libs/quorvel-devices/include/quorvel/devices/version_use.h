#pragma once
// Which toolchain versions the scanned projects, the emulators, the version managers and the
// paired devices still use, read once per scan; with the version key, the two folder-time
// functions and the small readers of Gradle and `.ini` files the version rules share.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/json.h"
#include "quorvel/safety/context.h"
#include "quorvel/safety/version_rule.h"
#include "quorvel/devices/apple_phones.h"
#include "quorvel/devices/runtimes.h"

namespace quorvel::devices {

using safety::VersionKind;
using safety::VersionStatus;

// A version as numbers: compared element by element, a longer key greater than its prefix.
using VersionKey = std::vector<std::uint64_t>;

// Each maximal run of ASCII digits, in order; a run too large for 64 bits counts as the
// largest 64-bit number. Text without digits gives an empty key.
VersionKey version_key(std::string_view text);

// Either what a source gave or the plain-English problem that stopped its reading.
template <class T>
using OrProblem = std::variant<T, std::string>;

// Sorted by byte value, each text once.
using TextSet = std::set<std::string>;

// Android SDK parts that the projects' build files name.
struct AndroidUse {
  TextSet ndk_versions;
  TextSet build_tools;
  TextSet compile_sdks;
  bool ndk_unpinned = false;          // a build file uses the NDK without a literal version
  bool build_tools_unpinned = false;  // an Android module names no build-tools version
  bool platform_unpinned = false;     // an Android module names no literal compile SDK

  bool operator==(const AndroidUse&) const = default;
};

// A physical device paired with this Mac that connected in the last 90 days.
struct PairedDevice {
  std::string platform;  // as the device reports it: iOS, iPadOS, watchOS, xrOS...
  VersionKey version;    // of its OS version

  bool operator==(const PairedDevice&) const = default;
};

// Asks the device tool for its list of paired devices with these arguments; answers its JSON
// document, or none when the tool is missing, fails or prints something unreadable.
using DeviceSource =
    std::function<std::optional<core::Json>(const std::vector<std::string>& args, const core::CancellationToken&)>;

// The source that knows no devices, for callers that must not run devicectl.
std::optional<core::Json> no_paired_devices(const std::vector<std::string>& args, const core::CancellationToken&);

// Made by `read`, then only read: shared by every assessment of a scan without locking.
struct VersionUse : safety::VersionCheck {
  // Gradle versions named by the projects' `gradle-wrapper.properties`; the walk's problem.
  OrProblem<TextSet> gradle_wrappers;
  // System-image folders the virtual devices use, relative to the SDK folder when inside it.
  OrProblem<TextSet> avd_images;
  runtimes::RuntimeUse runtimes;
  std::filesystem::path home;
  std::vector<PairedDevice> paired_devices;
  // SDK parts the projects' build files name; the walk's problem.
  OrProblem<AndroidUse> android;
  std::int64_t now_ms = 0;
  // Gradle versions installed with Homebrew (under the system root) or SDKMAN.
  TextSet gradle_installs;

  // Walks the project folders (6 levels of folders, skipping hidden and dependency or build
  // folders), then reads the Gradle installs, the virtual devices under `.android/avd`, the
  // runtime pins of the home folder and, only for the real user's home with Xcode's folder
  // present, the devices `devices` reports (devicectl's device list unless told otherwise).
  // Never fails: a problem stays in its part.
  static VersionUse read(const std::filesystem::path& home, const std::vector<std::filesystem::path>& projects,
                         std::int64_t now_ms, const DeviceSource& devices = devices::phones::devicectl);

  // The first stored problem: the wrappers', the images', then the runtime record's two.
  std::optional<std::string> issue() const;

  // Whether the version folder at `path`, a child of a catalogue entry with the rule `kind`,
  // is still in use; `manager` counts only for a runtime rule. A last component that is not
  // UTF-8 is `Unknown`. Reads the file system afresh and keeps nothing.
  VersionStatus status(VersionKind kind, runtimes::VersionManager manager,
                       const std::filesystem::path& path) const override;

  // `read` with devicectl's device list, as a safety context reads the version use when its
  // slot is still empty.
  static safety::SafetyContext::VersionReading reader();

  // Whether Gradle `version` is in use: named by a project's wrapper, installed with Homebrew
  // or SDKMAN, the newest version in the Gradle home, or used in the last 30 days there.
  VersionStatus gradle_status(std::string_view version) const;
};

// The value of the first line "key = value" whose trimmed left side is `key` and whose trimmed
// right side is not empty. Lines split at line feeds (a carriage return before one dropped),
// each at its first "="; white space is Unicode's.
std::optional<std::string> ini_value(std::string_view text, std::string_view key);

// The Gradle version a `gradle-wrapper.properties` names in its first distributionUrl line
// (".../gradle-8.7-bin.zip" gives 8.7); none when that line gives no such name.
std::optional<std::string> wrapper_version(std::string_view text);

// Adds what one Gradle script, version catalogue or properties file names to `use` and raises
// its flags; flags once raised stay raised.
void read_build_file(std::string_view text, AndroidUse& use);

namespace versions {

// When the tree at `path` last changed, looking `depth` levels down: the newest modification
// time of the path itself and of every entry, links never followed. None when the path can't
// be read, or can't be listed while `depth` is above 0 (a plain file too); a subfolder that
// can't be listed adds nothing, not even its own time.
std::optional<std::int64_t> last_change(const std::filesystem::path& path, std::uint32_t depth);

// The same walk, where entries that are not folders count the later of their modification
// and access times.
std::optional<std::int64_t> last_use(const std::filesystem::path& path, std::uint32_t depth);

// The version a package manager's install folder names: the name before its first "_"
// (Homebrew's revision, as in 8.7_1), all of it when there is none; none when the name is not
// UTF-8.
std::optional<std::string> installed_version_name(std::string_view name);

}  // namespace versions

}  // namespace quorvel::devices
