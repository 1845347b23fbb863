// Simulators and runtimes: runtime names, simctl's documents read strictly on their listed keys
// only, and the whole reading through a stand-in xcrun that answers simctl's two lists from
// reply files in a temporary system root.
#include <gtest/gtest.h>

#include <map>

#include "quorvel/core/plist.h"
#include "quorvel/devices/ios.h"
#include "tool_root.h"

namespace quorvel::devices::ios {
namespace ios_test {

namespace fs = std::filesystem;
using testkit::ToolRoot;

TEST(SimulatorRuntimes, RuntimeName) {
  // An empty `platform` means the family is not known, and the name is still built. For iOS-17-2
  // the part after the last dot is used: the first hyphen becomes a space and the next a dot,
  // giving "iOS 17.2". xrOS is the family that is renamed, to visionOS.
  const struct {
    const char* identifier;
    std::optional<Platform> platform;
    const char* name;
  } cases[] = {
      {"com.apple.CoreSimulator.SimRuntime.iOS-17-2", Platform::ios, "iOS 17.2"},
      {"com.apple.CoreSimulator.SimRuntime.watchOS-10-0", Platform::watchos, "watchOS 10.0"},
      {"com.apple.CoreSimulator.SimRuntime.tvOS-17", Platform::tvos, "tvOS 17"},
      {"com.apple.CoreSimulator.SimRuntime.xrOS-1-0", Platform::visionos, "visionOS 1.0"},
      {"com.apple.CoreSimulator.SimRuntime.visionOS-2-0-1", Platform::visionos, "visionOS 2.0.1"},
      {"com.apple.CoreSimulator.SimRuntime.iOS", Platform::ios, "iOS"},
      {"com.apple.CoreSimulator.SimRuntime.iOS-", Platform::ios, "iOS"},
      {"iOS-18-0", Platform::ios, "iOS 18.0"},
      {"com.apple.CoreSimulator.SimRuntime.macOS-14-0", std::nullopt, "macOS 14.0"},
      {"com.apple.CoreSimulator.SimRuntime.ios-17-2", std::nullopt, "ios 17.2"},  // case matters
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtime_name(c.identifier), (RuntimeName{c.platform, c.name})) << c.identifier;
  }
}

TEST(SimulatorDocuments, DeviceListReadsOnlyListedKeysStrictly) {
  // Holds each key the device record is later compared on, so the same text serves both as a
  // readable case and as the source of the full comparison below.
  const std::string ok_device = R"({"udid":"U1","name":"iPhone 15","state":"Booted","isAvailable":true,
    "dataPath":"/d/U1","dataPathSize":42,"lastUsedAt":"2024-01-15T10:30:00Z",
    "deviceTypeIdentifier":"com.apple.CoreSimulator.SimDeviceType.iPhone-15"})";
  // One bad record makes the whole document unreadable, even beside a good device. Listed keys
  // must have the right type and appear once, where null counts as a wrong type. Unlisted keys may
  // repeat or hold anything, and a runtime key may repeat too, but the devices under its earlier
  // list are still checked.
  const struct {
    const char* what;
    std::string text;
    bool readable;
  } cases[] = {
      {"all keys", R"({"devices":{"r":[)" + ok_device + "]}}", true},
      {"only udid", R"({"devices":{"r":[{"udid":"U"}]}})", true},
      {"no runtimes", R"({"devices":{}})", true},
      {"unlisted keys repeated or of any kind",
       R"({"x":1,"x":[{}],"devices":{"r":[{"udid":"U","odd":null,"odd":{"a":[1,2]}}]}})", true},
      {"runtime named twice", R"({"devices":{"r":[{"udid":"A"}],"r":[{"udid":"B"}]}})", true},
      {"device without udid", R"({"devices":{"r":[{"udid":"U"},{"name":"x"}]}})", false},
      {"udid twice", R"({"devices":{"r":[{"udid":"U","udid":"V"}]}})", false},
      {"state twice", R"({"devices":{"r":[{"udid":"U","state":"Booted","state":"Shutdown"}]}})", false},
      {"devices twice", R"({"devices":{},"devices":{}})", false},
      {"udid a number", R"({"devices":{"r":[{"udid":7}]}})", false},
      {"isAvailable a text", R"({"devices":{"r":[{"udid":"U","isAvailable":"true"}]}})", false},
      {"isAvailable null", R"({"devices":{"r":[{"udid":"U","isAvailable":null}]}})", false},
      {"size negative", R"({"devices":{"r":[{"udid":"U","dataPathSize":-1}]}})", false},
      {"size a fraction", R"({"devices":{"r":[{"udid":"U","dataPathSize":1.5}]}})", false},
      {"device a list", R"({"devices":{"r":[["U"]]}})", false},
      {"runtime an object", R"({"devices":{"r":{"udid":"U"}}})", false},
      {"bad record under a runtime named again",
       R"({"devices":{"r":[{"name":"no udid"}],"r":[{"udid":"B"}]}})", false},
      {"devices missing", R"({"runtimes":{}})", false},
      {"devices a list", R"({"devices":[]})", false},
      {"top level a list", "[]", false},
      {"cut short", R"({"devices":{"r":[)", false},
      {"text after the end", R"({"devices":{}} x)", false},
      {"simctl's complaint", "simctl: error: unknown", false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DeviceList::parse(c.text).has_value(), c.readable) << c.what;

  const auto full = DeviceList::parse(R"({"devices":{"r":[)" + ok_device + "]}}");
  ASSERT_TRUE(full);
  // Compares the whole record, so a field that is dropped or swapped with another shows up. The
  // last use stays the text simctl gave and is not yet a time.
  EXPECT_EQ(full->devices.at("r").at(0),
            (SimDevice{"U1", "iPhone 15", "Booted", true, fs::path("/d/U1"), 42, "2024-01-15T10:30:00Z",
                       "com.apple.CoreSimulator.SimDeviceType.iPhone-15"}));
  // A runtime named twice keeps its last list.
  EXPECT_EQ(DeviceList::parse(R"({"devices":{"r":[{"udid":"A"}],"r":[{"udid":"B"}]}})")->devices.at("r").at(0).udid, "B");
}

