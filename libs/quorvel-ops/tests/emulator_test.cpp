// Reading closed Android emulators: an SDK of stand-ins in a temporary home plays the emulator
// (booting after some polls, failing with a log line, ignoring SIGTERM, leaving a child behind)
// and adb (answering the boot, the name and the apps), with short waits. Reads run in a child
// that sees only its own processes, so that an adb server running on the machine (a developer's)
// is not taken for the one to ask. Every test ends with no stand-in emulator of its own running.
#include "quorvel/ops/emulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "android_test.h"
#include "mount_namespace.h"
#include "quorvel/core/fd.h"
#include "quorvel/devices/memory.h"
#include "testkit.h"
#include "tool_root.h"

namespace quorvel::ops::emulator {
namespace emulator_test {

namespace fs = std::filesystem;
namespace memory = devices::memory;
using devices::test::make_avd;
using devices::test::Running;
using testkit::read_records;
using testkit::Recorded;
using testkit::ScopedEnv;

Waits short_waits() {
  Waits w;
  w.boot = std::chrono::seconds(10);
  w.poll = std::chrono::milliseconds(20);
  w.stop = std::chrono::milliseconds(300);
  w.stop_poll = std::chrono::milliseconds(20);
  w.kill_grace = std::chrono::milliseconds(300);
  w.adb = std::chrono::seconds(5);
  return w;
}

core::ProcessTable table_with_args() {
  core::SnapshotOptions options;
  options.with_args = true;
  return core::ProcessTable::snapshot(options);
}

// The processes running a program of `sdk`: the stand-in emulators of one test and their children.
std::vector<std::uint32_t> running_from(const fs::path& sdk) {
  std::vector<std::uint32_t> out;
  const core::ProcessTable table = core::ProcessTable::snapshot(core::SnapshotOptions{});
  for (const auto& [pid, p] : table.processes()) {
    if (p.executable && p.executable->native().starts_with(sdk.native())) out.push_back(pid);
  }
  return out;
}

class EmulatorRead : public ::testing::Test {
 protected:
  EmulatorRead() {
    for (const char* program : {"emulator/emulator", "platform-tools/adb"}) {
      fs::create_directories((sdk_ / program).parent_path());
      fs::copy_file(testkit::standin_program(), sdk_ / program);
      fs::permissions(sdk_ / program, fs::perms::owner_all);
    }
    avd_ = make_avd(home_.home(), name_);
    port_ = free_port(table_with_args()).value_or(0);
    rule({"adb", "devices", "0", "List of devices attached\\n\\n"});
    rule({"adb", "kill-server", "0", ""});
    rule({"adb", "-s " + serial() + " emu kill", "0", "OK"});
  }

  ~EmulatorRead() override {
    const std::vector<std::uint32_t> left = running_from(sdk_);
    EXPECT_TRUE(left.empty()) << "stand-ins still running: " << left.size();
    for (std::uint32_t pid : left) ::kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_EQ(logs(), std::vector<std::string>{}) << "log files left";
  }

  std::string serial() const { return "emulator-" + std::to_string(port_); }
  fs::path data() const { return home_ / ".local/share/quorvel"; }
  fs::path modem() const { return home_ / ".android" / ("modem-nv-ram-" + std::to_string(port_)); }

  void rule(std::vector<std::string> fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + fields[i];
    testkit::write_file(rules_, (fs::exists(rules_) ? testkit::read_file(rules_) : "") + line + "\n");
  }
  // Android reports booted from the poll after `polls` polls.
  void boot_after(int polls) {
    const std::string args = "-s " + serial() + " shell getprop sys.boot_completed";
    rule({"adb", args, "0", "0\\n", "", "", "", "times=" + std::to_string(polls) + "@" + (dir_ / "boots").native()});
    rule({"adb", args, "0", "1\\n"});
  }
  void never_boots() { rule({"adb", "-s " + serial() + " shell getprop sys.boot_completed", "0", "0\\n"}); }
  void answers_name(const std::string& name) {
    rule({"adb", "-s " + serial() + " shell getprop ro.boot.qemu.avd_name", "0", name + "\\n"});
  }
  void has_apps(const std::vector<std::string>& ids) {
    std::string list;
    for (const auto& id : ids) list += "package:" + id + "\\n";
    rule({"adb", "-s " + serial() + " shell pm list packages -3", "0", list});
    rule({"adb", "-s " + serial() + " shell date +%z", "0", "+0000\\n"});
    rule({"adb", "-s " + serial() + " shell dumpsys package *", "0", ""});
  }
  // The emulator's own behaviour: its exit, log text, wait and options.
  void emulator(const std::string& exit, const std::string& log, const std::string& sleep_ms,
                const std::vector<std::string>& options = {}) {
    std::vector<std::string> fields{"emulator", "*", exit, "", log, sleep_ms, ""};
    fields.insert(fields.end(), options.begin(), options.end());
    rule(fields);
  }

