// Whole scans through `start_scan` and the unattended form, on the recording back end over a
// generated developer home: the events in order, what a successful scan leaves behind (files,
// snapshot, kept report, dropped previews and offer) and what a failed, refused or cancelled
// one leaves alone; reading closed emulators first with stand-in Android programs. Each scan
// runs in a child that sees only its own processes, so no adb server of this machine answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mount_namespace.h"
#include "desk_kit.h"
#include "generated_home.h"
#include "quorvel/core/path.h"
#include "quorvel/core/state/store.h"
#include "quorvel/devhome/devhome.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/dispatch.h"
#include "quorvel/desktop/scan.h"
#include "quorvel/desktop/scan_state.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "quorvel/desktop/tray.h"
#include "quorvel/devices/memory.h"
#include "quorvel/ops/applog.h"
#include "quorvel/ops/emulator.h"
#include "testkit.h"

namespace quorvel::desktop::commands {
namespace scan_with_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kDayMs = 86'400'000;

// A desktop program over one home: the fake back end with a main window, the state with its
// data folder, the scan commands bound. Made inside the child that runs a test's scans.
class Desktop {
 public:
  Desktop(const fs::path& home, const fs::path& data, std::vector<fs::path> roots, ScanSeams seams = {}) {
    state = desk_kit::start(app, home, data, std::move(roots));
    bind_scan_commands(dispatcher, seams);
  }

  dispatch::Reply start_scan(bool read_emulators = false) {
    std::optional<dispatch::Reply> got;
    std::mutex mutex;
    const std::string args = read_emulators ? R"({"readEmulators":true})" : R"({"readEmulators":false})";
    EXPECT_TRUE(dispatcher.dispatch("start_scan", args, "main", dispatch::Resolver([&](dispatch::Reply r) {
                                      std::lock_guard lock(mutex);
                                      got.emplace(std::move(r));
                                      app.post([] {});
                                    })));
    EXPECT_TRUE(app.run_until([&] {
      std::lock_guard lock(mutex);
      return got.has_value();
    }, 300s));
    app.run_pending();
    std::lock_guard lock(mutex);
    return got.value_or(dispatch::Reply::error("no reply"));
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : app.events()) out.push_back(e.event);
    return out;
  }
  std::vector<core::Json> payloads(std::string_view event) const {
    std::vector<core::Json> out;
    for (const auto& e : app.events()) {
      if (e.event == event) out.push_back(core::parse_strict(e.payload).value());
    }
    return out;
  }
  // The stages "scan-progress" went through, each once.
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const auto& p : payloads("scan-progress")) {
      const auto stage = p["stage"].get<std::string>();
      if (out.empty() || out.back() != stage) out.push_back(stage);
    }
    return out;
  }
  std::vector<core::Snapshot> snapshots() {
    return state->store.with([](core::Store& s) { return s.snapshots_since(0).value(); });
  }

  shell::FakeApp app{shell::test_config()};
  std::shared_ptr<AppState> state;
  dispatch::Dispatcher dispatcher{app};
};

// Something made from an earlier report, to see what a scan drops or leaves.
void make_preview_and_offer(AppState& state) {
  state.add_plan({});
  state.offer.with([](std::optional<Offer>& offer) { offer = Offer{}; });
}
bool has_preview(AppState& state) {
  return state.plans.with([](const auto& plans) { return !plans.empty(); });
}
bool has_offer(AppState& state) {
  return state.offer.with([](const auto& offer) { return offer.has_value(); });
}

std::string last_log_line(const fs::path& home) {
  auto lines = ops::applog::tail(home, 1);
  return lines.empty() ? std::string() : lines.back();
}

// One generated home for the suite; every test scans it with a data folder of its own.
class DesktopScan : public generated_home::GeneratedHomeSuite {
 protected:
  // Runs `body` in a child seeing only its own processes, with HOME the generated home, an
  // empty system root (no developer tools) and a temporary folder of its own.
  void in_home(const std::function<void(Desktop&)>& body) {
    in_child([&] {
      Desktop desktop(manifest_->home, data(), manifest_->roots);
      body(desktop);
    });
  }

};

