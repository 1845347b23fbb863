#include "quorvel/adapters/util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "testkit.h"

namespace quorvel::adapters {
namespace util_test {

namespace fs = std::filesystem;
using testkit::TempDir;
using testkit::TempHome;

class InstalledTest : public ::testing::Test {
 protected:
  // Reads home_, so home_ must stay declared before context_: members are built in declaration
  // order.
  InstalledTest() : context_(Context::for_home(home_.home())) {}
  TempHome home_;
  Context context_;
};

// The version folder in the middle of each path isn't passed in, so the lookup has to find it by
// itself.
TEST_F(InstalledTest, CommandFoundInNodeVersionFolders) {
  home_.file(".nvm/versions/node/v20.1.0/bin/nvm-tool");
  home_.file(".local/share/fnm/node-versions/v18.0.0/installation/bin/fnm-tool");
  home_.file(".volta/tools/image/node/22.0.0/bin/volta-tool");
  EXPECT_EQ(util::installed_command(context_, {"nvm-tool"}), home_ / ".nvm/versions/node/v20.1.0/bin/nvm-tool");
  EXPECT_EQ(util::installed_command(context_, {"fnm-tool"}),
            home_ / ".local/share/fnm/node-versions/v18.0.0/installation/bin/fnm-tool");
  EXPECT_EQ(util::installed_command(context_, {"volta-tool"}), home_ / ".volta/tools/image/node/22.0.0/bin/volta-tool");
  EXPECT_FALSE(util::installed_command(context_, {"absent"}));
}

// The link's own path is expected although its target doesn't exist. An existence check that
// follows links would miss this command.
TEST_F(InstalledTest, DanglingLinkCountsAndIsNotResolved) {
  home_.root().symlink("Users/me/.local/bin/agent", "/nonexistent/agent");
  EXPECT_EQ(util::installed_command(context_, {"agent"}), home_ / ".local/bin/agent");
}

TEST_F(InstalledTest, CommandFolderOrderThenNameOrder) {
  TempDir on_path;
  on_path.file("second");
  home_.file(".cargo/bin/first");
  home_.file(".local/bin/second");
  // The relative entry and the empty one between the two colons must not disturb the search of the
  // absolute folder after them.
  context_.env["PATH"] = "relative/bin::" + on_path.path().native();
  // PATH comes before the home's folders; within a folder, the names' order decides.
  EXPECT_EQ(util::installed_command(context_, {"first", "second"}), on_path / "second");
  // Without PATH, .local/bin is searched before .cargo/bin, so "second" wins although "first" is
  // named first and also exists.
  context_.env.erase("PATH");
  EXPECT_EQ(util::installed_command(context_, {"first", "second"}), home_ / ".local/bin/second");
  home_.file("usr/local/bin/third");
  EXPECT_EQ(util::installed_command(context_, {"third"}), home_ / "usr/local/bin/third");
}

// The dash marks the end of the id: "publisher.tool" must not match "publisher.tools-1.0.0", where
// an "s" follows. Letter case is ignored in both the id and the folder name.
TEST_F(InstalledTest, ExtensionIdIsFollowedByADash) {
  home_.dir(".cursor/extensions/publisher.tools-1.0.0");
  EXPECT_FALSE(util::installed_extension(context_, {"publisher.tool"}));
  home_.dir(".kiro/extensions/Publisher.Tool-1.0.0");
  EXPECT_EQ(util::installed_extension(context_, {"publisher.tool"}), home_ / ".kiro/extensions/Publisher.Tool-1.0.0");
  EXPECT_EQ(util::installed_extension(context_, {"PUBLISHER.TOOLS"}),
            home_ / ".cursor/extensions/publisher.tools-1.0.0");
}

TEST_F(InstalledTest, AppMustBeAFolder) {
  home_.file("Applications/Plain.app");
  EXPECT_FALSE(util::installed_app(context_, {"Plain.app"}));
  home_.dir("Applications/Agent.app");
  EXPECT_EQ(util::installed_app(context_, {"Other.app", "Agent.app"}), home_ / "Applications/Agent.app");
}

// Pieces compare as numbers, so 1.10.0 beats 1.9.0 although it sorts lower as text. A suffix
// doesn't lower a version: 1.10.0-rc1 has the same numbers as 1.10.0 and wins by its name. A lone
// "2" has no dot and isn't taken as a version, or it would win the first case.
TEST(NewestVersion, NumbersThenName) {
  struct Case {
    std::vector<std::string> entries;
    std::optional<std::string> expected;
  };
  for (const Case& c : std::vector<Case>{
           {{"1.9.0", "1.10.0", "2", "latest", "1.10.0-rc1"}, "1.10.0-rc1"},
           {{"0.9", "0.10"}, "0.10"},
           {{"1.2", "1.2.0"}, "1.2.0"},
           {{"1.2.3", "1.2.3+build"}, "1.2.3+build"},
           {{"2", "latest", "1.x", ".1.2", "1..2"}, std::nullopt},
           {{"99999999999999999999.1", "1.0"}, "1.0"},  // a piece beyond 64 bits doesn't count
       }) {
    TempDir folder;
    for (const std::string& e : c.entries) folder.dir(e);
    EXPECT_EQ(util::newest_version_in(folder.path()), c.expected) << c.entries.front();
  }
  EXPECT_FALSE(util::newest_version_in("/nonexistent"));
}

TEST(NewestVersion, SkipsNamesThatAreNotUtf8) {
  TempDir folder;
  folder.dir("1.0");
  // The byte 0xff can't occur in UTF-8. If the name were counted, 9.9 would beat 1.0.
  folder.dir("9.9\xff");
  EXPECT_EQ(util::newest_version_in(folder.path()), "1.0");
}

// Whole components are compared, so /a/bc is not within /a/b. Dots are resolved on both sides
// first: the root /a/b/.. becomes /a, which holds /a/b. A relative path and an absolute one never
// match, whichever is the root.
TEST(PathWithin, ComparesNormalisedComponents) {
  struct Case {
    fs::path path, root;
    bool expected;
  };
  for (const Case& c : std::vector<Case>{
           {"/a/b/../c", "/a/c", true},
           {"/a/c", "/a/c", true},
           {"/a/c/", "/a/c", true},
           {"/a/bc", "/a/b", false},
           {"a/c", "/a", false},
           {"/a/c", "a", false},
           {"/a", "/a/b", false},
           {"/a/b", "/", true},
           {"/", "/", true},
           {"/", "/a", false},
           {"/a/b.c/d", "/a/b.c", true},
           {"/a/b..", "/a/b", false},
           {"/a/b", "/a/b/..", true},
           {"/a//b", "/a/b", true},
           {"/a/./b", "/a/b/", true},
           {"/a/b (deleted)", "/a/b", false},
       }) {
    EXPECT_EQ(util::path_within(c.path, c.root), c.expected) << c.path << " in " << c.root;
  }
}

TEST(Listing, FilesWithExtensionAndSubdirs) {
  TempDir d;
  d.file("a.jsonl");
  d.file("b.JSONL");
  d.file("c.jsonl.bak");
  d.dir("folder.jsonl");
  d.symlink("link.jsonl", d / "a.jsonl");
  d.symlink("dangling.jsonl", d / "missing");
  d.dir("sub");
  d.symlink("sublink", d / "sub");
  ASSERT_EQ(::mkfifo((d / "pipe.jsonl").c_str(), 0600), 0);
  // The extension match is case-sensitive and looks only at the last suffix. Links to regular
  // files count, while folders, pipes and dangling links don't.
  auto files = util::files_with_extension(d.path(), "jsonl");
  // Directory iteration has no fixed order, so results are sorted before comparing.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<fs::path>{d / "a.jsonl", d / "link.jsonl"}));
  // Unlike the file listing, this one leaves out links: sublink points to a folder and is still
  // absent.
  auto dirs = util::subdirs(d.path());
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(dirs, (std::vector<fs::path>{d / "folder.jsonl", d / "sub"}));
  EXPECT_TRUE(util::files_with_extension(d / "missing", "jsonl").empty());
  EXPECT_TRUE(util::subdirs(d / "a.jsonl").empty());
}

TEST(PidAlive, LiveDeadAndInvalidIds) {
  EXPECT_TRUE(util::pid_alive(static_cast<std::int32_t>(::getpid())));
  EXPECT_TRUE(util::pid_alive(1));
  // To kill(2), 0 means the caller's process group and -1 every process it may signal, so neither
  // may pass as a live process.
  EXPECT_FALSE(util::pid_alive(0));
  EXPECT_FALSE(util::pid_alive(-1));
  pid_t child = ::fork();
  // _exit ends the child at once, without running the exit handlers copied from the test process.
  // The parent must then reap it, since an unreaped child keeps its id.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(util::pid_alive(child));
}

TEST(StrField, OnlyStringMembersOfObjects) {
  core::Json v = core::Json::parse(R"({"a":"x","b":1,"c":null})");
  EXPECT_EQ(util::str_field(v, "a"), "x");
  EXPECT_FALSE(util::str_field(v, "b"));
  EXPECT_FALSE(util::str_field(v, "c"));
  EXPECT_FALSE(util::str_field(v, "d"));
  EXPECT_FALSE(util::str_field(core::Json::parse(R"(["a"])"), "a"));
}

TEST(ModifiedMs, FollowsLinksAndDropsTimesBefore1970) {
  TempDir d;
  auto f = d.file("f");
  testkit::set_mtime(f, 1'700'000'000, 5'000'000);
  d.symlink("link", f);
  // 1'700'000'000 s is 1'700'000'000'000 ms, and the 5'000'000 ns add 5 ms.
  EXPECT_EQ(util::modified_ms(f), 1'700'000'000'005);
  EXPECT_EQ(util::modified_ms(d / "link"), 1'700'000'000'005);
  testkit::set_mtime(f, -10);
  EXPECT_FALSE(util::modified_ms(f));
  EXPECT_FALSE(util::modified_ms(d / "missing"));
}

TEST(ReadRegular, RefusesWhatIsNotARegularFile) {
  TempDir d;
  d.file("f", "hello");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  d.symlink("zero", "/dev/zero");
  EXPECT_EQ(util::read_regular(d / "f", 5), "hello");
  // The limit is inclusive: five bytes pass with 5, but with 4 the result is no value, not a
  // shortened text.
  EXPECT_FALSE(util::read_regular(d / "f", 4));
  // Opening a pipe for reading normally blocks until a writer appears, so a plain open would hang
  // here.
  EXPECT_FALSE(util::read_regular(d / "fifo", 100));
  EXPECT_FALSE(util::read_regular(d / "zero", 100));
  EXPECT_FALSE(util::read_regular(d.path(), 100));
}

// A stand-in takes plutil's place; it logs its arguments and obeys STANDIN_* variables.
class AppVersionTest : public ::testing::Test {
 protected:
  AppVersionTest() : programs_({"plutil"}) {
    plist_ = bundle_.file("Agent.app/Contents/Info.plist", "<plist/>");
    options_.program = programs_.program("plutil");
    ::setenv("STANDIN_LOG", (log_.path() / "log").c_str(), 1);
  }
  // The environment belongs to the whole process, so a variable left set would steer later tests.
  ~AppVersionTest() override {
    for (const char* v : {"STANDIN_LOG", "STANDIN_STDOUT", "STANDIN_EXIT", "STANDIN_SLEEP_MS"}) ::unsetenv(v);
  }
  std::optional<std::string> version() { return util::app_version_with(bundle_ / "Agent.app", options_); }

  testkit::StandinFolder programs_;
  TempDir bundle_, log_;
  fs::path plist_;
  util::PlutilOptions options_;
};

TEST_F(AppVersionTest, RunsPlutilWithTheExactArguments) {
  ::setenv("STANDIN_STDOUT", " 1.4.2\n", 1);
  // The surrounding blank and newline are trimmed from the output.
  EXPECT_EQ(version(), "1.4.2");
  EXPECT_EQ(testkit::read_file(log_ / "log"),
            "plutil -extract CFBundleShortVersionString raw -o - -- " + plist_.native() + "\n");
}

TEST_F(AppVersionTest, NoVersionOnFailureTimeOutOrEmptyOutput) {
  ::setenv("STANDIN_STDOUT", "1.0\n", 1);
  ::setenv("STANDIN_EXIT", "1", 1);
  // A failing exit code outweighs the usable version that was printed.
  EXPECT_FALSE(version());
  ::unsetenv("STANDIN_EXIT");
  ::setenv("STANDIN_STDOUT", " \t\n", 1);
  EXPECT_FALSE(version());
  ::setenv("STANDIN_STDOUT", "1.0\n", 1);
  ::setenv("STANDIN_SLEEP_MS", "10000", 1);
  options_.timeout = std::chrono::milliseconds(200);
  // The output is valid again and the exit code is cleared, so only the 200 ms limit, far below
  // the 10 s sleep, can explain the missing value.
  EXPECT_FALSE(version());
}

TEST_F(AppVersionTest, PlutilIsNotRunWithoutARegularInfoPlist) {
  EXPECT_FALSE(util::app_version_with(bundle_ / "Missing.app", options_));
  bundle_.dir("Dir.app/Contents/Info.plist");
  EXPECT_FALSE(util::app_version_with(bundle_ / "Dir.app", options_));
  EXPECT_FALSE(fs::exists(log_ / "log"));
}

TEST(AppVersion, AbsentPlutilGivesNoVersion) {
  TempDir bundle;
  bundle.file("A.app/Contents/Info.plist", "<plist/>");
  if (fs::exists("/usr/bin/plutil")) GTEST_SKIP() << "plutil is installed here";
  EXPECT_FALSE(util::app_version(bundle / "A.app"));
}

}  // namespace
}  // namespace quorvel::adapters