  std::vector<Recorded> runs(std::string_view program, std::string_view first_args = {}) const {
    std::vector<Recorded> out;
    for (Recorded& r : read_records(record_)) {
      std::string joined;
      for (const auto& a : r.args) joined += (joined.empty() ? "" : " ") + a;
      if (r.name == program && joined.starts_with(first_args)) out.push_back(std::move(r));
    }
    return out;
  }
  std::vector<std::string> logs() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp_.path())) out.push_back(e.path().filename().string());
    return out;
  }

  TextResult<std::size_t> read(const core::CancellationToken& token = {}, const Observer& more = {},
                               const Waits& waits = short_waits()) {
    return alone([&] {
      if (before_read_) before_read_();
      return read_closed(home_.home(), name_, memory_, token,
                         [&](ReadStep s) {
                           steps_.push_back(s);
                           if (more) more(s);
                         },
                         waits);
    });
  }

  // Runs `body`, a read, in a child that sees only its own processes: an adb server running on
  // this machine would otherwise be the adb the read asks, instead of the SDK's stand-in. Brings
  // back the answer, and the steps and notes the child made in place of this process's. Where
  // such a child can't be made, runs `body` here.
  TextResult<std::size_t> alone(const std::function<TextResult<std::size_t>()>& body) {
    const std::optional<std::string> out = testkit::run_with_own_processes([&] {
      const TextResult<std::size_t> result = body();
      std::string text = result ? "y" + std::to_string(*result) : "n" + result.error();
      text += '\0';
      for (ReadStep s : steps_) text += static_cast<char>('0' + static_cast<int>(s));
      return text + '\0' + notes_;
    });
    if (!out) return body();
    const std::size_t answer_end = out->find('\0');
    const std::size_t steps_end = out->find('\0', answer_end + 1);
    if (steps_end == std::string::npos) return "no answer from the child: " + *out;
    steps_.clear();
    for (char c : out->substr(answer_end + 1, steps_end - answer_end - 1)) steps_.push_back(ReadStep(c - '0'));
    notes_ = out->substr(steps_end + 1);
    const std::string answer = out->substr(1, answer_end - 1);
    if ((*out)[0] == 'y') return std::stoul(answer);
    return answer;
  }

  testkit::TempHome home_;
  testkit::TempDir dir_{"quorvel-emulator-test"};
  testkit::TempDir tmp_{"quorvel-emulator-tmp"};
  fs::path rules_ = dir_ / "rules";
  fs::path record_ = dir_ / "record";
  ScopedEnv home_env_{"HOME", home_.home().c_str()};
  ScopedEnv tmp_env_{"TMPDIR", tmp_.path().c_str()};
  ScopedEnv rules_env_{"STANDIN_RULES", rules_.c_str()};
  ScopedEnv record_env_{"STANDIN_RECORD", record_.c_str()};
  ScopedEnv vars_env_{"STANDIN_RECORD_VARS", "ANDROID_HOME,ANDROID_SDK_ROOT,ANDROID_AVD_HOME"};
  fs::path sdk_ = home_ / "Android/Sdk";
  // Named after this process, so emulators of tests running elsewhere are not taken for ours.
  std::string name_ = "o3_avd_" + std::to_string(::getpid());
  fs::path avd_;
  std::uint16_t port_ = 0;
  fs::path memory_ = memory_path(data());
  std::vector<ReadStep> steps_;
  std::string notes_;  // what an observer noted during a read
  std::function<void()> before_read_;  // run by the reading process just before `read` reads
};

TEST(EmulatorPaths, MemoryFileIsInTheDataFolder) {
  EXPECT_EQ(memory_path("/data/Quorvel"), fs::path("/data/Quorvel/devices.json"));
  EXPECT_EQ(step_name(ReadStep::starting), "starting");
  EXPECT_EQ(step_name(ReadStep::reading), "reading");
  EXPECT_EQ(step_name(ReadStep::closing), "closing");
}

