#pragma once
// Android virtual devices (AVDs) of the home folder and the emulators that run them: the AVDs
// from their definition files in `.android/avd`, the running emulators and the adb server from
// the process table, the apps of a running emulator or phone read through adb, when each AVD
// was last used and who launched it last, and the emulator `Device` records of the devices
// stage, with the remembered facts of emulators that are off.
//
// Nothing here changes an emulator or its files: the only commands run are adb queries, each
// through `tools::run` with the adb server's own program.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/process.h"
#include "quorvel/core/result.h"
#include "quorvel/devices/discover.h"
#include "quorvel/devices/memory.h"
#include "quorvel/devices/projects.h"
#include "quorvel/devices/report.h"

namespace quorvel::devices::android {

// One virtual device, from its definition file.
struct Avd {
  std::string name;                         // the definition file's name without ".ini"
  std::filesystem::path ini;                // the definition file in `.android/avd`
  std::filesystem::path folder;             // the AVD's data folder
  std::optional<std::string> display_name;  // config.ini's avd.ini.displayname
  std::optional<std::uint32_t> api;         // the Android API level

  bool operator==(const Avd&) const = default;
};

// What `definitions` found in `.android/avd`.
struct Definitions {
  std::vector<Avd> avds;  // sorted by name, byte order
  // The names of every "{name}.ini" entry of the folder, readable or not; none when the folder
  // exists but can't be listed, empty when it doesn't exist.
  std::optional<std::set<std::string>> present;
};

// One running emulator as the process table shows it.
struct RunningEmulator {
  std::uint32_t pid = 0;
  std::optional<std::uint16_t> port;  // the console port given with -port
  bool read_only = false;             // started with -read-only

  bool operator==(const RunningEmulator&) const = default;
};

// Who launched an emulator last: the launcher's folder and whether it is this program's own.
struct Launch {
  std::filesystem::path path;
  bool own = false;

  bool operator==(const Launch&) const = default;
};

// Whether the AVD name `name` can be handed to the emulator (after "-avd") and matched with the
// name the running device gives back: 1 to 255 bytes of ASCII letters, digits, ".", "_" and "-",
// not starting with "-" (the emulator would read one of its options). Android's own tools make
// no other names; another (a line feed, a blank, bytes of other scripts) may stand for something
// else on the way.
bool passable_name(std::string_view name);

// What an emulator's row says when its name is not `passable_name`.
inline constexpr std::string_view kUnpassableNameText =
    "its name has characters that can't be passed to the emulator, so its apps can't be read while it is closed";

// The AVDs of `home` with the names present in `.android/avd`. Never fails: an unreadable folder
// gives no AVDs; unreadable entries, unreadable definition files and definitions whose folder
// is missing are left out. A definition's folder counts only when it is a folder (not a link)
// named "*.avd" holding config.ini, inside `.android` with every link resolved.
Definitions definitions(const std::filesystem::path& home);

// The AVDs of `home`, sorted by name; `definitions(home).avds`.
std::vector<Avd> list(const std::filesystem::path& home);

// The emulators running in `table` (which must hold argument vectors), by AVD name; the first
// process of a name in pid order wins.
std::map<std::string, RunningEmulator> running(const core::ProcessTable& table);

// The names an emulator may run the AVD data folder `folder` under: the folder's own name
// without ".avd", then every definition in the `avd` folder of the `.android` folder above it
// (links resolved) whose `path` or `path.rel` names the same folder once links are resolved, in
// listing order. A definition may name a folder of any name, so the folder's name alone misses
// emulators started under another. Never fails: what can't be read is passed over.
std::vector<std::string> names_of_folder(const std::filesystem::path& folder);

// The first of `emulators` that runs the AVD data folder `folder` under any of its names, with
// that name; none when none runs it.
std::optional<std::pair<std::string, RunningEmulator>> running_in_folder(
    const std::map<std::string, RunningEmulator>& emulators, const std::filesystem::path& folder);

// The port adb's server listens on when nothing names another.
inline constexpr std::uint16_t kDefaultAdbPort = 5037;

// The adb program to run and the server it must talk to. adb finds its server by the port in
// ANDROID_ADB_SERVER_PORT (5037 without): a call without the running server's port starts a
// second server on the default one, which stays and takes the USB phones from the first.
struct AdbServer {
  // A program alone talks to the server the environment names.
  AdbServer(std::filesystem::path program, std::optional<std::uint16_t> port = std::nullopt)
      : program(std::move(program)), port(port) {}

  std::filesystem::path program;
  std::optional<std::uint16_t> port;  // set as ANDROID_ADB_SERVER_PORT on every call; none keeps ours

