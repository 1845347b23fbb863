#pragma once
// The application's configuration: who the program is, the window it opens at start, the page's
// content security policy, which own commands each window label may call, the plug-ins'
// options and the interface files served to the web views. It is fixed when the program is
// built and made once at start; nothing in it is read from disk.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/desktop/shell/assets.h"

namespace quorvel::desktop::shell {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Position {
  int x = 0;
  int y = 0;
  bool operator==(const Position&) const = default;
};

// One window the application makes, at start or at run time.
struct WindowConfig {
  std::string label;
  std::string page;  // path and query inside the embedded interface ("index.html?view=menubar")
  std::string title;
  Size size;
  Size min_size;
  bool create_at_start = false;
  bool visible = false;  // when made; the shell shows it later
  bool resizable = true;
  bool decorations = true;
  bool overlay_title_bar = false;  // the page runs under a transparent title bar
  bool hidden_title = false;
  Position traffic_lights;
  bool file_drop = false;
  bool skip_taskbar = false;
  bool always_on_top = false;
  bool transparent = false;
};

// What one capability grants: the windows it applies to and the permissions it holds
// ("allow-get-settings", "core:default", "core:window:allow-start-dragging", "dialog:allow-open").
struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
};

// The permissions a window label ends up with once every capability naming it is applied.
struct Grant {
  std::set<std::string, std::less<>> commands;  // own commands, by their snake_case name
  bool core = false;                             // the framework's default core sets
  bool window_drag = false;
  bool open_dialog = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  std::vector<std::string> resources;  // bundle resources, in order
  std::vector<std::string> external_binaries;
  std::vector<std::string> deep_link_schemes;
  std::vector<std::string> updater_endpoints;  // empty: the feed address is `update_feed`
  std::string updater_pubkey;                  // a minisign public key as base64 text
  std::string update_feed;                     // the https address of the update feed
  std::string support_address;                 // where problem reports are mailed
  std::vector<Capability> capabilities;
  const AssetTable* assets = nullptr;

  // The label's grant: the union of every capability naming it; nothing for an unknown label.
  Grant grant(std::string_view label) const;
  // Whether the window `label` may call the own command `command`.
  bool allows(std::string_view label, std::string_view command) const;
  // The window `label` of the window list, or null.
  const WindowConfig* window(std::string_view label) const;
};

// The program's id: its bus name, one running copy per session.
inline constexpr std::string_view kIdentifier = "com.quorvel.desktop";
inline constexpr std::string_view kScheme = "quorvel-app";      // pages are served only from here
inline constexpr std::string_view kDeepLinkScheme = "quorvel";  // links that reach the program
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
inline constexpr std::string_view kAppManifest = "__app-acl__";

// "allow-get-settings" / "deny-get-settings" for the own command "get_settings".
std::string permission_name(std::string_view command, bool allow);
// Every permission of the application's own command manifest: an allow and a deny per command.
std::vector<std::string> app_manifest_permissions();

// The menu-bar panel the shell makes at run time (408 x 568, "index.html?view=menubar").
WindowConfig menubar_window();

// The program's configuration, with the interface files it carries.
AppConfig app_config();
// The same record serving `assets` instead of the interface.
AppConfig serving(const AssetTable& assets);
// The same record serving the test pages, for the layer's own tests and the benchmarks.
// Defined in the test pages' library (quorvel-desktop-testpages), which the shipped program
// never links.
AppConfig test_config();

}  // namespace quorvel::desktop::shell
