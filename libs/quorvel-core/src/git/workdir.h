#pragma once
// Telling a git call that failed because of its repository from one that failed because git
// itself can't run.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace quorvel::core::git {

// 0 when this process can make `folder` its working folder, else the error number that stops it
// (gone, not a folder, no search right). Checked with the effective identity, as a child sees it.
inline int enter_error(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (::faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

}  // namespace quorvel::core::git
