#pragma once
// The apps installed in one iOS-family simulator, read from its data folder without running
// anything, and the strict property-list records they and the app-project index read.
//
// A record's property list is read as XML or binary; its top level must be a dictionary with
// nothing after it. Keys a record does not list are ignored; a listed key named twice, of the
// wrong type, or a required one missing makes the file unreadable as that record.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/plist.h"
#include "quorvel/devices/report.h"

namespace quorvel::devices::ios {

// A container's ".com.apple.mobile_container_manager.metadata.plist".
struct ContainerMetadata {
  std::string identifier;  // MCMMetadataIdentifier, required

  static std::optional<ContainerMetadata> from(const core::plist::Document& doc);
  static std::optional<ContainerMetadata> read(const std::filesystem::path& file);
};

// An app bundle's "Info.plist".
struct InfoPlist {
  std::string bundle_identifier;                     // CFBundleIdentifier, required
  std::optional<std::string> display_name;           // CFBundleDisplayName
  std::optional<std::string> name;                   // CFBundleName
  std::optional<std::string> short_version;          // CFBundleShortVersionString

  static std::optional<InfoPlist> from(const core::plist::Document& doc);
  static std::optional<InfoPlist> read(const std::filesystem::path& file);
};

// The "info.plist" of a project folder in Xcode's DerivedData.
struct DerivedDataInfo {
  std::string workspace_path;  // WorkspacePath, required

  static std::optional<DerivedDataInfo> from(const core::plist::Document& doc);
  static std::optional<DerivedDataInfo> read(const std::filesystem::path& file);
};

// The "Info.plist" of an app among a DerivedData project's build products.
struct BuiltAppInfo {
  std::string bundle_identifier;  // CFBundleIdentifier, required

  static std::optional<BuiltAppInfo> from(const core::plist::Document& doc);
  static std::optional<BuiltAppInfo> read(const std::filesystem::path& file);
};

// The apps of the simulator whose data folder is `data_folder`, in the byte order of their
// bundle containers' paths; each with its id, name, version, bundle container and data
// container sizes (through `measure`) and install time. Never fails: what can't be read is
// left out.
std::vector<App> read_apps(const std::filesystem::path& data_folder, const Measure& measure);

// The MCMMetadataIdentifier of a container folder's metadata list; none when the file is
// missing or unreadable as ContainerMetadata.
std::optional<std::string> container_id(const std::filesystem::path& container);

// The entries directly inside `folder` whose own type is a folder (links are not followed),
// sorted by path; empty when the folder can't be listed.
std::vector<std::filesystem::path> subdirs(const std::filesystem::path& folder);

}  // namespace quorvel::devices::ios