TEST_F(DesktopScan, ASuccessfulScanAnnouncesAndKeepsEverything) {
  in_home([&](Desktop& d) {
    testkit::write_file(d.state->data_dir / "orphans.json", "this is not JSON");
    // Two snapshots of one day ten days ago: thinning keeps one of them.
    const std::int64_t old = d.state->seams.clock.now_ms() - 10 * kDayMs;
    d.state->store.with([&](core::Store& s) {
      ASSERT_TRUE(s.record_snapshot({old, "{}", std::nullopt, {}}));
      ASSERT_TRUE(s.record_snapshot({old + 60'000, "{}", std::nullopt, {}}));
    });
    make_preview_and_offer(*d.state);

    auto reply = d.start_scan();
    ASSERT_TRUE(reply.ok()) << reply.text();
    auto report = core::parse_strict(reply.text()).value();

    // Events in order: start, the stages, end, the new report.
    auto names = d.names();
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names.front(), "scan-running");
    EXPECT_EQ(names[names.size() - 2], "scan-running");
    EXPECT_EQ(names.back(), "report-changed");
    EXPECT_EQ(d.payloads("scan-running"), (std::vector<core::Json>{true, false}));
    EXPECT_EQ(d.payloads("report-changed").back(), (core::Json{{"auto", false}}));
    EXPECT_EQ(d.stages(), (std::vector<std::string>{"agents", "repositories", "git_status", "processes", "measuring",
                                                    "assessing", "devices"}));
    // Every build output, scratch folder and cache assessed was sent once, and only those.
    std::multiset<std::string> sent, listed;
    for (const auto& p : d.payloads("scan-progress")) {
      for (const auto& item : p["items"]) sent.insert(item["path"].get<std::string>());
    }
    const auto& r = report;
    for (const char* list : {"artifacts", "scratch", "caches"}) {
      for (const auto& item : r[list]) listed.insert(item["path"].get<std::string>());
    }
    EXPECT_EQ(sent, listed);
    EXPECT_FALSE(scan_state().has_value());
    auto bars = d.app.progress_history();
    ASSERT_FALSE(bars.empty());
    EXPECT_EQ(bars.front().second.form, shell::ProgressForm::indeterminate);
    EXPECT_EQ(bars.back().second.form, shell::ProgressForm::none);

    // Files, snapshot and kept state.
    for (const char* file : {"summary.json", "orphans.json", "last-scan.json"}) {
      EXPECT_TRUE(fs::is_regular_file(d.state->data_dir / file)) << file;
    }
    EXPECT_TRUE(core::parse_strict(testkit::read_file(d.state->data_dir / "orphans.json")).value().is_array());
    auto snapshots = d.snapshots();
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[1].at, r["generated_at_ms"].get<std::int64_t>());
    EXPECT_EQ(last_report(*d.state)->generated_at_ms, r["generated_at_ms"].get<std::int64_t>());
    EXPECT_FALSE(has_preview(*d.state));
    EXPECT_FALSE(has_offer(*d.state));
    const fs::path first_artifact = r["artifacts"][0]["path"].get<std::string>();
    EXPECT_TRUE(d.state->revealable.with([&](const auto& set) { return set.contains(first_artifact); }));
    EXPECT_NE(last_log_line(manifest_->home).find(R"("kind":"scan")"), std::string::npos);
    ASSERT_TRUE(d.app.tray());
    EXPECT_NE(d.app.tray()->tooltip, "Quorvel");
  });
}

TEST_F(DesktopScan, TheSameRootsInAnotherOrderHaveTheSameScope) {
  in_home([&](Desktop& d) {
    std::vector<fs::path> roots = manifest_->roots;
    roots.push_back(manifest_->home / "Documents");
    fs::create_directories(roots.back());
    for (int turn = 0; turn < 2; ++turn) {
      d.state->settings.with([&](Settings& s) { s.roots = roots; });
      ASSERT_TRUE(d.start_scan().ok());
      std::reverse(roots.begin(), roots.end());
    }
    auto snapshots = d.snapshots();
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[0].scope_json, snapshots[1].scope_json);
    EXPECT_NE(snapshots[0].scope_json.find(R"({"dev_caches":true,"roots":[)"), std::string::npos);
  });
}

