// Apps on connected phones: the items, and asking a phone again before and after an uninstall.
#include <algorithm>

#include "quorvel/core/process.h"
#include "quorvel/devices/android.h"
#include "quorvel/devices/apple_phones.h"
#include "quorvel/tools/phone_items.h"
#include "quorvel/tools/runner.h"

namespace quorvel::tools::phones {

namespace {

using devices::Device;
using devices::DeviceKind;
using devices::Platform;

// This is also the start of kAndroidPrefix, so entries has to test for the Android prefix first;
// an Android id would match both.
constexpr std::string_view kPhonePrefix = "phone:";
constexpr std::string_view kAndroidPrefix = "phone:android:";

// Both phone kinds share this builder. The entry has no path and 0 bytes, and the app's version
// serves as its fingerprint, empty when unknown. The device id is part of the entry id, so the
// same app on two phones gives two entries.
ToolEntry item(const Device& device, const devices::App& app, ToolAction action, std::string_view program,
               std::int64_t now_ms) {
  std::vector<Finding> findings;
  findings.emplace_back(core::ReasonCode::official_cleanup_only,
                        "uninstalled from " + device.name + " with " + std::string(program) +
                            "; what it keeps on the device goes too, and only installing it again from the project "
                            "brings it back");
  // The entry keeps its uninstall action here: command_entry gives each finding the review effect,
  // so this only adds a reason to look closer.
  if (app.project && !app.project->exists) {
    findings.emplace_back(core::ReasonCode::missing_evidence, "the project it was built from is gone");
  }
  return command_entry("phone:app:" + device.id + ":" + app.id, "phone", app.name.value_or(app.id), std::nullopt, 0,
                       std::move(action), app.version.value_or(""), findings, now_ms);
}

// The running adb server's program, when the report has an Android phone and a server runs.
std::optional<std::filesystem::path> adb_program(const devices::DeviceReport& report) {
  // Checked first so that a report without an Android phone costs no process snapshot.
  bool android = std::any_of(report.devices.begin(), report.devices.end(), [](const Device& d) {
    return d.kind == DeviceKind::phone && d.platform == Platform::android;
  });
  if (!android) return std::nullopt;
  core::SnapshotOptions options;
  options.with_args = true;  // the server is told by its "fork-server" argument
  auto server = devices::android::adb_server(core::ProcessTable::snapshot(options));
  // Without a running server there is no program to name, and entries then leaves out the Android
  // apps.
  if (!server) return std::nullopt;
  return server->program;
}

// The result tells whether the app is still there: the unchanged entry means yes or unknown, an
// empty list means it is gone.
std::vector<ToolEntry> refresh_android(const ToolEntry& entry, const AdbUninstall& a,
                                       const core::CancellationToken& token) {
  // The serial after -s picks one phone when several are connected, and -3 limits the list to
  // third-party packages.
  auto listed = run(a.adb, {"-s", a.serial, "shell", "pm", "list", "packages", "-3"}, token);
  if (!listed) return {entry};  // no answer: the phone may be unplugged
  auto packages = devices::android::parse_packages(*listed);
  // Whole names are compared, so com.a isn't taken as present because com.ab is.
  if (std::find(packages.begin(), packages.end(), a.package) == packages.end()) return {};
  return {entry};
}

// Answers in the same way as refresh_android: an empty list only after the device has answered
// without this bundle.
std::vector<ToolEntry> refresh_apple(const ToolEntry& entry, const DevicectlUninstall& d,
                                     const core::CancellationToken& token) {
  auto answer = devices::phones::devicectl({"device", "info", "apps", "--device", d.device}, token);
  if (!answer) return {entry};  // the device can't be asked: the app counts as still there
  for (const auto& app : devices::phones::parse_apple_apps(*answer)) {
    if (app.id == d.bundle) return {entry};
  }
  return {};
}

}  // namespace

// Each app must pass the checks for its kind of phone before it gets an uninstall action; one that
// fails a check is left out without a note.
std::vector<ToolEntry> entries(const devices::DeviceReport& report, std::int64_t now_ms) {
  const auto adb = adb_program(report);
  std::vector<ToolEntry> out;
  for (const auto& device : report.devices) {
    if (device.kind != DeviceKind::phone) continue;
    for (const auto& app : device.apps) {
      // Reinstalling from the project is the way back that the finding promises, so an app with no
      // known project isn't offered.
      if (!app.project) continue;
      if (device.id.starts_with(kAndroidPrefix)) {
        // Anything other than true in debuggable leaves the app out, and so does a missing adb.
        if (device.platform != Platform::android || app.debuggable != true || !adb) continue;
        // An id of "phone:android:emulator-5554" leaves "emulator-5554", the form adb takes after
        // -s.
        std::string serial = device.id.substr(kAndroidPrefix.size());
        // Both texts become command arguments later. An id with nothing after the prefix gives an
        // empty serial, which is refused here too.
        if (!is_device_id(serial) || !is_identifier(app.id)) continue;
        out.push_back(item(device, app, ToolAction(AdbUninstall{*adb, std::move(serial), app.id}), "adb", now_ms));
      } else {
        // The platform must agree with the id: an Android device whose id lacks the Android prefix
        // is skipped, not handed to devicectl.
        if (device.platform == Platform::android || !device.id.starts_with(kPhonePrefix)) continue;
        std::string identifier = device.id.substr(kPhonePrefix.size());
        if (!is_device_id(identifier) || !is_identifier(app.id)) continue;
        out.push_back(
            item(device, app, ToolAction(DevicectlUninstall{std::move(identifier), app.id}), "devicectl", now_ms));
      }
    }
  }
  return out;
}

// Picks the question to ask by the kind of action the entry holds. Entries with no action, or with
// one for another tool, come back unchanged.
std::vector<ToolEntry> refresh(const ToolEntry& entry, const core::CancellationToken& token) {
  if (!entry.action) return {entry};
  if (const auto* a = std::get_if<AdbUninstall>(&entry.action->value)) return refresh_android(entry, *a, token);
  if (const auto* d = std::get_if<DevicectlUninstall>(&entry.action->value)) return refresh_apple(entry, *d, token);
  return {entry};
}

}  // namespace quorvel::tools::phones
