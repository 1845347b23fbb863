#include "quorvel/safety/repository_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "beneath.h"
#include "quorvel/core/git/directory.h"
#include "quorvel/core/error.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/fs_identity.h"
#include "quorvel/core/path.h"
#include "quorvel/core/text.h"

namespace quorvel::safety::tree {

namespace fs = std::filesystem;
using core::Fd;
using core::FileId;

namespace {

constexpr std::string_view kMounted = "a volume is mounted there";
constexpr std::string_view kTooDeep = "nested too deep";
constexpr std::string_view kChanged = "it changed while it was read";

// A folder waiting on the search's stack: its path below the root, the identity its parent's
// listing saw, and how deep it lies below the folder the search started from.
struct Waiting {
  std::string rel;
  FileId id;
  std::size_t depth = 0;
};

FileId identity_of(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// `rel` join_rel with `name`, "/" between them unless `rel` is the root itself.
std::string join_rel(const std::string& rel, std::string_view name) {
  std::string out = rel;
  if (!out.empty()) out += '/';
  out += name;
  return out;
}

// A path's names below the root, one per component.
using Names = std::vector<std::string>;

bool within(const Names& base, const Names& path) {
  return base.size() <= path.size() && std::equal(base.begin(), base.end(), path.begin());
}

std::string joined(const Names& names) {
  std::string out;
  for (const std::string& name : names) out = join_rel(out, name);
  return out;
}

// `path` as names below `root`, or none when it lies elsewhere.
std::optional<Names> names_below(const Names& root, const fs::path& path) {
  Names names = core::path::components(path);
  if (!within(root, names)) return std::nullopt;
  names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(root.size()));
  return names;
}

// What a measuring walk noted of the whole root, as names below it, each list in path order.
struct Noted {
  std::vector<Names> repositories;
  std::vector<Names> mounts;
};

// The findings and mount points of a measurement of `root` as names below it; none when one
// lies elsewhere.
std::optional<Noted> noted_below(const fs::path& root, const core::size::RepositoryFindings& found,
                                 const std::vector<fs::path>& mount_points) {
  const Names base = core::path::components(root);
  Noted noted;
  for (const auto& [paths, into] : {std::pair{&found.repositories, &noted.repositories},
                                    std::pair{&mount_points, &noted.mounts}}) {
    for (const fs::path& path : *paths) {
      std::optional<Names> names = names_below(base, path);
      if (!names) return std::nullopt;
      into->push_back(std::move(*names));
    }
    std::sort(into->begin(), into->end());
  }
  return noted;
}

// One search's state: the root and its descriptor, the stack, what was found and the buffers
// of the folder being listed. Given what a measurement noted, each starting folder is opened as
// the search opens it but answered from those notes rather than listed.
class RepositoryWalk {
 public:
  RepositoryWalk(fs::path root, std::size_t max_depth, std::size_t max_listed, WorkTrees work_trees,
                 const Noted* noted = nullptr)
      : root_(std::move(root)), max_depth_(max_depth), max_listed_(max_listed), work_trees_(work_trees), noted_(noted) {}

  // Opens the root; false when it is no folder to search (a gap was noted when it can't be
  // opened for another reason).
  bool open_root() {
    Fd fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd) {
      if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) gap({}, core::os_error_text(errno));
      return false;
    }
    if (::fstat(fd.get(), &st) != 0) {
      gap({}, core::os_error_text(errno));
      return false;
    }
    root_id_ = identity_of(st);
    folders_.emplace(std::move(fd));
    return true;
  }

  // Searches the folder `rel` below the root ("" for the root itself) and everything in it. A
  // search that has listed enough repositories starts no other.
  void search(const std::string& rel) {
    if (done()) return;
    if (rel.empty()) {
      stack_.push_back(Waiting{{}, root_id_, 0});
    } else if (!push_start(rel)) {
      flush();
      return;
    }
    if (noted_) {
      answer(stack_.back());
      stack_.clear();
    }
    while (!stack_.empty()) {
      Waiting next = std::move(stack_.back());
      stack_.pop_back();
      list(next);
    }
    flush();
  }

  RepositorySearch take() && {
    flush();
    return std::move(found_);
  }

  // Notes a starting folder that lies outside the root, in its turn among the starting folders.
  void outside(const fs::path& folder) {
    gap(folder.native(), "it lies outside the folder");
    flush();
  }

  // Notes a place the search could not look, `rel` below the root.
  void gap(const std::string& rel, std::string why) { met_gaps_.push_back(SearchGap{path_of(rel), std::move(why)}); }

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  bool done() const { return found_.repositories.size() >= max_listed_; }

