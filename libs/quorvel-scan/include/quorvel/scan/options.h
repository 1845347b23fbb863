#pragma once
// What goes into a scan and what comes out of it: what one scan covers (`ScanOptions`), the
// stages it reports and the events its observer receives (`Stage`, `ScanEvent`), what it returns
// (`ScanOutput`) and what later actions on processes and worktrees take from that
// (`ProcessContext`).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvel/adapters/orphan.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/git/state_cache.h"
#include "quorvel/core/protection.h"
#include "quorvel/core/scope.h"
#include "quorvel/scan/report.h"
#include "quorvel/scan/size_cache_path.h"

namespace quorvel::scan {

// What one scan covers. Owned by the caller, only read by the scan.
struct ScanOptions {
  std::vector<std::filesystem::path> roots;            // in the caller's order; copied into the report
  std::vector<std::filesystem::path> protected_paths;  // the user's and the organisation's
  std::vector<std::string> kept_names;                 // folder names the user and the organisation keep
  std::vector<adapters::ProcessKey> orphans_seen;      // left-behind processes an earlier scan reported
  std::optional<std::filesystem::path> size_cache;     // none: an in-memory cache for this scan only
  // What git said of each worktree, kept for the next scan; none: git is asked every time.
  std::optional<std::filesystem::path> git_state_cache;
  bool save_size_cache = true;  // false: the size cache and git state files are read, never written
  std::optional<std::filesystem::path> devices_file;   // the remembered-devices file
  bool include_agent_roots = false;  // add the agents' worktree roots to the scope
  bool include_dev_caches = false;   // offer the developer caches of the catalogue
  bool include_devices = false;      // list Android virtual devices and run the Devices stage
  bool full_tool_inventory = false;  // every developer-tool check rather than the git-only one
  // Hand on each worktree's status with the print and time taken before it was read, and git's
  // settings outside the repositories (`ScanOutput::git_statuses`, `git_outside`), for a plan
  // made right after the scan.
  bool keep_git_statuses = false;
};

// One line for each protection in `options` the scan can't use, in the options' order: a
// protected path that is not absolute ("protection not used: path must be absolute: {path}"),
// then a kept name that is not a folder name ("not a folder name, ignored: \"{name}\""). The
// scan lists them among its issues; `quorvel clean` warns of them.
std::vector<std::string> unusable_protections(const ScanOptions& options);

// The scan's stages, in the order they run.
enum class Stage : std::uint8_t { Agents, Repositories, GitStatus, Processes, Measuring, Assessing, Devices };
// The stage's name in progress records: "agents", "repositories", "git_status", "processes",
// "measuring", "assessing", "devices".
std::string_view stage_name(Stage stage);

// What the scan's observer is called with.
struct ScanEvent {
  // A stage begins.
  struct Stage {
    scan::Stage stage = scan::Stage::Agents;
  };
  // An assessment job built `entry`; `done` jobs of `total` have finished, this one included.
  // The entry lives only for the length of the call.
  struct Item {
    const ItemEntry& entry;
    std::size_t done = 0;
    std::size_t total = 0;
  };

  std::variant<Stage, Item> value;
};

using ScanObserver = std::function<void(const ScanEvent&)>;

// What acting on processes and worktrees after a scan needs: deep copies of the scan's scope,
// protections, known git folders and worktrees.
struct ProcessContext {
  core::ScanScope scope;
  core::ProtectionList protections;
  std::vector<std::filesystem::path> known_git_dirs;
  std::vector<core::DiscoveredWorktree> worktrees;
};

// The result of a scan, owned by the caller.
struct ScanOutput {
  ScanReport report;
  // Every worktree discovery found, in discovery order, with its git state (none where it
  // could not be read) and its agent attributions.
  std::vector<core::DiscoveredWorktree> worktrees;
  core::ScanScope scope;
  core::ProtectionList protections;
  std::vector<std::filesystem::path> known_git_dirs;  // as handed to the safety context
  // With `ScanOptions::keep_git_statuses`: each worktree's status read whole, with the print and
  // time taken right before git was asked, and git's settings outside the repositories as
  // discovery read them (none: not read).
  core::git::StatusesSeen git_statuses;
  std::optional<core::git::config_files::Outside> git_outside;
  // The roots given that were not looked at, in their order: a folder's name along each is not
  // valid UTF-8, so nothing in it could be reported (an issue names that folder).
  std::vector<std::filesystem::path> unread_roots;

  // The copy `running_now` works from, so a caller can let go of the output while it runs.
  ProcessContext process_context() const;
};

}  // namespace quorvel::scan
