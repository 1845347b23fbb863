// The apps of running emulators and phones through adb, the remembered apps of closed
// emulators, and the emulator devices of the devices stage.
#include <sys/stat.h>

#include <algorithm>

#include "quorvel/core/exec.h"
#include "quorvel/core/fs_identity.h"
#include "quorvel/core/text.h"
#include "quorvel/core/tool_exec.h"
#include "quorvel/devices/android.h"
#include "text_checks.h"

namespace quorvel::devices::android {

namespace fs = std::filesystem;

namespace {

using text_checks::first_line;

// The AVD name adb gives for an emulator serial: the console's answer unless it is only "OK",
// else the device's own property.
std::optional<std::string> avd_name(const AdbServer& adb, const std::string& serial, const core::CancellationToken& token) {
  // The emulator console prints the name and then "OK" on a line of its own, so the name is the
  // first line.
  if (auto answer = adb_run(adb, {"-s", serial, "emu", "avd", "name"}, token)) {
    std::string name = first_line(*answer);
    if (!name.empty() && name != "OK") return name;
  }
  // Asks the running system instead of the console. If this is empty too, `adb_emulators` leaves
  // the serial out.
  if (auto answer = adb_run(adb, {"-s", serial, "shell", "getprop", "ro.boot.qemu.avd_name"}, token)) {
    std::string name = core::text::trim(*answer);
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

// Restores the four remembered fields in their stored order; whatever else an `App` holds keeps
// its default.
std::vector<App> apps_of(const std::vector<memory::RememberedApp>& remembered) {
  std::vector<App> apps;
  for (const memory::RememberedApp& r : remembered) {
    App app;
    app.id = r.id;
    app.version = r.version;
    app.installed_ms = r.installed_ms;
    app.debuggable = r.debuggable;
    apps.push_back(std::move(app));
  }
  return apps;
}

// The remembered failure of `name` when it is newer than the remembered apps (or there are none).
std::optional<std::string> read_error(const memory::Memory& memory, const std::string& name) {
  const auto failure = memory.failures.find(name);
  if (failure == memory.failures.end()) return std::nullopt;
  const auto remembered = memory.emulators.find(name);
  // With apps read at 1000, a failure at 1500 is shown, while one at 1000 is not: on a tie the
  // apps win.
  if (remembered == memory.emulators.end() || remembered->second.read_at_ms < failure->second.at_ms) {
    return failure->second.why;
  }
  return std::nullopt;
}

// Keeps `discover` from measuring a snapshot where there is no folder, so its size then stays at
// its default.
bool is_own_folder(const fs::path& p) {
  auto id = core::fs_identity::identify(p);
  return id && id->kind == core::FileKind::Directory;
}

// Forgets what belongs to AVDs whose definition file is gone. Nothing is forgotten when the
// folder of definitions could not be listed: an unreadable folder says nothing about which
// AVDs still exist.
bool forget_gone(const Definitions& defs, memory::Memory& memory) {
  if (!defs.present) return false;
  const auto gone = [&](const auto& entry) { return !defs.present->contains(entry.first); };
  // Added, not joined with `||`, because both erasures must run: a short circuit would leave old
  // failures behind whenever an emulator was forgotten.
  return std::erase_if(memory.emulators, gone) + std::erase_if(memory.failures, gone) > 0;
}

using LiveResult = quorvel::Result<AppList, std::string>;

// The command's standard output when it exits by itself with status 0 within `timeout`, with
// our locale, the server's port and the tools' output cap.
std::optional<std::string> run_adb(const AdbServer& adb, const std::vector<std::string>& args,
                                   std::chrono::nanoseconds timeout, const core::CancellationToken& token) {
  core::CommandSpec spec(adb.program);
  spec.args(args);
  spec.env("LC_ALL", "C");
  // Points the client at the port the found server listens on; without it adb would use its
  // default and could start a second server there.
  if (adb.port) spec.env("ANDROID_ADB_SERVER_PORT", std::to_string(*adb.port));
  spec.timeout = timeout;
  spec.max_output = core::tool_exec::kToolOutputCap;
  auto out = spec.run(token);
  // Covers a command that did not start, one that was ended from outside and one that exited with
  // an error; callers see the same none for each.
  if (!out || !out->exited_normally() || !out->succeeded()) return std::nullopt;
  return out->stdout_lossy();
}

}  // namespace

// Pairs each serial with its AVD name, in adb's order. The list is read completely before any
// emulator is asked, and a failed listing gives an empty result.
std::vector<std::pair<std::string, std::string>> adb_emulators(const AdbServer& adb, const core::CancellationToken& token) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::optional<std::string> listing = adb_run(adb, {"devices"}, token);
  if (!listing) return out;
  std::vector<std::string> serials;
  std::string_view rest = *listing;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::vector<std::string_view> parts = core::text::ascii_words(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // Only the state "device" can answer commands, so "offline" and "unauthorized" are skipped.
    // The header "List of devices attached" falls out too, its second word being "of".
    if (parts.size() < 2 || parts[1] != "device") continue;
    // The prefix has 9 characters and something must follow it: "emulator-5554" passes, a phone's
    // serial does not.
    if (parts[0].size() <= 9 || parts[0].substr(0, 9) != "emulator-") continue;
    serials.emplace_back(parts[0]);
  }
  for (const std::string& serial : serials) {
    if (auto name = avd_name(adb, serial, token)) out.emplace_back(serial, std::move(*name));
  }
  return out;
}

std::optional<std::string> run_until(const fs::path& program, const std::vector<std::string>& args,
                                     std::chrono::steady_clock::time_point deadline,
                                     const core::CancellationToken& token) {
  // Wrapping the program as a server gives another tool the same locale, output cap and deadline
  // handling as adb.
  return adb_until(AdbServer(program), args, deadline, token);
}

std::optional<std::string> adb_until(const AdbServer& adb, const std::vector<std::string>& args,
                                     std::chrono::steady_clock::time_point deadline,
                                     const core::CancellationToken& token) {
  const auto left = deadline - std::chrono::steady_clock::now();
  // Once the deadline has passed nothing is started, so a series of calls sharing one deadline
  // ends quickly.
  if (left <= std::chrono::nanoseconds::zero()) return std::nullopt;
  // The stricter limit holds: with a run limit of, say, 10 seconds and 3 seconds left, the command
  // gets 3.
  return run_adb(adb, args, std::min<std::chrono::nanoseconds>(core::tool_exec::limits().run, left), token);
}

// Each call gets the full run limit with no shared deadline, so in `adb_emulators` the longest
// possible wait grows with the number of serials.
std::optional<std::string> adb_run(const AdbServer& adb, const std::vector<std::string>& args,
                                   const core::CancellationToken& token) {
  return run_adb(adb, args, core::tool_exec::limits().run, token);
}

// Every id gets an entry, in the given order. Those past the count limit, the deadline or a
// cancellation are parsed from empty text, so the app stays listed without details, and `error`
// tells how far the reading came.
AppList read_details(const AdbServer& adb, const std::string& serial, const std::vector<std::string>& ids,
                     std::int32_t offset_minutes, std::chrono::steady_clock::time_point deadline,
                     const ReadLimits& limits, const core::CancellationToken& token) {
  AppList list;
  // `asked` counts commands begun and `detailed` those not cut short by the deadline. They differ
  // by at most one, because no command is begun after the deadline.
  std::size_t asked = 0, detailed = 0;
  for (const std::string& id : ids) {
    std::optional<std::string> details;
    if (asked < limits.detailed && std::chrono::steady_clock::now() < deadline && !token.is_cancelled()) {
      ++asked;
      details = adb_until(adb, {"-s", serial, "shell", "dumpsys", "package", id}, deadline, token);
      // A command the deadline cut short read nothing; one that failed by itself was read.
      if (details || std::chrono::steady_clock::now() < deadline) ++detailed;
    }
    list.apps.push_back(parse_package(id, details.value_or(""), offset_minutes));
  }
  // With 300 ids and a limit of 200, a full run gives "only the first 200 of 300"; a deadline
  // after 120 gives "adb took too long: 120 of 300". A cancelled read gets no message here, as
  // `read_app_list` turns it into an error.
  if (detailed < ids.size() && !token.is_cancelled()) {
    list.error = detailed == limits.detailed
                     ? "only the first " + std::to_string(detailed) + " of " + std::to_string(ids.size()) +
                           " apps were read in detail"
                     : "adb took too long: " + std::to_string(detailed) + " of " + std::to_string(ids.size()) +
                           " apps were read in detail";
  }
  return list;
}

quorvel::Result<AppList, std::string> read_app_list(const AdbServer& adb, std::string_view serial,
                                                    const core::CancellationToken& token, const ReadLimits& limits) {
  // One deadline covers the listing, the time zone and all details. The steady clock keeps changes
  // of the wall clock from moving it.
  const auto deadline = std::chrono::steady_clock::now() + limits.total;
  const std::string s(serial);
  // "-3" limits the list to third-party packages. Only this command is essential: without it there
  // is nothing to show.
  const std::optional<std::string> listing = adb_until(adb, {"-s", s, "shell", "pm", "list", "packages", "-3"}, deadline, token);
  if (!listing) return std::string("adb could not list the apps");
  // Package times are printed in the device's local time without a zone, so its offset is needed
  // to convert them; "+0200" is 120 minutes. An offset that can't be read counts as 0 and does not
  // fail the read.
  const std::optional<std::string> date = adb_until(adb, {"-s", s, "shell", "date", "+%z"}, deadline, token);
  const std::int32_t offset = date ? parse_offset(*date).value_or(0) : 0;
  if (token.is_cancelled()) return std::string("cancelled");
  AppList list = read_details(adb, s, parse_packages(*listing), offset, deadline, limits, token);
  // Checked again because a cancelled `read_details` returns a list with missing details and no
  // error, which would otherwise pass as a finished read.
  if (token.is_cancelled()) return std::string("cancelled");
  return list;
}

// Drops the list's own `error`, so a caller can't see that some apps were read without details.
quorvel::Result<std::vector<App>, std::string> read_apps(const AdbServer& adb, std::string_view serial,
                                                         const core::CancellationToken& token, const ReadLimits& limits) {
  auto list = read_app_list(adb, serial, token, limits);
  if (!list) return list.error();
  return std::move(list->apps);
}

// Fills a device from memory without asking adb. Devices whose id lacks the emulator prefix are
// left untouched, and the AVD name comes from the id because `name` may be a display name.
void apply_memory(Device& device, const memory::Memory& memory, const projects::Index& index) {
  constexpr std::string_view kPrefix = "emulator:";
  if (device.id.rfind(kPrefix, 0) != 0) return;
  const std::string name = device.id.substr(kPrefix.size());
  if (auto it = memory.emulators.find(name); it != memory.emulators.end()) {
    const memory::Remembered& r = it->second;
    device.apps = apps_of(r.apps);
    device.apps_read = apps_read::Earlier{r.read_at_ms, r.started};
    // Only a record marked `started` replaces the last use and the launcher; otherwise the device
    // keeps the values it came with.
    if (r.started) {
      device.last_used_ms = r.last_used_ms;
      device.launched_from = r.launched_from;
    }
  }
  // Assigned even when there is no failure, which clears an older message. The text for an
  // unpassable name below takes precedence over it.
  device.read_error = read_error(memory, name);
  if (device.state != DeviceState::running && !passable_name(name)) {
    device.read_error = std::string(kUnpassableNameText);
  }
  // Must come last, since it works on the apps filled in above.
  match_apps(device, index);
}

// Builds one device per definition from its files, the process table, adb and memory. It also
// changes `memory`: it forgets AVDs that are gone and stores each successful live read, and
// `changed` tells the caller that either happened.
Discovered discover(const DiscoverInput& input, memory::Memory& memory, const core::CancellationToken& token,
                    const ReadLimits& limits) {
  Discovered out;
  const Definitions defs = definitions(input.home);
  out.changed = forget_gone(defs, memory);

  const std::map<std::string, RunningEmulator> emulators = running(input.processes);
  const std::optional<AdbServer> adb = adb_server(input.processes);
  std::map<std::string, LiveResult> live_results;
  // adb is run only when its server is already in the process table, because a client would
  // otherwise start one itself.
  if (!emulators.empty() && adb) {
    for (const auto& [serial, name] : adb_emulators(*adb, token)) {
      const auto it = emulators.find(name);
      // An emulator missing from the process table is skipped, and so is a read-only instance,
      // whose apps are never stored as the AVD's own.
      if (it == emulators.end() || it->second.read_only) continue;
      live_results.insert_or_assign(name, read_app_list(*adb, serial, token, limits));
    }
  }

  for (const Avd& avd : defs.avds) {
    const auto remembered_it = memory.emulators.find(avd.name);
    // A copy, so it keeps the earlier values even after the entry in `memory` is replaced below.
    const std::optional<memory::Remembered> remembered =
        remembered_it == memory.emulators.end() ? std::nullopt : std::optional(remembered_it->second);

    Device device;
    const std::optional<Launch> launch = last_launch(avd.folder);
    // After our own launch the folder's launcher and file times reflect that start, so the
    // remembered values are shown instead. With nothing remembered, both stay unset.
    if (launch && launch->own) {
      if (remembered) {
        device.launched_from = remembered->launched_from;
        device.last_used_ms = remembered->last_used_ms;
      }
    } else {
      if (launch) device.launched_from = launch->path;
      device.last_used_ms = last_used(avd.folder);
    }

    // Another definition may name the same folder: an emulator started under it runs this device.
    const auto running_it = running_in_folder(emulators, avd.folder);
    const bool live = running_it && !running_it->second.read_only;
    device.read_error = read_error(memory, avd.name);

    // Results are filed under the name the emulator runs as. If definitions A and B name one
    // folder and it runs as B, A's row finds B's result too.
    const auto result = live_results.find(running_it ? running_it->first : avd.name);
    if (result != live_results.end() && result->second.has_value()) {
      const std::vector<App>& apps = result->second.value().apps;
      // A successful read settles the old failure, so `apply_memory` won't bring it back later.
      memory.failures.erase(avd.name);
      device.read_error.reset();
      memory::Remembered fresh;
      fresh.read_at_ms = input.now_ms;
      fresh.started = false;
      for (const App& app : apps) fresh.apps.push_back(memory::RememberedApp::from_app(app));
      fresh.last_used_ms = input.now_ms;
      // Taken from the device, so after our own launch the earlier launcher is carried on into the
      // new record.
      fresh.launched_from = device.launched_from;
      memory.emulators.insert_or_assign(avd.name, std::move(fresh));
      out.changed = true;
      device.apps = apps;
      device.apps_read = apps_read::Live{input.now_ms};
      // A successful read can still carry a message, when only some of the apps were read in
      // detail.
      device.read_error = result->second.value().error;
    } else if (result != live_results.end()) {
      // The failed live read replaces any remembered message, but the remembered apps are still
      // shown; `memory` is left as it was.
      device.read_error = result->second.error();
      if (remembered) {
        device.apps = apps_of(remembered->apps);
        device.apps_read = apps_read::Earlier{remembered->read_at_ms, remembered->started};
      } else {
        device.apps_read = apps_read::Unreadable{result->second.error()};
      }
    } else if (remembered) {
      device.apps = apps_of(remembered->apps);
      device.apps_read = apps_read::Earlier{remembered->read_at_ms, remembered->started};
    } else if (!live) {
      // A read-only emulator counts as not live, so it also gets this when nothing is remembered.
      device.apps_read = apps_read::Never{};
    } else {
      device.apps_read =
          apps_read::Unreadable{adb ? "adb does not list it yet" : "adb's server is not running"};
    }

    // Said in its row rather than passed over in silence: a read of it while closed is refused.
    if (!live && !passable_name(avd.name)) device.read_error = std::string(kUnpassableNameText);

    // `apply_memory` cuts off this same prefix to get the AVD name back, so the two must stay
    // alike.
    device.id = "emulator:" + avd.name;
    device.kind = DeviceKind::emulator;
    device.platform = Platform::android;
    if (avd.display_name) {
      device.name = *avd.display_name;
    } else {
      device.name = avd.name;
      // Without a display name, "Pixel_7_API_34" is shown as "Pixel 7 API 34"; the id keeps the
      // underscores.
      std::replace(device.name.begin(), device.name.end(), '_', ' ');
    }
    device.os = os_text(avd.api);
    device.path = avd.folder;
    // A missing measuring function and a failed measurement both give 0, so 0 does not prove an
    // empty folder.
    device.bytes = input.measure ? input.measure(avd.folder).value_or(0) : 0;
    device.state = live ? DeviceState::running : DeviceState::off;
    const fs::path snapshot = avd.folder / "snapshots/default_boot";
    if (is_own_folder(snapshot)) device.snapshot_bytes = input.measure ? input.measure(snapshot).value_or(0) : 0;
    device.definition = avd.ini;
    out.devices.push_back(std::move(device));
  }
  return out;
}

}  // namespace quorvel::devices::android
