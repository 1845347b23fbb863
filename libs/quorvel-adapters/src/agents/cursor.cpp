/*
 * Recognises Cursor on this machine and describes its data: the paths to protect, the stores that
 * exist with a cleanup policy for each, and the signs that a worktree belongs to Cursor. Nearly
 * all paths grow from two roots, the settings folder and the editor's application data folder, and
 * each method works both out again from the context it is given. No result is kept between calls,
 * so the methods can be called in any order.
 */
#include "reading/path_checks.h"
#include "quorvel/adapters/cursor.h"

#include <sys/stat.h>

namespace quorvel::adapters {

namespace fs = std::filesystem;

namespace {

using path_checks::exists_following;


}  // namespace

// The environment variable wins over the home folder. Changing the result moves the settings
// files, projects, chats and worktrees together, but not `.local/share/cursor-agent`, which is
// looked up from the home folder.
fs::path Cursor::cursor_folder(const Context& context) {
  if (auto configured = context.env_path("CURSOR_CONFIG_DIR")) return *configured;
  return context.home_join(".cursor");
}

fs::path Cursor::editor_folder(const Context& context) {
  return context.place("Library/Application Support/Cursor");
}

core::AgentKind Cursor::agent() const { return core::AgentKind::cursor(); }

std::optional<core::AgentInstallation> Cursor::detect(const Context& context) const {
  const fs::path app = context.applications / "Cursor.app";
  const fs::path folder = cursor_folder(context);
  // The Cursor folder alone is not enough: other tools create it too.
  const fs::path signs[] = {app,
                            editor_folder(context),
                            context.home_join(".local/share/cursor-agent"),
                            folder / "worktrees",
                            folder / "projects",
                            folder / "chats"};
  bool found = false;
  // One sign is enough, so the order of the list does not change the answer.
  for (const auto& sign : signs)
    if (exists_following(sign)) {
      found = true;
      break;
    }
  if (!found) return std::nullopt;
  core::AgentInstallation installation;
  // The root is the settings folder whichever sign matched, so it may not exist when only the app
  // or the editor folder was found.
  installation.root = folder;
  installation.version = util::app_version_with(app, plutil_);
  installation.agent = agent();
  // Only the presence of paths was tested above, nothing about the format of the data, so the
  // installation is not reported as verified.
  installation.verified = false;
  return installation;
}

std::vector<ProtectedPath> Cursor::protected_paths(const Context& context) const {
  const fs::path storage = editor_folder(context) / "User/globalStorage";
  const fs::path folder = cursor_folder(context);
  // These are returned without looking whether they exist, unlike the stores below. The `-wal`
  // file belongs with the database: SQLite can hold committed changes there that the main file
  // does not have yet.
  return {
      {storage / "state.vscdb", "Cursor database (holds auth tokens)"},
      {storage / "state.vscdb-wal", "Cursor database journal"},
      {storage / "state.vscdb-shm", "Cursor database journal"},
      {folder / "mcp.json", "Cursor MCP settings"},
      {folder / "cli-config.json", "Cursor CLI settings"},
      {folder / "hooks.json", "Cursor hooks"},
  };
}

std::vector<StoreLocation> Cursor::stores(const Context& context) const {
  const fs::path editor = editor_folder(context);
  const fs::path folder = cursor_folder(context);
  const core::AgentKind cursor = agent();
  std::vector<StoreLocation> all = {
      {editor / "User/globalStorage/state.vscdb", "Chat and agent database",
       CleanupPolicy::official_only({}, "Use \"Developer: Delete Old Chats\" or \"Developer: GC Agent KV Blobs\" in "
                                        "Cursor; never edit while Cursor runs"),
       cursor, StoreCategory::database},
      {editor / "CachedData", "Per-version cached data",
       CleanupPolicy::candidate("One folder per version, never pruned; keep the newest two"), cursor,
       StoreCategory::cache},
      {editor / "logs", "Logs", CleanupPolicy::candidate("Logs only"), cursor, StoreCategory::logs},
      {folder / "projects", "Agent transcripts", CleanupPolicy::candidate("Left behind when chats are deleted in the UI"),
       cursor, StoreCategory::transcripts},
      {folder / "chats", "CLI chats",
       CleanupPolicy::official_only({"agent", "ls"}, "Local only, no backup; delete from the CLI"), cursor,
       StoreCategory::transcripts},
      {folder / "worktrees", "Cursor worktrees",
       CleanupPolicy::agent_managed("Cursor keeps 25 per machine and may delete foreign worktrees under this root"),
       cursor, StoreCategory::worktrees},
      {context.home_join(".local/share/cursor-agent/versions"), "CLI versions",
       CleanupPolicy::agent_managed("The updater prunes versions not in use"), cursor, StoreCategory::binaries},
  };
  std::vector<StoreLocation> out;
  // The table lists candidates and this loop keeps those that exist, in table order. The entries
  // are moved out, so `all` must not be read afterwards.
  for (auto& store : all)
    if (exists_following(store.path)) out.push_back(std::move(store));
  return out;
}

std::optional<core::AgentAttribution> Cursor::attribute(const Context& context,
                                                        const core::DiscoveredWorktree& worktree) const {
  AttributionBuilder builder(agent());
  const fs::path& path = worktree.worktree.path;
  // The two clues are independent and can both be added. Location weighs more than the branch
  // name, which anyone can choose.
  if (util::path_within(path, cursor_folder(context) / "worktrees"))
    builder.add(core::Confidence::likely, "inside the Cursor worktree root", path);
  if (worktree.worktree.branch && worktree.worktree.branch->starts_with("cursor/"))
    builder.add(core::Confidence::possible, "branch uses the cursor/ prefix");
  return builder.finish();
}

}  // namespace quorvel::adapters
