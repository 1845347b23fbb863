#pragma once
// What git said about each worktree at an earlier scan, kept with a fingerprint of everything
// that answer depends on, so a later scan that finds nothing changed takes the answer instead of
// starting git again. The fingerprint covers, by device, inode, mode, size and both times:
// every entry of the worktree that git's status looks at (all but the paths the status listed as
// ignored, which it never enters), its git folder's HEAD, index and the other files status reads,
// every ref (loose or packed), the stash's log, the repository's configuration (by content), and
// once per scan git's program, its settings outside the repository and its global ignore and
// attribute files. A worktree whose answer could depend on something else (another repository
// inside it, a configuration that includes files or names other ignore or attribute files) is
// never kept.
//
// An answer is kept only when every entry of its fingerprint was last changed well before git was
// asked (kSettledMs): a file changed within the file system clock's step of git's reading could
// otherwise keep its times and hide the change. An answer is trusted for a day at most.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "quorvel/core/error.h"
#include "quorvel/core/git/config_files.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/git/inspect.h"

namespace quorvel::core::git {

class StateCache {
 public:
  // The layout written now; a file of another layout is not read.
  static constexpr std::uint32_t kFormat = 2;
  // How long a kept answer is trusted: a file rewritten without its times changing (which git
  // would not see either) is read again after this.
  static constexpr std::int64_t kMaxAgeMs = 24 * 60 * 60 * 1000;
  // How long before git was asked every entry of the fingerprint must have last changed for the
  // answer to be kept: more than any file system's clock step (FAT's two seconds the largest).
  static constexpr std::int64_t kSettledMs = 3000;
  // The most entries one fingerprint looks at, and the deepest folder it enters; past either the
  // worktree's answer is not kept.
  static constexpr std::size_t kMaxEntries = 200'000;
  static constexpr std::size_t kMaxDepth = 256;
  // The most paths one kept answer may hold.
  static constexpr std::size_t kMaxPaths = 20'000;

  // What one inspection gave: the state and the status's paths.
  struct Answer {
    GitState state;
    inspect::StatusPaths status;
    bool operator==(const Answer&) const = default;
  };

  StateCache() = default;
  StateCache(StateCache&& other) noexcept;
  StateCache& operator=(StateCache&&) = delete;

  // The cache kept in `file`; empty when the file is missing, unreadable, of another layout or
  // malformed. Each entry carries a check of its bytes: an entry whose bytes changed on disk is
  // left out, so its worktree is asked again, and the others are taken. Never fails.
  static StateCache load(const std::filesystem::path& file);

  // Takes git's settings outside any repository as this scan read them (one `git config --list
  // --show-scope` for every repository) and fingerprints what they name. Until this is called,
  // or when they are unknown or not plain, nothing is answered and nothing kept.
  void use_settings(const std::optional<config_files::Outside>& outside);

  // The answer kept for `worktree` when nothing it depends on changed since and it is younger
  // than kMaxAgeMs; none otherwise. Safe from many threads.
  std::optional<Answer> answer(const DiscoveredWorktree& worktree);

  // Keeps `answer` for `worktree`, whose git was asked at `asked_at_ms` by this cache's clock,
  // when the worktree is one whose answer can be kept and has settled (see above); otherwise
  // forgets what was kept for it. Safe from many threads.
  void record(const DiscoveredWorktree& worktree, const Answer& answer, std::int64_t asked_at_ms);

  // The time by this cache's clock: the system's unless a test set another.
  std::int64_t now_ms() const;
  void set_clock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }

  // Writes the answers this scan took or kept (others are dropped) to `file`, replacing it whole;
  // when there are none and the file held none, nothing is written. Fails with the I/O error of
  // the step that failed.
  Result<void> save(const std::filesystem::path& file) const;

 private:
  struct Entry {
    std::int64_t asked_at_ms = 0;
    std::uint64_t print = 0;
    Answer answer;
    bool seen = false;  // answered or kept by this scan
  };

  mutable std::mutex lock_;
  std::function<std::int64_t()> clock_;
  std::optional<std::uint64_t> settings_;  // the fingerprint of what lies outside every repository
  std::int64_t settings_changed_ns_ = 0;   // the newest change among them
  std::map<std::string, Entry> entries_;   // by the worktree's path
  std::size_t loaded_ = 0;                 // how many entries the file held
};

// A fingerprint of what git reads about `worktree` in its git folders (HEAD, the index, every
// ref, the configuration, the stash's log and the ignore and attribute files kept there) and of
// its `.git` entry, by the same facts the cache's fingerprints hold. Taken again later, an equal
// print says that what git answered about the worktree's git side since can't have changed; a
// commit, a new HEAD, index or ref, or changed settings change it. None when it can't be taken:
// the git folders unknown or unreadable, or a configuration that names other files.
std::optional<std::uint64_t> git_folders_print(const DiscoveredWorktree& worktree);

// A fingerprint of git's settings outside every repository as `outside` gives them, with the
// files they name (git's program, its own ignore and attribute files) by node and times, as the
// cache takes them. None when they are unknown, not plain, or what they name can't be read.
std::optional<std::uint64_t> settings_print(const std::optional<config_files::Outside>& outside);

// `git_folders_print` of `worktree` and `settings_print` of `outside` in one: equal later, git's
// word about the worktree can only differ by what lies in the worktree itself. None when either
// can't be taken.
std::optional<std::uint64_t> worktree_git_print(const DiscoveredWorktree& worktree,
                                                const std::optional<config_files::Outside>& outside);

// A worktree's status as a scan read it, with what tells later whether it still holds: the
// `worktree_git_print` and the time, both taken right before git was asked (or before the state
// cache's answer was checked).
struct StatusSeen {
  inspect::StatusPaths status;
  std::uint64_t print = 0;
  std::int64_t asked_at_ns = 0;  // the system's clock, ns since the epoch
};
// By the worktree's path as discovery gave it.
using StatusesSeen = std::map<std::filesystem::path, StatusSeen>;

// The file the state cache lives in beside the size cache `size_cache`.
std::filesystem::path state_cache_file(const std::filesystem::path& size_cache);

}  // namespace quorvel::core::git
