#pragma once
// The executor's single judge. Planning asks it about every request and execution asks it again
// just before acting, so an item is always judged on what is on disk and running now: it re-reads
// what can change (a worktree's git state, a tool's item, a process), assesses the target with
// the matching safety assessment, chooses how the action will be carried out, and takes the
// fingerprint that tells later whether the target changed.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/adapters/adapter.h"
#include "quorvel/adapters/context.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/git/inspect.h"
#include "quorvel/core/git/state_cache.h"
#include "quorvel/core/model.h"
#include "quorvel/core/process.h"
#include "quorvel/core/protection.h"
#include "quorvel/core/scope.h"
#include "quorvel/core/size.h"
#include "quorvel/executor/plan.h"

namespace quorvel::safety::artifact {
class GitAnswers;
}

namespace quorvel::executor::plan {

struct Judge;
class RepositoryLooks;

// The saving a measured tree promises: allocated bytes less the bytes hard-linked from outside,
// less the clone-shared bytes, each step floored at 0.
std::uint64_t freeable_bytes(const core::SizeReport& size);

// What one assessment found: the target as re-read, its verdict, how the action would be carried
// out, and the freeable bytes when the folder was measured.
struct Assessed {
  Target target;
  core::Assessment assessment;
  Method method;
  std::optional<std::uint64_t> freeable;
};

class Verifier {
 public:
  // A verifier with the built-in agent adapters, the protection list made from the context and
  // those adapters, the `claude` program found from the context's home folder, no archive folder
  // and an empty planning table.
  Verifier(adapters::Context context, core::ScanScope scope, std::vector<std::filesystem::path> known_git_dirs);
  Verifier(Verifier&&) noexcept;
  Verifier& operator=(Verifier&&) noexcept;
  ~Verifier();

  Verifier with_protections(core::ProtectionList protections) &&;
  // The folder that receives session archives.
  Verifier with_archive_dir(std::filesystem::path archive_dir) &&;
  // What the scan just before read of each worktree's status, and git's settings outside the
  // repositories as it read them: the planning runs until the first run of actions begins ask git
  // only what a status that still holds can't tell (see `set_planning_table`), and read those
  // settings no more.
  Verifier with_scan_statuses(core::git::StatusesSeen statuses,
                              std::optional<core::git::config_files::Outside> outside) &&;

  // Judges `target` now. `clone_aware` is set when planning: folder measurements then count the
  // bytes shared with clones. The disposal matters only for folder removals. Never fails: what
  // can't be read lowers the verdict. In the check before acting (`clone_aware` false) a worktree
  // that can't be looked at again is judged without a git state, never on its earlier record.
  Assessed assess_sized(const Target& target, Disposal disposal, bool clone_aware) const;

  // The worktree discovered and inspected again (its git state none when inspection failed),
  // keeping the given agent attributions; none when it has no repository or discovery no longer
  // finds it. With `status`, the paths of the status read are kept there when it was read whole.
  std::optional<core::DiscoveredWorktree> refresh_worktree(
      const core::DiscoveredWorktree& worktree, std::optional<core::git::inspect::StatusPaths>* status = nullptr) const;

  // What `target` looks like now, for the action `method` would carry out.
  Fingerprint fingerprint(const Target& target, const Method& method) const;

  // The planning table: one process snapshot (and one judge of the activity on it) shared by
  // every assessment of a planning run, one fresh look at each worktree, and for the build
  // folders of each worktree among `requests` one discovery of the worktree and one pair of git
  // questions about all of them, the worktrees side by side, before any assessment; where the
  // scan's status of a worktree (`with_scan_statuses`) still holds, the worktree prints as it did
  // right before that status was read and nothing git reads in the worktree for those folders
  // changed since, git is asked only what it can't tell. With none set, each assessment takes its
  // own.
  void set_planning_table(std::shared_ptr<const core::ProcessTable> table, const std::vector<Request>& requests) const;
  void clear_planning_table() const;

  // A run of `actions` checked one after another before acting, until `end_run`: the checks
  // share one process snapshot (and the activity on it), taken anew once it is a second old, as a
  // first look, each check still looking at the processes that bear on its own folder then
  // (`ActivityIndex::signals_now`), and
  // for the build folders of each worktree one discovery of the worktree and one pair of git
  // questions about all of them. Those are asked side by side when the run begins, unless what
  // the planning run before it learnt still serves; they serve a check while the repository's git
  // folders, git's settings and the `.gitignore` files above its folder are as they were when
  // asked, and are asked again otherwise. Each check still looks at its own folder itself.
  void begin_run(const std::vector<PlannedAction>& actions) const;
  void end_run() const;

  const adapters::Context& context() const { return context_; }
  const core::ScanScope& scope() const { return scope_; }
  const std::optional<std::filesystem::path>& archive_dir() const { return archive_dir_; }
  const std::filesystem::path& claude() const { return claude_; }

 private:
  struct Table;
  class SizedCheck;

  // The judge an assessment judges against: the planning run's, the run of actions' while it is
  // fresh enough, or else one made now.
  std::shared_ptr<const Judge> judge() const;
  // With `look_now`, its activity checks also look at the processes at the time they run.
  std::shared_ptr<const Judge> make_judge(std::shared_ptr<const core::ProcessTable> table, bool look_now = false) const;
  // The records git would prune with the one of `worktree` (whose folder is gone): the other
  // worktrees of its repository whose folders are gone, discovered and inspected now; while
  // `planning`, read once per repository for the whole planning run.
  std::vector<core::DiscoveredWorktree> records_pruned_with(const core::DiscoveredWorktree& worktree,
                                                            bool planning) const;
  // The stale entries of `repository` git would prune now (`prune_candidates`); while
  // `planning`, asked once per repository for the whole planning run.
  std::optional<std::vector<std::string>> prunable(const std::filesystem::path& repository, bool planning) const;
  // Every worktree of `repository` whose folder is gone, discovered and inspected now.
  std::vector<core::DiscoveredWorktree> gone_records(const std::filesystem::path& repository) const;
  // `refresh_worktree` once per worktree of a planning run and shared by its items.
  std::optional<core::DiscoveredWorktree> refresh_worktree_once(const core::DiscoveredWorktree& worktree) const;
  // What the planning run (`planning`) or the run of actions under way learnt of each repository;
  // none outside one.
  std::shared_ptr<RepositoryLooks> repository_looks(bool planning) const;

  adapters::Context context_;
  core::ScanScope scope_;
  core::ProtectionList protections_;
  std::vector<std::filesystem::path> known_git_dirs_;
  adapters::AdapterList adapters_;
  std::filesystem::path claude_;
  std::optional<std::filesystem::path> archive_dir_;
  std::unique_ptr<Table> table_;
};

// Whether the planned action may still run, given the fresh assessment and fingerprint: none when
// it may, else the reason why not ("it changed since the plan was made", or "it was gone when
// its turn came" for a folder no longer at its path; "a new concern appeared: ...", "it is now
// Blocked: ...").
std::optional<std::string> drift(const PlannedAction& planned, const core::Assessment& fresh,
                                 const Fingerprint& fresh_fingerprint);

}  // namespace quorvel::executor::plan
