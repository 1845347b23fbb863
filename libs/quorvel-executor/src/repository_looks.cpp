// What a planning run or a run of actions learns once per repository.

#include "repository_looks.h"

#include <sys/stat.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <utility>

#include "quorvel/core/cancel.h"
#include "quorvel/core/git/state_cache.h"
#include "quorvel/core/par.h"
#include "quorvel/core/path.h"
#include "quorvel/core/siphash.h"
#include "same_path.h"

namespace quorvel::executor::plan {

namespace fs = std::filesystem;

namespace {

void hash_ignore_file(core::SipHasher13& h, const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    h.write_u64(0);
    return;
  }
  for (std::uint64_t n : {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                          static_cast<std::uint64_t>(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                          static_cast<std::uint64_t>(st.st_mtim.tv_sec),
                          static_cast<std::uint64_t>(st.st_mtim.tv_nsec),
                          static_cast<std::uint64_t>(st.st_ctim.tv_sec),
                          static_cast<std::uint64_t>(st.st_ctim.tv_nsec)}) {
    h.write_u64(n);
  }
}

// How far a file's change time may lie before the moment of the change on the file system of
// `root`: the kernel's clock step where the kernel stamps times in nanoseconds, and the state
// cache's settling time elsewhere (a two-second step, or a server's clock).
std::int64_t clock_step_ns(const fs::path& root) {
  constexpr std::int64_t kFine = 50'000'000;
  constexpr std::int64_t kCoarse = core::git::StateCache::kSettledMs * 1'000'000;
#if defined(__linux__)
  struct statfs fs {};
  if (::statfs(root.c_str(), &fs) != 0) return kCoarse;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      return kFine;
    default:
      return kCoarse;
  }
#else
  (void)root;
  return kCoarse;
#endif
}

// Whether `path` is missing or last changed before `before_ns`.
bool changed_before(const fs::path& path, std::int64_t before_ns, bool may_be_missing) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return may_be_missing && errno == ENOENT;
  const std::int64_t changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return changed < before_ns;
}

}  // namespace

bool settled_since(const fs::path& root, const fs::path& rel, std::int64_t at_ns) {
  const std::int64_t before = at_ns - clock_step_ns(root);
  fs::path folder = root;
  const std::vector<std::string> parts = core::path::components(rel);
  for (std::size_t i = 0;; ++i) {
    if (!changed_before(folder, before, false) || !changed_before(folder / ".gitignore", before, true)) return false;
    if (i + 1 >= parts.size()) return true;
    folder /= parts[i];
  }
}

std::optional<core::DiscoveredWorktree> rediscover(const core::DiscoveredWorktree& given, const core::ScanScope& scope,
                                                   std::optional<core::git::config_files::Outside>& outside) {
  if (!given.worktree.repository) return std::nullopt;
  core::DiscoveryOptions options = core::DiscoveryOptions::defaults();
  options.max_depth = 0;
  options.outside = outside;
  core::CancellationToken token;
  auto found = core::git::discovery::discover({*given.worktree.repository, given.worktree.path}, scope, options, token);
  if (!found) return std::nullopt;
  if (!outside) outside = found->outside;
  for (core::DiscoveredWorktree& fresh : found->worktrees) {
    if (!same_path(fresh.worktree.path, given.worktree.path)) continue;
    core::DiscoveredWorktree out = core::without_git_state(fresh);
    out.worktree.attributions = given.worktree.attributions;
    return out;
  }
  return std::nullopt;
}

std::uint64_t ignore_chain_print(const fs::path& root, const fs::path& rel) {
  core::SipHasher13 h;
  fs::path folder = root;
  hash_ignore_file(h, folder / ".gitignore");
  const std::vector<std::string> parts = core::path::components(rel);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    folder /= parts[i];
    hash_ignore_file(h, folder / ".gitignore");
  }
  return h.finish();
}

RepositoryLooks::RepositoryLooks(const std::vector<const Target*>& targets, const core::ScanScope& scope,
                                 RepositoryLooks* earlier, std::shared_ptr<const core::git::StatusesSeen> seen,
                                 const std::optional<core::git::config_files::Outside>& outside)
    : scope_(scope), seen_(std::move(seen)), outside_(outside) {
  std::map<Key, const core::DiscoveredWorktree*> given;
  for (const Target* target : targets) {
    const auto* artifact = target->as<Target::Artifact>();
    if (!artifact || !artifact->enclosing) continue;
    const fs::path& root = artifact->enclosing->worktree.path;
    auto rel = safety::artifact::folder_in(root, artifact->path);
    if (!rel) continue;
    Key key = core::path::components(root);
    given.emplace(key, &*artifact->enclosing);
    folders_[std::move(key)].push_back(std::move(*rel));
  }
  if (earlier) {
    std::lock_guard g(earlier->mutex_);
    if (earlier->outside_) outside_ = earlier->outside_;
    for (auto it = given.begin(); it != given.end();) {
      const auto found = earlier->looks_.find(it->first);
      if (found == earlier->looks_.end() || !found->second || !serves(*found->second, it->first)) {
        ++it;
        continue;
      }
      looks_.emplace(it->first, found->second);
      it = given.erase(it);
    }
  }
  if (given.empty()) return;
  // The first look reads git's settings outside the repositories, when not known yet, for all the
  // others; the rest look side by side.
  auto first = given.begin();
  looks_.emplace(first->first, std::make_shared<const Look>(look_at(*first->second, outside_)));
  std::vector<std::pair<Key, const core::DiscoveredWorktree*>> rest(std::next(first), given.end());
  auto looked = core::par::par_map(std::move(rest), core::par::workers(), [&](const auto& item) {
    std::optional<core::git::config_files::Outside> outside = outside_;
    return std::pair{item.first, std::make_shared<const Look>(look_at(*item.second, outside))};
  });
  for (auto& [key, look] : looked) looks_.emplace(std::move(key), std::move(look));
}