TEST_F(EmulatorRead, BootsAfterThreePollsAndRemembersTheApps) {
  ASSERT_NE(port_, 0);
  boot_after(3);
  answers_name(name_);
  has_apps({"com.b.app", "com.a.app"});
  emulator("0", "INFO | booting\\n", "60000", {"touch=" + modem().native()});
  testkit::write_file(avd_ / "hardware-qemu.ini", "hw=1\n");
  testkit::set_mtime(avd_ / "hardware-qemu.ini", 1'700'000'000);
  memory::Memory before;
  before.failures[name_] = memory::Failure{5, "an older failure"};
  before.emulators["other"] = memory::Remembered{7, false, {}, std::nullopt, std::nullopt};
  ASSERT_TRUE(before.save(memory_));
  // The name the log had before it was made unique (the reading process's id is in it): a link
  // planted there must not be followed.
  const fs::path victim = dir_ / "victim";
  testkit::write_file(victim, "keep");
  const auto planted = [&](const std::string& pid) { return tmp_ / ("quorvel-emulator-" + pid + ".log"); };
  before_read_ = [&] { fs::create_symlink(victim, planted(std::to_string(::getpid()))); };

  // The reader's id, the log's mode and its name while the emulator runs: "{pid} {mode} {name}".
  auto result = read({}, [&](ReadStep s) {
    if (s != ReadStep::reading) return;
    const std::string pid = std::to_string(::getpid());
    for (const auto& e : fs::directory_iterator(tmp_.path())) {
      if (e.path() == planted(pid)) continue;
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) == 0) notes_ = pid + " " + std::to_string(st.st_mode) + " " + e.path().filename().string();
    }
  });
  std::istringstream noted(notes_);
  std::string reader;
  mode_t log_mode = 0;
  std::string log_name;
  noted >> reader >> log_mode >> log_name;

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, 2u);
  EXPECT_EQ(steps_, (std::vector<ReadStep>{ReadStep::starting, ReadStep::reading, ReadStep::closing}));
  EXPECT_EQ(runs("adb", "-s " + serial() + " shell getprop sys.boot_completed").size(), 4u);

  const memory::Memory after = memory::Memory::load(memory_);
  ASSERT_TRUE(after.emulators.contains(name_));
  const memory::Remembered& got = after.emulators.at(name_);
  EXPECT_TRUE(got.started);
  ASSERT_EQ(got.apps.size(), 2u);
  EXPECT_EQ(got.apps[0].id, "com.a.app");
  EXPECT_EQ(got.apps[1].id, "com.b.app");
  EXPECT_EQ(got.last_used_ms, 1'700'000'000'000);
  EXPECT_EQ(got.launched_from, std::nullopt);
  EXPECT_FALSE(after.failures.contains(name_));
  EXPECT_TRUE(after.emulators.contains("other"));

  // The emulator's command line and environment.
  const auto started = runs("emulator");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].args,
            (std::vector<std::string>{"-avd", name_, "-read-only", "-no-window", "-no-audio", "-no-boot-anim",
                                      "-no-snapshot-save", "-no-metrics", "-port", std::to_string(port_)}));
  EXPECT_EQ(started[0].vars, (std::vector<std::string>{"ANDROID_HOME=" + sdk_.native(),
                                                       "ANDROID_SDK_ROOT=" + sdk_.native(),
                                                       "ANDROID_AVD_HOME=" + (home_ / ".android/avd").native()}));
  EXPECT_TRUE(fs::is_directory(data()));
  EXPECT_EQ(runs("adb", "-s " + serial() + " emu kill").size(), 1u);
  // No device left: the adb server the read started is shut down.
  EXPECT_EQ(runs("adb", "kill-server").size(), 1u);

  // The log was a private file of its own; it and the new modem file are gone.
  EXPECT_TRUE(log_name.starts_with("quorvel-emulator-" + reader + "-")) << log_name;
  EXPECT_TRUE(S_ISREG(log_mode));
  EXPECT_EQ(log_mode & 07777, 0600u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(modem())));
  EXPECT_EQ(testkit::read_file(victim), "keep");
  EXPECT_TRUE(fs::is_symlink(planted(reader)));
  fs::remove(planted(reader));
}

