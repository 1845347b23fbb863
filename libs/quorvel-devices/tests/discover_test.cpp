// The devices stage in a temporary home: the project index from a real repository folder, the
// remembered-devices file read, kept and failing to save, the timing lines, the app matches and
// the orders.
#include "quorvel/devices/discover.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "android_test.h"
#include "quorvel/devices/memory.h"

namespace quorvel::devices {
namespace discover_test {

namespace fs = std::filesystem;
using test::make_avd;
using test::table_of;
using testkit::ScopedEnv;

// A fixed present, handed to discover as now_ms, so that the times expected below don't depend on
// the clock.
constexpr std::int64_t kNow = 1'750'000'000'000;

// Sets up a home with two emulators and a repository that names two app ids, and runs the whole
// stage on it. HOME points into the temporary folder, and the process table and the sizes are
// supplied by run().
class DiscoverTest : public ::testing::Test {
 protected:
  DiscoverTest() : env_home_("HOME", home_.home().c_str()), env_timing_("QUORVEL_TIMING", nullptr) {
    repo_ = home_.dir("code/app");
    home_.dir("code/app/.git");
    // The repository claims the id of a known tool, host.exp.exponent, next to an app of its own.
    // The matching must give the project to com.beta.app only.
    home_.file("code/app/app.json",
               R"({"expo":{"ios":{"bundleIdentifier":"host.exp.exponent"},"android":{"package":"com.beta.app"}}})");
    make_avd(home_.home(), "Big");
    make_avd(home_.home(), "Small");
    memory_path_ = home_ / ".local/share/quorvel/devices.json";
  }

  Discovery run(std::optional<fs::path> memory_path) {
    // An empty table, so no emulator counts as running, whatever this machine is doing. It is held
    // in a variable so that it lives until discover() returns.
    const core::ProcessTable table = table_of({});
    DiscoverInput input{.home = home_.home(),
                        .repositories = {repo_},
                        .roots = {home_ / "code"},
                        .processes = table,
                        .measure = [](const fs::path& p) -> std::optional<std::uint64_t> {
                          // Sizes are given by folder name in place of a walk over the disk, so
                          // the order of the devices is known in advance; for other paths there is
                          // no size.
                          if (p.filename() == "Big.avd") return 5'000'000'000;
                          if (p.filename() == "Small.avd") return 2'000'000'000;
                          return std::nullopt;
                        },
                        .memory_path = std::move(memory_path),
                        .now_ms = kNow};
    return discover(input, core::CancellationToken());
  }

  // Saves a memory file read one second before kNow. "Big" has a folder in the home and "Deleted"
  // has none, so the first must be used and the second dropped. The apps are stored in an order
  // that differs from the one expected in the report.
  void remember() {
    memory::Memory m;
    memory::Remembered r;
    r.read_at_ms = kNow - 1'000;
    for (const char* id : {"com.zzz.app", "host.exp.exponent", "com.beta.app"}) r.apps.push_back({id, {}, {}, {}});
    m.emulators["Big"] = r;
    m.emulators["Deleted"] = r;
    ASSERT_TRUE(m.save(memory_path_).has_value());
  }

