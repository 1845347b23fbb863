#pragma once
// The entry points of the developer tool checks: the tool inventory of a scan (every check, or
// only git upkeep), git upkeep over the scan's repositories on a pool of workers, and the
// re-reading of one item just before and just after the executor runs its command, so nothing is
// cleaned that changed since it was chosen and nothing is reported gone that is still there.
//
// With QUORVEL_TIMING set (to anything, even an empty value) each check writes one "timing:"
// line to standard error when it ends.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/result.h"
#include "quorvel/devices/report.h"
#include "quorvel/tools/docker.h"
#include "quorvel/tools/entry.h"
#include "quorvel/tools/git.h"

namespace quorvel::tools {

// The most git upkeep workers.
inline constexpr std::size_t kMaxUpkeepWorkers = 8;

// A failure that stops the whole inventory: "failed to spawn thread" when a thread can't be
// started, "git upkeep lock" when a git upkeep worker stopped abnormally, "the Homebrew check
// stopped abnormally" when the Homebrew thread did.
struct InventoryError {
  std::string message;
  bool operator==(const InventoryError&) const = default;
};

template <class T>
using InventoryResult = quorvel::Result<T, InventoryError>;

// What a full inventory found: the items, and notes that say why a tool was not looked at.
struct Inventory {
  std::vector<ToolEntry> entries;
  std::vector<std::string> notes;
};

// Every check, in order: simulators and phones from `report`, then (with the developer-caches
// switch on) Docker, rustup and, with a home folder, Docker's disks, Go, conda, Ollama, Xcode and
// the shown-only items, then the agents' items (with a home folder, switch on or off), then
// Homebrew's items, which were looked for on a thread of their own beside the others, and last
// git upkeep over `repos`. The home folder is HOME when it is set and absolute. Each check is
// given `repos` (the repositories of the scan, in discovery order) where it judges projects.
// `looked`, when given, is the Docker look the caller made already (beside other work of its
// own); it takes the place of Docker's check.
// git upkeep measures folders with `measure` when it is given (the scan's own measurement, which
// knows what it walked already), else by walks of its own.
InventoryResult<Inventory> discover(const std::vector<std::filesystem::path>& repos, bool dev_caches,
                                    const devices::DeviceReport& report, const core::CancellationToken& token,
                                    std::optional<docker::DockerOutcome> looked = std::nullopt,
                                    const git::Measure& measure = {});

// Git upkeep alone, at the present time: for scans that don't ask for the full inventory.
InventoryResult<std::vector<ToolEntry>> git_only(const std::vector<std::filesystem::path>& repos,
                                                 const core::CancellationToken& token, const git::Measure& measure = {});

// The upkeep items of every repository, joined in the order of `repos` whichever worker handled
// which. Workers take the next repository until none is left or `token` is set, so a cancelled
// run gives the repositories finished before it was set; one it may have cut short (some of its
// branches never read) gives nothing. `workers` 0 means `upkeep_workers(repos.size())`.
InventoryResult<std::vector<ToolEntry>> git_upkeep(const std::vector<std::filesystem::path>& repos,
                                                   const core::CancellationToken& token, std::int64_t now_ms,
                                                   std::size_t workers = 0, const git::Measure& measure = {});

// The workers git upkeep uses for `repos` repositories: the processors (4 when unknown), at most
// one per repository, at least 1 and at most 8.
std::size_t upkeep_workers(std::size_t repos);

// The item in its present state: the first item with the same id that the entry's tool lists
// now, or none when it no longer lists it, the tool can't be asked, the entry is shown only, or
// the check needs a home folder and HOME is unset or relative.
std::optional<ToolEntry> refresh(const ToolEntry& entry, const core::CancellationToken& token);

// A duration as timing lines write it: a decimal number without trailing zeros and the largest
// unit (s, ms, µs, ns) not above it: "1.25s", "12.034ms", "7ns".
std::string format_duration(std::chrono::nanoseconds elapsed);

}  // namespace quorvel::tools
