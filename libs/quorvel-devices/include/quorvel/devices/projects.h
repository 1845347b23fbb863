#pragma once
// The app-project index: which of the user's own projects an app on a device was built from.
// The link is the app's bundle identifier or application id. `Index::read` collects every id
// the user's git repositories declare (Xcode project and configuration files, Gradle build
// files, Android manifests, Expo, Capacitor and Tauri configurations) and every bundle id
// Xcode built for a simulator; `Index::find` answers for one id.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/devices/report.h"

namespace quorvel::devices::projects {

// Project files larger than this are not read.
inline constexpr std::uint64_t kMaxProjectFileBytes = 4'000'000;

// Folders below a repository are entered down to this depth (the repository at 0).
inline constexpr int kMaxDepth = 7;

// The desktop web-view framework whose configuration files ("tauri.conf.json" and the
// per-platform "tauri.<platform>.conf.json") carry the app's `identifier`.
inline constexpr std::string_view kDesktopFramework = "tauri";

struct Index {
  std::vector<std::filesystem::path> repos;       // searched, in the order given
  std::vector<std::filesystem::path> scan_roots;  // used only to name projects
  // "{path}: {error}" for every project file of a recognised name that could not be read.
  std::vector<std::string> issues;
  // Every id found: the repositories it was found in, each with the first file there that
  // named it; at most one pair per repository, first found first.
  std::map<std::string, std::vector<std::pair<std::filesystem::path, std::filesystem::path>>> ids;
  // Bundle ids of apps Xcode built for a simulator, each with the build's workspace or project
  // path (the first one met).
  std::map<std::string, std::filesystem::path> builds;

  // Walks every repository folder for project files and lists Xcode's DerivedData in `home`.
  // Never fails: unlistable folders and unreadable property lists are skipped silently,
  // oversized files and anything that is not a regular file are skipped, and a project file
  // that can't be read leaves one text in `issues`.
  static Index read(const std::filesystem::path& home, std::vector<std::filesystem::path> repos,
                    std::vector<std::filesystem::path> scan_roots);

  // The project an app id was built from: the id itself, a UI-test runner's app, a simulator
  // build, then the parent ids (com.a.b.c tries com.a.b, then com.a, never com).
  std::optional<ProjectMatch> find(std::string_view id) const;

  // The display name of a project folder: its path below the innermost scan root when that
  // has two or more components, else its own name, preceded by its parent's name when it is a
  // generic one such as "app" or "ios".
  static std::string name(const std::vector<std::filesystem::path>& scan_roots, const std::filesystem::path& folder);

  // The project of a workspace or project path: the innermost repository holding it, else its
  // parent folder (the one above when that is named "ios" or "macos"). `exists` tells whether
  // the path's metadata can be read now.
  ProjectMatch workspace_project(const std::filesystem::path& path) const;

 private:
  std::optional<ProjectMatch> match_id(const std::string& id) const;
  std::optional<ProjectMatch> match_build(const std::string& id) const;
};

// Whether a text has the shape of an app id: at least two non-empty "."-separated parts, the
// first beginning with an ASCII letter, every character an ASCII letter, digit, "-" or "_".
bool looks_like_id(std::string_view text);

// Readers of project files: each gives the candidate ids a file's text names, in the order
// found; the index keeps only those that `looks_like_id`.

// Expo's app.json: `expo.ios.bundleIdentifier`, then `expo.android.package` (the document
// itself when it has no `expo` member).
std::vector<std::string> expo_app_json(std::string_view text);
// Gradle: the values of `applicationId` lines, then every such value with every
// `applicationIdSuffix` appended after a ".".
std::vector<std::string> gradle(std::string_view text);
// Xcode project files: `PRODUCT_BUNDLE_IDENTIFIER = value;` without build-setting references.
std::vector<std::string> pbxproj(std::string_view text);
// Xcode configuration files: values of keys containing BUNDLE_ID, without references.
std::vector<std::string> xcconfig(std::string_view text);
// Android manifests: the `package` attribute of the `<manifest` tag.
std::vector<std::string> manifest(std::string_view text);
// Every quoted text after `key`, a colon and an opening quote; sorted, without repeats.
std::vector<std::string> value_after(std::string_view text, std::string_view key);
// Capacitor: `value_after` with the key `appId`.
std::vector<std::string> quoted_after_app_id(std::string_view text);
// Tauri: `value_after` with the key `identifier`.
std::vector<std::string> desktop_conf(std::string_view text);
// Expo's app.config files (code, not data): every quoted text that looks like an id, except
// Android permissions and Apple's own identifiers.
std::vector<std::string> quoted_ids(std::string_view text);

}  // namespace quorvel::devices::projects