TEST_F(DesktopScan, ACancelledScanLeavesTheEarlierReportPreviewsAndOffer) {
  in_home([&](Desktop& d) {
    ASSERT_TRUE(d.start_scan().ok());
    const std::int64_t kept = last_report(*d.state)->generated_at_ms;
    const std::string summary = testkit::read_file(d.state->data_dir / "summary.json");
    make_preview_and_offer(*d.state);
    // The interface's cancel button, pressed as soon as the scan is announced.
    d.app.set_event_sink([&](const shell::SentEvent& e) {
      if (e.event == "scan-running" && e.payload == "true") d.state->cancel_scans();
    });

    auto reply = d.start_scan();
    EXPECT_FALSE(reply.ok());
    EXPECT_EQ(reply.text(), "operation was cancelled");
    EXPECT_EQ(d.payloads("scan-running").back(), false);
    EXPECT_EQ(d.names().back(), "scan-running");
    EXPECT_EQ(last_report(*d.state)->generated_at_ms, kept);
    EXPECT_TRUE(has_preview(*d.state));
    EXPECT_TRUE(has_offer(*d.state));
    EXPECT_EQ(testkit::read_file(d.state->data_dir / "summary.json"), summary);
    EXPECT_EQ(d.snapshots().size(), 1u);
    EXPECT_FALSE(scan_state().has_value());
    const std::string logged = last_log_line(manifest_->home);
    EXPECT_NE(logged.find(R"("error":"operation was cancelled","kind":"scan_failed")"), std::string::npos) << logged;
  });
}

TEST_F(DesktopScan, RefusedScansDoNothing) {
  in_home([&](Desktop& d) {
    d.state->settings.with([](Settings& s) { s.roots.clear(); });
    auto reply = d.start_scan();
    EXPECT_EQ(reply.text(), "Choose at least one folder to scan.");
    EXPECT_TRUE(d.app.events().empty());

    d.state->settings.with([&](Settings& s) { s.roots = manifest_->roots; });
    auto cleanup = d.state->begin(Job::Other);
    ASSERT_TRUE(cleanup);
    auto unattended = scan(d.app, true);
    EXPECT_FALSE(unattended);
    EXPECT_EQ(unattended ? std::string() : unattended.error(), kBusyText);
    d.app.run_pending();
    EXPECT_TRUE(d.app.events().empty());
    EXPECT_FALSE(cleanup->is_cancelled());
    d.state->end();
    EXPECT_FALSE(fs::exists(d.state->data_dir / "summary.json"));
  });
}

TEST_F(DesktopScan, AnUnattendedScanSaysSo) {
  in_home([&](Desktop& d) {
    auto report = scan(d.app, true);
    ASSERT_TRUE(report) << report.error();
    d.app.run_pending();
    EXPECT_EQ(d.payloads("report-changed").back(), (core::Json{{"auto", true}}));
    EXPECT_EQ(last_report(*d.state)->generated_at_ms, report->generated_at_ms);
  });
}

// A small home with two Android virtual devices and stand-ins for the SDK's emulator and adb:
// the emulator ends at once, so each read fails quickly and the scan goes on.
class EmulatorScan : public ::testing::Test {
 protected:
  EmulatorScan() {
    for (const char* program : {"emulator/emulator", "platform-tools/adb"}) {
      fs::create_directories((sdk_ / program).parent_path());
      fs::copy_file(testkit::standin_program(), sdk_ / program);
      fs::permissions(sdk_ / program, fs::perms::owner_all);
    }
    for (const std::string name : {"First_API_34", "Second_API_34"}) add_avd(name);
    fs::create_directories(home_ / "code");
  }

  void add_avd(const std::string& name) {
    const fs::path folder = home_ / ".android/avd" / (name + ".avd");
    testkit::write_file(folder / "config.ini", "");
    testkit::write_file(home_ / ".android/avd" / (name + ".ini"),
                        "avd.ini.encoding=UTF-8\npath=" + folder.string() + "\ntarget=android-34\n");
  }

  // The emulators the scan started, by the name after "-avd", from the stand-ins' records (one
  // a line, fields ended by NUL: the program's name, the count of arguments, the arguments...).
  std::vector<std::string> started() const {
    std::vector<std::string> out;
    if (!fs::exists(record_)) return out;
    std::istringstream lines(testkit::read_file(record_));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream in(line);
      for (std::string f; std::getline(in, f, '\0');) fields.push_back(f);
      if (fields.empty() || fields[0] != "emulator") continue;
      auto avd = std::find(fields.begin(), fields.end(), "-avd");
      if (avd != fields.end() && avd + 1 != fields.end()) out.push_back(*(avd + 1));
    }
    return out;
  }

  void scan_with_setting(bool setting, bool asked, std::vector<std::string>& stages, ScanSeams seams = {}) {
    testkit::check_with_own_processes([&] {
      testkit::ScopedEnv home_env("HOME", home_.home().c_str());
      Desktop d(home_.home(), home_ / "data", {home_ / "code"}, seams);
      d.state->settings.with([&](Settings& s) { s.read_closed_emulators = setting; });
      auto reply = d.start_scan(asked);
      EXPECT_TRUE(reply.ok()) << reply.text();
      stages = d.stages();
      testkit::write_file(dir_ / "stages", stages.empty() ? "" : stages.front());
    });
    stages = {fs::exists(dir_ / "stages") ? testkit::read_file(dir_ / "stages") : ""};
  }

  testkit::TempHome home_;
  testkit::TempDir dir_{"quorvel-emulator-scan"};
  fs::path record_ = dir_ / "record";
  fs::path sdk_ = home_ / "Android/Sdk";
  testkit::ScopedEnv record_env_{"STANDIN_RECORD", record_.c_str()};
};

