#pragma once
// Reading a small file whole: git's own (`.git`, `gitdir`, HEAD, refs, config), tools' manifests.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "quorvel/core/fd.h"

namespace quorvel::core {

// The whole of the regular file `name` inside `dir_fd` (AT_FDCWD: a path); none when it can't be
// read, is not a regular file or holds more than `limit` bytes. Opened without blocking: a fifo
// planted under such a name would otherwise hold the caller until someone writes to it. `flags`
// adds to the open's flags (O_NOFOLLOW: never through a final link).
inline std::optional<std::string> read_small_file_at(int dir_fd, const char* name, int flags = 0,
                                                     std::size_t limit = 1u << 20) {
  Fd fd(::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Too large already: not read at all. One that grows while read is still cut below.
  if (static_cast<std::uint64_t>(st.st_size) > limit) return std::nullopt;
  std::string out;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) return std::nullopt;
  }
}

}  // namespace quorvel::core
