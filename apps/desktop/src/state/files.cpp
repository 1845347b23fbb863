/*
 * Does the system calls behind the state files, checking through the open descriptor that a path
 * is a plain file before any bytes move. The two path writers share their open and write steps but
 * differ in what an interruption can leave: write_in_place cuts the old content first, while
 * replace_through keeps it until the rename.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quorvel/core/error.h"
#include "quorvel/core/fd.h"

namespace quorvel::desktop::state_files {

namespace {
namespace state_file_io {

// Opens `path` for writing without following a final link and without blocking on a FIFO,
// and makes sure it is a plain file before anything is cut.
core::Fd open_plain_for_writing(const std::filesystem::path& path, int& err) {
  // There is no O_TRUNC here: the file is cut only after fstat has shown it is a plain one. With
  // O_NONBLOCK a FIFO without a reader fails at once instead of waiting.
  core::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) {
    err = errno;
    return fd;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) err = errno;
  else if (!S_ISREG(st.st_mode)) err = EINVAL;
  else if (::ftruncate(fd.get(), 0) != 0) err = errno;
  else err = 0;
  if (err != 0) fd.reset();
  return fd;
}

// Appends what is left of `fd` to `out`; 0 or the errno (EFBIG beyond `max` bytes).
int read_rest(int fd, std::size_t max, std::string& out) {
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    // Checked before appending, so out never grows past max: with max 4096, a file of 4096 bytes
    // passes and one of 4097 gives EFBIG.
    if (out.size() + static_cast<std::size_t>(n) > max) return EFBIG;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace state_file_io
}  // namespace

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // write may take fewer bytes than offered: if 4 of 10 are taken, the loop goes on with the
    // other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

ops::TextResult<std::optional<std::string>> read_whole(const std::filesystem::path& path, std::size_t max) {
  core::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return core::os_error_text(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return core::os_error_text(errno);
  if (S_ISDIR(st.st_mode)) return core::os_error_text(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::string("not a regular file");
  // Refuses a large file before reading any of it. read_rest counts again, as the file can grow
  // after this look.
  if (static_cast<std::uint64_t>(st.st_size) > max) return core::os_error_text(EFBIG);
  std::string bytes;
  if (int err = state_file_io::read_rest(fd.get(), max, bytes)) return core::os_error_text(err);
  return std::optional<std::string>(std::move(bytes));
}

int write_in_place(const std::filesystem::path& path, std::string_view bytes) {
  int err = 0;
  core::Fd fd = state_file_io::open_plain_for_writing(path, err);
  if (err != 0) return err;
  if (int e = write_all(fd.get(), bytes)) return e;
  return ::close(fd.release()) == 0 ? 0 : errno;
}

int replace_through(const std::filesystem::path& tmp, const std::filesystem::path& target, std::string_view bytes) {
  int err = 0;
  core::Fd fd = state_file_io::open_plain_for_writing(tmp, err);
  if (err != 0) return err;
  if (int e = write_all(fd.get(), bytes)) return e;
  // The data must be on disk before the rename, or a crash could leave the target's name on a file
  // without its content. A failure leaves tmp behind for the caller.
  if (::fsync(fd.get()) != 0) return errno;
  // release gives up ownership, so the descriptor is not closed twice and a late write error
  // reported by close is still seen.
  if (::close(fd.release()) != 0) return errno;
  return ::rename(tmp.c_str(), target.c_str()) == 0 ? 0 : errno;
}

}  // namespace quorvel::desktop::state_files