  // Adds what the search of one starting folder met to what was found, in path order (the order
  // of the walk does not matter), each list up to its longest.
  void flush() {
    std::sort(met_repositories_.begin(), met_repositories_.end());
    std::sort(met_gaps_.begin(), met_gaps_.end(), [](const SearchGap& a, const SearchGap& b) {
      return a.folder != b.folder ? a.folder < b.folder : a.why < b.why;
    });
    for (fs::path& r : met_repositories_) {
      if (found_.repositories.size() < max_listed_) found_.repositories.push_back(std::move(r));
    }
    for (SearchGap& g : met_gaps_) {
      if (found_.gaps.size() < kMaxListed) found_.gaps.push_back(std::move(g));
    }
    met_repositories_.clear();
    met_gaps_.clear();
  }

  // What the search of the starting folder `start` finds, from the notes: the repositories at
  // or below it that lie in no other repository below it (searching work trees, in no git
  // folder of one), and the mounts below it outside those.
  void answer(const Waiting& start) {
    const Names base = start.rel.empty() ? Names{} : core::path::components(fs::path(start.rel));
    // The folders not searched: repositories, or the ".git" of those whose work tree is searched.
    std::set<Names> closed;
    const auto inside_closed = [&](const Names& path) {
      Names prefix;
      for (const std::string& name : path) {
        prefix.push_back(name);
        if (closed.contains(prefix)) return true;
      }
      return false;
    };
    for (const Names& r : noted_->repositories) {
      if (!within(base, r) || inside_closed(r)) continue;
      met_repositories_.push_back(path_of(joined(r)));
      Names shut = r;
      if (work_trees_ == WorkTrees::searched) {
        switch (holds_git(joined(r))) {
          case Holds::git:
            shut.push_back(".git");
            break;
          case Holds::nothing:
            break;
          case Holds::unknown:
            gap(joined(r), std::string(kChanged));
            break;
        }
      }
      closed.insert(std::move(shut));
    }
    for (const Names& m : noted_->mounts) {
      if (m.size() <= base.size() || !within(base, m) || inside_closed(m)) continue;
      gap(joined(m), std::string(kMounted));
    }
  }

  enum class Holds { nothing, git, unknown };

  // Whether the folder `rel` below the root holds an entry named ".git", looked at through no
  // link; unknown when the folder can't be opened or examined.
  Holds holds_git(const std::string& rel) {
    beneath::Opened opened = rel.empty() ? beneath::Opened{Fd(::fcntl(folders_->root(), F_DUPFD_CLOEXEC, 0)), errno}
                                         : folders_->open(rel);
    if (!opened.fd) return Holds::unknown;
    struct stat st {};
    if (::fstatat(opened.fd.get(), ".git", &st, AT_SYMLINK_NOFOLLOW) == 0) return Holds::git;
    return errno == ENOENT ? Holds::nothing : Holds::unknown;
  }

  fs::path path_of(const std::string& rel) const { return rel.empty() ? root_ : root_ / rel; }

  // A folder the search starts from, opened below the root; false when there is none to search.
  bool push_start(const std::string& rel) {
    beneath::Opened opened = folders_->open(rel);
    if (!opened.fd) {
      // A file, a link or nothing: git deletes a link without following it.
      if (opened.error == ENOENT || opened.error == ENOTDIR || opened.error == ELOOP) return false;
      gap(rel, opened.error == EXDEV ? std::string(kMounted) : core::os_error_text(opened.error));
      return false;
    }
    struct stat st {};
    if (::fstat(opened.fd.get(), &st) != 0) {
      gap(rel, core::os_error_text(errno));
      return false;
    }
    stack_.push_back(Waiting{rel, identity_of(st), 0});
    return true;
  }

  // Opens a folder of the stack and checks it is still the folder its parent's listing saw.
  // A folder gone meanwhile holds nothing to lose; any other failure is a gap.
  Fd open_pending(const Waiting& folder) {
    beneath::Opened opened = folder.rel.empty()
                                 ? beneath::Opened{Fd(::fcntl(folders_->root(), F_DUPFD_CLOEXEC, 0)), errno}
                                 : folders_->open(folder.rel);
    if (!opened.fd) {
      if (opened.error == ENOENT) return Fd();
      const bool swapped = opened.error == ELOOP || opened.error == ENOTDIR;
      gap(folder.rel, opened.error == EXDEV ? std::string(kMounted)
                      : swapped             ? std::string(kChanged)
                                            : core::os_error_text(opened.error));
      return Fd();
    }
    struct stat st {};
    if (::fstat(opened.fd.get(), &st) != 0 || identity_of(st) != folder.id) {
      gap(folder.rel, std::string(kChanged));
      return Fd();
    }
    return std::move(opened.fd);
  }

