#pragma once
// The adapter of Cursor, an editor with a built-in coding agent and a command-line agent. It
// knows where both keep their data, what must never be touched, how each store may be cleaned
// and which worktrees Cursor made. It reads no sessions (the chats live in the editor's
// database, which is never opened) and never reports its data format as verified.
//
// The Cursor folder is CURSOR_CONFIG_DIR when that is absolute, else .cursor in the home folder;
// the editor folder is Library/Application Support/Cursor in the home folder on macOS,
// `$XDG_CONFIG_HOME/Cursor` on Linux.

#include <filesystem>

#include "quorvel/adapters/adapter.h"
#include "quorvel/adapters/util.h"

namespace quorvel::adapters {

class Cursor final : public AgentAdapter {
 public:
  // `plutil` says how the app's version is read (tests put a stand-in there).
  explicit Cursor(util::PlutilOptions plutil = {}) : plutil_(std::move(plutil)) {}

  static std::filesystem::path cursor_folder(const Context& context);
  static std::filesystem::path editor_folder(const Context& context);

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
