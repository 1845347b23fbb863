// Writing the program's texts to its streams.
#include "output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "quorvel/core/error.h"

namespace quorvel::cli {
namespace {

bool g_stdout_closed = false;

}  // namespace

void hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself, every lower one being open by now.
    const int held = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (held >= 0 && held != fd) ::close(held);
    if (fd == 1) g_stdout_closed = true;
  }
}

bool write_out(std::FILE* stream, std::string_view text) {
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), stream);
  const bool flushed = std::fflush(stream) == 0;
  return written == text.size() && flushed && std::ferror(stream) == 0;
}

bool write_result(std::string_view text) {
  errno = 0;
  if (!g_stdout_closed && write_out(stdout, text)) return true;
  const int err = g_stdout_closed ? EBADF : errno;
  std::string reason = err != 0 ? core::os_error_text(err) : std::string("the stream failed");
  (void)write_out(stderr, "quorvel: could not write the output: " + reason + "\n");
  return false;
}

}  // namespace quorvel::cli
