#pragma once
// The script every page gets before its own scripts run. It defines the one bridge object,
// `window.quorvelBridge`:
//   invoke(name, args)   a promise of the command's reply; it rejects with the error text itself
//   listen(event, fn)    a promise of a function that ends the subscription; `fn` gets
//                        {event, payload}; the program is told that the page listens
//   version, home        the program's version and the user's home folder
//   onDrop(fn)           folder drops: `fn` gets {type: "enter"|"over"|"leave"|"drop", paths}
//   startDrag()          starts moving the window, for a page's own title bar
//   openFolders()        a promise of the folders the user chose in a dialog (a list of
//                        paths), or null when the dialog was cancelled
// The program delivers events by calling `window.__quorvelEmit(name, payload)`, the payload
// given as a JSON literal.

#include <string>
#include <string_view>

namespace quorvel::desktop::shell {

// The name of the script message handler the shim posts to.
inline constexpr std::string_view kMessageHandler = "quorvel";
// The reserved call names the shim posts for the window's own facilities (never own commands).
inline constexpr std::string_view kDragCall = "__window_drag";
inline constexpr std::string_view kFoldersCall = "__open_folders";
// Posted by `listen` with {"event": name} each time the page subscribes to an event, so the
// program knows what the page hears.
inline constexpr std::string_view kListenCall = "__listen";

// For start-up measurements: the script message handler a page reports its second animation
// frame after loading to, and the script that makes it do so (a no-op in a page without the
// handler). The bare web-view benchmark posts the same way.
inline constexpr std::string_view kFrameHandler = "quorvelFrame";
inline constexpr std::string_view kFrameScript =
    "addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() => "
    "window.webkit?.messageHandlers?.quorvelFrame?.postMessage(null))));";

// The shim's text with `version` and `home` filled in as JSON string literals.
std::string shim_script(std::string_view version, std::string_view home);

// The script that hands one event to the page: the event name and the payload (JSON text) as
// literals, never code built from data. U+2028 and U+2029 in the payload are escaped.
std::string emit_script(std::string_view event, std::string_view payload);

// The script that hands a folder drop to the page.
std::string drop_script(std::string_view type, const std::string& paths_json);

}  // namespace quorvel::desktop::shell
