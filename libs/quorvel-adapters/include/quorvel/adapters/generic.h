#pragma once
// The fallback adapter, last in the list. It claims nothing but worktrees kept in a hidden
// folder of the home folder that no adapter and no built-in manifest claims
// (~/.<tool>/worktrees/... or ~/.<tool>/workspaces/...), which it attributes to a tool named
// after that folder.

#include <optional>

#include "quorvel/adapters/adapter.h"

namespace quorvel::adapters {

class Generic final : public AgentAdapter {
 public:
  core::AgentKind agent() const override;  // other, named "unknown"
  std::optional<core::AgentInstallation> detect(const Context& context) const override;
  std::vector<StoreLocation> stores(const Context& context) const override;
  std::vector<ProtectedPath> protected_paths(const Context& context) const override;
  std::optional<core::AgentAttribution> attribute(const Context& context,
                                                  const core::DiscoveredWorktree& worktree) const override;
};

// The `possible` attribution of a worktree at ~/.<tool>/worktrees/... or
// ~/.<tool>/workspaces/... to other named <tool>; none elsewhere, for .claude, .codex and
// .cursor, and for the folders the built-in manifests claim.
std::optional<core::AgentAttribution> tool_from_home_dot_dir(const Context& context,
                                                             const core::DiscoveredWorktree& worktree);

}  // namespace quorvel::adapters
