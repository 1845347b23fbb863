/*
 * Words the refused protections of a scan's options as messages, gathers what process checks need
 * from a scan's output, and names the stages.
 */
#include "quorvel/scan/options.h"

#include "quorvel/core/text.h"

namespace quorvel::scan {

// The pipeline drops the results of its own adds and reports refusals only through these messages,
// paths first, then names.
std::vector<std::string> unusable_protections(const ScanOptions& options) {
  std::vector<std::string> out;
  // Tried on a list of their own, as the scan adds them, so the answer is the scan's own.
  core::ProtectionList probe;
  for (const std::filesystem::path& path : options.protected_paths) {
    if (auto added = probe.add(path, core::Covers::inside_too, core::AddedBy::user, ""); !added) {
      out.push_back("protection not used: " + added.error().message());
    }
  }
  for (const std::string& name : options.kept_names) {
    if (!probe.add_name(name, "")) out.push_back("not a folder name, ignored: " + core::text::quoted(name));
  }
  return out;
}

// Call on a finished output: the run fills `known_git_dirs` and `worktrees` only in its last step.
ProcessContext ScanOutput::process_context() const {
  return ProcessContext{scope, protections, known_git_dirs, worktrees};
}

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::Agents: return "agents";
    case Stage::Repositories: return "repositories";
    case Stage::GitStatus: return "git_status";
    case Stage::Processes: return "processes";
    case Stage::Measuring: return "measuring";
    case Stage::Assessing: return "assessing";
    // Leaves the switch for the final return, which also answers for a value outside the enum.
    case Stage::Devices: break;
  }
  return "devices";
}

}  // namespace quorvel::scan
