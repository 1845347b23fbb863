// Connected Apple devices: devicectl run through a stand-in xcrun that writes its answer into
// the file after --json-output, with nothing of ours left in the temporary folder afterwards;
// the device and app readers over tables of records; and the version use reading its paired
// devices through devicectl by default.
#include <gtest/gtest.h>

#include <thread>

#include "quorvel/devices/apple_phones.h"
#include "quorvel/devices/version_use.h"
#include "tool_root.h"

namespace quorvel::devices::phones {
namespace apple_phones_test {

namespace fs = std::filesystem;
using core::Json;
using testkit::ToolRoot;

// Lists the names directly inside `folder`, without going deeper. The tests only ask whether the
// result is empty, so the unspecified order of directory_iterator doesn't matter. A missing folder
// throws rather than giving an empty list.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().native());
  return out;
}

// Runs devicectl against a scripted xcrun, with TMPDIR pointing at a folder made for this test
// alone. That makes an empty tmp_ after a call proof that the call cleaned up after itself.
class Devicectl : public ::testing::Test {
 protected:
  void SetUp() override { tr_.standin("xcrun"); }

  // devicectl called with `args` writes `json` as its answer and exits with `status`.
  void answer(const std::string& args, std::string_view json, const char* status = "0") {
    // The counter gives each reply a file of its own, so a test can script several answers without
    // one overwriting another.
    const fs::path reply = tr_.dir() / ("reply-" + std::to_string(++replies_) + ".json");
    testkit::write_file(reply, json);
    // The `*` covers what differs from call to call: the path of the output file, and the --quiet
    // that follows it.
    tr_.rule({"xcrun", "devicectl " + args + " --json-output *", status, "", "", "", reply.native()});
  }

  ToolRoot tr_;
  testkit::TempDir tmp_{"quorvel-tmpdir"};
  // Must stay declared after tmp_: its initialiser reads tmp_'s path, and members are built in
  // order of declaration and destroyed in reverse.
  testkit::ScopedEnv tmpdir_{"TMPDIR", tmp_.path().native()};
  int replies_ = 0;
  core::CancellationToken token_;
};

TEST_F(Devicectl, AnswerReadFromAPrivateFileThatIsRemoved) {
  answer("list devices", R"({"result":{"devices":[]}})");
  const auto got = devicectl({"list", "devices"}, token_);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Json::parse(R"({"result":{"devices":[]}})"));
  const auto runs = tr_.runs();
  ASSERT_EQ(runs.size(), 1u);
  const auto& args = runs[0].args;
  // Four fixed arguments, then the output path, then --quiet. The path at index 4 differs on each
  // run, so it is left out of the list comparison and checked by its parts below.
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ((std::vector<std::string>{args[0], args[1], args[2], args[3], args[5]}),
            (std::vector<std::string>{"devicectl", "list", "devices", "--json-output", "--quiet"}));
  // The file lies in a folder of its own inside the temporary folder, not in the shared one.
  const fs::path output(args[4]);
  EXPECT_EQ(output.parent_path().parent_path(), tmp_.path());
  // rfind with position 0 can only match at the start, so this is a prefix test; the rest of the
  // folder's name is free to vary.
  EXPECT_EQ(output.parent_path().filename().native().rfind("quorvel-devicectl-", 0), 0u);
  // The private folder must be gone too, not just the answer file inside it.
  EXPECT_TRUE(entries(tmp_.path()).empty());
}

TEST_F(Devicectl, NothingWhenTheRunOrTheFileFails) {
  // The first two cases leave valid JSON behind and still must give nothing: how the run ended
  // counts before the file's contents. The other three end with status 0 and fail on the file
  // alone.
  const struct {
    const char* what;
    const char* json;  // none: the stand-in writes no file
    const char* status;
  } cases[] = {
      {"exit 1 after writing JSON", R"({"result":{"devices":[]}})", "1"},
      {"killed after writing JSON", R"({"result":{"devices":[]}})", "signal:9"},
      {"exit 0 without a file", nullptr, "0"},
      {"exit 0 with a file that is not JSON", "devicectl: error", "0"},
      {"exit 0 with an empty file", "", "0"},
  };
  for (const auto& c : cases) {
    // Empties the rules of the case before, which match the same command, so that only this case's
    // rule can answer.
    testkit::write_file(tr_.dir() / "rules.tsv", "");
    // A null `json` and an empty one are different cases: null scripts a run that writes no file,
    // while "" goes through answer() and yields a file of zero bytes.
    if (c.json) answer("list devices", c.json, c.status);
    else tr_.rule({"xcrun", "devicectl list devices *", c.status, ""});
    EXPECT_EQ(devicectl({"list", "devices"}, token_), std::nullopt) << c.what;
    EXPECT_TRUE(entries(tmp_.path()).empty()) << c.what;
  }
  fs::remove(tr_.bin() / "xcrun");
  EXPECT_EQ(devicectl({"list", "devices"}, token_), std::nullopt) << "no xcrun";
  EXPECT_TRUE(entries(tmp_.path()).empty());
}

