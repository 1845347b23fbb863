// Worktree removal, prune and repair through git.

#include "quorvel/executor/worktree_ops.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <utility>

#include "quorvel/core/exec.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"
#include "quorvel/executor/prune.h"
#include "link_files.h"
#include "run_events.h"

namespace quorvel::executor::run {

namespace fs = std::filesystem;
using core::OperationStatus;

namespace {

constexpr auto kGitTimeout = std::chrono::seconds(120);

core::CommandSpec git_in(const fs::path& repository) {
  auto spec = core::exec::git(repository);
  spec.timeout = kGitTimeout;
  return spec;
}

// `spec` with the repository's filter drivers switched off: the removal checks the worktree's
// status, which may hash files through them. When they can't be listed, `spec` as it is (the
// inspection gave such a worktree no answer, so it is not planned for removal).
core::CommandSpec without_filters(core::CommandSpec spec) {
  auto unfiltered = core::exec::without_filters(spec, core::CancellationToken());
  if (unfiltered && *unfiltered) return std::move(**unfiltered);
  return spec;
}

// Runs with a token of its own, which nothing cancels.
core::Result<core::CommandOutput> run_git(const core::CommandSpec& spec) { return spec.run(core::CancellationToken()); }

bool ran_ok(const core::Result<core::CommandOutput>& out) { return out && out->succeeded(); }

// What git said; for a git that failed without a word (stopped at its time-out, ended by a
// signal), how it ended.
std::string stderr_of(const core::Result<core::CommandOutput>& out) {
  if (!out) return std::string();
  if (!out->succeeded()) return core::exec::git_failure(*out, kGitTimeout);
  return core::text::trim(out->stderr_lossy());
}

// A full object name as git prints it; anything else is never handed to git as a value.
bool is_object_name(std::string_view text) {
  return (text.size() == 40 || text.size() == 64) &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Creates `ref` at `commit` only when no ref of that name exists (the empty old value).
bool create_ref(const fs::path& repository, const std::string& ref, const std::string& commit) {
  return ran_ok(run_git(git_in(repository).args({"update-ref", ref, commit, ""})));
}

// Whether anything stands at the worktree's path; a path that can't be looked at counts as there.
bool folder_present(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// The planned entries (sorted) that a prune's dry run still lists (sorted).
std::vector<std::string> still_listed(const std::vector<std::string>& planned, const std::vector<std::string>& listed) {
  std::vector<std::string> left;
  std::set_intersection(planned.begin(), planned.end(), listed.begin(), listed.end(), std::back_inserter(left));
  return left;
}

// The planned entries (sorted) not left (sorted).
std::vector<std::string> pruned_of(const std::vector<std::string>& planned, const std::vector<std::string>& left) {
  std::vector<std::string> pruned;
  std::set_difference(planned.begin(), planned.end(), left.begin(), left.end(), std::back_inserter(pruned));
  return pruned;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) out += (out.empty() ? "" : "; ") + text;
  return out;
}

// Entry names, each quoted, joined by ", ".
std::string names(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) out += (out.empty() ? "" : ", ") + core::text::quoted(core::text::lossy(id));
  return out;
}

// The repository's folder of worktree entries, where git keeps the worktree's link.
std::optional<fs::path> entries_folder(const core::DiscoveredWorktree& worktree) {
  if (worktree.common_dir) return *worktree.common_dir / "worktrees";
  if (worktree.admin_dir) return worktree.admin_dir->parent_path();
  return std::nullopt;
}

}  // namespace

void run_worktree_remove(const plan::PlannedAction& action, const fs::path& repository,
                         const std::optional<std::string>& unlock, const JournalEntry& entry, ActionOutcome& outcome,
                         core::Store& store) {
  const auto* target = action.target.as<plan::Target::Worktree>();
  if (!target) {
    outcome.status = OperationStatus::aborted;
    outcome.message = "not a worktree";
    return;
  }
  const fs::path& path = target->worktree.worktree.path;

  if (const auto& head = target->worktree.worktree.head) {
    const std::string ref = std::string(kRecoveryRefPrefix) + std::to_string(entry.operation_id().value_or(0));
    std::optional<std::string> made;
    if (is_object_name(*head)) {
      if (create_ref(repository, ref, *head)) {
        made = ref;
      } else {
        // The name may be an older run's ref: keep that one and use a name of our own.
        const std::string fresh = ref + "-" + std::to_string(core::time::now_ms());
        if (create_ref(repository, fresh, *head)) made = fresh;
      }
    }
    if (!made) {
      outcome.status = OperationStatus::aborted;
      outcome.message = "could not save a recovery reference, so nothing was removed";
      return;
    }
    detail::record(store, entry, "recovery-ref", {{"head", *head}, {"ref", *made}});
    outcome.recovery_ref = std::move(*made);
  }

  if (unlock) {
    detail::record(store, entry, "git:worktree-unlock",
                   {{"path", detail::path_value(path)}, {"reason", core::text::lossy(*unlock)}});
    if (!ran_ok(run_git(git_in(repository).args({"worktree", "unlock"}).paths({path})))) {
      outcome.status = OperationStatus::failed;
      outcome.message = "git did not lift the stale lock, so nothing was removed";
      return;
    }
  }

  detail::record(store, entry, "git:worktree-remove", {{"path", detail::path_value(path)}});
  const auto removal = run_git(without_filters(git_in(repository)).args({"worktree", "remove"}).paths({path}));
  const bool removed = ran_ok(removal);

  if (folder_present(path) && unlock && !removed) {
    const bool relocked =
        ran_ok(run_git(git_in(repository).args({"worktree", "lock", "--reason"}).arg(*unlock).paths({path})));
    detail::record(store, entry, "git:worktree-relock", {{"ok", relocked}, {"path", detail::path_value(path)}});
  }

  if (!removal) {
    outcome.status = OperationStatus::failed;
    outcome.message = "git could not run: " + removal.error().message();
    return;
  }
  if (removed && !folder_present(path)) {
    outcome.status = OperationStatus::succeeded;
    outcome.message = "worktree removed; its branch was kept";
    outcome.freed_bytes = action.estimated_bytes;
    return;
  }
  outcome.status = folder_present(path) ? OperationStatus::failed : OperationStatus::partially_failed;
  outcome.message = "git did not remove it: " + stderr_of(removal);
}

void run_prune(const fs::path& repository, const std::vector<std::string>& admin_ids, ActionOutcome& outcome,
               const JournalEntry& entry, core::Store& store) {
  std::vector<std::string> planned = admin_ids;
  std::sort(planned.begin(), planned.end());
  const auto before = plan::prune_candidates(repository);
  if (!before || *before != planned) {
    outcome.status = OperationStatus::aborted;
    outcome.message = "the set of stale entries changed since the plan was made";
    return;
  }
  detail::record(store, entry, "git:worktree-prune", {{"admin_ids", planned}});
  const auto prune = run_git(git_in(repository).args({"worktree", "prune", "--verbose"}));
  const auto after = plan::prune_candidates(repository);

  if (!prune) {
    outcome.status = OperationStatus::failed;
    outcome.message = "git could not run: " + prune.error().message();
    return;
  }
  const std::vector<std::string> left = still_listed(planned, after.value_or(std::vector<std::string>{}));
  if (!prune->succeeded() || !left.empty()) {
    outcome.status = OperationStatus::failed;
    outcome.message = "git did not prune everything: " + stderr_of(prune);
    // What went all the same is said: an entry pruned is a worktree's link gone.
    if (after) {
      if (const auto pruned = pruned_of(planned, left); !pruned.empty()) {
        outcome.status = OperationStatus::partially_failed;
        outcome.message += "; it pruned " + names(pruned);
      }
    }
    return;
  }
  outcome.status = OperationStatus::succeeded;
  outcome.message = "pruned " + std::to_string(planned.size()) + " stale worktree entr" +
                    (planned.size() == 1 ? "y" : "ies");
}

void run_repair(const plan::PlannedAction& action, const fs::path& repository, const WorktreeLook& look_again,
                ActionOutcome& outcome, const JournalEntry& entry, core::Store& store) {
  const auto* target = action.target.as<plan::Target::Worktree>();
  if (!target) {
    outcome.status = OperationStatus::aborted;
    outcome.message = "not a worktree";
    return;
  }
  const fs::path& path = target->worktree.worktree.path;
  const std::optional<fs::path> entries = entries_folder(target->worktree);
  const LinkFiles before = LinkFiles::read(entries, path);
  detail::record(store, entry, "git:worktree-repair", {{"path", detail::path_value(path)}});
  const auto repair = run_git(git_in(repository).args({"worktree", "repair"}).paths({path}));
  const std::vector<std::string> changes = link_changes(before, LinkFiles::read(entries, path), path);
  const auto fresh = look_again ? look_again(target->worktree) : std::nullopt;
  const bool healthy = fresh && fresh->worktree.link_state == core::LinkState::healthy;

  if (!repair) {
    outcome.status = OperationStatus::failed;
    outcome.message = "git could not run: " + repair.error().message();
    return;
  }
  const std::string changed = changes.empty() ? std::string() : joined(changes);
  if (repair->succeeded() && healthy) {
    outcome.status = OperationStatus::succeeded;
    outcome.message = changed.empty() ? "link repaired" : "link repaired: " + changed;
    return;
  }
  // A repair that rewrote links and still left this one broken changed something all the same.
  outcome.status = changed.empty() ? OperationStatus::failed : OperationStatus::partially_failed;
  outcome.message = "the link is still broken: " + stderr_of(repair);
  if (!changed.empty()) outcome.message += "; git changed it all the same: " + changed;
}

}  // namespace quorvel::executor::run
