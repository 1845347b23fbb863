#pragma once
// Path comparisons the map shares.

#include <filesystem>
#include <iterator>

namespace quorvel::desktop::diskmap {

// Whether `path` is `base` or lies below it, whole component by whole component: "/x/cache-2"
// is not inside "/x/cache". Touches nothing on disk.
inline bool at_or_under(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    // A trailing separator leaves an empty last component that names nothing more.
    if (b->empty() && std::next(b) == base.end()) return true;
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

}  // namespace quorvel::desktop::diskmap
