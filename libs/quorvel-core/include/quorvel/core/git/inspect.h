#pragma once
// What git says about a discovered worktree: changed, staged, untracked and ignored files,
// stashes, conflicts, commits no remote has, whether its work already reached the default
// branch and, for a folder its repository no longer lists, which files the repository does not
// hold. Every command is read-only and runs with the caller's cancellation token.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/error.h"
#include "quorvel/core/exec.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/git/history.h"
#include "quorvel/core/git/refs.h"
#include "quorvel/core/model.h"

namespace quorvel::core::git::inspect {

// Most untracked files examined in a folder its repository no longer lists; with more, no state.
inline constexpr std::size_t kMaxUnregisteredFiles = 20'000;
// Most paths kept in `not_in_repository`.
inline constexpr std::size_t kMaxListedNotInRepository = 5;

// What the worktrees of one repository share, read once per repository (keyed by its common git
// folder) and kept for the inspections of one scan: the tips of its branches and remote-tracking
// refs, its filter drivers, and one walk of its history from the commits its worktrees have
// checked out. Safe to use from several threads at once; the second asker of a read waits for
// the first one's answer.
class SharedReads {
 public:
  SharedReads() = default;
  // Reads for the worktrees of one scan as discovery found them: the commits checked out in
  // `worktrees` start their repository's walk, and the filter drivers of `repositories` are taken
  // as discovery read them.
  SharedReads(const std::vector<DiscoveredWorktree>& worktrees, const std::vector<DiscoveredRepository>& repositories);

  // Adds worktrees and repositories found later, as the constructor takes them; safe beside the
  // reads. A commit checked out in a worktree added after its repository's walk ran is not in
  // that walk: that worktree's history then gives none.
  void add(const std::vector<DiscoveredWorktree>& worktrees, const std::vector<DiscoveredRepository>& repositories);

  // The tips of the repository whose common folder is `common_dir`, read with `base` (a git
  // description in one of its worktrees) on first asking. None when git gave no usable answer.
  Result<std::optional<std::vector<refs::Tip>>> tips(const std::filesystem::path& common_dir, const CommandSpec& base,
                                                     const CancellationToken& token);
  // The filter drivers the repository's configuration names, read with `base` on first asking.
  // None when git gave no usable answer, or when what a worktree sees may differ from worktree
  // to worktree (a conditional include, or configuration of its own): each then reads its own.
  Result<std::optional<std::set<std::string>>> filter_drivers(const std::filesystem::path& common_dir,
                                                              const CommandSpec& base, const CancellationToken& token);
  // What the repository's history tells about the commit `head`: walked with `base` on first
  // asking, from the commits known for its worktrees and the asker's `head`. None when git gave
  // no usable answer or the walk did not start from `head` (a HEAD that moved since discovery).
  Result<std::optional<history::Known>> history(const std::filesystem::path& common_dir, const CommandSpec& base,
                                                const std::string& head, const CancellationToken& token);
  // How many commits of `head`, the detached HEAD of a worktree whose folder is gone, no branch,
  // remote-tracking ref or tag holds: walked with `base` on first asking, from the detached
  // commits of the repository's worktrees whose folders are gone and the asker's `head`. None
  // when git gave no usable answer or the walk did not start from `head`.
  Result<std::optional<std::uint32_t>> unreferenced(const std::filesystem::path& common_dir, const CommandSpec& base,
                                                    const std::string& head, const CancellationToken& token);

 private:
  // One walk of a repository's history from several commits, run once.
  struct Walk {
    std::mutex lock;
    std::vector<std::string> heads;  // where the walk starts, known before it runs
    bool read = false;
    std::optional<std::map<std::string, history::Known>> known;
  };
  // Each read has its own lock, so one repository's reads run side by side.
  struct Entry {
    std::mutex tips_lock;
    bool tips_read = false;
    std::optional<std::vector<refs::Tip>> tips;
    std::mutex drivers_lock;
    bool drivers_read = false;
    std::optional<std::set<std::string>> drivers;
    Walk history;       // commits no remote-tracking ref holds
    Walk unreferenced;  // commits of gone worktrees' detached HEADs no ref holds
  };
  std::shared_ptr<Entry> entry(const std::filesystem::path& common_dir);
  // What `walk`, run with `args` on first asking, tells about `head`.
  static Result<std::optional<history::Known>> walked(Walk& walk, std::span<const std::string_view> args,
                                                      const CommandSpec& base, const std::string& head,
                                                      const CancellationToken& token);
  std::mutex lock_;
  std::map<std::filesystem::path, std::shared_ptr<Entry>> entries_;
};

// The untracked and ignored paths of one status, as git printed them: a folder that holds
// nothing git tracks ends with "/" and stands for everything inside it.
struct StatusPaths {
  std::vector<std::filesystem::path> untracked;
  std::vector<std::filesystem::path> ignored;
  bool operator==(const StatusPaths&) const = default;
};

// What an inspection learned beside the state.
struct Notes {
  std::optional<StatusPaths> status;   // the status's paths, when the status was read whole
  std::optional<std::string> failure;  // why there is no state, when a git command failed
};

// The worktree's git state, or none when git gave no usable answer (its repository is gone, a
// command failed or timed out, or its output was cut at the cap). For a worktree whose folder is
// gone, the state of the record its repository keeps for it: the changes staged in that record's
// index (`staged`) and, on a detached HEAD, the commits only that HEAD holds
// (`unreferenced_commits`, 0 on a branch); a folder that can't be entered gives none. With `shared`, what
// its repository's worktrees have in common is read once for all of them; with `notes`, the
// status's paths and the failure of a command that cost the state are kept there. Fails only
// when git can't be started or `token` is cancelled.
Result<std::optional<GitState>> inspect_worktree(const DiscoveredWorktree& worktree, const CancellationToken& token,
                                                 SharedReads* shared = nullptr, Notes* notes = nullptr);

// Runs `spec`: its standard output when it exited 0 before its time-out with nothing cut off,
// else none. Fails as `exec::run` does, except that a command whose working folder vanished or
// can't be entered gives none.
Result<std::optional<std::string>> run(const CommandSpec& spec, const CancellationToken& token);

// How the commit `head` of the worktree reached the remote default branch; none when it did not
// or that can't be told. With the repository's shared git folder, the default branch is read
// from its files where they tell.
std::optional<MergedInto> changes_merged(const std::filesystem::path& worktree, std::string_view head,
                                         const CancellationToken& token,
                                         const std::optional<std::filesystem::path>& common_dir = std::nullopt);

}  // namespace quorvel::core::git::inspect
