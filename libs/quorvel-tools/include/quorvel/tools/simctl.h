#pragma once
// Simulator items: what the devices stage found about iOS, watchOS, tvOS and visionOS simulators
// turned into items the simulator service itself removes: the simulators whose runtime is gone
// (one item for all), each simulator (deleted, or erased to its first state) and each installed
// runtime. Every action is a `simctl` command; nothing here touches a simulator's folder, reads a
// file or runs a program.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/core/model.h"
#include "quorvel/devices/report.h"
#include "quorvel/tools/entry.h"

namespace quorvel::tools::simctl {

// A simulator without apps above this size (decimal, strictly more) is also offered for erasing.
inline constexpr std::uint64_t kEraseWithoutAppsBytes = 200'000'000;
// What an erased simulator keeps; taken off the erase item's size.
inline constexpr std::uint64_t kErasedKeepsBytes = 20'000'000;
// A runtime used less than this long before the scan (or later) was used recently.
inline constexpr std::int64_t kRecentUseMs = 2'592'000'000;

// The items of the report's simulators and runtimes, in order: the unavailable simulators' item,
// each simulator's delete and erase items, the runtime items.
std::vector<ToolEntry> entries(const devices::DeviceReport& report, std::int64_t now_ms);

// The simulator's state ("Running", "Off", "Unavailable"), "|", and its apps' ids sorted by bytes
// and joined with ",": it changes when the simulator starts or stops or an app comes or goes.
std::string fingerprint(const devices::Device& simulator);

// What deleting (`erase` false) or erasing a simulator with `apps` apps takes with it, as a
// `valuable_files` finding.
std::pair<core::ReasonCode, std::string> apps_go(std::size_t apps, bool erase);

// The texts that block acting on a simulator in `state`: one while it runs, none otherwise.
std::vector<std::string> running_block(devices::DeviceState state);

// The assessment of a simulator item: each block text as an `active_process` block, then the two
// findings for review, folded at `now_ms`.
core::Assessment verdict(std::string_view id, const std::vector<std::string>& blocks,
                         const std::pair<core::ReasonCode, std::string>& first,
                         const std::pair<core::ReasonCode, std::string>& second, std::int64_t now_ms);

// The numbers of the last blank-separated word of a runtime's name ("iOS 17.10" is 17, 10);
// pieces that are empty or no unsigned decimal number (a leading "+" allowed) are skipped.
std::vector<std::uint64_t> name_version(std::string_view name);

}  // namespace quorvel::tools::simctl
