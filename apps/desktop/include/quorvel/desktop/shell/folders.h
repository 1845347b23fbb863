#pragma once
// The page's folder dialog: `quorvelBridge.openFolders()` asks for one or more folders and is
// answered with their paths, or null when the user cancelled. Only a window granted the open
// dialog may ask; the menu-bar panel is not.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/desktop/shell/app.h"
#include "quorvel/desktop/shell/reply.h"

namespace quorvel::desktop::shell {

// The name a refusal names: "command `open_folders` is not allowed for window `menubar`".
inline constexpr std::string_view kFoldersCommand = "open_folders";

// Answers the call from the window `label` through `resolver`: refused unless `grant` holds
// the open dialog (no dialog is shown then), else the dialog's answer as `folders_reply` gives
// it. Main thread.
void open_folders(App& app, std::string_view label, const Grant& grant, Resolver resolver);

// A JSON list of the chosen paths, or "null" for a cancelled dialog. A path that is not UTF-8
// can't reach the page and is left out.
std::string folders_reply(const std::optional<std::vector<std::string>>& chosen);

}  // namespace quorvel::desktop::shell
