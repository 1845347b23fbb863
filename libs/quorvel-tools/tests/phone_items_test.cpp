// Phone items over device reports, and asking a phone again through stand-ins of xcrun and adb.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "quorvel/core/process.h"
#include "quorvel/devices/android.h"
#include "quorvel/tools/phone_items.h"
#include "tools_fixture.h"

namespace quorvel::tools::phones {
namespace phone_items_test {

using test::ids;

namespace fs = std::filesystem;
using core::ReasonCode;
using core::RiskClass;
using devices::App;
using devices::Device;
using devices::DeviceKind;
using devices::DeviceReport;
using devices::Platform;
using devices::ProjectMatch;
using test::ToolRoot;

// A fixed time handed to every entry here, so no expectation hangs on the clock of the machine.
constexpr std::int64_t kNowMs = 1'760'000'000'000;

// A stand-in copy running as "adb fork-server" until the object goes away, so the process table
// shows a running adb server.
class AdbServer {
 public:
  explicit AdbServer(const fs::path& program) : program_(program) {
    std::string prog = program.string(), arg = "fork-server";
    // posix_spawn takes mutable char pointers in an array closed by a null pointer, so the strings
    // are held in locals that live until the call returns.
    char* argv[] = {prog.data(), arg.data(), nullptr};
    // The child gets just these two variables and nothing of the test's own environment.
    std::string sleep = "STANDIN_SLEEP_MS=60000", out = "STANDIN_STDOUT=";
    char* envp[] = {sleep.data(), out.data(), nullptr};
    // posix_spawn returns an error number instead of setting errno. On failure pid_ goes back to
    // -1, which skips the wait below and the kill in the destructor.
    if (::posix_spawn(&pid_, prog.c_str(), nullptr, nullptr, argv, envp) != 0) pid_ = -1;
    const fs::path exe = "/proc/" + std::to_string(pid_) + "/exe";
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
      std::error_code ec;
      if (fs::read_symlink(exe, ec) == program) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~AdbServer() {
    // This guard matters: kill with -1 would signal every process the user may signal, and with 0
    // the whole process group of the test.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  const fs::path& program() const { return program_; }

 private:
  fs::path program_;
  pid_t pid_ = -1;
};

// The project is on by default because entries leaves out an app without one; the tests then
// change single fields of the result.
App app(std::string id, bool with_project = true) {
  App a;
  a.id = std::move(id);
  a.name = "Demo";
  a.version = "1.2";
  if (with_project) a.project = ProjectMatch{"/src/demo", "demo", std::nullopt, true};
  return a;
}

// Builds a device of kind phone; tests that need another kind change it afterwards. The name ends
// up in the reason texts.
Device phone(std::string id, Platform platform, std::vector<App> apps) {
  Device d;
  d.id = std::move(id);
  d.kind = DeviceKind::phone;
  d.platform = platform;
  d.name = "Ann's phone";
  d.apps = std::move(apps);
  return d;
}

// Four apps go in and three items come out in the same order: the one without a project is
// dropped, while a missing name, version or project folder does not cost an app its item.
TEST(PhoneItems, AppleAppsWithAProject) {
  App nameless = app("com.example.bare");
  nameless.name.reset();
  nameless.version.reset();
  App gone = app("com.example.gone");
  gone.project->exists = false;
  DeviceReport report;
  report.devices.push_back(phone("phone:00008110-AB", Platform::ios,
                                 {app("com.example.demo"), app("com.example.none", false), nameless, gone}));
  auto items = entries(report, kNowMs);
  // An item's id is "phone:app:", the device id and the app id. The device id has its own "phone:"
  // prefix, so the word appears twice.
  ASSERT_EQ(ids(items), (std::vector<std::string>{"phone:app:phone:00008110-AB:com.example.demo",
                                                  "phone:app:phone:00008110-AB:com.example.bare",
                                                  "phone:app:phone:00008110-AB:com.example.gone"}));
  const ToolEntry& first = items[0];
  EXPECT_EQ(first.tool, "phone");
  EXPECT_EQ(first.label, "Demo");
  EXPECT_FALSE(first.path);
  EXPECT_EQ(first.bytes, 0u);
  EXPECT_EQ(first.fingerprint, "1.2");
  EXPECT_FALSE(first.last_used_ms);
  EXPECT_EQ(first.assessment.risk, RiskClass::review);
  const auto& action = std::get<DevicectlUninstall>(first.action->value);
  // The command gets the bare device id: "phone:00008110-AB" loses its "phone:" prefix.
  EXPECT_EQ(action.device, "00008110-AB");
  EXPECT_EQ(action.bundle, "com.example.demo");
  ASSERT_EQ(first.assessment.reasons.size(), 1u);
  EXPECT_EQ(first.assessment.reasons[0].detail,
            "uninstalled from Ann's phone with devicectl; what it keeps on the device goes too, and only installing "
            "it again from the project brings it back");

  // Without a name the bundle id serves as the label, and without a version the fingerprint is
  // empty.
  EXPECT_EQ(items[1].label, "com.example.bare");
  EXPECT_EQ(items[1].fingerprint, "");

  // A vanished project adds a second reason after the usual one. The item stays in the review
  // class and is not blocked.
  ASSERT_EQ(items[2].assessment.reasons.size(), 2u);
  EXPECT_EQ(items[2].assessment.reasons[1].code, ReasonCode::missing_evidence);
  EXPECT_EQ(items[2].assessment.reasons[1].detail, "the project it was built from is gone");
  EXPECT_EQ(items[2].assessment.risk, RiskClass::review);
}

// Ids end up as arguments of devicectl, so one that starts with a dash, has a blank or a
// semicolon, is empty or is too long gives no item at all.
TEST(PhoneItems, IdsThatCannotStandOnACommandLine) {
  // Two characters and 198 more make 200, the longest app id accepted; the next case adds one and
  // is refused. The device limit is also 200, counted after "phone:", as the cases with 200 and
  // 201 letters show.
  const std::string id200 = "a." + std::string(198, 'b');
  const struct {
    std::string device;
    std::string app;
    bool item;
  } cases[] = {
      {"phone:X1", id200, true},
      {"phone:X1", id200 + "c", false},
      {"phone:", "com.a", false},
      {"phone:-X", "com.a", false},
      {"phone:X 1", "com.a", false},
      {"phone:X1", "-com.a", false},
      {"phone:X1", "com.a;rm", false},
      {"phone:" + std::string(200, 'd'), "com.a", true},
      {"phone:" + std::string(201, 'd'), "com.a", false},
      {"iphone:X1", "com.a", false},
  };
  for (const auto& c : cases) {
    DeviceReport report;
    report.devices.push_back(phone(c.device, Platform::ios, {app(c.app)}));
    EXPECT_EQ(entries(report, kNowMs).size(), c.item ? 1u : 0u) << c.device << " " << c.app;
  }
}

// Neither the kind nor the platform can be made up for by the other fields: each of the three
// devices has an app with a project and still gives nothing.
TEST(PhoneItems, OnlyPhonesCount) {
  DeviceReport report;
  Device sim = phone("simulator:U", Platform::ios, {app("com.a")});
  sim.kind = DeviceKind::simulator;
  Device emu = phone("emulator:Pixel", Platform::android, {app("com.a")});
  emu.kind = DeviceKind::emulator;
  // Set so that a missing debuggable flag can't be what keeps the emulator's app out.
  emu.apps[0].debuggable = true;
  // An Apple-style id on an Android phone is no Apple phone.
  Device mixed = phone("phone:R5", Platform::android, {app("com.a")});
  report.devices = {sim, emu, mixed};
  EXPECT_TRUE(entries(report, kNowMs).empty());
}

// Of all the apps below only one may give an item: debuggable, on an Android phone with a serial,
// while an adb server runs.
TEST(PhoneItems, AndroidNeedsDebuggableAppsAndARunningServer) {
  ToolRoot root;
  auto adb = root.standin("adb", "sdk/platform-tools");
  App debuggable = app("com.example.debug");
  debuggable.debuggable = true;
  App release = app("com.example.release");
  release.debuggable = false;
  // Its debuggable flag is left as App starts out, which must not count as debuggable.
  App unknown = app("com.example.unknown");
  DeviceReport report;
  report.devices.push_back(phone("phone:android:R58M", Platform::android, {debuggable, release, unknown}));
  // Nothing follows "phone:android:", so there is no serial to pass to adb.
  report.devices.push_back(phone("phone:android:", Platform::android, {debuggable}));
  // An Android id on a phone whose platform is ios must not yield an item by either route.
  report.devices.push_back(phone("phone:android:R58M", Platform::ios, {debuggable}));

  // Other programs' adb servers (other tests', say) come and go while this runs: the items use whichever
  // server is up, so the check takes the servers seen just before and just after.
  const auto running = [] {
    core::SnapshotOptions options;
    // The search below looks for "fork-server" among the arguments, so the snapshot has to include
    // them.
    options.with_args = true;
    const auto table = core::ProcessTable::snapshot(options);
    std::set<fs::path> programs;
    for (const auto& [pid, process] : table.processes()) {
      const auto& args = process.args;
      if (process.executable && process.executable->filename() == "adb" &&
          std::find(args.begin(), args.end(), "fork-server") != args.end())
        programs.insert(*process.executable);
    }
    return programs;
  };
  // The expectation counts only when no server is seen on both sides of the call. One that came up
  // after the first look could rightly have given an item.
  if (running().empty()) {
    const auto none = entries(report, kNowMs);
    if (running().empty()) {
      EXPECT_TRUE(none.empty()) << "no adb server runs";
    }
  }

  // Lives to the end of the test, so a server is up through the looks and the call to entries.
  AdbServer server(adb);
  std::set<fs::path> seen = running();
  auto items = entries(report, kNowMs);
  seen.merge(running());
  ASSERT_EQ(ids(items), std::vector<std::string>{"phone:app:phone:android:R58M:com.example.debug"});
  const auto& action = std::get<AdbUninstall>(items[0].action->value);
  EXPECT_TRUE(seen.contains(action.adb)) << action.adb;
  EXPECT_EQ(action.serial, "R58M");
  EXPECT_EQ(action.package, "com.example.debug");
  EXPECT_EQ(items[0].assessment.reasons[0].detail,
            "uninstalled from Ann's phone with adb; what it keeps on the device goes too, and only installing it "
            "again from the project brings it back");
}

// Three answers from adb: the package is listed, it is missing from a good listing, or the command
// fails. Only the second one removes the entry.
TEST(PhoneRefresh, AndroidAppListedGoneOrNoAnswer) {
  ToolRoot root;
  auto adb = root.standin("adb", "sdk/platform-tools");
  // The action already names the adb to run, so no server is started in this test.
  ToolEntry entry = command_entry("phone:app:phone:android:R58M:com.example.debug", "phone", "Demo", std::nullopt, 0,
                                  AdbUninstall{adb, "R58M", "com.example.debug"}, "1.2", {}, kNowMs);
  // The rule gives the arguments joined by blanks; the check on the recorded run below proves that
  // they were passed one by one.
  const std::string list = "-s R58M shell pm list packages -3";

  // The wanted package comes second, so reading just the first line would miss it.
  root.rule({"adb", list, "0", "package:com.other\\npackage:com.example.debug\\n"});
  auto listed = refresh(entry, core::CancellationToken());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, entry.id);
  EXPECT_EQ(listed[0].fingerprint, "1.2");
  ASSERT_EQ(root.runs().size(), 1u);
  EXPECT_EQ(root.runs()[0].args, (std::vector<std::string>{"-s", "R58M", "shell", "pm", "list", "packages", "-3"}));

  // The rules are emptied before the next one, as it answers the very same arguments.
  testkit::write_file(root.dir() / "rules.tsv", "");
  root.rule({"adb", list, "0", "package:com.other\\n"});
  EXPECT_TRUE(refresh(entry, core::CancellationToken()).empty());

  // The phone unplugged: adb fails, and the app is not reported gone.
  testkit::write_file(root.dir() / "rules.tsv", "");
  root.rule({"adb", list, "1", "", "error: device 'R58M' not found\\n"});
  EXPECT_EQ(refresh(entry, core::CancellationToken()).size(), 1u);
}

// One entry has no action and the other an action of another tool. Neither is a phone uninstall,
// so refresh hands each back instead of dropping it.
TEST(PhoneRefresh, OtherEntriesComeBackUnchanged) {
  ToolEntry shown = shown_entry("vm:x", "vm", "x", std::nullopt, 1, {}, kNowMs);
  ASSERT_EQ(refresh(shown, core::CancellationToken()).size(), 1u);
  ToolEntry docker = command_entry("docker:image:x", "docker", "x", std::nullopt, 1, DockerImageRm{"sha256:x"}, "f",
                                   {}, kNowMs);
  auto again = refresh(docker, core::CancellationToken());
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].id, "docker:image:x");
}

}  // namespace
}  // namespace quorvel::tools::phones