TEST_F(EmulatorRead, AModemFileThatWasThereStays) {
  ASSERT_NE(port_, 0);
  boot_after(0);
  answers_name("");  // no name to compare: taken as ours
  has_apps({});
  emulator("0", "", "60000", {"touch=" + modem().native()});
  testkit::write_file(modem(), "mine");
  auto result = read();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, 0u);
  EXPECT_EQ(testkit::read_file(modem()), "mine");
  EXPECT_TRUE(memory::Memory::load(memory_).emulators.at(name_).apps.empty());
}

// The user's adb server listened on another port, but the read asked adb without it: adb started
// a lasting second server on 5037.
TEST_F(EmulatorRead, EveryAdbCallCarriesTheRunningServersPort) {
  ASSERT_NE(port_, 0);
  boot_after(0);
  answers_name(name_);
  has_apps({"com.a.app"});
  emulator("0", "", "60000");
  ScopedEnv inherited("ANDROID_ADB_SERVER_PORT", nullptr);
  ScopedEnv vars("STANDIN_RECORD_VARS", "ANDROID_ADB_SERVER_PORT");
  auto result = alone([&]() -> TextResult<std::size_t> {
    Running server(sdk_ / "platform-tools/adb", {"-L", "tcp:5999", "fork-server", "server", "--reply-fd", "4"});
    return read_closed(home_.home(), name_, memory_, {}, {}, short_waits());
  });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, 1u);
  const auto asked = runs("adb");
  ASSERT_GE(asked.size(), 6u);  // boot, name, packages, date, details, emu kill
  for (const Recorded& r : asked) {
    EXPECT_EQ(r.vars, std::vector<std::string>{"ANDROID_ADB_SERVER_PORT=5999"}) << r.args[0] << " " << r.args.back();
  }
  // The server was the user's: it stays.
  EXPECT_TRUE(runs("adb", "kill-server").empty());
}

TEST_F(EmulatorRead, AnEmulatorThatStopsEarlyReportsItsLastComplaint) {
  const struct {
    const char* what;
    std::string log;
    std::string exit;
    std::string want;
  } cases[] = {
      {"fatal line", "INFO | x\\nERROR | first\\nFATAL | cannot find the system image\\x0d\\nINFO | after\\n", "1",
       "the emulator stopped (exit status: 1) FATAL | cannot find the system image"},
      {"nothing to quote", "INFO | x\\nerror in lower case\\n", "3", "the emulator stopped (exit status: 3)"},
      {"ended by a signal", "", "signal:15", "the emulator stopped (signal: 15 (SIGTERM))"},
  };
  for (const auto& c : cases) {
    testkit::write_file(rules_, "");
    never_boots();
    // An adb that still sees a device: the server stays.
    rule({"adb", "devices", "0", "List of devices attached\\nemulator-5554\\tdevice\\n"});
    emulator(c.exit, c.log, "0");
    memory::Memory before;
    before.emulators[name_] = memory::Remembered{7, true, {{"com.kept", std::nullopt, std::nullopt, std::nullopt}},
                                                 std::nullopt, std::nullopt};
    ASSERT_TRUE(before.save(memory_));

    auto result = read();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.want) << c.what;
    const memory::Memory after = memory::Memory::load(memory_);
    ASSERT_TRUE(after.failures.contains(name_)) << c.what;
    EXPECT_EQ(after.failures.at(name_).why, c.want) << c.what;
    EXPECT_EQ(after.emulators.at(name_), before.emulators.at(name_)) << c.what;  // the last good list stays
    EXPECT_TRUE(runs("adb", "-s " + serial() + " emu kill").empty()) << c.what;
  }
  EXPECT_TRUE(runs("adb", "kill-server").empty());
}

TEST_F(EmulatorRead, OneThatIgnoresSigtermIsKilled) {
  never_boots();
  emulator("0", "", "60000", {"ignore-term"});
  Waits waits = short_waits();
  waits.boot = std::chrono::milliseconds(300);
  auto result = read({}, {}, waits);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the emulator did not finish starting in time");
  EXPECT_EQ(memory::Memory::load(memory_).failures.at(name_).why, result.error());
  EXPECT_EQ(runs("adb", "-s " + serial() + " emu kill").size(), 1u);
}

