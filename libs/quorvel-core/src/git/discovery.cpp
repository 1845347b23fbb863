// Repository and worktree discovery: a bounded walk that never follows links nor enters another
// mount, then git's own list of each repository's worktrees (the repositories asked side by
// side), then the worktree folders git no longer lists.
#include "quorvel/core/git/discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "quorvel/core/exec.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/git/config_files.h"
#include "quorvel/core/git/config_list.h"
#include "quorvel/core/git/porcelain.h"
#include "quorvel/core/git/worktree_files.h"
#include "quorvel/core/git/worktree_link.h"
#include "quorvel/core/par.h"
#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/core/small_file.h"
#include "workdir.h"

namespace quorvel::core {

namespace fs = std::filesystem;

DiscoveredWorktree without_git_state(const DiscoveredWorktree& worktree) {
  const Worktree& w = worktree.worktree;
  DiscoveredWorktree out;
  out.worktree = Worktree{w.identity, std::nullopt, w.path, w.attributions, w.repository, w.head,
                          w.branch, w.locked, w.is_main, w.detached, w.link_state};
  out.admin_dir = worktree.admin_dir;
  out.common_dir = worktree.common_dir;
  out.in_scope = worktree.in_scope;
  return out;
}

DiscoveryOptions DiscoveryOptions::defaults() {
  return DiscoveryOptions{
      {"node_modules", "target", ".venv", "venv", "__pycache__", "DerivedData", "Pods", ".build", ".next",
       ".turbo", ".gradle", ".Trash", "Library"},
      6,
      std::nullopt};
}

namespace git::discovery {

namespace {

constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

std::optional<struct stat> lstat_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool is_dir_nofollow(const fs::path& p) {
  auto st = lstat_of(p);
  return st && S_ISDIR(st->st_mode);
}

bool is_dir(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

FileId file_id(const struct stat& st) { return FileId{st.st_dev, st.st_ino}; }

std::optional<std::string> read_small_file(const fs::path& p) { return read_small_file_at(AT_FDCWD, p.c_str()); }

std::optional<fs::path> normalized(const fs::path& p) {
  auto n = path::normalize_lexically(p);
  if (!n) return std::nullopt;
  return std::move(n).value();
}

// The target of a `.git` file already read, parsed against `folder` and normalised.
std::optional<fs::path> gitdir_target_of(const std::optional<std::string>& content, const fs::path& folder) {
  if (!content) return std::nullopt;
  auto target = porcelain::parse_gitdir_file(*content, folder);
  if (!target) return std::nullopt;
  return normalized(*target);
}

// The `.git` file's target of `folder`, read, parsed and normalised.
std::optional<fs::path> gitdir_target(const fs::path& folder) {
  return gitdir_target_of(read_small_file(folder / ".git"), folder);
}

bool has_modules_component(const fs::path& p) {
  return std::ranges::any_of(p, [](const fs::path& c) { return c == "modules"; });
}

// The repository folder of a common git folder: the folder holding `.git`, or a bare one itself.
fs::path repository_of(const fs::path& common) {
  return common.filename() == ".git" ? common.parent_path() : common;
}

bool contains(const std::vector<Location>& set, const Location& l) {
  return std::ranges::any_of(set, [&](const Location& x) { return same_location(x, l); });
}

std::optional<FileId> identity_of(const fs::path& p) {
  auto id = fs_identity::identify(p);
  if (!id) return std::nullopt;
  return id->id;
}

bool in_scope(const ScanScope& scope, const fs::path& p) { return scope.root_for(p) != nullptr; }

// What the `.git` entry inside the open folder `at` says; `folder` is that folder's path.
std::optional<GitEntry> git_entry_at(int at, const fs::path& folder) {
  struct stat st {};
  if (::fstatat(at, ".git", &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return GitEntry{GitEntry::RepositoryFolder{folder}};
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  auto target = gitdir_target_of(read_small_file_at(at, ".git", O_NOFOLLOW), folder);
  if (!target) return GitEntry{GitEntry::Unrecognized{folder, std::nullopt}};
  if (is_dir(*target)) {
    if (is_file(*target / "commondir")) return GitEntry{GitEntry::LinkedWorktree{folder, *target}};
    if (has_modules_component(*target)) return GitEntry{GitEntry::Submodule{folder}};
    return GitEntry{GitEntry::RepositoryFolder{folder}};
  }
  if (target->parent_path().filename() == "worktrees") return GitEntry{GitEntry::LinkedWorktree{folder, *target}};
  if (has_modules_component(*target)) return GitEntry{GitEntry::Submodule{folder}};
  return GitEntry{GitEntry::Unrecognized{folder, *target}};
}

ScanIssue listing_issue(const fs::path& folder, int err) {
  bool denied = err == EACCES || err == EPERM;
  return {folder, denied ? IssueKind::permission_denied : IssueKind::other, os_error_text(err)};
}

// Calls `take` with the name of every folder inside the open folder `dir_fd` that lies on the
// same mount (links, other file systems and bind mounts are passed over) and the metadata read
// for it. Takes ownership of `dir_fd`. False when the folder can't be listed (errno set).
template <class Take>
bool for_each_subfolder(Fd dir_fd, Take&& take) {
  struct stat self {};
  if (!dir_fd || ::fstat(dir_fd.get(), &self) != 0) return false;
  DIR* dir = ::fdopendir(dir_fd.get());
  if (!dir) return false;
  int fd = dir_fd.release();
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (st.st_dev != self.st_dev || fs_identity::is_mount_root_at(fd, e->d_name)) continue;
    take(name, st);
  }
  ::closedir(dir);
  return true;
}

struct Pending {
  fs::path folder;
  unsigned depth = 0;
  FileId id;  // what the parent's listing saw under this name
};

struct Walk {
  const DiscoveryOptions& options;
  const CancellationToken& token;
  std::vector<GitEntry> entries;
  std::vector<ScanIssue> issues;
  std::function<void(const GitEntry&)> found;  // told of each entry as the walk meets it

  Result<void> root(const fs::path& root) {
    auto st = lstat_of(root);
    if (!st || !S_ISDIR(st->st_mode)) return {};
    std::vector<Pending> stack{{root, 0, file_id(*st)}};
    while (!stack.empty()) {
      Pending next = std::move(stack.back());
      stack.pop_back();
      TRY(token.check());
      visit(next, stack);
    }
    return {};
  }

  void visit(const Pending& p, std::vector<Pending>& stack) {
    bool lists = p.depth < options.max_depth;
    // A path-only descriptor needs no right on the folder, so the `.git` of a folder that can't
    // be listed is still looked at; everything below is read through it, so what is examined
    // is the folder the listing saw, not whatever took its name since.
    Fd at(::open(p.folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!at || ::fstat(at.get(), &st) != 0) {
      if (lists) issues.push_back(listing_issue(p.folder, errno));
      return;
    }
    if (file_id(st) != p.id) {
      issues.push_back({p.folder, IssueKind::other, "folder replaced during the walk"});
      return;
    }
    if (auto entry = git_entry_at(at.get(), p.folder)) {
      entries.push_back(std::move(*entry));
      if (found) found(entries.back());
    }
    if (!lists) return;
    Fd listing(::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    bool listed = for_each_subfolder(std::move(listing), [&](std::string_view name, const struct stat& child) {
      take(p, name, child, stack);
    });
    if (!listed) issues.push_back(listing_issue(p.folder, errno));
  }

  // One subfolder of `p`: pushed unless it is skipped by name. A name that is not UTF-8 is
  // walked as its bytes: what lies below is found, and only what can't be shown is left out
  // later, each entry by itself.
  void take(const Pending& p, std::string_view name, const struct stat& child, std::vector<Pending>& stack) {
    if (name == ".git" || std::ranges::find(options.skip, name) != options.skip.end()) return;
    stack.push_back({p.folder / name, p.depth + 1, file_id(child)});
  }
};

struct Registered {
  Location worktree;
  fs::path admin;
  fs::path common;
};

// What asking git about one repository gave: either a stop for the whole discovery, an issue
// for this repository alone, or the repository with its worktrees.
struct RepositoryScan {
  std::optional<Error> stop;
  std::optional<ScanIssue> issue;
  std::optional<DiscoveredRepository> repository;
  std::vector<DiscoveredWorktree> worktrees;
  std::vector<Location> seen;
  std::vector<Registered> registered;
};

// A git call of one repository that could not run. Only a cancellation stops the discovery; a
// folder that vanished or can't be entered (however the runner words it), a git that can't be
// started, or any other failure costs this repository alone, so the rest of the scan still shows.
RepositoryScan failed_call(const fs::path& folder, Error error, std::string_view what) {
  RepositoryScan scan;
  if (error.kind() == Error::Kind::cancelled) {
    scan.stop = std::move(error);
  } else if (int err = enter_error(folder); err != 0) {
    scan.issue = ScanIssue::from_io(folder, err);
  } else if (error.kind() == Error::Kind::spawn) {
    scan.issue = ScanIssue{folder, IssueKind::other, "git could not be started: " + os_error_text(error.os_error())};
  } else {
    scan.issue = ScanIssue{folder, IssueKind::other, std::string(what) + error.message()};
  }
  return scan;
}

// Everything about one repository folder: its worktree list, its common folder, its
// administrative entries, its remotes and the link state of every worktree git lists. Reads the
// scope and the token only, so repositories can be asked side by side.
RepositoryScan scan_repository(const fs::path& folder, const ScanScope& scope, const CancellationToken& token,
                               const config_files::Outside* outside) {
  RepositoryScan scan;
  if (auto cancelled = token.check(); !cancelled) {
    scan.stop = cancelled.error();
    return scan;
  }
  // The whole configuration, read once: the remotes and how the repository keeps its worktrees
  // now, the filter drivers for the worktrees' status later. From the repository's files where
  // they tell it; else from git.
  std::optional<std::string> listed_config = outside ? config_files::listing(folder, *outside) : std::nullopt;
  bool config_read = listed_config.has_value();
  if (!listed_config) {
    auto config = exec::git(folder).args(config_list::kArgs).run(token);
    if (!config) return failed_call(folder, std::move(config).error(), "git config failed: ");
    config_read = config->succeeded() && !config->stdout_truncated;
    // The repository is still listed, but without its remotes: the report says why.
    if (!config->succeeded()) {
      scan.issue =
          ScanIssue{folder, IssueKind::other, "git config failed: " + exec::git_failure(*config, kDefaultCommandTimeout)};
    }
    listed_config = std::move(config->stdout);
  }
  const std::string& config_text = *listed_config;

  // The worktree list from the repository's own files where they tell it exactly; else git's.
  std::optional<std::vector<WorktreeRecord>> from_files;
  if (config_read) from_files = worktree_files::read_list(folder, config_text);
  std::vector<WorktreeRecord> records;
  if (from_files) {
    records = std::move(*from_files);
  } else {
    constexpr std::string_view kListFailed = "git worktree list failed: ";
    auto list = exec::git(folder).args({"worktree", "list", "--porcelain", "-z"});
    auto listed = list.run(token);
    if (!listed) return failed_call(folder, std::move(listed).error(), kListFailed);
    if (!listed->succeeded()) {
      scan.issue =
          ScanIssue{folder, IssueKind::other, std::string(kListFailed) + exec::git_failure(*listed, list.timeout)};
      return scan;
    }
    records = porcelain::parse_worktree_list(listed->stdout);
  }
  bool bare = !records.empty() && records.front().bare;

  fs::path common;
  if (bare) {
    common = folder;
  } else if (is_dir_nofollow(folder / ".git")) {
    common = folder / ".git";
  } else if (auto target = gitdir_target(folder)) {
    common = *target;
  } else {
    common = folder / ".git";
  }

  std::vector<std::pair<Location, fs::path>> admins;
  if (DIR* dir = ::opendir((common / "worktrees").c_str())) {
    while (dirent* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      fs::path admin = common / "worktrees" / name;
      auto gitdir = worktree_link::gitdir_of_admin(admin);
      if (!gitdir) continue;
      auto l = Location::of(gitdir->parent_path());
      admins.emplace_back(l, admin);
      scan.registered.push_back({l, admin, common});
    }
    ::closedir(dir);
  }

  auto remotes = config_list::remotes(config_text);
  std::optional<std::set<std::string>> drivers;
  if (config_read) drivers = config_list::filter_drivers(config_text);

  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& record = records[i];
    if (record.bare) continue;
    DiscoveredWorktree d;
    Location here = Location::of(record.path);
    if (i > 0) {
      auto pair = std::ranges::find_if(admins, [&](const auto& a) { return same_location(a.first, here); });
      if (pair != admins.end()) d.admin_dir = pair->second;
      struct stat st {};
      if (::stat(record.path.c_str(), &st) != 0) {
        d.worktree.link_state = LinkState::missing_directory;
      } else if (!d.admin_dir) {
        d.worktree.link_state = LinkState::broken_backlink;
      } else {
        auto target = gitdir_target(record.path);
        bool back = target && same_location(Location::of(*target), Location::of(*d.admin_dir));
        d.worktree.link_state = back ? LinkState::healthy : LinkState::broken_backlink;
      }
    }
    d.worktree.path = record.path;
    d.worktree.identity = identity_of(record.path);
    d.worktree.head = record.head;
    if (record.branch) {
      std::string_view b = *record.branch;
      if (b.starts_with("refs/heads/")) b.remove_prefix(11);
      d.worktree.branch = std::string(b);
    }
    d.worktree.locked = record.locked;
    d.worktree.detached = record.detached;
    d.worktree.is_main = i == 0;
    d.worktree.repository = folder;
    d.common_dir = common;
    d.in_scope = in_scope(scope, record.path);
    scan.seen.push_back(std::move(here));
    scan.worktrees.push_back(std::move(d));
  }
  scan.repository = DiscoveredRepository{Repository{folder, common, std::move(remotes)}, bare, in_scope(scope, folder),
                                         std::move(drivers)};
  return scan;
}

// Whether the administrative folder `admin` names `folder` back: its `gitdir` file leads to the
// very `.git` file inside `folder`. A folder moved by hand still names the admin folder, which
// names the old place: git lists that place as gone and would prune the entry, so the link is
// broken until a repair points the entry at the new place. A copy of a worktree folder names the
// admin folder too, which names the original still in place: the copy doesn't own it.
bool admin_points_back(const fs::path& admin, const fs::path& folder) {
  auto gitdir = worktree_link::gitdir_of_admin(admin);
  if (!gitdir) return false;
  auto theirs = identity_of(*gitdir);
  auto ours = identity_of(folder / ".git");
  return theirs && ours && *theirs == *ours;
}

}  // namespace

std::string strip_url_secrets(std::string_view url) {
  std::string out(url);
  auto scheme = out.find("://");
  if (scheme != std::string::npos) {
    auto host = scheme + 3;
    auto end = out.find_first_of("/?#", host);
    auto at = out.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at != std::string::npos && at >= host) out.erase(host, at + 1 - host);
    auto query = out.find('?', host);
    if (query != std::string::npos) {
      auto fragment = out.find('#', query);
      out.erase(query, fragment == std::string::npos ? std::string::npos : fragment - query);
    }
  }
  return out;
}

std::optional<GitEntry> inspect_git_entry(const fs::path& folder) {
  Fd at(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) return std::nullopt;
  return git_entry_at(at.get(), folder);
}

std::optional<fs::path> common_dir_of_admin(const fs::path& admin) {
  if (auto content = read_small_file(admin / "commondir")) {
    std::string_view bytes = *content;
    auto first = bytes.find_first_not_of(kAsciiSpace);
    bytes = first == std::string_view::npos ? std::string_view{}
                                            : bytes.substr(first, bytes.find_last_not_of(kAsciiSpace) - first + 1);
    fs::path p{std::string(bytes)};
    if (p.is_relative()) p = admin / p;
    return normalized(p);
  }
  if (admin.parent_path().filename() == "worktrees") return admin.parent_path().parent_path();
  return std::nullopt;
}

Location Location::of(const fs::path& p) {
  if (auto id = identity_of(p)) return Location{*id};
  if (auto n = normalized(p)) return Location{*n};
  return Location{p};
}

bool same_location(const Location& a, const Location& b) { return a == b; }

namespace {

// The link state of a linked worktree no repository listed whose admin folder is still there:
// healthy when that folder points back to it, its link broken when not (a copy, or a folder moved
// by hand), its repository missing when the admin folder leads to no common folder.
void link_through_admin(DiscoveredWorktree& d, const GitEntry::LinkedWorktree& w) {
  d.admin_dir = w.admin;
  d.worktree.link_state = LinkState::missing_repository;
  auto common = common_dir_of_admin(w.admin);
  if (!common) return;
  d.common_dir = *common;
  if (!is_dir(*common)) return;
  d.worktree.link_state = admin_points_back(w.admin, w.folder) ? LinkState::healthy : LinkState::broken_backlink;
  d.worktree.repository = repository_of(*common);
}

// The link state of a linked worktree no repository listed whose admin folder is gone:
// unregistered when its `.git` file still leads to a repository, else its repository missing.
void link_without_admin(DiscoveredWorktree& d, const GitEntry::LinkedWorktree& w) {
  auto common = common_dir_of_admin(w.admin);
  if (common && is_file(*common / "HEAD") && is_dir(*common / "objects")) {
    d.worktree.link_state = LinkState::unregistered;
    d.worktree.repository = repository_of(*common);
    d.common_dir = *common;
  } else {
    d.worktree.link_state = LinkState::missing_repository;
  }
}

// The folders inside `agents`, sorted; none when it can't be listed.
std::vector<fs::path> folders_in(const fs::path& agents) {
  std::vector<fs::path> folders;
  for_each_subfolder(Fd(::open(agents.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
                     [&](std::string_view name, const struct stat&) { folders.push_back(agents / name); });
  std::ranges::sort(folders);
  return folders;
}

// One discovery's state: the repositories and linked worktrees the walk found, what git said of
// each repository, and the result under construction. Borrows the scope and the token.
class DiscoveryRun {
 public:
  DiscoveryRun(const ScanScope& scope, const CancellationToken& token, const DiscoveryFeed* feed)
      : scope_(scope), token_(token), feed_(feed) {}
  ~DiscoveryRun() { finish_asking(); }
  DiscoveryRun(const DiscoveryRun&) = delete;
  DiscoveryRun& operator=(const DiscoveryRun&) = delete;

  // The walk of every root, each repository it finds asked about meanwhile, then the worktree
  // folders git no longer lists. Fails when cancelled.
  Result<Discovery> run(const std::vector<fs::path>& roots, const DiscoveryOptions& options) {
    known_outside_ = options.outside ? &*options.outside : nullptr;
    Walk walk{options, token_, {}, {}, [this](const GitEntry& entry) { note_repository(entry); }};
    for (const auto& root : roots) TRY(walk.root(root));
    result_.issues = std::move(walk.issues);
    sort_entries(walk.entries);
    TRY(take_answers());
    for (const auto& repo : result_.repositories) add_agent_worktrees(repo);
    for (const auto& w : linked_) add_unlisted(w);
    return std::move(result_);
  }

 private:
  // The repository an entry of the walk belongs to, asked about at once.
  void note_repository(const GitEntry& entry) {
    if (auto* r = std::get_if<GitEntry::RepositoryFolder>(&entry.kind)) {
      add_repository(r->folder);
    } else if (auto* w = std::get_if<GitEntry::LinkedWorktree>(&entry.kind)) {
      if (auto common = common_dir_of_admin(w->admin); common && is_dir(*common)) {
        add_repository(repository_of(*common));
      }
    }
  }

  // Sorts what the walk found (its repositories already asked about).
  void sort_entries(const std::vector<GitEntry>& entries) {
    for (const auto& entry : entries) {
      if (auto* w = std::get_if<GitEntry::LinkedWorktree>(&entry.kind)) {
        linked_.push_back(*w);
      } else if (auto* s = std::get_if<GitEntry::Submodule>(&entry.kind)) {
        result_.submodules.push_back(s->folder);
      } else if (auto* u = std::get_if<GitEntry::Unrecognized>(&entry.kind)) {
        result_.issues.push_back({u->folder / ".git", IssueKind::other,
                                  u->target ? "unrecognized .git file pointing to " + text::display(*u->target)
                                            : std::string("unreadable .git file")});
      }
    }
  }

  // A repository met for the first time (one reached several ways is asked once) waits for an
  // asker; the first one starts them.
  void add_repository(const fs::path& folder) {
    auto l = Location::of(folder);
    if (contains(repo_locations_, l)) return;
    repo_locations_.push_back(std::move(l));
    {
      std::lock_guard g(ask_lock_);
      repo_folders_.push_back(folder);
      scans_.emplace_back();
      waiting_.push_back(repo_folders_.size() - 1);
    }
    ask_wake_.notify_all();  // an asker waiting for the settings shares the condition
    if (!asking_started_) start_asking();
  }

  // The askers: one thread per worker, each taking the next repository waiting. Without threads
  // to spare, the repositories are asked once the walk has ended, on this thread.
  void start_asking() {
    asking_started_ = true;
    try {
      for (unsigned i = 0; i < par::workers(); ++i) {
        askers_.emplace_back([this] { ask(); });
        threaded_ = true;
      }
    } catch (const std::system_error&) {
    }
  }

  // Ends the askers once every repository waiting was asked.
  void finish_asking() {
    {
      std::lock_guard g(ask_lock_);
      walked_ = true;
    }
    ask_wake_.notify_all();
    for (std::jthread& asker : askers_) asker.join();
    askers_.clear();
  }

  // Git is asked about the repositories side by side; their answers are taken in the walk's
  // order. Fails with the first answer that stops the whole discovery.
  Result<void> take_answers() {
    finish_asking();
    if (asking_started_ && !threaded_) ask();  // no thread could be started
    if (failure_) std::rethrow_exception(failure_);
    result_.outside = outside_;
    for (auto& scan : scans_) {
      if (scan->stop) return std::move(*scan->stop);
    }
    for (auto& scan : scans_) take(*scan);
    return {};
  }

  // One asker: reads git's settings outside the repositories once (the first asker; the others
  // wait for it), then asks about each repository waiting until the walk has ended and none is
  // left, handing each answer on as it comes. A failure ends this asker and is thrown again
  // once the walk has ended.
  void ask() {
    try {
      read_settings_once();
      for (;;) {
        std::size_t i = 0;
        fs::path folder;
        {
          std::unique_lock g(ask_lock_);
          ask_wake_.wait(g, [&] { return !waiting_.empty() || walked_; });
          if (waiting_.empty()) return;
          i = waiting_.front();
          waiting_.pop_front();
          folder = repo_folders_[i];
        }
        auto scan = std::make_unique<RepositoryScan>();
        if (settings_stop_) {
          scan->stop = *settings_stop_;
        } else {
          *scan = scan_repository(folder, scope_, token_, outside_ ? &*outside_ : nullptr);
          if (feed_ && feed_->repository && scan->repository) feed_->repository(*scan->repository, scan->worktrees);
        }
        std::lock_guard g(ask_lock_);
        scans_[i] = std::move(scan);
      }
    } catch (...) {
      std::lock_guard g(ask_lock_);
      if (!failure_) failure_ = std::current_exception();
    }
  }

  // What git reads beside each repository's own files, asked once for all of them; without it
  // each repository's configuration is asked of git. A cancellation stops the discovery.
  void read_settings_once() {
    std::unique_lock g(ask_lock_);
    if (settings_reading_) {
      ask_wake_.wait(g, [&] { return settings_read_; });
      return;
    }
    settings_reading_ = true;
    g.unlock();
    std::optional<config_files::Outside> outside;
    std::optional<Error> stop;
    try {
      auto read = known_outside_ ? Result<config_files::Outside>(*known_outside_) : config_files::read_outside(token_);
      if (read) {
        outside = std::move(*read);
      } else if (read.error().kind() == Error::Kind::cancelled) {
        stop = std::move(read).error();
      }
      if (!stop && feed_ && feed_->settings) feed_->settings(outside);
    } catch (...) {
      g.lock();
      settings_read_ = true;
      ask_wake_.notify_all();
      throw;
    }
    g.lock();
    outside_ = std::move(outside);
    settings_stop_ = std::move(stop);
    settings_read_ = true;
    ask_wake_.notify_all();
  }

  // One repository's answer: its issue, and when it was read, the repository, its worktrees and
  // the worktrees its admin folders name.
  void take(RepositoryScan& scan) {
    if (scan.issue) result_.issues.push_back(std::move(*scan.issue));
    if (!scan.repository) return;
    std::ranges::move(scan.registered, std::back_inserter(registered_));
    std::ranges::move(scan.seen, std::back_inserter(seen_));
    std::ranges::move(scan.worktrees, std::back_inserter(result_.worktrees));
    result_.repositories.push_back(std::move(*scan.repository));
  }

  // Agents keep worktrees in `.claude/worktrees`; a folder there may have lost its `.git`.
  void add_agent_worktrees(const DiscoveredRepository& repo) {
    for (const auto& folder : folders_in(repo.repository.path / ".claude" / "worktrees")) {
      add_agent_folder(repo, folder);
    }
  }

  // One folder in an agent's worktree folder that git did not list: a linked worktree joins the
  // unlisted ones, a folder without any `.git` is an unregistered worktree of `repo`.
  void add_agent_folder(const DiscoveredRepository& repo, const fs::path& folder) {
    Location l = Location::of(folder);
    if (contains(seen_, l)) return;
    if (auto entry = inspect_git_entry(folder)) {
      if (auto* w = std::get_if<GitEntry::LinkedWorktree>(&entry->kind)) note_linked(*w, l);
      return;
    }
    if (lstat_of(folder / ".git")) return;  // a `.git` of another kind: not ours to judge
    seen_.push_back(l);
    DiscoveredWorktree d;
    d.worktree.path = folder;
    d.worktree.identity = identity_of(folder);
    d.worktree.repository = repo.repository.path;
    d.worktree.link_state = LinkState::unregistered;
    d.common_dir = repo.repository.git_dir;
    d.in_scope = in_scope(scope_, folder);
    result_.worktrees.push_back(std::move(d));
  }

  void note_linked(const GitEntry::LinkedWorktree& w, const Location& l) {
    bool known = std::ranges::any_of(linked_, [&](const auto& x) { return same_location(Location::of(x.folder), l); });
    if (!known) linked_.push_back(w);
  }

  // A linked worktree that no repository listed, with the link state its folders show: one a
  // repository's admin folder names has its link back broken.
  void add_unlisted(const GitEntry::LinkedWorktree& w) {
    Location l = Location::of(w.folder);
    if (contains(seen_, l)) return;
    seen_.push_back(l);
    DiscoveredWorktree d;
    d.worktree.path = w.folder;
    d.worktree.identity = identity_of(w.folder);
    d.in_scope = in_scope(scope_, w.folder);
    auto reg = std::ranges::find_if(registered_, [&](const Registered& r) { return same_location(r.worktree, l); });
    if (reg != registered_.end()) {
      d.worktree.link_state = LinkState::broken_backlink;
      d.admin_dir = reg->admin;
      d.common_dir = reg->common;
      d.worktree.repository = repository_of(reg->common);
    } else if (is_dir(w.admin)) {
      link_through_admin(d, w);
    } else {
      link_without_admin(d, w);
    }
    result_.worktrees.push_back(std::move(d));
  }

  const ScanScope& scope_;
  const CancellationToken& token_;
  const DiscoveryFeed* const feed_;
  Discovery result_;
  std::vector<Location> repo_locations_;  // the walk's thread alone
  bool asking_started_ = false;           // the walk's thread alone
  bool threaded_ = false;                 // an asker thread was started
  // The askers' state. Each answer's slot is written once, under the lock; once the askers
  // have ended, the walk's thread reads them without it.
  std::mutex ask_lock_;
  std::condition_variable ask_wake_;
  std::vector<fs::path> repo_folders_;                 // in the walk's order
  std::vector<std::unique_ptr<RepositoryScan>> scans_;  // the answers, by repository
  std::deque<std::size_t> waiting_;                     // repositories no asker took yet
  bool walked_ = false;                                 // no repository comes after those waiting
  bool settings_reading_ = false;
  bool settings_read_ = false;
  std::optional<config_files::Outside> outside_;  // set before `settings_read_`
  const config_files::Outside* known_outside_ = nullptr;  // the settings handed in, if any
  std::optional<Error> settings_stop_;
  std::exception_ptr failure_;
  std::vector<std::jthread> askers_;
  std::vector<GitEntry::LinkedWorktree> linked_;
  std::vector<Location> seen_;          // worktrees already in the result
  std::vector<Registered> registered_;  // the worktrees repositories' admin folders name
};

}  // namespace

Result<Discovery> discover(const std::vector<fs::path>& roots, const ScanScope& scope, const DiscoveryOptions& options,
                           const CancellationToken& token, const DiscoveryFeed* feed) {
  return DiscoveryRun(scope, token, feed).run(roots, options);
}

}  // namespace git::discovery
}  // namespace quorvel::core