TEST(SimulatorDocuments, NestingDeeperThanAnyListIsRefused) {
  // A parser that calls itself for each level could run out of stack on 100,000 nested lists, so
  // the depth must be refused before that. The lists stand under an unlisted key: skipping a value
  // does not exempt it from the limit.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  EXPECT_FALSE(DeviceList::parse(R"({"devices":{},"x":)" + deep + "}"));
  // Ordinary nesting under an unlisted key stays readable, so the limit does not get in the way of
  // plausible documents.
  EXPECT_TRUE(RuntimeImage::parse_list(R"({"a":{"identifier":"i","x":[[[[[[[[{}]]]]]]]]}})"));
}

// Joins the names in list order, so a single comparison checks which runtimes were kept and how
// they were sorted.
std::string names(const std::vector<SimRuntime>& runtimes) {
  std::string out;
  for (const auto& r : runtimes) out += (out.empty() ? "" : ", ") + r.name;
  return out;
}

TEST(SimulatorRuntimes, ParseRuntimes) {
  // Supplies the device counts for the runtimes below. B is unavailable but still counts, which
  // gives iOS 17.2 two devices.
  const auto list = DeviceList::parse(R"({"devices":{
      "com.apple.CoreSimulator.SimRuntime.iOS-17-2":[{"udid":"A"},{"udid":"B","isAvailable":false}],
      "com.apple.CoreSimulator.SimRuntime.xrOS-1-0":[{"udid":"C"}]}})");
  ASSERT_TRUE(list);
  // Seven images of which five are kept. K5 has neither a known family nor a simulator platform
  // that would place it, and K6 has no runtime identifier, so both are left out without making the
  // list unreadable.
  const std::string text = R"({
    "K1":{"identifier":"ID-ios9","runtimeIdentifier":"com.apple.CoreSimulator.SimRuntime.iOS-9-3"},
    "K2":{"identifier":"ID-ios17","runtimeIdentifier":"com.apple.CoreSimulator.SimRuntime.iOS-17-2",
          "platformIdentifier":"com.apple.platform.iphonesimulator","version":"17.2","build":"21C62",
          "sizeBytes":7000000000,"lastUsedAt":"2024-01-15T10:30:00.250Z","deletable":true,"state":"Ready"},
    "K3":{"identifier":"ID-xr","runtimeIdentifier":"com.apple.CoreSimulator.SimRuntime.xrOS-1-0","version":"1.0"},
    "K4":{"identifier":"ID-odd","runtimeIdentifier":"com.example.SimRuntime.Reality-1-0",
          "platformIdentifier":"com.apple.platform.xrsimulator"},
    "K5":{"identifier":"ID-unknown","runtimeIdentifier":"com.example.SimRuntime.Reality-2-0",
          "platformIdentifier":"com.apple.platform.macosx"},
    "K6":{"identifier":"ID-none"},
    "K7":{"identifier":"ID-watch","runtimeIdentifier":"com.apple.CoreSimulator.SimRuntime.watchOS-10-2",
          "lastUsedAt":"yesterday"}
  })";
  const auto runtimes = parse_runtimes(text, *list);
  // By platform, then by identifier as text: iOS-17-2 before iOS-9-3.
  EXPECT_EQ(names(runtimes), "iOS 17.2, iOS 9.3, watchOS 10.2, visionOS 1.0, Reality 1.0");
  // Stops the test here if the count is wrong, since the lines below index into the vector.
  ASSERT_EQ(runtimes.size(), 5u);
  // The fraction of a second is kept: 10:30:00 UTC on that day is 1,705,314,600 seconds, and .250
  // adds 250 milliseconds. The two devices are A and B from the list above.
  EXPECT_EQ(runtimes[0], (SimRuntime{"ID-ios17", "com.apple.CoreSimulator.SimRuntime.iOS-17-2", Platform::ios,
                                     "iOS 17.2", "21C62", 7'000'000'000, 1'705'314'600'250, 2, true}));
  // Shows what absent keys become: no build, size 0, no last use and not deletable. The device
  // list does not name this runtime, so it has 0 devices.
  EXPECT_EQ(runtimes[1], (SimRuntime{"ID-ios9", "com.apple.CoreSimulator.SimRuntime.iOS-9-3", Platform::ios,
                                     "iOS 9.3", std::nullopt, 0, std::nullopt, 0, false}));
  EXPECT_EQ(runtimes[2].last_used_ms, std::nullopt);  // not a date
  EXPECT_EQ(runtimes[3].id, "ID-xr");
  EXPECT_EQ(runtimes[3].devices, 1u);
  // An unknown family still counts as visionOS when its platform says xrsimulator; without a
  // version it keeps the name the identifier gives.
  EXPECT_EQ(runtimes[4].id, "ID-odd");
  // Its own family, Reality, is unknown, so the platform key decides. It follows xrOS-1-0 within
  // visionOS because com.apple sorts before com.example.
  EXPECT_EQ(runtimes[4].platform, Platform::visionos);

  // An unreadable text and a single bad record give the same answer, an empty list. The caller
  // gets no error to handle, which is what lets simulators be listed without runtimes.
  for (const char* unreadable : {"", "[]", "not json", R"({"K":{"runtimeIdentifier":"x"}})",
                                 R"({"K":{"identifier":"a","identifier":"b"}})", R"({"K":{"identifier":"a","sizeBytes":-3}})",
                                 R"({"K":{"identifier":"a","deletable":"yes"}})", R"({"K":[]})"}) {
    EXPECT_TRUE(parse_runtimes(unreadable, *list).empty()) << unreadable;
  }
}

// A temporary system root with a stand-in xcrun whose two simctl lists come from reply files.
class SimulatorDiscovery : public ::testing::Test {
 protected:
  void SetUp() override { tr_.standin("xcrun"); }

  // Writes the reply to a file and adds a rule that names it after "@", so the JSON itself does
  // not have to fit into a rule. `status` is an exit code, or a signal such as "signal:9".
  void devices_reply(std::string_view json, const char* status = "0") {
    testkit::write_file(tr_.dir() / "devices.json", json);
    tr_.rule({"xcrun", "simctl list devices -j", status, "@" + (tr_.dir() / "devices.json").native()});
  }
  void runtimes_reply(std::string_view json, const char* status = "0") {
    testkit::write_file(tr_.dir() / "runtimes.json", json);
    tr_.rule({"xcrun", "simctl runtime list -j", status, "@" + (tr_.dir() / "runtimes.json").native()});
  }

  // Sizes by folder, recording each folder asked for.
  Measure measure() {
    // The returned function holds `this`, so it must not outlive the fixture. A folder missing
    // from `sizes_` answers nullopt, as a measuring that failed would.
    return [this](const fs::path& folder) -> std::optional<std::uint64_t> {
      measured_.push_back(folder);
      auto it = sizes_.find(folder);
      // The explicit optional gives both branches a common type. nullopt and a plain number have
      // none, and the expression would not compile.
      return it == sizes_.end() ? std::nullopt : std::optional<std::uint64_t>(it->second);
    };
  }

  ToolRoot tr_;
  // Looked up by the exact path, so a test must enter the folder just as the device list writes it
  // in dataPath.
  std::map<fs::path, std::uint64_t> sizes_;
  std::vector<fs::path> measured_;
  // Never cancelled here. The test about cancelling uses tokens of its own.
  core::CancellationToken token_;
};

// One line per device: id, platform, name, os, model, state, bytes, last use, runtime.
std::string summary(const Device& d) {
  // Absent values print as "-", so a missing model or last use is told apart from an empty one.
  // Bytes are a plain number, and an unknown size prints as 0.
  return d.id + " | " + std::string(json_name(d.platform)) + " | " + d.name + " | " + d.os + " | " +
         d.model.value_or("-") + " | " + std::string(json_name(d.state)) + " | " + std::to_string(d.bytes) +
         " | " + (d.last_used_ms ? std::to_string(*d.last_used_ms) : "-") + " | " + d.runtime.value_or("-");
}

// Each device covers one choice. A1 is Booted but not available, and unavailable wins. A3 says
// "shutdown" in small letters, which does not match Shutdown and so counts as running, as does
// B1's empty state. A2 and C1 bring their own size, and A3 has just a folder.
constexpr const char* kDevices = R"({"devices":{
  "com.apple.CoreSimulator.SimRuntime.iOS-17-2":[
    {"udid":"A1","name":"iPhone 15","state":"Booted","isAvailable":false,
     "deviceTypeIdentifier":"com.apple.CoreSimulator.SimDeviceType.iPhone-15-Pro"},
    {"udid":"A2","name":"iPhone 15 Pro","state":"Shutdown","dataPathSize":1000,
     "deviceTypeIdentifier":"com.apple.CoreSimulator.SimDeviceType.iPhone-15-Pro","lastUsedAt":"2024-01-15T10:30:00Z"},
    {"udid":"A3","name":"iPad","state":"shutdown","isAvailable":true,"dataPath":"/sims/A3"}
  ],
  "com.example.SimRuntime.Reality-3-1":[{"udid":"B1","name":"Odd","state":""}],
  "com.apple.CoreSimulator.SimRuntime.xrOS-1-0":[{"udid":"C1","name":"Apple Vision Pro","state":"Booted","dataPath":"/sims/C1","dataPathSize":5}]
}})";

