// Folder listings on macOS: one getattrlistbulk loop per folder into the caller's buffer, whose
// records the platform-free reader turns into entries.

#include <fcntl.h>
#include <sys/attr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quorvel/core/fd.h"
#include "quorvel/desktop/diskwalk.h"

namespace quorvel::desktop::diskwalk {

namespace {

namespace fs = std::filesystem;
using core::Fd;

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens a folder whose path is too long for the system one name at a time, never following a
// link on the way.
Fd open_by_components(const fs::path& folder) {
  Fd at(::open(folder.is_absolute() ? "/" : ".", kOpenFolder));
  const fs::path relative = folder.relative_path();
  for (auto it = relative.begin(); it != relative.end() && at; ++it) {
    if (!it->empty()) at = Fd(::openat(at.get(), it->c_str(), kOpenFolder));
  }
  return at;
}

Fd open_folder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), kOpenFolder));
  if (!fd && errno == ENAMETOOLONG) return open_by_components(folder);
  return fd;
}

struct attrlist wanted() {
  struct attrlist list {};
  list.bitmapcount = ATTR_BIT_MAP_COUNT;
  list.commonattr = ATTR_CMN_RETURNED_ATTRS | ATTR_CMN_NAME | ATTR_CMN_DEVID | ATTR_CMN_OBJTYPE | ATTR_CMN_FILEID;
  list.fileattr = ATTR_FILE_LINKCOUNT | ATTR_FILE_ALLOCSIZE;
  return list;
}

}  // namespace

core::Result<std::vector<Entry>> read_dir(const fs::path& folder, std::span<std::byte> buffer) {
  Fd fd = open_folder(folder);
  if (!fd) return core::Error::io(folder, errno);
  struct attrlist list = wanted();
  std::vector<Entry> entries;
  for (;;) {
    const int count = ::getattrlistbulk(fd.get(), &list, buffer.data(), buffer.size(),
                                        FSOPT_NOFOLLOW | FSOPT_PACK_INVAL_ATTRS);
    if (count == 0) return entries;
    if (count < 0) return core::Error::io(folder, errno);
    bulk::read_records(buffer, static_cast<std::uint32_t>(count), entries);
  }
}

core::Result<Entry> read_entry(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return core::Error::io(path, errno);
  Entry e;
  e.file_id = static_cast<std::uint64_t>(st.st_ino);
  // As the listing gives it: the signed 32-bit device read as unsigned.
  e.device = static_cast<std::uint32_t>(st.st_dev);
  e.links = static_cast<std::uint32_t>(st.st_nlink);
  e.folder = S_ISDIR(st.st_mode);
  if (!e.folder) e.allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
  return e;
}

}  // namespace quorvel::desktop::diskwalk
