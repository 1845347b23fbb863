// Reading one closed emulator on the user's request: stand-ins for the SDK's emulator and adb in
// a temporary home play a successful read and a failing one, with short waits. Each read runs in
// a child that sees only its own processes, so no adb server of this machine answers. Checked:
// the "emulator-read" steps, the device filled in the kept report (and only that device), the
// project folder of its app revealable afterwards, the error of a later failed read beside the
// apps read before, a read without a scan, and a slot that stays taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "mount_namespace.h"
#include "quorvel/core/process.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/settings_commands.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "quorvel/devices/memory.h"
#include "testkit.h"

namespace quorvel::desktop::commands {
namespace emulator_read_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ops::emulator::Waits short_waits() {
  ops::emulator::Waits w;
  w.boot = 10s;
  w.poll = 20ms;
  w.stop = 300ms;
  w.stop_poll = 20ms;
  w.kill_grace = 300ms;
  w.adb = 5s;
  return w;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// A program over one home, made inside the child that reads: the fake back end, the state with
// its data folder, and, when asked, a kept scan whose report lists the emulator (and a second
// one whose name differs only in letter case) and whose worktrees hold the app's repository.
class Desktop {
 public:
  Desktop(const fs::path& home, const fs::path& data, SlotTiming slot = {}) {
    shell::WindowConfig main;
    main.label = "main";
    EXPECT_TRUE(app.create_window(main).has_value());
    StateSeams seams;
    seams.slot = std::move(slot);
    auto loaded = AppState::load(adapters::Context::for_home(home), data, seams);
    EXPECT_TRUE(loaded) << loaded.error();
    state = std::shared_ptr<AppState>(std::move(loaded).value());
    app.manage(state);
  }

  void keep_scan(const fs::path& repository, const std::string& name) {
    scan::ScanOutput output;
    output.report.generated_at_ms = 1'700'000'000'000;
    output.report.roots = {repository.parent_path()};
    for (const std::string& id : {"emulator:" + name, "emulator:" + upper(name)}) {
      devices::Device device;
      device.id = id;
      device.kind = devices::DeviceKind::emulator;
      device.platform = devices::Platform::android;
      device.name = id.substr(9);
      output.report.devices.devices.push_back(device);
    }
    core::DiscoveredWorktree main;
    main.worktree.path = repository;
    main.worktree.is_main = true;
    output.worktrees.push_back(main);
    state->scan.with([&](auto& kept) { kept = std::move(output); });
  }

  // What `read_emulator` answered, or its refusal.
  ops::TextResult<EmulatorRead> read(const std::string& name) {
    auto done = app.runtime().block_on(read_emulator(app, name, {short_waits()}));
    if (!done) return std::move(done).error();
    return std::move(done).value();
  }

  std::vector<std::string> steps() {
    app.run_pending();
    std::vector<std::string> out;
    for (const auto& e : app.events()) {
      if (e.event == "emulator-read") out.push_back(e.payload);
    }
    return out;
  }

  shell::FakeApp app{shell::test_config()};
  std::shared_ptr<AppState> state;
};

class ReadEmulator : public ::testing::Test {
 protected:
  ReadEmulator() {
    for (const char* program : {"emulator/emulator", "platform-tools/adb"}) {
      fs::create_directories((sdk_ / program).parent_path());
      fs::copy_file(testkit::standin_program(), sdk_ / program);
      fs::permissions(sdk_ / program, fs::perms::owner_all);
    }
    const fs::path folder = home_ / ".android/avd" / (name_ + ".avd");
    testkit::write_file(folder / "config.ini", "");
    testkit::write_file(home_ / ".android/avd" / (name_ + ".ini"),
                        "avd.ini.encoding=UTF-8\npath=" + folder.string() + "\ntarget=android-34\n");
    testkit::write_file(repository_ / "app/build.gradle", "android {\n  defaultConfig {\n    applicationId \"com.a.app\"\n  }\n}\n");
  }

