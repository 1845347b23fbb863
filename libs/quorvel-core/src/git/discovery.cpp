// Repository and worktree discovery: a bounded walk that never follows links nor crosses mount
// points, then git's own list of each repository's worktrees, then the worktree folders git no
// longer lists.
#include "quorvel/core/git/discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "quorvel/core/exec.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/git/porcelain.h"
#include "quorvel/core/path.h"
#include "quorvel/core/text.h"

namespace quorvel::core {

namespace fs = std::filesystem;

DiscoveryOptions DiscoveryOptions::defaults() {
  return DiscoveryOptions{
      {"node_modules", "target", ".venv", "venv", "__pycache__", "DerivedData", "Pods", ".build", ".next",
       ".turbo", ".gradle", ".Trash", "Library"},
      6};
}

namespace git::discovery {

namespace {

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

// The whole of a small git file (`.git`, `gitdir`, `commondir`); none when it can't be read or
// is not a regular file. Opened without blocking: a fifo planted under such a name would
// otherwise hold the walk until someone writes to it.
std::optional<std::string> read_small_file(const fs::path& p) {
  Fd fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > (1u << 20)) return std::nullopt;  // these files hold one line; this is not one
  }
}

std::optional<fs::path> normalized(const fs::path& p) {
  auto n = path::normalize_lexically(p);
  if (!n) return std::nullopt;
  return std::move(n).value();
}

// A path text read from a git file: decoded, trimmed, joined to `base` when relative, normalised.
std::optional<fs::path> path_in_file(const fs::path& file, const fs::path& base) {
  auto content = read_small_file(file);
  if (!content) return std::nullopt;
  fs::path p = text::trim(text::lossy(*content));
  if (p.empty()) return std::nullopt;
  if (p.is_relative()) p = base / p;
  return normalized(p);
}

// The `.git` file's target of `folder`, read, parsed and normalised.
std::optional<fs::path> gitdir_target(const fs::path& folder) {
  auto content = read_small_file(folder / ".git");
  if (!content) return std::nullopt;
  auto target = porcelain::parse_gitdir_file(*content, folder);
  if (!target) return std::nullopt;
  return normalized(*target);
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

struct Walk {
  const DiscoveryOptions& options;
  const CancellationToken& token;
  std::vector<GitEntry> entries;
  std::vector<ScanIssue> issues;

  Result<void> root(const fs::path& root) {
    auto st = lstat_of(root);
    if (!st || !S_ISDIR(st->st_mode)) return {};
    dev_t dev = st->st_dev;
    std::vector<std::pair<fs::path, unsigned>> stack{{root, 0}};
    while (!stack.empty()) {
      auto [folder, depth] = std::move(stack.back());
      stack.pop_back();
      TRY(token.check());
      if (auto entry = inspect_git_entry(folder)) entries.push_back(std::move(*entry));
      if (depth >= options.max_depth) continue;
      list(folder, depth, dev, stack);
    }
    return {};
  }

  void list(const fs::path& folder, unsigned depth, dev_t dev, std::vector<std::pair<fs::path, unsigned>>& stack) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
      int err = errno;
      if (fd >= 0) ::close(fd);
      bool denied = err == EACCES || err == EPERM;
      issues.push_back({folder, denied ? IssueKind::permission_denied : IssueKind::other, os_error_text(err)});
      return;
    }
    while (dirent* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      if (name == "." || name == ".." || name == ".git" || !text::is_valid_utf8(name)) continue;
      if (std::ranges::find(options.skip, name) != options.skip.end()) continue;
      struct stat st {};
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode) && st.st_dev == dev) stack.emplace_back(folder / name, depth + 1);
    }
    ::closedir(dir);
  }
};

// Remotes from `git config --get-regexp -z`: "remote.<name>.url\n<url>" pieces.
std::vector<Remote> parse_remotes(std::string_view out) {
  std::vector<Remote> remotes;
  while (!out.empty()) {
    auto nul = out.find('\0');
    std::string piece = text::lossy(out.substr(0, nul));
    out = nul == std::string_view::npos ? std::string_view{} : out.substr(nul + 1);
    auto nl = piece.find('\n');
    if (piece.empty() || nl == std::string::npos) continue;
    std::string_view key = std::string_view(piece).substr(0, nl);
    if (key.size() < 11 || !key.starts_with("remote.") || !key.ends_with(".url")) continue;
    remotes.push_back({std::string(key.substr(7, key.size() - 11)), strip_url_secrets(piece.substr(nl + 1))});
  }
  return remotes;
}

struct Registered {
  Location worktree;
  fs::path admin;
  fs::path common;
};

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
  auto st = lstat_of(folder / ".git");
  if (!st) return std::nullopt;
  if (S_ISDIR(st->st_mode)) return GitEntry{GitEntry::RepositoryFolder{folder}};
  if (!S_ISREG(st->st_mode)) return std::nullopt;
  auto target = gitdir_target(folder);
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

