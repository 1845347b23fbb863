// A repository's refs read from its own files: the loose refs folder by folder through
// descriptors that never follow a link, the packed list, HEAD and the fetch records.
#include "quorvel/core/git/ref_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string_view>

#include "quorvel/core/fd.h"
#include "quorvel/core/git/history.h"
#include "quorvel/core/small_file.h"

namespace quorvel::core::git::ref_files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";
// A loose ref or HEAD is one line; packed-refs may be long.
constexpr std::size_t kRefBytes = 4096;
constexpr std::size_t kListBytes = 256u << 20;

std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// The lines of `text`, the last one without its line feed.
template <class Each>
void each_line(std::string_view text, Each&& each) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    each(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
}

// Whether an entry is there at all under `name` (or it can't be told).
bool present_at(int dir_fd, const char* name) {
  struct stat st {};
  return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

bool holds_entries(int dir_fd, const char* name) {
  Fd fd(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno != ENOENT;
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return true;
  fd.release();
  bool found = false;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view entry = e->d_name;
    if (entry != "." && entry != "..") {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The refs of one git directory as its files are read; `plain_` turns false at the first thing
// this reading does not follow.
class Reading {
 public:
  explicit Reading(int git_fd) : git_fd_(git_fd) {}

  std::optional<Refs> run() && {
    if (present_at(git_fd_, "commondir") || present_at(git_fd_, "reftable")) return std::nullopt;
    read_packed();
    Fd refs(::openat(git_fd_, "refs", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!refs) return std::nullopt;
    read_folder(refs.get(), "refs/", 1);
    read_head();
    if (!plain_) return std::nullopt;
    read_fetched("FETCH_HEAD");
    read_fetched("shallow");
    out_.linked_worktrees = holds_entries(git_fd_, "worktrees");
    for (auto& [name, oid] : found_) {
      if (packed_.contains(name)) out_.packed.push_back(name);
      out_.refs.push_back(Ref{name, std::move(oid)});
    }
    return std::move(out_);
  }

 private:
  void add(std::string name, std::string_view oid) {
    if (found_.size() >= kMaxRefs && !found_.contains(name)) {
      plain_ = false;
      return;
    }
    found_[std::move(name)] = std::string(oid);
  }

  // "# pack-refs with: ..." first, then "<oid> <name>" lines, each perhaps followed by "^<oid>"
  // (the commit an annotated tag names).
  void read_packed() {
    if (!present_at(git_fd_, "packed-refs")) return;
    const auto text = read_small_file_at(git_fd_, "packed-refs", O_NOFOLLOW, kListBytes);
    if (!text) {
      plain_ = false;
      return;
    }
    each_line(*text, [&](std::string_view line) {
      if (line.empty() || line.starts_with('#')) return;
      if (line.starts_with('^') && history::is_object_id(line.substr(1))) return;
      const auto blank = line.find(' ');
      if (blank == std::string_view::npos || !history::is_object_id(line.substr(0, blank)) ||
          !line.substr(blank + 1).starts_with("refs/")) {
        plain_ = false;
        return;
      }
      std::string name(line.substr(blank + 1));
      packed_.insert(name);
      add(std::move(name), line.substr(0, blank));
    });
  }

  // The loose refs in the folder open at `fd`, named `prefix` and their own names. Names git
  // passes over (hidden ones, lock files) are passed over here too.
  void read_folder(int fd, const std::string& prefix, std::size_t depth) {
    if (depth > kMaxRefDepth) {
      plain_ = false;
      return;
    }
    Fd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    DIR* dir = own ? ::fdopendir(own.get()) : nullptr;
    if (dir == nullptr) {
      plain_ = false;
      return;
    }
    own.release();
    errno = 0;
    while (plain_) {
      const dirent* e = ::readdir(dir);
      if (e == nullptr) {
        if (errno != 0) plain_ = false;
        break;
      }
      const std::string_view name = e->d_name;
      if (name.starts_with('.') || name.ends_with(".lock")) continue;
      read_entry(fd, prefix, std::string(name), depth);
      errno = 0;
    }
    ::closedir(dir);
  }

  void read_entry(int fd, const std::string& prefix, const std::string& name, std::size_t depth) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) plain_ = false;
      return;
    }
    if (S_ISDIR(st.st_mode)) {
      Fd sub(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) {
        plain_ = false;
        return;
      }
      read_folder(sub.get(), prefix + name + "/", depth + 1);
      return;
    }
    const auto text = S_ISREG(st.st_mode) ? read_small_file_at(fd, name.c_str(), O_NOFOLLOW, kRefBytes) : std::nullopt;
    if (!text) {
      plain_ = false;
      return;
    }
    const std::string_view value = trimmed(*text);
    packed_.erase(prefix + name);
    if (value.starts_with("ref:")) {
      found_.erase(prefix + name);  // a symbolic loose ref hides a packed one of its name
    } else if (history::is_object_id(value)) {
      add(prefix + name, value);
    } else {
      plain_ = false;
    }
  }

  // HEAD as a file ("ref: refs/..." or an id) or as an old-style link into refs/.
  void read_head() {
    struct stat st {};
    if (::fstatat(git_fd_, "HEAD", &st, AT_SYMLINK_NOFOLLOW) != 0) {
      plain_ = false;
      return;
    }
    if (S_ISLNK(st.st_mode)) {
      char target[256];
      const ssize_t got = ::readlinkat(git_fd_, "HEAD", target, sizeof target);
      if (got <= 0 || !std::string_view(target, static_cast<std::size_t>(got)).starts_with("refs/")) plain_ = false;
      return;
    }
    const auto text = read_small_file_at(git_fd_, "HEAD", O_NOFOLLOW, kRefBytes);
    const std::string_view value = text ? trimmed(*text) : std::string_view();
    if (value.starts_with("ref:")) return;
    if (history::is_object_id(value)) {
      out_.detached = std::string(value);
    } else {
      plain_ = false;
    }
  }

  // The ids that start the lines of FETCH_HEAD ("<oid>\t...") or `shallow` ("<oid>").
  void read_fetched(const char* name) {
    const auto text = read_small_file_at(git_fd_, name, O_NOFOLLOW, kListBytes);
    if (!text) return;
    each_line(*text, [&](std::string_view line) {
      const std::string_view id = line.substr(0, line.find_first_of(kSpace));
      if (history::is_object_id(id)) out_.fetched.emplace_back(id);
    });
  }

  const int git_fd_;
  bool plain_ = true;
  std::map<std::string, std::string> found_;
  std::set<std::string> packed_;  // the names packed-refs lists that no loose file has replaced
  Refs out_;
};

}  // namespace

std::optional<Refs> read(const fs::path& git_dir) {
  const Fd fd(::open(git_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  return Reading(fd.get()).run();
}

}  // namespace quorvel::core::git::ref_files