// A bug this guards against: the answer file was named after the process and the millisecond in
// the shared temporary folder, so two calls at once could read each other's answer.
TEST_F(Devicectl, CallsAtOnceEachReadTheirOwnAnswer) {
  // Each answer names the question it belongs to, so a mixed-up file shows as the wrong `which`,
  // and a file removed too early shows as no answer.
  answer("list devices", R"({"which":"devices"})");
  answer("device info apps --device D", R"({"which":"apps"})");
  int wrong = 0;
  std::thread other([&] {
    for (int i = 0; i < 20; ++i) {
      const auto got = devicectl({"device", "info", "apps", "--device", "D"}, token_);
      if (!got || (*got)["which"] != "apps") ++wrong;
    }
  });
  // The same number of calls runs on this thread while the other one works, so that the two
  // commands overlap many times within one process.
  for (int i = 0; i < 20; ++i) {
    const auto got = devicectl({"list", "devices"}, token_);
    if (!got || (*got)["which"] != "devices") ++wrong;
  }
  // The thread uses locals of this test by reference, so it has to finish before `wrong` is read
  // and before those locals go away.
  other.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(entries(tmp_.path()).empty());
}

Json device_list(Json devices) { return Json{{"result", {{"devices", std::move(devices)}}}}; }

// A record in the newer layout, with everything under `properties`. Name, model and version are
// fixed, so a test varies only the four values that decide whether a device is kept and on which
// platform.
Json modern(std::string id, std::string reality, std::string connection, std::string platform) {
  return Json{{"identifier", id},
              {"properties",
               {{"hardware", {{"reality", reality}, {"platform", platform}, {"marketingName", "iPad Air"}}},
                {"connection", {{"state", connection}}},
                {"state", {{"name", "Anna's iPad"}}},
                {"software", {{"osVersionNumber", {{"stringValue", "17.2"}}}}}}}};
}

TEST(AppleDevices, OnlyConnectedPhysicalDevicesOfAKnownPlatform) {
  // Each rejected record fails on one value only: SIM is virtual, PAIRED is disconnected, MAC has
  // a platform that isn't reported. The iPad that remains has platform iPadOS, which is folded
  // into Platform::ios.
  const auto got = parse_apple_devices(device_list(Json::array({
      modern("SIM", "virtual", "connected", "iOS"),
      modern("PAIRED", "physical", "disconnected", "iOS"),
      modern("IPAD", "physical", "connected", "iPadOS"),
      modern("MAC", "physical", "connected", "macOS"),
  })));
  EXPECT_EQ(got, (std::vector<AppleDevice>{{"IPAD", "Anna's iPad", "iPad Air", "17.2", Platform::ios}}));
}

TEST(AppleDevices, ReaderCases) {
  // The older layout, read through the second pointers.
  const Json older = {{"identifier", "W"},
                      {"hardwareProperties", {{"reality", "physical"}, {"platform", "watchOS"}, {"marketingName", "Watch"}}},
                      {"connectionProperties", {{"tunnelState", "connected"}}},
                      {"deviceProperties", {{"name", "Wrist"}, {"osVersionNumber", "10.2"}}}};
  // Losing the name or the version doesn't lose the device. Without `state` the identifier "N"
  // serves as the name, and with `software` a number the version is simply absent.
  Json no_name = modern("N", "physical", "connected", "xrOS");
  no_name["properties"].erase("state");
  no_name["properties"]["software"] = 7;
  // The identifier is the one field here with no substitute: a record that lacks it, or has a
  // number in its place, is dropped.
  Json no_id = modern("X", "physical", "connected", "iOS");
  no_id.erase("identifier");
  Json number_id = modern("X", "physical", "connected", "iOS");
  number_id["identifier"] = 12;
  // A first pointer that gives no string falls back to the second.
  Json mixed = modern("T", "physical", "connected", "tvOS");
  // The fallback works field by field: only `reality` comes from the older key, while platform,
  // name and version of the same record are still read from `properties`.
  mixed["properties"]["hardware"]["reality"] = 1;
  mixed["hardwareProperties"] = {{"reality", "physical"}};
  // The string and the number in the list are skipped without ending the read, and the devices
  // kept stay in input order: W, N, T.
  const auto got = parse_apple_devices(device_list(Json::array({older, no_name, no_id, number_id, mixed, "odd", 3})));
  EXPECT_EQ(got, (std::vector<AppleDevice>{{"W", "Wrist", "Watch", "10.2", Platform::watchos},
                                           {"N", "N", "iPad Air", std::nullopt, Platform::visionos},
                                           {"T", "Anna's iPad", "iPad Air", "17.2", Platform::tvos}}));

  // Wrong shapes at each level: a null root, an array root, `devices` as an object and `result` as
  // a number. Each gives an empty list instead of an exception.
  for (const Json& none : {Json(), Json::array(), Json{{"result", {{"devices", Json::object()}}}}, Json{{"result", 1}}}) {
    EXPECT_TRUE(parse_apple_devices(none).empty()) << none.dump();
  }
}

