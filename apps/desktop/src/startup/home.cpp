#include "quorvel/desktop/startup/home.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel::desktop::startup {

std::optional<std::string> home_problem(const char* home) {
  if (home == nullptr) return "HOME is not set";
  const std::string path(home);
  if (path.empty()) return "HOME is empty";
  if (path.front() != '/') return "HOME is relative: " + path;
  struct stat st {};
  if (::stat(home, &st) != 0) {
    if (errno == ENOENT) return "HOME does not exist: " + path;
    if (errno == ENOTDIR) return "HOME is not a folder: " + path;
    return "HOME can't be used: " + path + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) return "HOME is not a folder: " + path;
  // The kernel's answer for this process's rights (a root that may not override permissions is
  // refused too); a read-only mount counts.
  if (::access(home, W_OK | X_OK) != 0) {
    if (errno == EACCES || errno == EROFS || errno == EPERM) return "HOME is read-only: " + path;
    return "HOME can't be used: " + path + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

}  // namespace quorvel::desktop::startup
