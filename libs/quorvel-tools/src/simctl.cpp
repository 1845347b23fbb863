// Simulator items from the devices stage's report.
#include <algorithm>
#include <charconv>
#include <map>

#include "quorvel/tools/simctl.h"
#include "quorvel/tools/values.h"
#include "quorvel/safety/verdict.h"

namespace quorvel::tools::simctl {

namespace {

using devices::Device;
using devices::DeviceKind;
using devices::DeviceState;
using devices::SimRuntime;

// Device ids of simulators start with this; the rest is the udid that goes into the item ids and
// the simctl actions.
constexpr std::string_view kSimulatorPrefix = "simulator:";
constexpr std::string_view kTool = "simulator";

using Finding = std::pair<core::ReasonCode, std::string>;

// Whether simctl would read `id` as the one simulator or runtime it names: not an option and not a
// word such as "all" or "booted" that names many. Ids printed otherwise give no item to act on.
bool names_one(std::string_view id) { return !id.empty() && !id.starts_with('-') && !values::is_special_word(id); }

// Sorts its own copy, so the same texts give the same result whatever order they were listed in:
// {"b", "a"} and {"a", "b"} both give "a,b". No texts give an empty string.
std::string join_sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    out += texts[i];
  }
  return out;
}

// These words become the first part of a simulator's fingerprint, so changing one changes the
// fingerprint of every simulator in that state. The return after the switch covers a value that is
// none of the enumerators.
std::string_view state_name(DeviceState state) {
  switch (state) {
    case DeviceState::running:
      return "Running";
    case DeviceState::off:
      return "Off";
    case DeviceState::unavailable:
      return "Unavailable";
  }
  return "Off";
}

// Compares against UINT64_MAX - b, which can't wrap, instead of testing a sum that already has. A
// total too large stays at UINT64_MAX rather than starting again near zero.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

ToolEntry make(std::string id, std::string label, std::optional<std::filesystem::path> path, std::uint64_t bytes,
               std::optional<ToolAction> action, std::string fingerprint, core::Assessment assessment) {
  ToolEntry e;
  e.id = std::move(id);
  e.tool = std::string(kTool);
  e.label = std::move(label);
  e.path = std::move(path);
  e.bytes = bytes;
  e.action = std::move(action);
  e.fingerprint = std::move(fingerprint);
  e.assessment = std::move(assessment);
  return e;
}

// One item stands for all unavailable simulators, because the command behind it deletes them
// together and takes no udid. The text counts every device passed in, the bytes are their
// saturating sum, and the sorted udids form the fingerprint, so the item changes when the set of
// simulators does.
ToolEntry unavailable_item(const std::vector<const Device*>& unavailable, std::int64_t now_ms) {
  std::uint64_t bytes = 0;
  std::vector<std::string> udids;
  for (const Device* d : unavailable) {
    bytes = saturating_add(bytes, d->bytes);
    if (d->id.starts_with(kSimulatorPrefix)) udids.push_back(d->id.substr(kSimulatorPrefix.size()));
  }
  std::string id = "simulator:unavailable";
  // The verdict has to be made before `id` is moved into the entry below, since it reads the id
  // through a view.
  auto assessment = verdict(id, {},
                            {core::ReasonCode::official_cleanup_only,
                             std::to_string(unavailable.size()) +
                                 " simulators whose runtime is gone, deleted with `xcrun simctl delete unavailable`"},
                            {core::ReasonCode::valuable_files, "apps and their data on those simulators are deleted too"},
                            now_ms);
  return make(std::move(id), "Unavailable simulators", std::nullopt, bytes, ToolAction(SimctlDeleteUnavailable{}),
              join_sorted(std::move(udids)), std::move(assessment));
}