std::vector<std::string> ids(const std::vector<App>& apps) {
  std::vector<std::string> out;
  for (const auto& a : apps) out.push_back(a.id);
  return out;
}

Json app_list(Json apps) { return Json{{"result", {{"apps", std::move(apps)}}}}; }

TEST(AppleApps, DeveloperMarkingAndIds) {
  // In this list some records carry builtByDeveloper, and only the boolean true keeps an app:
  // false, null, the text "true" and a missing key all drop it. Safari goes for that reason,
  // though its id is kept in the unmarked list below.
  const Json mixed = app_list(Json::array({
      {{"bundleIdentifier", "com.apple.mobilesafari"}, {"name", "Safari"}},
      {{"bundleIdentifier", "com.acme.shop"}, {"builtByDeveloper", true}, {"name", "Shop"}, {"version", "1.2"}},
      {{"bundleIdentifier", "com.acme.other"}, {"builtByDeveloper", false}},
      {{"bundleIdentifier", "com.acme.null"}, {"builtByDeveloper", nullptr}},
      {{"bundleIdentifier", "com.acme.text"}, {"builtByDeveloper", "true"}},
      {{"bundleIdentifier", "com.acme.plain"}, {"builtByDeveloper", true}, {"name", 5}, {"version", nullptr}},
  }));
  EXPECT_EQ(ids(parse_apple_apps(mixed)), (std::vector<std::string>{"com.acme.shop", "com.acme.plain"}));
  const auto apps = parse_apple_apps(mixed);
  App shop;
  shop.id = "com.acme.shop";
  shop.name = "Shop";
  shop.version = "1.2";
  EXPECT_EQ(apps[0], shop);
  // The name was the number 5. A field of the wrong type is left empty, and the app itself stays.
  EXPECT_EQ(apps[1].name, std::nullopt);

  // No record here has the marking, so the shape of the id decides alone. "nodot" has a single
  // part, "1com.acme" starts with a digit, "com..acme" has an empty part and 42 is no string; both
  // well-formed ids stay, Apple's included.
  const Json unmarked = app_list(Json::array({
      {{"bundleIdentifier", "com.apple.mobilesafari"}},
      {{"bundleIdentifier", "nodot"}},
      {{"bundleIdentifier", "1com.acme"}},
      {{"bundleIdentifier", "com..acme"}},
      {{"bundleIdentifier", 42}},
      {{"name", "no id"}},
      "odd",
      {{"bundleIdentifier", "io.appium.settings"}},
  }));
  EXPECT_EQ(ids(parse_apple_apps(unmarked)), (std::vector<std::string>{"com.apple.mobilesafari", "io.appium.settings"}));
  EXPECT_TRUE(parse_apple_apps(Json{{"result", {{"apps", Json::object()}}}}).empty());
  EXPECT_TRUE(parse_apple_apps(Json::array()).empty());
}

// The version use asks devicectl for the paired devices by default.
TEST_F(Devicectl, VersionUseRecordsAPairedDevice) {
  const fs::path home = tr_.dir() / "home";  // HOME names it
  fs::create_directories(home / "Library/Developer/Xcode");
  constexpr std::int64_t kNow = 1'767'225'600'000;
  // The record counts seconds from 2001 while kNow is in Unix milliseconds, so the offset is
  // subtracted in milliseconds and the division comes last, giving 788'832'000.
  const std::int64_t since_2001 = (kNow - 86'400'000 - 978'307'200'000) / 1000;  // a day ago
  // This device is disconnected and has no identifier, so parse_apple_devices would drop it. The
  // version use still has to count it, as it needs only the platform, the version and the last
  // connection.
  Json paired = {{"properties",
                  {{"hardware", {{"reality", "physical"}, {"platform", "iOS"}}},
                   {"software", {{"osVersionNumber", {{"stringValue", "17.2"}}}}},
                   {"connection", {{"lastConnectionDate", since_2001}, {"state", "disconnected"}}}}}};
  answer("list devices", device_list(Json::array({paired})).dump());
  const VersionUse use = VersionUse::read(home, {}, kNow);
  // The version text "17.2" arrives split into numbers, {17, 2}.
  EXPECT_EQ(use.paired_devices, (std::vector<PairedDevice>{{"iOS", {17, 2}}}));
  EXPECT_TRUE(entries(tmp_.path()).empty());
}

}  // namespace
}  // namespace quorvel::devices::phones
