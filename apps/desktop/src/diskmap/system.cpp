// The bytes the system keeps for itself: the APFS container's system volumes, as diskutil
// tells them. Every failure on the way leaves them unknown.

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "quorvel/core/exec.h"
#include "quorvel/core/plist.h"
#include "quorvel/desktop/diskmap.h"
#include "quorvel/executor/fsops.h"

namespace quorvel::desktop::diskmap {

namespace {

namespace fs = std::filesystem;
namespace plist = core::plist;

// Matched exactly, case included. A volume whose roles all fall outside this list, such as "Data",
// adds nothing to the system's share.
constexpr std::array<std::string_view, 5> kSystemRoles = {"VM", "System", "Update", "Preboot", "Recovery"};

// Moves the root out of the parsed document, so the caller owns the tree and must keep it alive
// while using pointers found in it.
std::optional<plist::Value> parsed(std::string_view text) {
  auto doc = plist::parse(text);
  if (!doc) return std::nullopt;
  return std::move(doc->root);
}

// Accepts "disk3"; refuses "disk", which has no digits, and "disk3s1", which stops at the "s".
// system_bytes hands the accepted name back to diskutil as an argument.
bool is_container_name(std::string_view name) {
  constexpr std::string_view prefix = "disk";
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
  return std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One matching role is enough. Items that aren't strings are passed over, and a volume without a
// role array counts as no system volume.
bool has_system_role(const plist::Value& volume) {
  const plist::Value* roles = volume.find("Roles");
  if (!roles || roles->type != plist::Type::array) return false;
  return std::any_of(roles->items.begin(), roles->items.end(), [](const plist::Value& role) {
    return role.type == plist::Type::string &&
           std::find(kSystemRoles.begin(), kSystemRoles.end(), role.text) != kSystemRoles.end();
  });
}

// A missing, mistyped or negative figure gives 0, so one odd volume doesn't make the whole sum
// unknown.
std::uint64_t capacity_in_use(const plist::Value& volume) {
  const plist::Value* used = volume.find("CapacityInUse");
  if (!used || used->type != plist::Type::integer || used->integer < 0) return 0;
  return static_cast<std::uint64_t>(used->integer);
}

// The result points into `root` and lives no longer than it does. Only the first container is
// looked at, which suits a listing asked for a single container by name.
const plist::Value* first_container_volumes(const plist::Value& root) {
  const plist::Value* containers = root.find("Containers");
  if (!containers || containers->type != plist::Type::array || containers->items.empty()) return nullptr;
  const plist::Value* volumes = containers->items.front().find("Volumes");
  return volumes && volumes->type == plist::Type::array ? volumes : nullptr;
}

// Uses lstat, so a symbolic link answers with the device that holds the link, not its target's.
std::optional<dev_t> device_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

}  // namespace

Outside Outside::this_mac() {
  Outside out;
  out.applications = "/Applications";
  out.shared = {"/Library", "/opt/homebrew", "/usr/local", "/Users/Shared"};
  out.data_volume = "/System/Volumes/Data";
  out.volume_space = executor::fsops::volume_space;
  return out;
}

std::optional<std::string> diskutil(const Diskutil& program, std::initializer_list<std::string_view> words) {
  core::CommandSpec spec(program.program);
  for (std::string_view word : words) spec.arg(word);
  spec.timeout = program.timeout;
  // A token of its own that nothing cancels: the time-out alone bounds the run.
  auto out = spec.run(core::CancellationToken());
  // A run that couldn't finish and one that ended in failure look the same to the caller.
  if (!out || !out->succeeded()) return std::nullopt;
  return out->stdout_lossy();
}

std::optional<std::string> container_of(std::string_view info_plist) {
  auto root = parsed(info_plist);
  if (!root) return std::nullopt;
  const std::string* name = root->find_string("APFSContainerReference");
  if (!name || !is_container_name(*name)) return std::nullopt;
  return *name;
}

std::optional<std::uint64_t> system_volume_bytes(std::string_view apfs_list_plist) {
  auto root = parsed(apfs_list_plist);
  if (!root) return std::nullopt;
  const plist::Value* volumes = first_container_volumes(*root);
  if (!volumes) return std::nullopt;
  // Stays empty until a system volume turns up, so finding none reads as unknown, not as 0.
  // Volumes of 10 (System), 2 (VM) and 300 (Data) give 12.
  std::optional<std::uint64_t> sum;
  for (const plist::Value& volume : volumes->items) {
    if (volume.type != plist::Type::dict || !has_system_role(volume)) continue;
    const std::uint64_t add = capacity_in_use(volume);
    const std::uint64_t before = sum.value_or(0);
    // Unsigned addition wraps, and a wrapped sum is smaller than what it started from; it is then
    // held at the maximum.
    sum = before + add < before ? UINT64_MAX : before + add;
  }
  return sum;
}

std::optional<std::uint64_t> system_bytes(const fs::path& home, const Outside& outside) {
  const auto home_device = device_of(home);
  const auto data_device = device_of(outside.data_volume);
  // The container is looked up from the data volume, so its figures apply only if the home folder
  // lies on that same device.
  if (!home_device || !data_device || *home_device != *data_device) return std::nullopt;
  auto info = diskutil(outside.diskutil, {"info", "-plist", outside.data_volume.native()});
  if (!info) return std::nullopt;
  auto container = container_of(*info);
  if (!container) return std::nullopt;
  auto list = diskutil(outside.diskutil, {"apfs", "list", "-plist", *container});
  if (!list) return std::nullopt;
  return system_volume_bytes(*list);
}

}  // namespace quorvel::desktop::diskmap