TEST_F(EmulatorRead, ALeaderThatExitsLeavesNoChildBehind) {
  never_boots();
  emulator("0", "", "60000", {"fork-child", "ignore-term"});
  auto result = read();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the emulator stopped (exit status: 0)");
  // The destructor's check: the child in the emulator's group was ended with it.
}

TEST_F(EmulatorRead, AnotherEmulatorOnThePortIsNotAskedToQuit) {
  ASSERT_NE(port_, 0);
  boot_after(1);
  answers_name("someone_elses");
  has_apps({"com.a.app"});
  emulator("0", "", "60000");
  auto result = read();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "another emulator answered on port " + std::to_string(port_));
  EXPECT_EQ(memory::Memory::load(memory_).failures.at(name_).why, result.error());
  EXPECT_TRUE(runs("adb", "-s " + serial() + " emu kill").empty());
  EXPECT_TRUE(runs("adb", "-s " + serial() + " shell pm").empty());
  EXPECT_EQ(steps_, (std::vector<ReadStep>{ReadStep::starting, ReadStep::closing}));
}

TEST_F(EmulatorRead, CancelledWhileWaitingLeavesTheFileAlone) {
  never_boots();
  emulator("0", "", "60000", {"ignore-term"});
  memory::Memory before;
  before.failures[name_] = memory::Failure{5, "old"};
  ASSERT_TRUE(before.save(memory_));
  const std::string bytes = testkit::read_file(memory_);
  core::CancellationToken token;
  auto result = read(token, [&](ReadStep s) {
    if (s == ReadStep::starting) token.cancel();
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cancelled");
  EXPECT_EQ(testkit::read_file(memory_), bytes);
  EXPECT_EQ(runs("emulator").size(), 1u);  // it was started, and stopped again
  EXPECT_EQ(runs("adb", "-s " + serial() + " emu kill").size(), 1u);
  EXPECT_EQ(steps_, (std::vector<ReadStep>{ReadStep::starting, ReadStep::closing}));
}

TEST_F(EmulatorRead, RefusalsBeforeTheStartRecordNothing) {
  const fs::path emulator_program = sdk_ / "emulator/emulator";
  const fs::path adb_program = sdk_ / "platform-tools/adb";
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::function<void()> undo;
    std::string name;
    bool cancelled;
    std::string want;
  } cases[] = {
      {"unknown name", [] {}, [] {}, "o3_missing", false, "this emulator is no longer there"},
      {"a prefix is no match", [] {}, [] {}, name_.substr(0, 4), false, "this emulator is no longer there"},
      {"no emulator program", [&] { fs::rename(emulator_program, dir_ / "e"); },
       [&] { fs::rename(dir_ / "e", emulator_program); }, name_, false,
       "the Android emulator is not in the Android SDK where Android Studio puts it"},
      {"emulator program is a folder", [&] {
         fs::rename(emulator_program, dir_ / "e");
         fs::create_directory(emulator_program);
       },
       [&] {
         fs::remove(emulator_program);
         fs::rename(dir_ / "e", emulator_program);
       },
       name_, false, "the Android emulator is not in the Android SDK where Android Studio puts it"},
      {"no adb", [&] { fs::rename(adb_program, dir_ / "a"); }, [&] { fs::rename(dir_ / "a", adb_program); }, name_,
       false, "adb is not in the Android SDK where Android Studio puts it"},
      {"no home for the data folder", [&] { ::unsetenv("HOME"); }, [&] { ::setenv("HOME", home_.home().c_str(), 1); },
       name_, false, "Quorvel's data folder is unknown"},
      {"cancelled", [] {}, [] {}, name_, true, "cancelled"},
      // The bug: a device folder named "-wipe-data.avd" was started as "-avd -wipe-data".
      {"a name the emulator takes for one of its options", [&] { make_avd(home_.home(), "-wipe-data"); },
       [&] { fs::remove_all(home_ / ".android/avd/-wipe-data.avd"); fs::remove(home_ / ".android/avd/-wipe-data.ini"); },
       "-wipe-data", false, std::string(devices::android::kUnpassableNameText)},
      // One that is there was said to be gone.
      {"a name with a blank", [&] { make_avd(home_.home(), "Pixel 8"); },
       [&] { fs::remove_all(home_ / ".android/avd/Pixel 8.avd"); fs::remove(home_ / ".android/avd/Pixel 8.ini"); },
       "Pixel 8", false, std::string(devices::android::kUnpassableNameText)},
  };
  for (const auto& c : cases) {
    c.arrange();
    core::CancellationToken token;
    if (c.cancelled) token.cancel();
    steps_.clear();
    auto result = alone([&] {
      return read_closed(home_.home(), c.name, memory_, token, [&](ReadStep s) { steps_.push_back(s); },
                         short_waits());
    });
    c.undo();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.want) << c.what;
    EXPECT_TRUE(steps_.empty()) << c.what;
  }
  EXPECT_FALSE(fs::exists(memory_));
  EXPECT_TRUE(read_records(record_).empty());
}

