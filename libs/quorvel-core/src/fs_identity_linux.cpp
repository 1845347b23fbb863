// The private size of a file on Linux: the bytes of its extents that the file system does not
// flag as shared, so reflinked copies on btrfs, XFS or bcachefs count as clones.

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "quorvel/core/fd.h"
#include "quorvel/core/fs_identity.h"
#include "quorvel/core/state/sqlite.h"

namespace quorvel::core::fs_identity {

namespace {

constexpr std::uint32_t kExtentsPerCall = 128;

// The file systems whose files can share extents (reflinks). Not every kernel header names
// bcachefs, so the magic numbers are written here.
constexpr unsigned long kBtrfsMagic = 0x9123683E;
constexpr unsigned long kXfsMagic = 0x58465342;
constexpr unsigned long kBcachefsMagic = 0xCA451A4E;

// The bytes of the open regular file `fd` that its extent map does not flag as shared, or none
// when the file is not regular or the file system has no extent map to give.
std::optional<std::uint64_t> unshared_bytes(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

  std::vector<unsigned char> buffer(sizeof(struct fiemap) +
                                    kExtentsPerCall * sizeof(struct fiemap_extent));
  auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
  std::uint64_t start = 0;
  std::uint64_t private_bytes = 0;
  for (;;) {
    std::memset(buffer.data(), 0, buffer.size());
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    map->fm_extent_count = kExtentsPerCall;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return std::nullopt;
    if (map->fm_mapped_extents == 0) break;
    bool last = false;
    for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
      const struct fiemap_extent& e = map->fm_extents[i];
      if ((e.fe_flags & FIEMAP_EXTENT_SHARED) == 0) private_bytes += e.fe_length;
      if (e.fe_flags & FIEMAP_EXTENT_LAST) last = true;
    }
    const struct fiemap_extent& tail = map->fm_extents[map->fm_mapped_extents - 1];
    const std::uint64_t next = tail.fe_logical + tail.fe_length;
    // A file system that reports no progress would loop forever: stop with what it said.
    if (last || next <= start) break;
    start = next;
  }
  return private_bytes;
}

// O_PATH descriptors refuse ioctl, so files are opened for reading; O_NONBLOCK keeps a fifo
// swapped in after a scan from hanging the open, and the regular-file check refuses it anyway.
constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

}  // namespace

std::optional<std::uint64_t> private_size(const std::filesystem::path& path) {
  const std::string& name = path.native();
  if (name.find('\0') != std::string::npos) return std::nullopt;
  // Closing the descriptor below would drop this process's locks on a database it has open.
  if (sqlite::opened_by_this_process(path)) return std::nullopt;
  Fd fd(::open(name.c_str(), kOpenFlags));
  if (fd.get() < 0) return std::nullopt;
  return unshared_bytes(fd.get());
}

std::optional<std::uint64_t> private_size_at(int dir_fd, const char* name) {
  if (std::strchr(name, '/') != nullptr) return std::nullopt;
  // The database check needs a path; one is formed only while this process has a database open.
  if (sqlite::any_opened_by_this_process() &&
      sqlite::opened_by_this_process("/proc/self/fd/" + std::to_string(dir_fd) + "/" + name)) {
    return std::nullopt;
  }
  Fd fd(::openat(dir_fd, name, kOpenFlags));
  if (fd.get() < 0) return std::nullopt;
  return unshared_bytes(fd.get());
}

bool may_share_extents(int fd) {
  struct statfs sf {};
  if (::fstatfs(fd, &sf) != 0) return false;
  const auto type = static_cast<unsigned long>(sf.f_type);
  return type == kBtrfsMagic || type == kXfsMagic || type == kBcachefsMagic;
}

bool is_mount_root_at(int dir_fd, const char* name) {
  struct statx entry {};
  if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_MNT_ID,
              &entry) != 0) {
    return false;
  }
  if (entry.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
    return (entry.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  struct statx parent {};
  if (::statx(dir_fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &parent) != 0) return false;
  if (entry.stx_dev_major != parent.stx_dev_major || entry.stx_dev_minor != parent.stx_dev_minor) {
    return true;
  }
  // Kernels before 5.8 know neither the flag nor mount ids: the device is all there is.
  if ((entry.stx_mask & STATX_MNT_ID) && (parent.stx_mask & STATX_MNT_ID)) {
    return entry.stx_mnt_id != parent.stx_mnt_id;
  }
  return false;
}

}  // namespace quorvel::core::fs_identity