// A readable list with one image for the runtime of A1, A2 and A3. Where it is paired with a
// failing status, an empty result comes from the status and not from the text.
constexpr const char* kRuntimes = R"({"x":{"identifier":"RT","runtimeIdentifier":"com.apple.CoreSimulator.SimRuntime.iOS-17-2","sizeBytes":9}})";

TEST_F(SimulatorDiscovery, EverySimulatorWithItsStateModelAndSize) {
  devices_reply(kDevices);
  runtimes_reply(kRuntimes);
  // A3 is the one device with a folder and no size. A1 has neither, so there is nothing to measure
  // and its bytes stay 0.
  sizes_["/sims/A3"] = 777;
  const auto got = discover(measure(), token_);
  ASSERT_TRUE(got);
  std::vector<std::string> lines;
  for (const auto& d : got->devices) lines.push_back(summary(d));
  const std::string ios = "com.apple.CoreSimulator.SimRuntime.iOS-17-2";
  // Order matters in this comparison. B1 comes after C1 although the document names it earlier and
  // its platform falls back to iOS.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "simulator:A1 | ios | iPhone 15 | iOS 17.2 | iPhone 15 Pro | unavailable | 0 | - | " + ios,
                       // The device type reads as the name once its hyphens are spaces: no model.
                       "simulator:A2 | ios | iPhone 15 Pro | iOS 17.2 | - | off | 1000 | 1705314600000 | " + ios,
                       "simulator:A3 | ios | iPad | iOS 17.2 | - | running | 777 | - | " + ios,
                       "simulator:C1 | visionos | Apple Vision Pro | visionOS 1.0 | - | running | 5 | - | "
                       "com.apple.CoreSimulator.SimRuntime.xrOS-1-0",
                       // An unknown family: platform iOS, its own text as the system's name.
                       "simulator:B1 | ios | Odd | Reality 3.1 | - | running | 0 | - | com.example.SimRuntime.Reality-3-1",
                   }));
  // dataPathSize spares the walk: only the folder without a size is measured.
  EXPECT_EQ(measured_, std::vector<fs::path>{"/sims/A3"});
  for (const auto& d : got->devices) {
    EXPECT_EQ(d.kind, DeviceKind::simulator);
    // The way of reading apps is set to the disk even where no apps are found, and even for A1,
    // which has no data folder.
    EXPECT_EQ(d.apps_read, AppsRead(apps_read::Disk{}));
    EXPECT_TRUE(d.apps.empty());
  }
  EXPECT_EQ(got->devices[2].path, fs::path("/sims/A3"));
  EXPECT_EQ(got->devices[0].path, std::nullopt);
  ASSERT_EQ(got->runtimes.size(), 1u);
  // Counts A1, A2 and A3. Being unavailable does not take A1 out of the count.
  EXPECT_EQ(got->runtimes[0].devices, 3u);

  const auto runs = tr_.runs();
  // Exactly two processes are started, the device list first and the runtime list second. The
  // arguments arrive as separate words, though the rules match them as one text.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"simctl", "list", "devices", "-j"}));
  EXPECT_EQ(runs[1].args, (std::vector<std::string>{"simctl", "runtime", "list", "-j"}));
}

