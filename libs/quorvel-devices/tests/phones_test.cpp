// Connected phones: Apple devices through a stand-in xcrun's devicectl documents, Android phones
// through a stand-in adb server and its recorded commands.
#include "quorvel/devices/phones.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "android_test.h"
#include "tool_root.h"

namespace quorvel::devices::phones {
namespace phones_test {

namespace fs = std::filesystem;
using test::Running;
using test::table_of;
using testkit::ToolRoot;

// Handed to discover as the current time, so the time stamps in its results can be compared
// exactly.
constexpr std::int64_t kNow = 1'750'000'000'000;

class PhonesTest : public ::testing::Test {
 protected:
  PhonesTest() {
    adb_ = root_.standin("adb", "sdk/platform-tools");
    root_.standin("xcrun");
  }

  void adb(const std::string& args, const std::string& out, int exit = 0, const std::string& sleep_ms = "") {
    std::vector<std::string> fields{"adb", args, std::to_string(exit), out};
    // The delay is the sixth field of a rule, so an empty fifth one is put in to keep it in place.
    if (!sleep_ms.empty()) fields.insert(fields.end(), {"", sleep_ms});
    root_.rule(fields);
  }
  void start_server() {
    server_ = std::make_unique<Running>(adb_, std::vector<std::string>{"-L", "tcp:5037", "fork-server", "server"});
  }
  // The runs of `program`, each as its arguments joined by blanks.
  std::vector<std::string> runs(std::string_view program) const {
    std::vector<std::string> out;
    for (const auto& r : root_.runs()) {
      if (r.name != program) continue;
      std::string line;
      for (const auto& a : r.args) line += (line.empty() ? "" : " ") + a;
      out.push_back(line);
    }
    return out;
  }
  // Calls the tested function with a process table made from the server's pid alone, or from no
  // pid when no server was started, so adb servers of the machine running the tests play no part.
  std::vector<Device> discover(const WantedApp& wanted, const core::CancellationToken& token = {}) {
    // It must come after the test's own rules, since it matches every adb call. closed_ keeps a
    // second discover in the same test from adding it again.
    if (!closed_) root_.rule({"adb", "*", "1", ""});  // anything not answered above fails
    closed_ = true;
    std::vector<std::uint32_t> pids;
    if (server_) pids.push_back(server_->pid());
    return phones::discover(table_of(pids), wanted, kNow, token);
  }

