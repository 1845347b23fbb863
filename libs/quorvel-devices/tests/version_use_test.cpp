/*
 * Checks the readers that find out which versions are in use, then VersionUse::read, which brings
 * them together. The small readers take text: digit runs, ini values, wrapper properties and
 * Android build files. The folder times come from real trees with set dates. VersionUse::read
 * walks temporary projects and a temporary home with a fixed clock; a file or folder it can't use
 * leaves a problem text where a set would stand, and issue() gives the one that ranks first. The
 * system root and HOME belong to the whole process, so tests that change them put them back.
 */
#include "quorvel/devices/version_use.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "git_fixture.h"
#include "mount_namespace.h"
#include "quorvel/core/path.h"
#include "quorvel/core/time.h"
#include "testkit.h"

namespace quorvel::devices {
namespace version_use_test {

namespace fs = std::filesystem;

using testkit::TempDir;
using testkit::TempHome;

// ---------------------------------------------------------------------------------------------
// The small readers.

TEST(VersionKey, DigitRunsInOrder) {
  // A run of digits too large for 64 bits stops at this value instead of wrapping, so a huge
  // number still ranks above small ones.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Anything that isn't a digit parts the runs, so the build "21C62" adds 21 and 62. Text without
  // digits gives an empty key and not an error.
  struct Case {
    std::string text;
    VersionKey key;
  } cases[] = {
      {"17.2 (21C62)", {17, 2, 21, 62}},
      {"no digits", {}},
      {"", {}},
      {"8.7_1", {8, 7, 1}},
      {"007", {7}},
      {"18446744073709551615", {kMax}},
      {"99999999999999999999999.1", {kMax, 1}},
      {"v1-rc2", {1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(version_key(c.text), c.key) << c.text;
  // A key is greater than its own prefix.
  EXPECT_LT(version_key("17.2"), version_key("17.2.0"));
  // The first number that differs decides: 9 is less than 10, whatever follows.
  EXPECT_LT(version_key("9.9"), version_key("10"));
}

// Each line is split at its first "=", both sides are trimmed, and the key must match whole, so
// "path.rel" and "pathx" don't answer for "path". A key with an empty value is passed over and the
// search goes on.
TEST(IniValue, FirstNonEmptyValueOfTheKey) {
  struct Case {
    std::string text, key;
    std::optional<std::string> value;
  } cases[] = {
      {"path=/a/b\n", "path", "/a/b"},
      {"  path  =  /a/b  \r\npath=/c", "path", "/a/b"},
      {"path=\npath = \t\npath=/c\n", "path", "/c"},   // empty values don't stop the search
      {"no equals sign\npath=/c", "path", "/c"},
      {"path.rel=avd/x.avd", "path", std::nullopt},
      {"pathx=1", "path", std::nullopt},
      {"k=a=b", "k", "a=b"},                          // split at the first "=" only
      {"\u3000path\u00a0=\u2003/x\u3000", "path", "/x"},  // Unicode white space is trimmed
      {"", "path", std::nullopt},
      {"path=/a\rpath=/b", "path", "/a\rpath=/b"},      // a lone carriage return is no line end
  };
  for (const Case& c : cases) EXPECT_EQ(ini_value(c.text, c.key), c.value) << c.text;
}

TEST(WrapperVersion, FirstDistributionUrlLineDecides) {
  // The backslash before the colon is the escape used in properties files. It can stay, because
  // the version is taken from the last part of the address, between "gradle-" and "-bin.zip" or
  // "-all.zip".
  const std::string base = "distributionUrl=https\\://services.gradle.org/distributions/";
  // The first line that begins with distributionUrl settles the answer, even if it has no "=" and
  // a good line follows. Only the beginning is compared, so "distributionUrlOld" with 7.0 wins
  // over the later 8.7.
  struct Case {
    std::string text;
    std::optional<std::string> version;
  } cases[] = {
      {base + "gradle-8.7-all.zip\n", "8.7"},
      {base + "gradle-8.7-bin.zip\r\n", "8.7"},
      {"#comment\n  distributionUrl = x/gradle-8.10.2-bin.zip  \n", "8.10.2"},
      {base + "gradle-8.7.zip\n", std::nullopt},
      {"distributionUrl https://x/gradle-8.6-bin.zip\n" + base + "gradle-8.7-bin.zip\n", std::nullopt},
      {base + "gradle-8.7-all.zip.sha256\n", std::nullopt},
      {base + "gradle--bin.zip", std::nullopt},
      {base + "gradle-bin.zip", std::nullopt},
      {base + "gradle-x-bin.zip", "x"},
      {"distributionUrl=gradle-8.7-all.zip", "8.7"},
      {"distributionBase=GRADLE_USER_HOME\n", std::nullopt},
      {"distributionUrlOld=a/gradle-7.0-bin.zip\n" + base + "gradle-8.7-bin.zip", "7.0"},
      {base + "gradle-8%2E7-bin.zip", "8%2E7"},  // no unescaping
  };
  for (const Case& c : cases) EXPECT_EQ(wrapper_version(c.text), c.version) << c.text;
}

// "ndk=[..] tools=[..] sdk=[..] flags" of what a list of files adds to one record.
std::string gathered(const std::vector<std::string>& files) {
  // One record takes in all files in turn, as in a walk over a project, so sets grow and flags
  // stay raised from file to file.
  AndroidUse use;
  for (const std::string& f : files) read_build_file(f, use);
  auto join = [](const TextSet& s) {
    std::string out;
    for (const auto& t : s) {
      if (!out.empty()) out += ',';
      out += t;
    }
    // The brackets make an empty set visible as "[]".
    out.insert(0, 1, '[');
    out += ']';
    return out;
  };
  std::string out = "ndk=" + join(use.ndk_versions) + " tools=" + join(use.build_tools) + " sdk=" + join(use.compile_sdks);
  // A flag is written only when raised, so each expected string without it also checks that it
  // stayed down.
  if (use.ndk_unpinned) out += " ndk_unpinned";
  if (use.build_tools_unpinned) out += " tools_unpinned";
  if (use.platform_unpinned) out += " platform_unpinned";
  return out;
}

TEST(ReadBuildFile, SetsAndFlags) {
  // The application plugin together with the "android {" block marks a module that needs build
  // tools and a platform. If such a module names no readable version for one of them, that one
  // counts as unpinned.
  const std::string app = "plugins { id 'com.android.application' }\nandroid {\n";
  // A number in a comment behind a setting still counts, so "34 // was 33" gives 33 and 34, while
  // a line that is a comment from its start adds nothing. A version taken from a variable can't be
  // read and raises the flag instead.
  struct Case {
    std::vector<std::string> files;
    std::string expected;
  } cases[] = {
      {{app + "  compileSdk 34 // was 33\n  buildToolsVersion \"34.0.0\"\n  ndkVersion \"26.1.10909125\"\n}\n"},
       "ndk=[26.1.10909125] tools=[34.0.0] sdk=[33,34]"},
      {{app + "  // compileSdk 32\n  compileSdk = 34\n  buildToolsVersion = '34.0.0'\n}\n"},
       "ndk=[] tools=[34.0.0] sdk=[34]"},
      {{app + "  compileSdk 34\n}\n"}, "ndk=[] tools=[] sdk=[34] tools_unpinned"},
      {{app + "  compileSdk = libs.versions.sdk.get().toInt()\n  buildToolsVersion \"34.0.0\"\n}\n"},
       "ndk=[] tools=[34.0.0] sdk=[] platform_unpinned"},
      {{app + "  buildToolsVersion \"34.0.0\"\n}\n"}, "ndk=[] tools=[34.0.0] sdk=[] platform_unpinned"},
      {{app + "  compileSdk 34\n  buildToolsVersion buildTools\n}\n"}, "ndk=[] tools=[] sdk=[34] tools_unpinned"},
      {{"android {\n  ndkVersion = libs.versions.ndk.get()\n}\n"}, "ndk=[] tools=[] sdk=[] ndk_unpinned"},
      {{"android {\n  externalNativeBuild { cmake { path 'CMakeLists.txt' } }\n}\n"},
       "ndk=[] tools=[] sdk=[] ndk_unpinned"},
      {{"android { defaultConfig { ndk { abiFilters 'arm64-v8a' } } }\n"}, "ndk=[] tools=[] sdk=[] ndk_unpinned"},
      {{"android {\n  ndkVersion \"26.1.10909125\"\n  externalNativeBuild { }\n}\n"},
       "ndk=[26.1.10909125] tools=[] sdk=[]"},
      // A version catalogue names the NDK anywhere in the file; a library module without
      // "android {" and compileSdk leaves the platform alone.
      {{"[versions]\nndk = \"25.2.9519653\"\nagp = \"8.3.0\"\n"}, "ndk=[25.2.9519653] tools=[] sdk=[]"},
      {{"plugins { id(\"com.android.library\") }\n"}, "ndk=[] tools=[] sdk=[] tools_unpinned"},
      {{"org.gradle.jvmargs=-Xmx2048m\nandroid.useAndroidX=true\n"}, "ndk=[] tools=[] sdk=[]"},
      // Single-digit and four-digit numbers are no SDK; dotted runs are trimmed of dots.
      {{"compileSdkVersion 8 1234 .33.\n"}, "ndk=[] tools=[] sdk=[33]"},
      {{"compileSdkVersion 8\n"}, "ndk=[] tools=[] sdk=[] platform_unpinned"},
      {{"compileSdk 34 // ndkVersion is set elsewhere\n"}, "ndk=[] tools=[] sdk=[34]"},
      // Flags raised by one file stay raised after a later file names the version.
      {{"ndkVersion ndkFromRoot\n", "ndkVersion \"26.1.10909125\"\n"}, "ndk=[26.1.10909125] tools=[] sdk=[] ndk_unpinned"},
      {{"COMPILESDK 34\r\nBuildToolsVersion 30.0.3\r\n"}, "ndk=[] tools=[30.0.3] sdk=[34]"},
  };
  for (const Case& c : cases) EXPECT_EQ(gathered(c.files), c.expected) << c.files.front();
}

TEST(VersionUseIssue, ProblemsInOrder) {
  // Problems are added from the lowest rank to the highest and stay in place, so each new one must
  // win over those before it: wrappers, then emulator images, then pins, then virtual
  // environments.
  VersionUse use;
  use.gradle_wrappers = TextSet{};
  use.avd_images = TextSet{};
  use.android = AndroidUse{};
  use.runtimes.pins = std::vector<runtimes::Pin>{};
  use.runtimes.venvs = std::vector<runtimes::Venv>{};
  EXPECT_EQ(use.issue(), std::nullopt);
  use.runtimes.venvs = std::string("venvs");
  EXPECT_EQ(use.issue(), "venvs");
  use.runtimes.pins = std::string("pins");
  EXPECT_EQ(use.issue(), "pins");
  use.avd_images = std::string("avd");
  EXPECT_EQ(use.issue(), "avd");
  use.gradle_wrappers = std::string("walk");
  EXPECT_EQ(use.issue(), "walk");
}

TEST(SystemRoot, FixedPlacesMoveUnderTheRoot) {
  EXPECT_EQ(core::path::system_root(), fs::path("/"));
  EXPECT_EQ(core::path::under_system_root("/opt/homebrew/Cellar/gradle"), fs::path("/opt/homebrew/Cellar/gradle"));
  core::path::set_system_root("/tmp/root");
  // The doubled slash and the one at the end disappear, so the result is one plain path under the
  // new root.
  EXPECT_EQ(core::path::under_system_root("/opt/homebrew//Cellar/gradle/"), fs::path("/tmp/root/opt/homebrew/Cellar/gradle"));
  // The root is shared by the whole process; left changed, it would move the fixed places in later
  // tests.
  core::path::set_system_root("/");
}

// ---------------------------------------------------------------------------------------------
// Folder times.

class TreeTimes : public ::testing::Test {
 protected:
  // Unix seconds, fixed and not measured from today. Only their order matters to the tests:
  // kYearAgo is the earliest and kYesterday the latest.
  static constexpr std::int64_t kYearAgo = 1'700'000'000, kMonthAgo = 1'730'000'000, kYesterday = 1'733'000'000;
  // Converts to milliseconds, the unit the functions return, and wraps the value so that it
  // compares directly with their optional result.
  static std::optional<std::int64_t> ms(std::int64_t seconds) { return seconds * 1000; }

  TempDir tmp_{"quorvel-times"};
};

TEST_F(TreeTimes, FileReadAfterItWasWritten) {
  const fs::path folder = tmp_.dir("tool");
  testkit::set_times(tmp_.file("tool/a"), kYesterday, kYearAgo);
  // The folder is dated after its file is made, because adding an entry sets the folder's
  // modification time to now.
  testkit::set_times(folder, kYesterday + 50, kMonthAgo);  // a folder's access time never counts

  // At depth 1 the file counts with its access time, which is later than the folder's change. The
  // folder's own, still later access time is left out.
  EXPECT_EQ(versions::last_use(folder, 1), ms(kYesterday));
  EXPECT_EQ(versions::last_change(folder, 1), ms(kMonthAgo));
  // Depth 0 looks at the folder alone, so the read of the file inside isn't seen.
  EXPECT_EQ(versions::last_use(folder, 0), ms(kMonthAgo));
  EXPECT_EQ(versions::last_change(folder, 0), ms(kMonthAgo));
}

TEST_F(TreeTimes, DepthLimitsWhatCounts) {
  const fs::path folder = tmp_.dir("tool");
  // Dated from the deepest entry upwards, since creating an entry changes the time of the folder
  // that holds it.
  testkit::set_times(tmp_.file("tool/sub/deep/new"), kYesterday, kYesterday);
  testkit::set_times(tmp_.dir("tool/sub/deep"), kMonthAgo, kMonthAgo);
  testkit::set_times(tmp_.dir("tool/sub"), kYearAgo, kYearAgo);
  testkit::set_times(folder, kYearAgo, kYearAgo);

  // Each extra level lets one more entry in: sub at depth 1, deep at 2 and the file at 3. The
  // latest time found wins.
  EXPECT_EQ(versions::last_change(folder, 1), ms(kYearAgo));
  EXPECT_EQ(versions::last_change(folder, 2), ms(kMonthAgo));
  EXPECT_EQ(versions::last_change(folder, 3), ms(kYesterday));
  // A depth greater than the tree is no error; the walk just ends where the tree does.
  EXPECT_EQ(versions::last_use(folder, 9), ms(kYesterday));
}

TEST_F(TreeTimes, LinksCountTheirOwnTimes) {
  const fs::path folder = tmp_.dir("tool");
  // The target holds the latest time of all, so a walk that followed the link would give itself
  // away in the result.
  testkit::set_times(tmp_.file("elsewhere/new"), kYesterday, kYesterday);
  testkit::set_times(tmp_.dir("elsewhere"), kYesterday, kYesterday);
  const fs::path link = tmp_.symlink("tool/link", tmp_ / "elsewhere");
  tmp_.symlink("tool/dangling", tmp_ / "gone");
  tmp_.symlink("tool/self", tmp_ / "tool/self");
  // The first link leads nowhere and the second to itself. Both must be dated as links, because
  // there is no target whose time could be set.
  for (const char* l : {"tool/dangling", "tool/self"}) testkit::set_times(tmp_ / l, kYearAgo, kYearAgo);
  testkit::set_times(link, kMonthAgo, kYearAgo);
  testkit::set_times(folder, kYearAgo, kYearAgo);

  EXPECT_EQ(versions::last_change(folder, 5), ms(kYearAgo));
  // The link's own access time is later than its modification time, so last use differs from last
  // change here.
  EXPECT_EQ(versions::last_use(folder, 5), ms(kMonthAgo));
  // The path itself may be a link: its own time, then the listing of the folder it leads to.
  EXPECT_EQ(versions::last_change(link, 0), ms(kYearAgo));
  EXPECT_EQ(versions::last_change(link, 1), ms(kYesterday));
}

TEST_F(TreeTimes, PlainFileHasNoTreeBelowIt) {
  const fs::path file = tmp_.file("plain");
  testkit::set_times(file, kYesterday, kMonthAgo);
  EXPECT_EQ(versions::last_change(file, 0), ms(kMonthAgo));
  // The path asked about counts only with its modification time, even if it is a plain file that
  // was read later.
  EXPECT_EQ(versions::last_use(file, 0), ms(kMonthAgo));
  // Depth 1 needs a listing, which a plain file can't give. The answer is then no time at all, not
  // the file's own.
  EXPECT_EQ(versions::last_change(file, 1), std::nullopt);
  EXPECT_EQ(versions::last_use(tmp_ / "missing", 0), std::nullopt);
  EXPECT_EQ(versions::last_use(tmp_ / "missing", 2), std::nullopt);
}

TEST_F(TreeTimes, FifoAndTimesBeforeTheEpoch) {
  const fs::path folder = tmp_.dir("tool");
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0644), 0);
  // A pipe counts like any entry, since only its metadata is needed and it doesn't have to be
  // opened.
  testkit::set_times(folder / "pipe", kMonthAgo, kYearAgo);
  testkit::set_times(tmp_.file("tool/old"), -10, -10);
  testkit::set_times(folder, kYearAgo - 5, kYearAgo - 5);
  EXPECT_EQ(versions::last_use(folder, 1), ms(kMonthAgo));

  // A folder whose own time lies before 1970 still takes its entries' times.
  testkit::set_times(folder, -100, -100);
  // The pipe's change is taken although the folder's own time is negative.
  EXPECT_EQ(versions::last_change(folder, 1), ms(kYearAgo));
  // With nothing but a time before 1970 there is no result, rather than a negative one.
  EXPECT_EQ(versions::last_change(folder, 0), std::nullopt);
}

TEST_F(TreeTimes, UnlistableSubfolderAddsNothing) {
  const fs::path folder = tmp_.dir("tool");
  const fs::path locked = tmp_.dir("tool/locked");
  testkit::set_times(tmp_.file("tool/locked/inside"), kYesterday, kYesterday);
  // Dated after the file inside was made, which would otherwise have set this time to now.
  testkit::set_times(locked, kMonthAgo, kMonthAgo);
  testkit::set_times(tmp_.file("tool/old"), kYearAgo, kYearAgo);
  testkit::set_times(folder, kYearAgo, kYearAgo);
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  // Without the right to override permissions, mode 0 also stops a process run as root. The three
  // answers are joined into one string so that the helper can hand them back together.
  const std::string got = testkit::run_without_dac_override([&] {
    auto show = [](std::optional<std::int64_t> t) { return t ? std::to_string(*t / 1000) : std::string("none"); };
    return show(versions::last_change(folder, 2)) + " " + show(versions::last_change(folder, 1)) + " " +
           show(versions::last_use(locked, 1));
  });
  ::chmod(locked.c_str(), 0755);
  // Depth 2 would list the locked folder: it adds nothing, not even its own time. Depth 1
  // only needs its own metadata.
  EXPECT_EQ(got, std::to_string(kYearAgo) + " " + std::to_string(kMonthAgo) + " none");
}

// ---------------------------------------------------------------------------------------------
// Reading the record.

std::string text_of(const OrProblem<TextSet>& v) {
  // The prefix keeps a problem apart from a set that happens to hold the same text. An empty set
  // gives an empty string.
  if (auto* p = std::get_if<std::string>(&v)) return "problem: " + *p;
  std::string out;
  for (const auto& t : std::get<TextSet>(v)) {
    if (!out.empty()) out += ',';
    out += t;
  }
  return out;
}

// Pins are kept in a vector and shown in that order, each as the runtime's display name and the
// version, such as "Node 20.11.0".
std::string pins_of(const runtimes::RuntimeUse& use) {
  if (auto* p = std::get_if<std::string>(&use.pins)) return "problem: " + *p;
  std::string out;
  for (const auto& pin : std::get<std::vector<runtimes::Pin>>(use.pins)) {
    if (!out.empty()) out += ',';
    out += pin.runtime.display_name();
    out += ' ';
    out += pin.version;
  }
  return out;
}

class VersionUseRead : public ::testing::Test {
 protected:
  // A fixed time in milliseconds, so the 90-day window for paired devices has the same edges in
  // each run.
  static constexpr std::int64_t kNow = 1'800'000'000'000;
  static constexpr const char* kWrapperAll =
      "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.7-all.zip\n";

  // Runs even when an ASSERT ends a test early, so a changed system root can't reach the next
  // test.
  void TearDown() override { core::path::set_system_root("/"); }

  testkit::GitRepo repo(const std::string& name) { return testkit::GitRepo::init(projects_ / name); }

  // No source for devices is passed, so these reads find no paired devices.
  VersionUse read(const std::vector<fs::path>& projects) { return VersionUse::read(home_.home(), projects, kNow); }

  TempHome home_;
  TempDir projects_{"quorvel-projects"};
};

TEST_F(VersionUseRead, WrappersAndBuildFilesOfTheProjects) {
  auto app = repo("app");
  app.write("gradle/wrapper/gradle-wrapper.properties", kWrapperAll);
  // Gives the NDK version and the platform, but no build tools version, which raises
  // build_tools_unpinned. The 33 in the comment counts as a platform too.
  app.write("app/build.gradle.kts",
            "plugins { id(\"com.android.application\") }\nandroid {\n  compileSdk = 34 // not 33\n"
            "  ndkVersion = \"26.1.10909125\"\n}\n");
  app.write("lib/build.gradle", "plugins { id 'com.android.library' }\nandroid {\n  namespace 'x'\n}\n");
  // The line is a comment from its start, so 32 must be missing from the platforms.
  app.write("old/build.gradle", "// compileSdk 32\n");
  app.write("gradle/libs.versions.toml", "[versions]\nagp = \"8.3.0\"\n");
  app.write("gradle.properties", "android.useAndroidX=true\n");
  auto other = repo("other");
  // The wrapper file is found by its name, whichever folder it lies in.
  other.write("tools/wrapper/gradle-wrapper.properties",
              "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.5-bin.zip\n");
  // What the walk never enters: hidden, dependency and build folders, and links.
  other.write("node_modules/dep/gradle/wrapper/gradle-wrapper.properties", "broken");
  // A wrapper file that says "broken" has no version and would stop the walk with a problem. The
  // check that issue() is empty therefore proves that none of these files was read.
  other.write("build/gradle-wrapper.properties", "broken");
  other.write(".hidden/gradle-wrapper.properties", "broken");
  projects_.file("elsewhere/gradle-wrapper.properties", "broken");
  projects_.symlink("other/linked", projects_ / "elsewhere");
  projects_.symlink("other/gradle-wrapper.properties", projects_ / "elsewhere/gradle-wrapper.properties");

  const VersionUse use = read({app.path(), other.path()});
  // The versions of both projects end up in one set.
  EXPECT_EQ(text_of(use.gradle_wrappers), "8.5,8.7");
  ASSERT_TRUE(std::holds_alternative<AndroidUse>(use.android));
  const AndroidUse& android = std::get<AndroidUse>(use.android);
  EXPECT_EQ(android.compile_sdks, (TextSet{"33", "34"}));
  EXPECT_EQ(android.ndk_versions, (TextSet{"26.1.10909125"}));
  EXPECT_TRUE(android.build_tools_unpinned);
  EXPECT_TRUE(android.platform_unpinned);  // the library module's android block
  // No file mentions the NDK without naming its version.
  EXPECT_FALSE(android.ndk_unpinned);
  EXPECT_EQ(use.issue(), std::nullopt);
  EXPECT_EQ(use.home, home_.home());
  EXPECT_EQ(use.now_ms, kNow);
}

TEST_F(VersionUseRead, WrapperWithoutVersionStopsTheWalk) {
  auto first = repo("first");
  // A pin the walk could have collected; the problem found later in the same project replaces it.
  first.write("app/.nvmrc", "20.11.0\n");
  // The file name lacks "-bin" or "-all", so no version can be taken from it.
  const fs::path bad = first.write("gradle/wrapper/gradle-wrapper.properties",
                                   "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.7.zip\n");
  auto second = repo("second");
  second.write("gradle/wrapper/gradle-wrapper.properties", kWrapperAll);
  // Good pins in the home folder don't make up for the walk that stopped.
  home_.file(".nvmrc", "18\n");
  home_.file(".nvm/alias/default", "16\n");

  const VersionUse use = read({first.path(), second.path()});
  const std::string problem = bad.native() + ": no Gradle version in distributionUrl";
  // One walk fills the wrappers, the Android record and the runtimes, so all three carry the same
  // problem. A partial set would make versions look unused that the rest of the projects may need.
  EXPECT_EQ(text_of(use.gradle_wrappers), "problem: " + problem);
  ASSERT_TRUE(std::holds_alternative<std::string>(use.android));
  EXPECT_EQ(std::get<std::string>(use.android), problem);
  EXPECT_EQ(pins_of(use.runtimes), "problem: " + problem);
  EXPECT_EQ(use.issue(), problem);
}

TEST_F(VersionUseRead, FilesThatCantBeReadAsTextStopTheWalk) {
  auto app = repo("app");
  // The byte e9 followed by a line feed isn't valid UTF-8. The whole file is refused, although the
  // setting on the next line could be read.
  const fs::path latin1 = app.write("app/build.gradle", "// caf\xe9\ncompileSdk 34\n");
  EXPECT_EQ(text_of(read({app.path()}).gradle_wrappers), "problem: " + latin1.native() + ": stream did not contain valid UTF-8");

  fs::remove(latin1);
  // A project folder that doesn't exist is a problem too, and the good project behind it doesn't
  // hide it.
  const fs::path missing = projects_ / "missing";
  EXPECT_EQ(read({missing, app.path()}).issue(), missing.native() + ": No such file or directory (os error 2)");
}

TEST_F(VersionUseRead, UnreadableFolderAtDepthThree) {
  auto app = repo("app");
  // write returns the path of the file, so its parent is the folder c, three levels below the
  // project.
  const fs::path locked = app.write("a/b/c/build.gradle", "compileSdk 34\n").parent_path();
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  // The read has to happen inside the helper, where the permissions apply. Unlike in the folder
  // times, a folder that can't be listed is a problem here, because build files could lie in it.
  const std::string got = testkit::run_without_dac_override([&] { return read({app.path()}).issue().value_or("none"); });
  ::chmod(locked.c_str(), 0755);
  EXPECT_EQ(got, locked.native() + ": Permission denied (os error 13)");
}

TEST_F(VersionUseRead, FoldersListedSixLevelsDown) {
  auto app = repo("app");
  app.write("1/2/3/4/5/6/.nvmrc", "20.11.0\n");
  // One level too deep: folder 7 is seen but not listed, so this pin must be missing from the
  // result.
  app.write("1/2/3/4/5/6/7/.nvmrc", "18.0.0\n");
  // Would stop the walk with a problem if it were read, so an empty issue() shows that the bound
  // holds.
  app.write("1/2/3/4/5/6/7/gradle-wrapper.properties", "never read");
  app.write("1/2/3/4/5/6/build.gradle", "compileSdk 33\n");
  const VersionUse use = read({app.path()});
  EXPECT_EQ(pins_of(use.runtimes), "Node 20.11.0");
  EXPECT_EQ(std::get<AndroidUse>(use.android).compile_sdks, (TextSet{"33"}));
  EXPECT_EQ(use.issue(), std::nullopt);
}

TEST_F(VersionUseRead, SkippedFoldersStillReachTheCollector) {
  auto app = repo("app");
  // The walk doesn't enter hidden folders, but the collector for runtimes is still told of them
  // and reads this file.
  app.write(".venv/pyvenv.cfg", "home = /usr/local/bin\nversion = 3.12.1\n");
  app.write(".venv/lib/.nvmrc", "never read\n");
  app.write(".fvm/version", "3.19.0\n");
  // Reading this one would end the walk with a problem, so the walk must stay out of .fvm even
  // though its version file is used.
  app.write(".fvm/flutter_sdk/gradle/wrapper/gradle-wrapper.properties", "never read");
  // Lies below node_modules, which is skipped whole, so only one virtual environment is expected.
  app.write("node_modules/.venv-like/pyvenv.cfg", "home = /never\n");
  const VersionUse use = read({app.path()});
  EXPECT_EQ(pins_of(use.runtimes), "Flutter 3.19.0");
  const auto& venvs = std::get<std::vector<runtimes::Venv>>(use.runtimes.venvs);
  // Stops here on a wrong count, as the next lines use the first element.
  ASSERT_EQ(venvs.size(), 1u);
  EXPECT_EQ(venvs[0].folder, app / ".venv");
  EXPECT_EQ(venvs[0].home, fs::path("/usr/local/bin"));
}

TEST_F(VersionUseRead, CollectorProblemMetFirstStaysTheRuntimeProblem) {
  auto first = repo("first");
  // A byte that isn't valid UTF-8, met by the collector in the first project. The walk goes on to
  // the second project all the same.
  const fs::path nvmrc = first.write(".nvmrc", "\xff\n");
  auto second = repo("second");
  const fs::path bad = second.write("gradle-wrapper.properties", "distributionUrl\n");
  const VersionUse use = read({first.path(), second.path()});
  // The later wrapper problem doesn't replace the one the runtimes already have.
  EXPECT_EQ(pins_of(use.runtimes), "problem: " + nvmrc.native() + ": stream did not contain valid UTF-8");
  // issue() names the wrapper problem although it was met second, because wrappers rank before
  // pins.
  EXPECT_EQ(use.issue(), bad.native() + ": no Gradle version in distributionUrl");
}

TEST_F(VersionUseRead, BindMountOfTheProjectInsideItself) {
  auto app = repo("app");
  app.write("gradle/wrapper/gradle-wrapper.properties", kWrapperAll);
  // The project is mounted onto this folder inside itself, so each level of the walk finds the
  // whole project again.
  const fs::path loop = projects_.dir("app/loop");
  // The mount lives in a namespace of its own, so the rest of the system doesn't see it. The read
  // must run in there as well.
  const auto got = testkit::run_in_private_mounts([&] {
    if (auto failed = testkit::bind_mount(app.path(), loop); !failed.empty()) return "mount: " + failed;
    const VersionUse use = read({app.path()});
    // The same wrapper is met once per round through the loop, but the set keeps a single 8.7.
    return text_of(use.gradle_wrappers) + " " + use.issue().value_or("none");
  });
  // Not every system lets a process make such a namespace, so the test is skipped there rather
  // than failed.
  if (!got) GTEST_SKIP() << "no private mount namespace here";
  // The depth bound ends the walk through the loop.
  EXPECT_EQ(*got, "8.7 none");
}

TEST_F(VersionUseRead, OddEntriesOfTheWalk) {
  auto app = repo("app");
  // A fifo where a build file is expected is no regular file: never opened, never blocks.
  ASSERT_EQ(::mkfifo((app / "build.gradle").c_str(), 0644), 0);
  // Names with a line feed are read; names that are not UTF-8 are skipped whole.
  app.write("line\nfeed/gradle/wrapper/gradle-wrapper.properties", kWrapperAll);
  // Entering this folder would give a problem, so the empty issue() below shows that it was passed
  // over. The same goes for the next file, whose content isn't valid text either.
  app.write("bad\xff/gradle-wrapper.properties", "broken");
  app.write("bad\xfe.gradle", "\xff");
  const VersionUse use = read({app.path()});
  EXPECT_EQ(text_of(use.gradle_wrappers), "8.7");
  EXPECT_EQ(use.issue(), std::nullopt);
}

TEST_F(VersionUseRead, ProjectFolderThroughALink) {
  auto app = repo("app");
  app.write("gradle/wrapper/gradle-wrapper.properties", kWrapperAll);
  // A link given as the project itself is followed, while links met during the walk are not.
  const fs::path link = projects_.symlink("app-link", app.path());
  EXPECT_EQ(text_of(read({link}).gradle_wrappers), "8.7");
}

TEST_F(VersionUseRead, GradleInstallsUnderTheSystemRoot) {
  TempDir root("quorvel-root");
  // The revision is cut off, so this counts as 8.7.
  root.dir("opt/homebrew/Cellar/gradle/8.7_1");
  // Lies beside the versions but isn't one, so it must not appear in the set.
  root.dir("opt/homebrew/Cellar/gradle/libexec");
  root.file("usr/local/Cellar/gradle/8.5");
  // The literal is split because a hex escape takes all hex digits that follow; written together,
  // the 9 would become part of it. The name isn't valid UTF-8 and is skipped.
  root.dir("usr/local/Cellar/gradle/\xff" "9");
  home_.dir(".sdkman/candidates/gradle/8.9");
  // The same version as the Homebrew folder above; the set holds it once.
  home_.dir(".sdkman/candidates/gradle/8.7");
  // The link to the version in use adds no name of its own.
  home_.root().symlink("Users/me/.sdkman/candidates/gradle/current", home_ / ".sdkman/candidates/gradle/8.9");
  core::path::set_system_root(root.path());
  EXPECT_EQ(read({}).gradle_installs, (TextSet{"8.5", "8.7", "8.9"}));

  core::path::set_system_root(root / "nothing-here");
  // The SDKMAN folders lie in the home and not under the system root, so they remain when the
  // Homebrew places are missing.
  EXPECT_EQ(read({}).gradle_installs, (TextSet{"8.7", "8.9"}));
}

// ---------------------------------------------------------------------------------------------
// Emulator system images.

class AvdImages : public VersionUseRead {
 protected:
  // Makes the pair an emulator consists of: a pointer file and the folder it leads to. Without a
  // config the folder exists but holds no config.ini, which is a different case from a missing
  // folder.
  fs::path avd(const std::string& name, const std::string& pointer, std::optional<std::string> config) {
    home_.file(".android/avd/" + name + ".ini", pointer);
    const fs::path folder = home_.dir(".android/avd/" + name + ".avd");
    if (config) home_.file(".android/avd/" + name + ".avd/config.ini", *config);
    return folder;
  }
  std::string images() { return text_of(read({}).avd_images); }
};

TEST_F(AvdImages, PathAndRelativePathLeadToTheSameImage) {
  // Finds its folder by an absolute path and names the image relative to the SDK.
  avd("Pixel", "avd.ini.encoding=UTF-8\npath=" + (home_ / ".android/avd/Pixel.avd").native() + "\n",
      "image.sysdir.1=system-images/android-34/google_apis/arm64-v8a/\n");
  // Finds its folder by path.rel, which counts from .android. Its first image is the same as
  // Pixel's, written as a full path into the home's SDK, and is shortened to the same relative
  // form. In the second one backslashes become slashes and those at the end are dropped.
  avd("Tablet", "path.rel=avd/Tablet.avd\r\n",
      "image.sysdir.1 = " + (home_ / "Android/Sdk/system-images/android-34/google_apis/arm64-v8a").native() +
          "/\nimage.sysdir.2=C:\\sdk\\system-images\\android-33\\default\\x86\\\\\n");
  // This SDK isn't the one in the home, so the image keeps its full path.
  avd("Other", "path=" + (home_ / ".android/avd/Other.avd").native() + "\n",
      "image.sysdir.1=/opt/sdk/system-images/android-30/default/x86_64/\n");
  // Neither this file nor the folder below is a pointer file: one has another ending, and the
  // other isn't a file. Reading them must not cause a problem.
  home_.file(".android/avd/notes.txt", "path=nowhere");
  home_.dir(".android/avd/folder.ini");
  // Four image lines give three entries, as two of them name the same image. The set lists them in
  // byte order: "/", then "C", then "s".
  EXPECT_EQ(images(),
            "/opt/sdk/system-images/android-30/default/x86_64,C:/sdk/system-images/android-33/default/x86,"
            "system-images/android-34/google_apis/arm64-v8a");
}

TEST_F(AvdImages, StalePointerIsSkipped) {
  // The folder it points to is gone, so there is no emulator left that could need an image. That
  // is skipped and not reported.
  home_.file(".android/avd/Gone.ini", "path=" + (home_ / ".android/avd/Gone.avd").native());
  avd("Pixel", "path.rel=avd/Pixel.avd", "image.sysdir.1=system-images/android-35/default/x86_64\n");
  EXPECT_EQ(images(), "system-images/android-35/default/x86_64");
}

TEST_F(AvdImages, ProblemsStopTheStep) {
  EXPECT_EQ(images(), "");  // no .android/avd at all

  // Here the folder is there but its config.ini is missing. Which image it needs can't be known,
  // so this is a problem.
  avd("Empty", "path.rel=avd/Empty.avd", std::nullopt);
  EXPECT_EQ(images(), "problem: " + (home_ / ".android/avd/Empty.avd/config.ini").native() +
                          ": No such file or directory (os error 2)");
  EXPECT_EQ(read({}).issue(), (home_ / ".android/avd/Empty.avd/config.ini").native() +
                                  ": No such file or directory (os error 2)");

  fs::remove_all(home_ / ".android/avd");
  // An empty value counts like a missing one, so the pointer leads nowhere.
  home_.file(".android/avd/Odd.ini", "target=android-34\npath=\n");
  EXPECT_EQ(images(), "problem: " + (home_ / ".android/avd/Odd.ini").native() + ": no path");

  fs::remove_all(home_ / ".android/avd");
  const fs::path folder = avd("Piped", "path.rel=avd/Piped.avd", std::nullopt);
  // Refused by its type with a message of its own, as reading a pipe could block.
  ASSERT_EQ(::mkfifo((folder / "config.ini").c_str(), 0644), 0);
  EXPECT_EQ(images(), "problem: " + (folder / "config.ini").native() + ": not a regular file");

  fs::remove_all(home_ / ".android");
  // Only a missing folder means that there are no emulators. Something else in its place is a
  // problem.
  home_.file(".android/avd", "a file");
  EXPECT_EQ(images(), "problem: " + (home_ / ".android/avd").native() + ": Not a directory (os error 20)");
}

// ---------------------------------------------------------------------------------------------
// Paired devices.

class PairedDevices : public VersionUseRead {
 protected:
  void SetUp() override {
    const char* old = std::getenv("HOME");
    // Copied at once, because setenv may make the pointer from getenv invalid. If HOME wasn't set,
    // old_home_ stays empty and TearDown unsets it again.
    if (old) old_home_ = old;
    // Devices are asked for only when this folder exists.
    home_.dir("Library/Developer/Xcode");
    // HOME names the home folder through a link: both resolve to one folder.
    ::setenv("HOME", home_.root().symlink("home-link", home_.home()).c_str(), 1);
  }
  void TearDown() override {
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    else ::unsetenv("HOME");
    // The base class puts the system root back, which this override would otherwise skip.
    VersionUseRead::TearDown();
  }

  // A device record last connected `days_ago` days before kNow.
  static core::Json device(std::string reality, std::string platform, std::string os, core::Json seconds) {
    // The date is passed as JSON and not as a number, so a case can put in text or values far out
    // of range.
    return {{"properties",
             {{"hardware", {{"reality", reality}, {"platform", platform}}},
              {"software", {{"osVersionNumber", {{"stringValue", os}}}}},
              {"connection", {{"lastConnectionDate", seconds}}}}}};
  }
  // 978,307,200,000 is the start of 2001 in Unix milliseconds. For 89 days ago this gives
  // (1,800,000,000,000 - 7,689,600,000 - 978,307,200,000) / 1000 = 814,003,200. A negative age
  // gives a date ahead of kNow.
  static std::int64_t since_2001(double days_ago) {
    return (kNow - static_cast<std::int64_t>(days_ago * 86'400'000) - 978'307'200'000) / 1000;
  }

  std::vector<PairedDevice> read_with(const core::Json& devices) {
    // Emptied for each read, so a test can tell whether this read asked for devices at all.
    calls_.clear();
    const core::Json document = {{"result", {{"devices", devices}}}};
    return VersionUse::read(home_.home(), {}, kNow,
                            [&](const std::vector<std::string>& args, const core::CancellationToken& token) {
                              EXPECT_FALSE(token.is_cancelled());
                              std::string call;
                              for (const auto& a : args) {
                                if (!call.empty()) call += ' ';
                                call += a;
                              }
                              // Keeps the arguments of each call as one line, so the tests can
                              // check the command and how often it ran.
                              calls_.push_back(call);
                              return std::optional<core::Json>(document);
                            })
        .paired_devices;
  }

  std::optional<std::string> old_home_;
  std::vector<std::string> calls_;
};

TEST_F(PairedDevices, PhysicalDevicesOfTheLastNinetyDays) {
  // The virtual device, the ones with a text or a date far in the past, the one without a date and
  // the entry that is no object are all left out without spoiling the rest.
  const auto got = read_with(core::Json::array({
      device("physical", "iOS", "17.2 (21C62)", since_2001(89)),
      device("physical", "iOS", "16.0", since_2001(91)),
      device("virtual", "iOS", "17.0", since_2001(1)),
      device("physical", "watchOS", "10.1", static_cast<double>(since_2001(2)) + 0.75),
      device("physical", "xrOS", "1.0", since_2001(-3)),  // a date ahead of the clock lies within
      device("physical", "iPadOS", "17.1", "yesterday"),
      device("physical", "iOS", "17.1", 1e300),
      device("physical", "iOS", "17.1", -1e300),
      device("physical", "iOS", "17.1", std::numeric_limits<std::uint64_t>::max()),
      core::Json{{"properties", {{"hardware", {{"reality", "physical"}}}}}},
      core::Json("not an object"),
  }));
  EXPECT_EQ(calls_, (std::vector<std::string>{"list devices"}));
  // Dates far ahead of the clock lie within the window like any future date; none overflows.
  EXPECT_EQ(got, (std::vector<PairedDevice>{{"iOS", {17, 2, 21, 62}},
                                            {"watchOS", {10, 1}},
                                            {"xrOS", {1, 0}},
                                            {"iOS", {17, 1}},
                                            {"iOS", {17, 1}}}));
}

TEST_F(PairedDevices, WindowEdgeIsStrict) {
  // Exactly 90 days ago, to the second, is outside the window; a second later is inside.
  const std::int64_t edge = (kNow - 7'776'000'000 - 978'307'200'000) / 1000;
  // The edge is 813,916,800 seconds after the start of 2001. The versions 1 and 2 only serve to
  // tell the two devices apart in the result.
  const auto got = read_with(core::Json::array({device("physical", "iOS", "1", edge), device("physical", "iOS", "2", edge + 1)}));
  EXPECT_EQ(got, (std::vector<PairedDevice>{{"iOS", {2}}}));
}

TEST_F(PairedDevices, OnlyForTheRealHomeWithXcode) {
  const auto one = core::Json::array({device("physical", "iOS", "17.2", since_2001(1))});
  // Shows first that this device is found when all conditions hold, so the empty results below
  // come from the one thing each step changes.
  EXPECT_EQ(read_with(one).size(), 1u);
  EXPECT_EQ(read_with(core::Json::object()).size(), 0u);  // devices not an array

  ::setenv("HOME", (home_.root() / "someone-else").c_str(), 1);
  // HOME now names another folder than the one being read. The devices paired with this Mac say
  // nothing about that home, so the source isn't even called.
  EXPECT_EQ(read_with(one).size(), 0u);
  EXPECT_TRUE(calls_.empty());

  ::unsetenv("HOME");
  EXPECT_EQ(read_with(one).size(), 0u);
  EXPECT_TRUE(calls_.empty());

  ::setenv("HOME", home_.home().c_str(), 1);
  fs::remove_all(home_ / "Library/Developer/Xcode");
  // Something by that name exists but isn't a folder, which must count as no Xcode.
  home_.file("Library/Developer/Xcode", "not a folder");
  EXPECT_EQ(read_with(one).size(), 0u);
  EXPECT_TRUE(calls_.empty());

  // The default source knows no devices.
  fs::remove(home_ / "Library/Developer/Xcode");
  home_.dir("Library/Developer/Xcode");
  // The Xcode folder and HOME are right again, so the empty list can come only from the default
  // source.
  EXPECT_TRUE(VersionUse::read(home_.home(), {}, kNow).paired_devices.empty());
}

}  // namespace
}  // namespace quorvel::devices
