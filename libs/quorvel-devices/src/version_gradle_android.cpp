// The version rules of Gradle (cached versions, wrapper distributions, daemon logs) and of the
// Android SDK (NDK versions, build tools, platforms, system images).

#include <sys/stat.h>

#include "quorvel/core/path.h"
#include "quorvel/core/places.h"
#include "quorvel/core/text.h"
#include "quorvel/devices/version_status.h"
#include "version_rules.h"

namespace quorvel::devices {

namespace fs = std::filesystem;

namespace {

// The depth given to versions::last_use for each Gradle and Android folder checked here; the rules
// in version_rules.cpp pass 1, 2 or 3 instead.
constexpr std::uint32_t kToolTreeDepth = 6;

fs::path gradle_home(const VersionUse& use) { return use.home / ".gradle"; }
fs::path sdk_folder(const VersionUse& use) {
  return core::places::folder(core::places::Bases::of(use.home), "Library/Android/sdk");
}

// Gradle versions are the ones whose text starts with a digit and holds a ".".
bool looks_like_version(std::string_view text) {
  // The empty test comes first because front() on an empty view is undefined. "8.5" passes,
  // "modules-2" fails on its first character and "9" fails for want of a ".".
  return !text.empty() && text.front() >= '0' && text.front() <= '9' && text.find('.') != std::string_view::npos;
}

// Every Gradle version the Gradle home holds: cached versions, daemon folders and wrapper
// distributions.
std::vector<std::string> gradle_versions_here(const fs::path& home) {
  std::vector<std::string> found;
  // Folders under these two are named by the bare version, so their names are taken as they stand.
  // A folder that is missing adds nothing, because gradle_versions then gives an empty list.
  for (const char* folder : {"caches", "daemon"}) {
    for (std::string& name : gradle_versions(home / folder))
      if (looks_like_version(name)) found.push_back(std::move(name));
  }
  for (const std::string& name : gradle_versions(home / "wrapper/dists")) {
    // Here the version sits inside the name: "gradle-8.5-bin" adds "8.5". The same version may be
    // added several times, which doesn't change what newest picks.
    std::optional<std::string> version = distribution_version(name);
    if (version && looks_like_version(*version)) found.push_back(std::move(*version));
  }
  return found;
}

// One row of the Android SDK rule's table.
struct SdkPart {
  std::string_view label;
  std::string_view property;
  // Pointers to members let android_sdk read the right set and the right flag of an AndroidUse
  // through one code path for all three kinds.
  const TextSet AndroidUse::*names;
  bool AndroidUse::*unpinned;
};

// The default branch serves android_platform. Any other rule passed in would be treated as a
// platform too, so a new SDK kind needs its own case.
SdkPart sdk_part(VersionKind::Rule rule) {
  switch (rule) {
    case VersionKind::Rule::android_ndk:
      return {"NDK", "ndkVersion", &AndroidUse::ndk_versions, &AndroidUse::ndk_unpinned};
    case VersionKind::Rule::android_build_tools:
      return {"build tools", "buildToolsVersion", &AndroidUse::build_tools, &AndroidUse::build_tools_unpinned};
    default:
      return {"platform", "compileSdk", &AndroidUse::compile_sdks, &AndroidUse::platform_unpinned};
  }
}

// "34-ext8" gives "34"; text that doesn't start with a digit gives an empty string.
std::string leading_digits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return std::string(text.substr(0, n));
}

// stat follows links, so a link to a regular file counts. Any failure, such as a missing file,
// answers false.
bool is_licence_file(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder's path below the SDK folder as "/"-separated UTF-8 text; none outside it.
std::optional<std::string> inside_sdk(const fs::path& path, const fs::path& sdk) {
  const std::vector<std::string> parts = core::path::components(path);
  const std::vector<std::string> base = core::path::components(sdk);
  // The size test must run before std::equal, which reads base.size() elements of parts. Using <=
  // also refuses the SDK folder itself. Whole components are compared, so a folder "sdk2" is not
  // taken to lie inside "sdk".
  if (parts.size() <= base.size() || !std::equal(base.begin(), base.end(), parts.begin())) return std::nullopt;
  std::string text;
  // Joins only the components below the SDK folder:
  // <sdk>/system-images/android-34/google_apis/arm64-v8a becomes
  // "system-images/android-34/google_apis/arm64-v8a", the form looked up in avd_images.
  for (std::size_t i = base.size(); i < parts.size(); ++i) {
    if (!text.empty()) text += '/';
    text += parts[i];
  }
  if (!core::text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

// Reasons to keep the version are tried in turn and the first that holds is the answer; free is
// what remains when none does. The answer is about the version, not one folder, so its cache,
// daemon logs and distributions are judged alike.
VersionStatus VersionUse::gradle_status(std::string_view version) const {
  const std::string v(version);
  // gradle_wrappers holds either the set of versions or the text of a problem. The problem must be
  // handled first: the std::get below would throw on it, and an incomplete set could not show that
  // a version is unused.
  if (const auto* problem = std::get_if<std::string>(&gradle_wrappers)) {
    return VersionStatus::unknown("a build file can't be read (" + *problem + ")");
  }
  if (std::get<TextSet>(gradle_wrappers).contains(v)) {
    return VersionStatus::in_use("a project in the scanned folders uses Gradle " + v + " (gradle-wrapper.properties)");
  }
  if (gradle_installs.contains(v)) return VersionStatus::in_use("Gradle " + v + " is installed with Homebrew or SDKMAN");

  const fs::path home = gradle_home(*this);
  // The newest is sought across caches, daemon folders and distributions together, so a cached 8.5
  // is not the newest when a distribution of 8.7 is here.
  if (newest(gradle_versions_here(home)) == v) return VersionStatus::in_use("Gradle " + v + " is the newest Gradle here");
  // Recent use of any one of the four folders keeps the version in all of them: a daemon folder
  // used yesterday also protects the distribution it belongs to.
  for (const fs::path& folder : {home / "caches" / v, home / "daemon" / v, home / "wrapper/dists" / ("gradle-" + v + "-bin"),
                                 home / "wrapper/dists" / ("gradle-" + v + "-all")}) {
    if (version_rules::within(now_ms, versions::last_use(folder, kToolTreeDepth), version_rules::k30DaysMs)) {
      return VersionStatus::in_use("Gradle " + v + " was used in the last 30 days");
    }
  }
  return VersionStatus::free({"no project in the scanned folders uses Gradle " + v + "; projects elsewhere may"});
}

namespace version_rules {

// "gradle-8.5-bin" and "gradle-8.5-all" both come down to "8.5", so they get the same answer as
// the cached version 8.5.
VersionStatus gradle_distribution(const VersionUse& use, const std::string& name) {
  const std::optional<std::string> version = distribution_version(name);
  if (!version) return VersionStatus::unknown("not a Gradle distribution name");
  return use.gradle_status(*version);
}

// One rule for NDK versions, build tools and platforms; sdk_part supplies what differs. Projects,
// the newest sibling and recent use can each keep the folder before the unpinned flag is looked
// at.
VersionStatus android_sdk(const VersionUse& use, VersionKind::Rule rule, const fs::path& path, const std::string& name) {
  if (const auto* problem = std::get_if<std::string>(&use.android)) {
    return VersionStatus::unknown("a build file can't be read (" + *problem + ")");
  }
  const AndroidUse& android = std::get<AndroidUse>(use.android);
  const SdkPart part = sdk_part(rule);
  // shown is what messages print and key is what is looked up among the projects' versions. They
  // differ only for platforms.
  std::string shown = name;
  std::string key = name;
  if (rule == VersionKind::Rule::android_platform) {
    constexpr std::string_view prefix = "android-";
    if (!starts_with(name, prefix)) return VersionStatus::unknown("not an Android platform name");
    shown = name.substr(prefix.size());
    // "android-34-ext8" is shown as "34-ext8" but looked up as "34", so a project that names
    // platform 34 keeps it.
    key = leading_digits(shown);
  }
  const std::string label(part.label);
  if ((android.*part.names).contains(key)) {
    return VersionStatus::in_use("a project in the scanned folders names " + label + " " + shown + " (" +
                                 std::string(part.property) + ")");
  }
  const auto siblings = sibling_names(path);
  if (!siblings) return siblings_unknown(siblings.error());
  // The folder is among its own siblings, so a version that stands alone is always its own newest
  // and is kept.
  if (newest(*siblings) == name) return VersionStatus::in_use("the newest Android " + label + " here");
  if (within(use.now_ms, versions::last_use(path, kToolTreeDepth), k30DaysMs)) {
    return VersionStatus::in_use("it was used in the last 30 days");
  }
  std::vector<std::string> notes{"no project in the scanned folders names " + label + " " + shown +
                                 "; projects elsewhere may"};
  if (android.*part.unpinned) {
    // Offering an unpinned version rests on the build being able to fetch it again. Without the
    // license file that doesn't hold, so the folder is kept.
    if (!is_licence_file(sdk_folder(use) / "licenses/android-sdk-license")) {
      return VersionStatus::in_use("a project's build files don't name its " + label +
                                   " version, so a plugin picks it, and the SDK licenses are not accepted here, so "
                                   "a build could not download it again");
    }
    // The version stays free, but the report carries this second note because the plugin's choice
    // can't be told from the build files.
    notes.push_back("a project's build files don't name its " + label +
                    " version, so a plugin picks it; if it picks this one, the next build downloads it again");
  }
  return VersionStatus::free(std::move(notes));
}

// Emulators refer to an image by its path below the SDK folder, so the path is made relative and
// looked up whole. No newest test is made: an image that no emulator uses is kept only by recent
// use.
VersionStatus android_system_image(const VersionUse& use, const fs::path& path) {
  if (const auto* problem = std::get_if<std::string>(&use.avd_images)) {
    return VersionStatus::unknown("an emulator's settings can't be read (" + *problem + ")");
  }
  const std::optional<std::string> relative = inside_sdk(path, sdk_folder(use));
  if (!relative) return VersionStatus::unknown("not inside the Android SDK");
  if (std::get<TextSet>(use.avd_images).contains(*relative)) {
    return VersionStatus::in_use("an emulator (AVD) uses this system image");
  }
  if (within(use.now_ms, versions::last_use(path, kToolTreeDepth), k30DaysMs)) {
    return VersionStatus::in_use("it was used in the last 30 days");
  }
  return VersionStatus::free({"no emulator (AVD) uses this system image; Android Studio's Device Manager downloads it "
                              "again for a new one"});
}

}  // namespace version_rules

}  // namespace quorvel::devices
