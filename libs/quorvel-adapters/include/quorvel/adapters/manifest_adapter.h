#pragma once
// The adapter of an agent described by a manifest. It only shows the agent's data: every store
// has the policy `never`. The agent is `other`, named by the manifest's `name`.

#include <optional>
#include <string>
#include <vector>

#include "quorvel/adapters/adapter.h"
#include "quorvel/adapters/manifest.h"
#include "quorvel/adapters/util.h"

namespace quorvel::adapters {

class ManifestAdapter final : public AgentAdapter {
 public:
  // `plutil` says how an app bundle's version is read (tests put a stand-in there).
  explicit ManifestAdapter(manifest::Manifest manifest, util::PlutilOptions plutil = {});

  const manifest::Manifest& manifest() const { return manifest_; }

  // Whether the agent has been removed: none without `installed`, or when one of its apps,
  // commands or extensions is found (asked in that order); otherwise the names looked for.
  std::optional<std::vector<std::string>> gone(const Context& context) const;

  // Whether the manifest's format check passes on this machine's files.
  bool format_verified(const Context& context) const;

  // The installed version from the manifest's version sources (json, dir_prefix, app).
  std::optional<std::string> version(const Context& context) const;

  core::AgentKind agent() const override;
  std::optional<core::AgentInstallation> detect(const Context& context) const override;
  std::vector<StoreLocation> stores(const Context& context) const override;
  std::vector<ProtectedPath> protected_paths(const Context& context) const override;
  std::optional<core::AgentAttribution> attribute(const Context& context,
                                                  const core::DiscoveredWorktree& worktree) const override;
  std::vector<Leftover> leftovers(const Context& context) const override;

 private:
  manifest::Manifest manifest_;
  util::PlutilOptions plutil_;
};

// The paths a manifest's format glob matches: walked from the root one component at a time, a
// "*" standing for the entries of every folder kept (at most 1,000 read per folder, names
// beginning with "." skipped); sorted, at most the first five.
std::vector<std::filesystem::path> glob_matches(const std::filesystem::path& pattern);

// Whether one of `matches` (in order) is a regular file of at most 8,388,608 bytes whose JSON
// (for a ".jsonl" file its first line) is an object, or an array whose first element is an
// object, holding every key of `keys`. With no keys, any match is enough.
bool format_holds(const std::vector<std::filesystem::path>& matches, const std::vector<std::string>& keys);

}  // namespace quorvel::adapters
