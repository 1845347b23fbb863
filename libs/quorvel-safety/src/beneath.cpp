/*
 * Opens a folder below a held root with one openat2 call, in which the kernel refuses links, mount
 * crossings and steps above the root. Where that call is missing or finds the path too long, the
 * path is walked name by name instead. Either way the caller gets a descriptor or an errno value.
 */
#include "beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "quorvel/core/fs_identity.h"

namespace quorvel::safety::beneath {

namespace {

// O_NOFOLLOW guards only the last name of a path, so the walk opens one name per step.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Opened failed(int error) { return Opened{core::Fd(), error}; }

}  // namespace

Opened Folders::open(const std::string& rel) {
  if (!no_openat2_) {
    open_how how{};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    const long fd = ::syscall(SYS_openat2, root_.get(), rel.c_str(), &how, sizeof how);
    if (fd >= 0) return Opened{core::Fd(static_cast<int>(fd)), 0};
    // ENOSYS holds for later calls too and is remembered; ENAMETOOLONG concerns this path alone.
    if (errno == ENOSYS) {
      no_openat2_ = true;
    } else if (errno != ENAMETOOLONG) {
      return failed(errno);
    }
  }
  return open_by_names(rel);
}

Opened Folders::open_by_names(const std::string& rel) const {
  // Starts from a duplicate, so replacing `current` leaves root_ open.
  core::Fd current(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
  if (!current) return failed(errno);
  std::string_view left = rel;
  while (!left.empty()) {
    const auto slash = left.find('/');
    const std::string name(left.substr(0, slash));
    left.remove_prefix(slash == std::string_view::npos ? left.size() : slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") return failed(EXDEV);  // as openat2 answers a step above the start
    // openat crosses into a mount without a word: ask before each step.
    if (core::fs_identity::is_mount_root_at(current.get(), name.c_str())) return failed(EXDEV);
    current = core::Fd(::openat(current.get(), name.c_str(), kFolderFlags));
    if (!current) return failed(errno);
  }
  return Opened{std::move(current), 0};
}

}  // namespace quorvel::safety::beneath
