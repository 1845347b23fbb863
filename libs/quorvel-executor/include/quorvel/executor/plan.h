#pragma once
// The records that carry a clean-up from the user's choice to the action: what is acted on
// (`Target`), what the user asked (`Request`), how it is done (`Method`), what it looked like
// when planned (`Fingerprint`), and the plan of actions and exclusions. An action's journal
// record is the plan document that put-back, emptying and recovery read later.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvel/adapters/orphan.h"
#include "quorvel/core/error.h"
#include "quorvel/core/fs_identity.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/json.h"
#include "quorvel/core/model.h"
#include "quorvel/tools/entry.h"

namespace quorvel::executor::plan {

// Where a removed folder goes: the user's Trash (can be put back), or gone for good.
enum class Disposal : std::uint8_t { trash, delete_ };

// "trash" or "delete".
std::string_view json_name(Disposal disposal);
// Reads "trash" or "delete"; anything else fails with the reader's error naming both values.
core::Result<Disposal> disposal_from_json(const core::Json& value);

// What an action acts on; each variant holds its own copy of what the scan found.
struct Target {
  // A build-output folder, and the git worktree it lies in when there is one.
  struct Artifact {
    std::filesystem::path path;
    std::optional<core::DiscoveredWorktree> enclosing;
  };
  // A folder in an agent's scratch store.
  struct Scratch {
    std::filesystem::path path;
  };
  // A git worktree: removed, its stale metadata pruned, or its link repaired.
  struct Worktree {
    core::DiscoveredWorktree worktree;
  };
  // A Claude Code project folder, cleaned by the agent's own purge.
  struct ClaudeProject {
    std::filesystem::path path;
  };
  // A Claude Code project folder and the history folder whose conversations are archived.
  struct ClaudeArchive {
    std::filesystem::path path;
    std::filesystem::path history;
  };
  struct Cache {
    std::filesystem::path path;
  };
  // A folder an agent left behind after it was removed.
  struct Leftover {
    std::filesystem::path path;
  };
  // A process an agent seems to have left running; `path` is what its report entry was
  // assessed for.
  struct Process {
    std::filesystem::path path;
    adapters::OrphanCandidate candidate;
  };
  // An Android virtual-device folder and the definition file that travels with it.
  struct Emulator {
    std::filesystem::path path;
    std::optional<std::filesystem::path> companion;
  };
  // An item a developer tool holds, cleaned with the tool's own command.
  struct Tool {
    std::filesystem::path path;
    tools::ToolEntry entry;
  };

  using Variant = std::variant<Artifact, Scratch, Worktree, ClaudeProject, ClaudeArchive, Cache, Leftover, Process,
                               Emulator, Tool>;
  Variant value;

  // The worktree's folder for `Worktree`, the `path` of every other variant.
  const std::filesystem::path& path() const;

  template <class T>
  const T* as() const {
    return std::get_if<T>(&value);
  }
};

// One thing the user asked to clean. `disposal` matters only for folder removals.
struct Request {
  Target target;
  bool acknowledged_review = false;
  Disposal disposal = Disposal::trash;
};

// How a planned action is carried out.
struct Method {
  enum class Kind : std::uint8_t {
    remove_folder,
    git_worktree_remove,
    git_worktree_prune,
    git_worktree_repair,
    official_command,
    stop_process,
    archive_sessions,
  };

  // Nested records keep no member initialisers, so the variant can be made before the class is
  // complete; a value-initialised disposal is `trash`.
  struct RemoveFolder {
    Disposal disposal;
  };
  // `unlock`: the reason text of a stale lock lifted first.
  struct GitWorktreeRemove {
    std::filesystem::path repository;
    std::optional<std::string> unlock;
  };
  struct GitWorktreePrune {
    std::filesystem::path repository;
    std::vector<std::string> admin_ids;
  };
  struct GitWorktreeRepair {
    std::filesystem::path repository;
  };
  // The tool's own command, then each further command in order.
  struct OfficialCommand {
    std::vector<std::string> argv;
    std::vector<std::vector<std::string>> then;
  };
  struct StopProcess {
    std::uint32_t pid;
    std::int64_t started_at_ms;
  };
  struct ArchiveSessions {
    std::filesystem::path archive_dir;
  };

  using Variant = std::variant<RemoveFolder, GitWorktreeRemove, GitWorktreePrune, GitWorktreeRepair, OfficialCommand,
                               StopProcess, ArchiveSessions>;
  Variant value;

  Kind kind() const { return static_cast<Kind>(value.index()); }

  template <class T>
  const T* as() const {
    return std::get_if<T>(&value);
  }

  // Same kind and same fields; repository and archive paths are compared component by
  // component, so a trailing separator makes no difference.
  bool operator==(const Method& other) const;
};

// "remove_folder", "git_worktree_remove", ...
std::string_view json_name(Method::Kind kind);

// {"kind": ..., and the kind's fields}; "unlock" and an empty "then" are left out. Fails for a
// path that is not valid UTF-8.
core::Result<core::Json> to_json(const Method& method);

// What the target looked like when it was planned.
struct Fingerprint {
  std::optional<core::FileId> id;  // none where there is no single file or its metadata failed
  std::uint64_t content = 0;       // hash of what the target holds
  std::optional<std::string> head;    // worktrees only: the HEAD commit
  std::optional<std::string> locked;  // worktrees only: the lock reason

  bool operator==(const Fingerprint&) const = default;
};

// {"content":..., "head":..., "id": {"dev","ino"} or null, "locked":...}
core::Json to_json(const Fingerprint& fingerprint);

// One action of a plan.
struct PlannedAction {
  Target target;  // as the verifier last read it
  Method method;
  core::Assessment assessment;
  Fingerprint fingerprint;
  std::uint64_t estimated_bytes = 0;
  bool acknowledged_review = false;
  std::vector<std::string> preview;  // Claude Code projects: what the agent's purge would delete

  // The plan document the journal keeps for this action, every object's keys in alphabetical
  // order: "target", "method", "fingerprint", "estimated_bytes", "acknowledged_review",
  // "assessment", and by target "branch" (worktree, null when detached), "history" (archive),
  // "companion" (emulator with one) or "label" (tool). Fails for a path that is not valid UTF-8,
  // so such an action can't be journalled. The preview is not part of it.
  core::Result<core::Json> journal_record() const;
};

// A request left out of the plan, with the verdict and the reason.
struct Excluded {
  Target target;
  core::Assessment assessment;
  std::string reason;
};

struct Plan {
  std::vector<PlannedAction> actions;  // in request order
  std::vector<Excluded> excluded;      // in request order

  // The sum over the actions, saturating.
  std::uint64_t estimated_bytes() const;
};

}  // namespace quorvel::executor::plan
