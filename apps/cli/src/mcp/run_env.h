#pragma once
// How `quorvel mcp` builds its environment; tests build one of their own on a temporary home.

#include <filesystem>
#include <optional>

#include "mcp/server.h"

namespace quorvel::cli::mcp {

// The folder scan of the check tool: reads the settings and the organisation's policy afresh and
// scans `root` as the command line does. "HOME is not set" without a home or data folder.
ScanFunction folder_scan(std::optional<std::filesystem::path> data_dir);

// The data folder, the policy read now, the wall clock and `folder_scan`. Reads nothing heavy:
// no journal, lock or scan.
Env default_env();

}  // namespace quorvel::cli::mcp
