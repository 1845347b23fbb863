/*
 * Reads a size-limited regular file into a string through one descriptor, so the type checks apply
 * to the very file that is read.
 */
#include "read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quorvel/core/fd.h"

namespace quorvel::ops::files {

int read_small_file(const std::filesystem::path& path, std::size_t max_bytes, std::string& out) {
  // Non-blocking, so a FIFO put in the file's place does not hold the open.
  core::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  // Failures before this point leave the caller's string untouched; later ones can leave part of
  // the file in it.
  out.clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    // Tested before appending, so `out` never exceeds the limit; exactly `max_bytes` is accepted.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return EFBIG;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace quorvel::ops::files