TEST_F(SimulatorDiscovery, AppsComeFromTheDataFolder) {
  // A real folder this time: the app is read from disk, while the size still comes from `sizes_`,
  // so 4096 has nothing to do with the bytes actually written.
  testkit::TempDir data;
  core::plist::Value info;
  info.type = core::plist::Type::dict;
  core::plist::Value id;
  id.type = core::plist::Type::string;
  id.text = "com.acme.shop";
  info.entries = {{"CFBundleIdentifier", id}};
  data.file("Containers/Bundle/Application/X/Shop.app/Info.plist", core::plist::write(info, core::plist::Format::xml));
  // The path goes into the JSON without escaping, so it must hold no quote or backslash. The short
  // key r.iOS-18-0 is enough, as the runtime's name is taken from its last part.
  const std::string json = R"({"devices":{"r.iOS-18-0":[{"udid":"U","dataPath":")" + data.path().native() + R"("}]}})";
  devices_reply(json);
  runtimes_reply("{}");
  sizes_[data.path()] = 4096;
  const auto got = discover(measure(), token_);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->devices.size(), 1u);
  const Device& d = got->devices[0];
  EXPECT_EQ(d.bytes, 4096u);
  ASSERT_EQ(d.apps.size(), 1u);
  EXPECT_EQ(d.apps[0].id, "com.acme.shop");
  // The Info.plist holds just an identifier, so the name falls back to the folder Shop.app without
  // its extension.
  EXPECT_EQ(d.apps[0].name, "Shop");
}

