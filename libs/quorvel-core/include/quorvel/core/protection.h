#pragma once
// Protected places: locations and kept folder names that must never be removed. A list is built
// once per scan or verification, then only read (also from worker threads); it holds no lock.
// The first match in list order is the answer, so the built-in rows come first.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/error.h"
#include "quorvel/core/fs_identity.h"
#include "quorvel/core/path.h"

namespace quorvel::core {

// Whether a protection covers what lies inside its location, or only the place itself.
enum class Covers { place_only, inside_too };
// Who asked for a protection: the system (built-in rows, agents' paths) or the user's options.
enum class AddedBy { system, user };

// One protected location.
struct Protection {
  std::filesystem::path path;  // canonical when it existed when added, else lexically normalised
  std::optional<FileId> id;    // when the location could be read when added
  std::string reason;          // the label shown to the user
  bool covers_inside = false;
  bool by_user = false;

  bool operator==(const Protection&) const = default;
};

// One kept folder name, compared without regard to case.
struct ProtectedName {
  std::string name;  // one trimmed path component
  std::string reason;

  bool operator==(const ProtectedName&) const = default;
};

// How a path relates to a protected location.
enum class Relation {
  Is,        // the path is the location
  IsInside,  // the path lies inside a location that covers its inside
  Contains,  // the location lies inside the path
};

struct ProtectionMatch {
  const Protection& protection;
  Relation relation;
};

struct NameMatch {
  const ProtectedName& name;
  bool inside;  // false: the path's own name is kept; true: one of its parent folders is
};

class ProtectionList {
 public:
  // The built-in protections for `home`: system locations, the filesystem root, the home folder
  // and the sensitive places in it. Never fails; a row that can't be added (every home row when
  // `home` is relative or empty) is left out.
  static ProtectionList with_builtin_defaults(const std::filesystem::path& home);

  // Appends a protected location, stored canonical when it exists, else lexically normalised,
  // with its identity when it can be read. Fails only with `not_absolute` for a relative path.
  Result<void> add(const std::filesystem::path& path, Covers covers, AddedBy by, std::string_view reason);

  // Appends a kept folder name, trimmed of Unicode white space. Refuses with `not_folder_name`
  // (carrying the trimmed name) an empty name, ".", "..", or one holding "/" or a NUL byte. A
  // name already kept, compared without ASCII letter case, is accepted and nothing is added.
  Result<void> add_name(std::string_view name, std::string_view reason);

  // The first protection related to `path` (resolved canonically, else lexically), or none;
  // a relative path has none.
  std::optional<ProtectionMatch> check(const std::filesystem::path& path) const;

  // The kept name that is `path`'s own last component (inside false), else the outermost
  // parent folder of it that is kept (inside true), or none. Names compare by full Unicode
  // lower case; a component that is not valid UTF-8 never matches.
  std::optional<NameMatch> check_name(const std::filesystem::path& path) const;

  // Whether any component of the relative path `relative` is a kept name (`check_name` of `/`
  // joined with it).
  const ProtectedName* names_in(const std::filesystem::path& relative) const;

  const std::vector<Protection>& protections() const { return protections_; }
  const std::vector<ProtectedName>& names() const { return names_; }

 private:
  std::vector<Protection> protections_;
  std::vector<path::FoldedPath> folded_;  // each protection's path, folded once, in the same order
  std::vector<ProtectedName> names_;
};

}  // namespace quorvel::core
