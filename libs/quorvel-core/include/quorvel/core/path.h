#pragma once
// Path handling: paths resolved through the file system, lexical normalisation for places that
// may not exist, case-insensitive containment, and the user's home folder.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/error.h"

namespace quorvel::core {

// An absolute path with every symbolic link resolved and no `.` or `..` left.
class CanonicalPath {
 public:
  // Resolves `path` through the file system (realpath). Fails with `not_absolute` for a relative
  // path, and with `Error::io` carrying `path` unchanged when a component is missing, is not a
  // folder or can't be searched.
  static Result<CanonicalPath> make(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }
  operator const std::filesystem::path&() const { return path_; }

  bool operator==(const CanonicalPath&) const = default;

 private:
  explicit CanonicalPath(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

namespace path {

// The components of `p` as they are compared: the root as "/", then each name; repeated
// separators collapse, a trailing separator is ignored, and `.` is dropped except as the first
// component of a relative path.
std::vector<std::string> components(const std::filesystem::path& p);

// `path` with `.` and `..` resolved without touching the disk (`..` at the root stays at the
// root). Fails with `not_absolute` for a relative path.
Result<std::filesystem::path> normalize_lexically(const std::filesystem::path& path);

// Whether `path` is `base` or lies below it, component by component, comparing components by
// their full Unicode lower-case forms (by bytes when either is not valid UTF-8).
bool is_within_case_insensitive(const std::filesystem::path& path, const std::filesystem::path& base);

// A path's components with their full Unicode lower-case forms (none where a component is not
// valid UTF-8), made once for many comparisons of the same path.
struct FoldedPath {
  std::vector<std::string> parts;
  std::vector<std::optional<std::string>> lower;
};
FoldedPath folded(const std::filesystem::path& path);
// `is_within_case_insensitive` of the paths `path` and `base` were folded from.
bool is_within_case_insensitive(const FoldedPath& path, const FoldedPath& base);

// The home folder from HOME; none when HOME is unset, empty or relative, so that nothing is
// ever placed relative to the current folder and no home-relative protection drops out unseen.
std::optional<std::filesystem::path> home_dir();

// The folder that fixed absolute places of the system (`/opt/homebrew/...`, `/Applications`,
// `/Library/...`) are read under: "/" unless `set_system_root` named another, which tests do to
// point those places into a temporary tree. Safe to call from any thread.
std::filesystem::path system_root();
void set_system_root(std::filesystem::path root);

// The fixed absolute place `absolute` read under the system root: unchanged with the root "/",
// else the root joined with its components.
std::filesystem::path under_system_root(const std::filesystem::path& absolute);

}  // namespace path

}  // namespace quorvel::core
