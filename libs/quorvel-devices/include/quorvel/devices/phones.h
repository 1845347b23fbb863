#pragma once
// Phones and other real devices connected to this machine, each a `Device` of kind phone with
// the apps read from it: Apple devices through devicectl, then Android phones through an adb
// server that already runs (nothing here starts one). Emulators are no phones.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/process.h"
#include "quorvel/devices/report.h"

namespace quorvel::devices::phones {

// Which Android packages are worth a details command.
using WantedApp = std::function<bool(std::string_view package)>;

// What a phone whose apps could not be read shows.
inline constexpr std::string_view kUnanswered = "the device did not answer; unlock it and trust this Mac";

// The connected devices: every Apple device in devicectl's order (only when CoreDevice or Xcode
// is installed under the system root), then every ready Android phone in adb's order, with the
// apps `wanted` accepts. `table` is the scan's process table, where the adb server is looked
// for; `now_ms` stands as every phone's last use and reading time. Never fails: a device whose
// apps can't be read, or whose reading was cancelled, shows them unread.
std::vector<Device> discover(const core::ProcessTable& table, const WantedApp& wanted, std::int64_t now_ms,
                             const core::CancellationToken& token);

// One phone's record: running, no folder, its apps read live at `now_ms`, or, without apps,
// unreadable with `kUnanswered`.
Device phone(std::string id, Platform platform, std::string name, std::string os, std::optional<std::string> model,
             std::optional<std::vector<App>> apps, std::int64_t now_ms);

// Whether a serial adb lists may stand for a phone: not an emulator, no leading "-", only ASCII
// letters, digits, "-", ".", ":" and "_".
bool is_phone_serial(std::string_view serial);

}  // namespace quorvel::devices::phones
