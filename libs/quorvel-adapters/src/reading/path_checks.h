#pragma once
// Checks on a path the agents' readers share: links are followed, and a path holding a NUL byte
// names nothing (the system would read it as a shorter path).

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace quorvel::adapters::path_checks {

inline bool has_nul(const std::filesystem::path& p) { return p.native().find('\0') != std::string::npos; }

// Whether anything is at `p` itself, a dangling link included.
inline bool entry_exists(const std::filesystem::path& p) {
  struct stat st {};
  return !has_nul(p) && ::lstat(p.c_str(), &st) == 0;
}

// Whether anything is at `p` once links are followed (a dangling link is nothing).
inline bool exists_following(const std::filesystem::path& p) {
  struct stat st {};
  return !has_nul(p) && ::stat(p.c_str(), &st) == 0;
}

// Whether `p` is a folder, links followed.
inline bool is_folder(const std::filesystem::path& p) {
  struct stat st {};
  return !has_nul(p) && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace quorvel::adapters::path_checks