  testkit::TempHome home_;
  ScopedEnv env_home_;
  ScopedEnv env_timing_;
  fs::path repo_;
  fs::path memory_path_;
};

TEST_F(DiscoverTest, RemembersMatchesAndOrders) {
  remember();
  const Discovery d = run(memory_path_);
  EXPECT_TRUE(d.problems.empty());
  EXPECT_TRUE(d.report.runtimes.empty());
  ASSERT_EQ(d.report.devices.size(), 2u);
  const Device& big = d.report.devices[0];
  EXPECT_EQ(big.id, "emulator:Big");
  EXPECT_EQ(d.report.devices[1].id, "emulator:Small");
  // The apps come from the file, and the time they were read is passed on unchanged rather than
  // replaced by kNow.
  EXPECT_EQ(big.apps_read, AppsRead(apps_read::Earlier{kNow - 1'000, false}));
  ASSERT_EQ(big.apps.size(), 3u);
  // The app with a project first, then the one without, then the tool's app, which gets no
  // project even though the repository names its id.
  EXPECT_EQ(big.apps[0].id, "com.beta.app");
  ASSERT_TRUE(big.apps[0].project);
  EXPECT_EQ(big.apps[0].project->root, repo_);
  EXPECT_EQ(big.apps[1].id, "com.zzz.app");
  EXPECT_EQ(big.apps[1].project, std::nullopt);
  EXPECT_EQ(big.apps[2].id, "host.exp.exponent");
  EXPECT_EQ(big.apps[2].tool, "Expo Go");
  EXPECT_EQ(big.apps[2].project, std::nullopt);
  // The deleted AVD's record left the file.
  EXPECT_FALSE(memory::Memory::load(memory_path_).emulators.contains("Deleted"));
  // Only the record without an emulator goes; Big's survives a run in which its apps weren't read
  // anew.
  EXPECT_TRUE(memory::Memory::load(memory_path_).emulators.contains("Big"));
}

// A device whose launcher's folder was not UTF-8 was dropped only when the report was written,
// with an issue calling its folder's valid name invalid, while its clean-up items stayed. It is
// left out here, with the field at fault named.
TEST_F(DiscoverTest, ADeviceThatCantBeWrittenIsLeftOutNamingTheField) {
  remember();
  // The byte e9 would open a three-byte UTF-8 sequence, but a slash follows, so the launcher's
  // path is invalid while the emulator's own name stays valid.
  home_.file(".android/avd/Small.avd/emu-launch-params.txt", "/opt/caf\xe9/emulator\n-avd\nSmall\n");
  const Discovery d = run(memory_path_);
  ASSERT_EQ(d.report.devices.size(), 1u);
  EXPECT_EQ(d.report.devices[0].id, "emulator:Big");
  EXPECT_EQ(d.problems,
            std::vector<std::string>{"device \"Small\" left out of the report: its launched_from is not valid UTF-8"});
  // With the faulty device left out beforehand, the rest of the report can be written.
  EXPECT_TRUE(to_json_text(d.report).has_value());
}

TEST_F(DiscoverTest, WithoutMemoryPathNothingIsReadOrWritten) {
  remember();
  // The file holds usable apps, so Never in the result shows that it wasn't read. Its unchanged
  // text and the absence of devices.tmp beside it show that no save was made.
  const std::string before = testkit::read_file(memory_path_);
  const Discovery d = run(std::nullopt);
  ASSERT_EQ(d.report.devices.size(), 2u);
  EXPECT_EQ(d.report.devices[0].apps_read, AppsRead(apps_read::Never{}));
  EXPECT_TRUE(d.report.devices[0].apps.empty());
  EXPECT_EQ(testkit::read_file(memory_path_), before);
  EXPECT_FALSE(fs::exists(memory_path_.parent_path() / "devices.tmp"));
}

TEST_F(DiscoverTest, FailingSaveIsOneProblem) {
  remember();
  // Without write permission on the folder no new file can be created in it. The mode is put back
  // before the first assertion, because a failing ASSERT leaves the test at once and the temporary
  // home could then not be emptied.
  const fs::path folder = memory_path_.parent_path();
  ::chmod(folder.c_str(), 0555);
  // Root passes over permission bits through the DAC override capability, so as root the save
  // would succeed unless that is taken away. The result comes back as text: the number of devices,
  // then one line for each problem.
  const std::string out = testkit::run_without_dac_override([&] {
    const Discovery d = run(memory_path_);
    std::string text = std::to_string(d.report.devices.size());
    for (const std::string& p : d.problems) text += "\n" + p;
    return text;
  });
  ::chmod(folder.c_str(), 0755);
  // Both devices are still reported; a failing save costs only the memory.
  EXPECT_EQ(out.substr(0, out.find('\n')), "2");
  // Without this check, a text with no line break would make find() return npos, and npos + 1
  // wraps to 0, so the device count would be taken for the problem.
  ASSERT_NE(out.find('\n'), std::string::npos) << out;
  const std::string problem = out.substr(out.find('\n') + 1);
  // No further line break means exactly one problem, which must start with the path of the file
  // that couldn't be saved.
  EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
  EXPECT_EQ(problem.rfind(memory_path_.string() + ": ", 0), 0u) << problem;
  EXPECT_NE(problem.find("Permission denied"), std::string::npos) << problem;
}

TEST_F(DiscoverTest, TimingLinesWithoutSimulators) {
  // Takes over from the fixture's null value for this test only, so the timing lines are expected
  // here and not in the other tests.
  ScopedEnv timing("QUORVEL_TIMING", "");
  ::testing::internal::CaptureStderr();
  const Discovery d = run(std::nullopt);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(d.report.runtimes.empty());
  for (const Device& dev : d.report.devices) EXPECT_NE(dev.kind, DeviceKind::simulator);
  std::vector<std::string> labels;
  std::size_t at = 0;
  while (at < err.size()) {
    const std::size_t end = err.find('\n', at);
    const std::string line = err.substr(at, end - at);
    // A last line without a line break gives npos; moving to the end of the text then stops the
    // loop, where npos + 1 would start again at 0.
    at = end == std::string::npos ? err.size() : end + 1;
    ASSERT_EQ(line.rfind("timing: devices ", 0), 0u) << line;
    // 16 is the length of the prefix checked above. From "timing: devices projects 1.0ms" this
    // leaves "projects 1.0ms", which is split at the space into label and time.
    const std::string rest = line.substr(16);
    labels.push_back(rest.substr(0, rest.find(' ')));
    const std::string took = rest.substr(rest.find(' ') + 1);
    EXPECT_TRUE(took.ends_with("ns") || took.ends_with("\u00b5s") || took.ends_with("ms") || took.ends_with("s"))
        << took;
  }
  // The steps report in this fixed order, and the simulators step has its line even when it finds
  // none.
  EXPECT_EQ(labels, (std::vector<std::string>{"projects", "simulators", "emulators", "phones"}));
}

TEST(DeviceTimes, Format) {
  // One decimal, with the unit changing at each factor of 1000: 999 stays in ns and 1'000 becomes
  // 1.0µs. 1'550 ns is 1.55µs and is rounded to 1.6. Seconds are the largest unit, so 125 of them
  // don't turn into minutes.
  const struct {
    std::int64_t ns;
    const char* text;
  } cases[] = {
      {0, "0.0ns"},          {999, "999.0ns"},      {1'000, "1.0\u00b5s"},      {1'550, "1.6\u00b5s"},
      {2'500'000, "2.5ms"},  {999'000'000, "999.0ms"}, {1'000'000'000, "1.0s"}, {125'000'000'000, "125.0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_duration(c.ns), c.text) << c.ns;
}

TEST(MatchApps, ToolsProjectsAndNames) {
  testkit::TempDir dir;
  const fs::path repo = dir.dir("beta-app");
  dir.dir("beta-app/.git");
  dir.file("beta-app/app.json",
           R"({"expo":{"ios":{"bundleIdentifier":"com.example.beta"},"android":{"package":"host.exp.exponent"}}})");
  const projects::Index index = projects::Index::read(dir / "home", {repo}, {dir.path()});
  // Makes sure the repository was indexed at all; otherwise the order below would fail for a
  // reason that has nothing to do with matching.
  ASSERT_TRUE(index.find("com.example.beta"));

  Device device;
  const auto app = [](std::string id, std::optional<std::string> name) {
    App a;
    a.id = std::move(id);
    a.name = std::move(name);
    return a;
  };
  device.apps = {app("io.appium.settings", "Appium Settings"), app("com.example.alpha", "Alpha"),
                 app("host.exp.exponent", "Expo Go"), app("com.example.beta", "beta"),
                 app("com.example.zed", std::nullopt), app("com.example.Ä", "Äpfel")};
  match_apps(device, index);
  std::vector<std::string> ids;
  for (const App& a : device.apps) ids.push_back(a.id);
  // The app with a project leads, the tools close the list, the others stand between. Tools are
  // ordered by name, not id, or host.exp.exponent would come before io.appium.settings. Ä follows
  // zed because its UTF-8 bytes are above those of ASCII letters; no language rules apply.
  EXPECT_EQ(ids, (std::vector<std::string>{"com.example.beta", "com.example.alpha", "com.example.zed",
                                           "com.example.Ä", "io.appium.settings", "host.exp.exponent"}));
  EXPECT_TRUE(device.apps[0].project);
  EXPECT_EQ(device.apps[4].tool, "Appium");  // "Appium Settings" before "Expo Go"
  EXPECT_EQ(device.apps[5].tool, "Expo Go");
  EXPECT_EQ(device.apps[5].project, std::nullopt);  // its id is a project's too

  // Both spellings of this id are known, but case isn't ignored in general: the one in capitals is
  // no tool.
  EXPECT_EQ(tool_name("host.exp.Exponent"), "Expo Go");
  EXPECT_EQ(tool_name("HOST.EXP.EXPONENT"), std::nullopt);
  EXPECT_EQ(tool_name("androidx.test.services"), "AndroidX Test");
  // Wanted means a tool or an app with a project: the first id is in no project here, the second
  // is no tool, and the third is neither.
  EXPECT_TRUE(wanted_app(index, "dev.mobile.maestro"));
  EXPECT_TRUE(wanted_app(index, "com.example.beta"));
  EXPECT_FALSE(wanted_app(index, "com.example.alpha"));
}

TEST(DeviceOrder, PlatformAvailabilitySizeName) {
  const auto device = [](std::string name, Platform platform, std::uint64_t bytes,
                         DeviceState state = DeviceState::off) {
    Device d;
    d.name = std::move(name);
    d.platform = platform;
    d.bytes = bytes;
    d.state = state;
    return d;
  };
  // Each entry tests one rule against another: "gone big" is the largest but unavailable, the
  // three small ones tie on size, and the running phone has no bytes.
  std::vector<Device> devices = {
      device("emu 2GB", Platform::android, 2'000'000'000),
      device("emu 5GB", Platform::android, 5'000'000'000),
      device("phone", Platform::android, 0, DeviceState::running),
      device("watch", Platform::watchos, 1),
      device("gone big", Platform::ios, 9'000'000'000, DeviceState::unavailable),
      device("b small", Platform::ios, 10),
      device("a small", Platform::ios, 10),
      device("Z small", Platform::ios, 10),
      device("vision", Platform::visionos, 1),
  };
  order(devices);
  std::vector<std::string> names;
  for (const Device& d : devices) names.push_back(d.name);
  // Platform comes first: iOS, watchOS, visionOS, Android. Within iOS the unavailable device goes
  // last despite its 9 GB. Then larger comes before smaller, and equal sizes are ordered by name
  // with capitals first, so "Z small" precedes "a small". Running gives no advantage: the phone
  // stays behind both emulators.
  EXPECT_EQ(names, (std::vector<std::string>{"Z small", "a small", "b small", "gone big", "watch", "vision", "emu 5GB",
                                             "emu 2GB", "phone"}));
}

}  // namespace
}  // namespace quorvel::devices
