#include "quorvel/safety/worktree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quorvel/adapters/claude.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/git/worktree_link.h"
#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/safety/checks.h"
#include "quorvel/safety/project_config.h"
#include "quorvel/safety/repository_search.h"
#include "quorvel/safety/verdict.h"

namespace quorvel::safety::worktree {

namespace fs = std::filesystem;
using core::DiscoveredWorktree;
using core::GitState;
using core::LinkState;
using core::ReasonCode;

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
// How many unknown ignored paths one reason names.
constexpr std::size_t kListedUnknownIgnored = 5;

std::string show(const fs::path& path) { return core::text::display(path); }

std::string joined(const std::vector<fs::path>& paths, std::size_t limit = SIZE_MAX) {
  std::string out;
  std::size_t n = 0;
  for (const fs::path& p : paths) {
    if (n == limit) break;
    if (n++ > 0) out += ", ";
    out += show(p);
  }
  return out;
}

// Whether `path` is `base` or lies below it, comparing whole components lexically, so that
// "/w/app" never counts as inside "/w/ap".
bool at_or_under(const fs::path& path, const fs::path& base) {
  const auto p = core::path::components(path);
  const auto b = core::path::components(base);
  return p.size() >= b.size() && std::equal(b.begin(), b.end(), p.begin());
}

bool same_path(const fs::path& a, const fs::path& b) {
  return core::path::components(a) == core::path::components(b);
}

// Whether an entry of this name exists in `dir`, without following a final link.
bool has_entry(const fs::path& dir, const char* name) {
  struct stat st;
  return ::fstatat(AT_FDCWD, (dir / name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool can_examine(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void check_link_state(Verdict& v, const core::Worktree& wt) {
  switch (wt.link_state) {
    case LinkState::healthy: break;
    case LinkState::missing_directory:
      v.block(ReasonCode::missing_directory, "the folder is already gone; prune the leftover git metadata instead");
      break;
    case LinkState::broken_backlink:
      v.block(ReasonCode::broken_backlink,
              "its link to the repository is broken (repository moved?); repair it first so git can check it");
      break;
    case LinkState::missing_repository:
      v.unknown(ReasonCode::missing_repository, "its repository was not found, so its changes cannot be checked");
      break;
    case LinkState::unregistered:
      v.review(ReasonCode::unregistered,
               (wt.repository ? show(*wt.repository) : std::string("its repository")) +
                   " no longer lists it as a worktree; git cannot remove it, so the folder itself goes");
      break;
  }
}

void check_lock(Verdict& v, const std::string& reason) {
  const adapters::LockStaleness staleness = adapters::claude_lock_is_stale(reason);
  if (staleness.stale && staleness.pid) {
    v.review(ReasonCode::locked, "locked by a Claude Code session that is no longer running (pid " +
                                     std::to_string(*staleness.pid) +
                                     "); the lock is lifted right before removing, and put back if git does not remove it");
  } else if (reason.empty()) {
    v.block(ReasonCode::locked, "locked in git");
  } else {
    v.block(ReasonCode::locked, "locked in git: " + reason);
  }
}

// The ignored paths that bear a kept folder name, in the order git listed them.
std::vector<fs::path> kept_by_name(const SafetyContext& context, const GitState& git) {
  std::vector<fs::path> found;
  for (const auto* list : {&git.regenerable_ignored, &git.unknown_ignored}) {
    for (const fs::path& p : *list) {
      if (context.protections.names_in(p) != nullptr) found.push_back(p);
    }
  }
  return found;
}

// The ignored paths the project's rules files keep, or whose rules can't be read.
std::vector<fs::path> kept_by_rules(const fs::path& root, const GitState& git) {
  std::vector<fs::path> found;
  auto consider = [&](const fs::path& p) {
    const fs::path candidate = p.is_absolute() ? p : root / p;
    const project_config::Verdict said = project_config::judge(candidate, project_config::chain(candidate, root));
    if (said.keep || said.unreadable) found.push_back(p);
  };
  for (const fs::path& p : git.regenerable_ignored) consider(p);
  for (const fs::path& p : git.unknown_ignored) consider(p);
  for (const core::IgnoredEntry& e : git.valuable_ignored) consider(e.path);
  return found;
}

std::string merged_text(const core::MergedInto& merged) { return merged.branch + " (" + merged.how + ")"; }

// The age of the remote information in whole days when it is older than the window; the
// difference is taken in 128 bits so that a damaged stored time can't overflow it.
std::optional<std::int64_t> stale_days(std::int64_t now_ms, std::int64_t fetched_ms, std::int64_t window_ms) {
  const __int128 age = static_cast<__int128>(now_ms) - static_cast<__int128>(fetched_ms);
  if (age <= window_ms) return std::nullopt;
  return static_cast<std::int64_t>(age / kDayMs);
}

void check_git_state(const SafetyContext& context, Verdict& v, const core::Worktree& wt, const GitState& git) {
  const bool unregistered = wt.link_state == LinkState::unregistered;
  if (git.conflicted > 0) {
    v.block(ReasonCode::conflicts, plural(git.conflicted, "file with conflicts", "files with conflicts"));
  }
  if (git.staged > 0) v.block(ReasonCode::staged_files, plural(git.staged, "staged change", "staged changes"));
  if (git.modified > 0) v.block(ReasonCode::modified_files, plural(git.modified, "modified file", "modified files"));
  if (git.untracked > 0) {
    if (unregistered) {
      v.block(ReasonCode::untracked_files,
              plural(git.untracked, "file whose content is", "files whose content is") +
                  " nowhere in the repository: " + joined(git.not_in_repository));
    } else {
      v.block(ReasonCode::untracked_files, plural(git.untracked, "untracked file", "untracked files"));
    }
  }
  for (const core::IgnoredEntry& e : git.valuable_ignored) {
    v.review(ReasonCode::valuable_ignored_files, "ignored but likely valuable: " + show(e.path) + " (" + e.reason + ")");
  }
  if (auto named = kept_by_name(context, git); !named.empty()) {
    v.review(ReasonCode::protected_, "removing it also deletes folders with a name you keep: " + joined(named));
  }
  if (auto ruled = kept_by_rules(wt.path, git); !ruled.empty()) {
    v.review(ReasonCode::project_config, "removing it also deletes folders its .quorvel.toml keeps: " + joined(ruled));
  }
  if (!git.unknown_ignored.empty()) {
    v.review(ReasonCode::unknown_ignored_files,
             "ignored files git would delete without asking: " + joined(git.unknown_ignored, kListedUnknownIgnored));
  }

  bool remote_only = false;  // the commit checks are settled; go straight to the remote information
  if (git.local_only_commits && *git.local_only_commits > 0) {
    const std::uint32_t n = *git.local_only_commits;
    if (wt.detached) {
      if (git.merged_into) {
        v.info(ReasonCode::local_only_commits, plural(n, "unpushed commit", "unpushed commits") +
                                                   " on a detached HEAD, but their changes are already in " +
                                                   merged_text(*git.merged_into));
      } else {
        v.review(ReasonCode::local_only_commits,
                 plural(n, "unpushed commit", "unpushed commits") + " on a detached HEAD would become unreachable");
      }
      remote_only = true;
    } else {
      v.info(ReasonCode::local_only_commits, plural(n, "unpushed commit stays", "unpushed commits stay") +
                                                 " on branch " + wt.branch.value_or("?") + " after removal");
      if (git.merged_into) {
        v.info(ReasonCode::local_only_commits, "its changes are already in " + merged_text(*git.merged_into));
      }
    }
  }
  if (!remote_only && !git.local_only_commits && !git.upstream && wt.detached) {
    v.unknown(ReasonCode::missing_evidence, "could not tell whether HEAD exists on any remote");
    remote_only = true;
  }
  if (!remote_only && !git.upstream && !unregistered && !wt.detached) {
    v.info(ReasonCode::no_upstream, "branch has no upstream");
  }

  if (git.remote_refs_fetched_at_ms) {
    if (auto days = stale_days(context.now_ms, *git.remote_refs_fetched_at_ms, context.stale_remote_ms)) {
      v.info(ReasonCode::stale_remote_refs, "remote information is " + std::to_string(*days) + " days old");
    }
  } else if (git.local_only_commits == 0u) {
    v.info(ReasonCode::stale_remote_refs, "remote information has never been fetched here");
  }
  if (git.stashes > 0) v.info(ReasonCode::stashes, "repository has stashes; they are kept");
}

bool blocks_already(const Verdict& v) {
  return std::any_of(v.reasons.begin(), v.reasons.end(),
                     [](const core::Reason& r) { return r.effect == core::ReasonEffect::block; });
}

// The folders among `known` (discovery's repositories and worktrees) inside the worktree, each
// blocking the removal; gives them.
std::vector<fs::path> check_known_repositories(Verdict& v, const core::Worktree& wt, const std::vector<fs::path>& known) {
  std::vector<fs::path> inside;
  for (const fs::path& dir : known) {
    if (same_path(dir, wt.path) || !at_or_under(dir, wt.path)) continue;
    v.block(ReasonCode::nested_repository, "contains another repository or worktree: " + show(dir));
    inside.push_back(dir);
  }
  return inside;
}

// Git deletes the ignored folders with the worktree without a word, and discovery never looks
// into dependency folders: each one is searched here, on the file system itself.
void check_ignored_repositories(Verdict& v, const core::Worktree& wt, const std::vector<fs::path>& named,
                                const core::SizeReport* size, const core::size::RepositoryFindings* findings) {
  if (!wt.git) return;
  std::vector<fs::path> ignored = wt.git->regenerable_ignored;
  ignored.insert(ignored.end(), wt.git->unknown_ignored.begin(), wt.git->unknown_ignored.end());
  for (const core::IgnoredEntry& e : wt.git->valuable_ignored) ignored.push_back(e.path);
  if (ignored.empty()) return;
  std::optional<tree::RepositorySearch> noted;
  if (findings != nullptr && size != nullptr) noted = tree::measured_repositories_in(*size, *findings, wt.path, ignored);
  tree::add_findings(v, noted ? *noted : tree::find_repositories_in(wt.path, ignored), named);
}

// A folder whose `.git` file names the entry another existing worktree uses: a copy of that
// worktree, or a `.git` file pointed at its entry. Git's repair would hand the entry to this
// folder and cut the other one off; once this folder is gone, a prune would then drop the
// entry, and with it the other worktree's staged changes and HEAD.
void check_entry_in_use(Verdict& v, const core::Worktree& wt) {
  const auto entry = core::git::worktree_link::entry_named_by(wt.path);
  if (!entry) return;
  const auto other = core::git::worktree_link::other_user(*entry, wt.path);
  if (!other) return;
  v.block(ReasonCode::broken_backlink, "looks like a copy of the worktree " + show(*other) +
                                           ": its .git file names that worktree's entry in the repository, "
                                           "which a repair would take from it");
}

// The repository's folder of worktree entries, where git prunes.
std::optional<fs::path> entries_folder(const DiscoveredWorktree& d) {
  if (d.common_dir) return *d.common_dir / "worktrees";
  if (d.admin_dir) return d.admin_dir->parent_path();
  return std::nullopt;
}

// Git prunes every stale entry of the repository at once. One that a worktree folder found by
// the scan still names in its `.git` file (the folder moved, or the entry was pointed at a copy
// since deleted) holds that worktree's staged changes and HEAD: the prune would cut it off.
void check_entries_in_use(const SafetyContext& context, Verdict& v, const DiscoveredWorktree& d) {
  const auto entries = entries_folder(d);
  if (!entries) return;
  using core::git::discovery::Location;
  const Location here = Location::of(*entries);
  for (const fs::path& folder : context.known_git_dirs) {
    const auto entry = core::git::worktree_link::entry_named_by(folder);
    if (!entry || !same_location(Location::of(entry->parent_path()), here)) continue;
    if (!core::git::worktree_link::prunable(*entry)) continue;
    v.block(ReasonCode::broken_backlink, "the worktree " + show(folder) +
                                             " still uses an entry a prune would remove (its .git file names it); "
                                             "pruning would cut it off from the repository");
  }
}

// Places where removable or network volumes are mounted: a folder there that is gone may only be
// away while its volume is.
constexpr const char* kExternalMounts[] = {"/Volumes", "/media", "/run/media", "/mnt"};

bool on_external_volume(const fs::path& path) {
  return std::any_of(std::begin(kExternalMounts), std::end(kExternalMounts),
                     [&](const char* mount) { return at_or_under(path, mount); });
}

// What the record of a worktree whose folder is gone holds that a prune drops for good: the
// changes staged in its index and the commits only its HEAD keeps. Empty when it holds none.
std::vector<std::pair<ReasonCode, std::string>> work_in_record(const GitState& git, std::string_view record) {
  std::vector<std::pair<ReasonCode, std::string>> work;
  if (git.staged > 0) {
    work.emplace_back(ReasonCode::staged_files,
                      "the worktree may have been moved; its staged changes live in " + std::string(record));
  }
  if (const std::uint32_t n = git.unreferenced_commits.value_or(0); n > 0) {
    const std::string commits = n == 1 ? "its commit lives" : "its " + std::to_string(n) + " commits live";
    work.emplace_back(ReasonCode::local_only_commits,
                      "the worktree may have been moved; " + commits + " only in " + std::string(record));
  }
  return work;
}

// The worktree's own record: work in it asks for review, a record git gave no answer about leaves
// the prune unknown.
void check_own_record(Verdict& v, const core::Worktree& wt) {
  if (!wt.git) {
    v.unknown(ReasonCode::missing_evidence, "could not tell whether its record holds staged changes or commits");
    return;
  }
  for (auto& [code, text] : work_in_record(*wt.git, "this record")) v.review(code, text);
}

// Git prunes every stale entry of the repository at once: the records of the other gone, unlocked
// worktrees of the same repository go with this one, and so does what they hold.
void check_records_pruned_with(Verdict& v, const DiscoveredWorktree& d,
                               const std::vector<DiscoveredWorktree>& pruned_with) {
  for (const DiscoveredWorktree& other : pruned_with) {
    const core::Worktree& o = other.worktree;
    if (o.link_state != LinkState::missing_directory || o.locked || same_path(o.path, d.worktree.path)) continue;
    if (!d.common_dir || !other.common_dir || !same_path(*other.common_dir, *d.common_dir)) continue;
    const std::string prefix = "pruning also drops the record of " + show(o.path) + ": ";
    if (!o.git) {
      v.unknown(ReasonCode::missing_evidence, prefix + "could not tell whether it holds staged changes or commits");
      continue;
    }
    for (auto& [code, text] : work_in_record(*o.git, "that record")) v.review(code, prefix + text);
  }
}

// A folder whose `.git` file names an entry that names the folder back is linked, both ways, to
// that entry's repository, whichever repository listed it here (a copy of that repository lists
// it too, with its own copy of the entry). A repair from here would hand the folder to the other
// repository: its next commits would land there.
bool linked_elsewhere(const DiscoveredWorktree& d) {
  const auto entry = core::git::worktree_link::entry_named_by(d.worktree.path);
  if (!entry) return false;
  using core::git::discovery::Location;
  if (d.admin_dir && same_location(Location::of(*entry), Location::of(*d.admin_dir))) return false;
  const auto named = core::git::worktree_link::gitdir_of_admin(*entry);
  if (!named) return false;
  const Location back = Location::of(*named);
  return std::holds_alternative<core::FileId>(back.where) &&
         same_location(back, Location::of(d.worktree.path / ".git"));
}

}  // namespace

core::Assessment assess_worktree_removal(const SafetyContext& context, const DiscoveredWorktree& discovered,
                                         const core::SizeReport* size, const core::size::RepositoryFindings* findings) {
  const core::Worktree& wt = discovered.worktree;
  Verdict v(wt.path, core::OperationKind::remove_worktree);

  if (wt.is_main) v.block(ReasonCode::main_worktree, "this is the repository's main checkout");
  if (!discovered.in_scope) v.block(ReasonCode::out_of_scope, "outside the folders you allowed Quorvel to manage");
  check_boundaries(context, v, wt.path);
  check_link_state(v, wt);
  if (wt.locked) check_lock(v, *wt.locked);
  if (has_entry(wt.path, ".gitmodules")) {
    v.block(ReasonCode::contains_submodules, "contains submodules; git would require --force");
  }

  if (wt.git) {
    check_git_state(context, v, wt, *wt.git);
  } else if (wt.link_state == LinkState::healthy) {
    v.unknown(ReasonCode::missing_evidence, "git status could not be read");
  } else if (wt.link_state == LinkState::unregistered) {
    v.unknown(ReasonCode::missing_evidence, "its files could not be compared with the repository");
  }

  if (wt.detached) v.info(ReasonCode::detached_head, "detached HEAD");

  const std::vector<fs::path> named = check_known_repositories(v, wt, context.known_git_dirs);
  // Searching the ignored folders and reading every process's open files are the costly parts:
  // each is skipped once something blocks.
  if (!blocks_already(v)) check_ignored_repositories(v, wt, named, size, findings);
  if (!blocks_already(v) && can_examine(wt.path)) check_activity(context, v, wt.path, false);

  for (const core::AgentAttribution& a : wt.attributions) {
    if (a.agent == core::AgentKind::codex()) {
      v.info(ReasonCode::agent_managed, "Codex keeps its 15 newest worktrees and snapshots them before deleting");
    } else if (a.agent == core::AgentKind::cursor()) {
      v.info(ReasonCode::agent_managed, "Cursor removes its worktrees on its own schedule");
    }
  }
  return std::move(v).finish(context.now_ms);
}

core::Assessment assess_prune(const SafetyContext& context, const DiscoveredWorktree& discovered,
                              const std::vector<DiscoveredWorktree>& pruned_with) {
  const core::Worktree& wt = discovered.worktree;
  Verdict v(wt.path, core::OperationKind::prune_worktree_metadata);

  if (wt.link_state != LinkState::missing_directory) {
    v.block(ReasonCode::missing_evidence, "the worktree folder still exists; nothing to prune");
  }
  if (wt.locked) v.block(ReasonCode::locked, "locked in git; git keeps locked entries (" + *wt.locked + ")");
  if (!wt.repository) {
    v.unknown(ReasonCode::missing_repository, "repository unknown");
  } else if (!context.scope.contains(*wt.repository)) {
    v.block(ReasonCode::out_of_scope, "the repository is outside the folders you allowed");
  }
  check_entries_in_use(context, v, discovered);
  if (on_external_volume(wt.path)) {
    v.review(ReasonCode::maybe_unmounted_volume, "the folder was on an external volume that may just be unmounted");
  }
  if (wt.link_state == LinkState::missing_directory) check_own_record(v, wt);
  check_records_pruned_with(v, discovered, pruned_with);
  v.info(ReasonCode::missing_directory, "only git metadata is removed; no files are deleted");
  return std::move(v).finish(context.now_ms);
}

core::Assessment assess_repair(const SafetyContext& context, const DiscoveredWorktree& discovered) {
  const core::Worktree& wt = discovered.worktree;
  Verdict v(wt.path, core::OperationKind::repair_worktree);

  // Linked both ways to another repository, the link is healthy whatever this record says.
  if (wt.link_state != LinkState::broken_backlink || linked_elsewhere(discovered)) {
    v.block(ReasonCode::missing_evidence, "the link is not broken in a way repair can fix");
  }
  if (!discovered.admin_dir) v.block(ReasonCode::missing_repository, "the repository side of the link was not found");
  check_entry_in_use(v, wt);
  if (!discovered.in_scope) v.block(ReasonCode::out_of_scope, "the worktree is outside the folders you allowed");
  if (!wt.repository || !context.scope.contains(*wt.repository)) {
    v.block(ReasonCode::out_of_scope, "the repository is outside the folders you allowed");
  }
  return std::move(v).finish(context.now_ms);
}

}  // namespace quorvel::safety::worktree
