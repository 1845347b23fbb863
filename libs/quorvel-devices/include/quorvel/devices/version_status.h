#pragma once
// Whether one installed version folder is still in use: the version rules a catalogue entry
// carries, the answer `VersionUse::status` gives, and the small name readers and folds the
// rules share.
//
// Nothing here fails or keeps state: every call reads the file system afresh, and a name, file,
// folder or time that can't be read leads to one of the answers (`Unknown` for an unreadable
// name or archive list, "not used recently" for an unreadable time, no sibling for an
// unreadable sibling).

#include <cassert>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvel/devices/runtimes.h"
#include "quorvel/devices/version_use.h"

namespace quorvel::devices {

using safety::VersionKind;
using safety::VersionManager;
using safety::VersionStatus;

// What an Xcode archive's `Info.plist` says about it.
struct ArchiveInfo {
  std::string bundle_id;  // never empty
  std::string name;       // `Name`, else the bundle id
  std::string version;    // "<short version> (<build>)", each empty when missing
  std::string created;    // "2024-01-05T10:20:30Z", empty when missing

  bool operator==(const ArchiveInfo&) const = default;
};

// The name with the greatest `version_key`, the last of equal keys; none for no names.
std::optional<std::string> newest(const std::vector<std::string>& names);

// A family and its version: what a name reads as for one of the rules.
struct FamilyVersion {
  std::string family;
  VersionKey version;

  bool operator==(const FamilyVersion&) const = default;
};

// "kotlin-native-prebuilt-macos-aarch64-2.0.21" gives kotlin-native-prebuilt-macos-aarch64 and
// 2, 0, 21: the part before the last "-" (not empty) and the rest, digits and "." with at least
// one ".".
std::optional<FamilyVersion> family_version(std::string_view name);

// "IntelliJIdea2024.1" gives IntelliJIdea and 2024, 1: ASCII letters up to the first digit,
// then four digits before the first "." and nothing but digits and ".".
std::optional<FamilyVersion> ide_version(std::string_view name);

// "17.2 (21C62)" gives 17, 2: the first white-space-separated word that starts with a digit and
// holds a "." decides, when its key has at least two numbers.
std::optional<VersionKey> device_support_version(std::string_view name);

// Reads `Info.plist` (XML or binary) in the archive folder; none when it can't be read, is not
// a dictionary or names no bundle id inside `ApplicationProperties`.
std::optional<ArchiveInfo> archive_info(const std::filesystem::path& archive);

// The version of a Gradle distribution folder's name: "gradle-8.7-bin" gives 8.7; "-all" ends
// one too; none for any other name or an empty version.
std::optional<std::string> distribution_version(std::string_view name);

// The UTF-8 names of the subfolders of `folder` (the entry's own type decides, so a link is
// none), in listing order; none when it can't be listed.
std::vector<std::string> gradle_versions(const std::filesystem::path& folder);

namespace versions {

// The folds the rules run over sibling names in listing order; of equal candidates the later
// one wins.

// The greatest of `start` and the versions of the siblings whose `family_version` has exactly
// `family`.
VersionKey newest_of_family(const std::vector<std::string>& siblings, std::string_view family, VersionKey start);

// When and which sibling was used last.
struct LastUsed {
  std::int64_t time_ms = 0;
  std::string name;

  bool operator==(const LastUsed&) const = default;
};

// The greatest (time, name) of `start` and the siblings' `last_use` to depth 1, each sibling
// being `folder` with its last component replaced by the sibling's name; a sibling without a
// time is left out. Equal times go to the greater name in byte order.
std::optional<LastUsed> used_last(const std::vector<std::string>& siblings, const std::filesystem::path& folder,
                                  std::optional<LastUsed> start);

// An IDE settings folder's name read as (product, version, the name itself).
struct IdeFolder {
  std::string product;
  VersionKey version;
  std::string name;

  bool operator==(const IdeFolder&) const = default;
};

// `ide_version` of the name with the name kept beside it.
std::optional<IdeFolder> ide_folder(std::string_view name);

// The sibling of exactly `product` with the greatest version strictly above `version` (the
// first of equal ones), or `start` when no sibling beats it; none means `version` is the
// newest of the product here.
std::optional<IdeFolder> newer_ide_version(const std::vector<std::string>& siblings, std::string_view product,
                                           const VersionKey& version, std::optional<IdeFolder> start);

}  // namespace versions

}  // namespace quorvel::devices