TEST_F(SimulatorDiscovery, RuntimeListThatFailsOrIsNotJsonKeepsTheSimulators) {
  // Two of the cases carry a readable list with a bad exit, and the third a good exit with text
  // that is no JSON. Either is enough to lose the runtimes, and neither costs a device.
  const struct {
    const char* what;
    const char* text;
    const char* status;
  } cases[] = {{"fails", kRuntimes, "1"}, {"not JSON", "simctl: runtime service unavailable", "0"},
               {"killed", kRuntimes, "signal:9"}};
  for (const auto& c : cases) {
    // Rules add up within a test, so the file is emptied before each round. Otherwise the rules of
    // the round before would still be there to answer.
    testkit::write_file(tr_.dir() / "rules.tsv", "");
    devices_reply(kDevices);
    runtimes_reply(c.text, c.status);
    const auto got = discover(measure(), token_);
    ASSERT_TRUE(got) << c.what;
    // Three devices under iOS 17.2, one under Reality and one under visionOS.
    EXPECT_EQ(got->devices.size(), 5u) << c.what;
    EXPECT_TRUE(got->runtimes.empty()) << c.what;
  }
  // No rule for the runtime list: the stand-in prints its arguments, which are no JSON either.
  testkit::write_file(tr_.dir() / "rules.tsv", "");
  devices_reply(kDevices);
  EXPECT_TRUE(discover(measure(), token_)->runtimes.empty());
}

