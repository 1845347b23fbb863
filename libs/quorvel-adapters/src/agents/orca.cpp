/*
 * Recognises Orca by its workspaces folder under the home folder or by its application bundle, and
 * reports what it leaves on disk. The workspaces path is the shared root: detection, the store
 * list and attribution all derive from it. Attribution also looks at a worktree's git admin
 * folder, where a marker folder weighs more than the form of the folder's name. The checks read
 * the file system afresh on each call and keep no results between calls.
 */
#include "quorvel/adapters/orca.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "quorvel/core/text.h"

namespace quorvel::adapters {

namespace fs = std::filesystem;

namespace {

// Links are followed, so a link to a folder counts as a folder and a dangling link as absent. A
// path with a NUL byte is refused first, because c_str() would end there and stat would answer for
// a different, shorter path.
bool stat_following(const fs::path& p, bool folder_only) {
  struct stat st {};
  if (p.native().find('\0') != std::string::npos || ::stat(p.c_str(), &st) != 0) return false;
  return !folder_only || S_ISDIR(st.st_mode);
}

// The length is part of the test, so an empty or short group fails even when every character in it
// is a hex digit. Both letter cases are accepted.
bool hex_group(std::string_view group, std::size_t length) {
  return group.size() == length && std::all_of(group.begin(), group.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

fs::path Orca::workspaces(const Context& context) { return context.home_join("orca/workspaces"); }

// Accepts digits, a hyphen and a UUID-shaped rest. For "12-01234567-89ab-cdef-0123-456789abcdef"
// the first hyphen is at 2, the number is "12", and the rest is checked as groups of 8, 4, 4, 4
// and 12 hex digits.
bool Orca::is_admin_name(std::string_view name) {
  if (!core::text::is_valid_utf8(name)) return false;
  const auto hyphen = name.find('-');
  // A leading hyphen has to be refused here, since all_of below would accept the empty number.
  if (hyphen == std::string_view::npos || hyphen == 0) return false;
  const auto number = name.substr(0, hyphen);
  if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  std::string_view rest = name.substr(hyphen + 1);
  constexpr std::array<std::size_t, 5> kLengths = {8, 4, 4, 4, 12};
  for (std::size_t i = 0; i < kLengths.size(); ++i) {
    const auto next = rest.find('-');
    const bool last = i + 1 == kLengths.size();
    // The first four groups must be followed by a hyphen and the fifth must not, so both too few
    // and too many groups fail.
    if (last != (next == std::string_view::npos)) return false;  // exactly five groups
    if (!hex_group(rest.substr(0, next), kLengths[i])) return false;
    // Reached only when a hyphen was found, so next + 1 can't run past the end of rest.
    if (!last) rest.remove_prefix(next + 1);
  }
  return true;
}

core::AgentKind Orca::agent() const { return core::AgentKind::orca(); }

// Either sign is enough: the workspaces folder, or anything that exists at the bundle's path. The
// version comes from the bundle, so it stays empty when only the workspaces remain.
std::optional<core::AgentInstallation> Orca::detect(const Context& context) const {
  const fs::path app = context.applications / "Orca.app";
  if (!stat_following(workspaces(context), true) && !stat_following(app, false)) return std::nullopt;
  core::AgentInstallation installation;
  installation.root = workspaces(context);  // even when only the app exists
  installation.version = util::app_version_with(app, plutil_);
  installation.agent = agent();
  installation.verified = true;
  return installation;
}

std::vector<StoreLocation> Orca::stores(const Context& context) const {
  std::vector<StoreLocation> out;
  const fs::path root = workspaces(context);
  if (!stat_following(root, true)) return out;
  out.push_back({root, "Orca workspaces", CleanupPolicy::candidate("Git worktrees; assessed one by one"), agent(),
                 StoreCategory::worktrees});
  // Trash is kept one level down, inside each direct subfolder of the root, so each one gets its
  // own entry labelled with that subfolder's name.
  for (const auto& sub : util::subdirs(root)) {
    fs::path trash = sub / ".orca-worktree-trash";
    if (!stat_following(trash, true)) continue;
    out.push_back({std::move(trash), "Removed workspaces of " + core::text::display(sub.filename()),
                   CleanupPolicy::candidate("Workspaces Orca already removed"), agent(), StoreCategory::trash});
  }
  if (fs::path preparing = root / ".orca-preparing"; stat_following(preparing, true))
    out.push_back({std::move(preparing), "Workspaces being prepared",
                   CleanupPolicy::candidate("Interrupted setups may leave files here; review contents"), agent(),
                   StoreCategory::scratch});
  return out;
}

std::vector<ProtectedPath> Orca::protected_paths(const Context&) const { return {}; }

std::optional<core::AgentAttribution> Orca::attribute(const Context& context,
                                                      const core::DiscoveredWorktree& worktree) const {
  AttributionBuilder builder(agent());
  if (worktree.admin_dir) {
    const fs::path& admin = *worktree.admin_dir;
    if (fs::path marker = admin / "orca"; stat_following(marker, true))
      builder.add(core::Confidence::confirmed, "orca/ folder in git metadata", marker);
    if (is_admin_name(admin.filename().native()))
      builder.add(core::Confidence::likely, "git admin id uses Orca's <number>-<uuid> format", admin);
  }
  // Stands outside the admin_dir test, so a worktree without a known admin folder can still be
  // attributed by its location.
  if (util::path_within(worktree.worktree.path, workspaces(context)))
    builder.add(core::Confidence::likely, "inside ~/orca/workspaces", worktree.worktree.path);
  return builder.finish();
}

}  // namespace quorvel::adapters
