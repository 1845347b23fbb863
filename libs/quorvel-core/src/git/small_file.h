#pragma once
// Reading the small files git keeps (`.git`, `gitdir`, `commondir`, HEAD, refs, config).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>

#include "quorvel/core/fd.h"

namespace quorvel::core::git {

// The whole of the regular file `name` inside `dir_fd` (AT_FDCWD: a path); none when it can't be
// read, is not a regular file or holds more than `limit` bytes. Opened without blocking: a fifo
// planted under such a name would otherwise hold the caller until someone writes to it. `flags`
// adds to the open's flags (O_NOFOLLOW: never through a final link).
inline std::optional<std::string> read_small_file_at(int dir_fd, const char* name, int flags = 0,
                                                     std::size_t limit = 1u << 20) {
  Fd fd(::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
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

}  // namespace quorvel::core::git