TEST_F(SimulatorDiscovery, NoDeviceListGivesNothing) {
  // Unlike the runtime list, the device list is required: when it fails or cannot be read, the
  // result is nullopt and not an empty list. The good runtime reply in each round does not change
  // that.
  const struct {
    const char* what;
    const char* text;
    const char* status;
  } cases[] = {
      {"a device without udid", R"({"devices":{"r":[{"udid":"A"},{"name":"B"}]}})", "0"},
      {"a failing list", kDevices, "1"},
      {"not JSON", "xcrun: error: unable to find utility \"simctl\"", "0"},
  };
  for (const auto& c : cases) {
    testkit::write_file(tr_.dir() / "rules.tsv", "");
    devices_reply(c.text, c.status);
    runtimes_reply(kRuntimes);
    EXPECT_EQ(discover(measure(), token_), std::nullopt) << c.what;
  }
  fs::remove(tr_.bin() / "xcrun");
  devices_reply(kDevices);
  EXPECT_EQ(discover(measure(), token_), std::nullopt) << "no xcrun";
  // Covers the rounds above as well. kDevices names a folder without a size, so a measured folder
  // here would mean that the list of a failed run had been used.
  EXPECT_TRUE(measured_.empty());
}

TEST_F(SimulatorDiscovery, CancelledWhileMeasuringKeepsWhatWasMade) {
  devices_reply(R"({"devices":{"r.iOS-17-0":[{"udid":"A","dataPath":"/sims/A"},{"udid":"B","dataPath":"/sims/B"},
                                            {"udid":"C","dataPath":"/sims/C"}]}})");
  runtimes_reply(kRuntimes);
  // The device being measured when the token is cancelled is kept, and those after it are not
  // made. Cancelling at A leaves one device and cancelling at B leaves two.
  for (const auto& [cancel_at, kept] : std::vector<std::pair<fs::path, std::size_t>>{{"/sims/A", 1}, {"/sims/B", 2}}) {
    // A fresh token for each round, since a cancelled one would end the next round before simctl
    // is started, as the last check shows.
    core::CancellationToken token;
    // `at` is copied by name because C++17 does not let a lambda capture a structured binding. The
    // other names are held by reference, so the function is used only within this round.
    Measure cancelling = [&, at = cancel_at](const fs::path& folder) -> std::optional<std::uint64_t> {
      if (folder == at) token.cancel();
      return 1;
    };
    const auto got = discover(cancelling, token);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->devices.size(), kept) << cancel_at;
    // Cancelling during the measuring does not lose the runtimes: they are returned along with the
    // shortened device list.
    EXPECT_EQ(got->runtimes.size(), 1u);
  }
  // Cancelled before the list is read: nothing, and simctl is not started.
  core::CancellationToken cancelled;
  cancelled.cancel();
  // The rounds above already started simctl, so the check compares the count before and after
  // instead of expecting zero.
  const auto before = tr_.runs().size();
  EXPECT_EQ(discover(measure(), cancelled), std::nullopt);
  EXPECT_EQ(tr_.runs().size(), before);
}

}  // namespace
}  // namespace quorvel::devices::ios
