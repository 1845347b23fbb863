// The folder rules of Xcode's device support, old IDE settings, editors' cached data,
// versioned engines and Xcode archives.

#include <algorithm>
#include <functional>
#include <utility>

#include "quorvel/core/path.h"
#include "quorvel/core/plist.h"
#include "quorvel/core/text.h"
#include "quorvel/devices/version_status.h"
#include "version_rules.h"

namespace quorvel::devices {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxInfoPlistBytes = 4u << 20;  // an archive's Info.plist is a few KB
// How many archives of one bundle id are kept; both the loop and the report texts in xcode_archive
// take the number from here.
constexpr int kArchivesKept = 2;

// Given together with in_use, so a folder whose name can't be read as a version is kept rather
// than offered.
const char kUnknownName[] = "Quorvel doesn't know this kind of name";

// {17, 2} is a prefix of {17, 2, 1} but not of {17, 3}. The size test guards std::equal, which
// reads prefix.size() elements of key. An empty prefix matches every key.
bool is_prefix(const VersionKey& prefix, const VersionKey& key) {
  return prefix.size() <= key.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

// Whether a device reporting `device` runs the OS of a "<platform> DeviceSupport" folder.
bool platform_matches(std::string_view folder, std::string_view device) {
  // The match goes one way: an "iOS" folder serves a device reporting iPadOS, while an "iPadOS"
  // folder would not match a device reporting iOS.
  return device == folder || (folder == "iOS" && device == "iPadOS") || (folder == "xrOS" && device == "visionOS");
}

// A key that is missing, or that find_string gives nothing for, reads as empty text, so callers
// need no null check.
std::string text_in(const core::plist::Value& dict, std::string_view key) {
  const std::string* text = dict.find_string(key);
  return text ? *text : std::string();
}

}  // namespace

// Gives none unless Info.plist can be read and holds an ApplicationProperties dictionary with a
// bundle id. The other fields are optional and fall back to something that can be shown.
std::optional<ArchiveInfo> archive_info(const fs::path& archive) {
  auto document = core::plist::read_file(archive / "Info.plist", kMaxInfoPlistBytes);
  if (!document) return std::nullopt;
  const core::plist::Value& root = document->root;
  if (root.type != core::plist::Type::dict) return std::nullopt;
  const core::plist::Value* app = root.find("ApplicationProperties");
  if (app == nullptr || app->type != core::plist::Type::dict) return std::nullopt;
  ArchiveInfo info;
  info.bundle_id = text_in(*app, "CFBundleIdentifier");
  // xcode_archive groups archives by this id, so an archive without one can't be compared with
  // others.
  if (info.bundle_id.empty()) return std::nullopt;
  const std::string* name = root.find_string("Name");
  info.name = name ? *name : info.bundle_id;
  // Version "1.2" with build "34" reads "1.2 (34)"; a missing part leaves its place empty.
  info.version = text_in(*app, "CFBundleShortVersionString") + " (" + text_in(*app, "CFBundleVersion") + ")";
  const core::plist::Value* created = root.find("CreationDate");
  // Without a date, created keeps its default value and the archive is still returned.
  if (created != nullptr && created->type == core::plist::Type::date) info.created = core::plist::iso8601(created->real);
  return info;
}

namespace version_rules {

// A folder is kept when it holds the newest version, when a paired device runs its version, or
// when it was used in the last 90 days. The tests run in that order.
VersionStatus device_support(const VersionUse& use, const fs::path& path, const std::string& name) {
  const std::optional<VersionKey> key = device_support_version(name);
  if (!key) return VersionStatus::in_use(kUnknownName);
  const auto siblings = sibling_names(path);
  if (!siblings) return siblings_unknown(siblings.error());

  std::optional<VersionKey> greatest;
  for (const std::string& sibling : *siblings) {
    std::optional<VersionKey> other = device_support_version(sibling);
    // Siblings without a readable version are passed over, so a stray folder can't take the place
    // of the newest.
    if (other && (!greatest || *other > *greatest)) greatest = std::move(other);
  }
  // Versions are compared, not names: "17.2 (21C62)" and "17.2 (21C52)" both read as 17.2, so both
  // count as the newest when nothing greater is here.
  if (greatest == key) return VersionStatus::in_use("the newest version here");

  const std::optional<std::string> parent = folder_name(parent_of(path));
  constexpr std::string_view suffix = " DeviceSupport";
  std::string_view platform;
  // "iOS DeviceSupport" leaves "iOS". The view points into parent, which must therefore outlive
  // the loop below.
  if (parent && ends_with(*parent, suffix)) platform = std::string_view(*parent).substr(0, parent->size() - suffix.size());
  for (const PairedDevice& device : use.paired_devices) {
    // The device's version need only be the start of the folder's: a device at 17.2 keeps a folder
    // for 17.2.1, but not one for 17.3.
    if (platform_matches(platform, device.platform) && is_prefix(device.version, *key)) {
      return VersionStatus::in_use("a device paired with this Mac runs this version and was connected in the last 90 days");
    }
  }
  if (within(use.now_ms, versions::last_use(path, 3), k90DaysMs)) {
    return VersionStatus::in_use("it was used in the last 90 days");
  }
  return VersionStatus::free();
}

// Only a folder with a strictly newer version of the same product beside it can be free, and then
// only after 30 days without a change.
VersionStatus ide_settings(const VersionUse& use, const fs::path& path, const std::string& name) {
  const std::optional<versions::IdeFolder> self = versions::ide_folder(name);
  if (!self) return VersionStatus::in_use(kUnknownName);
  const auto siblings = sibling_names(path);
  if (!siblings) return siblings_unknown(siblings.error());

  const std::optional<versions::IdeFolder> newer =
      versions::newer_ide_version(*siblings, self->product, self->version, std::nullopt);
  if (!newer) return VersionStatus::in_use("the newest " + self->product + " here");
  // Unlike the other rules here, this one asks for the last change rather than the last use.
  if (within(use.now_ms, versions::last_change(path, 3), k30DaysMs)) {
    return VersionStatus::in_use("it was changed in the last 30 days");
  }
  // Below a component named exactly "Logs" there are no settings to lose, so the note about
  // settings, plugins and keymaps is left off.
  for (const std::string& part : core::path::components(path)) {
    if (part == "Logs") return VersionStatus::free();
  }
  return VersionStatus::free(
      {newer->name + " is here too and keeps its own settings; this older version's settings, plugins and keymaps go"});
}

// These names are not read as versions: which sibling was used last decides, not which is
// greatest.
VersionStatus editor_cached_data(const VersionUse& use, const fs::path& path, const std::string& name) {
  const auto siblings = sibling_names(path);
  if (!siblings) return siblings_unknown(siblings.error());
  // When two siblings share the latest time, the greater name wins, so exactly one of them is held
  // back by this test.
  const std::optional<versions::LastUsed> last = versions::used_last(*siblings, path, std::nullopt);
  if (last && last->name == name) return VersionStatus::in_use("the one used last");
  if (within(use.now_ms, versions::last_use(path, 1), k30DaysMs)) {
    return VersionStatus::in_use("it was used in the last 30 days");
  }
  return VersionStatus::free();
}

// Versions compete only within their family: "tool-1.2" is measured against "tool-1.3", never
// against "other-3.0".
VersionStatus versioned_engine(const VersionUse& use, const fs::path& path, const std::string& name) {
  const std::optional<FamilyVersion> self = family_version(name);
  if (!self) return VersionStatus::in_use(kUnknownName);

  const auto listed = sibling_names(path);
  if (!listed) return siblings_unknown(listed.error());
  const std::vector<std::string>& siblings = *listed;
  // The fold starts from the first sibling of the family; none of them means none is newest.
  auto first = std::find_if(siblings.begin(), siblings.end(), [&](const std::string& sibling) {
    const std::optional<FamilyVersion> other = family_version(sibling);
    return other && other->family == self->family;
  });
  if (first != siblings.end()) {
    // The first match already serves as the starting version, so only the siblings after it remain
    // to be folded in.
    const std::vector<std::string> rest(first + 1, siblings.end());
    if (versions::newest_of_family(rest, self->family, family_version(*first)->version) == self->version) {
      return VersionStatus::in_use("the newest version here");
    }
  }
  if (within(use.now_ms, versions::last_use(path, 2), k30DaysMs)) {
    return VersionStatus::in_use("it was used in the last 30 days");
  }
  return VersionStatus::free();
}

// Ranks the archive by creation date among all archives with its bundle id, across every dated
// folder, and keeps it when its date is among the newest two.
VersionStatus xcode_archive(const VersionUse&, const fs::path& path) {
  const std::optional<ArchiveInfo> self = archive_info(path);
  if (!self) return VersionStatus::unknown("its Info.plist can't be read");
  const std::vector<std::string> parts = core::path::components(path);
  // The archive, its dated folder and the archives folder above them.
  if (parts.size() < 3) {
    return VersionStatus::unknown("not in Xcode's archives folder");
  }
  const fs::path archives = parent_of(parent_of(path));

  std::vector<std::string> created;
  bool self_seen = false;
  const std::string self_name = *folder_name(path);
  const std::string self_dated = *folder_name(parent_of(path));
  // Hidden folders are included, since each archive found can affect the ranking. The listing
  // errors that subfolder_names swallows are covered by self_seen.
  for (const std::string& dated : subfolder_names(archives, Hidden::keep)) {
    for (const std::string& entry : subfolder_names(archives / dated, Hidden::keep)) {
      // The name is tested first so that Info.plist is read only for folders that are archives by
      // extension.
      if (fs::path(entry).extension() != ".xcarchive") continue;
      const std::optional<ArchiveInfo> other = archive_info(archives / dated / entry);
      if (!other || other->bundle_id != self->bundle_id) continue;
      created.push_back(other->created);
      // Both names must match, because two dated folders can hold archives of the same name.
      if (dated == self_dated && entry == self_name) self_seen = true;
    }
  }
  // This archive always counts, even when the listing could not reach it (a folder that can't
  // be listed, a name that is not UTF-8): an archives folder read only in part must never make
  // the newest archive look old.
  if (!self_seen) created.push_back(self->created);
  // The dates are compared as ISO 8601 text, greatest first, so the newest lead and an empty date
  // comes last.
  std::sort(created.begin(), created.end(), std::greater<>());
  const std::string kept = std::to_string(kArchivesKept);
  // The texts reach the report: a name that is not UTF-8 is shown with replacement characters.
  const std::string shown_name = core::text::lossy(self->name);
  // With archives of 1, 2 and 3 May the list starts 3 May, 2 May, so the one of 1 May is free.
  // Dates are compared, not positions: for 5, 3 and 3 May both archives of 3 May are kept.
  for (std::size_t i = 0; i < created.size() && i < static_cast<std::size_t>(kArchivesKept); ++i) {
    if (created[i] == self->created) return VersionStatus::in_use("one of the " + kept + " newest archives of " + shown_name);
  }
  return VersionStatus::free({"an older archive of " + shown_name + " " + core::text::lossy(self->version) + "; the " +
                              kept + " newest of it stay"});
}

}  // namespace version_rules

}  // namespace quorvel::devices