std::optional<fs::path> common_dir_of_admin(const fs::path& admin) {
  if (auto content = read_small_file(admin / "commondir")) {
    fs::path p = text::trim(text::lossy(*content));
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

Result<Discovery> discover(const std::vector<fs::path>& roots, const ScanScope& scope, const DiscoveryOptions& options,
                           const CancellationToken& token) {
  Discovery result;
  Walk walk{options, token, {}, {}};
  for (const auto& root : roots) TRY(walk.root(root));
  result.issues = std::move(walk.issues);

  // Sort what the walk found; one repository reached several ways is listed once.
  std::vector<Location> repo_locations;
  std::vector<fs::path> repo_folders;
  auto add_repo = [&](const fs::path& folder) {
    auto l = Location::of(folder);
    if (contains(repo_locations, l)) return;
    repo_locations.push_back(std::move(l));
    repo_folders.push_back(folder);
  };
  std::vector<GitEntry::LinkedWorktree> linked;
  for (const auto& entry : walk.entries) {
    if (auto* r = std::get_if<GitEntry::RepositoryFolder>(&entry.kind)) {
      add_repo(r->folder);
    } else if (auto* w = std::get_if<GitEntry::LinkedWorktree>(&entry.kind)) {
      linked.push_back(*w);
      if (auto common = common_dir_of_admin(w->admin); common && is_dir(*common)) add_repo(repository_of(*common));
    } else if (auto* s = std::get_if<GitEntry::Submodule>(&entry.kind)) {
      result.submodules.push_back(s->folder);
    } else if (auto* u = std::get_if<GitEntry::Unrecognized>(&entry.kind)) {
      result.issues.push_back({u->folder / ".git", IssueKind::other,
                               u->target ? "unrecognized .git file pointing to " + text::display(*u->target)
                                         : std::string("unreadable .git file")});
    }
  }

  std::vector<Location> seen;
  std::vector<Registered> registered;
  for (const auto& folder : repo_folders) {
    TRY(token.check());
    auto listed = TRY(exec::git(folder).args({"worktree", "list", "--porcelain", "-z"}).run(token));
    if (!listed.succeeded()) {
      result.issues.push_back({folder, IssueKind::other, "git worktree list failed: " + text::trim(listed.stderr_lossy())});
      continue;
    }
    auto records = porcelain::parse_worktree_list(listed.stdout);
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
        auto gitdir = path_in_file(admin / "gitdir", admin);
        if (!gitdir) continue;
        auto l = Location::of(gitdir->parent_path());
        admins.emplace_back(l, admin);
        registered.push_back({l, admin, common});
      }
      ::closedir(dir);
    }

    auto remotes_out = TRY(exec::git(folder).args({"config", "--get-regexp", "-z", "^remote\\..*\\.url$"}).run(token));
    auto remotes = parse_remotes(remotes_out.stdout);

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
      seen.push_back(std::move(here));
      result.worktrees.push_back(std::move(d));
    }
    result.repositories.push_back({Repository{folder, common, std::move(remotes)}, bare, in_scope(scope, folder)});
  }

  // Agents keep worktrees in `.claude/worktrees`; a folder there may have lost its `.git`.
  for (const auto& repo : result.repositories) {
    fs::path agents = repo.repository.path / ".claude" / "worktrees";
    auto st = lstat_of(agents);
    if (!st || !S_ISDIR(st->st_mode)) continue;
    std::vector<fs::path> folders;
    if (DIR* dir = ::opendir(agents.c_str())) {
      while (dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        auto est = lstat_of(agents / name);
        if (est && S_ISDIR(est->st_mode) && est->st_dev == st->st_dev) folders.push_back(agents / name);
      }
      ::closedir(dir);
    }
    std::ranges::sort(folders);
    for (const auto& folder : folders) {
      Location l = Location::of(folder);
      if (contains(seen, l)) continue;
      auto entry = inspect_git_entry(folder);
      if (entry) {
        if (auto* w = std::get_if<GitEntry::LinkedWorktree>(&entry->kind)) {
          bool known = std::ranges::any_of(linked, [&](const auto& x) { return same_location(Location::of(x.folder), l); });
          if (!known) linked.push_back(*w);
        }
        continue;
      }
      if (lstat_of(folder / ".git")) continue;  // a `.git` of another kind: not ours to judge
      seen.push_back(l);
      DiscoveredWorktree d;
      d.worktree.path = folder;
      d.worktree.identity = identity_of(folder);
      d.worktree.repository = repo.repository.path;
      d.worktree.link_state = LinkState::unregistered;
      d.common_dir = repo.repository.git_dir;
      d.in_scope = in_scope(scope, folder);
      result.worktrees.push_back(std::move(d));
    }
  }

  // Linked worktrees that no repository listed.
  for (const auto& w : linked) {
    Location l = Location::of(w.folder);
    if (contains(seen, l)) continue;
    seen.push_back(l);
    DiscoveredWorktree d;
    d.worktree.path = w.folder;
    d.worktree.identity = identity_of(w.folder);
    d.in_scope = in_scope(scope, w.folder);
    auto reg = std::ranges::find_if(registered, [&](const Registered& r) { return same_location(r.worktree, l); });
    if (reg != registered.end()) {
      d.worktree.link_state = LinkState::broken_backlink;
      d.admin_dir = reg->admin;
      d.common_dir = reg->common;
      d.worktree.repository = repository_of(reg->common);
    } else if (is_dir(w.admin)) {
      d.admin_dir = w.admin;
      d.worktree.link_state = LinkState::missing_repository;
      if (auto common = common_dir_of_admin(w.admin)) {
        d.common_dir = *common;
        if (is_dir(*common)) {
          d.worktree.link_state = LinkState::healthy;
          d.worktree.repository = repository_of(*common);
        }
      }
    } else {
      auto common = common_dir_of_admin(w.admin);
      if (common && is_file(*common / "HEAD") && is_dir(*common / "objects")) {
        d.worktree.link_state = LinkState::unregistered;
        d.worktree.repository = repository_of(*common);
        d.common_dir = *common;
      } else {
        d.worktree.link_state = LinkState::missing_repository;
      }
    }
    result.worktrees.push_back(std::move(d));
  }
  return result;
}

}  // namespace git::discovery
}  // namespace quorvel::core