  ToolRoot root_;
  fs::path adb_;
  // Declared after root_, so it is destroyed first: the server is gone before the folder its
  // program lives in is removed.
  std::unique_ptr<Running> server_;
  bool closed_ = false;
};

// Only Android apps are filtered by this. The Apple test expects com.example.mine, which is not
// accepted here.
const WantedApp kWanted = [](std::string_view id) { return id == "com.wanted.app" || id == "io.appium.settings"; };

std::vector<std::string> ids(const Device& d) {
  std::vector<std::string> out;
  for (const App& a : d.apps) out.push_back(a.id);
  return out;
}

TEST_F(PhonesTest, NoServerAndNoXcodeMeanNoPhones) {
  // The answer would give a phone if adb were run, so an empty result shows that the missing
  // server alone holds discover back.
  adb("devices", "List of devices attached\\nR58M\\tdevice\\n");
  EXPECT_TRUE(discover(kWanted).empty());
  EXPECT_TRUE(root_.runs().empty());  // neither adb nor devicectl was asked
}

TEST_F(PhonesTest, AndroidSerialsPropertiesAndWantedApps) {
  // Of these eight serials three may remain: R58M, the network address and ok_serial.1, whose
  // extra text after the state is allowed. The others drop out as an emulator, for a state other
  // than "device", or for a slash or leading dash in the serial.
  adb("devices",
      "List of devices attached\\nemulator-5554\\tdevice\\nR58M\\tdevice\\n192.168.1.5:5555\\tdevice\\n"
      "ABC\\tunauthorized\\nXYZ\\toffline\\na/b\\tdevice\\n-evil\\tdevice\\nok_serial.1\\tdevice product:x\\n\\n");
  adb("-s R58M shell getprop ro.product.model", " Pixel 7 \\n");
  adb("-s R58M shell getprop ro.build.version.release", "14\\n");
  // The wanted ids are listed here in reverse of the order expected below, so the result has to be
  // sorted by id instead of keeping the phone's order.
  adb("-s R58M shell pm list packages -3",
      "package:com.unwanted.app\\npackage:io.appium.settings\\npackage:com.wanted.app\\npackage:x;reboot\\n");
  adb("-s R58M shell date +%z", "+0200");
  adb("-s R58M shell dumpsys package com.wanted.app",
      "  Package [com.wanted.app] (1):\\n    versionName=2.0\\n    lastUpdateTime=2024-06-14 10:20:30\\n");
  // A failure for one app must cost only that app's details; the id stays in the list and the
  // phone still counts as read.
  adb("-s R58M shell dumpsys package io.appium.settings", "", 1);
  // Both properties come back as a blank line. That must count as no answer, so the name falls
  // back to the serial, the model stays absent and the system is plain "Android".
  adb("-s 192.168.1.5:5555 shell getprop *", "\\n");
  adb("-s 192.168.1.5:5555 shell pm list packages -3", "", 1);
  adb("-s ok_serial.1 shell getprop *", "", 1);
  // An empty list with exit code 0 is a real answer, no apps, unlike the failed command for the
  // network phone above. The failing date command does no harm, as there is no install time to
  // convert.
  adb("-s ok_serial.1 shell pm list packages -3", "");
  adb("-s ok_serial.1 shell date +%z", "", 1);
  start_server();

  const std::vector<Device> phones = discover(kWanted);
  ASSERT_EQ(phones.size(), 3u);
  const Device& pixel = phones[0];
  EXPECT_EQ(pixel.id, "phone:android:R58M");
  EXPECT_EQ(pixel.kind, DeviceKind::phone);
  EXPECT_EQ(pixel.platform, Platform::android);
  EXPECT_EQ(pixel.name, "Pixel 7");
  EXPECT_EQ(pixel.model, "Pixel 7");
  EXPECT_EQ(pixel.os, "Android 14");
  EXPECT_EQ(pixel.state, DeviceState::running);
  EXPECT_EQ(pixel.last_used_ms, kNow);
  EXPECT_EQ(pixel.bytes, 0u);
  EXPECT_FALSE(pixel.path || pixel.runtime || pixel.launched_from || pixel.snapshot_bytes || pixel.definition ||
               pixel.read_error);
  EXPECT_EQ(pixel.apps_read, AppsRead(apps_read::Live{kNow}));
  EXPECT_EQ(ids(pixel), (std::vector<std::string>{"com.wanted.app", "io.appium.settings"}));
  EXPECT_EQ(pixel.apps[0].version, "2.0");
  // The phone prints local time. 10:20:30 read as UTC is 1,718,360,430 seconds, and the offset
  // +0200 takes off two hours, giving 08:20:30 UTC.
  EXPECT_EQ(pixel.apps[0].installed_ms, 1'718'360'430'000 - 2 * 3'600'000);
  EXPECT_EQ(pixel.apps[1].version, std::nullopt);  // its details failed: the id alone

  const Device& network = phones[1];
  EXPECT_EQ(network.id, "phone:android:192.168.1.5:5555");
  EXPECT_EQ(network.name, "192.168.1.5:5555");
  EXPECT_EQ(network.model, std::nullopt);
  EXPECT_EQ(network.os, "Android");
  EXPECT_EQ(network.apps_read, AppsRead(apps_read::Unreadable{std::string(kUnanswered)}));
  const Device& plain = phones[2];
  EXPECT_EQ(plain.id, "phone:android:ok_serial.1");
  EXPECT_EQ(plain.apps_read, AppsRead(apps_read::Live{kNow}));
  EXPECT_TRUE(plain.apps.empty());

  for (const std::string& r : runs("adb")) {
    // Searched for in each recorded command line, not just in the result: a refused serial or
    // package name must never reach adb or the phone's shell at all.
    for (const char* never : {"emulator-", "a/b", "-evil", "ABC", "XYZ", "com.unwanted.app", "x;reboot"}) {
      EXPECT_EQ(r.find(never), std::string::npos) << r;
    }
  }
  EXPECT_TRUE(runs("xcrun").empty());
}

// A server on another port was asked without it: every adb call started a lasting second server
// on 5037, which took the phones from the user's.
TEST_F(PhonesTest, EveryAdbCallCarriesTheServersPort) {
  // Cleared first, so a port already set where the tests run cannot make the check pass by
  // accident.
  testkit::ScopedEnv inherited("ANDROID_ADB_SERVER_PORT", nullptr);
  testkit::ScopedEnv vars("STANDIN_RECORD_VARS", "ANDROID_ADB_SERVER_PORT");
  adb("devices", "List of devices attached\\nR58M\\tdevice\\n");
  adb("-s R58M shell pm list packages -3", "package:com.wanted.app\\n");
  adb("-s R58M shell date +%z", "+0000");
  // Started by hand because start_server always uses 5037. The port has to be taken from this
  // command line for the calls to carry it.
  server_ = std::make_unique<Running>(adb_, std::vector<std::string>{"-L", "tcp:5999", "fork-server", "server"});
  ASSERT_EQ(discover(kWanted).size(), 1u);
  const auto recorded = root_.runs();
  // The properties and the app's details have no rule and fail through the catch-all, yet they are
  // recorded and counted: failing calls need the port as well.
  ASSERT_EQ(recorded.size(), 6u);  // devices, two properties, packages, date, one app's details
  for (const auto& r : recorded) EXPECT_EQ(r.vars, std::vector<std::string>{"ANDROID_ADB_SERVER_PORT=5999"});
}

TEST_F(PhonesTest, CancelledWhileReadingAPhone) {
  adb("devices", "List of devices attached\\nAAA\\tdevice\\nBBB\\tdevice\\n");
  adb("-s AAA shell getprop ro.product.model", "Pixel 7");
  adb("-s AAA shell pm list packages -3", "package:com.wanted.app\\npackage:io.appium.settings\\n");
  // Sleeps for a minute, far longer than the test needs, so that the cancel arrives while this
  // command is still running.
  adb("-s AAA shell dumpsys package *", "", 0, "60000");
  adb("-s BBB shell getprop ro.product.model", "Pixel 8");
  start_server();
  core::CancellationToken token;
  std::atomic<bool> done = false;
  // Waits until the details command shows up in the record and only then cancels, which fixes the
  // moment without guessing a delay. If discover returns before that, done ends the wait, so join
  // does not depend on the command having been seen.
  std::thread canceller([&] {
    safety::testing::wait_until([&] {
      for (const std::string& r : runs("adb")) {
        if (r.find("dumpsys") != std::string::npos) return true;
      }
      return done.load();
    });
    token.cancel();
  });
  const std::vector<Device> phones = discover(kWanted, token);
  done = true;
  canceller.join();

  ASSERT_EQ(phones.size(), 2u);
  EXPECT_EQ(phones[0].name, "Pixel 7");
  EXPECT_TRUE(phones[0].apps.empty());
  // The package list had already arrived with two wanted ids, but a read cut short is reported as
  // unanswered, with no apps, instead of as a partial list. The name read before the cancel is
  // kept.
  EXPECT_EQ(phones[0].apps_read, AppsRead(apps_read::Unreadable{std::string(kUnanswered)}));
  EXPECT_EQ(phones[1].name, "BBB");  // its commands are no longer run
  EXPECT_EQ(phones[1].os, "Android");
  EXPECT_EQ(phones[1].apps_read, AppsRead(apps_read::Unreadable{std::string(kUnanswered)}));
  for (const std::string& r : runs("adb")) EXPECT_EQ(r.find("BBB"), std::string::npos) << r;
}

TEST_F(PhonesTest, AppleDevicesFirst) {
  const fs::path devices = root_.dir() / "devices.json";
  testkit::write_file(devices, R"({"result":{"devices":[
    {"identifier":"00008110-A","properties":{"hardware":{"reality":"physical","platform":"iOS",
      "marketingName":"iPhone 15"},"connection":{"state":"connected"},"state":{"name":"Kim's iPhone"},
      "software":{"osVersionNumber":{"stringValue":"17.5"}}}},
    {"identifier":"00008110-B","properties":{"hardware":{"reality":"physical","platform":"watchOS"},
      "connection":{"state":"connected"},"state":{"name":"Watch"}}}]}})");
  const fs::path apps = root_.dir() / "apps.json";
  // Only the app marked builtByDeveloper is expected in the result; the store app must be dropped.
  testkit::write_file(apps, R"({"result":{"apps":[
    {"bundleIdentifier":"com.example.mine","name":"Mine","version":"1.0","builtByDeveloper":true},
    {"bundleIdentifier":"com.apple.store","name":"Store","builtByDeveloper":false}]}})");
  // The seventh field names the prepared document that serves as devicectl's JSON output. The
  // asterisk stands for the output path, which the test cannot know beforehand.
  root_.rule({"xcrun", "devicectl list devices --json-output *", "0", "", "", "", devices.string()});
  root_.rule({"xcrun", "devicectl device info apps --device 00008110-A --json-output *", "0", "", "", "",
              apps.string()});
  root_.rule({"xcrun", "devicectl device info apps --device 00008110-B --json-output *", "1", ""});
  adb("devices", "List of devices attached\\nR58M\\tdevice\\n");
  adb("-s R58M shell pm list packages -3", "");
  start_server();

  // Without CoreDevice or Xcode devicectl is never run.
  EXPECT_EQ(discover(kWanted).size(), 1u);
  EXPECT_TRUE(runs("xcrun").empty());

  // Creating this folder is the only change between the two calls, so it alone makes devicectl run
  // the second time.
  fs::create_directories(root_.root() / "Applications/Xcode.app");
  const std::vector<Device> phones = discover(kWanted);
  ASSERT_EQ(phones.size(), 3u);
  EXPECT_EQ(phones[0].id, "phone:00008110-A");
  EXPECT_EQ(phones[0].name, "Kim's iPhone");
  EXPECT_EQ(phones[0].os, "iOS 17.5");
  EXPECT_EQ(phones[0].model, "iPhone 15");
  EXPECT_EQ(ids(phones[0]), std::vector<std::string>{"com.example.mine"});
  EXPECT_EQ(phones[0].apps_read, AppsRead(apps_read::Live{kNow}));
  EXPECT_EQ(phones[1].id, "phone:00008110-B");
  EXPECT_EQ(phones[1].platform, Platform::watchos);
  // This device's document has no version, so the platform name stands alone without a trailing
  // blank.
  EXPECT_EQ(phones[1].os, "watchOS");
  EXPECT_EQ(phones[1].apps_read, AppsRead(apps_read::Unreadable{std::string(kUnanswered)}));
  EXPECT_EQ(phones[2].id, "phone:android:R58M");
}

TEST(PhoneSerial, Shapes) {
  for (const char* ok : {"R58M", "192.168.1.5:5555", "adb-R58M-abc._adb-tls-connect._tcp", "a_b.c"}) {
    EXPECT_TRUE(is_phone_serial(ok)) << ok;
  }
  // "-s" would be taken for an option by adb, and emulators are not phones. The rest are empty or
  // hold a character outside ASCII letters, digits, dots, colons, dashes and underscores.
  for (const char* bad : {"", "emulator-5554", "-s", "a/b", "a b", "a;b", "ü", "a\nb"}) {
    EXPECT_FALSE(is_phone_serial(bad)) << bad;
  }
}

}  // namespace
}  // namespace quorvel::devices::phones
