// The worktree list read from a repository's own files: HEAD and the refs for each worktree's
// commit and branch, the administrative folders for the linked worktrees, their lock files and
// whether their folders still exist. Anything this reading does not follow gives none.
#include "quorvel/core/git/worktree_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "quorvel/core/fd.h"
#include "quorvel/core/text.h"

namespace quorvel::core::git::worktree_files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";
constexpr std::string_view kUnborn = "0000000000000000000000000000000000000000";

std::string_view rtrim(std::string_view s) {
  auto last = s.find_last_not_of(kSpace);
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

std::string_view trim(std::string_view s) {
  auto first = s.find_first_not_of(kSpace);
  return first == std::string_view::npos ? std::string_view() : rtrim(s.substr(first));
}

bool is_oid(std::string_view s) {
  return s.size() == kUnborn.size() &&
         std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

enum class Read { ok, missing, failed };

// The whole of a small regular file (never through a final link, never blocking on a fifo).
Read read_file(const fs::path& p, std::string& out) {
  Fd fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno == ENOENT || errno == ENOTDIR ? Read::missing : Read::failed;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? Read::missing : Read::failed;
  out.clear();
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Read::failed;
    if (n == 0) return Read::ok;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > (64u << 20)) return Read::failed;
  }
}

// Whether something is at `p`, following links.
bool found(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool is_dir(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether an entry is named `p`, or it can't be told.
bool named(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

// What of the configuration decides how the list reads: where the main worktree is, which ref
// store and ids the repository uses, and how paths sort.
struct Layout {
  std::optional<bool> bare;
  bool plain = true;  // nothing this reading does not follow
};

std::optional<bool> boolean(std::string_view entry) {
  auto nl = entry.find('\n');
  if (nl == std::string_view::npos) return true;  // a key without a value is true
  std::string v = text::ascii_lower(entry.substr(nl + 1));
  if (v == "true" || v == "yes" || v == "on" || v == "1") return true;
  if (v == "false" || v == "no" || v == "off" || v == "0" || v.empty()) return false;
  return std::nullopt;
}

Layout layout_of(std::string_view config) {
  Layout layout;
  while (!config.empty()) {
    auto nul = config.find('\0');
    std::string_view entry = config.substr(0, nul);
    config.remove_prefix(nul == std::string_view::npos ? config.size() : nul + 1);
    auto nl = entry.find('\n');
    std::string_view key = entry.substr(0, nl);
    std::string value = nl == std::string_view::npos ? std::string() : text::ascii_lower(entry.substr(nl + 1));
    if (key == "core.bare") {
      layout.bare = boolean(entry);
      if (!layout.bare) layout.plain = false;
    } else if (key == "core.worktree") {
      layout.plain = false;
    } else if (key == "core.ignorecase") {
      if (boolean(entry) != false) layout.plain = false;  // paths would sort without case
    } else if (key == "extensions.objectformat") {
      if (value != "sha1") layout.plain = false;
    } else if (key == "extensions.refstorage") {
      if (value != "files") layout.plain = false;
    } else if (key == "extensions.relativeworktrees") {
      if (boolean(entry) != false) layout.plain = false;
    }
  }
  return layout;
}

// The refs of one repository's common folder: loose files first, then the packed list, read on
// first need.
class Refs {
 public:
  explicit Refs(fs::path common) : common_(std::move(common)) {}

  // The commit `ref` (a branch) names; the zero id for a branch without commits; none when the
  // files say something else (a symbolic branch, an unreadable file).
  std::optional<std::string> resolve(std::string_view ref) {
    std::string content;
    switch (read_file(common_ / std::string(ref), content)) {
      case Read::ok: {
        auto oid = trim(content);
        if (!is_oid(oid)) return std::nullopt;
        return std::string(oid);
      }
      case Read::failed:
        return std::nullopt;
      case Read::missing:
        break;
    }
    if (!packed_) {
      std::string text;
      auto read = read_file(common_ / "packed-refs", text);
      if (read == Read::failed) return std::nullopt;
      packed_ = std::move(text);
    }
    std::string_view rest = *packed_;
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
      if (line.starts_with('#') || line.starts_with('^')) continue;
      if (line.size() > kUnborn.size() + 1 && line[kUnborn.size()] == ' ' &&
          rtrim(line.substr(kUnborn.size() + 1)) == ref) {
        auto oid = line.substr(0, kUnborn.size());
        if (!is_oid(oid)) return std::nullopt;
        return std::string(oid);
      }
    }
    return std::string(kUnborn);
  }

 private:
  fs::path common_;
  std::optional<std::string> packed_;
};

// The HEAD file at `head` read into `record`: a branch and its commit, or a detached commit.
bool read_head(const fs::path& head, Refs& refs, WorktreeRecord& record) {
  std::string content;
  if (read_file(head, content) != Read::ok) return false;
  std::string_view line = rtrim(content);
  if (line.starts_with("ref:")) {
    std::string_view target = trim(line.substr(4));
    // Only branches: a ref kept per worktree would be read from another store.
    if (!target.starts_with("refs/heads/") || target.find('\n') != std::string_view::npos) return false;
    auto oid = refs.resolve(target);
    if (!oid) return false;
    record.head = std::move(*oid);
    record.branch = std::string(target);
    return true;
  }
  if (!is_oid(line)) return false;
  record.head = std::string(line);
  record.detached = true;
  return true;
}

std::optional<fs::path> real_path(const fs::path& p) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(p.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return fs::path(resolved.get());
}

// The linked worktree whose administrative folder is `admin`; none when its files are not of the
// plain kind, and an empty record (no path) when git would pass it over.
std::optional<WorktreeRecord> linked(const fs::path& admin, Refs& refs) {
  WorktreeRecord record;
  std::string gitdir;
  switch (read_file(admin / "gitdir", gitdir)) {
    case Read::missing:
      return record;  // git passes over an administrative folder without one
    case Read::failed:
      return std::nullopt;
    case Read::ok:
      break;
  }
  std::string_view target = rtrim(gitdir);
  if (target.empty() || !target.starts_with('/')) return std::nullopt;
  if (!named(admin / "commondir")) return std::nullopt;  // its refs would be its own
  std::string_view folder = target;
  if (folder.ends_with("/.git")) folder.remove_suffix(5);
  record.path = fs::path(std::string(folder));
  if (!read_head(admin / "HEAD", refs, record)) return std::nullopt;
  std::string lock;
  switch (read_file(admin / "locked", lock)) {
    case Read::ok:
      record.locked = text::lossy(trim(lock));
      break;
    case Read::failed:
      return std::nullopt;
    case Read::missing:
      if (!found(fs::path(std::string(target)))) record.prunable = "gitdir file points to non-existent location";
      break;
  }
  return record;
}

}  // namespace

std::optional<std::vector<WorktreeRecord>> read_list(const fs::path& folder, std::string_view config) {
  Layout layout = layout_of(config);
  if (!layout.plain) return std::nullopt;

  struct stat st {};
  fs::path common;
  WorktreeRecord main;
  if (::lstat((folder / ".git").c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode) || layout.bare == true) return std::nullopt;
    common = folder / ".git";
    auto real = real_path(common);
    if (!real || real->filename() != ".git") return std::nullopt;
    main.path = real->parent_path();
  } else {
    if (errno != ENOENT || layout.bare != true) return std::nullopt;
    common = folder;
    auto real = real_path(common);
    if (!real) return std::nullopt;
    main.path = *real;
    main.bare = true;
  }
  // What git takes for a repository at all; anything less, and git may look elsewhere.
  if (named(common / "reftable") || !is_dir(common / "objects") || !is_dir(common / "refs")) return std::nullopt;

  Refs refs(common);
  if (!main.bare && !read_head(common / "HEAD", refs, main)) return std::nullopt;

  std::vector<WorktreeRecord> others;
  fs::path admins = common / "worktrees";
  if (DIR* dir = ::opendir(admins.c_str())) {
    bool plain = true;
    while (dirent* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      auto record = linked(admins / name, refs);
      if (!record) {
        plain = false;
        break;
      }
      if (!record->path.empty()) others.push_back(std::move(*record));
    }
    ::closedir(dir);
    if (!plain) return std::nullopt;
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return std::nullopt;
  }
  // Git lists the linked worktrees by path, byte by byte; two with one path it orders at random.
  std::ranges::sort(others, [](const auto& a, const auto& b) { return a.path.native() < b.path.native(); });
  auto same = std::ranges::adjacent_find(others, [](const auto& a, const auto& b) { return a.path.native() == b.path.native(); });
  if (same != others.end()) return std::nullopt;

  std::vector<WorktreeRecord> list;
  list.reserve(others.size() + 1);
  list.push_back(std::move(main));
  std::ranges::move(others, std::back_inserter(list));
  return list;
}

}  // namespace quorvel::core::git::worktree_files
