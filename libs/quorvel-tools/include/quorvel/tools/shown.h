#pragma once
// Large things Quorvel never removes and offers no command for: virtual machines of several
// tools, OrbStack's data, Multipass machines, Podman images, iPhone and iPad backups, the Nix
// store and MacPorts' files. Every item is shown only (blocked), its reason telling how the owning
// tool frees the space. Missing places, missing programs and failed commands add nothing; the one
// note is for backups that can't be read without Full Disk Access.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/tools/entry.h"

namespace quorvel::tools::shown {

// One image of `podman images --format json`.
struct PodmanImage {
  std::string id;
  std::string label;  // the first name, else "<none> " and the first 12 characters of the id
  std::uint64_t size = 0;
  std::uint64_t containers = 0;

  bool operator==(const PodmanImage&) const = default;
};

// What the check found: its items in order and the notes for the scan.
struct Found {
  std::vector<ToolEntry> entries;
  std::vector<std::string> notes;
};

// Looks, in this order, at the virtual machine folders in `home`, OrbStack, Multipass, Podman's
// images, the device backups, the Nix store and MacPorts.
Found discover(const std::filesystem::path& home, const core::CancellationToken& token, std::int64_t now_ms);

// Each machine of `multipass info --all --format json` in order, with the sum of its disks' used
// bytes (decimal texts and non-negative integers; other values are passed over).
std::vector<std::pair<std::string, std::uint64_t>> parse_multipass(std::string_view text);

// The images of `podman images --format json`; elements without a text "Id" are skipped.
std::vector<PodmanImage> parse_podman_images(std::string_view text);

// "CapacityInUse" of `diskutil info -plist` output (an XML property list whose top level is a
// dictionary); none when absent or not a non-negative integer.
std::optional<std::uint64_t> volume_used(std::string_view text);

}  // namespace quorvel::tools::shown