  void rule(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + fields[i];
    testkit::write_file(rules_, (fs::exists(rules_) ? testkit::read_file(rules_) : "") + line + "\n");
  }
  // The adb answers of an emulator at the console port `port` that boots at once and lists the
  // one app "com.a.app", and an emulator that runs until it is stopped.
  void reads_well(std::uint16_t port) {
    fs::remove(rules_);
    const std::string s = "-s emulator-" + std::to_string(port);
    rule({"adb", "devices", "0", "List of devices attached\\n\\n"});
    rule({"adb", "kill-server", "0", ""});
    rule({"adb", s + " emu kill", "0", "OK"});
    rule({"adb", s + " shell getprop sys.boot_completed", "0", "1\\n"});
    rule({"adb", s + " shell getprop ro.boot.qemu.avd_name", "0", name_ + "\\n"});
    rule({"adb", s + " shell pm list packages -3", "0", "package:com.a.app\\n"});
    rule({"adb", s + " shell date +%z", "0", "+0000\\n"});
    rule({"adb", s + " shell dumpsys package *", "0", ""});
    rule({"emulator", "*", "0", "", "", "60000", ""});
  }
  // An emulator that ends at once with a complaint.
  void fails_to_start() {
    fs::remove(rules_);
    rule({"adb", "devices", "0", "List of devices attached\\n\\n"});
    rule({"adb", "kill-server", "0", ""});
    rule({"emulator", "*", "1", "", "FATAL | the system image is gone\\n", "0", ""});
  }
  static std::uint16_t port() {
    core::SnapshotOptions options;
    options.with_args = true;
    return ops::emulator::free_port(core::ProcessTable::snapshot(options)).value_or(0);
  }
  std::string step(const char* name) const { return R"({"name":")" + name_ + R"(","step":")" + name + "\"}"; }
  std::vector<std::string> all_steps() const { return {step("starting"), step("reading"), step("closing")}; }

  static const devices::Device* device(const EmulatorRead& read, const std::string& id) {
    if (!read.report) return nullptr;
    for (const auto& d : read.report->devices.devices) {
      if (d.id == id) return &d;
    }
    return nullptr;
  }

  testkit::TempHome home_;
  testkit::TempDir dir_{"quorvel-emulator-read"};
  testkit::TempDir tmp_{"quorvel-emulator-read-tmp"};
  fs::path data_ = home_ / ".local/share/quorvel";
  fs::path sdk_ = home_ / "Android/Sdk";
  fs::path repository_ = home_ / "code/phone-app";
  fs::path rules_ = dir_ / "rules";
  testkit::ScopedEnv home_env_{"HOME", home_.home().c_str()};
  testkit::ScopedEnv tmp_env_{"TMPDIR", tmp_.path().c_str()};
  testkit::ScopedEnv rules_env_{"STANDIN_RULES", rules_.c_str()};
  std::string name_ = "Pixel_API_34_" + std::to_string(::getpid());
};

TEST_F(ReadEmulator, TheReadDeviceIsFilledAndItsProjectCanBeShown) {
  testkit::check_with_own_processes([&] {
    Desktop d(home_.home(), data_);
    d.keep_scan(repository_, name_);
    const std::uint16_t p = port();
    ASSERT_NE(p, 0);
    reads_well(p);
    auto read = d.read(name_);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->error, std::nullopt);
    EXPECT_EQ(d.steps(), all_steps());

    const devices::Device* filled = device(*read, "emulator:" + name_);
    ASSERT_NE(filled, nullptr);
    ASSERT_EQ(filled->apps.size(), 1u);
    EXPECT_EQ(filled->apps[0].id, "com.a.app");
    ASSERT_TRUE(filled->apps[0].project);
    EXPECT_EQ(filled->apps[0].project->root, repository_);
    EXPECT_TRUE(filled->apps[0].project->exists);
    // Ids are compared byte for byte: the other emulator is another device.
    const devices::Device* other = device(*read, "emulator:" + upper(name_));
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->apps.empty());

    // The kept report is the one changed, and the app's project may now be revealed.
    const auto kept = d.state->scan.with([](auto& s) { return s->report; });
    EXPECT_EQ(kept.devices, read->report->devices);
    EXPECT_TRUE(d.state->revealable.with([&](auto& set) { return set.contains(repository_); }));
    EXPECT_TRUE(d.state->busy.with([](auto& slot) { return !slot.has_value(); })) << "the slot is given back";
  });
}

