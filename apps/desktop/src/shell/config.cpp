/*
 * Builds the program's fixed configuration and works out what each window may do. Command names
 * from the dispatch table become permission names, which are gathered into capabilities tied to
 * window labels; AppConfig::grant later turns those names back into commands for one label. Both
 * directions share the same dashed spelling, so they must change together. A command added to the
 * table reaches the main window without an edit here, while the panel's commands are listed by
 * hand.
 */
#include "quorvel/desktop/shell/config.h"

#include <algorithm>

#include "quorvel/desktop/dispatch/commands.h"
#include "quorvel/ops/report.h"
#include "version.h"

namespace quorvel::desktop::shell {
namespace {

constexpr std::string_view kAllow = "allow-";
constexpr std::string_view kDeny = "deny-";
constexpr std::string_view kCore = "core:default";
constexpr std::string_view kWindowDrag = "core:window:allow-start-dragging";
constexpr std::string_view kOpenDialog = "dialog:allow-open";

// The commands the menu-bar panel calls.
constexpr std::string_view kPanelCommands[] = {"get_settings", "last_report", "panel_action", "scan_state",
                                               "system_language"};

// The update key: a minisign public-key file as base64 text. The maker replaces it with the
// release key before shipping; the secret key is never in the repository.
constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQTM4OUZFNjU0Rjg2QkNBQQpSV1NxdklaUFpmNkpvN3NjVzNXTzcvSEZN"
    "Ym1RS2E3YmhHS2JacjIyakJQZ0JQYis4bTJDc2RvRAo=";
// Where the program asks for updates.
constexpr std::string_view kUpdateFeed = "https://updates.quorvel.app/update/latest.json";

// Permission names spell commands with dashes: "get_settings" becomes "get-settings".
std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// The own command an "allow-..."/"deny-..." permission names, or "" for any other permission.
std::string command_of(std::string_view permission, std::string_view prefix) {
  // Only the start counts, so "dialog:allow-open" does not pass for a command named "open".
  if (permission.substr(0, prefix.size()) != prefix) return "";
  for (const auto& c : dispatch::commands()) {
    // The command is dashed for the comparison, not the permission undashed: "allow-get-settings"
    // leaves "get-settings", which matches get_settings, and the table's own spelling is returned.
    if (dashed(c.name) == permission.substr(prefix.size())) return std::string(c.name);
  }
  return "";
}

WindowConfig main_window() {
  WindowConfig w;
  // This label is what the main capability lists; changing one without the other leaves the window
  // with no commands.
  w.label = "main";
  w.page = "index.html";
  w.title = "Quorvel";
  w.size = {1180, 780};
  w.min_size = {920, 600};
  w.create_at_start = true;
  w.overlay_title_bar = true;
  w.hidden_title = true;
  w.traffic_lights = {20, 33};
  w.file_drop = true;
  return w;
}

std::vector<Capability> capabilities() {
  Capability main{"quorvel-desktop", "Quorvel desktop app", {"main"}, {}};
  for (const auto& c : dispatch::commands()) {
    // The main window may call every command in the table except scan_state, which is granted to
    // the panel alone.
    if (c.name != "scan_state") main.permissions.push_back(permission_name(c.name, true));
  }
  main.permissions.insert(main.permissions.end(), {std::string(kCore), std::string(kWindowDrag), std::string(kOpenDialog)});
  Capability panel{"quorvel-menubar", "Quorvel menu-bar panel", {"menubar"}, {}};
  for (auto c : kPanelCommands) panel.permissions.push_back(permission_name(c, true));
  panel.permissions.emplace_back(kCore);
  return {main, panel};
}

AppConfig base_config(const AssetTable& assets) {
  AppConfig c;
  c.product_name = "Quorvel";
  c.version = std::string(cli::kVersion);
  c.identifier = std::string(kIdentifier);
  c.windows = {main_window()};
  c.content_security_policy = std::string(kContentSecurityPolicy);
  c.resources = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.png"};
  c.external_binaries = {"binaries/quorvel"};
  c.deep_link_schemes = {std::string(kDeepLinkScheme)};
  c.updater_pubkey = std::string(kUpdaterPubkey);
  c.support_address = std::string(ops::report::kSupportAddress);
  c.update_feed = std::string(kUpdateFeed);
  c.capabilities = capabilities();
  // Only the address is kept, so the table must outlive this config and its copies.
  c.assets = &assets;
  return c;
}

}  // namespace

std::string permission_name(std::string_view command, bool allow) {
  return std::string(allow ? kAllow : kDeny) + dashed(command);
}

// Lists both forms of each command, allow then deny, whether or not a capability uses them.
std::vector<std::string> app_manifest_permissions() {
  std::vector<std::string> out;
  for (const auto& c : dispatch::commands()) {
    out.push_back(permission_name(c.name, true));
    out.push_back(permission_name(c.name, false));
  }
  return out;
}

// Permissions from every capability that lists the label add up. A label that none of them lists
// gets no commands.
Grant AppConfig::grant(std::string_view label) const {
  Grant g;
  // Denies are collected apart and applied after the loop, so the order of permissions and
  // capabilities does not matter.
  std::set<std::string, std::less<>> denied;
  for (const auto& cap : capabilities) {
    if (std::find(cap.windows.begin(), cap.windows.end(), label) == cap.windows.end()) continue;
    for (const auto& p : cap.permissions) {
      if (auto c = command_of(p, kAllow); !c.empty()) g.commands.insert(c);
      if (auto c = command_of(p, kDeny); !c.empty()) denied.insert(c);
      g.core = g.core || p == kCore;
      g.window_drag = g.window_drag || p == kWindowDrag;
      g.open_dialog = g.open_dialog || p == kOpenDialog;
    }
  }
  // A deny outweighs any allow, whichever capability holds it.
  for (const auto& c : denied) g.commands.erase(c);
  return g;
}

// Works the whole grant out again on each call; Gate keeps one per label instead.
bool AppConfig::allows(std::string_view label, std::string_view command) const {
  return grant(label).commands.count(command) > 0;
}

// The pointer leads into the windows vector and holds only while that vector is unchanged; null
// means no such label.
const WindowConfig* AppConfig::window(std::string_view label) const {
  auto found = std::find_if(windows.begin(), windows.end(), [&](const WindowConfig& w) { return w.label == label; });
  return found == windows.end() ? nullptr : &*found;
}

// The panel is not among the windows base_config lists, so AppConfig::window does not find it
// there. Its minimum equals its size and it cannot be resized, which fixes it at 408 by 568.
WindowConfig menubar_window() {
  WindowConfig w;
  w.label = "menubar";
  w.page = "index.html?view=menubar";
  w.title = "Quorvel";
  w.size = {408, 568};
  w.min_size = {408, 568};
  w.resizable = false;
  w.decorations = false;
  w.skip_taskbar = true;
  w.always_on_top = true;
  w.transparent = true;
  return w;
}

AppConfig app_config() { return serving(interface_assets()); }

AppConfig serving(const AssetTable& assets) { return base_config(assets); }

}  // namespace quorvel::desktop::shell