TEST_F(EmulatorRead, ANameTheEmulatorCantBeHandedIsNotListedAsClosed) {
  make_avd(home_.home(), "-wipe-data");
  make_avd(home_.home(), "Pixel 8");
  EXPECT_EQ(closed_emulators(home_.home()), std::vector<std::string>{name_});
}

// The bug: with adb unable to reach its server, or hanging, a read waited out Android's whole
// start ("Starting it…" for minutes, a scan of two emulators 522 s), then blamed the emulator
// and never named adb. Android's start is waited for two minutes here: the read ends long before.
TEST_F(EmulatorRead, AnAdbThatFailsEndsTheReadAtOnceWithItsWords) {
  ASSERT_NE(port_, 0);
  const std::string getprop = "-s " + serial() + " shell getprop sys.boot_completed";
  const std::string starting = "* daemon not running; starting now at tcp:5037\\n";
  const std::string long_line(300'000, 'y');
  const struct {
    const char* what;
    std::vector<std::string> rule;
    std::string want;
  } cases[] = {
      {"its server can't be reached", {"adb", getprop, "1", "", starting + "adb: failed to start daemon\\nerror: cannot connect to daemon\\n"},
       "adb failed: adb: failed to start daemon"},
      {"it hangs", {"adb", getprop, "0", "", starting, "60000"},
       "adb did not answer within 1 s: * daemon not running; starting now at tcp:5037"},
      {"its complaint is a whole file long", {"adb", getprop, "1", "", "error: " + long_line},
       "adb failed: error: " + long_line.substr(0, 293) + "\u2026"},
  };
  Waits waits = short_waits();
  waits.boot = std::chrono::minutes(2);
  waits.adb = std::chrono::seconds(1);
  for (const auto& c : cases) {
    testkit::write_file(rules_, "");
    rule(c.rule);
    emulator("0", "", "60000");
    rule({"adb", "*", "0", ""});  // anything else it were asked would answer, and be recorded
    fs::remove(record_);
    const auto started = std::chrono::steady_clock::now();
    auto result = read({}, {}, waits);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.want) << c.what;
    // Three quick failures, or one hung call, then the emulator ended (never the two minutes).
    EXPECT_LT(took, std::chrono::seconds(20)) << c.what;
    EXPECT_EQ(memory::Memory::load(memory_).failures.at(name_).why, c.want) << c.what;
    // adb is asked nothing more, the emulator is ended without it.
    EXPECT_TRUE(runs("adb", "-s " + serial() + " emu").empty()) << c.what;
    EXPECT_TRUE(runs("adb", "devices").empty()) << c.what;
  }
}

// adb's words while Android starts are not a failure of adb.
TEST_F(EmulatorRead, ADeviceNotUpYetIsWaitedFor) {
  ASSERT_NE(port_, 0);
  const std::string getprop = "-s " + serial() + " shell getprop sys.boot_completed";
  rule({"adb", getprop, "1", "", "error: device 'emulator-" + std::to_string(port_) + "' not found\\n", "", "",
        "times=4@" + (dir_ / "absent").native()});
  rule({"adb", getprop, "1", "", "error: device offline\\n", "", "", "times=3@" + (dir_ / "offline").native()});
  boot_after(0);
  answers_name(name_);
  has_apps({"com.a.app"});
  emulator("0", "", "60000");
  auto result = read();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, 1u);
  EXPECT_EQ(runs("adb", getprop).size(), 8u);
}