  // Reads the folder's entry names and kinds (without "." and ".."); false when the listing
  // failed part way (a gap is noted).
  bool read_entries(int fd, const Waiting& folder) {
    names_.clear();
    ends_.clear();
    types_.clear();
    if (!buffer_) buffer_ = std::make_unique<char[]>(kBufferSize);
    for (;;) {
      const ssize_t got = ::getdents64(fd, buffer_.get(), kBufferSize);
      if (got == 0) return true;
      if (got < 0) {
        gap(folder.rel, core::os_error_text(errno));
        return false;
      }
      for (ssize_t off = 0; off < got;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(buffer_.get() + off);
        off += d->d_reclen;
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        names_ += name;
        ends_.push_back(names_.size());
        types_.push_back(d->d_type);
      }
    }
  }

  std::string_view name_at(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(names_).substr(begin, ends_[i] - begin);
  }

  // Lists one folder: a repository (see `repository_at`) is not searched further, but for the
  // work tree of one holding a ".git" when work trees are searched; else each folder in it waits
  // on the stack.
  void list(const Waiting& folder) {
    const Fd fd = open_pending(folder);
    if (!fd) return;
    const bool complete = read_entries(fd.get(), folder);
    const Found found = repository_at(fd.get(), folder);
    if (found != Found::none) {
      met_repositories_.push_back(path_of(folder.rel));
      if (found == Found::git_dir || work_trees_ == WorkTrees::skipped) return;
    }
    if (!complete) return;
    for (std::size_t i = 0; i < ends_.size(); ++i) {
      if (types_[i] != DT_DIR && types_[i] != DT_UNKNOWN) continue;
      if (found == Found::work_tree && name_at(i) == ".git") continue;
      consider(fd.get(), folder, std::string(name_at(i)));
    }
  }

  enum class Found { none, work_tree, git_dir };

  // Whether the folder just listed is a repository: it holds a ".git" (of any kind), or it is a
  // git directory itself, as a bare clone is whatever its name. Only a folder whose listing names
  // HEAD, objects and refs costs a look past its listing; one that can't be examined is a gap.
  Found repository_at(int fd, const Waiting& folder) {
    core::git::directory::Names names;
    for (std::size_t i = 0; i < ends_.size(); ++i) {
      if (name_at(i) == ".git") return Found::work_tree;
      names.see(name_at(i));
    }
    if (!names.all()) return Found::none;
    const core::git::directory::Look look = core::git::directory::look(fd);
    if (look.error != 0) gap(folder.rel, core::os_error_text(look.error));
    return look.found ? Found::git_dir : Found::none;
  }

  // One entry that may be a folder: pushed when it is one on the root's mount and not too deep.
  void consider(int dir_fd, const Waiting& folder, const std::string& name) {
    struct statx st {};
    const std::string rel = join_rel(folder.rel, name);
    if (::statx(dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
                STATX_TYPE | STATX_INO, &st) != 0) {
      if (errno != ENOENT) gap(rel, core::os_error_text(errno));
      return;
    }
    if (!S_ISDIR(st.stx_mode)) return;
    const FileId id{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino};
    if (id.dev != root_id_.dev || is_mount_root(dir_fd, name, st)) {
      gap(rel, std::string(kMounted));
    } else if (folder.depth + 1 > max_depth_) {
      gap(rel, std::string(kTooDeep));
    } else {
      stack_.push_back(Waiting{rel, id, folder.depth + 1});
    }
  }

