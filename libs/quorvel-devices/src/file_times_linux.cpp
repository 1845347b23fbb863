// Linux: the creation time is statx's birth time (ext4, btrfs, xfs and current tmpfs report it).
#include <fcntl.h>
#include <sys/stat.h>

#include "file_times.h"
#include "quorvel/core/time.h"

namespace quorvel::devices {

std::optional<std::int64_t> created_or_modified_ms(const std::filesystem::path& path) {
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BTIME | STATX_MTIME, &stx) != 0) {
    return std::nullopt;
  }
  const struct statx_timestamp* t = nullptr;
  if (stx.stx_mask & STATX_BTIME) t = &stx.stx_btime;
  else if (stx.stx_mask & STATX_MTIME) t = &stx.stx_mtime;
  if (!t) return std::nullopt;
  return core::time::to_ms(t->tv_sec, t->tv_nsec);
}

}  // namespace quorvel::devices