// The bug: adb calling the emulator "device offline" could not pass "emu kill" on, yet the read
// waited the whole of `stop` (20 s in the product) for the emulator to quit, past the time the
// scan gave it. A read given an end keeps to it: the emulator still starting then is ended at
// once, and Android's start or the stop's wait, however long they may be, don't hold it.
TEST_F(EmulatorRead, AnEmulatorAdbCallsOfflineIsEndedWithinTheReadsTime) {
  ASSERT_NE(port_, 0);
  testkit::write_file(rules_, "");
  rule({"adb", "*", "1", "", "error: device offline\\n"});
  emulator("0", "", "60000");
  Waits waits = short_waits();
  waits.boot = std::chrono::minutes(2);
  waits.stop = std::chrono::minutes(1);
  const auto began = std::chrono::steady_clock::now();
  waits.until = began + std::chrono::seconds(1);
  auto result = read({}, {}, waits);
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the emulator did not finish starting in time");
  // The second, the 0.3 s the emulator is given after SIGTERM, and the looks at the processes.
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(memory::Memory::load(memory_).failures.at(name_).why, result.error());
  // It was asked to quit; adb's refusal left nothing to wait for.
  EXPECT_EQ(runs("adb", "-s " + serial() + " emu kill").size(), 1u);
}

// The bug: a log line of 300 KB became the emulator's last complaint whole, in the reply, the
// toast and the remembered-devices file.
TEST_F(EmulatorRead, AComplaintAWholeFileLongIsCutForTheUser) {
  const fs::path log = dir_ / "long.log";
  testkit::write_file(log, "INFO | x\nERROR | " + std::string(300'000, 'x') + "\n");
  never_boots();
  emulator("1", "@" + log.native(), "0");
  auto result = read();
  ASSERT_FALSE(result);
  const std::string want = "the emulator stopped (exit status: 1) ERROR | " + std::string(292, 'x') + "\u2026";
  EXPECT_EQ(result.error(), want);
  EXPECT_EQ(memory::Memory::load(memory_).failures.at(name_).why, want);
}

TEST_F(EmulatorRead, ARunningEmulatorIsRefusedAndNotListedAsClosed) {
  make_avd(home_.home(), name_ + "_closed");
  {
    Running running(sdk_ / "emulator/emulator", {"-avd", name_, "-port", "5554"});
    EXPECT_EQ(closed_emulators(home_.home()), std::vector<std::string>{name_ + "_closed"});
    // Here, not alone: the child would not see the emulator this process runs.
    auto result = read_closed(home_.home(), name_, memory_, {}, [&](ReadStep s) { steps_.push_back(s); },
                              short_waits());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "it is running; its apps are read while it runs");
    EXPECT_TRUE(steps_.empty());
  }
  EXPECT_EQ(closed_emulators(home_.home()), (std::vector<std::string>{name_, name_ + "_closed"}));
  EXPECT_FALSE(fs::exists(memory_));
}

// A second definition naming the same folder: an emulator running under it was not seen, so the
// device counted as closed and its read would start a second emulator on the same disk.
TEST_F(EmulatorRead, RunningUnderAnotherDefinitionOfTheFolderIsNotClosed) {
  const std::string alias = name_ + "_alias";
  testkit::write_file(home_ / ".android/avd" / (alias + ".ini"), "path=" + avd_.native() + "\n");
  EXPECT_EQ(closed_emulators(home_.home()), (std::vector<std::string>{name_, alias}));
  Running running(sdk_ / "emulator/emulator", {"-avd", alias, "-port", "5554"});
  EXPECT_TRUE(closed_emulators(home_.home()).empty());
  auto result = read_closed(home_.home(), name_, memory_, {}, [&](ReadStep s) { steps_.push_back(s); }, short_waits());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "it is running; its apps are read while it runs");
  EXPECT_TRUE(steps_.empty());
}

