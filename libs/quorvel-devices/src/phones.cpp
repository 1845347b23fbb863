// Connected phones: Apple devices through devicectl and Android phones through adb.
#include "quorvel/devices/phones.h"

#include <sys/stat.h>

#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/devices/android.h"
#include "quorvel/devices/apple_phones.h"
#include "quorvel/core/tool_exec.h"

namespace quorvel::devices::phones {

namespace fs = std::filesystem;

namespace {


bool is_there(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void apple_devices(std::int64_t now_ms, const core::CancellationToken& token, std::vector<Device>& out) {
  // Either folder is enough to go on; devicectl is not run when both are missing.
  if (!is_there(core::path::under_system_root("/Library/Developer/CoreDevice")) &&
      !is_folder(core::path::under_system_root("/Applications/Xcode.app"))) {
    return;
  }
  const std::optional<core::Json> listing = devicectl({"list", "devices"}, token);
  if (!listing) return;
  for (const AppleDevice& device : parse_apple_devices(*listing)) {
    std::optional<std::vector<App>> apps;
    // A failed query leaves `apps` without a value, so the device is still listed, with its apps
    // marked unreadable by phone.
    if (auto doc = devicectl({"device", "info", "apps", "--device", device.identifier}, token)) {
      apps = parse_apple_apps(*doc);
    }
    std::string os(display_name(device.platform));
    if (device.os_version) os += " " + *device.os_version;
    out.push_back(phone("phone:" + device.identifier, device.platform, device.name, std::move(os), device.model,
                        std::move(apps), now_ms));
  }
}

// Reads the output of "adb devices" line by line and keeps the first word where the second is
// "device". "R58M device" gives "R58M"; "R58M unauthorized" is dropped, and so is the heading
// "List of devices attached", whose second word is "of".
std::vector<std::string> phone_serials(std::string_view listing) {
  std::vector<std::string> serials;
  while (!listing.empty()) {
    const std::size_t end = listing.find('\n');
    const std::vector<std::string_view> parts = core::text::ascii_words(listing.substr(0, end));
    // Takes the newline along with the line; a last line without one empties the view, which ends
    // the loop.
    listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
    if (parts.size() >= 2 && parts[1] == "device" && is_phone_serial(parts[0])) serials.emplace_back(parts[0]);
  }
  return serials;
}

// getprop prints an empty line for a property that isn't set, so an empty answer reads as none,
// just like a failed call.
std::optional<std::string> property(const android::AdbServer& adb, const std::string& serial, const std::string& name,
                                    const core::CancellationToken& token) {
  const std::optional<std::string> out = android::adb_run(adb, {"-s", serial, "shell", "getprop", name}, token);
  if (!out) return std::nullopt;
  std::string value = core::text::trim(*out);
  if (value.empty()) return std::nullopt;
  return value;
}

// The wanted apps of one phone, read within the device's limits; none when its package list
// can't be had or the reading was cancelled.
std::optional<android::AppList> android_apps(const android::AdbServer& adb, const std::string& serial, const WantedApp& wanted,
                                             const core::CancellationToken& token) {
  const android::ReadLimits limits;
  // One deadline covers the package list, the date and the details, so a slow early step leaves
  // less time for the later ones.
  const auto deadline = std::chrono::steady_clock::now() + limits.total;
  const std::optional<std::string> listing =
      android::adb_until(adb, {"-s", serial, "shell", "pm", "list", "packages", "-3"}, deadline, token);
  if (!listing) return std::nullopt;
  const std::optional<std::string> date = android::adb_until(adb, {"-s", serial, "shell", "date", "+%z"}, deadline, token);
  // A phone that gives no usable offset is treated as being on UTC; its apps are still read.
  const std::int32_t offset = date ? android::parse_offset(*date).value_or(0) : 0;
  std::vector<std::string> ids = android::parse_packages(*listing);
  // Without a `wanted` test no package is kept, and the short circuit avoids calling an empty one.
  std::erase_if(ids, [&](const std::string& id) { return !wanted || !wanted(id); });
  android::AppList list = android::read_details(adb, serial, ids, offset, deadline, limits, token);
  // After a cancel the list may lack apps, so none is returned and phone marks them unreadable
  // instead of showing a part as the whole.
  if (token.is_cancelled()) return std::nullopt;
  return list;
}

void android_phones(const core::ProcessTable& table, const WantedApp& wanted, std::int64_t now_ms,
                    const core::CancellationToken& token, std::vector<Device>& out) {
  const std::optional<android::AdbServer> adb = android::adb_server(table);
  if (!adb) return;
  const std::optional<std::string> listing = android::adb_run(*adb, {"devices"}, token);
  if (!listing) return;
  for (const std::string& serial : phone_serials(*listing)) {
    const std::optional<std::string> model = property(*adb, serial, "ro.product.model", token);
    const std::optional<std::string> release = property(*adb, serial, "ro.build.version.release", token);
    std::optional<android::AppList> list = android_apps(*adb, serial, wanted, token);
    std::optional<std::vector<App>> apps;
    if (list) apps = std::move(list->apps);
    // Without a model the serial serves as the name, while the model field itself stays empty. The
    // longer prefix keeps Android ids apart from Apple ones: serial "R58M" becomes
    // "phone:android:R58M".
    out.push_back(phone("phone:android:" + serial, Platform::android, model ? *model : serial,
                        release ? "Android " + *release : "Android", model, std::move(apps), now_ms));
    // An error can come together with apps that were read: the device then keeps its Live apps and
    // carries the error beside them.
    if (list && list->error) out.back().read_error = list->error;
  }
}

}  // namespace

// The serial is passed to adb as an argument, so a leading '-', which could be taken for an
// option, is refused. Emulators such as "emulator-5554" are not phones. Dots and colons are
// allowed because a phone reached over the network has a host and port as its serial.
bool is_phone_serial(std::string_view serial) {
  if (serial.empty() || serial.front() == '-' || serial.rfind("emulator-", 0) == 0) return false;
  for (char c : serial) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Device phone(std::string id, Platform platform, std::string name, std::string os, std::optional<std::string> model,
             std::optional<std::vector<App>> apps, std::int64_t now_ms) {
  Device device;
  device.id = std::move(id);
  device.kind = DeviceKind::phone;
  device.platform = platform;
  device.name = std::move(name);
  device.os = std::move(os);
  device.model = std::move(model);
  device.state = DeviceState::running;
  device.last_used_ms = now_ms;
  // No value and an empty list mean different things: an empty list is a Live reading that found
  // no apps, while no value becomes Unreadable.
  if (apps) {
    device.apps = std::move(*apps);
    device.apps_read = apps_read::Live{now_ms};
  } else {
    device.apps_read = apps_read::Unreadable{std::string(kUnanswered)};
  }
  return device;
}

// Apple devices come before Android phones. Each half only appends to `out` and returns early when
// its tool gives no listing, so a computer without adb still gets its Apple devices, and an empty
// result doesn't tell "no phones" from "no tools".
std::vector<Device> discover(const core::ProcessTable& table, const WantedApp& wanted, std::int64_t now_ms,
                             const core::CancellationToken& token) {
  std::vector<Device> out;
  apple_devices(now_ms, token, out);
  android_phones(table, wanted, now_ms, token, out);
  return out;
}

}  // namespace quorvel::devices::phones
