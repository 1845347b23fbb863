#pragma once
// What the command-line program and its agent server share around a scan, so both find the
// data folder, read the desktop's settings and build a scan's options the same way.

#include <filesystem>
#include <optional>
#include <vector>

#include "quorvel/ops/managed.h"
#include "quorvel/ops/settings.h"
#include "quorvel/ops/text_result.h"
#include "quorvel/scan/options.h"

namespace quorvel::ops {

// The data folder, which holds the journal database ("Library/Application Support/Quorvel" in
// the home folder on macOS, "$XDG_DATA_HOME/quorvel" on Linux); none when the home folder is
// unknown.
std::optional<std::filesystem::path> data_dir();

// What a scan from the terminal or the agent server covers: `roots` as given; the settings'
// protections ("~/…" expanded as the organisation's are) then the organisation's protected paths
// (duplicates kept); the settings' kept names
// then the organisation's; no orphans seen before; the default size cache; the default
// remembered-devices file; agents' worktree folders, devices and the full tool inventory on;
// developer caches as the settings say, on without settings.
scan::ScanOptions scan_options(std::vector<std::filesystem::path> roots, const std::optional<CoreSettings>& settings,
                               const Managed& policy);

}  // namespace quorvel::ops

namespace quorvel::ops::settings {

// The desktop's `settings.json` in `data_dir`: none when the file does not exist; fails with
// "<path>: " and the system's text when it can't be read (a folder, no permission, not a regular
// file), or "<path>: " and the parser's text when it does not parse.
TextResult<std::optional<CoreSettings>> load(const std::filesystem::path& data_dir);

}  // namespace quorvel::ops::settings

namespace quorvel::devices::memory {

// The remembered-devices file of the data folder; none when there is no data folder.
std::optional<std::filesystem::path> default_path();

}  // namespace quorvel::devices::memory
