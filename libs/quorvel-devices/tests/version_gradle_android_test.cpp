/*
 * Checks how Gradle and Android SDK folders are judged, mostly by setting the evidence in a
 * VersionUse by hand and comparing the text from describe(). ToolVersions starts with empty
 * evidence and a clock about 1,000 days ahead, so whatever a test creates counts as old until
 * used() dates it. A test then adds a version to one of the sets, or stores a string in place of
 * the set to stand for evidence that couldn't be read. Where the gathering matters too,
 * VersionUse::read collects the evidence from disk, so the files and the system root must be in
 * place before that call.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quorvel/core/path.h"
#include "quorvel/core/time.h"
#include "quorvel/devices/version_status.h"
#include "testkit.h"

namespace quorvel::devices {
namespace version_gradle_android_test {

namespace fs = std::filesystem;

using testkit::TempDir;
using testkit::TempHome;
using Rule = VersionKind::Rule;

// Milliseconds, like now_ms; used() divides by 1000 because file times are set in seconds.
constexpr std::int64_t kDay = 86'400'000;

// The colon is there even without notes: no notes give "free:", two give "free: a | b".
std::string describe(const VersionStatus& status) {
  if (const auto* free = std::get_if<VersionStatus::Free>(&status.value)) {
    std::string out = "free:";
    for (std::size_t i = 0; i < free->notes.size(); ++i) out += (i == 0 ? " " : " | ") + free->notes[i];
    return out;
  }
  if (const auto* in_use = std::get_if<VersionStatus::InUse>(&status.value)) return "in use: " + in_use->text;
  return "unknown: " + std::get<VersionStatus::Unknown>(status.value).text;
}

TEST(GradleNames, DistributionVersion) {
  // The version is whatever stands between "gradle-" and "-bin" or "-all"; "x" shows that it
  // needn't be a number. It may not be empty, and in "gradle-bin" one hyphen can't serve both the
  // prefix and the ending.
  struct Case {
    std::string name;
    std::optional<std::string> version;
  } cases[] = {
      {"gradle-8.7-bin", "8.7"},        {"gradle-8.10.2-all", "8.10.2"}, {"gradle-x-all", "x"},
      {"gradle--bin", std::nullopt},    {"gradle-bin", std::nullopt},    {"gradle-8.7", std::nullopt},
      {"gradle-8.7-src", std::nullopt}, {"Gradle-8.7-bin", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(distribution_version(c.name), c.version) << c.name;
}

TEST(GradleNames, GradleVersionsAreTheSubfolders) {
  TempDir dir;
  dir.dir("8.7");
  // Comes back like a version, so callers have to cope with folder names that aren't one.
  dir.dir(".tmp");
  dir.file("8.9");
  // Not valid UTF-8, so it is left out. The literal is split because a hex escape takes in every
  // hex digit that follows, and "\xff8" would be too large for a char.
  dir.dir("\xff" "8.1");
  // A link to a folder is not counted as a subfolder.
  dir.symlink("8.8", dir / "8.7");
  std::vector<std::string> got = gradle_versions(dir.path());
  // The order of a folder listing isn't fixed. After sorting, ".tmp" comes first, since "." is
  // before the digits.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{".tmp", "8.7"}));
  EXPECT_TRUE(gradle_versions(dir / "missing").empty());
  EXPECT_TRUE(gradle_versions(dir / "8.9").empty());
}

class ToolVersions : public ::testing::Test {
 protected:
  ToolVersions() {
    use_.home = home_.home();
    // Far ahead of the clock: everything the test makes is about 1,000 days old unless dated.
    use_.now_ms = core::time::now_ms() / 1000 * 1000 + 1000 * kDay;  // whole seconds, as file times are set
    // Each of these holds either what was found or a string with the problem met. Empty sets mean
    // that the search worked and found nothing.
    use_.gradle_wrappers = TextSet{};
    use_.avd_images = TextSet{};
    use_.android = AndroidUse{};
  }
  // A test may have moved the system root, which is shared by the whole process and would
  // otherwise reach the next test.
  void TearDown() override { core::path::set_system_root("/"); }

  // The data file gives used() something to date, apart from the folder's own times.
  fs::path folder(const fs::path& rel) {
    const fs::path dir = home_.dir(rel);
    home_.file(rel / "data", "x");
    return dir;
  }
  void used(const fs::path& file, std::int64_t days_ago) {
    // Only the first time follows days_ago; the second stays 400 days back. When a folder then
    // counts as used, that first time is the reason.
    testkit::set_times(file, (use_.now_ms - days_ago * kDay) / 1000, (use_.now_ms - 400 * kDay) / 1000);
  }
  std::string status(Rule rule, const fs::path& path) const {
    return describe(use_.status(rule, VersionManager::nvm, path));
  }

  TempHome home_;
  VersionUse use_;
};

// Gradle -------------------------------------------------------------------------------------

class Gradle : public ToolVersions {
 protected:
  Gradle() {
    // modules-2 and jars-9 lie beside the versions in the cache folder and must not take part in
    // the choice of the newest.
    for (const char* name : {"8.5", "8.7", "modules-2", "jars-9"}) folder(caches_ / name);
  }
  const fs::path caches_ = ".gradle/caches";
  static constexpr const char* kFree85 = "free: no project in the scanned folders uses Gradle 8.5; projects elsewhere may";
};

TEST_F(Gradle, CachedVersions) {
  // No project names 8.7; being the newest is enough to keep it.
  EXPECT_EQ(status(Rule::gradle_version, home_ / caches_ / "8.7"), "in use: Gradle 8.7 is the newest Gradle here");
  EXPECT_EQ(status(Rule::gradle_version, home_ / caches_ / "8.5"), kFree85);
  // This folder was never created: the version in its name is judged, with the same answer as for
  // the cache.
  EXPECT_EQ(status(Rule::gradle_daemon_logs, home_ / ".gradle/daemon/8.5"), kFree85);

  use_.gradle_wrappers = TextSet{"8.5"};
  EXPECT_EQ(status(Rule::gradle_version, home_ / caches_ / "8.5"),
            "in use: a project in the scanned folders uses Gradle 8.5 (gradle-wrapper.properties)");
}

TEST_F(Gradle, UsedInAnyOfItsFourFolders) {
  // These are the places where a use of 8.5 can show. In the first one the data file is on the
  // sixth level below 8.5 (a, b, c, d, e, data), just within reach.
  for (const char* rel : {".gradle/caches/8.5/a/b/c/d/e", ".gradle/daemon/8.5", ".gradle/wrapper/dists/gradle-8.5-bin/x",
                          ".gradle/wrapper/dists/gradle-8.5-all/x/y/z"}) {
    SCOPED_TRACE(rel);
    const fs::path dir = folder(rel);
    used(dir / "data", 29);
    // The question is about the cache folder each time, so a use seen under daemon or dists keeps
    // the cache as well.
    EXPECT_EQ(status(Rule::gradle_version, home_ / caches_ / "8.5"), "in use: Gradle 8.5 was used in the last 30 days");
    // Exactly 30 days no longer counts. It also clears this folder's recent use, so the next round
    // can't pass because of it.
    used(dir / "data", 30);
    EXPECT_EQ(status(Rule::gradle_version, home_ / caches_ / "8.5"), kFree85);
  }
  // Deeper than six levels doesn't count.
  const fs::path deep = folder(".gradle/caches/8.5/a/b/c/d/e/f");
  used(deep / "data", 1);
  EXPECT_EQ(status(Rule::gradle_version, home_ / caches_ / "8.5"), kFree85);
}

TEST_F(Gradle, HomebrewInstallKeepsAVersion) {
  TempDir root("quorvel-root");
  // Homebrew adds a revision such as "_1" to the version, which has to come off before 8.5 can
  // match.
  root.dir("opt/homebrew/Cellar/gradle/8.5_1");
  core::path::set_system_root(root.path());
  // The root is moved before this call, because the installed versions are collected while reading
  // and not when a status is asked for.
  const VersionUse read = VersionUse::read(home_.home(), {}, use_.now_ms);
  EXPECT_EQ(describe(read.status(Rule::gradle_version, VersionManager::nvm, home_ / caches_ / "8.5")),
            "in use: Gradle 8.5 is installed with Homebrew or SDKMAN");
}

TEST_F(Gradle, Distributions) {
  const fs::path dists = home_.dir(".gradle/wrapper/dists");
  // 8.10 beats 8.9 only when the parts are compared as numbers; as text "8.9" would win. It exists
  // only as a distribution, so the newest is chosen across dists and caches together.
  folder(dists / "gradle-8.10-all");
  // Without "-bin" or "-all" no version can be read from the name, so the answer is unknown.
  folder(dists / "gradle-8.7");
  folder(caches_ / "8.9");
  EXPECT_EQ(status(Rule::gradle_distribution, dists / "gradle-8.10-all"), "in use: Gradle 8.10 is the newest Gradle here");
  EXPECT_EQ(status(Rule::gradle_version, home_ / caches_ / "8.9"),
            "free: no project in the scanned folders uses Gradle 8.9; projects elsewhere may");
  EXPECT_EQ(status(Rule::gradle_distribution, dists / "gradle-8.7"), "unknown: not a Gradle distribution name");
}

TEST_F(Gradle, WalkProblemLeavesEveryToolFolderUndecided) {
  const std::string problem = "/p/app: Permission denied (os error 13)";
  // Storing a string switches the evidence from "what was found" to "why it couldn't be read".
  use_.gradle_wrappers = problem;
  use_.android = problem;
  const std::string text = "unknown: a build file can't be read (" + problem + ")";
  const fs::path sdk = home_ / "Android/Sdk";
  struct Case {
    Rule rule;
    fs::path path;
  } cases[] = {
      {Rule::gradle_version, home_ / caches_ / "8.7"},
      {Rule::gradle_daemon_logs, home_ / ".gradle/daemon/8.7"},
      {Rule::gradle_distribution, home_ / ".gradle/wrapper/dists/gradle-8.7-bin"},
      {Rule::android_ndk, sdk / "ndk/26.1.10909125"},
      {Rule::android_build_tools, sdk / "build-tools/34.0.0"},
      {Rule::android_platform, sdk / "platforms/android-34"},
  };
  // 8.7 would otherwise be kept as the newest, and the SDK folders don't even exist. The
  // unreadable build file is answered before either matters.
  for (const Case& c : cases) EXPECT_EQ(status(c.rule, c.path), text) << c.path;
  // The distribution's name is read first.
  EXPECT_EQ(status(Rule::gradle_distribution, home_ / ".gradle/wrapper/dists/gradle-8.7"),
            "unknown: not a Gradle distribution name");
}

// Android SDK --------------------------------------------------------------------------------

class AndroidSdk : public ToolVersions {
 protected:
  // Throws if the evidence holds a problem string, so it is for tests that leave it as an
  // AndroidUse.
  AndroidUse& android() { return std::get<AndroidUse>(use_.android); }
  fs::path sdk(const fs::path& rel) { return folder("Android/Sdk" / rel); }
};

TEST_F(AndroidSdk, Platforms) {
  const fs::path p33 = sdk("platforms/android-33");
  const fs::path p34 = sdk("platforms/android-34");
  const fs::path cake = sdk("platforms/android-UpsideDownCake");
  const fs::path odd = sdk("platforms/preview");
  android().compile_sdks = {"33"};
  EXPECT_EQ(status(Rule::android_platform, p33), "in use: a project in the scanned folders names platform 33 (compileSdk)");
  // UpsideDownCake has no number and doesn't compete, so 34 is the highest.
  EXPECT_EQ(status(Rule::android_platform, p34), "in use: the newest Android platform here");
  EXPECT_EQ(status(Rule::android_platform, cake),
            "free: no project in the scanned folders names platform UpsideDownCake; projects elsewhere may");
  EXPECT_EQ(status(Rule::android_platform, odd), "unknown: not an Android platform name");

  // The extension ranks above plain 34 and takes over as the newest, which leaves android-34 with
  // nothing to keep it.
  const fs::path ext = sdk("platforms/android-34-ext8");
  EXPECT_EQ(status(Rule::android_platform, ext), "in use: the newest Android platform here");
  EXPECT_EQ(status(Rule::android_platform, p34),
            "free: no project in the scanned folders names platform 34; projects elsewhere may");
  android().compile_sdks = {"33", "34"};  // the extension's key is its leading digits
  EXPECT_EQ(status(Rule::android_platform, ext), "in use: a project in the scanned folders names platform 34-ext8 (compileSdk)");

  used(cake / "data", 29);
  EXPECT_EQ(status(Rule::android_platform, cake), "in use: it was used in the last 30 days");
}

TEST_F(AndroidSdk, UnpinnedNdkAndTheLicence) {
  const fs::path old = sdk("ndk/25.2.9519653");
  // A newer NDK has to be there, or the old one would be kept as the newest.
  sdk("ndk/26.1.10909125");
  const std::string named = "free: no project in the scanned folders names NDK 25.2.9519653; projects elsewhere may";
  EXPECT_EQ(status(Rule::android_ndk, old), named);

  // Now a plugin may pick this version. What decides is whether a build could fetch it again:
  // without the licence it stays, with the licence it is free and carries a second note.
  android().ndk_unpinned = true;
  EXPECT_EQ(status(Rule::android_ndk, old),
            "in use: a project's build files don't name its NDK version, so a plugin picks it, and the SDK licenses "
            "are not accepted here, so a build could not download it again");
  const fs::path licence =
      home_.file("Android/Sdk/licenses/android-sdk-license", "24333f8a63b6825ea9c5514f83c2829b004d1fee");
  EXPECT_EQ(status(Rule::android_ndk, old),
            named + " | a project's build files don't name its NDK version, so a plugin picks it; if it picks this one, "
                    "the next build downloads it again");
  // Only a regular file is an accepted licence.
  fs::remove(licence);
  // Something exists under the licence's name again, but it isn't a regular file, so the NDK goes
  // back to being in use.
  ASSERT_EQ(::mkfifo(licence.c_str(), 0644), 0);
  EXPECT_TRUE(use_.status(Rule::android_ndk, VersionManager::nvm, old).is_in_use());

  android().ndk_versions = {"25.2.9519653"};
  // The FIFO is still in place, yet the reason given is now the project: a version named by a
  // project is settled before the licence is looked at.
  EXPECT_EQ(status(Rule::android_ndk, old),
            "in use: a project in the scanned folders names NDK 25.2.9519653 (ndkVersion)");
}

TEST_F(AndroidSdk, BuildTools) {
  const fs::path old = sdk("build-tools/33.0.2");
  sdk("build-tools/34.0.0");
  android().build_tools = {"33.0.2"};
  EXPECT_EQ(status(Rule::android_build_tools, old),
            "in use: a project in the scanned folders names build tools 33.0.2 (buildToolsVersion)");
  android().build_tools = {};
  android().build_tools_unpinned = true;
  android().ndk_unpinned = true;  // another part's flag is not this one's
  // A single letter is enough here, so the licence's contents are not compared with anything.
  home_.file("Android/Sdk/licenses/android-sdk-license", "x");
  EXPECT_EQ(status(Rule::android_build_tools, old),
            "free: no project in the scanned folders names build tools 33.0.2; projects elsewhere may | a project's "
            "build files don't name its build tools version, so a plugin picks it; if it picks this one, the next "
            "build downloads it again");
}

class SystemImages : public AndroidSdk {
 protected:
  // An emulator takes two files: the .ini leads to its .avd folder, and config.ini in there names
  // the image relative to the SDK folder.
  void avd(const std::string& name, const std::string& image) {
    home_.file(".android/avd/" + name + ".ini", "path.rel=avd/" + name + ".avd\n");
    home_.file(".android/avd/" + name + ".avd/config.ini", "image.sysdir.1=" + image + "\n");
  }
  // Collects the evidence anew on each call, so deleting the emulators between two calls shows.
  // Only the clock comes from use_.
  std::string status_read(const fs::path& path) {
    const VersionUse read = VersionUse::read(home_.home(), {}, use_.now_ms);
    return describe(read.status(Rule::android_system_image, VersionManager::nvm, path));
  }
  static constexpr const char* kFree =
      "free: no emulator (AVD) uses this system image; Android Studio's Device Manager downloads it again for a new one";
};

TEST_F(SystemImages, UsedByAnEmulatorUntilItIsGone) {
  const fs::path image = sdk("system-images/android-34/google_apis/arm64-v8a");
  // The setting ends in a slash and the folder's path doesn't; both spellings below must match it.
  avd("Pixel", "system-images/android-34/google_apis/arm64-v8a/");
  EXPECT_EQ(status_read(image), "in use: an emulator (AVD) uses this system image");
  EXPECT_EQ(status_read(image.native() + "/"), "in use: an emulator (AVD) uses this system image");

  fs::remove_all(home_ / ".android/avd");
  EXPECT_EQ(status_read(image), kFree);
  used(image / "data", 29);
  EXPECT_EQ(status_read(image), "in use: it was used in the last 30 days");
}

TEST_F(SystemImages, WhatCantBeDecided) {
  use_.avd_images = std::string("/h/.android/avd/Pixel.avd/config.ini: Permission denied (os error 13)");
  const fs::path image = sdk("system-images/android-34/google_apis/arm64-v8a");
  EXPECT_EQ(status(Rule::android_system_image, image),
            "unknown: an emulator's settings can't be read (/h/.android/avd/Pixel.avd/config.ini: Permission denied "
            "(os error 13))");
  use_.avd_images = TextSet{};
  // Sdk2 begins with the same text as Sdk, so the comparison has to go by path parts. The SDK
  // folder itself is not inside itself, and a path that isn't valid UTF-8 can't be matched with a
  // setting.
  for (const fs::path& outside : {home_ / "Android/Sdk2/system-images/a/b/c", fs::path("/tmp/x"),
                                  home_ / "Android/Sdk",
                                  home_ / "Android/Sdk/system-images/\xff/google_apis/arm64-v8a"}) {
    EXPECT_EQ(status(Rule::android_system_image, outside), "unknown: not inside the Android SDK") << outside;
  }
  // The counterpart: with the same empty evidence, a proper image path gets a real answer.
  EXPECT_EQ(status(Rule::android_system_image, image), kFree);
}

}  // namespace
}  // namespace quorvel::devices
