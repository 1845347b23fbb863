#include "quorvel/safety/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <sys/sysmacros.h>
#include <utility>

#include "beneath.h"
#include "quorvel/core/git/directory.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/fs_identity.h"
#include "quorvel/core/git/ignored.h"
#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"

namespace quorvel::safety::tree {

namespace fs = std::filesystem;
using core::Fd;
using core::FileId;

namespace {

constexpr std::array<std::string_view, 10> kThirdParty = {
    "venv", "Pods", ".venv", "target", ".build", "checkouts", "__pycache__", "XCBuildData", "node_modules", "SourcePackages"};

// Folder names are compared as text: a name that is not UTF-8 names no dependency folder.
bool third_party_name(std::string_view name) { return is_third_party(name) && core::text::is_valid_utf8(name); }

// A folder waiting on the walk's stack: its path below the starting folder and the identity
// its parent's listing saw, which the folder opened later must still have.
struct Pending {
  std::string rel;
  FileId id;
  bool dependency = false;
};

// One walk's state: the facts under construction, the stack and the listing buffer.
class Walk {
 public:
  Walk(fs::path root, std::uint64_t max_entries) : root_(std::move(root)), max_entries_(max_entries) {}

  TreeFacts run() {
    auto start = core::fs_identity::identify(root_);
    if (!start) {
      facts_.errors = 1;
      return std::move(facts_);
    }
    if (start->kind != core::FileKind::Directory) return std::move(facts_);
    root_dev_ = start->id.dev;
    const auto components = core::path::components(root_);
    const bool flag = !components.empty() && third_party_name(components.back());
    stack_.push_back(Pending{{}, start->id, flag});
    while (!stack_.empty()) {
      Pending next = std::move(stack_.back());
      stack_.pop_back();
      if (!list(next)) break;
    }
    return std::move(facts_);
  }

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  // Opens a folder of the walk by its path below the starting folder, through no link and
  // across no mount, and checks that it is still the folder the listing saw.
  Fd open_folder(const Pending& folder) {
    Fd fd;
    if (folder.rel.empty()) {
      fd = Fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (fd) folders_.emplace(Fd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0)));
    } else if (folders_ && folders_->root() >= 0) {
      fd = folders_->open(folder.rel).fd;
    }
    if (!fd) return fd;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != folder.id.dev ||
        static_cast<std::uint64_t>(st.st_ino) != folder.id.ino) {
      return Fd();
    }
    return fd;
  }

  fs::path path_of(const std::string& rel, std::string_view name = {}) const {
    fs::path p = rel.empty() ? root_ : root_ / rel;
    if (!name.empty()) p /= name;
    return p;
  }

  // Reads the folder's entry names (without "." and ".."); false when the listing failed.
  bool read_names(int fd) {
    names_.clear();
    ends_.clear();
    if (!buffer_) buffer_ = std::make_unique<char[]>(kBufferSize);
    for (;;) {
      const ssize_t got = ::getdents64(fd, buffer_.get(), kBufferSize);
      if (got == 0) return true;
      if (got < 0) return false;
      for (ssize_t off = 0; off < got;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(buffer_.get() + off);
        off += d->d_reclen;
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        names_ += name;
        ends_.push_back(names_.size());
      }
    }
  }

  std::string_view name_at(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(names_).substr(begin, ends_[i] - begin);
  }

  bool has_name(std::string_view name) const {
    for (std::size_t i = 0; i < ends_.size(); ++i)
      if (name_at(i) == name) return true;
    return false;
  }

  // An Xcode build folder or a package registry's cache holds only what tools re-create.
  bool looks_generated() const {
    if (has_name("Build") && (has_name("Index.noindex") || has_name("SourcePackages") || has_name("info.plist") ||
                              has_name("ModuleCache.noindex"))) {
      return true;
    }
    return has_name("registry") && has_name(".package-cache");
  }

  // Whether the folder just listed is a git directory itself (a bare clone, whatever its name),
  // entered no further than a ".git" is. Only a listing that names HEAD, objects and refs costs
  // a look; one that fails counts as an error and the folder is walked as any other.
  bool is_git_directory(int fd) {
    core::git::directory::Names names;
    for (std::size_t i = 0; i < ends_.size(); ++i) names.see(name_at(i));
    if (!names.all()) return false;
    const core::git::directory::Look look = core::git::directory::look(fd);
    if (look.error != 0) ++facts_.errors;
    return look.found;
  }

  // Lists one folder and handles its entries in listing order; false once the entry limit is
  // passed (the walk ends there).
  bool list(const Pending& folder) {
    const Fd fd = open_folder(folder);
    if (!fd || !read_names(fd.get())) {
      ++facts_.errors;
      return true;
    }
    const bool dependency = folder.dependency || looks_generated();
    if (is_git_directory(fd.get())) {
      if (!dependency) facts_.git_dirs.push_back(path_of(folder.rel));
      return true;
    }
    for (std::size_t i = 0; i < ends_.size(); ++i) {
      if (++count_ > max_entries_) {
        facts_.truncated = true;
        return false;
      }
      const std::string name(name_at(i));
      entry(fd.get(), folder, dependency, name);
    }
    return true;
  }

  void entry(int dir_fd, const Pending& folder, bool dependency, const std::string& name) {
    struct statx st {};
    if (::statx(dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
                STATX_TYPE | STATX_INO | STATX_MTIME, &st) != 0) {
      ++facts_.errors;
      return;
    }
    if ((st.stx_mask & STATX_MTIME) != 0) {
      if (auto ms = core::time::to_ms(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec)) {
        facts_.newest_ms = std::max(facts_.newest_ms.value_or(*ms), *ms);
      }
    }
    if (name == ".git") {
      if (!dependency) {
        facts_.git_dirs.push_back(path_of(folder.rel));
        if (S_ISREG(st.stx_mode)) facts_.git_links.push_back(path_of(folder.rel));
      }
      return;
    }
    if (!dependency && facts_.valuable.size() < kMaxValuable) {
      auto rated = core::git::ignored::classify(name);
      if (rated.kind == core::IgnoredClass::Kind::valuable) {
        facts_.valuable.push_back(ValuableEntry{path_of(folder.rel, name), std::move(rated.reason)});
      }
    }
    if (!S_ISDIR(st.stx_mode)) return;
    const FileId id{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino};
    if (id.dev != root_dev_ || is_mount_root(dir_fd, name, st)) {
      facts_.mounts.push_back(path_of(folder.rel, name));
      return;
    }
    std::string rel = folder.rel.empty() ? name : folder.rel + "/" + name;
    stack_.push_back(Pending{std::move(rel), id, dependency || third_party_name(name)});
  }

  // A bind mount shares the device: the kernel's mount-root flag tells it apart.
  static bool is_mount_root(int dir_fd, const std::string& name, const struct statx& st) {
    if (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return core::fs_identity::is_mount_root_at(dir_fd, name.c_str());
  }

  const fs::path root_;
  const std::uint64_t max_entries_;
  TreeFacts facts_;
  std::optional<beneath::Folders> folders_;
  std::uint64_t root_dev_ = 0;
  std::uint64_t count_ = 0;
  std::vector<Pending> stack_;
  std::unique_ptr<char[]> buffer_;
  std::string names_;             // the current folder's names, one after another
  std::vector<std::size_t> ends_;  // where each name ends in `names_`
};

}  // namespace

bool is_third_party(std::string_view name) {
  if (std::find(kThirdParty.begin(), kThirdParty.end(), name) != kThirdParty.end()) return true;
  return name.size() >= 8 && name.ends_with(".noindex");
}

TreeFacts inspect_tree(const fs::path& path, std::uint64_t max_entries) { return Walk(path, max_entries).run(); }

}  // namespace quorvel::safety::tree
