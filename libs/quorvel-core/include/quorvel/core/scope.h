#pragma once
// The scan scope: the folders a scan may look at and act on. Built once per scan or
// verification, then only read (also from worker threads); it holds no lock.

#include <filesystem>
#include <vector>

#include "quorvel/core/error.h"
#include "quorvel/core/fs_identity.h"

namespace quorvel::core {

// One folder of the scope: its canonical path and its identity.
struct ScopeRoot {
  std::filesystem::path path;
  FileId id;

  bool operator==(const ScopeRoot&) const = default;
};

class ScanScope {
 public:
  // Adds the folder at `path` as a root, or finds the root that already stands for the same
  // folder (the first root's path stays). Fails with `not_absolute` for a relative path, with
  // `Error::io` carrying `path` when it can't be resolved, and with the I/O error of `identify`
  // (carrying the resolved path) when the resolved folder can't be read.
  Result<ScopeRoot> add_root(const std::filesystem::path& path);

  // The root under which `path` lies: the innermost one, found by walking from the resolved
  // path up to `/` and comparing identities, so links and other spellings still match. None
  // when the path can't be resolved or read, or lies outside every root. The pointer stays
  // valid until the next `add_root`.
  const ScopeRoot* root_for(const std::filesystem::path& path) const;

  // Whether `root_for` finds a root for `path`.
  bool contains(const std::filesystem::path& path) const { return root_for(path) != nullptr; }

  // The roots in the order they were added.
  const std::vector<ScopeRoot>& roots() const { return roots_; }
  bool empty() const { return roots_.empty(); }

 private:
  std::vector<ScopeRoot> roots_;
};

}  // namespace quorvel::core
