#pragma once
// What the progress line says while each stage of the scan runs.

#include <string_view>

#include "quorvel/scan/options.h"

namespace quorvel::cli {

inline std::string_view stage_label(scan::Stage stage) {
  switch (stage) {
    case scan::Stage::Agents: return "Reading agent data";
    case scan::Stage::Repositories: return "Finding repositories and worktrees";
    case scan::Stage::GitStatus: return "Checking git status";
    case scan::Stage::Processes: return "Looking at running processes";
    case scan::Stage::Measuring: return "Measuring folders";
    case scan::Stage::Assessing: return "Checking what is safe to clean";
    case scan::Stage::Devices: return "Looking at simulators and emulators";
  }
  return "";
}

}  // namespace quorvel::cli
