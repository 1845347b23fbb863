#pragma once
// What only Apple's own tools should remove for Xcode, as tool items of the tool "xcode":
// - the simulator sets of Xcode's previews and of test runs, each emptied with
//   `xcrun simctl --set SET delete all` while none of their simulators runs;
// - extra installed copies of Xcode (in /Applications under the system root and in the home
//   folder's Applications), moved to the Trash with /usr/bin/trash, offered only when more than
//   one copy is installed and nothing shows the copy is still needed: the selected one, the
//   newest, one a scanned project pins in .xcode-version, a running one and one used in the last
//   30 days give no item.
// Nothing here fails; what can't be read drops the items concerned.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/tools/entry.h"

namespace quorvel::tools::xcode {

// A use of an Xcode copy this long before the scan counts as recent (30 days).
inline constexpr std::int64_t kRecentUseMs = 2'592'000'000;

// The set items, then the Xcode items, for the home folder and the scanned repository folders.
std::vector<ToolEntry> discover(const std::filesystem::path& home, const std::vector<std::filesystem::path>& repos,
                                const core::CancellationToken& token, std::int64_t now_ms);

// Whether a device list (`simctl list devices -j`) shows a simulator in any state other than
// "Shutdown"; none when the text is not JSON or "devices" is not an object.
std::optional<bool> any_booted(std::string_view json_text);

// Whether an .xcode-version pin names `version`: the pin's leading numbers ("."-separated) must
// begin the version's; a pin without numbers matches nothing. 16.2 matches 16.2.1, not 16.20.
bool pin_matches(std::string_view pin, std::string_view version);

}  // namespace quorvel::tools::xcode