TEST_F(EmulatorScan, OnlyAnAskedScanWithTheSettingOnReadsThemFirst) {
  struct Case {
    bool setting;
    bool asked;
    bool reads;
  };
  for (const Case& c : {Case{false, true, false}, Case{true, false, false}, Case{true, true, true}}) {
    fs::remove(record_);
    std::vector<std::string> stages;
    scan_with_setting(c.setting, c.asked, stages);
    EXPECT_EQ(stages.front(), c.reads ? "emulators" : "agents") << c.setting << c.asked;
    EXPECT_EQ(started(), c.reads ? (std::vector<std::string>{"First_API_34", "Second_API_34"})
                                 : std::vector<std::string>{})
        << c.setting << c.asked;
  }
}

// The bug: with "Read apps on closed emulators" on and adb unable to reach its server, a scan of
// two emulators took 522 s, each read waiting out Android's whole start.
TEST_F(EmulatorScan, AnAdbThatCantReachItsServerHoldsTheScanForSecondsOnly) {
  const fs::path rules = dir_ / "rules";
  testkit::write_file(rules, "emulator\t*\t0\t\t\t60000\n"
                             "adb\t*\t1\t\t* daemon not running; starting now at tcp:5037\\nerror: cannot connect to daemon\\n\n");
  testkit::ScopedEnv rules_env("STANDIN_RULES", rules.c_str());
  const auto began = std::chrono::steady_clock::now();
  std::vector<std::string> stages;
  scan_with_setting(true, true, stages);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(90));
  EXPECT_EQ(stages.front(), "emulators");
  EXPECT_EQ(started(), (std::vector<std::string>{"First_API_34", "Second_API_34"}));
  const auto remembered = devices::memory::Memory::load(ops::emulator::memory_path(home_ / "data"));
  for (const char* name : {"First_API_34", "Second_API_34"}) {
    ASSERT_TRUE(remembered.failures.contains(name)) << name;
    EXPECT_EQ(remembered.failures.at(name).why, "adb failed: error: cannot connect to daemon") << name;
  }
}

// The bug: with adb calling every emulator "device offline", a scan's reads waited out Android's
// start, then 20 s more for the emulator adb could not ask to quit: 81 s for three emulators
// where the scan allows 60. The reads together keep to the time they are given (here 2 s), the
// emulator still starting then ended at once.
TEST_F(EmulatorScan, EmulatorsAdbCallsOfflineKeepTheScanToItsTime) {
  add_avd("Third_API_34");
  const fs::path rules = dir_ / "rules";
  testkit::write_file(rules, "emulator\t*\t0\t\t\t60000\n"
                             "adb\t*\t1\t\terror: device offline\\n\n");
  testkit::ScopedEnv rules_env("STANDIN_RULES", rules.c_str());
  ScanSeams seams;
  seams.emulators = 2s;
  const auto began = std::chrono::steady_clock::now();
  std::vector<std::string> stages;
  scan_with_setting(true, true, stages, seams);
  const auto took = std::chrono::steady_clock::now() - began;
  // The 2 s, the 3 s an emulator is given to end after SIGTERM at most, and the scan itself.
  EXPECT_LT(took, 10s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_EQ(stages.front(), "emulators");
  EXPECT_EQ(started(), std::vector<std::string>{"First_API_34"});
  const auto remembered = devices::memory::Memory::load(ops::emulator::memory_path(home_ / "data"));
  ASSERT_TRUE(remembered.failures.contains("First_API_34"));
  EXPECT_EQ(remembered.failures.at("First_API_34").why, "the emulator did not finish starting in time");
}

}  // namespace scan_with_test
}  // namespace quorvel::desktop::commands