std::optional<std::uint64_t> RepositoryLooks::print_of(const core::DiscoveredWorktree& worktree) const {
  return core::git::worktree_git_print(worktree, outside_);
}

bool RepositoryLooks::seen_serves(const core::git::StatusSeen& seen, const Look& look,
                                  const std::vector<fs::path>& folders) const {
  if (!look.print || *look.print != seen.print) return false;
  const fs::path& root = look.worktree->worktree.path;
  for (const fs::path& rel : folders) {
    if (!settled_since(root, rel, seen.asked_at_ns)) return false;
  }
  return true;
}

bool RepositoryLooks::serves(const Look& look, const Key& key) const {
  if (!look.worktree || !look.print || !look.answers || print_of(*look.worktree) != look.print) return false;
  const auto folders = folders_.find(key);
  if (folders == folders_.end()) return false;
  for (const fs::path& rel : folders->second) {
    if (!look.chains.contains(rel)) return false;
  }
  return true;
}

RepositoryLooks::Look RepositoryLooks::look_at(const core::DiscoveredWorktree& given,
                                               std::optional<core::git::config_files::Outside>& outside) const {
  Look look;
  // Printed before and after discovery: a repository that changed meanwhile is not kept.
  const auto before = core::git::git_folders_print(given);
  look.worktree = rediscover(given, scope_, outside);
  if (!look.worktree || !before || before != core::git::git_folders_print(*look.worktree)) return look;
  look.print = print_of(*look.worktree);
  const auto found = folders_.find(core::path::components(given.worktree.path));
  // Without a print a change can't be told: each folder is then asked about alone.
  if (!look.print || found == folders_.end() || found->second.empty()) return look;
  const std::vector<fs::path>& folders = found->second;
  // Each folder's `.gitignore` files are noted just before git is asked about them all.
  const fs::path& root = look.worktree->worktree.path;
  for (const fs::path& rel : folders) look.chains[rel] = ignore_chain_print(root, rel);
  look.answers = std::make_shared<safety::artifact::GitAnswers>();
  look.answers->expect(root, folders);
  // The scan's status answers for the folders it tells about while nothing it rests on changed;
  // git is asked about the rest alone.
  if (seen_) {
    const auto found_seen = seen_->find(given.worktree.path);
    if (found_seen != seen_->end() && seen_serves(found_seen->second, look, folders)) {
      look.answers->learn(root, found_seen->second.status);
    }
  }
  (void)look.answers->find(*look.worktree, folders.front());
  return look;
}

bool RepositoryLooks::still_serves(const Look& look, const fs::path& folder) const {
  if (!look.worktree || !look.print || print_of(*look.worktree) != look.print) return false;
  if (!look.answers) return true;
  const fs::path& root = look.worktree->worktree.path;
  const auto rel = safety::artifact::folder_in(root, folder);
  if (!rel) return true;
  const auto chain = look.chains.find(*rel);
  return chain == look.chains.end() || chain->second == ignore_chain_print(root, *rel);
}

std::optional<RepositoryLooks::Enclosing> RepositoryLooks::enclosing(const core::DiscoveredWorktree& given,
                                                                     const fs::path& folder) {
  const Key key = core::path::components(given.worktree.path);
  std::shared_ptr<const Look> look;
  {
    std::lock_guard g(mutex_);
    look = looks_[key];
  }
  // Printed outside the lock, so that the checks of several folders print side by side. A
  // change of the repository, or of the `.gitignore` files above this folder (saved again,
  // even unchanged), has git asked again now, about all of its folders together: the folders
  // still to come are then served by that one answer.
  if (!look || !still_serves(*look, folder)) {
    std::lock_guard g(mutex_);
    std::shared_ptr<const Look>& slot = looks_[key];
    // Looked at again once, however many checks found it changed at the same time.
    if (slot == look) {
      std::optional<core::git::config_files::Outside> outside = outside_;
      slot = std::make_shared<const Look>(look_at(given, outside));
    }
    look = slot;
  }
  if (!look->worktree) return std::nullopt;
  Enclosing out{*look->worktree, nullptr};
  out.worktree.worktree.attributions = given.worktree.attributions;
  const auto rel = safety::artifact::folder_in(look->worktree->worktree.path, folder);
  if (!rel || !look->answers) return out;
  const auto chain = look->chains.find(*rel);
  // The `.gitignore` files above the folder changed again since git was asked: it is asked alone.
  if (chain != look->chains.end() && chain->second == ignore_chain_print(look->worktree->worktree.path, *rel)) {
    out.answers = look->answers;
  }
  return out;
}

}  // namespace quorvel::executor::plan
