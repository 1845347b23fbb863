// Xcode items over a temporary system root and home: Xcode copies with XML and binary
// Info.plist files, stand-ins for xcrun and xcode-select answering per arguments, pin files in
// scanned folders, a running copy and use told by set times.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "quorvel/core/plist.h"
#include "quorvel/tools/xcode.h"
#include "tools_fixture.h"

namespace quorvel::tools::xcode {
namespace xcode_test {

using test::ids;

namespace fs = std::filesystem;
using core::ReasonCode;
using core::plist::Format;
using test::ToolRoot;

constexpr std::int64_t kNowMs = 1'767'225'600'000;  // 2026-01-01
// In seconds, unlike kNowMs, because it is used as a file time. It lies about 778 days before the
// scan, far outside the 30-day window for recent use.
constexpr std::int64_t kOld = 1'700'000'000;         // 2023-11-14, long before the scan

// Keeps the order of the reasons, so comparing with a list pins their order and number as well as
// their wording.
std::vector<std::string> texts(const ToolEntry& e) {
  std::vector<std::string> out;
  for (const auto& r : e.assessment.reasons) out.push_back(r.detail);
  return out;
}

TEST(XcodeReaders, PinMatches) {
  // A pin matches when its numeric parts are a prefix of the version's parts. Thus 16.2 takes
  // 16.2.1 but not 16.20, since 2 and 20 differ as numbers, and 15.4.1 does not take the shorter
  // 15.4. Leading zeros do not count: 016 equals 16.
  const struct {
    const char* pin;
    const char* version;
    bool matches;
  } cases[] = {
      {"16", "16.2", true},       {"16", "16", true},         {"16", "15.4", false},
      {"16.2", "16.2", true},     {"16.2", "16.2.1", true},   {"16.2", "16.20", false},
      {"15", "15.4.1", true},     {"15.4", "15.4.1", true},   {"15.4.1", "15.4", false},
      {"beta", "16.2", false},    {"", "16.2", false},        {"16.x", "16.2", true},
      {"016", "16.1", true},      {"16.2", "16.2beta", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pin_matches(c.pin, c.version), c.matches) << c.pin << " / " << c.version;
}

TEST(XcodeReaders, AnyBooted) {
  const struct {
    const char* json;
    // Three answers: true when a device is in a state other than Shutdown, so "Shutting Down"
    // counts too; false when the list is readable and has none; nullopt when there is no devices
    // object to judge by. Devices with a missing or non-text state are passed over.
    std::optional<bool> booted;
  } cases[] = {
      {R"({"devices":{"iOS 18":[{"state":"Shutdown"},{"state":"Shutdown"}]}})", false},
      {R"({"devices":{"iOS 18":[{"state":"Shutdown"}],"iOS 17":[{"state":"Booted"}]}})", true},
      {R"({"devices":{"iOS 18":[{"state":"Shutting Down"}]}})", true},
      {R"({"devices":{"iOS 18":[{"name":"x"},{"state":7}], "odd":"text"}})", false},
      {R"({"devices":{}})", false},
      {R"({"devices":[]})", std::nullopt},
      {R"({"other":{}})", std::nullopt},
      {"[]", std::nullopt},
      {"simctl: error", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(any_booted(c.json), c.booted) << c.json;
}

class XcodeTest : public ::testing::Test {
 protected:
  fs::path home() const { return tr_.dir() / "home"; }

  // An Xcode copy whose Info.plist gives `version`, last used long ago.
  fs::path app(const fs::path& folder, std::string_view name, std::string_view version, Format format) {
    auto at = folder / name;
    core::plist::Value root;
    core::plist::Value v;
    v.type = core::plist::Type::string;
    v.text = version;
    root.entries.emplace_back("CFBundleIdentifier", core::plist::Value{});
    root.entries.back().second.type = core::plist::Type::string;
    root.entries.back().second.text = "com.apple.dt.Xcode";
    root.entries.emplace_back("CFBundleShortVersionString", v);
    testkit::write_file(at / "Contents/Info.plist", core::plist::write(root, format));
    // The size is what the byte checks rely on: an offered copy must report at least these 30,000
    // bytes.
    tr_.dir().file_of_size(at / "Contents/MacOS/Xcode", 30'000);
    // Must come after the writes above, which stamp the binary and its folder with the real
    // clock's time. Left so, a copy could look recently used against kNowMs.
    age(at / "Contents/MacOS/Xcode");
    age(at / "Contents/MacOS");
    return at;
  }
  fs::path sys_app(std::string_view name, std::string_view version, Format format = Format::xml) {
    return app(tr_.root() / "Applications", name, version, format);
  }
  fs::path home_app(std::string_view name, std::string_view version, Format format = Format::binary) {
    return app(home() / "Applications", name, version, format);
  }
  static void age(const fs::path& p) { testkit::set_times(p, kOld, kOld); }

  void trash() const { tr_.standin("trash"); }
  // Makes `xcode-select -p` answer with the developer folder inside the bundle, not the bundle
  // itself, so discover has to trace it back to the app.
  void select(const fs::path& app) const {
    tr_.standin("xcode-select");
    tr_.rule({"xcode-select", "-p", "0", (app / "Contents/Developer").native() + "\\n"});
  }
  // Without a pin the folder exists but has no .xcode-version, which stands for a project that
  // asks for no particular Xcode.
  fs::path repo(std::string_view name, std::optional<std::string> pin) const {
    auto r = tr_.dir().dir(fs::path("repos") / name);
    if (pin) testkit::write_file(r / ".xcode-version", *pin);
    return r;
  }

  std::vector<ToolEntry> discover_now(const std::vector<fs::path>& repos = {}) const {
    return discover(home(), repos, core::CancellationToken(), kNowMs);
  }

  ToolRoot tr_;
};

TEST_F(XcodeTest, OneCopyGivesNoItemWhateverItsAge) {
  trash();
  // The lone copy is also the newest one, so it is spared although its times are years old.
  sys_app("Xcode.app", "15.4");
  EXPECT_TRUE(discover_now().empty());
}

TEST_F(XcodeTest, SelectedAndNewestAreSparedTheOtherIsOffered) {
  trash();
  // The three real copies cover each outcome: 16.3 is spared as the newest, 16.2 as the selected
  // one, and 15.4 has neither claim. Their folders and plist formats are mixed, so both are read
  // along the way.
  auto newest = home_app("Xcode-beta.app", "16.3");
  auto selected = sys_app("Xcode.app", "16.2");
  auto old = sys_app("Xcode-15.4.app", "15.4", Format::binary);
  sys_app("Xcode-broken.app", "").parent_path();  // an empty text still counts as a version
  fs::remove(tr_.root() / "Applications/Xcode-broken.app/Contents/Info.plist");  // no Info.plist: not a copy
  tr_.dir().dir(tr_.root() / "Applications/NotXcode.app");
  tr_.dir().symlink(tr_.root() / "Applications/Xcode-link.app", old);  // links are not followed
  select(selected);

  auto repos = std::vector<fs::path>{repo("app", std::nullopt)};
  auto items = discover_now(repos);
  ASSERT_EQ(ids(items), std::vector<std::string>{"xcode:app:" + old.native()});
  const ToolEntry& e = items[0];
  EXPECT_EQ(e.tool, "xcode");
  EXPECT_EQ(e.label, "Xcode 15.4");
  EXPECT_EQ(e.path, old);
  EXPECT_EQ(e.fingerprint, "15.4");
  // A lower bound, because the bundle holds its Info.plist besides the 30,000-byte binary.
  EXPECT_GE(e.bytes, 30'000u);
  ASSERT_TRUE(e.action.has_value());
  const auto& a = std::get<TrashApp>(e.action->value);
  EXPECT_EQ(a.app, old);
  // The action carries the scanned repos along with the app path.
  EXPECT_EQ(a.repos, repos);
  EXPECT_EQ(e.assessment.risk, core::RiskClass::review);
  EXPECT_EQ(texts(e), (std::vector<std::string>{
                          "moved to the Trash with macOS's `trash` command, as the Finder does; put it back from the "
                          "Trash if you need it",
                          "no project in the scanned folders asks for Xcode 15.4; projects elsewhere may",
                          "macOS may ask you to let Quorvel manage apps"}));
  auto cmds = e.commands();
  ASSERT_TRUE(cmds.has_value());
  EXPECT_EQ(*cmds, (ToolEntry::Commands{{(tr_.root() / "usr/bin/trash").native(), old.native()}}));
  (void)newest;
}

TEST_F(XcodeTest, TwoCopiesOfTheNewestVersionAreBothSpared) {
  trash();
  sys_app("Xcode.app", "16.2");
  home_app("Xcode.app", "16.2");
  select(sys_app("Xcode-14.app", "14.3"));
  EXPECT_TRUE(discover_now().empty());
  auto other = sys_app("Xcode-15.app", "15.0");
  // 15.0 is neither newest nor selected. 14.3 is older still but stays out because xcode-select
  // points at it.
  EXPECT_EQ(ids(discover_now()), std::vector<std::string>{"xcode:app:" + other.native()});
  // A longer key is newer: 16.2.0 beats 16.2, so the two 16.2 copies are no longer spared.
  home_app("Xcode-16.2.0.app", "16.2.0");
  // The two 16.2 copies and 15.0 are offered; 16.2.0 is now the newest and 14.3 is still selected.
  EXPECT_EQ(discover_now().size(), 3u);
}

TEST_F(XcodeTest, PinsSpareTheVersionsTheyName) {
  trash();
  auto v16 = sys_app("Xcode-16.20.app", "16.20");
  auto v1621 = sys_app("Xcode-16.2.1.app", "16.2.1");
  auto v1541 = sys_app("Xcode-15.4.1.app", "15.4.1");
  sys_app("Xcode.app", "26.0");  // the newest
  // Collects file names into a set, so the checks do not depend on the order of the items.
  auto offered = [&](std::vector<fs::path> repos) {
    std::set<std::string> out;
    for (const auto& e : discover_now(repos)) out.insert(e.path->filename().native());
    return out;
  };
  EXPECT_EQ(offered({}), (std::set<std::string>{"Xcode-16.20.app", "Xcode-16.2.1.app", "Xcode-15.4.1.app"}));
  EXPECT_EQ(offered({repo("a", "16.2\n")}), (std::set<std::string>{"Xcode-16.20.app", "Xcode-15.4.1.app"}));
  // The first line with text is the pin, trimmed of spaces and the carriage return, and later
  // lines are not used. The resulting 16 spares both 16.20 and 16.2.1.
  EXPECT_EQ(offered({repo("b", "\n  \r\n 16 \r\nignored\n")}), (std::set<std::string>{"Xcode-15.4.1.app"}));
  // Pins from several repos add up. "nope" is readable but names no version, so it spares nothing,
  // unlike a pin file that cannot be read.
  EXPECT_EQ(offered({repo("c", "15"), repo("d", "nope")}),
            (std::set<std::string>{"Xcode-16.20.app", "Xcode-16.2.1.app"}));
  (void)v16, (void)v1621, (void)v1541;
}

TEST_F(XcodeTest, PinFileThatCannotBeReadSparesEveryCopy) {
  trash();
  sys_app("Xcode.app", "16.2");
  sys_app("Xcode-15.app", "15.4");
  // A folder in the pin file's place exists but cannot be read as text, so the scan cannot tell
  // which version is wanted.
  auto dir_pin = tr_.dir().dir("repos/dirpin/.xcode-version");
  EXPECT_TRUE(discover_now({dir_pin.parent_path()}).empty());
  auto fifo_repo = tr_.dir().dir("repos/fifo");
  ASSERT_EQ(::mkfifo((fifo_repo / ".xcode-version").c_str(), 0644), 0);
  EXPECT_TRUE(discover_now({fifo_repo}).empty());  // no wait for a writer
  // A missing pin file is not an unreadable one: 15.4 is offered again while 16.2 stays as the
  // newest.
  EXPECT_EQ(discover_now({tr_.dir().dir("repos/none")}).size(), 1u);

  // The mode-bit check runs only where the process can bypass permissions, and then drops that
  // power for the scan, as mode 0 would otherwise not stop the read.
  if (!testkit::can_bypass_permissions()) return;
  auto locked = repo("locked", "16.2");
  ::chmod((locked / ".xcode-version").c_str(), 0);
  auto count = testkit::run_without_dac_override([&] { return std::to_string(discover_now({locked}).size()); });
  // Had the pin been read, 16.2 would not match 15.4 and the count would be 1, so 0 shows that the
  // failed read spared the copy.
  EXPECT_EQ(count, "0");
}

TEST_F(XcodeTest, RunningAndRecentlyUsedCopiesAreSpared) {
  trash();
  sys_app("Xcode.app", "16.2");
  auto old = sys_app("Xcode-15.app", "15.4");
  ASSERT_EQ(discover_now().size(), 1u);

  // Recent use: the access time of the app's binary within 30 days.
  testkit::set_times(old / "Contents/MacOS/Xcode", kNowMs / 1000 - 29 * 86400, kOld);
  EXPECT_TRUE(discover_now().empty());
  // Two days apart across the 30-day limit. The modification time stays at kOld, so the access
  // time alone decides.
  testkit::set_times(old / "Contents/MacOS/Xcode", kNowMs / 1000 - 31 * 86400, kOld);
  EXPECT_EQ(discover_now().size(), 1u);

  // A process inside the app (one of its tools, not its main binary, so no access time moves).
  auto tool = old / "Contents/Developer/usr/bin/xcodebuild";
  fs::create_directories(tool.parent_path());
  // A real executable has to sit at this path, because the running process is recognised by where
  // its program file lies.
  fs::copy_file(testkit::standin_program(), tool);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("STANDIN_SLEEP_MS", "600000", 1);
    ::unsetenv("STANDIN_RULES");
    ::unsetenv("STANDIN_RECORD");
    ::freopen("/dev/null", "w", stdout);
    ::execl(tool.c_str(), tool.c_str(), "x", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Until exec succeeds, the child's exe link still names the test program. This waits up to 500
  // times 10 ms, about 5 seconds, for it to name the tool.
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == tool) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The result is kept and checked only after the child, which would sleep for ten minutes, has
  // been killed and reaped.
  auto while_running = discover_now();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(while_running.empty());
}

TEST_F(XcodeTest, WithoutTrashTheCopyIsShownOnly) {
  sys_app("Xcode.app", "16.2");
  auto old = sys_app("Xcode-15.app", "15.4");
  auto items = discover_now();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].action.has_value());
  // With no action to carry out, the fingerprint is empty too, where an offered copy has its
  // version there.
  EXPECT_EQ(items[0].fingerprint, "");
  EXPECT_EQ(items[0].assessment.risk, core::RiskClass::blocked);
  EXPECT_EQ(texts(items[0]), std::vector<std::string>{
                                 "move it to the Trash in the Finder; macOS before 15 has no command Quorvel could use"});
  (void)old;
}

TEST_F(XcodeTest, SimulatorSets) {
  const std::string previews = "Library/Developer/Xcode/UserData/Previews/Simulator Devices";
  const std::string testing = "Library/Developer/XCTestDevices";
  // No xcrun: no set items even with full folders.
  tr_.dir().file_of_size(home() / previews / "A/data.img", 10'000);
  tr_.dir().file_of_size(home() / testing / "B/data.img", 10'000);
  EXPECT_TRUE(discover_now().empty());

  tr_.standin("xcrun");
  // Stores the listing in a file and has the rule refer to it by "@" and path, with exit status 0.
  // The arguments must match the whole simctl call for the set.
  auto reply = [&](std::string_view set, std::string_view name, std::string_view body) {
    auto f = tr_.dir().file(fs::path("replies") / name, body);
    tr_.rule({"xcrun", "simctl --set " + std::string(set) + " list devices -j", "0", "@" + f.native()});
  };
  const struct {
    const char* name;
    const char* body;
    bool removable;
    ReasonCode code;
    const char* text;
  } cases[] = {
      {"shut", R"({"devices":{"iOS 18.2":[{"state":"Shutdown"}]}})", true, ReasonCode::official_cleanup_only,
       "deleted with `xcrun simctl --set previews delete all`; Xcode makes them again for the next preview"},
      {"booted", R"({"devices":{"iOS 18.2":[{"state":"Shutdown"},{"state":"Booted"}]}})", false,
       ReasonCode::active_process, "one of them is running; close the preview or stop the test first"},
      {"garbage", "xcrun: error: unable to find utility", false, ReasonCode::missing_evidence,
       "Xcode could not say whether one of them runs"},
  };
  for (const auto& c : cases) {
    // Empties the rules so that an answer from the row before cannot be picked up.
    testkit::write_file(tr_.dir() / "rules.tsv", "");
    reply("previews", c.name, c.body);
    // The testing set's listing fails: the same as no answer.
    tr_.rule({"xcrun", "simctl --set testing list devices -j", "1", R"({"devices":{}})"});
    auto items = discover_now();
    // Both sets are listed whatever simctl says; the answer only decides whether an item can be
    // removed.
    ASSERT_EQ(ids(items), (std::vector<std::string>{"xcode:set:previews", "xcode:set:testing"})) << c.name;
    const ToolEntry& p = items[0];
    EXPECT_EQ(p.label, "Xcode Previews simulators");
    EXPECT_EQ(p.path, home() / previews);
    EXPECT_GE(p.bytes, 10'000u);
    EXPECT_EQ(p.action.has_value(), c.removable) << c.name;
    ASSERT_EQ(p.assessment.reasons.size(), 1u);
    EXPECT_EQ(p.assessment.reasons[0].code, c.code) << c.name;
    EXPECT_EQ(p.assessment.reasons[0].detail, c.text) << c.name;
    EXPECT_EQ(p.assessment.risk, c.removable ? core::RiskClass::review : core::RiskClass::blocked);
    EXPECT_EQ(items[1].label, "Xcode test simulators");
    // The testing rule's body alone would read as no device running. Its exit status of 1 must
    // outweigh that, or the set would be offered for deletion.
    EXPECT_EQ(texts(items[1]), std::vector<std::string>{"Xcode could not say whether one of them runs"});
  }
  // The loop ended on the garbage answer, which gives no action, so the shut-down listing is put
  // back before asking for commands.
  testkit::write_file(tr_.dir() / "rules.tsv", "");
  reply("previews", "shut", cases[0].body);
  auto cmds = discover_now()[0].commands();
  ASSERT_TRUE(cmds.has_value());
  EXPECT_EQ(*cmds, (ToolEntry::Commands{{(tr_.bin() / "xcrun").native(), "simctl", "--set", "previews", "delete",
                                         "all"}}));

  // An empty set folder, and one that is missing, give nothing.
  fs::remove_all(home() / previews);
  fs::create_directories(home() / previews);
  fs::remove_all(home() / testing);
  // xcrun and its rules are still in place, so the missing content of the folders is what removes
  // the items.
  EXPECT_TRUE(discover_now().empty());
}

}  // namespace
}  // namespace quorvel::tools::xcode
