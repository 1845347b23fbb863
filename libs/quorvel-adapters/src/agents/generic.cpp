/*
 * Names a tool that has no adapter of its own by the hidden home folder its worktree lies in, such
 * as `~/.foo/worktrees/x` for the tool `foo`. The adapter reports no installation, stores or
 * protected paths; its one real answer comes from the free function at the end, which declines
 * when another adapter covers the folder.
 */
#include "quorvel/adapters/generic.h"

#include <algorithm>

#include "quorvel/adapters/manifest.h"
#include "quorvel/core/text.h"

namespace quorvel::adapters {

namespace fs = std::filesystem;

namespace {

// The hidden folders the built-in manifests claim. The manifests are fixed texts, so the list
// is made once rather than for every worktree.
const std::vector<std::string>& claimed() {
  static const std::vector<std::string> names = manifest::claimed_dot_dirs();
  return names;
}

// The name ends up in the agent kind and in the reason text, so bytes that are not valid UTF-8 are
// refused.
bool plain(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && core::text::is_valid_utf8(name);
}

}  // namespace

core::AgentKind Generic::agent() const { return core::AgentKind::other("unknown"); }
std::optional<core::AgentInstallation> Generic::detect(const Context&) const { return std::nullopt; }
std::vector<StoreLocation> Generic::stores(const Context&) const { return {}; }
std::vector<ProtectedPath> Generic::protected_paths(const Context&) const { return {}; }

std::optional<core::AgentAttribution> Generic::attribute(const Context& context,
                                                         const core::DiscoveredWorktree& worktree) const {
  return tool_from_home_dot_dir(context, worktree);
}

std::optional<core::AgentAttribution> tool_from_home_dot_dir(const Context& context,
                                                             const core::DiscoveredWorktree& worktree) {
  const fs::path& path = worktree.worktree.path;
  // Below the home folder, by components.
  std::vector<std::string> below;
  {
    // Walks both paths in step. With the home `/home/u`, `/home/u/.foo/worktrees/x` leaves `.foo`,
    // `worktrees`, `x`, while `/home/u2/.foo` fails at the component `u2`.
    auto p = path.begin();
    for (auto h = context.home.begin(); h != context.home.end(); ++h, ++p) {
      if (h->empty() && std::next(h) == context.home.end()) break;  // a trailing "/" of the home
      if (p == path.end() || *p != *h) return std::nullopt;
    }
    for (; p != path.end(); ++p)
      if (!p->empty()) below.push_back(p->native());
  }
  if (below.size() < 2) return std::nullopt;
  const std::string& dot_folder = below[0];
  if (!plain(dot_folder) || !dot_folder.starts_with('.')) return std::nullopt;
  if (!plain(below[1]) || (below[1] != "worktrees" && below[1] != "workspaces")) return std::nullopt;
  const std::string tool = dot_folder.substr(1);
  // These three are turned down by name because `claimed()` knows only the folders of the built-in
  // manifests.
  if (tool.empty() || dot_folder == ".claude" || dot_folder == ".codex" || dot_folder == ".cursor") return std::nullopt;
  // The claimed names carry no leading dot, hence the comparison with `tool` and not `dot_folder`.
  if (std::find(claimed().begin(), claimed().end(), tool) != claimed().end()) return std::nullopt;
  AttributionBuilder builder(core::AgentKind::other(tool));
  builder.add(core::Confidence::possible, "inside ~/." + tool + "/, a tool without a Quorvel adapter", path);
  return builder.finish();
}

}  // namespace quorvel::adapters
