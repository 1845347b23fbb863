// The app-project index: its readers on tables of file texts, then whole indexes read from real
// git repositories and a DerivedData folder made in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include "git_fixture.h"
#include "quorvel/core/plist.h"
#include "quorvel/devices/projects.h"
#include "testkit.h"

namespace quorvel::devices {
// Lets gtest print a readable match when a comparison fails. It has to stand in the namespace of
// ProjectMatch, because gtest finds it through the argument's type.
void PrintTo(const ProjectMatch& m, std::ostream* os) {
  *os << "{" << m.root << ", " << m.name << ", " << (m.file ? m.file->native() : "no file") << ", "
      << (m.exists ? "exists" : "gone") << "}";
}
}  // namespace quorvel::devices

namespace quorvel::devices::projects {
namespace projects_test {

namespace fs = std::filesystem;
using core::plist::Format;
using core::plist::Type;
using core::plist::Value;
using Ids = std::vector<std::string>;

// An id needs at least two parts joined by single dots and must begin with an ASCII letter. Later
// parts may begin with a digit, as in "a.1", and dashes and underscores are fine inside; empty
// parts, blanks and other signs are not.
TEST(ProjectIds, LooksLikeId) {
  const struct {
    const char* text;
    bool id;
  } cases[] = {
      {"com.example.app", true}, {"my_app.debug-1", true}, {"A.b", true},        {"example", false},
      {".com.x", false},         {"com..x", false},        {"1com.x", false},    {"com.ex ample", false},
      {"com.x.", false},         {"", false},              {"_a.b", false},      {"com.exämple", false},
      {"com.x$y", false},        {"a.1", true},            {"-a.b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_id(c.text), c.id) << c.text;
}

// The reader works line by line: the key must open the line, with blanks before it allowed, and be
// followed by a quoted value. Ids come first in file order, then every id with every suffix. Two
// ids and two suffixes give 2 + 4 = 6 entries, and suffixes "..x" and "y" are both joined with
// exactly one dot.
TEST(ProjectReaders, Gradle) {
  const struct {
    const char* text;
    Ids ids;
  } cases[] = {
      {"android {\n  defaultConfig {\n    applicationId \"com.acme.shop\"\n  }\n  buildTypes { debug {\n"
       "    applicationIdSuffix \".debug\"\n  } }\n}\n",
       {"com.acme.shop", "com.acme.shop.debug"}},
      // Kotlin script, single quotes, several `=`; every id with every suffix, in that nesting.
      {"applicationId = 'a.b'\napplicationId=\"c.d\"\napplicationIdSuffix == \"..x\"\napplicationIdSuffix 'y'\n",
       {"a.b", "c.d", "a.b.x", "a.b.y", "c.d.x", "c.d.y"}},
      {"applicationIdSuffix \".debug\"\n", {}},            // a suffix alone names nothing
      {"applicationId \"com.acme.open\n", {}},              // no closing quote
      {"applicationIds \"a.b\"\napplicationId2 \"c.d\"\n", {}},  // another key
      {"applicationId.set(\"a.b\")\n", {}},
      {"   applicationId   \"a.b\"  // trailing\r\n", {"a.b"}},
      {"val x = applicationId \"a.b\"\n", {}},                // not at the start of the line
  };
  // Ids is a plain vector, so the order of the results is checked as well as their content.
  for (const auto& c : cases) EXPECT_EQ(gradle(c.text), c.ids) << c.text;
}

TEST(ProjectReaders, PbxprojAndXcconfig) {
  // The value with $(APP_ID) is dropped, since the reader does not resolve variables. The key must
  // match whole, so a longer key that begins or ends with it does not count. Quotes, repeated
  // semicolons and a carriage return are stripped from the value.
  EXPECT_EQ(pbxproj("\t\t\t\tPRODUCT_BUNDLE_IDENTIFIER = \"$(APP_ID).widget\";\n"
                    "\t\t\t\tPRODUCT_BUNDLE_IDENTIFIER = com.acme.ios;\r\n"
                    "PRODUCT_BUNDLE_IDENTIFIER=\"com.acme.q\";;\n"
                    "PRODUCT_BUNDLE_IDENTIFIER_SUFFIX = x.y;\n"
                    "INFOPLIST_KEY_PRODUCT_BUNDLE_IDENTIFIER = no.no;\n"),
            (Ids{"com.acme.ios", "com.acme.q"}));
  // Looser than the project reader: each key here that contains BUNDLE_ID counts, even
  // BUNDLE_ID_SUFFIX. The line is split at its first equals sign, so "a=b" stays whole, and no
  // check of the id's shape happens at this stage.
  EXPECT_EQ(xcconfig("APP_BUNDLE_ID = com.acme.cfg\n"
                     "// PRODUCT_BUNDLE_ID = commented.out\n"
                     "PRODUCT_BUNDLE_IDENTIFIER = \"quoted.value\"\n"
                     "BUNDLE_ID = $(BASE).dev\n"
                     "OTHER = not.a.bundle\n"
                     "BUNDLE_ID_SUFFIX = a=b\n"),
            (Ids{"com.acme.cfg", "quoted.value", "a=b"}));
}

// Only the package attribute of the manifest tag itself counts, not one on a tag inside it. An
// unclosed value stops at that tag's end, so it cannot run on into the next tag; the blank before
// ">" then stays in the result.
TEST(ProjectReaders, Manifest) {
  const struct {
    const char* text;
    Ids ids;
  } cases[] = {
      {"<?xml version=\"1.0\"?>\n<manifest xmlns:android=\"x\"\n  package=\"com.acme.droid\">\n"
       "<application package=\"not.this\"/></manifest>",
       {"com.acme.droid"}},
      {"<manifest package='a.b' >", {"a.b"}},
      {"<manifest package=\"a.b >\n<x package=\"c.d\">", {"a.b "}},  // unclosed: to the end of the tag
      {"<manifest xmlns:android=\"x\">\n<application package=\"c.d\"/>", {}},
      {"<application package=\"c.d\"/>", {}},
      {"<manifest package=", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(manifest(c.text), c.ids) << c.text;
}

TEST(ProjectReaders, ValueAfterAndItsKeys) {
  // The key may be bare or in quotes, but a colon and a closed value in one of three kinds of
  // quotes must follow. Results are sorted and each is kept once: z.app appears first and twice in
  // the text, yet once and last in the list.
  EXPECT_EQ(value_after("{\"identifier\": \"z.app\", 'identifier' :'a.app', identifier:`m.app`, "
                        "\"identifier\": \"z.app\", identifier = \"no.eq\", identifier: none, identifier: \"open",
                        "identifier"),
            (Ids{"a.app", "m.app", "z.app"}));
  EXPECT_EQ(quoted_after_app_id("const config = {\n  appId: 'com.acme.cap',\n  appName: 'Cap',\n};\n"),
            (Ids{"com.acme.cap"}));
  EXPECT_EQ(desktop_conf(R"({"productName":"Desk","identifier":"com.acme.desk","bundle":{}})"),
            (Ids{"com.acme.desk"}));
}

TEST(ProjectReaders, QuotedIdsDropPermissionsAndAppleIdentifiers) {
  // This reader goes by the shape of a quoted string alone, in file order, without looking at its
  // key. That is why the scheme is kept, while "My app" and "my-app", which have no dot, fall out.
  EXPECT_EQ(quoted_ids("export default {\n"
                       "  ios: { bundleIdentifier: 'com.acme.expo',\n"
                       "    entitlements: { \"com.apple.developer.healthkit\": true } },\n"
                       "  android: { package: \"com.acme.expo.droid\", permissions: ['android.permission.CAMERA'] },\n"
                       "  name: `My app`, slug: 'my-app', scheme: `acme.scheme`,\n"
                       "};\n"),
            (Ids{"com.acme.expo", "com.acme.expo.droid", "acme.scheme"}));
}

// The iOS id comes first even where the text names Android first. Once an "expo" object exists
// only it is read, so the outer "ios" in the third case is ignored. A package that is not text is
// skipped without losing the other id.
TEST(ProjectReaders, ExpoAppJson) {
  const struct {
    const char* text;
    Ids ids;
  } cases[] = {
      {R"({"expo":{"android":{"package":"a.droid"},"ios":{"bundleIdentifier":"a.ios"}}})", {"a.ios", "a.droid"}},
      {R"({"ios":{"bundleIdentifier":"b.ios"},"android":{"package":7}})", {"b.ios"}},
      {R"({"expo":{"name":"x"},"ios":{"bundleIdentifier":"not.read"}})", {}},
      {R"([1,2])", {}},
      {"not json", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(expo_app_json(c.text), c.ids) << c.text;
}

// Below a scan root the name is the path from that root; elsewhere it is the last folder. If that
// leaves only a generic folder name such as "app" or "ios", the parent is put in front, so
// /u/code/app gives "code/app".
TEST(ProjectNames, ByScanRootAndGenericNames) {
  // The second root lies inside the first, so a folder below both shows which one is used:
  // /u/code/clients/acme/mobile would be "clients/acme/mobile" from the outer root and is
  // "acme/mobile" from the inner.
  const std::vector<fs::path> roots{"/u/code", "/u/code/clients"};
  const struct {
    const char* folder;
    const char* name;
  } cases[] = {
      {"/u/code/shop", "shop"},
      {"/u/code/shop/app", "shop/app"},
      {"/u/code/app", "code/app"},
      {"/elsewhere/acme/ios", "acme/ios"},
      {"/elsewhere/acme/web", "web"},
      {"/u/code/clients/acme/mobile", "acme/mobile"},  // the innermost root
      {"/u/code/clients/app", "clients/app"},
      {"/u/code", "code"},
      {"/app", "app"},
      {"/", ""},
      {"/u/code/shop/", "shop"},
  };
  for (const auto& c : cases) EXPECT_EQ(Index::name(roots, c.folder), c.name) << c.folder;
  // A byte that is not UTF-8 becomes U+FFFD, written here as its three bytes, so the name is
  // always valid text.
  EXPECT_EQ(Index::name({}, std::string("/x/sh\xffp")), "sh\xef\xbf\xbdp");
}

// ---- indexes read from disk ----

ProjectMatch match(fs::path root, std::string name, std::optional<fs::path> file, bool exists) {
  ProjectMatch m;
  m.root = std::move(root);
  m.name = std::move(name);
  m.file = std::move(file);
  m.exists = exists;
  return m;
}

Value string_value(std::string text) {
  Value v;
  v.type = Type::string;
  v.text = std::move(text);
  return v;
}

// Writes one flat dictionary of text values, as XML unless told otherwise. The entries keep the
// order given.
void write_plist(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& entries,
                 Format format = Format::xml) {
  Value dict;
  dict.type = Type::dict;
  for (const auto& [k, v] : entries) dict.entries.emplace_back(k, string_value(v));
  testkit::write_file(file, core::plist::write(dict, format));
}

// Repositories live below tmp_ and Xcode's build folder below a separate home_, so a test can use
// either source alone. Only "code" is a scan root: a repository placed elsewhere is still read
// when it is passed in, but is named by the rule for outside folders.
class ProjectIndexTest : public ::testing::Test {
 protected:
  // A repository at `rel` below the temporary folder, with one commit.
  testkit::GitRepo repo(const fs::path& rel) {
    // Just the readme is committed. The project files the tests add later are not, so the index
    // has to read the working tree and not the commit.
    auto r = testkit::GitRepo::init(tmp_ / rel);
    r.write("README.md", "readme\n");
    r.commit("first");
    return r;
  }
  // An app Xcode built for a simulator from the workspace `workspace`.
  void built(const std::string& project, const fs::path& workspace, const std::string& products,
             const std::string& app, const std::string& bundle_id, Format format = Format::xml) {
    // Lays out the two files a build is recognised by: info.plist in the project's folder, which
    // names the workspace, and the Info.plist inside the built app, which gives its id. The
    // products folder name tells simulator builds from device builds.
    const fs::path dd = home_.home() / "Library/Developer/Xcode/DerivedData" / project;
    write_plist(dd / "info.plist", {{"WorkspacePath", workspace.native()}}, format);
    write_plist(dd / "Build/Products" / products / app / "Info.plist", {{"CFBundleIdentifier", bundle_id}}, format);
  }
  Index read(std::vector<fs::path> repos) { return Index::read(home_.home(), std::move(repos), {tmp_ / "code"}); }

  testkit::TempDir tmp_;
  testkit::TempHome home_;
};

TEST_F(ProjectIndexTest, GradleIdsSuffixesAndParentIds) {
  auto shop = repo("code/shop");
  shop.write("app/build.gradle",
             "android {\n  defaultConfig {\n    applicationId \"com.acme.shop\"\n  }\n"
             "  buildTypes { debug {\n    applicationIdSuffix \".debug\"\n  } }\n}\n");
  const Index index = read({shop.path()});
  EXPECT_TRUE(index.issues.empty());
  // One expected value serves all four lookups: the plain id and the suffixed one come from the
  // same file, and the other two reach it through a parent.
  const ProjectMatch expected = match(shop.path(), "shop", shop / "app/build.gradle", true);
  EXPECT_EQ(index.find("com.acme.shop"), expected);
  EXPECT_EQ(index.find("com.acme.shop.debug"), expected);
  EXPECT_EQ(index.find("com.acme.shop.staging"), expected);  // through the parent id
  // The last part is taken off again and again until an id is known: com.acme.shop.staging.widget,
  // then com.acme.shop.staging, then com.acme.shop.
  EXPECT_EQ(index.find("com.acme.shop.staging.widget"), expected);
  // The search only goes upwards: a known id below the one asked for does not answer for it.
  EXPECT_EQ(index.find("com.acme"), std::nullopt);
  EXPECT_EQ(index.find("shop"), std::nullopt);  // no dot: never a match
  EXPECT_EQ(index.find("org.acme.shop"), std::nullopt);
}

TEST_F(ProjectIndexTest, PbxprojValuesAndUiTestRunners) {
  auto ios = repo("code/shop/app");
  ios.write("Shop.xcodeproj/project.pbxproj",
            "\t\tPRODUCT_BUNDLE_IDENTIFIER = \"$(PRODUCT_NAME).tests\";\n"
            "\t\tPRODUCT_BUNDLE_IDENTIFIER = com.acme.ios;\n");
  const Index index = read({ios.path()});
  // The value built from $(PRODUCT_NAME) must not have been stored.
  EXPECT_EQ(index.ids.size(), 1u);
  const ProjectMatch expected = match(ios.path(), "shop/app", ios / "Shop.xcodeproj/project.pbxproj", true);
  EXPECT_EQ(index.find("com.acme.ios"), expected);
  // The parent search alone would try com.acme.iosUITests and then com.acme, and find neither. The
  // runner ending and then the "UITests" or "Tests" before it must come off to reach com.acme.ios.
  EXPECT_EQ(index.find("com.acme.iosUITests.xctrunner"), expected);
  EXPECT_EQ(index.find("com.acme.iosTests.xctrunner"), expected);
  EXPECT_EQ(index.find("com.acme.ios.xctrunner"), expected);
}

TEST_F(ProjectIndexTest, TwoRepositoriesDeclaringOneIdTheFirstWins) {
  auto first = repo("code/app");
  auto second = repo("elsewhere/acme/ios");
  first.write("capacitor.config.json", R"({"appId": "com.acme.both", "webDir": "www"})");
  first.write("mobile/capacitor.config.json", R"({"appId": "com.acme.both"})");  // same root: kept once
  second.write("Config/Base.xcconfig", "PRODUCT_BUNDLE_ID = com.acme.both\n");
  const Index index = read({first.path(), second.path()});
  // The list keeps the order in which the repositories were passed to read, and find answers from
  // its first entry. The Capacitor file at the top of the first repository is the one that counts,
  // not the copy in "mobile".
  const auto& pairs = index.ids.at("com.acme.both");
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].first, first.path());
  EXPECT_EQ(pairs[1], std::make_pair(second.path(), second / "Config/Base.xcconfig"));
  const auto match = index.find("com.acme.both");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->root, first.path());
  EXPECT_EQ(match->name, "code/app");
  // The second repository is outside the scan root, so the generic "ios" takes its parent's name.
  EXPECT_EQ(Index::name(index.scan_roots, second.path()), "acme/ios");
}

// Each file declares an id of its own, so a kind of file that is not read shows up as exactly one
// missing entry.
TEST_F(ProjectIndexTest, EveryFileKindIsRead) {
  auto r = repo("code/multi");
  r.write("app.json", R"({"expo":{"ios":{"bundleIdentifier":"m.expo.ios"}}})");
  r.write("app.config.ts", "export default { android: { package: 'm.expo.droid', permissions: ['android.permission.CAMERA'] } }");
  r.write("android/app/src/main/AndroidManifest.xml", "<manifest package=\"m.manifest\">");
  r.write("src-tauri/tauri.conf.json", R"({"identifier": "m.tauri"})");
  r.write("src-tauri/tauri.macos.conf.json", R"({"identifier": "m.tauri.mac"})");
  r.write("capacitor.config.ts", "const c = { appId: \"m.cap\" }");
  r.write("build.gradle.kts", "android {\n  defaultConfig {\n    applicationId = \"m.kts\"\n  }\n}\n");
  r.write("Base.xcconfig", "BUNDLE_ID = m.xcconfig\n");
  // This file and the next hold text that a reader would accept, so only their names keep them
  // out.
  r.write("notes.txt", "applicationId \"m.never\"");
  r.write("other.json", R"({"identifier": "m.never2"})");
  const Index index = read({r.path()});
  Ids found;
  for (const auto& [id, pairs] : index.ids) found.push_back(id);
  // The permission in app.config.ts must not appear here either.
  EXPECT_EQ(found, (Ids{"m.cap", "m.expo.droid", "m.expo.ios", "m.kts", "m.manifest", "m.tauri", "m.tauri.mac",
                        "m.xcconfig"}));
}

// The limit on depth, the skipped folder names and the rule for links are checked in one tree.
// Everything that must not be read has an id of its own, so a wrong entry in the result names the
// rule that failed.
TEST_F(ProjectIndexTest, WalkDepthPrunedFoldersAndLinks) {
  auto r = repo("code/deep");
  r.write("a/b/c/d/e/f/g/build.gradle", "applicationId 'deep.seven'\n");    // folder depth 7: read
  r.write("a/b/c/d/e/f/g/h/build.gradle", "applicationId 'deep.eight'\n");  // depth 8: not
  for (const char* pruned : {"node_modules", "Pods", "build", "dist", "target", "vendor", "DerivedData", ".hidden"}) {
    // The dot folder gets the label "dot", because "pruned..hidden" is not a valid id and would be
    // missing even if the folder were read.
    r.write(fs::path(pruned) / "build.gradle", std::string("applicationId 'pruned.") + (pruned[0] == '.' ? "dot" : pruned) + "'\n");
  }
  testkit::write_file(tmp_ / "outside/build.gradle", "applicationId 'outside.link'\n");
  fs::create_directory_symlink(tmp_ / "outside", r / "linked");
  testkit::write_file(tmp_ / "outside.gradle", "applicationId 'linked.file'\n");
  fs::create_directories(r / "sub");
  fs::create_symlink(tmp_ / "outside.gradle", r / "sub/build.gradle");
  const Index index = read({r.path()});
  Ids found;
  for (const auto& [id, pairs] : index.ids) found.push_back(id);
  EXPECT_EQ(found, (Ids{"deep.seven", "linked.file"}));  // a link to a file is read, one to a folder not entered
  EXPECT_TRUE(index.issues.empty());
}

TEST_F(ProjectIndexTest, OversizedFileSkippedWithoutIssue) {
  auto r = repo("code/big");
  std::string big = "applicationId 'big.app'\n";
  // The id stands in the first line and the rest is blanks, so size alone can keep it out of the
  // index.
  big.resize(5'000'000, ' ');
  r.write("build.gradle", big);
  std::string edge = "applicationId 'edge.app'\n";
  // Filled up to the limit itself: together with the larger file this pins the comparison as
  // "greater than", not "at least".
  edge.resize(kMaxProjectFileBytes, ' ');
  r.write("app/build.gradle", edge);
  const Index index = read({r.path()});
  EXPECT_TRUE(index.issues.empty());
  EXPECT_FALSE(index.ids.contains("big.app"));
  EXPECT_TRUE(index.ids.contains("edge.app"));  // exactly the limit is read
}

TEST_F(ProjectIndexTest, UnreadableFileLeavesOneIssue) {
  auto r = repo("code/locked");
  const fs::path file = r.write("build.gradle", "applicationId 'locked.app'\n");
  r.write("app/build.gradle", "applicationId 'open.app'\n");
  ::chmod(file.c_str(), 0);
  // Root could read the file despite mode 0, so the index is built without that privilege. Issues
  // and ids are joined into one text, issues first, which the check below compares whole.
  const std::string result = testkit::run_without_dac_override([&] {
    const Index index = read({r.path()});
    std::string out;
    for (const auto& issue : index.issues) out += issue + "\n";
    for (const auto& [id, pairs] : index.ids) out += id + "\n";
    return out;
  });
  // The issue is the file's path with the system's message, and the readable file next to it is
  // still indexed.
  EXPECT_EQ(result, file.native() + ": Permission denied (os error 13)\nopen.app\n");
}

// A FIFO named like a project file blocked the walk for ever, and a small link named
// build.gradle to /dev/zero read without end: both are skipped now, without an issue.
TEST_F(ProjectIndexTest, FifoAndDeviceLinkAreSkipped) {
  auto r = repo("code/odd");
  ASSERT_EQ(::mkfifo((r / "app.json").c_str(), 0644), 0);
  fs::create_directories(r / "android");
  fs::create_symlink("/dev/zero", r / "android/build.gradle");
  fs::create_symlink("/dev/zero", r / "AndroidManifest.xml");
  // An ordinary file beside the odd ones shows that the walk goes on past them instead of giving
  // up.
  r.write("ios/project.pbxproj", "PRODUCT_BUNDLE_IDENTIFIER = odd.ios;\n");
  const Index index = read({r.path()});
  EXPECT_TRUE(index.issues.empty());
  ASSERT_EQ(index.ids.size(), 1u);
  EXPECT_TRUE(index.ids.contains("odd.ios"));
}

// A link to a device node was opened before its type was known: a terminal's open alone
// acts (without a controlling terminal it fails, which left an issue). It is never opened now.
TEST_F(ProjectIndexTest, DeviceBehindALinkIsNeverOpened) {
  if (!fs::exists("/dev/tty")) GTEST_SKIP() << "no /dev/tty here";
  auto r = repo("code/tty");
  fs::create_symlink("/dev/tty", r / "build.gradle");
  r.write("app/build.gradle", "applicationId 'tty.app'\n");
  // Carries the child's issues and ids back to the parent as text, because the child's memory is
  // its own after the fork.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // A separate process is needed because giving up the controlling terminal would otherwise change
  // the test program itself.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::setsid();  // no controlling terminal: opening /dev/tty fails
    const Index index = read({r.path()});
    std::string out;
    for (const auto& issue : index.issues) out += issue + "\n";
    for (const auto& [id, pairs] : index.ids) out += id + "\n";
    // A short write counts as a failure and reaches the parent as exit code 1. Leaving through
    // _exit skips the fixture's destructors, so the child does not remove the folders the parent
    // still uses.
    const bool written = ::write(pipe_fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string seen;
  char buffer[4096];
  // Reads until the pipe reports its end, which happens only when no process holds the writing
  // side; that is why the parent closes its own copy first.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  // Collected only after the pipe is drained, so the child can never be stuck writing while the
  // parent waits for it.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Just the id and no issue line: had the link been opened, the failed open would have put an
  // issue in front.
  EXPECT_EQ(seen, "tty.app\n");
}

TEST_F(ProjectIndexTest, MissingRepositoryAndOddNamesAreSkippedSilently) {
  auto r = repo("code/names");
  // A folder name that is not UTF-8 is left out together with everything in it, although the file
  // inside is well formed.
  r.write(std::string("bad\xff") + "/build.gradle", "applicationId 'in.bad.folder'\n");
  r.write("good/build.gradle", "applicationId 'in.good.folder'\n");
  // The missing repository comes first, so the result also shows that reading goes on to the next
  // one.
  const Index index = read({tmp_ / "code/missing", r.path()});
  Ids found;
  for (const auto& [id, pairs] : index.ids) found.push_back(id);
  EXPECT_EQ(found, Ids{"in.good.folder"});
  EXPECT_TRUE(index.issues.empty());
}

TEST_F(ProjectIndexTest, SimulatorBuildOutsideEveryRepository) {
  // The workspace lies in an "ios" folder, and the expected root is the folder above it, x/shop.
  // For w/mac below, the folder itself is the root.
  const fs::path workspace = tmp_ / "x/shop/ios/Shop.xcworkspace";
  fs::create_directories(workspace);
  built("Shop-abc", workspace, "Debug-iphonesimulator", "Shop.app", "com.x.shop");
  built("Shop-def", tmp_ / "y/Other.xcodeproj", "Debug-iphonesimulator", "Other.app", "com.x.shop");  // later: ignored
  built("Dev-bin", tmp_ / "z/Dev.xcodeproj", "Release-iphoneos", "Dev.app", "com.x.device");        // not a simulator
  // Shows that binary property lists and simulators other than the iPhone's are accepted too.
  built("Bin-1", tmp_ / "w/mac/Bin.xcodeproj", "Debug-watchsimulator", "Bin.app", "com.x.bin", Format::binary);
  built("Com-1", tmp_ / "v/Com.xcodeproj", "Debug-iphonesimulator", "Com.app", "com");

  const Index index = read({});
  // com.x.shop, com.x.bin and "com". The last is stored but can never be found, since an id
  // without a dot is not looked up.
  EXPECT_EQ(index.builds.size(), 3u);
  EXPECT_FALSE(index.builds.contains("com.x.device"));
  // The match has no file, because it comes from a build and not from a project file that declares
  // the id.
  const ProjectMatch expected = match(tmp_ / "x/shop", "shop", std::nullopt, true);
  EXPECT_EQ(index.find("com.x.shop"), expected);
  EXPECT_EQ(index.find("com.x.shop.widget"), expected);  // a build found through the parent id
  // This workspace path was never created, so the match is still given, but marked as gone.
  EXPECT_EQ(index.find("com.x.bin"), match(tmp_ / "w/mac", "mac", std::nullopt, false));
  EXPECT_EQ(index.find("com.zzz.app"), std::nullopt);  // "com" is never tried

  fs::remove_all(workspace);
  // The index is not read again, so find itself checks the disk. The folder x/shop is still there;
  // what decides is the workspace.
  EXPECT_EQ(index.find("com.x.shop"), match(tmp_ / "x/shop", "shop", std::nullopt, false));
}

// The workspace lies in both repositories. The inner one must win even though the outer one is
// passed first, and its root is used as it stands instead of being worked out from the workspace
// path.
TEST_F(ProjectIndexTest, SimulatorBuildInsideRepositoriesTakesTheInnermost) {
  auto outer = repo("code/mono");
  auto inner = repo("code/mono/apps/ios");
  const fs::path workspace = inner / "Mono.xcworkspace";
  fs::create_directories(workspace);
  built("Mono-1", workspace, "Debug-iphonesimulator", "Mono.app", "com.mono.app");
  const Index index = read({outer.path(), inner.path()});
  EXPECT_EQ(index.find("com.mono.app"),
            match(inner.path(), "mono/apps/ios", std::nullopt, true));
}

// Each entry is broken in a different way, and none may yield a build or stop the reading of the
// others.
TEST_F(ProjectIndexTest, UnreadableDerivedDataIsSkipped) {
  const fs::path dd = home_.home() / "Library/Developer/Xcode/DerivedData";
  // This folder has no info.plist, so there is no workspace to point to, and the app's own list
  // cannot be parsed either.
  testkit::write_file(dd / "NoInfo/Build/Products/Debug-iphonesimulator/A.app/Info.plist", "not a plist");
  write_plist(dd / "Num/info.plist", {{"Other", "x"}});
  // The same key stands twice, so which path is meant is unclear and the list is refused. The app
  // written below it is sound, so only this fault can keep "t.app" out.
  testkit::write_file(dd / "Twice/info.plist",
                      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>WorkspacePath</key><string>/a</string>"
                      "<key>WorkspacePath</key><string>/b</string></dict></plist>");
  write_plist(dd / "Twice/Build/Products/Debug-iphonesimulator/T.app/Info.plist", {{"CFBundleIdentifier", "t.app"}});
  ::mkfifo((dd / "Fifo").c_str(), 0644);
  const Index index = read({});
  EXPECT_TRUE(index.builds.empty());
}

}  // namespace
}  // namespace quorvel::devices::projects
