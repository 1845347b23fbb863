/*
 * Finds the apps installed under a device's data folder by walking its containers and reading the
 * property lists inside them. read_apps first maps app identifiers to data containers, then goes
 * through the bundle containers, taking identity and name from Info.plist or, failing that, from
 * the container's metadata. The record types share one path: read passes a file to read_record,
 * which parses it and calls the type's from, where record_root and string_key decide whether the
 * fields can be used. A record that can't be used gives none, so one bad container doesn't stop
 * the rest.
 */
#include "quorvel/devices/ios_apps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <unordered_map>

#include "file_times.h"
#include "quorvel/core/text.h"

namespace quorvel::devices::ios {

namespace fs = std::filesystem;
using core::plist::Document;
using core::plist::Type;
using core::plist::Value;

namespace {

constexpr std::string_view kMetadataFile = ".com.apple.mobile_container_manager.metadata.plist";

// Property lists of these records are small; a larger one is not what it claims to be.
constexpr std::size_t kMaxRecordBytes = 16u << 20;

// The top-level dictionary of a record's list, when the document may be read as a record
// listing `keys`: a dictionary with nothing after it, naming none of those keys twice.
const Value* record_root(const Document& doc, std::initializer_list<std::string_view> keys) {
  if (doc.root.type != Type::dict || doc.text_after_end) return nullptr;
  // Repeats outside `keys` are let through because the caller reads only the listed ones: for
  // InfoPlist, two CFBundleVersion entries pass, two CFBundleName entries refuse the document.
  for (const std::string& repeated : doc.repeated_top_keys) {
    if (std::find(keys.begin(), keys.end(), repeated) != keys.end()) return nullptr;
  }
  return &doc.root;
}

// A listed string key: none when absent; `bad` set when present with another type.
std::optional<std::string> string_key(const Value& dict, std::string_view key, bool& bad) {
  const Value* v = dict.find(key);
  if (!v) return std::nullopt;
  if (v->type != Type::string) {
    // Set here but never cleared, so a caller can pass one flag through several calls and test it
    // once at the end.
    bad = true;
    return std::nullopt;
  }
  return v->text;
}

// A record of one required string key.
std::optional<std::string> single_string(const Document& doc, std::string_view key) {
  const Value* root = record_root(doc, {key});
  if (!root) return std::nullopt;
  bool bad = false;
  auto value = string_key(*root, key, bad);
  if (bad) return std::nullopt;
  return value;
}

// Record must offer a static from(const Document&) that returns an optional. An unreadable file
// and a refused document both give none, so callers can't tell them apart.
template <class Record>
std::optional<Record> read_record(const fs::path& file) {
  auto doc = core::plist::read_file(file, kMaxRecordBytes);
  if (!doc) return std::nullopt;
  return Record::from(*doc);
}

// The folder name of an app bundle without ".app", shown as text.
std::string bundle_name(const fs::path& bundle) {
  std::string name = bundle.filename().native();
  // "Notes.app" has 9 bytes and keeps 5. The name must end in ".app", as app_bundle ensures; under
  // four bytes the subtraction would wrap.
  name.resize(name.size() - 4);
  return core::text::lossy(name);
}

// The first folder of `container` whose extension is exactly "app".
std::optional<fs::path> app_bundle(const fs::path& container) {
  for (const fs::path& sub : subdirs(container)) {
    // A folder named just ".app" is passed over, since std::filesystem counts a leading dot as
    // part of the stem.
    if (sub.extension() == ".app") return sub;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ContainerMetadata> ContainerMetadata::from(const Document& doc) {
  auto id = single_string(doc, "MCMMetadataIdentifier");
  if (!id) return std::nullopt;
  return ContainerMetadata{std::move(*id)};
}

std::optional<ContainerMetadata> ContainerMetadata::read(const fs::path& file) {
  return read_record<ContainerMetadata>(file);
}

std::optional<InfoPlist> InfoPlist::from(const Document& doc) {
  const Value* root = record_root(
      doc, {"CFBundleIdentifier", "CFBundleDisplayName", "CFBundleName", "CFBundleShortVersionString"});
  if (!root) return std::nullopt;
  bool bad = false;
  InfoPlist info;
  auto id = string_key(*root, "CFBundleIdentifier", bad);
  info.display_name = string_key(*root, "CFBundleDisplayName", bad);
  info.name = string_key(*root, "CFBundleName", bad);
  info.short_version = string_key(*root, "CFBundleShortVersionString", bad);
  // Only the identifier is required. A wrong type in any of the four keys still discards the whole
  // record, and read_apps then falls back to the container's metadata.
  if (bad || !id) return std::nullopt;
  info.bundle_identifier = std::move(*id);
  return info;
}

std::optional<InfoPlist> InfoPlist::read(const fs::path& file) { return read_record<InfoPlist>(file); }

std::optional<DerivedDataInfo> DerivedDataInfo::from(const Document& doc) {
  auto path = single_string(doc, "WorkspacePath");
  if (!path) return std::nullopt;
  return DerivedDataInfo{std::move(*path)};
}

std::optional<DerivedDataInfo> DerivedDataInfo::read(const fs::path& file) {
  return read_record<DerivedDataInfo>(file);
}

// Looks at the identifier alone, so a list whose CFBundleName has the wrong type, which InfoPlist
// refuses, still gives a value here.
std::optional<BuiltAppInfo> BuiltAppInfo::from(const Document& doc) {
  auto id = single_string(doc, "CFBundleIdentifier");
  if (!id) return std::nullopt;
  return BuiltAppInfo{std::move(*id)};
}

std::optional<BuiltAppInfo> BuiltAppInfo::read(const fs::path& file) { return read_record<BuiltAppInfo>(file); }

std::vector<fs::path> subdirs(const fs::path& folder) {
  std::vector<fs::path> out;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  DIR* dir = ::fdopendir(fd);
  // fdopendir takes over `fd` only when it succeeds; on failure it is still ours to close.
  if (!dir) {
    ::close(fd);
    return out;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    // Some filesystems don't fill in the entry's type, so it is looked up. Not following links
    // matches d_type, which reports a link as a link: a link to a folder is left out either way.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) type = DT_DIR;
    }
    if (type == DT_DIR) out.push_back(folder / name);
  }
  ::closedir(dir);
  // readdir promises no order. The first match in app_bundle and the last-one-wins rule in
  // read_apps both depend on this sort.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> container_id(const fs::path& container) {
  auto metadata = ContainerMetadata::read(container / kMetadataFile);
  if (!metadata) return std::nullopt;
  return std::move(metadata->identifier);
}

std::vector<App> read_apps(const fs::path& data_folder, const Measure& measure) {
  std::unordered_map<std::string, fs::path> data_containers;
  for (const fs::path& container : subdirs(data_folder / "Containers/Data/Application")) {
    // Sorted order: a later container naming the same app replaces the earlier one.
    if (auto id = container_id(container)) data_containers.insert_or_assign(std::move(*id), container);
  }
  std::vector<App> apps;
  for (const fs::path& container : subdirs(data_folder / "Containers/Bundle/Application")) {
    const auto bundle = app_bundle(container);
    if (!bundle) continue;
    App app;
    if (auto info = InfoPlist::read(*bundle / "Info.plist")) {
      app.id = std::move(info->bundle_identifier);
      // Presence decides, not content: an empty CFBundleDisplayName still wins over CFBundleName.
      app.name = info->display_name ? std::move(info->display_name)
                 : info->name       ? std::move(info->name)
                                    : bundle_name(*bundle);
      app.version = std::move(info->short_version);
    } else {
      auto id = container_id(container);
      if (!id) continue;
      app.id = std::move(*id);
      app.name = bundle_name(*bundle);
    }
    if (!data_containers.empty()) {
      const auto data = data_containers.find(app.id);
      if (data != data_containers.end()) app.data_bytes = measure(data->second);
    }
    // The size covers the whole bundle container, while the install time is taken from the ".app"
    // folder within it.
    app.bytes = measure(container);
    app.installed_ms = created_or_modified_ms(*bundle);
    apps.push_back(std::move(app));
  }
  return apps;
}

}  // namespace quorvel::devices::ios
