#pragma once
// The tray icon with its menu, the panel that drops down under it, and the few steps every
// other part uses to show or hide the main window, the panel, the tray icon and the Dock icon.
//
// All take the application handle and report nothing: a failing single step is dropped and
// the others still run. The window, tray and Dock changes are posted to the main loop, which
// carries them out in the order they were asked, so any thread may call these (only `install`
// runs at once, on the main thread).

#include <chrono>
#include <string>
#include <string_view>

#include "quorvel/desktop/shell/app.h"
#include "quorvel/ops/text_result.h"
#include "quorvel/scan/report.h"

namespace quorvel::desktop::tray {

inline constexpr std::string_view kId = "quorvel";
inline constexpr std::string_view kPanel = "menubar";
inline constexpr std::string_view kMain = "main";
// The panel's width in logical points; it is centred under the icon.
inline constexpr int kPanelWidth = 408;
inline constexpr int kPanelHeight = 568;
// How long after it is shown a focus loss leaves the panel shown.
inline constexpr std::chrono::milliseconds kPanelGrace{500};

// Makes the tray icon "quorvel" with its menu ("open", "scan", a separator, "quit", labelled in
// the language of `language`) and the tooltip "Quorvel". A left click toggles the panel; the
// menu's "quit" ends the program with 0. Fails with the back end's error text. On a desktop
// that can show no tray at all (no session bus) the icon is left out with one line on standard
// error, and the program goes on without it. Main thread.
ops::TextResult<void> install(shell::App& app);

// Shows the panel under the icon at `icon`, or hides it when it is visible. Makes the panel on
// first use, or shows the main window instead when it can't be made.
void toggle_panel(shell::App& app, const shell::TrayRect& icon);

// Hides the panel, switches the Dock icon on, then unminimises, shows and focuses "main",
// first making it again as the configuration declares it when it was closed.
void show_main(shell::App& app);
// Hides "main" and switches the Dock icon off.
void hide_main(shell::App& app);
void hide_panel(shell::App& app);
// Shows or hides the tray icon; hiding it also switches the Dock icon on and hides the panel,
// so the program stays reachable.
void set_visible(shell::App& app, bool shown);
void dock(shell::App& app, bool on);

// Sets the tray's title (the ready bytes, from 100,000,000 on) and tooltip from a scan report.
void show_summary(shell::App& app, const scan::ScanReport& report);

// The language of the tray's texts: the settings' `language`, or for "system" (and before the
// state exists) the system's language as the background hooks give it.
std::string language(shell::App& app);

// Where the panel's top-left corner goes, in physical pixels, for the icon at `icon` and the
// panel's scale factor `scale` (2.0 when it is not a positive number): centred under the icon,
// then moved inside `area` when one is given.
shell::Position panel_place(const shell::TrayRect& icon, double scale, const std::optional<shell::ScreenArea>& area);

}  // namespace quorvel::desktop::tray
