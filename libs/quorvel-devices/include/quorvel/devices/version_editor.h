#pragma once
// Whether folders of an editor's or an AI coding agent's own bookkeeping are still wanted: the
// per-folder state VS Code and its forks keep, extensions an editor marked obsolete, cached
// Claude Code plug-in versions, the agents' temporary download folders and the virtual machine
// of the Claude desktop app's local Cowork tasks. Each rule reads the tool's own files afresh;
// of the version record it uses only the home folder and the evidence time.
//
// Nothing here fails: a state file that can't be read makes the answer `Unknown` with the
// file's path and the system's text, so the folder is neither offered nor removed.

#include <filesystem>
#include <optional>
#include <string_view>

#include "quorvel/core/error.h"
#include "quorvel/core/result.h"
#include "quorvel/devices/version_status.h"
#include "quorvel/devices/version_use.h"

namespace quorvel::devices::versions {

// The absolute path a "file://" URI names, percent-decoded: "file:///Users/me/My%20App" gives
// /Users/me/My App. A "%" among the last two characters stays as it is. None for another
// scheme, a host ("file://host/share"), a "%" followed by two characters that are not
// hexadecimal, decoded bytes that are not UTF-8 or hold a NUL, or a relative result.
std::optional<std::filesystem::path> file_uri_path(std::string_view text);

// Whether an entry of `folder` is named after a live process: entries whose names are decimal
// process ids (ids above 2147483647 are no process and never reach `kill`). A missing folder
// gives false; any other failure to list it gives the I/O error.
Result<bool, core::Error> running_users(const std::filesystem::path& folder);

// An editor's `User/workspaceStorage/<id>` folder: in use while `workspace.json` names no
// local folder or one that is still there (or can't be looked at: then `Unknown`), or while it
// changed in the last 30 days.
VersionStatus workspace_storage_status(const VersionUse& use, const std::filesystem::path& folder);

// One extension folder: free only when `.obsolete` beside it lists its name with true.
VersionStatus editor_extension_status(const std::filesystem::path& folder);

// A Claude Code plug-in version folder (`plugins/cache/<marketplace>/<plugin>/<version>`): in
// use while it is being downloaded, installed, used by a running session (`.in_use`), or changed
// in the last 7 days.
VersionStatus plugin_version_status(const VersionUse& use, const std::filesystem::path& folder);

// A temporary download folder of Claude Code or Codex: in use while it changed in the last day.
VersionStatus agent_temp_folder_status(const VersionUse& use, const std::filesystem::path& folder);

// A profile's `vm_bundles/claudevm.bundle` of the Claude desktop app: in use while the app runs
// with that profile, or while the installed app's local Cowork tasks used it in the last 30
// days. The app's place under `/Applications` is read under the system root.
VersionStatus agent_vm_status(const VersionUse& use, const std::filesystem::path& folder);

}  // namespace quorvel::devices::versions
