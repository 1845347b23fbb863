#pragma once
// How the activity index and the orphan search place paths: resolved through the file system
// where they exist, else compared as written.

#include <filesystem>

#include "quorvel/core/path.h"

namespace quorvel::adapters::activity {

// `path` with every link resolved; `path` as given when that fails.
inline std::filesystem::path canonical_or_given(const std::filesystem::path& path) {
  auto canonical = core::CanonicalPath::make(path);
  return canonical ? canonical->path() : path;
}

// `path` resolved through the file system; for a place that does not exist, its lexical normal
// form ("a/b/../c" is "a/c"); as given when neither works.
inline std::filesystem::path resolve(const std::filesystem::path& path) {
  if (auto canonical = core::CanonicalPath::make(path)) return canonical->path();
  if (auto normal = core::path::normalize_lexically(path)) return *normal;
  return path;
}

// Whether the two paths name the same place, compared component by component.
inline bool same_place(const std::filesystem::path& a, const std::filesystem::path& b) {
  return core::path::components(a) == core::path::components(b);
}

}  // namespace quorvel::adapters::activity