// Appends the delete item and, when there is something worth erasing, an erase item. The caller
// must have checked that the id has the simulator prefix and a usable udid after it, because the
// prefix length is cut off here without another look.
void simulator_items(const Device& sim, std::int64_t now_ms, std::vector<ToolEntry>& out) {
  std::string udid = sim.id.substr(kSimulatorPrefix.size());
  std::string label = sim.name + " (" + sim.os + ")";
  // Both items carry this same fingerprint, so a change of state or apps shows in each of them.
  std::string print = fingerprint(sim);
  auto blocks = running_block(sim.state);

  std::string delete_id = "simulator:delete:" + udid;
  auto deleted = verdict(delete_id, blocks, apps_go(sim.apps.size(), false),
                         {core::ReasonCode::official_cleanup_only,
                          "deleted with `xcrun simctl delete`; Xcode makes simulators again in Window > Devices and "
                          "Simulators"},
                         now_ms);
  // Label and fingerprint are copied here, not moved, because the erase item below still needs
  // them.
  out.push_back(make(std::move(delete_id), label, sim.path, sim.bytes, ToolAction(SimctlDelete{udid}), print,
                     std::move(deleted)));

  // With no apps and no more than kEraseWithoutAppsBytes in use, an erase would gain next to
  // nothing, so only the delete item is given. One app is enough to offer it at any size.
  if (sim.apps.empty() && sim.bytes <= kEraseWithoutAppsBytes) return;
  std::string erase_id = "simulator:erase:" + udid;
  auto erased = verdict(erase_id, blocks, apps_go(sim.apps.size(), true),
                        {core::ReasonCode::official_cleanup_only,
                         "erased with `xcrun simctl erase`, like Erase All Content and Settings"},
                        now_ms);
  // An erased simulator still takes up space, so the estimate leaves out kErasedKeepsBytes. The
  // comparison keeps the unsigned subtraction from wrapping to a huge number for a smaller
  // simulator.
  std::uint64_t bytes = sim.bytes > kErasedKeepsBytes ? sim.bytes - kErasedKeepsBytes : 0;
  out.push_back(make(std::move(erase_id), std::move(label), sim.path, bytes, ToolAction(SimctlErase{udid}),
                     std::move(print), std::move(erased)));
}

// The id of the newest runtime of each platform; among equal versions the later one wins.
std::map<devices::Platform, std::string> newest_runtimes(const std::vector<SimRuntime>& runtimes) {
  std::map<devices::Platform, std::pair<std::vector<std::uint64_t>, std::string>> best;
  for (const auto& r : runtimes) {
    auto key = name_version(r.name);
    auto it = best.find(r.platform);
    // Keys compare piece by piece, so {18, 1} beats both {18} and {17, 5}. Replacing whenever the
    // new key is not less, instead of only when it is greater, is what lets the later of two equal
    // versions win.
    if (it == best.end() || !(key < it->second.first)) best[r.platform] = {std::move(key), r.id};
  }
  std::map<devices::Platform, std::string> out;
  for (auto& [platform, winner] : best) out[platform] = winner.second;
  return out;
}

// Collects every reason to keep the runtime first. A single one blocks the item and leaves it
// without an action; only a runtime with no such reason gets the review text and the delete
// action.
ToolEntry runtime_item(const SimRuntime& r, bool newest, std::int64_t now_ms) {
  std::vector<std::string> keep;
  if (r.devices == 1) {
    keep.emplace_back("1 simulator uses it");
  } else if (r.devices >= 2) {
    keep.push_back(std::to_string(r.devices) + " simulators use it");
  }
  if (newest) keep.push_back("the newest " + std::string(devices::display_name(r.platform)) + " runtime here");
  if (!r.deletable) keep.emplace_back("Xcode keeps it; it goes when Xcode does");
  if (r.last_used_ms && now_ms - *r.last_used_ms < kRecentUseMs) keep.emplace_back("used in the last 30 days");

  std::string id = "simulator:runtime:" + r.id;
  safety::Verdict v(id, core::OperationKind::run_tool_command);
  std::optional<ToolAction> action;
  // Moving the strings out leaves the vector's size alone, so the `keep.empty()` test after this
  // loop still tells whether there was a reason.
  for (auto& text : keep) v.block(core::ReasonCode::protected_, std::move(text));
  if (keep.empty()) {
    v.review(core::ReasonCode::official_cleanup_only,
             "deleted with `xcrun simctl runtime delete`; Xcode downloads it again when a simulator needs it");
    action = ToolAction(SimctlRuntimeDelete{r.id});
  }
  // The number of simulators is part of the fingerprint, so a runtime that gains or loses one no
  // longer matches what was shown before.
  std::string print = r.identifier + "|" + r.build.value_or("") + "|" + std::to_string(r.devices);
  return make(std::move(id), r.name, std::nullopt, r.bytes, std::move(action), std::move(print),
              std::move(v).finish(now_ms));
}

}  // namespace