  // A bind mount shares the device: the kernel's mount-root flag tells it apart.
  static bool is_mount_root(int dir_fd, const std::string& name, const struct statx& st) {
    if (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return core::fs_identity::is_mount_root_at(dir_fd, name.c_str());
  }

  const fs::path root_;
  const std::size_t max_depth_;
  const std::size_t max_listed_;  // the most repositories listed
  const WorkTrees work_trees_;
  const Noted* const noted_;  // what a measurement noted, when the search is answered from it
  FileId root_id_;
  std::optional<beneath::Folders> folders_;
  RepositorySearch found_;
  // What the search of the current starting folder met, in the order met.
  std::vector<fs::path> met_repositories_;
  std::vector<SearchGap> met_gaps_;
  std::vector<Waiting> stack_;
  std::unique_ptr<char[]> buffer_;
  std::string names_;                // the current folder's names, one after another
  std::vector<std::size_t> ends_;    // where each name ends in `names_`
  std::vector<unsigned char> types_;  // each name's kind as the listing gave it
};

// `path` as names below `root` join_rel by "/" ("" for nothing left), or none when it climbs out
// of `root` or, being absolute, lies elsewhere.
std::optional<std::string> below_root(const fs::path& root, const fs::path& path) {
  std::vector<std::string> parts = core::path::components(path);
  if (path.is_absolute()) {
    const std::vector<std::string> base = core::path::components(root);
    if (parts.size() < base.size() || !std::equal(base.begin(), base.end(), parts.begin())) return std::nullopt;
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(base.size()));
  }
  std::string rel;
  for (const std::string& part : parts) {
    if (part == "/" || part == "." || part.empty()) continue;
    if (part == "..") return std::nullopt;
    rel = join_rel(rel, part);
  }
  return rel;
}

}  // namespace

RepositorySearch find_repositories(const fs::path& folder, std::size_t max_depth, std::size_t max_listed,
                                   WorkTrees work_trees) {
  RepositoryWalk search(folder, max_depth, max_listed, work_trees);
  if (search.open_root()) search.search({});
  return std::move(search).take();
}

namespace {

RepositorySearch search_in(const fs::path& root, const std::vector<fs::path>& folders, std::size_t max_depth,
                           const Noted* noted) {
  RepositoryWalk search(root, max_depth, kMaxListed, WorkTrees::skipped, noted);
  if (!search.open_root()) return std::move(search).take();
  for (const fs::path& folder : folders) {
    const std::optional<std::string> rel = below_root(root, folder);
    if (!rel) {
      search.outside(folder);
    } else if (!rel->empty()) {
      search.search(*rel);
    }
  }
  return std::move(search).take();
}

// The notes of a measurement when they can stand for a search of `root` to `max_depth`: the
// measurement is of exactly `root` and met no problem, its findings complete and deep enough.
std::optional<Noted> usable(const fs::path& root, const core::SizeReport& size,
                            const core::size::RepositoryFindings& found, std::size_t max_depth) {
  if (size.issue_count != 0 || core::path::components(size.root) != core::path::components(root)) return std::nullopt;
  if (!found.complete || found.deepest > max_depth) return std::nullopt;
  return noted_below(root, found, size.mount_points);
}

}  // namespace

RepositorySearch find_repositories_in(const fs::path& root, const std::vector<fs::path>& folders,
                                      std::size_t max_depth) {
  return search_in(root, folders, max_depth, nullptr);
}

std::optional<RepositorySearch> measured_repositories(const core::SizeReport& size,
                                                      const core::size::RepositoryFindings& found,
                                                      const fs::path& folder, std::size_t max_depth,
                                                      std::size_t max_listed, WorkTrees work_trees) {
  const std::optional<Noted> noted = usable(folder, size, found, max_depth);
  if (!noted) return std::nullopt;
  RepositoryWalk search(folder, max_depth, max_listed, work_trees, &*noted);
  if (search.open_root()) search.search({});
  return std::move(search).take();
}

std::optional<RepositorySearch> measured_repositories_in(const core::SizeReport& size,
                                                         const core::size::RepositoryFindings& found,
                                                         const fs::path& root, const std::vector<fs::path>& folders,
                                                         std::size_t max_depth) {
  const std::optional<Noted> noted = usable(root, size, found, max_depth);
  if (!noted) return std::nullopt;
  return search_in(root, folders, max_depth, &*noted);
}

void add_findings(Verdict& verdict, const RepositorySearch& found, const std::vector<fs::path>& named) {
  for (const fs::path& repository : found.repositories) {
    const auto parts = core::path::components(repository);
    const bool known = std::any_of(named.begin(), named.end(),
                                   [&](const fs::path& n) { return core::path::components(n) == parts; });
    if (known) continue;
    verdict.block(core::ReasonCode::nested_repository,
                  "contains another repository or worktree: " + core::text::display(repository));
  }
  add_gaps(verdict, found);
}

void add_gaps(Verdict& verdict, const RepositorySearch& found) {
  for (const SearchGap& gap : found.gaps) {
    verdict.unknown(core::ReasonCode::incomplete_measurement,
                    "could not look for repositories in " + core::text::display(gap.folder) + ": " + gap.why);
  }
}

}  // namespace quorvel::safety::tree