TEST_F(EmulatorRead, TheLastLaunchDecidesWhatIsRememberedAboutUse) {
  ASSERT_NE(port_, 0);
  const fs::path studio = home_ / "Applications/Android Studio.app/Contents/bin";
  testkit::write_file(avd_ / "hardware-qemu.ini", "hw=1\n");
  testkit::set_mtime(avd_ / "hardware-qemu.ini", 1'700'000'000);
  const struct {
    const char* what;
    fs::path launcher;
    std::optional<std::int64_t> last_used;
    std::optional<fs::path> launched_from;
  } cases[] = {
      {"launched from this program: the earlier facts stay", data(), 1'600'000'000'000, home_ / "earlier"},
      {"launched from Android Studio: that folder and the files' time", studio, 1'700'000'000'000, studio},
  };
  for (const auto& c : cases) {
    testkit::write_file(rules_, "");
    rule({"adb", "devices", "0", "List of devices attached\\n\\n"});
    boot_after(0);
    answers_name(name_);
    has_apps({"com.a.app"});
    emulator("0", "", "60000");
    testkit::write_file(avd_ / "emu-launch-params.txt", c.launcher.native() + "\n-avd\n" + name_ + "\n");
    testkit::set_mtime(avd_ / "emu-launch-params.txt", 1'500'000'000);
    memory::Memory before;
    before.emulators[name_] = memory::Remembered{7, true, {}, 1'600'000'000'000, home_ / "earlier"};
    ASSERT_TRUE(before.save(memory_));
    auto result = read();
    ASSERT_TRUE(result) << c.what << ": " << result.error();
    const memory::Remembered got = memory::Memory::load(memory_).emulators.at(name_);
    EXPECT_EQ(got.last_used_ms, c.last_used) << c.what;
    EXPECT_EQ(got.launched_from, c.launched_from) << c.what;
    EXPECT_EQ(got.apps.size(), 1u) << c.what;
  }
}

// A launcher folder whose name is not UTF-8 made the save of the whole file fail with a bare
// "path contains invalid UTF-8 characters". Only this emulator's record is left out: the others
// stay, and the answer says why nothing was kept.
TEST_F(EmulatorRead, ARecordThatCantBeKeptIsSaidAndTheOthersStay) {
  ASSERT_NE(port_, 0);
  boot_after(0);
  answers_name(name_);
  has_apps({"com.a.app"});
  emulator("0", "", "60000");
  testkit::write_file(avd_ / "emu-launch-params.txt", "/opt/caf\xe9/emulator\n-avd\n" + name_ + "\n");
  memory::Memory before;
  before.emulators["other"] = memory::Remembered{7, false, {}, std::nullopt, std::nullopt};
  ASSERT_TRUE(before.save(memory_));
  auto result = read();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the apps can't be remembered: its launched_from is not valid UTF-8");
  const memory::Memory after = memory::Memory::load(memory_);
  EXPECT_EQ(after.emulators, before.emulators);
}

// A Process record of an emulator on `port`, for a table made by hand.
core::Process emulator_process(std::uint32_t pid, const std::string& name, std::uint16_t port) {
  core::Process p;
  p.pid = pid;
  p.name = "emulator";
  p.executable = "/sdk/emulator/emulator";
  p.args = {"/sdk/emulator/emulator", "-avd", name, "-port", std::to_string(port)};
  return p;
}

TEST(EmulatorPort, SkipsPortsInUseByEmulatorsOrListeners) {
  const auto table = core::ProcessTable::from_processes(
      {{10, emulator_process(10, "a", 5682)}, {11, emulator_process(11, "b", 5680)}}, 0);
  // Another program holds a listener on 5679, the adb port of 5678.
  core::Fd held(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(5679);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool holding = ::bind(held.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                       ::listen(held.get(), 1) == 0;
  if (holding) {
    EXPECT_EQ(free_port(table), std::optional<std::uint16_t>(5676));
    held.reset();
  }
  EXPECT_EQ(free_port(table), std::optional<std::uint16_t>(5678));
}

TEST(EmulatorAdb, TextOnlyForASuccessfulRun) {
  testkit::StandinFolder programs({"adb"});
  testkit::TempDir dir;
  const fs::path rules = dir / "rules";
  testkit::write_file(rules,
                      "adb\tok\t0\tfine \\xff\\n\nadb\tfails\t1\tpartial\nadb\tslow\t0\tlate\t\t5000\n");
  ScopedEnv env("STANDIN_RULES", rules.c_str());
  EXPECT_EQ(adb_text(programs.program("adb"), {"ok"}, {}), std::optional<std::string>("fine \xEF\xBF\xBD\n"));
  EXPECT_EQ(adb_text(programs.program("adb"), {"fails"}, {}), std::nullopt);
  EXPECT_EQ(adb_text(programs.program("adb"), {"slow"}, {}, std::chrono::milliseconds(100)), std::nullopt);
  EXPECT_EQ(adb_text(dir / "missing", {"ok"}, {}), std::nullopt);
  core::CancellationToken cancelled;
  cancelled.cancel();
  EXPECT_EQ(adb_text(programs.program("adb"), {"ok"}, cancelled), std::nullopt);
}

}  // namespace
}  // namespace quorvel::ops::emulator
