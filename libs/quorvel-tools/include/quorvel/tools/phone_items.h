#pragma once
// Apps on connected phones as tool items: every app on an iPhone, iPad or Android phone that was
// built from a project in the scanned folders, with the platform's own uninstall command
// (devicectl for Apple devices, the running adb server's adb for Android). The item takes no
// space here; it lets the user tidy the phone from the same place.

#include <cstdint>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/devices/report.h"
#include "quorvel/tools/entry.h"
#include "quorvel/tools/phones.h"

namespace quorvel::tools::phones {

// One item per app with a project match on each phone of the report, in device and app order.
// Android apps need to be known debuggable and an adb server already running (none is started);
// device ids, serials and app ids that could not stand on a command line give no item.
std::vector<ToolEntry> entries(const devices::DeviceReport& report, std::int64_t now_ms);

// Asks the phone again whether the entry's app is still installed: an empty list when the phone
// answered and the app is not among its apps, else the entry itself, unchanged (a phone that can't
// be asked never makes an app count as removed). Entries of other actions come back unchanged.
std::vector<ToolEntry> refresh(const ToolEntry& entry, const core::CancellationToken& token);

}  // namespace quorvel::tools::phones
