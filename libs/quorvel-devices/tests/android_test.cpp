// Android virtual devices and emulators: the readers of what adb prints as tables, AVDs in a
// temporary home, emulators and an adb server as real stand-in processes read from /proc, and
// the devices stage's emulator part with the remembered facts.
#include "quorvel/devices/android.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "android_test.h"
#include "quorvel/devices/discover.h"
#include "quorvel/devices/memory.h"
#include "tool_root.h"

namespace quorvel::devices::android {
namespace android_test {

namespace fs = std::filesystem;
using test::make_avd;
using test::Running;
using test::table_of;
using test::table_with_args;
using testkit::ScopedEnv;
using testkit::read_records;

// The clock handed to the stage as now_ms. Because it is fixed, results such as Live{kNow} and
// offsets such as kNow - 100 can be compared exactly, whatever the machine's own time is.
constexpr std::int64_t kNow = 1'750'000'000'000;

// --- readers -------------------------------------------------------------------------------

TEST(AndroidReaders, Offset) {
  // An offset is a sign and exactly four digits, read as hours and minutes: "+0530" gives 5 * 60 +
  // 30 = 330 and "-0800" gives -480. Blanks and line ends around it are ignored. A colon, a
  // missing sign, three digits or a letter gives none rather than a partial number.
  const struct {
    const char* text;
    std::optional<std::int32_t> minutes;
  } cases[] = {
      {"+0530\n", 330}, {"-0800", -480}, {"+0000\r\n", 0}, {" +0100 ", 60},
      {"+05:30", std::nullopt}, {"0530", std::nullopt}, {"+053", std::nullopt}, {"+05a0", std::nullopt},
      {"", std::nullopt}, {"UTC", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_offset(c.text), c.minutes) << c.text;
}

TEST(AndroidReaders, Packages) {
  // The result is sorted and free of duplicates: com.b.app comes twice and first, yet appears once
  // and second. Text after a blank, such as the installer, is cut off. Names with shell
  // characters, a leading "-", nothing after the colon or no dot are dropped, which matters
  // because an id later becomes part of a shell command.
  EXPECT_EQ(parse_packages("package:com.b.app\r\npackage:com.a.app\npackage:com.b.app\n"
                           "package:com.x.y;reboot\npackage:-rf.x\npackage:$(id).x\npackage:\n"
                           "package:com.c.app installer=com.android.vending\nnot a package:com.d.app\n"
                           "package:single\n"),
            (std::vector<std::string>{"com.a.app", "com.b.app", "com.c.app"}));
  EXPECT_TRUE(parse_packages("").empty());
}

// A dumpsys text around the block of `id`, with a neighbour's block after it.
std::string dumpsys(const std::string& id, const std::string& body) {
  // The neighbours carry values of their own on purpose. A reader that ran past the end of the
  // block would pick up version 7, the DEBUGGABLE flag or the 2001 date, and the cases expecting
  // none would then fail. The block before it does the same for a reader that starts too early.
  return "Packages:\n  Package [com.other] (1):\n    versionName=9.9\n"
         "  Package [" + id + "] (abc123):\n" + body +
         "\n  Package [com.after] (2):\n    versionName=7\n    pkgFlags=[ DEBUGGABLE ]\n"
         "    lastUpdateTime=2001-01-01 00:00:00\n";
}

TEST(AndroidReaders, Package) {
  // The text gives local time, so the offset is subtracted to reach UTC. At +60 minutes the
  // expected value is 3'600'000 ms earlier than this one; at -480 minutes it is 480 * 60'000 =
  // 28'800'000 ms later.
  const std::int64_t t102030 = 1'718'360'430'000;  // 2024-06-14T10:20:30Z
  const struct {
    const char* what;
    std::string text;
    std::int32_t offset;
    std::optional<std::string> version;
    std::optional<std::int64_t> installed;
    std::optional<bool> debuggable;
  } cases[] = {
      {"local time with +0100", dumpsys("com.a", "    versionName=1.2.3\n    pkgFlags=[ DEBUGGABLE HAS_CODE ]\n"
                                                 "    lastUpdateTime=2024-06-14 10:20:30\n"),
       60, "1.2.3", t102030 - 3'600'000, true},
      {"flags without DEBUGGABLE",
       dumpsys("com.a", "    pkgFlags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ]\r\n    firstInstallTime=2024-06-14 10:20:30\r\n"),
       0, std::nullopt, t102030, false},
      {"version with a space", dumpsys("com.a", "    versionCode=3 minSdk=24 versionName=2.0 beta\n"), 0, "2.0",
       std::nullopt, std::nullopt},
      {"empty version", dumpsys("com.a", "    versionName=\n"), 0, "", std::nullopt, std::nullopt},
      {"bad update time, install time used",
       dumpsys("com.a", "    lastUpdateTime=yesterday\n    firstInstallTime=2024-06-14 10:20:30\n"), -480, std::nullopt,
       t102030 + 480 * 60'000, std::nullopt},
      {"blank lines stay in the block", dumpsys("com.a", "\n    \n    versionName=4\n"), 0, "4", std::nullopt,
       std::nullopt},
      {"a shallow line ends the block", dumpsys("com.a", "  Dexopt state:\n    versionName=5\n"), 0, std::nullopt,
       std::nullopt, std::nullopt},
      {"no block", "Unable to find package: com.a\n", 0, std::nullopt, std::nullopt, std::nullopt},
      {"empty text", "", 0, std::nullopt, std::nullopt, std::nullopt},
  };
  // The cases separate a missing value from an empty one: "versionName=" gives an empty string, no
  // such key gives none. Likewise debuggable is false when flags are listed without DEBUGGABLE,
  // but none when there is no flags line at all.
  for (const auto& c : cases) {
    const App app = parse_package("com.a", c.text, c.offset);
    EXPECT_EQ(app.id, "com.a") << c.what;
    EXPECT_EQ(app.version, c.version) << c.what;
    EXPECT_EQ(app.installed_ms, c.installed) << c.what;
    EXPECT_EQ(app.debuggable, c.debuggable) << c.what;
    // These fields have no source in the dumpsys text, so the reader must leave them empty for
    // whoever fills them in later.
    EXPECT_FALSE(app.name || app.bytes || app.data_bytes || app.project || app.tool) << c.what;
  }
}

TEST(AndroidReaders, ApiLevelAndOs) {
  // The digits right after the first "android-" are the level, and whatever follows them is
  // ignored. 4294967295 is the largest value 32 bits hold; one more gives none instead of wrapping
  // round to 0.
  const struct {
    const char* text;
    std::optional<std::uint32_t> api;
  } cases[] = {
      {"android-34", 34},
      {"system-images/android-34/google_apis/arm64-v8a/", 34},
      {"Google Inc.:Google APIs:android-23", 23},
      {"android-S", std::nullopt},
      {"android-", std::nullopt},
      {"android34", std::nullopt},
      {"android-4294967295", 4294967295u},
      {"android-4294967296", std::nullopt},
      {"android-x android-30", std::nullopt},  // the first occurrence decides
  };
  for (const auto& c : cases) EXPECT_EQ(api_level(c.text), c.api) << c.text;
  // Levels 23 and 36 have version names, while their neighbours 22 and 37 fall back to the bare
  // API number, so an unlisted level still gets a usable text.
  EXPECT_EQ(os_text(std::nullopt), "Android");
  EXPECT_EQ(os_text(22), "Android API 22");
  EXPECT_EQ(os_text(23), "Android 6.0");
  EXPECT_EQ(os_text(32), "Android 12L");
  EXPECT_EQ(os_text(34), "Android 14");
  EXPECT_EQ(os_text(36), "Android 16");
  EXPECT_EQ(os_text(37), "Android API 37");
  // A key with an empty value is passed over and the search goes on, so the second "key" line
  // wins. Blanks and the carriage return are trimmed from it, and the later v2 is not reached.
  EXPECT_EQ(ini_value("a = \nkey=\n key = v1 \r\nkey=v2\n", "key"), "v1");
  // The key has to match whole: "keys" is not taken for "key" followed by something.
  EXPECT_EQ(ini_value("keys=1\n", "key"), std::nullopt);
}

// --- the AVDs of a home folder -------------------------------------------------------------------

TEST(AndroidList, DefinitionsAndConfig) {
  testkit::TempHome home;
  EXPECT_TRUE(list(home.home()).empty());  // no .android/avd
  // The set is there but empty, which differs from no set at all: a missing folder means there are
  // known to be no definitions, whereas a folder that can't be read leaves the question open.
  EXPECT_EQ(definitions(home.home()).present, std::set<std::string>{});

  make_avd(home.home(), "Pixel_8_API_34", "android-34", "avd.ini.displayname=\nhw.lcd=1\n");
  make_avd(home.home(), "Tablet", "android-37", "avd.ini.displayname = My Tablet \n");
  // "android-S" holds no number, so the level expected further down, 33, has to come from the
  // image path in the configuration.
  make_avd(home.home(), "Letters", "android-S", "image.sysdir.1=system-images/android-33/google_apis/x86_64/\n");
  // `path` names a missing folder; `path.rel` finds it under .android.
  const fs::path moved = home.dir(".android/avd/Moved.avd");
  home.file(".android/avd/Moved.avd/config.ini", "image.sysdir.1=system-images/android-30/default/\n");
  home.file(".android/avd/Moved.ini", "path=/nowhere/Moved.avd\npath.rel=avd/Moved.avd\n");
  home.file(".android/avd/Gone.ini", "path=/nowhere/Gone.avd\npath.rel=avd/Gone.avd\n");  // no folder at all
  home.dir(".android/avd/Folder.ini");  // a folder, not a definition
  home.file(".android/avd/notes.txt", "path=/tmp\n");
  fs::create_symlink(home / ".android/avd/Tablet.ini", home / ".android/avd/Linked.ini");  // a link to a file counts

  // The two results answer different questions. avds holds the definitions that lead to a usable
  // folder, in name order. present holds the name of each .ini entry here, including Gone and
  // Folder, which yield no device. notes.txt is in neither.
  const Definitions defs = definitions(home.home());
  std::vector<std::string> names;
  for (const Avd& a : defs.avds) names.push_back(a.name);
  ASSERT_EQ(names, (std::vector<std::string>{"Letters", "Linked", "Moved", "Pixel_8_API_34", "Tablet"}));
  EXPECT_EQ(*defs.present,
            (std::set<std::string>{"Folder", "Gone", "Letters", "Linked", "Moved", "Pixel_8_API_34", "Tablet"}));

  // The lookup dereferences what it finds without testing for the end. That holds because the
  // ASSERT_EQ on the names above has already ended the test if one were missing.
  const auto& avd = [&](std::string_view name) -> const Avd& {
    return *std::find_if(defs.avds.begin(), defs.avds.end(), [&](const Avd& a) { return a.name == name; });
  };
  EXPECT_EQ(avd("Pixel_8_API_34").api, 34u);
  EXPECT_EQ(avd("Pixel_8_API_34").display_name, std::nullopt);
  EXPECT_EQ(avd("Pixel_8_API_34").ini, home / ".android/avd/Pixel_8_API_34.ini");
  EXPECT_EQ(avd("Pixel_8_API_34").folder, home / ".android/avd/Pixel_8_API_34.avd");
  EXPECT_EQ(avd("Tablet").api, 37u);
  EXPECT_EQ(avd("Tablet").display_name, "My Tablet");
  EXPECT_EQ(avd("Letters").api, 33u);
  EXPECT_EQ(avd("Moved").folder, moved);
  EXPECT_EQ(avd("Moved").api, 30u);
  // The link is read through to Tablet's own definition, so two names lead to one folder.
  EXPECT_EQ(avd("Linked").folder, avd("Tablet").folder);
}

// Entries that could hang or flood a plain reader: opening a FIFO for reading waits for a writer
// that doesn't come, and /dev/zero has no end. If the reader opened them carelessly this test
// would not finish.
TEST(AndroidList, HostileEntries) {
  testkit::TempHome home;
  const fs::path avd = home.dir(".android/avd");
  fs::create_symlink("/dev/zero", avd / "Zero.ini");
  ASSERT_EQ(::mkfifo((avd / "Fifo.ini").c_str(), 0644), 0);
  // The byte 0xff can't occur in UTF-8. This name is missing even from present, unlike Zero and
  // Fifo, which are listed there although they can't be used.
  home.file(std::string(".android/avd/Bad\xff.ini"), "path=" + avd.string() + "\n");
  // A working definition whose config.ini and launch parameters are FIFOs.
  const fs::path folder = make_avd(home.home(), "Pixel Ä 8");
  // The ordinary file has to go first, since mkfifo fails on a path that already exists.
  fs::remove(folder / "config.ini");
  ASSERT_EQ(::mkfifo((folder / "config.ini").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((folder / "emu-launch-params.txt").c_str(), 0644), 0);

  const Definitions defs = definitions(home.home());
  ASSERT_EQ(defs.avds.size(), 1u);
  EXPECT_EQ(defs.avds[0].name, "Pixel Ä 8");
  // With the configuration unreadable, the level can still be taken from the definition, while the
  // display name stays empty. One bad file costs its own facts and not the whole device.
  EXPECT_EQ(defs.avds[0].api, 34u);
  EXPECT_EQ(defs.avds[0].display_name, std::nullopt);
  EXPECT_EQ(*defs.present, (std::set<std::string>{"Fifo", "Pixel Ä 8", "Zero"}));
  EXPECT_EQ(last_launch(folder), std::nullopt);
}

TEST(AndroidList, FolderOnlyWhenAnAvdInsideDotAndroid) {
  // A definition naming a system folder had it measured as a 9.7 GB "emulator".
  testkit::TempHome home;
  const fs::path real = make_avd(home.home(), "Real");
  const fs::path outside = home.dir("elsewhere/Out.avd");
  // The outside folder gets a config.ini so that it looks like a proper AVD. It can then be
  // refused for nothing but its place.
  home.file("elsewhere/Out.avd/config.ini", "");
  home.dir(".android/avd/Bare.avd");  // no config.ini
  home.file(".android/avd/Plain/config.ini", "");  // not named *.avd
  fs::create_symlink(real, home / ".android/avd/Link.avd");
  fs::create_symlink(outside.parent_path(), home / ".android/avd/out");  // climbs out through a link
  // Each definition breaks one part of the rule that the folder be a *.avd folder with a
  // config.ini, under .android and reached without links or "..". Climb tries both keys at once,
  // so a refused path can't be rescued by an equally bad path.rel.
  const struct {
    const char* name;
    std::string definition;
  } hostile[] = {
      {"Usr", "path=/usr\n"},
      {"Root", "path=/\n"},
      {"Climb", "path=../..\npath.rel=../..\n"},
      {"RelClimb", "path.rel=../../elsewhere/Out.avd\n"},
      {"Outside", "path=" + outside.string() + "\n"},
      {"Bare", "path.rel=avd/Bare.avd\n"},
      {"Plain", "path.rel=avd/Plain\n"},
      {"Link", "path=" + (home / ".android/avd/Link.avd").string() + "\n"},
      {"Through", "path=" + (home / ".android/avd/out/Out.avd").string() + "\n"},
      {"Dots", "path=" + (home / ".android/avd/../../elsewhere/Out.avd").string() + "\n"},
  };
  for (const auto& h : hostile) home.file(std::string(".android/avd/") + h.name + ".ini", h.definition);

  const Definitions defs = definitions(home.home());
  ASSERT_EQ(defs.avds.size(), 1u);
  EXPECT_EQ(defs.avds[0].folder, real);
  // Refused definitions still count as present: Real plus the ten here makes 11. Being present is
  // what keeps a remembered record from being forgotten, so refusing a folder doesn't erase what
  // is known about its name.
  EXPECT_EQ(defs.present->size(), 1u + std::size(hostile));
}

TEST(AndroidList, LaunchAndLastUse) {
  testkit::TempHome home;
  // HOME has to point into the temporary folder before own_launch_dir is asked, since the answer
  // is expected below it.
  ScopedEnv env("HOME", home.home().c_str());
  const fs::path own = home / ".local/share/quorvel";
  ASSERT_EQ(own_launch_dir(), own);
  const fs::path folder = make_avd(home.home(), "A");

  EXPECT_EQ(last_launch(folder), std::nullopt);
  EXPECT_EQ(last_used(folder), std::nullopt);

  // The first line alone decides, with the blanks around it trimmed, and it must be an absolute
  // path. The flag says whether it is our own folder: a trailing slash doesn't matter for that but
  // is kept in the text, and our folder on the second line doesn't count.
  const struct {
    std::string text;
    std::optional<Launch> launch;
  } cases[] = {
      {own.string() + "/\r\n-avd\nA\n", Launch{own.string() + "/", true}},
      {"  /Applications/Android Studio.app/Contents/MacOS  \n" + own.string(),
       Launch{"/Applications/Android Studio.app/Contents/MacOS", false}},
      {"relative/dir\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    testkit::write_file(folder / "emu-launch-params.txt", c.text);
    EXPECT_EQ(last_launch(folder), c.launch) << c.text;
  }

  // The five files: the newest existing one counts, a link is followed.
  const std::vector<std::string> files = {"userdata-qemu.img.qcow2", "userdata-qemu.img",
                                          "snapshots/default_boot/snapshot.pb", "emu-launch-params.txt",
                                          "hardware-qemu.ini"};
  // File i gets the time 1'000'000 + i seconds, so the last of the five is the newest, at
  // 1'000'004 s, which is 1'000'004'000 ms.
  for (std::size_t i = 0; i < files.size(); ++i) {
    testkit::write_file(folder / files[i], "x");
    testkit::set_mtime(folder / files[i], 1'000'000 + static_cast<std::int64_t>(i));
  }
  EXPECT_EQ(last_used(folder), 1'000'004'000);
  // The link made below carries the time of its own creation, which is far later than 2'000'000 s.
  // Expecting exactly 2'000'000'000 ms shows that the target's time is read and not the link's.
  const fs::path target = home.file("elsewhere.ini", "x");
  testkit::set_mtime(target, 2'000'000);
  fs::remove(folder / "hardware-qemu.ini");
  fs::create_symlink(target, folder / "hardware-qemu.ini");
  EXPECT_EQ(last_used(folder), 2'000'000'000);
  // An earlier file in the list now becomes the newest, so the result can't depend on the files'
  // order.
  testkit::set_mtime(folder / "userdata-qemu.img", 3'000'000);
  EXPECT_EQ(last_used(folder), 3'000'000'000);
}

// --- emulators and the adb server in the process table --------------------------------------------

TEST(AndroidProcesses, RunningEmulatorsAndServer) {
  testkit::TempDir dir;
  // Processes are recognised by the path of their executable as well as by their arguments, so the
  // same small program is copied to each path that matters here.
  const auto copy = [&](const fs::path& rel) {
    fs::create_directories((dir / rel).parent_path());
    fs::copy_file(testkit::standin_program(), dir / rel);
    return dir / rel;
  };
  const fs::path emulator = copy("sdk/emulator/emulator");
  const fs::path qemu = copy("sdk/emulator/qemu/linux-x86_64/qemu-system-x86_64");
  const fs::path stray = copy("sdk/tools/qemu-system-x86_64");  // no "emulator" on its path
  const fs::path adb = copy("sdk/platform-tools/adb");

  Running a(emulator, {"-avd", "Pixel", "-port", "5556", "-no-snapshot"});
  // The other spelling of a name, "@Tablet", placed after an unrelated option and its value. The
  // port's leading plus sign is accepted, so "+5560" reads as 5560.
  Running b(qemu, {"-netdelay", "none", "@Tablet", "-read-only", "-port", "+5560"});
  Running c(stray, {"-avd", "Stray"});
  // 70000 doesn't fit a port's 16 bits. The emulator is still found, just without a port; wrapping
  // would have given 4464.
  Running d(emulator, {"-avd", "Odd", "-port", "70000"});
  Running e(emulator, {"-port", "5562", "-avd"});  // no name
  Running f(emulator, {"@"});                      // no name
  Running server(adb, {"-L", "tcp:5037", "fork-server", "server", "--reply-fd", "4"});
  Running client(copy("other/adb"), {"devices"});  // not a server

  // The client runs a program called adb too, but its arguments are not a server's, so the name of
  // the executable alone isn't enough.
  EXPECT_EQ(adb_server(table_of({a.pid(), client.pid()})), std::nullopt);
  const core::ProcessTable table = table_of({a.pid(), b.pid(), c.pid(), d.pid(), e.pid(), f.pid(), server.pid(), client.pid()});
  const std::map<std::string, RunningEmulator> found = running(table);
  EXPECT_EQ(found, (std::map<std::string, RunningEmulator>{
                       {"Odd", {d.pid(), std::nullopt, false}},
                       {"Pixel", {a.pid(), 5556, false}},
                       {"Tablet", {b.pid(), 5560, true}},
                   }));
  EXPECT_EQ(adb_server(table), (AdbServer{adb, 5037}));

  // A second emulator of one name: the lower pid wins.
  Running again(emulator, {"-avd", "Pixel", "-port", "5600"});
  // The expected pid is computed rather than assumed, because process numbers can wrap and the
  // later process may have the lower one.
  EXPECT_EQ(running(table_of({again.pid(), a.pid()})).at("Pixel").pid, std::min(a.pid(), again.pid()));
}

// The server's port was not read, so adb was asked without it.
TEST(AdbServerPort, FromTheServersArguments) {
  testkit::TempDir dir;
  const fs::path adb = dir / "adb";
  fs::copy_file(testkit::standin_program(), adb);
  // The port may follow "tcp:", follow a host name in the same argument, or stand after -P. When
  // it is missing, not a number, too large for 16 bits or the socket isn't TCP, 5037 is used, so a
  // server is reported in each case.
  const struct {
    std::vector<std::string> args;
    std::uint16_t port;
  } cases[] = {
      {{"-L", "tcp:5041", "fork-server", "server", "--reply-fd", "4"}, 5041},
      {{"-L", "tcp:localhost:5042", "fork-server", "server"}, 5042},
      {{"-P", "5043", "fork-server", "server"}, 5043},
      {{"fork-server", "server"}, 5037},
      {{"-L", "tcp:many", "fork-server", "server"}, 5037},
      {{"-L", "localfilesystem:/s", "fork-server", "server"}, 5037},
      {{"-P", "70000", "fork-server", "server"}, 5037},
  };
  for (const auto& c : cases) {
    Running server(adb, c.args);
    // The second argument labels a failure; even the shortest list has two entries, so the index
    // is within range.
    EXPECT_EQ(adb_server(table_of({server.pid()})), (AdbServer{adb, c.port})) << c.args[1];
  }
}

// --- the devices stage ------------------------------------------------------------------------

// A temporary home with AVDs, stand-in emulators and a stand-in adb answering by rules.
class AndroidStage : public ::testing::Test {
 protected:
  AndroidStage()
      : env_home_("HOME", home_.home().c_str()),
        env_rules_("STANDIN_RULES", (dir_ / "rules.tsv").c_str()),
        env_record_("STANDIN_RECORD", (dir_ / "record").c_str()) {
    // The rules file has to exist, even empty, before the first answer(), which reads it back in
    // order to append.
    testkit::write_file(dir_ / "rules.tsv", "");
    emulator_ = copy("sdk/emulator/emulator");
    adb_ = copy("sdk/platform-tools/adb");
  }

  fs::path copy(const fs::path& rel) {
    // copy_file creates no folders, and without options it fails on an existing target, so a
    // relative path can be used once per test.
    fs::create_directories((dir_ / rel).parent_path());
    fs::copy_file(testkit::standin_program(), dir_ / rel);
    return dir_ / rel;
  }
  // One adb answer: `args` printing `out` (escapes allowed) with `exit`.
  void answer(const std::string& args, const std::string& out, int exit = 0, const std::string& sleep_ms = "") {
    // A rule is one line of tab-separated columns: program, arguments, exit code, output and, two
    // tabs on, an optional delay in milliseconds. The doubled tab leaves the column between them
    // empty. Output must therefore write its line ends as escapes, or it would split the rule.
    std::string line = "adb\t" + args + "\t" + std::to_string(exit) + "\t" + out;
    if (!sleep_ms.empty()) line += "\t\t" + sleep_ms;
    testkit::write_file(dir_ / "rules.tsv", testkit::read_file(dir_ / "rules.tsv") + line + "\n");
  }
  // Longer output goes into a file of its own, named in the rule after an "@", so it may contain
  // true line breaks. The counter keeps the file names apart within one test.
  void reply_file(const std::string& args, const std::string& text) {
    const fs::path file = dir_ / ("reply" + std::to_string(++replies_));
    testkit::write_file(file, text);
    answer(args, "@" + file.string());
  }
  // The adb runs recorded, each as its arguments joined by blanks.
  std::vector<std::string> adb_runs() const {
    // The runs come in the order they were recorded, so a test can compare the whole sequence of
    // commands as well as look for one that should not be there.
    std::vector<std::string> out;
    for (const auto& r : read_records(dir_ / "record")) {
      std::string line;
      for (const auto& a : r.args) line += (line.empty() ? "" : " ") + a;
      out.push_back(line);
    }
    return out;
  }
  std::unique_ptr<Running> start_server() {
    auto server = std::make_unique<Running>(adb_, std::vector<std::string>{"-L", "tcp:5037", "fork-server", "server"});
    // Only processes noted in pids_ reach the stage's table, which keeps emulators and servers of
    // the machine itself out of the result. The number doesn't own the process, so the caller has
    // to hold on to the returned object.
    pids_.push_back(server->pid());
    return server;
  }
  std::unique_ptr<Running> start_emulator(const std::vector<std::string>& args) {
    auto emulator = std::make_unique<Running>(emulator_, args);
    pids_.push_back(emulator->pid());
    return emulator;
  }
  // The answers of a healthy emulator-5554 running "Pixel_8".
  void healthy_pixel() {
    answer("devices", "List of devices attached\\nemulator-5554\\tdevice\\n\\n");
    // The name arrives with a carriage return before the line end and an OK line after it. It
    // matches the AVD "Pixel_8" only if both are removed.
    answer("-s emulator-5554 emu avd name", "Pixel_8\\x0d\\nOK\\x0d\\n");
    answer("-s emulator-5554 shell pm list packages -3",
           "package:com.example.app\\npackage:com.x;reboot\\npackage:-evil.pkg\\n");
    answer("-s emulator-5554 shell date +%z", "+0100\\n");
    reply_file("-s emulator-5554 shell dumpsys package com.example.app",
               "  Package [com.example.app] (1):\n    versionName=3.1\n    pkgFlags=[ DEBUGGABLE ]\n"
               "    lastUpdateTime=2024-06-14 10:20:30\n");
  }

  // Runs the stage with the test's own processes, clock and memory. With no memory path nothing is
  // loaded or saved by file; the tests look at what the stage did to the object they passed in.
  Discovered run(memory::Memory& memory, const core::CancellationToken& token = {}) {
    const core::ProcessTable table = table_of(pids_);
    DiscoverInput input{.home = home_.home(),
                        .repositories = {},
                        .roots = {},
                        .processes = table,
                        .measure = [](const fs::path& p) -> std::optional<std::uint64_t> {
                          // Two different sizes, so that a snapshot's 700 bytes can't be confused
                          // with the 5'000 of the whole folder.
                          if (p.filename() == "default_boot") return 700;
                          return 5'000;
                        },
                        .memory_path = std::nullopt,
                        .now_ms = kNow};
    return discover(input, memory, token);
  }

  static const Device& named(const Discovered& d, std::string_view id) {
    for (const Device& dev : d.devices) {
      if (dev.id == id) return dev;
    }
    // A fatal assertion can't be used in a function that returns a value, so the failure is
    // recorded and some device is returned to let the test run on.
    ADD_FAILURE() << "no " << id;
    return d.devices.front();
  }

  // Members are initialised in the order they are declared. The two folders have to come before
  // the environment settings, whose values are paths inside them.
  testkit::TempHome home_;
  testkit::TempDir dir_;
  ScopedEnv env_home_;
  ScopedEnv env_rules_;
  ScopedEnv env_record_;
  fs::path emulator_;
  fs::path adb_;
  int replies_ = 0;
  std::vector<std::uint32_t> pids_;  // the processes the stage may see
};

// Builds a record with values that are easy to recognise in a result: the last use is 5 ms before
// the reading, and the launcher is a path found nowhere else. A record from kNow - 1'000 thus
// gives a last use of kNow - 1'005.
memory::Remembered remembered(std::int64_t at, std::vector<std::string> ids, bool started = false) {
  memory::Remembered r;
  r.read_at_ms = at;
  r.started = started;
  for (auto& id : ids) r.apps.push_back({id, "1", std::nullopt, std::nullopt});
  r.last_used_ms = at - 5;
  r.launched_from = "/launcher";
  return r;
}

TEST_F(AndroidStage, LiveReadingIsRemembered) {
  const fs::path folder = make_avd(home_.home(), "Pixel_8", "android-34", "avd.ini.displayname=\n");
  fs::create_directories(folder / "snapshots/default_boot");
  testkit::write_file(folder / "emu-launch-params.txt", "/opt/studio/bin\n");
  testkit::set_mtime(folder / "emu-launch-params.txt", 1'500'000'000);
  testkit::write_file(folder / "userdata-qemu.img", "x");
  testkit::set_mtime(folder / "userdata-qemu.img", 1'600'000'000);
  healthy_pixel();
  auto server = start_server();
  auto emulator = start_emulator({"-avd", "Pixel_8", "-port", "5554"});

  memory::Memory memory;
  // An older failure and an older app list are put in first, so the test can see that a successful
  // reading clears the one and replaces the other instead of adding to it.
  memory.failures["Pixel_8"] = {kNow - 10, "adb could not list the apps"};
  memory.emulators["Pixel_8"] = remembered(kNow - 100, {"com.old"});
  const Discovered d = run(memory);
  ASSERT_EQ(d.devices.size(), 1u);
  const Device& dev = d.devices[0];
  EXPECT_TRUE(d.changed);
  EXPECT_EQ(dev.id, "emulator:Pixel_8");
  // The display name in the configuration is empty, so the shown name is made from the AVD's own,
  // with the underscore turned into a blank.
  EXPECT_EQ(dev.name, "Pixel 8");
  EXPECT_EQ(dev.os, "Android 14");
  EXPECT_EQ(dev.kind, DeviceKind::emulator);
  EXPECT_EQ(dev.platform, Platform::android);
  EXPECT_EQ(dev.state, DeviceState::running);
  EXPECT_EQ(dev.path, folder);
  EXPECT_EQ(dev.bytes, 5'000u);
  EXPECT_EQ(dev.snapshot_bytes, 700u);
  EXPECT_EQ(dev.definition, home_ / ".android/avd/Pixel_8.ini");
  EXPECT_EQ(dev.launched_from, fs::path("/opt/studio/bin"));
  // The row's last use comes from the files: 1'600'000'000 s on the disk image beats 1'500'000'000
  // s on the launch parameters. The remembered record checked below gets kNow instead, because the
  // emulator was seen running at that moment.
  EXPECT_EQ(dev.last_used_ms, std::optional<std::int64_t>(1'600'000'000'000));
  EXPECT_EQ(dev.apps_read, AppsRead(apps_read::Live{kNow}));
  EXPECT_EQ(dev.read_error, std::nullopt);
  ASSERT_EQ(dev.apps.size(), 1u);
  EXPECT_EQ(dev.apps[0].id, "com.example.app");
  EXPECT_EQ(dev.apps[0].version, "3.1");
  EXPECT_EQ(dev.apps[0].debuggable, true);
  // 10:20:30 at +0100 is 09:20:30 UTC, so an hour is taken off, giving 1'718'356'830'000. The
  // remembered app below holds the same number.
  EXPECT_EQ(dev.apps[0].installed_ms, 1'718'360'430'000 - 3'600'000);

  EXPECT_TRUE(memory.failures.empty());
  const memory::Remembered& r = memory.emulators.at("Pixel_8");
  EXPECT_EQ(r.read_at_ms, kNow);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.last_used_ms, kNow);
  EXPECT_EQ(r.launched_from, fs::path("/opt/studio/bin"));
  EXPECT_EQ(r.apps, (std::vector<memory::RememberedApp>{{"com.example.app", "3.1", 1'718'356'830'000, true}}));

  // The package lines with shell characters or a leading "-" get no details command.
  EXPECT_EQ(adb_runs(), (std::vector<std::string>{
                            "devices", "-s emulator-5554 emu avd name", "-s emulator-5554 shell pm list packages -3",
                            "-s emulator-5554 shell date +%z", "-s emulator-5554 shell dumpsys package com.example.app"}));
}

// An emulator launched from a folder whose name is not UTF-8 made every save of the
// remembered-devices file fail, so nothing read from any emulator was kept again (here the
// deleted AVD's record was never forgotten). Its record alone is left out now, and said.
TEST_F(AndroidStage, ALiveReadThatCantBeRememberedCostsOnlyItsRecord) {
  const fs::path folder = make_avd(home_.home(), "Pixel_8");
  // In UTF-8 the byte 0xe9 opens a three-byte character, but a slash follows it, so the text is
  // invalid. As a Linux path it is perfectly legal.
  testkit::write_file(folder / "emu-launch-params.txt", "/opt/caf\xe9/bin\n");
  healthy_pixel();
  auto server = start_server();
  auto emulator = start_emulator({"-avd", "Pixel_8", "-port", "5554"});
  const fs::path file = home_ / ".local/share/quorvel/devices.json";
  memory::Memory before;
  before.emulators["Gone"] = remembered(kNow - 100, {"com.old"});
  // The old record is saved to disk first because this test goes through the file: the stage has
  // to load it, forget Gone and write the result back.
  ASSERT_TRUE(before.save(file));

  const core::ProcessTable table = table_of(pids_);
  const DiscoverInput input{.home = home_.home(),
                            .repositories = {},
                            .roots = {},
                            .processes = table,
                            .measure = [](const fs::path&) -> std::optional<std::uint64_t> { return 5'000; },
                            .memory_path = file,
                            .now_ms = kNow};
  const Discovery d = devices::discover(input, core::CancellationToken());
  // The same bad text is met twice, once when the record is saved and once when the report is
  // built. Each place leaves out its own item and says so, naming the record by the AVD's name and
  // the device by its shown name.
  EXPECT_EQ(d.problems, (std::vector<std::string>{
                            file.string() + ": the record of \"Pixel_8\" is left out: its launched_from is not valid UTF-8",
                            "device \"Pixel 8\" left out of the report: its launched_from is not valid UTF-8",
                        }));
  EXPECT_TRUE(d.report.devices.empty());
  // An empty memory proves that the save went through: Gone has no definition any more and Pixel_8
  // was left out, so nothing remains. A failed save would have left Gone in the file.
  EXPECT_EQ(memory::Memory::load(file), memory::Memory{});
}

// A server on another port was asked without it: each adb call started a second server on 5037.
TEST_F(AndroidStage, EveryAdbCallCarriesTheServersPort) {
  make_avd(home_.home(), "Pixel_8");
  healthy_pixel();
  // The variable is taken out of the test's own environment, so a port seen in the recorded runs
  // must have been put there by the stage.
  ScopedEnv inherited("ANDROID_ADB_SERVER_PORT", nullptr);
  ScopedEnv vars("STANDIN_RECORD_VARS", "ANDROID_ADB_SERVER_PORT");
  // Started by hand rather than through start_server(), which uses 5037. On the default port this
  // test couldn't tell a port that was passed on from one that was left out.
  Running server(adb_, {"-L", "tcp:5999", "fork-server", "server"});
  pids_.push_back(server.pid());
  auto emulator = start_emulator({"-avd", "Pixel_8", "-port", "5554"});
  memory::Memory memory;
  const Discovered d = run(memory);
  ASSERT_EQ(d.devices.size(), 1u);
  EXPECT_EQ(d.devices[0].apps_read, AppsRead(apps_read::Live{kNow}));
  const auto recorded = read_records(dir_ / "record");
  // Five runs make up one full reading: the device list, the emulator's name, its packages, its
  // time offset and the details of the one acceptable package. The exact count makes sure the loop
  // checks each of these commands.
  ASSERT_EQ(recorded.size(), 5u);
  for (const auto& r : recorded) EXPECT_EQ(r.vars, std::vector<std::string>{"ANDROID_ADB_SERVER_PORT=5999"});
}

// A second definition naming the same folder showed its device as off while an emulator ran the
// folder under the first.
TEST_F(AndroidStage, EveryDefinitionOfARunningFolderIsRunning) {
  const fs::path folder = make_avd(home_.home(), "Pixel_8");
  testkit::write_file(home_ / ".android/avd/Work.ini", "path=" + folder.native() + "\n");
  healthy_pixel();
  auto server = start_server();
  auto emulator = start_emulator({"-avd", "Pixel_8", "-port", "5554"});
  memory::Memory memory;
  const Discovered d = run(memory);
  ASSERT_EQ(d.devices.size(), 2u);
  // The emulator's arguments name Pixel_8 alone, so Work can be seen as running only through the
  // folder they share. Both rows then get the state and the apps.
  for (const Device& device : d.devices) {
    EXPECT_EQ(device.state, DeviceState::running) << device.id;
    EXPECT_EQ(device.apps_read, AppsRead(apps_read::Live{kNow})) << device.id;
    ASSERT_EQ(device.apps.size(), 1u) << device.id;
    EXPECT_EQ(device.apps[0].id, "com.example.app");
  }
}

TEST_F(AndroidStage, ReadOnlyEmulatorIsOffAndNotRead) {
  make_avd(home_.home(), "Pixel_8");
  healthy_pixel();
  auto server = start_server();
  // Apart from -read-only this is a healthy setup: the server runs and adb would answer each
  // question. The flag alone must account for the row being off, unread and unchanged in memory.
  auto emulator = start_emulator({"@Pixel_8", "-read-only", "-port", "5554"});
  memory::Memory memory;
  const Discovered d = run(memory);
  ASSERT_EQ(d.devices.size(), 1u);
  EXPECT_EQ(d.devices[0].state, DeviceState::off);
  EXPECT_EQ(d.devices[0].apps_read, AppsRead(apps_read::Never{}));
  EXPECT_FALSE(d.changed);
  // Listing the devices or asking for a name would be acceptable here; what must not happen is a
  // listing of this emulator's apps.
  for (const std::string& r : adb_runs()) EXPECT_EQ(r.find("pm list"), std::string::npos) << r;
}

TEST_F(AndroidStage, NameFromTheSecondTryAndOnlyOnlineSerials) {
  make_avd(home_.home(), "Pixel_8");
  make_avd(home_.home(), "Off_Line");
  make_avd(home_.home(), "Locked");
  // Just one of the four lines can be used: an offline or unauthorized device can't answer, and
  // the last serial has no port number after the dash.
  answer("devices",
         "List of devices attached\\nemulator-5554\\tdevice\\nemulator-5556\\toffline\\nemulator-5558\\tunauthorized\\n"
         "emulator-\\tdevice\\n");
  // The first question is answered with OK and no name, so the stage must go on to the system
  // property, whose answer has blanks to trim.
  answer("-s emulator-5554 emu avd name", "OK\\x0d\\n");
  answer("-s emulator-5554 shell getprop ro.boot.qemu.avd_name", "  Pixel_8 \\n");
  // Empty output with exit code 0 is a successful reading of no apps, so the row is Live with an
  // empty list and not Unreadable.
  answer("-s emulator-5554 shell pm list packages -3", "");
  answer("-s emulator-5554 shell date +%z", "+0000");
  auto server = start_server();
  // No emulator here is given a port, so a serial can be matched to its AVD only by the name that
  // adb reports.
  auto a = start_emulator({"-avd", "Pixel_8"});
  auto b = start_emulator({"-avd", "Off_Line"});
  auto c = start_emulator({"-avd", "Locked"});
  memory::Memory memory;
  const Discovered d = run(memory);
  EXPECT_EQ(named(d, "emulator:Pixel_8").apps_read, AppsRead(apps_read::Live{kNow}));
  EXPECT_TRUE(named(d, "emulator:Pixel_8").apps.empty());
  EXPECT_EQ(named(d, "emulator:Off_Line").apps_read, AppsRead(apps_read::Unreadable{"adb does not list it yet"}));
  EXPECT_EQ(named(d, "emulator:Locked").apps_read, AppsRead(apps_read::Unreadable{"adb does not list it yet"}));
  for (const std::string& r : adb_runs()) {
    EXPECT_EQ(r.find("emulator-5556"), std::string::npos) << r;
    EXPECT_EQ(r.find("emulator-5558"), std::string::npos) << r;
  }
}

TEST_F(AndroidStage, RunningWithoutAdbServer) {
  make_avd(home_.home(), "Pixel_8");
  // The answers are in place although they shouldn't be used. If the stage did call adb it would
  // succeed, and the run would show up in the record. The real adb starts a server when it finds
  // none, so looking at a device must not go that far.
  healthy_pixel();
  auto emulator = start_emulator({"-avd", "Pixel_8"});
  memory::Memory memory;
  const Discovered d = run(memory);
  EXPECT_EQ(d.devices[0].state, DeviceState::running);
  EXPECT_EQ(d.devices[0].apps_read, AppsRead(apps_read::Unreadable{"adb's server is not running"}));
  EXPECT_TRUE(adb_runs().empty());
}

TEST_F(AndroidStage, FailedReadingWithAndWithoutRememberedApps) {
  make_avd(home_.home(), "Pixel_8");
  make_avd(home_.home(), "Tablet");
  answer("devices", "List of devices attached\\nemulator-5554\\tdevice\\nemulator-5556\\tdevice\\n");
  answer("-s emulator-5554 emu avd name", "Pixel_8\\nOK\\n");
  answer("-s emulator-5556 emu avd name", "Tablet\\nOK\\n");
  // A failing exit code is what makes the reading fail; the empty output alone would have meant a
  // device without apps.
  answer("-s emulator-5554 shell pm list packages -3", "", 1);
  answer("-s emulator-5556 shell pm list packages -3", "", 1);
  auto server = start_server();
  auto a = start_emulator({"-avd", "Pixel_8"});
  auto b = start_emulator({"-avd", "Tablet"});
  memory::Memory memory;
  memory.emulators["Pixel_8"] = remembered(kNow - 100, {"com.kept.app"}, true);
  // A copy from before the run, so the comparison at the end covers the whole memory and not just
  // the fields a test happens to name.
  const memory::Memory before = memory;
  const Discovered d = run(memory);

  const Device& pixel = named(d, "emulator:Pixel_8");
  // The row falls back on the remembered apps, marked with the time and the started flag of that
  // older reading, and carries the new error beside them. Tablet has nothing remembered, so the
  // same error becomes its whole state.
  EXPECT_EQ(pixel.apps_read, AppsRead(apps_read::Earlier{kNow - 100, true}));
  EXPECT_EQ(pixel.read_error, "adb could not list the apps");
  ASSERT_EQ(pixel.apps.size(), 1u);
  EXPECT_EQ(pixel.apps[0].id, "com.kept.app");
  const Device& tablet = named(d, "emulator:Tablet");
  EXPECT_EQ(tablet.apps_read, AppsRead(apps_read::Unreadable{"adb could not list the apps"}));
  EXPECT_EQ(tablet.read_error, "adb could not list the apps");
  EXPECT_TRUE(tablet.apps.empty());
  // A failed live reading changes nothing remembered.
  EXPECT_FALSE(d.changed);
  EXPECT_EQ(memory, before);
}

TEST_F(AndroidStage, ClosedEmulatorsFromMemory) {
  ScopedEnv home("HOME", home_.home().c_str());
  const fs::path own = home_ / ".local/share/quorvel";
  const fs::path mine = make_avd(home_.home(), "Mine");
  // Our own folder as the launch place says merely that we started the emulator last. The row is
  // then expected to show the launcher remembered from before.
  testkit::write_file(mine / "emu-launch-params.txt", own.string() + "\n");
  testkit::write_file(mine / "hardware-qemu.ini", "");
  make_avd(home_.home(), "Failed");
  make_avd(home_.home(), "Stale_Failure");
  memory::Memory memory;
  memory.emulators["Mine"] = remembered(kNow - 1'000, {"com.b.app", "com.a.app"}, true);
  // The failure below is from kNow - 2'000 and this reading from kNow - 1'000. A failure older
  // than a good reading is out of date and isn't shown, whereas Failed has no reading and keeps
  // its message.
  memory.emulators["Stale_Failure"] = remembered(kNow - 1'000, {"com.c.app"});
  memory.failures["Stale_Failure"] = {kNow - 2'000, "old trouble"};
  memory.failures["Failed"] = {kNow - 2'000, "the emulator did not start"};
  const Discovered d = run(memory);
  EXPECT_FALSE(d.changed);

  const Device& m = named(d, "emulator:Mine");
  EXPECT_EQ(m.state, DeviceState::off);
  EXPECT_EQ(m.apps_read, AppsRead(apps_read::Earlier{kNow - 1'000, true}));
  EXPECT_EQ(m.launched_from, fs::path("/launcher"));  // our own launch: the remembered launcher
  // The remembered time wins even though hardware-qemu.ini was written a moment ago, since our own
  // launch touches such files without the user having used the emulator.
  EXPECT_EQ(m.last_used_ms, kNow - 1'005);
  EXPECT_EQ(m.apps.size(), 2u);
  EXPECT_EQ(named(d, "emulator:Failed").apps_read, AppsRead(apps_read::Never{}));
  EXPECT_EQ(named(d, "emulator:Failed").read_error, "the emulator did not start");
  EXPECT_EQ(named(d, "emulator:Stale_Failure").read_error, std::nullopt);

  // apply_memory does the same for one device and orders its apps.
  Device device;
  device.id = "emulator:Mine";
  const projects::Index index;
  apply_memory(device, memory, index);
  // The record holds com.b.app before com.a.app, so finding com.a.app first shows that the apps
  // were sorted and not just copied.
  ASSERT_EQ(device.apps.size(), 2u);
  EXPECT_EQ(device.apps[0].id, "com.a.app");
  EXPECT_EQ(device.apps_read, AppsRead(apps_read::Earlier{kNow - 1'000, true}));
  EXPECT_EQ(device.launched_from, fs::path("/launcher"));
  Device phone;
  // The memory is kept by AVD name, and an id without the "emulator:" prefix has none, so the
  // device is left unread.
  phone.id = "phone:android:X";
  apply_memory(phone, memory, index);
  EXPECT_EQ(phone.apps_read, AppsRead(apps_read::Never{}));
}

TEST(AndroidNames, PassableOnlyAsAndroidsToolsMakeThem) {
  // The longest accepted name: 255 characters pass and one more does not. Otherwise a name is made
  // of ASCII letters, digits, dots, underscores and dashes, and must not start with a dash, or it
  // would be read as an option.
  const std::string longest(255, 'a');
  for (const auto& [name, passable] : std::vector<std::pair<std::string, bool>>{
           {"Pixel_8_API_34", true},
           {"a.b-c_D9", true},
           {"x-", true},
           {longest, true},
           {longest + "a", false},
           {"", false},
           {"-wipe-data", false},
           {"Pixel 8", false},
           {"Line\nFeed", false},
           {"Tab\tbed", false},
           {"Pixel \xc3\x84 8", false},
           {"Bad\xff", false},
           {"x;reboot", false},
           {"@other", false},
           {"a/b", false},
       }) {
    EXPECT_EQ(passable_name(name), passable) << name;
  }
}

// The bug: a closed emulator whose name can't be handed to the emulator (a blank, a leading "-",
// a letter of another script) was passed over by the scan's reads without a word: its row never
// said why its apps were not read. It says so now, over an older failure and beside apps
// remembered from before.
TEST_F(AndroidStage, AClosedEmulatorWhoseNameCantBePassedSaysSoInItsRow) {
  const std::string note(kUnpassableNameText);
  make_avd(home_.home(), "Pixel 8");
  make_avd(home_.home(), "-wipe-data");
  make_avd(home_.home(), "Pixel \xc3\x84 8");
  // A name that can be passed, as the counterpart: without it a stage that put the note on each
  // closed emulator would pass too.
  make_avd(home_.home(), "Fine_8");
  memory::Memory memory;
  memory.emulators["Pixel 8"] = remembered(kNow - 1'000, {"com.a.app"}, true);
  // This failure has no newer reading to outdate it, so by the usual rule its text would be shown.
  // The note about the name takes its place because no later attempt could succeed.
  memory.failures["-wipe-data"] = {kNow - 500, "this emulator is no longer there"};
  const Discovered d = run(memory);
  for (const char* id : {"emulator:Pixel 8", "emulator:-wipe-data", "emulator:Pixel \xc3\x84 8"}) {
    EXPECT_EQ(named(d, id).read_error, note) << id;
  }
  EXPECT_EQ(named(d, "emulator:Pixel 8").apps.size(), 1u);
  EXPECT_EQ(named(d, "emulator:-wipe-data").apps_read, AppsRead(apps_read::Never{}));
  EXPECT_EQ(named(d, "emulator:Fine_8").read_error, std::nullopt);

  // The same after a read of one closed emulator refreshed its row.
  Device device;
  device.id = "emulator:Pixel 8";
  apply_memory(device, memory, projects::Index{});
  EXPECT_EQ(device.read_error, note);
  EXPECT_EQ(device.apps.size(), 1u);
}

TEST_F(AndroidStage, DeletedDefinitionIsForgotten) {
  make_avd(home_.home(), "Kept");
  // The definition exists but leads to no device, so one row is expected while two records
  // survive. Forgetting goes by the names present in the folder and not by the devices that could
  // be read.
  const fs::path unreadable = home_.file(".android/avd/Unreadable.ini", "path=/x\n");  // its folder is missing
  memory::Memory memory;
  memory.emulators["Kept"] = remembered(kNow, {"com.a.app"});
  memory.emulators["Unreadable"] = remembered(kNow, {"com.a.app"});
  memory.emulators["Deleted"] = remembered(kNow, {"com.a.app"});
  memory.failures["Deleted"] = {kNow, "gone"};
  const Discovered d = run(memory);
  EXPECT_TRUE(d.changed);
  EXPECT_EQ(d.devices.size(), 1u);
  EXPECT_TRUE(memory.emulators.contains("Kept"));
  EXPECT_TRUE(memory.emulators.contains("Unreadable"));
  EXPECT_FALSE(memory.emulators.contains("Deleted"));
  EXPECT_TRUE(memory.failures.empty());
}

// An unreadable .android/avd used to read as an empty list and erase every remembered emulator.
TEST_F(AndroidStage, UnreadableAvdFolderForgetsNothing) {
  make_avd(home_.home(), "Kept");
  memory::Memory memory;
  memory.emulators["Kept"] = remembered(kNow, {"com.a.app"});
  // A failure with no definition behind it. If the unreadable folder were taken for an empty one,
  // this entry would be dropped along with Kept.
  memory.failures["Other"] = {kNow, "why"};
  const fs::path avd = home_ / ".android/avd";
  ::chmod(avd.c_str(), 0);
  // Root may read a folder whatever its mode says, so the part under test runs without that
  // privilege. Otherwise mode 0 would have no effect when the tests run as root.
  const std::string out = testkit::run_without_dac_override([&] {
    memory::Memory copy = memory;
    const Discovered d = run(copy);
    // The findings are packed into one text: no devices, nothing marked as changed, and a memory
    // equal to the one it was copied from.
    return std::to_string(d.devices.size()) + " " + (d.changed ? "changed" : "same") + " " +
           (copy == memory ? "kept" : "lost");
  });
  ::chmod(avd.c_str(), 0755);
  EXPECT_EQ(out, "0 same kept");
}

// Starts the real adb's server on `port` as the user nobody, in `folder` (its home and
// temporary folder, opened to every user), and answers its process id. A server of another user stays out of the
// process tables other tests read (they keep their own user's processes): one of root's would be
// taken for the machine's adb server by their scans, whose adb, asked without the private port,
// would then start a server of its own on the default port and leave it running.
std::optional<std::uint32_t> start_hidden_adb_server(const std::string& port, const fs::path& folder) {
  constexpr uid_t kNobody = 65534;
  // The server gives up root before it starts, so without this it could not write into a folder
  // that root created.
  fs::permissions(folder, fs::perms::all);
  const pid_t child = ::fork();
  if (child == 0) {
    // The order matters: once the user id is changed, the process no longer has the right to
    // change its groups. The child leaves through _exit, so it doesn't run the test program's own
    // exit handlers.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(97);
    ::setenv("HOME", folder.c_str(), 1);
    ::setenv("TMPDIR", folder.c_str(), 1);
    ::setenv("ANDROID_ADB_SERVER_PORT", port.c_str(), 1);
    // The server outlives this child and inherits its descriptors. Left open, the test's output
    // would stay held by the server, and whoever reads it to the end would wait.
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    ::execl("/usr/bin/adb", "adb", "start-server", static_cast<char*>(nullptr));
    ::_exit(98);
  }
  // The child is the short-lived start command and not the server, so its pid is of no use
  // afterwards. Waiting for it makes sure the server has been started before the process table is
  // read.
  int status = -1;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  const core::ProcessTable table = table_with_args(kNobody);
  for (const auto& [pid, p] : table.processes()) {
    // Both arguments are required: the first tells a server from a client, the second tells this
    // server from another one of the same user on a different port.
    if (std::find(p.args.begin(), p.args.end(), "fork-server") != p.args.end() &&
        std::find(p.args.begin(), p.args.end(), "tcp:" + port) != p.args.end()) {
      return pid;
    }
  }
  return std::nullopt;
}

// With the real adb: a server on a private port that lists no device.
TEST_F(AndroidStage, RealAdbServerListingNothing) {
  if (!fs::exists("/usr/bin/adb")) GTEST_SKIP() << "adb is not installed";
  if (::geteuid() != 0) GTEST_SKIP() << "the server is hidden from other tests as another user: needs root";
  make_avd(home_.home(), "Pixel_8");
  ScopedEnv rules("STANDIN_RULES", nullptr);
  // The port lies between 20'000 and 39'999 and follows from the pid, so test programs running
  // side by side rarely meet: pid 45'123 gives 20'000 + 5'123 = 25'123.
  const std::string port = std::to_string(20'000 + ::getpid() % 20'000);
  ScopedEnv server_port("ANDROID_ADB_SERVER_PORT", port.c_str());
  const testkit::TempDir server_folder("quorvel-adb-server");
  const std::optional<std::uint32_t> server = start_hidden_adb_server(port, server_folder.path());
  ASSERT_TRUE(server);
  // A guard that stops the server when the test ends, including when an assertion returns early.
  // The pid is put on the heap because a unique_ptr runs its deleter just for a pointer that isn't
  // null.
  const std::unique_ptr<pid_t, void (*)(pid_t*)> stop(new pid_t(static_cast<pid_t>(*server)), [](pid_t* pid) {
    ::kill(*pid, SIGTERM);
    delete pid;
  });
  pids_.push_back(*server);
  // This process only looks like an emulator and doesn't register with adb. The server therefore
  // lists nothing, and the row must say that adb doesn't list it yet.
  auto emulator = start_emulator({"-avd", "Pixel_8"});

  memory::Memory memory;
  const Discovered d = run(memory);
  // Straight to the real adb as well: no such device.
  const auto adb = adb_server(table_of(pids_));
  ASSERT_TRUE(adb);
  const auto apps = read_apps(*adb, "emulator-5554", core::CancellationToken());

  ASSERT_EQ(d.devices.size(), 1u);
  EXPECT_EQ(d.devices[0].apps_read, AppsRead(apps_read::Unreadable{"adb does not list it yet"}));
  ASSERT_FALSE(apps.has_value());
  EXPECT_EQ(apps.error(), "adb could not list the apps");
}

// --- read_apps ---------------------------------------------------------------------------------

TEST_F(AndroidStage, ReadAppsOrderEmptyAndFailures) {
  // The list is in reverse order, so finding com.a first in the result shows that read_apps sorts
  // the packages.
  answer("-s s1 shell pm list packages -3", "package:com.b\\npackage:com.a\\n");
  // An offset that can't be read doesn't stop the reading: the local time is then taken as it
  // stands, 10:20:30 being 1'718'360'430'000.
  answer("-s s1 shell date +%z", "garbage");
  // Output cut off by a failing exit counts as no answer.
  answer("-s s1 shell dumpsys package com.a", "  Package [com.a] (1):\\n    versionName=1\\n", 1);
  reply_file("-s s1 shell dumpsys package com.b",
             "Package [com.b] (1):\n    lastUpdateTime=2024-06-14 10:20:30\n");
  answer("-s s2 shell pm list packages -3", "");
  answer("-s s3 shell pm list packages -3", "error: device 's3' not found", 1);
  const auto apps = read_apps(adb_, "s1", {});
  const auto none = read_apps(adb_, "s2", {});

  ASSERT_TRUE(apps.has_value());
  ASSERT_EQ(apps->size(), 2u);
  App id_alone;
  id_alone.id = "com.a";
  EXPECT_EQ((*apps)[0], id_alone);  // no details: the id alone
  EXPECT_EQ((*apps)[1].installed_ms, 1'718'360'430'000);  // no offset: taken as UTC
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  for (const std::string& r : adb_runs()) EXPECT_EQ(r.find("-s s2 shell dumpsys"), std::string::npos);
  // The program printed a message but exited with 1. The caller gets the reader's own text, and
  // what adb printed isn't taken for a package list.
  EXPECT_EQ(read_apps(adb_, "s3", {}).error(), "adb could not list the apps");
}

TEST_F(AndroidStage, ReadAppsCancelledBetweenPackages) {
  answer("-s s1 shell pm list packages -3", "package:com.a\\npackage:com.b\\n");
  // The delay of 60 s holds the reading at a known point, after the package list and before the
  // first details, so there is time to cancel it there.
  answer("-s s1 shell date +%z", "+0000", 0, "60000");
  core::CancellationToken token;
  std::atomic<bool> done = false;
  std::thread canceller([&] {
    safety::testing::wait_until([&] {
      for (const std::string& r : adb_runs()) {
        if (r.find("date") != std::string::npos) return true;
      }
      // Ends the wait if the reading returns without ever asking for the date. Without it the join
      // below could wait for a run that will not come.
      return done.load();
    });
    token.cancel();
  });
  const auto apps = read_apps(adb_, "s1", token);
  // Has to be set before the join, since the other thread may still be watching it.
  done = true;
  canceller.join();
  // Cancelling gives an error and not a partial list, even though the names of both packages were
  // already known by then. Running out of time, tested next, keeps what was read.
  ASSERT_FALSE(apps.has_value());
  EXPECT_EQ(apps.error(), "cancelled");
  for (const std::string& r : adb_runs()) EXPECT_EQ(r.find("dumpsys"), std::string::npos) << r;
}

TEST_F(AndroidStage, ReadAppsWithinItsLimitsShowsWhatWasRead) {
  // One device's apps had no overall deadline: a hanging package cost 30 s, every package.
  answer("-s s1 shell pm list packages -3", "package:com.a\\npackage:com.b\\npackage:com.c\\n");
  answer("-s s1 shell date +%z", "+0000");
  reply_file("-s s1 shell dumpsys package com.a", "Package [com.a] (1):\n    versionName=1\n");
  reply_file("-s s1 shell dumpsys package com.b", "Package [com.b] (1):\n    versionName=2\n");
  answer("-s s2 shell pm list packages -3", "package:com.a.slow\\npackage:com.b.next\\n");
  answer("-s s2 shell date +%z", "+0000");
  answer("-s s2 shell dumpsys package com.a.slow", "", 0, "600000");

  // Three minutes is ample for these quick answers, so the count of two is the limit that takes
  // effect. The third app stays in the list with its id alone, and the error says how many were
  // read in detail.
  const auto capped = read_app_list(adb_, "s1", {}, ReadLimits{std::chrono::minutes(3), 2});
  ASSERT_TRUE(capped.has_value());
  ASSERT_EQ(capped->apps.size(), 3u);
  EXPECT_EQ(capped->apps[1].version, "2");
  EXPECT_EQ(capped->apps[2].id, "com.c");
  EXPECT_EQ(capped->apps[2].version, std::nullopt);
  EXPECT_EQ(capped->error, "only the first 2 of 3 apps were read in detail");
  for (const std::string& r : adb_runs()) EXPECT_EQ(r.find("dumpsys package com.c"), std::string::npos) << r;

  // The hanging package is stopped at the deadline, not after the 600 s it sleeps; the next
  // one is never asked for.
  const auto late = read_app_list(adb_, "s2", {}, ReadLimits{std::chrono::seconds(2), 300});
  ASSERT_TRUE(late.has_value());
  ASSERT_EQ(late->apps.size(), 2u);
  EXPECT_EQ(late->apps[1].id, "com.b.next");
  EXPECT_EQ(late->error, "adb took too long: 0 of 2 apps were read in detail");
  for (const std::string& r : adb_runs()) EXPECT_EQ(r.find("dumpsys package com.b.next"), std::string::npos) << r;
}

TEST_F(AndroidStage, PartlyReadEmulatorShowsItsAppsWithTheReadError) {
  make_avd(home_.home(), "Pixel_8");
  auto server = start_server();
  auto emulator = start_emulator({"-avd", "Pixel_8", "-port", "5554"});
  answer("devices", "List of devices attached\\nemulator-5554\\tdevice\\n\\n");
  answer("-s emulator-5554 emu avd name", "Pixel_8\\nOK\\n");
  answer("-s emulator-5554 shell pm list packages -3", "package:com.example.app\\n");
  answer("-s emulator-5554 shell date +%z", "+0100\\n");
  // The details hang for 600 s after the list and the offset have been answered, so the emulator
  // is read in part and not refused outright.
  answer("-s emulator-5554 shell dumpsys package com.example.app", "", 0, "600000");
  memory::Memory memory;
  const core::ProcessTable table = table_of(pids_);
  const DiscoverInput input{.home = home_.home(), .repositories = {}, .roots = {}, .processes = table,
                            .measure = {}, .memory_path = std::nullopt, .now_ms = kNow};
  // Called directly because run() has no parameter for limits. Two seconds replace the usual
  // deadline and keep the test short.
  const Discovered d = discover(input, memory, {}, ReadLimits{std::chrono::seconds(2), 300});
  ASSERT_EQ(d.devices.size(), 1u);
  ASSERT_EQ(d.devices[0].apps.size(), 1u);
  EXPECT_EQ(d.devices[0].apps[0].id, "com.example.app");
  // The row counts as a live reading because the package list did arrive; the error beside it
  // tells that the details are missing.
  EXPECT_EQ(d.devices[0].apps_read, AppsRead(apps_read::Live{kNow}));
  EXPECT_EQ(d.devices[0].read_error, "adb took too long: 0 of 1 apps were read in detail");
}

}  // namespace
}  // namespace quorvel::devices::android
