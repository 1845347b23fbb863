#include "files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel::ops::files {

namespace {

bool is_folder(const std::filesystem::path& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int make_folder_chain(const std::filesystem::path& dir, mode_t mode) {
  if (::mkdir(dir.c_str(), mode) == 0) return 0;
  int err = errno;
  if (err == EEXIST) return is_folder(dir) ? 0 : EEXIST;
  if (err != ENOENT) return err;
  auto parent = dir.parent_path();
  if (parent.empty() || parent == dir) return err;
  if (int e = make_folder_chain(parent, 0777)) return e;
  if (::mkdir(dir.c_str(), mode) == 0) return 0;
  err = errno;
  if (err == EEXIST && is_folder(dir)) return 0;
  return err;
}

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
