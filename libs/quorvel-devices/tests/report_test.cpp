// The JSON of the device records: every key in its place, null for an absent value, [] for an
// empty list, and a path that is not UTF-8 failing the whole write.
#include <gtest/gtest.h>

#include "quorvel/devices/report.h"

namespace quorvel::devices {
namespace report_test {

namespace fs = std::filesystem;

// Every field but the id keeps its default, so a test that sets nothing more shows how an
// untouched App is written.
App app_with_id(std::string id) {
  App app;
  app.id = std::move(id);
  return app;
}

// Passing std::nullopt for file is how a test asks for null under that key; the parameter has no
// default, so each caller has to decide.
ProjectMatch project(fs::path root, std::string name, std::optional<fs::path> file, bool exists) {
  ProjectMatch m;
  m.root = std::move(root);
  m.name = std::move(name);
  m.file = std::move(file);
  m.exists = exists;
  return m;
}

// Finishing consumes the writer, hence the std::move. A failed write is recorded with EXPECT_TRUE,
// which lets the test go on, so the function then returns an empty string instead of reading a
// result that holds no text.
template <class T>
std::string json_of(const T& record) {
  core::JsonWriter w;
  write_json(w, record);
  auto text = std::move(w).finish();
  EXPECT_TRUE(text.has_value());
  return text ? *text : std::string();
}

// The reverse of json_of: a failed write is the wanted outcome and gives its message. If the write
// succeeds, the text comes back behind "written: ", so the comparison fails and prints what was
// written.
template <class T>
std::string failure_of(const T& record) {
  core::JsonWriter w;
  write_json(w, record);
  auto text = std::move(w).finish();
  return text ? std::string("written: ") + *text : text.error().message();
}

TEST(DeviceReportJson, AppWithOnlyAnIdWritesEveryKeyAsNull) {
  EXPECT_EQ(json_of(app_with_id("com.acme.shop")),
            R"({"id":"com.acme.shop","name":null,"version":null,"bytes":null,"data_bytes":null,)"
            R"("installed_ms":null,"debuggable":null,"project":null,"tool":null})");
}

TEST(DeviceReportJson, FullAppWithItsProject) {
  App app = app_with_id("com.acme.shop.debug");
  app.name = "Shop";
  app.version = "1.2";
  app.bytes = 10;
  // Zero, a negative time and false are values, not absences. They must come out as 0, -5 and
  // false; a writer that tested truthiness instead of presence would turn the first and last into
  // null.
  app.data_bytes = 0;
  app.installed_ms = -5;
  app.debuggable = false;
  app.project = project("/code/shop", "shop", "/code/shop/app/build.gradle", true);
  app.tool = "Expo Go";
  EXPECT_EQ(json_of(app),
            R"({"id":"com.acme.shop.debug","name":"Shop","version":"1.2","bytes":10,"data_bytes":0,)"
            R"("installed_ms":-5,"debuggable":false,"project":{"root":"/code/shop","name":"shop",)"
            R"("file":"/code/shop/app/build.gradle","exists":true},"tool":"Expo Go"})");
  EXPECT_EQ(json_of(project("/x/shop", "shop", std::nullopt, false)),
            R"({"root":"/x/shop","name":"shop","file":null,"exists":false})");
}

TEST(DeviceReportJson, AppsReadIsTaggedByKind) {
  // Each alternative converts to AppsRead when the array is built, so json_of is called with
  // AppsRead every time and the kind tag has to come from the alternative held.
  const struct {
    AppsRead read;
    const char* json;
  } cases[] = {
      {apps_read::Disk{}, R"({"kind":"disk"})"},
      {apps_read::Never{}, R"({"kind":"never"})"},
      {apps_read::Live{.at_ms = 1700000000000}, R"({"kind":"live","at_ms":1700000000000})"},
      {apps_read::Earlier{.at_ms = 5, .started = true}, R"({"kind":"earlier","at_ms":5,"started":true})"},
      {apps_read::Unreadable{.why = "adb could not list the apps"},
       R"({"kind":"unreadable","why":"adb could not list the apps"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_of(c.read), c.json);
}

// Five fields are set and the rest show the defaults: bytes starts at 0 while snapshot_bytes
// starts absent, state starts as off and apps_read as never.
TEST(DeviceReportJson, DeviceWithoutAppsWritesAnEmptyList) {
  Device device;
  device.id = "emulator:Pixel_7";
  device.kind = DeviceKind::emulator;
  device.platform = Platform::android;
  device.name = "Pixel 7";
  device.os = "Android 14";
  EXPECT_EQ(json_of(device),
            R"({"id":"emulator:Pixel_7","kind":"emulator","platform":"android","name":"Pixel 7",)"
            R"("os":"Android 14","model":null,"path":null,"bytes":0,"state":"off","last_used_ms":null,)"
            R"("apps":[],"apps_read":{"kind":"never"},"runtime":null,"launched_from":null,)"
            R"("snapshot_bytes":null,"definition":null,"read_error":null})");
}

TEST(DeviceReportJson, FullDeviceAndRuntimeInAReport) {
  DeviceReport report;
  // The reference points into the vector, so it is good only while no further device is added;
  // this test adds just one.
  Device& d = report.devices.emplace_back();
  d.id = "simulator:ABC";
  d.kind = DeviceKind::simulator;
  d.platform = Platform::visionos;
  d.name = "Apple Vision Pro";
  d.os = "visionOS 1.0";
  d.model = "Apple Vision Pro 4K";
  d.path = "/Users/a/Devices/ABC/data";
  d.bytes = 4096;
  d.state = DeviceState::unavailable;
  d.last_used_ms = 1;
  d.apps = {app_with_id("a.b")};
  d.apps_read = apps_read::Disk{};
  d.runtime = "com.apple.CoreSimulator.SimRuntime.xrOS-1-0";
  d.launched_from = "/l";
  d.snapshot_bytes = 7;
  d.definition = "/d.ini";
  d.read_error = "gone";
  // build and last_used_ms stay unset, so the expected text has null for both among the filled
  // keys.
  SimRuntime& r = report.runtimes.emplace_back();
  r.id = "R1";
  r.identifier = "com.apple.CoreSimulator.SimRuntime.iOS-17-2";
  r.platform = Platform::ios;
  r.name = "iOS 17.2";
  r.bytes = 9;
  r.devices = 2;
  r.deletable = true;
  const auto text = to_json_text(report);
  // ASSERT, not EXPECT: the next check reads the text, which a failed write doesn't have.
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text,
            R"({"devices":[{"id":"simulator:ABC","kind":"simulator","platform":"visionos",)"
            R"("name":"Apple Vision Pro","os":"visionOS 1.0","model":"Apple Vision Pro 4K",)"
            R"("path":"/Users/a/Devices/ABC/data","bytes":4096,"state":"unavailable","last_used_ms":1,)"
            R"("apps":[{"id":"a.b","name":null,"version":null,"bytes":null,"data_bytes":null,)"
            R"("installed_ms":null,"debuggable":null,"project":null,"tool":null}],)"
            R"("apps_read":{"kind":"disk"},"runtime":"com.apple.CoreSimulator.SimRuntime.xrOS-1-0",)"
            R"("launched_from":"/l","snapshot_bytes":7,"definition":"/d.ini","read_error":"gone"}],)"
            R"("runtimes":[{"id":"R1","identifier":"com.apple.CoreSimulator.SimRuntime.iOS-17-2",)"
            R"("platform":"ios","name":"iOS 17.2","build":null,"bytes":9,"last_used_ms":null,)"
            R"("devices":2,"deletable":true}]})");
  EXPECT_EQ(*to_json_text(DeviceReport{}), R"({"devices":[],"runtimes":[]})");
}

TEST(DeviceReportJson, PathThatIsNotUtf8FailsTheWholeWrite) {
  // The byte 0xFF never occurs in UTF-8. A hex escape runs on over all hex digits that follow, and
  // it ends here because the letter o is not one.
  const fs::path bad = std::string("/code/sh\xffop");
  const std::string expected = "serialization error: path contains invalid UTF-8 characters";
  EXPECT_EQ(failure_of(project(bad, "shop", std::nullopt, true)), expected);
  EXPECT_EQ(failure_of(project("/ok", "shop", bad, true)), expected);

  // Deep inside a report: an app's project file on the second device.
  DeviceReport report;
  // The first device has no bad path, so the error has to come through after a record that could
  // be written.
  report.devices.emplace_back().id = "simulator:A";
  App app = app_with_id("a.b");
  app.project = project(bad, "shop", std::nullopt, true);
  report.devices.emplace_back().apps.push_back(app);
  const auto text = to_json_text(report);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(), expected);

  // The three members share one type, so their member pointers can sit in one list. Each round
  // starts with a fresh Device, leaving one bad path at a time.
  for (auto field : {&Device::path, &Device::launched_from, &Device::definition}) {
    Device device;
    device.*field = bad;
    EXPECT_EQ(failure_of(device), expected);
  }
}

TEST(DeviceReportNames, PlatformsAndStates) {
  const struct {
    Platform platform;
    const char* json;
    const char* display;
  } platforms[] = {{Platform::ios, "ios", "iOS"},
                   {Platform::watchos, "watchos", "watchOS"},
                   {Platform::tvos, "tvos", "tvOS"},
                   {Platform::visionos, "visionos", "visionOS"},
                   {Platform::android, "android", "Android"}};
  for (const auto& p : platforms) {
    EXPECT_EQ(json_name(p.platform), p.json);
    EXPECT_EQ(display_name(p.platform), p.display);
  }
  EXPECT_EQ(json_name(DeviceKind::phone), "phone");
  EXPECT_EQ(json_name(DeviceState::running), "running");
}

}  // namespace
}  // namespace quorvel::devices