  bool operator==(const AdbServer&) const = default;
};

// The running adb server (an "adb" process with the argument "fork-server"), first in pid
// order, with the port its "-L tcp:PORT" (any host) or "-P PORT" arguments give, 5037 without
// them; none when no server runs. It starts nothing.
std::optional<AdbServer> adb_server(const core::ProcessTable& table);

// Runs adb as `core::tool_exec::run` does, with the server's port in its environment.
std::optional<std::string> adb_run(const AdbServer& adb, const std::vector<std::string>& args,
                                   const core::CancellationToken& token);

// Runs adb as `run_until` does, with the server's port in its environment.
std::optional<std::string> adb_until(const AdbServer& adb, const std::vector<std::string>& args,
                                     std::chrono::steady_clock::time_point deadline,
                                     const core::CancellationToken& token);

// The online emulators adb lists, as (serial, AVD name) pairs in adb's order; serials whose
// name can't be asked are left out, and a failing device list gives none.
std::vector<std::pair<std::string, std::string>> adb_emulators(const AdbServer& adb,
                                                               const core::CancellationToken& token);

// The launcher recorded on the first line of the folder's `emu-launch-params.txt`; none when
// the file can't be read or that line is no absolute path.
std::optional<Launch> last_launch(const std::filesystem::path& avd_folder);

// The folder this program launches emulators from: the data folder (the state database's
// folder); none when the home folder is unknown.
std::optional<std::filesystem::path> own_launch_dir();

// The newest modification time of the AVD's disk images, quick-boot snapshot, launch
// parameters and hardware settings (links followed); none when none has one.
std::optional<std::int64_t> last_used(const std::filesystem::path& avd_folder);

// The application ids of `pm list packages` output, sorted by bytes without repeats; lines
// whose name does not look like an id are dropped.
std::vector<std::string> parse_packages(std::string_view output);

// The minutes east of UTC of `date +%z` output ("+0530" is 330); none for any other form.
std::optional<std::int32_t> parse_offset(std::string_view output);

// The app `id` as `dumpsys package <id>` describes it: version, install time in UTC (the
// device's local time corrected by `offset_minutes`) and whether it is debuggable; an empty or
// unrelated text gives the id alone.
App parse_package(std::string_view id, std::string_view text, std::int32_t offset_minutes);

// How much reading one device's apps may cost. Tests shorten them.
struct ReadLimits {
  std::chrono::nanoseconds total = std::chrono::minutes(3);  // for the whole device, every command included
  std::size_t detailed = 300;                                // packages whose details are asked for
};

// The apps of one device, and why some were read without their details.
struct AppList {
  std::vector<App> apps;             // every listed package, in package order
  std::optional<std::string> error;  // set when the limits left packages with their id alone
};

// The details of the packages `ids` (in that order) through `adb`, one `dumpsys package` each,
// read while `deadline` has not passed (no command runs past it) and for at most
// `limits.detailed` packages; the others keep their id alone and the list says why.
AppList read_details(const AdbServer& adb, const std::string& serial, const std::vector<std::string>& ids,
                     std::int32_t offset_minutes, std::chrono::steady_clock::time_point deadline,
                     const ReadLimits& limits, const core::CancellationToken& token);

// Runs `program` as `core::tool_exec::run` does, but stopped at `deadline` when that comes first.
std::optional<std::string> run_until(const std::filesystem::path& program, const std::vector<std::string>& args,
                                     std::chrono::steady_clock::time_point deadline,
                                     const core::CancellationToken& token);

// The user-installed apps of the device `serial`, read through `adb` within `limits`: its
// package list, its offset from UTC and each package's details, in package order. Fails with
// "adb could not list the apps" when the list can't be had in time, and with "cancelled" when
// `token` is set between packages (what was read is dropped).
quorvel::Result<AppList, std::string> read_app_list(const AdbServer& adb, std::string_view serial,
                                                    const core::CancellationToken& token,
                                                    const ReadLimits& limits = {});

// `read_app_list` without the reason some apps lack their details.
quorvel::Result<std::vector<App>, std::string> read_apps(const AdbServer& adb, std::string_view serial,
                                                         const core::CancellationToken& token,
                                                         const ReadLimits& limits = {});

// Fills a closed emulator's apps from the remembered facts (apps read "earlier"), shows a
// failure newer than them as its read error, then matches the apps to projects. Devices that
// are no emulators are left alone.
void apply_memory(Device& device, const memory::Memory& memory, const projects::Index& index);

// What `discover` found.
struct Discovered {
  std::vector<Device> devices;  // one emulator per AVD, in list order
  bool changed = false;         // the remembered facts were changed
};

// The emulator devices of the devices stage: every AVD with its state, size, last use and apps,
// running emulators read live through the adb server within `limits` each (apps left without
// details show as read with the reason as the read error). A closed emulator whose name is not
// `passable_name` has `kUnpassableNameText` as its read error. Forgets the remembered facts of AVDs
// whose definition file is gone (only when `.android/avd` could be listed) and records fresh
// readings.
Discovered discover(const DiscoverInput& input, memory::Memory& memory, const core::CancellationToken& token,
                    const ReadLimits& limits = {});

// The API level after the first "android-" of `text` ("system-images/android-34/..." is 34);
// none without digits there or past 32 bits.
std::optional<std::uint32_t> api_level(std::string_view text);

// The trimmed value of the first "key = value" line of `text` whose value is not empty.
std::optional<std::string> ini_value(std::string_view text, std::string_view key);

// The system an emulator shows: "Android 14" for API 34 (levels 23 to 36 by their release),
// "Android API 37" for other levels, "Android" without one.
std::string os_text(std::optional<std::uint32_t> api);

}  // namespace quorvel::devices::android
