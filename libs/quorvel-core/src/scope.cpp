/*
 * Holds the roots of a scan and finds the one a path belongs to. add_root stores each root's
 * canonical path and file identity, once per identity, and root_for climbs from the path's
 * canonical form until an ancestor's identity is among them, so the nearest of nested roots wins.
 */
#include "quorvel/core/scope.h"

#include <unordered_set>

#include "quorvel/core/path.h"

namespace quorvel::core {

Result<ScopeRoot> ScanScope::add_root(const std::filesystem::path& p) {
  const CanonicalPath canonical = TRY(CanonicalPath::make(p));
  const Identity identity = TRY(fs_identity::identify(canonical.path()));
  for (const auto& root : roots_)
    if (root.id == identity.id) return root;
  roots_.push_back(ScopeRoot{canonical.path(), identity.id});
  return roots_.back();
}

const ScopeRoot* ScanScope::root_for(const std::filesystem::path& p) const {
  if (roots_.empty()) return nullptr;
  auto canonical = CanonicalPath::make(p);
  if (!canonical) return nullptr;
  std::unordered_set<FileId> ids;
  for (const auto& root : roots_) ids.insert(root.id);
  std::filesystem::path at = canonical->path();
  for (;;) {
    auto identity = fs_identity::identify(at);
    // An ancestor that can't be identified ends the search with null, even if a root lies further
    // up.
    if (!identity) return nullptr;
    if (ids.count(identity->id) != 0) {
      for (const auto& root : roots_)
        if (root.id == identity->id) return &root;
    }
    if (at == at.root_path()) return nullptr;
    at = at.parent_path();
  }
}

}  // namespace quorvel::core