TEST_F(ReadEmulator, AFailedReadKeepsTheAppsReadBeforeAndTellsWhy) {
  testkit::check_with_own_processes([&] {
    Desktop d(home_.home(), data_);
    d.keep_scan(repository_, name_);
    const std::uint16_t p = port();
    ASSERT_NE(p, 0);
    reads_well(p);
    ASSERT_TRUE(d.read(name_));
    fails_to_start();
    auto read = d.read(name_);
    ASSERT_TRUE(read) << read.error();
    ASSERT_TRUE(read->error);
    EXPECT_NE(read->error->find("FATAL | the system image is gone"), std::string::npos) << *read->error;
    const devices::Device* filled = device(*read, "emulator:" + name_);
    ASSERT_NE(filled, nullptr);
    ASSERT_EQ(filled->apps.size(), 1u);
    EXPECT_EQ(filled->apps[0].id, "com.a.app");
    EXPECT_EQ(filled->read_error, read->error);
  });
}

TEST_F(ReadEmulator, ANameNoDeviceHasLeavesTheReportAsItWas) {
  testkit::check_with_own_processes([&] {
    Desktop d(home_.home(), data_);
    d.keep_scan(repository_, "Another_Device");
    const auto before = d.state->scan.with([](auto& s) { return s->report; });
    const std::uint16_t p = port();
    ASSERT_NE(p, 0);
    reads_well(p);
    auto read = d.read(name_);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->error, std::nullopt);
    ASSERT_TRUE(read->report);
    EXPECT_EQ(scan::to_json_text(*read->report).value(), scan::to_json_text(before).value());
    EXPECT_EQ(d.steps(), all_steps());
  });
}

TEST_F(ReadEmulator, WithoutAScanTheReadIsRememberedForTheNext) {
  testkit::check_with_own_processes([&] {
    Desktop d(home_.home(), data_);
    const std::uint16_t p = port();
    ASSERT_NE(p, 0);
    reads_well(p);
    dispatch::Dispatcher dispatcher(d.app);
    SettingsSeams seams;
    seams.emulator.waits = short_waits();
    bind_settings_commands(dispatcher, seams);
    std::mutex mutex;  // the reply comes on a run-time worker
  std::optional<dispatch::Reply> got;
    ASSERT_TRUE(dispatcher.dispatch("read_emulator", R"({"name":")" + name_ + "\"}", "main",
                                    dispatch::Resolver([&](dispatch::Reply r) {
                                      std::lock_guard lock(mutex);
      got.emplace(std::move(r));
                                      d.app.post([] {});  // wakes the loop below
                                    })));
    ASSERT_TRUE(d.app.run_until([&] {
    std::lock_guard lock(mutex);
    return got.has_value();
  }, 60s));
    EXPECT_EQ(got->text(), R"({"report":null,"error":null})");
    const auto memory = devices::memory::Memory::load(ops::emulator::memory_path(data_));
    ASSERT_TRUE(memory.emulators.contains(name_));
    EXPECT_EQ(memory.emulators.at(name_).apps.size(), 1u);
  });
}

TEST_F(ReadEmulator, ATakenSlotRefusesWithoutReading) {
  const fs::path record = dir_ / "record";
  testkit::ScopedEnv record_env("STANDIN_RECORD", record.c_str());
  SlotTiming slot;
  slot.look = 10ms;
  slot.deadline = 100ms;
  Desktop d(home_.home(), data_, slot);
  d.keep_scan(repository_, name_);
  ASSERT_TRUE(d.state->begin(Job::Other));
  auto read = d.read(name_);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Another scan or cleanup is still running.");
  EXPECT_TRUE(d.steps().empty());
  EXPECT_FALSE(fs::exists(record)) << "no Android program ran";
}

}  // namespace emulator_read_test
}  // namespace quorvel::desktop::commands
