#pragma once
// Small helpers the scan's steps share.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace quorvel::scan::detail {

// Whether the file system gives any information about `path`. A relative path would be looked
// up from this program's own working folder, which says nothing about the session's folder.
inline bool path_known(const std::filesystem::path& path) {
  struct stat st {};
  return path.is_absolute() && ::stat(path.c_str(), &st) == 0;
}

inline std::int64_t nanos(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

}  // namespace quorvel::scan::detail
