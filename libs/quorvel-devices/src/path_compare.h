#pragma once
// The four ways the version rules compare two paths. Each rule names the one it uses: a text
// written by a tool is compared as written and component by component, a folder on disk also
// through its canonical path, and "lies within" by whole components.

#include <filesystem>
#include <optional>

#include "quorvel/core/path.h"

namespace quorvel::devices::paths {

// The same bytes.
inline bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.native() == b.native();
}

// The same components: "/a//b/" and "/a/b" are one path; nothing on disk is read.
inline bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  return core::path::components(a) == core::path::components(b);
}

// The canonical path through realpath, or none when it can't be resolved.
inline std::optional<std::filesystem::path> resolved(const std::filesystem::path& p) {
  auto made = core::CanonicalPath::make(p);
  if (!made) return std::nullopt;
  return made.value().path();
}

// Both resolve, to the same canonical path.
inline bool same_canonical(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto ca = resolved(a);
  if (!ca) return false;
  auto cb = resolved(b);
  return cb && *ca == *cb;
}

// `path` is `base` or lies below it, by whole components; nothing on disk is read.
inline bool within_components(const std::filesystem::path& path, const std::filesystem::path& base) {
  const auto p = core::path::components(path);
  const auto b = core::path::components(base);
  return p.size() >= b.size() && std::equal(b.begin(), b.end(), p.begin());
}

// "/a/b/" as "/a/b": a folder may be written either way, and the rules count ancestors.
inline std::filesystem::path without_final_separator(const std::filesystem::path& p) {
  return p.has_relative_path() && p.filename().empty() ? p.parent_path() : p;
}

}  // namespace quorvel::devices::paths
