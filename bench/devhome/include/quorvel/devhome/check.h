#pragma once
// Comparing a scan's report of a generated home with the home's manifest.

#include <string>
#include <vector>

#include "quorvel/devhome/devhome.h"
#include "quorvel/scan/report.h"

namespace quorvel::devhome {

// One line for each thing the report says otherwise than the manifest: build folders and their
// kinds, worktrees with their link state and operation, the work of each repository, offered
// caches, scratch folders, leftovers, device items and projects. Lists are compared as sets.
// Empty when the report matches.
std::vector<std::string> differences(const Manifest& manifest, const scan::ScanReport& report);

}  // namespace quorvel::devhome
