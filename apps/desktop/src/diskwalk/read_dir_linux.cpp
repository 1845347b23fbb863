// Folder listings on Linux: getdents64 into the caller's buffer and one statx per entry, read
// through the open folder so the entry's path is never resolved again.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "quorvel/core/fd.h"
#include "quorvel/core/fs_identity.h"
#include "quorvel/desktop/diskwalk.h"

namespace quorvel::desktop::diskwalk {

namespace {

namespace fs = std::filesystem;
using core::Fd;

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr unsigned kWanted = STATX_TYPE | STATX_INO | STATX_NLINK | STATX_BLOCKS | STATX_MNT_ID;
constexpr int kNoFollow = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;

// Opens a folder whose path is too long for the system one name at a time, never following a
// link on the way.
Fd open_by_components(const fs::path& folder) {
  Fd at(::open(folder.is_absolute() ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  const fs::path relative = folder.relative_path();
  for (auto it = relative.begin(); it != relative.end() && at; ++it) {
    if (it->empty()) continue;
    const bool last = std::next(it) == relative.end();
    at = Fd(::openat(at.get(), it->c_str(), last ? kOpenFolder : (O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
  }
  return at;
}

Fd open_folder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), kOpenFolder));
  if (!fd && errno == ENAMETOOLONG) return open_by_components(folder);
  return fd;
}

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

Entry entry_of(const struct statx& sx) {
  Entry e;
  e.file_id = sx.stx_ino;
  e.device = ::makedev(sx.stx_dev_major, sx.stx_dev_minor);
  e.links = sx.stx_nlink;
  e.folder = S_ISDIR(sx.stx_mode);
  if (!e.folder) e.allocated = sx.stx_blocks * 512;
  return e;
}

// One folder's listing in progress: the open folder and its mount id, read when first needed.
class Listing {
 public:
  explicit Listing(Fd fd) : fd_(std::move(fd)) {}

  // The entry `name`; none when it vanished since the listing; the error number otherwise.
  std::optional<Entry> entry(const char* name, int& error) {
    struct statx sx {};
    if (::statx(fd_.get(), name, kNoFollow, kWanted, &sx) != 0) {
      if (errno != ENOENT) error = errno;
      return std::nullopt;
    }
    Entry e = entry_of(sx);
    if (e.folder) {
      e.name = name;
      e.mount_root = is_mount_root(sx, name);
    }
    return e;
  }

  int fd() const { return fd_.get(); }

 private:
  bool is_mount_root(const struct statx& sx, const char* name) {
    if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // Kernels before 5.8 lack the flag: the core's check compares mount ids, if there are any.
    return core::fs_identity::is_mount_root_at(fd_.get(), name);
  }

  Fd fd_;
};

// Whether the folder `path`, read as `sx`, is where a mount begins: the kernel's flag, or on
// kernels before 5.8 the core's check through the folder above it. "/" is no mount of interest.
bool is_mount_root(const fs::path& path, const struct statx& sx) {
  if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return false;
  const fs::path parent = path.parent_path();
  Fd above(::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return above && core::fs_identity::is_mount_root_at(above.get(), name.c_str());
}

}  // namespace

core::Result<std::vector<Entry>> read_dir(const fs::path& folder, std::span<std::byte> buffer) {
  Fd fd = open_folder(folder);
  if (!fd) return core::Error::io(folder, errno);
  Listing listing(std::move(fd));
  std::vector<Entry> entries;
  for (;;) {
    const long got = ::getdents64(listing.fd(), buffer.data(), buffer.size());
    if (got == 0) return entries;
    if (got < 0) return core::Error::io(folder, errno);
    for (long off = 0; off < got;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buffer.data() + off);
      off += d->d_reclen;
      if (is_dot_or_dot_dot(d->d_name)) continue;
      int error = 0;
      if (auto e = listing.entry(d->d_name, error)) entries.push_back(std::move(*e));
      else if (error != 0) return core::Error::io(folder / d->d_name, error);
    }
  }
}

core::Result<Entry> read_entry(const fs::path& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), kNoFollow, kWanted, &sx) != 0) return core::Error::io(path, errno);
  Entry e = entry_of(sx);
  if (e.folder) e.mount_root = is_mount_root(path, sx);
  return e;
}

}  // namespace quorvel::desktop::diskwalk