// Reads the version from the last word of the name: "iOS 18.1" gives {18, 1}, and a name without a
// space is read whole. Pieces that aren't numbers are skipped and the reading goes on, so "18.x.2"
// gives {18, 2}. A name without numbers gives an empty key, which sorts below all others.
std::vector<std::uint64_t> name_version(std::string_view name) {
  auto space = name.rfind(' ');
  std::string_view word = space == std::string_view::npos ? name : name.substr(space + 1);
  std::vector<std::uint64_t> numbers;
  while (true) {
    auto dot = word.find('.');
    std::string_view piece = word.substr(0, dot);
    // std::from_chars takes no plus sign, so one is dropped here.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    std::uint64_t n = 0;
    if (!piece.empty()) {
      auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
      // The whole piece must be digits and fit 64 bits; "1b" or an overflowing number adds
      // nothing.
      if (ec == std::errc() && end == piece.data() + piece.size()) numbers.push_back(n);
    }
    if (dot == std::string_view::npos) break;
    word.remove_prefix(dot + 1);
  }
  return numbers;
}

// State and sorted app ids, such as "Running|a,b" for apps listed as b, a. A simulator without
// apps gives "Off|" when it is off.
std::string fingerprint(const Device& simulator) {
  std::vector<std::string> ids;
  ids.reserve(simulator.apps.size());
  for (const auto& app : simulator.apps) ids.push_back(app.id);
  return std::string(state_name(simulator.state)) + "|" + join_sorted(std::move(ids));
}

std::pair<core::ReasonCode, std::string> apps_go(std::size_t apps, bool erase) {
  std::string text;
  if (apps == 0) {
    text = erase ? "its settings and data are reset; the simulator stays" : "its settings and data are deleted with it";
  } else if (apps == 1) {
    text = erase ? "1 app on it and the app's data are deleted; the simulator stays"
                 : "1 app on it and the app's data are deleted too";
  } else {
    text = std::to_string(apps) + (erase ? " apps on it and their data are deleted; the simulator stays"
                                         : " apps on it and their data are deleted too");
  }
  return {core::ReasonCode::valuable_files, std::move(text)};
}

std::vector<std::string> running_block(DeviceState state) {
  if (state == DeviceState::running) return {"the simulator is running; shut it down first"};
  return {};
}

// Blocks go in first, but both review findings are added whether or not there are any, so a
// blocked item still says what the command would do.
core::Assessment verdict(std::string_view id, const std::vector<std::string>& blocks, const Finding& first,
                         const Finding& second, std::int64_t now_ms) {
  safety::Verdict v(std::filesystem::path(id), core::OperationKind::run_tool_command);
  for (const auto& text : blocks) v.block(core::ReasonCode::active_process, text);
  v.review(first.first, first.second);
  v.review(second.first, second.second);
  return std::move(v).finish(now_ms);
}

// Gives the joint item for unavailable simulators first, then the items of each usable simulator
// in report order, then the runtimes. The pointers gathered here lead into `report.devices`, so
// the report must stay unchanged until the function returns.
std::vector<ToolEntry> entries(const devices::DeviceReport& report, std::int64_t now_ms) {
  std::vector<const Device*> simulators;
  std::vector<const Device*> unavailable;
  for (const auto& d : report.devices) {
    if (d.kind != DeviceKind::simulator) continue;
    simulators.push_back(&d);
    if (d.state == DeviceState::unavailable) unavailable.push_back(&d);
  }

  std::vector<ToolEntry> out;
  if (!unavailable.empty()) out.push_back(unavailable_item(unavailable, now_ms));
  for (const Device* sim : simulators) {
    // Unavailable simulators are already covered by the joint item. The prefix test has to come
    // before the substr on the next line, which assumes the prefix is there.
    if (sim->state == DeviceState::unavailable || !sim->id.starts_with(kSimulatorPrefix)) continue;
    if (!names_one(std::string_view(sim->id).substr(kSimulatorPrefix.size()))) continue;
    simulator_items(*sim, now_ms, out);
  }
  auto newest = newest_runtimes(report.runtimes);
  for (const auto& r : report.runtimes) {
    if (!names_one(r.id)) continue;
    auto it = newest.find(r.platform);
    out.push_back(runtime_item(r, it != newest.end() && it->second == r.id, now_ms));
  }
  return out;
}

}  // namespace quorvel::tools::simctl
