/*
 * Writes a whole buffer to a descriptor, dropping the written front after each call, so short
 * writes and interrupts are absorbed.
 */
#include "files.h"

#include <unistd.h>

#include <cerrno>

namespace quorvel::ops::files {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace quorvel::ops::files
