// Simulator items over device reports as the devices stage makes them.
#include <gtest/gtest.h>

#include "quorvel/tools/simctl.h"

namespace quorvel::tools::simctl {
namespace simctl_test {

using core::ReasonCode;
using core::RiskClass;
using devices::App;
using devices::Device;
using devices::DeviceKind;
using devices::DeviceReport;
using devices::DeviceState;
using devices::Platform;
using devices::SimRuntime;

// A fixed present moment; last-use times in these tests are written as distances from it, so the
// 30-day window can be hit exactly.
constexpr std::int64_t kNowMs = 1'760'000'000'000;
// One day in milliseconds: 24 * 60 * 60 * 1000.
constexpr std::int64_t kDayMs = 86'400'000;

// Gives a device the "simulator:" prefix in front of its UDID; the items are expected to carry the
// UDID without it. By default it is switched off and has no apps. Tests needing an odd record
// change its id or kind afterwards.
Device simulator(std::string udid, std::uint64_t bytes, std::vector<std::string> apps = {},
                 DeviceState state = DeviceState::off) {
  Device d;
  d.id = "simulator:" + udid;
  d.kind = DeviceKind::simulator;
  d.name = "iPhone 15";
  d.os = "iOS 17.2";
  d.path = "/sims/" + udid;
  d.bytes = bytes;
  d.state = state;
  // Only the app's id is filled in, since the items need no more than the number of apps and their
  // ids.
  for (auto& id : apps) {
    App app;
    app.id = std::move(id);
    d.apps.push_back(std::move(app));
  }
  return d;
}

// The version is carried by the name alone, as in "iOS 17.10". The result is deletable and has no
// last use, so on its own in a report it is kept only for being the newest of its platform.
SimRuntime runtime(std::string id, std::string name, Platform platform = Platform::ios) {
  SimRuntime r;
  r.id = std::move(id);
  r.identifier = "com.apple.CoreSimulator.SimRuntime." + r.id;
  r.platform = platform;
  r.name = std::move(name);
  r.build = "21C62";
  r.bytes = 7'000'000'000;
  r.deletable = true;
  return r;
}

// Returns a pointer into the given list, or null if the id isn't there. Callers must keep the list
// in a variable, unchanged, for as long as they use the pointer.
const ToolEntry* find(const std::vector<ToolEntry>& items, std::string_view id) {
  for (const auto& e : items) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// Keeps the order of the items, so comparing the result checks their order too.
std::vector<std::string> ids(const std::vector<ToolEntry>& items) {
  std::vector<std::string> out;
  for (const auto& e : items) out.push_back(e.id);
  return out;
}

// Keeps the order of the reasons, which the tests compare as a whole.
std::vector<std::string> details(const ToolEntry& e) {
  std::vector<std::string> out;
  for (const auto& r : e.assessment.reasons) out.push_back(r.detail);
  return out;
}

TEST(SimulatorItems, DeleteAndEraseBySizeAndApps) {
  // Without apps, erasing is offered only above 200'000'000 bytes: that exact size gives none, one
  // byte more does. The gain is the size less 20'000'000, so 200'000'001 gives 180'000'001. With
  // apps it is offered at any size, and the gain stops at 0 instead of wrapping: 5'000'000 gives
  // 0.
  const struct {
    std::uint64_t bytes;
    std::vector<std::string> apps;
    std::optional<std::uint64_t> erase_bytes;  // none: no erase item
    const char* delete_apps_text;
  } cases[] = {
      {150'000'000, {}, std::nullopt, "its settings and data are deleted with it"},
      {200'000'000, {}, std::nullopt, "its settings and data are deleted with it"},
      {200'000'001, {}, 180'000'001, "its settings and data are deleted with it"},
      {5'000'000, {"com.example.one"}, 0, "1 app on it and the app's data are deleted too"},
      {20'000'000, {"a.b", "c.d"}, 0, "2 apps on it and their data are deleted too"},
  };
  for (const auto& c : cases) {
    DeviceReport report;
    report.devices.push_back(simulator("U1", c.bytes, c.apps));
    auto items = entries(report, kNowMs);
    SCOPED_TRACE(c.bytes);
    const ToolEntry* del = find(items, "simulator:delete:U1");
    ASSERT_TRUE(del);
    EXPECT_EQ(del->tool, "simulator");
    EXPECT_EQ(del->label, "iPhone 15 (iOS 17.2)");
    EXPECT_EQ(del->path, std::filesystem::path("/sims/U1"));
    EXPECT_EQ(del->bytes, c.bytes);
    EXPECT_EQ(del->assessment.risk, RiskClass::review);
    // No last use is given for simulators.
    EXPECT_FALSE(del->last_used_ms);
    ASSERT_TRUE(del->action);
    EXPECT_EQ(std::get<SimctlDelete>(del->action->value).udid, "U1");
    EXPECT_EQ(details(*del),
              (std::vector<std::string>{c.delete_apps_text,
                                        "deleted with `xcrun simctl delete`; Xcode makes simulators again in Window > "
                                        "Devices and Simulators"}));
    const ToolEntry* erase = find(items, "simulator:erase:U1");
    // Stops the case if an erase item is there when none is expected or the reverse, so the code
    // after it can rely on both being in step.
    ASSERT_EQ(erase != nullptr, c.erase_bytes.has_value());
    if (!erase) continue;
    EXPECT_EQ(ids(items), (std::vector<std::string>{"simulator:delete:U1", "simulator:erase:U1"}));
    EXPECT_EQ(erase->bytes, *c.erase_bytes);
    EXPECT_EQ(std::get<SimctlErase>(erase->action->value).udid, "U1");
    // Both items describe the same device in the same state, so they must share one fingerprint.
    EXPECT_EQ(erase->fingerprint, del->fingerprint);
    EXPECT_EQ(erase->assessment.reasons.back().detail,
              "erased with `xcrun simctl erase`, like Erase All Content and Settings");
  }
}

TEST(SimulatorItems, RunningSimulatorIsBlockedUntilShutDown) {
  DeviceReport report;
  // The apps are given out of order, and having any is enough to get the erase item at this small
  // size; that is why two items are expected.
  report.devices.push_back(simulator("U1", 5'000'000, {"z.app", "a.app"}, DeviceState::running));
  auto running = entries(report, kNowMs);
  ASSERT_EQ(running.size(), 2u);
  for (const auto& e : running) {
    EXPECT_EQ(e.assessment.risk, RiskClass::blocked) << e.id;
    // The reason for the block comes ahead of the texts about apps and commands.
    EXPECT_EQ(e.assessment.reasons.front().code, ReasonCode::active_process);
    EXPECT_EQ(e.assessment.reasons.front().detail, "the simulator is running; shut it down first");
    // The state is part of the fingerprint, so it changes when the simulator is shut down even
    // though the apps stay the same.
    EXPECT_EQ(e.fingerprint, "Running|a.app,z.app");
  }
  // Only the state changes in the same report, so the drop from blocked to review can have no
  // other cause.
  report.devices[0].state = DeviceState::off;
  auto off = entries(report, kNowMs);
  for (const auto& e : off) {
    EXPECT_EQ(e.assessment.risk, RiskClass::review) << e.id;
    EXPECT_EQ(e.fingerprint, "Off|a.app,z.app");
  }
}

TEST(SimulatorItems, UnavailableSimulatorsMakeOneItem) {
  DeviceReport report;
  // A simulator that can't be used gets no delete or erase item of its own; it is counted in the
  // shared one.
  report.devices.push_back(simulator("U2", 10, {}, DeviceState::unavailable));
  auto one = entries(report, kNowMs);
  ASSERT_EQ(ids(one), std::vector<std::string>{"simulator:unavailable"});
  EXPECT_EQ(one[0].label, "Unavailable simulators");
  EXPECT_EQ(one[0].fingerprint, "U2");
  EXPECT_EQ(one[0].assessment.reasons[0].detail,
            "1 simulators whose runtime is gone, deleted with `xcrun simctl delete unavailable`");
  EXPECT_TRUE(std::holds_alternative<SimctlDeleteUnavailable>(one[0].action->value));

  // Unsorted UDIDs sort in the fingerprint; a record without the prefix counts but is not named.
  report.devices.insert(report.devices.begin(), simulator("B9", 5, {}, DeviceState::unavailable));
  // An available simulator among the others: it must keep its own delete item and stay out of the
  // shared totals.
  report.devices.push_back(simulator("A1", 1, {}, DeviceState::off));
  Device odd = simulator("X", 100, {}, DeviceState::unavailable);
  odd.id = "sim-without-prefix";
  report.devices.push_back(odd);
  auto many = entries(report, kNowMs);
  EXPECT_EQ(ids(many), (std::vector<std::string>{"simulator:unavailable", "simulator:delete:A1"}));
  // Three devices are counted but two UDIDs are listed, because the odd record has none to give.
  EXPECT_EQ(many[0].fingerprint, "B9,U2");
  // The sum of the unavailable ones only: 10 + 5 + 100 = 115, without the 1 byte of A1.
  EXPECT_EQ(many[0].bytes, 115u);
  EXPECT_EQ(many[0].assessment.reasons[0].detail.substr(0, 2), "3 ");
  EXPECT_EQ(many[0].assessment.reasons[1].detail, "apps and their data on those simulators are deleted too");

  report.devices.clear();
  EXPECT_TRUE(entries(report, kNowMs).empty());
}

TEST(SimulatorItems, FingerprintSortsAppsByBytes) {
  // Sorting goes by byte value, where capital letters come before small ones, so "Com.z" stands
  // ahead of "com.a".
  auto d = simulator("U", 0, {"com.b", "com.a", "Com.z"});
  EXPECT_EQ(fingerprint(d), "Off|Com.z,com.a,com.b");
  d.state = DeviceState::unavailable;
  d.apps.clear();
  // The bar stays even when there are no apps, so the state is always set off from the list.
  EXPECT_EQ(fingerprint(d), "Unavailable|");
}

TEST(SimulatorItems, OtherDevicesAndOddIdsGetNoItems) {
  DeviceReport report;
  // Large and with an app, so it would get both items if it were a simulator; its kind and id say
  // otherwise.
  Device phone = simulator("P", 900'000'000, {"a.b"});
  phone.kind = DeviceKind::phone;
  phone.id = "phone:P";
  Device odd = simulator("Q", 900'000'000);
  // The kind still says simulator here, but without the expected prefix no UDID can be taken from
  // the id, and the device is passed over.
  odd.id = "emulator:Q";
  report.devices = {phone, odd};
  EXPECT_TRUE(entries(report, kNowMs).empty());
}

TEST(SimulatorItems, NewestRuntimeComparesNumbers) {
  // Parts are read as numbers, so 17.10 is above 17.2; compared as text it would be below.
  EXPECT_EQ(name_version("iOS 17.10"), (std::vector<std::uint64_t>{17, 10}));
  // A leading plus sign is accepted, and parts that are empty or not numbers are left out, so only
  // 17 and 2 remain.
  EXPECT_EQ(name_version("iOS +17..x.2"), (std::vector<std::uint64_t>{17, 2}));
  EXPECT_EQ(name_version("iOS beta"), std::vector<std::uint64_t>{});
  // A bare number without a platform word in front is read as well.
  EXPECT_EQ(name_version("18"), std::vector<std::uint64_t>{18});

  // Picks out the protected reasons only, because a runtime that may be deleted has a reason too,
  // the one naming the command.
  auto protected_texts = [](const ToolEntry& e) {
    std::vector<std::string> out;
    for (const auto& r : e.assessment.reasons) {
      if (r.code == ReasonCode::protected_) out.push_back(r.detail);
    }
    return out;
  };
  DeviceReport report;
  // The newest is chosen per platform: watchOS 10.2 is protected although both iOS versions are
  // higher.
  report.runtimes = {runtime("a", "iOS 17.10"), runtime("b", "iOS 17.2"), runtime("w", "watchOS 10.2", Platform::watchos)};
  auto items = entries(report, kNowMs);
  EXPECT_EQ(ids(items),
            (std::vector<std::string>{"simulator:runtime:a", "simulator:runtime:b", "simulator:runtime:w"}));
  EXPECT_EQ(protected_texts(items[0]), std::vector<std::string>{"the newest iOS runtime here"});
  EXPECT_TRUE(protected_texts(items[1]).empty());
  EXPECT_EQ(protected_texts(items[2]), std::vector<std::string>{"the newest watchOS runtime here"});

  // Two equal versions: the later one in the report is the newest; "17.2" is above "17".
  report.runtimes = {runtime("first", "iOS 17.2"), runtime("old", "iOS 17"), runtime("second", "iOS 17.2")};
  items = entries(report, kNowMs);
  EXPECT_TRUE(protected_texts(items[0]).empty());
  EXPECT_TRUE(protected_texts(items[1]).empty());
  EXPECT_EQ(protected_texts(items[2]), std::vector<std::string>{"the newest iOS runtime here"});
}

TEST(SimulatorItems, RuntimeKeepTexts) {
  // The first two rows show that an old last use and an unknown one both leave the runtime
  // deletable. A last use in the future, one day after now, counts as recent. When several reasons
  // hold, they come in the order of the last row.
  const struct {
    std::uint64_t devices;
    bool newest;
    bool deletable;
    std::optional<std::int64_t> last_used_ms;
    std::vector<std::string> keep;
  } cases[] = {
      {0, false, true, kNowMs - 31 * kDayMs, {}},
      {0, false, true, std::nullopt, {}},
      {1, false, true, std::nullopt, {"1 simulator uses it"}},
      {3, false, true, std::nullopt, {"3 simulators use it"}},
      {0, true, true, std::nullopt, {"the newest iOS runtime here"}},
      {0, false, false, std::nullopt, {"Xcode keeps it; it goes when Xcode does"}},
      {0, false, true, kNowMs - 29 * kDayMs, {"used in the last 30 days"}},
      {0, false, true, kNowMs - 30 * kDayMs, {}},  // the window is strict
      {0, false, true, kNowMs + kDayMs, {"used in the last 30 days"}},
      {1, false, false, std::nullopt, {"1 simulator uses it", "Xcode keeps it; it goes when Xcode does"}},
      {2, true, false, kNowMs,
       {"2 simulators use it", "the newest iOS runtime here", "Xcode keeps it; it goes when Xcode does",
        "used in the last 30 days"}},
  };
  for (const auto& c : cases) {
    DeviceReport report;
    SimRuntime r = runtime("r1", "iOS 16.4");
    r.devices = c.devices;
    r.deletable = c.deletable;
    r.last_used_ms = c.last_used_ms;
    // Without a build the fingerprint keeps an empty middle part, as in "...r1||0" for no devices.
    r.build.reset();
    // Version 18.0 outranks r1's 16.4. Left out, r1 is the only iOS runtime and so the newest one.
    if (!c.newest) report.runtimes.push_back(runtime("newer", "iOS 18.0"));
    report.runtimes.push_back(r);
    // Items are looked up by id after this, because the extra runtime shifts r1's place in the
    // list.
    auto items = entries(report, kNowMs);
    const ToolEntry* e = find(items, "simulator:runtime:r1");
    ASSERT_TRUE(e);
    SCOPED_TRACE(::testing::PrintToString(c.keep));
    EXPECT_EQ(e->label, "iOS 16.4");
    EXPECT_FALSE(e->path);
    EXPECT_EQ(e->bytes, 7'000'000'000u);
    EXPECT_EQ(e->fingerprint, "com.apple.CoreSimulator.SimRuntime.r1||" + std::to_string(c.devices));
    // The keep texts take the place of the deletion text instead of joining it, so the two
    // branches compare full lists.
    if (c.keep.empty()) {
      EXPECT_EQ(e->assessment.risk, RiskClass::review);
      ASSERT_TRUE(e->action);
      EXPECT_EQ(std::get<SimctlRuntimeDelete>(e->action->value).id, "r1");
      EXPECT_EQ(details(*e), std::vector<std::string>{"deleted with `xcrun simctl runtime delete`; Xcode downloads "
                                                      "it again when a simulator needs it"});
    } else {
      EXPECT_EQ(e->assessment.risk, RiskClass::blocked);
      EXPECT_FALSE(e->action);
      EXPECT_EQ(details(*e), c.keep);
    }
  }
}

// Every combination of the four keep texts: they come in their fixed order, and any one of them
// takes the action away.
TEST(SimulatorItems, EveryCombinationOfKeepTexts) {
  // Each bit of the mask switches one condition. Mask 5, for example, is 1 + 4: a simulator uses
  // the runtime and Xcode holds it, which gives two texts.
  for (int mask = 0; mask < 16; ++mask) {
    const bool used = mask & 1, newest = mask & 2, held = mask & 4, recent = mask & 8;
    DeviceReport report;
    // Works in reverse: adding a higher version is what makes r1 not the newest.
    if (!newest) report.runtimes.push_back(runtime("newer", "iOS 18.0"));
    SimRuntime r = runtime("r1", "iOS 16.4");
    r.devices = used ? 1 : 0;
    r.deletable = !held;
    // One day and forty days lie clearly on either side of the 30-day window; its exact edge is
    // tested in the table above.
    r.last_used_ms = recent ? kNowMs - kDayMs : kNowMs - 40 * kDayMs;
    report.runtimes.push_back(r);
    // Filled in the order the texts must appear in, so comparing it checks the order for each
    // mask.
    std::vector<std::string> want;
    if (used) want.emplace_back("1 simulator uses it");
    if (newest) want.emplace_back("the newest iOS runtime here");
    if (held) want.emplace_back("Xcode keeps it; it goes when Xcode does");
    if (recent) want.emplace_back("used in the last 30 days");
    const auto items = entries(report, kNowMs);
    const ToolEntry* e = find(items, "simulator:runtime:r1");
    ASSERT_TRUE(e) << mask;
    if (want.empty()) {
      EXPECT_TRUE(e->action) << mask;
      EXPECT_EQ(e->assessment.risk, RiskClass::review) << mask;
    } else {
      EXPECT_EQ(details(*e), want) << mask;
      EXPECT_FALSE(e->action) << mask;
      EXPECT_EQ(e->assessment.risk, RiskClass::blocked) << mask;
    }
  }
}

TEST(SimulatorItems, ReportOrder) {
  DeviceReport report;
  report.runtimes = {runtime("r", "iOS 17.0")};
  // The unavailable simulator stands between the other two and S2 ahead of S1, so the result shows
  // that the shared item moves to the front while the rest keep the report's order.
  report.devices = {simulator("S2", 300'000'000), simulator("GONE", 1, {}, DeviceState::unavailable),
                    simulator("S1", 1)};
  // S2 is over the size limit and gets an erase item right after its delete item; S1 has 1 byte
  // and no apps and gets only the latter. Runtimes come last.
  EXPECT_EQ(ids(entries(report, kNowMs)),
            (std::vector<std::string>{"simulator:unavailable", "simulator:delete:S2", "simulator:erase:S2",
                                      "simulator:delete:S1", "simulator:runtime:r"}));
}

TEST(SimulatorItems, AppsGoTexts) {
  // With true the text is the one for erasing, which says that the simulator stays; one app and
  // several are worded differently.
  EXPECT_EQ(apps_go(0, true).second, "its settings and data are reset; the simulator stays");
  EXPECT_EQ(apps_go(1, true).second, "1 app on it and the app's data are deleted; the simulator stays");
  EXPECT_EQ(apps_go(12, true).second, "12 apps on it and their data are deleted; the simulator stays");
  // The first part of the pair is the reason's code; with apps on the simulator it marks valuable
  // files.
  EXPECT_EQ(apps_go(12, false).first, ReasonCode::valuable_files);
  // Being unavailable isn't the same as running, so it gives no blocking reason.
  EXPECT_TRUE(running_block(DeviceState::unavailable).empty());
}

// simctl's ids go back on its command line: one read as an option, or a word that names every
// simulator ("all", "booted", "unavailable"), gave an item whose action carried it.
TEST(SimctlEntries, IdsSimctlWouldReadAsOptionsOrManyGiveNoItem) {
  DeviceReport report;
  for (const char* bad : {"-rf", "--set", "all", "booted", "unavailable", ""}) {
    // Large and with an app, so each of these would get both a delete and an erase item if its id
    // were accepted.
    report.devices.push_back(simulator(bad, 9'000'000'000, {"com.example.a"}));
    report.runtimes.push_back(runtime(bad, "iOS 16.0"));
  }
  // An ordinary simulator and runtime at the end show that a refused id drops only its own items,
  // not the rest of the report.
  report.devices.push_back(simulator("U1", 1'000));
  report.runtimes.push_back(runtime("r1", "iOS 15.0"));
  EXPECT_EQ(ids(entries(report, kNowMs)),
            (std::vector<std::string>{"simulator:delete:U1", "simulator:runtime:r1"}));
}

}  // namespace
}  // namespace quorvel::tools::simctl
