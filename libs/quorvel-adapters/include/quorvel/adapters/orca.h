#pragma once
// The adapter of Orca, a desktop app that runs coding agents in git worktrees it keeps under
// orca/workspaces in the home folder. It offers the workspaces folder, Orca's trash folders and
// its preparation folder as stores, and recognises the worktrees Orca made.

#include <filesystem>
#include <string_view>

#include "quorvel/adapters/adapter.h"
#include "quorvel/adapters/util.h"

namespace quorvel::adapters {

class Orca final : public AgentAdapter {
 public:
  // `plutil` says how the app's version is read (tests put a stand-in there).
  explicit Orca(util::PlutilOptions plutil = {}) : plutil_(std::move(plutil)) {}

  static std::filesystem::path workspaces(const Context& context);

  // Whether a git admin folder's name has Orca's form: a decimal number, "-", and an
  // identifier of five hexadecimal groups of 8, 4, 4, 4 and 12 digits joined by "-".
  static bool is_admin_name(std::string_view name);

  core::AgentKind agent() const override;
  std::optional<core::AgentInstallation> detect(const Context& context) const override;
  std::vector<StoreLocation> stores(const Context& context) const override;
  std::vector<ProtectedPath> protected_paths(const Context& context) const override;
  std::optional<core::AgentAttribution> attribute(const Context& context,
                                                  const core::DiscoveredWorktree& worktree) const override;

 private:
  util::PlutilOptions plutil_;
};

}  // namespace quorvel::adapters
