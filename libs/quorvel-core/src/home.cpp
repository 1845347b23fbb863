#include "quorvel/core/home.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quorvel::core {

namespace fs = std::filesystem;

namespace {
namespace home_check {

bool is_folder(const fs::path& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names of `path` after lexical normalisation, without the empty name a final "/" leaves.
std::vector<fs::path> names_of(const fs::path& path) {
  std::vector<fs::path> names;
  for (const fs::path& name : path.lexically_normal()) {
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// Whether `dir` is this process's home folder or a folder above it, compared by names.
bool home_or_above(const fs::path& dir) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/' || !dir.is_absolute()) return false;
  const std::vector<fs::path> mine = names_of(dir);
  const std::vector<fs::path> theirs = names_of(home);
  if (mine.size() > theirs.size()) return false;
  for (std::size_t i = 0; i < mine.size(); ++i) {
    if (mine[i] != theirs[i]) return false;
  }
  return true;
}

}  // namespace home_check
}  // namespace

std::optional<std::string> home_problem(const char* home, HomeUse use) {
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
  if (use == HomeUse::read) return std::nullopt;
  // The kernel's answer for this process's rights (a root that may not override permissions is
  // refused too); a read-only mount counts.
  if (::access(home, W_OK | X_OK) != 0) {
    if (errno == EACCES || errno == EROFS || errno == EPERM) return "HOME is read-only: " + path;
    return "HOME can't be used: " + path + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

int make_folder_chain(const fs::path& dir, mode_t mode) {
  using namespace home_check;
  if (home_or_above(dir)) return is_folder(dir) ? 0 : ENOENT;
  if (::mkdir(dir.c_str(), mode) == 0) return 0;
  int err = errno;
  if (err == EEXIST) return is_folder(dir) ? 0 : EEXIST;
  if (err != ENOENT) return err;
  const fs::path parent = dir.parent_path();
  if (parent.empty() || parent == dir) return err;
  if (int e = make_folder_chain(parent, 0777)) return e;
  if (::mkdir(dir.c_str(), mode) == 0) return 0;
  err = errno;
  if (err == EEXIST && is_folder(dir)) return 0;
  return err;
}

}  // namespace quorvel::core
