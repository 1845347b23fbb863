// Which local project or test tool each app on a device belongs to, and the order apps are
// shown in.
#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "quorvel/core/text.h"
#include "quorvel/devices/discover.h"

namespace quorvel::devices {

namespace {

// The sort key of an app's name (or id): its Unicode lower-case form, the bytes themselves
// when it is not valid UTF-8.
std::string name_key(const App& app) {
  const std::string& shown = app.name ? *app.name : app.id;
  return core::text::to_lower(shown).value_or(shown);
}

}  // namespace

std::optional<std::string> tool_name(std::string_view id) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTools = {{
      {"host.exp.Exponent", "Expo Go"},
      {"host.exp.exponent", "Expo Go"},
      {"dev.mobile.maestro", "Maestro"},
      {"dev.mobile.maestro.test", "Maestro"},
      {"io.appium.settings", "Appium"},
      {"io.appium.uiautomator2.server", "Appium"},
      {"io.appium.uiautomator2.server.test", "Appium"},
      {"com.facebook.WebDriverAgentRunner.xctrunner", "Appium"},
      {"androidx.test.orchestrator", "AndroidX Test"},
      {"androidx.test.services", "AndroidX Test"},
  }};
  for (const auto& [app, tool] : kTools) {
    if (app == id) return std::string(tool);
  }
  return std::nullopt;
}

bool wanted_app(const projects::Index& index, std::string_view id) {
  return tool_name(id).has_value() || index.find(id).has_value();
}

void match_apps(Device& device, const projects::Index& index) {
  for (App& app : device.apps) {
    app.tool = tool_name(app.id);
    app.project = app.tool ? std::nullopt : index.find(app.id);
  }
  std::vector<std::pair<std::string, App>> keyed;
  keyed.reserve(device.apps.size());
  for (App& app : device.apps) keyed.emplace_back(name_key(app), std::move(app));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    const auto rank = [](const std::pair<std::string, App>& k) {
      return std::make_tuple(k.second.tool.has_value(), !k.second.project.has_value());
    };
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    return a.first < b.first;
  });
  device.apps.clear();
  for (auto& [key, app] : keyed) device.apps.push_back(std::move(app));
}

}  // namespace quorvel::devices
