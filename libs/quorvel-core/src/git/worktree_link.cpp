/*
 * Follows the two-way link between a linked worktree and its administrative folder. One direction
 * takes the path in the folder's gitdir file, the other the administrative folder that a
 * worktree's git entry names; other_user needs both to agree before it reports another folder. The
 * prunable check reads gitdir separately, trimming more and skipping lexical normalisation.
 */
#include "quorvel/core/git/worktree_link.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <variant>

#include "quorvel/core/git/discovery.h"
#include "quorvel/core/path.h"
#include "quorvel/core/small_file.h"

namespace quorvel::core::git::worktree_link {

namespace fs = std::filesystem;

namespace {

bool exists_nofollow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_dir(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool same_place(const fs::path& a, const fs::path& b) {
  return discovery::same_location(discovery::Location::of(a), discovery::Location::of(b));
}

}  // namespace

std::optional<fs::path> gitdir_of_admin(const fs::path& admin) {
  auto content = read_small_file_at(AT_FDCWD, (admin / "gitdir").c_str());
  if (!content) return std::nullopt;
  std::string_view bytes = *content;
  // At most one line ending goes, line feed first: "/w/.git\r\n" gives "/w/.git", but a second
  // final line feed would stay in the path.
  if (bytes.ends_with('\n')) bytes.remove_suffix(1);
  if (bytes.ends_with('\r')) bytes.remove_suffix(1);
  if (bytes.empty()) return std::nullopt;
  fs::path p{std::string(bytes)};
  // Relative paths count from the administrative folder, not the working folder: "../../../w/.git"
  // under /r/.git/worktrees/a becomes /r/w/.git.
  if (p.is_relative()) p = admin / p;
  auto normalized = path::normalize_lexically(p);
  if (!normalized) return std::nullopt;
  return std::move(normalized).value();
}

std::optional<fs::path> entry_named_by(const fs::path& folder) {
  auto entry = discovery::inspect_git_entry(folder);
  if (!entry) return std::nullopt;
  if (const auto* linked = std::get_if<discovery::GitEntry::LinkedWorktree>(&entry->kind)) return linked->admin;
  return std::nullopt;
}

std::optional<fs::path> other_user(const fs::path& admin, const fs::path& folder) {
  const auto named = gitdir_of_admin(admin);
  if (!named || !exists_nofollow(*named)) return std::nullopt;
  const fs::path other = named->parent_path();
  if (same_place(other, folder)) return std::nullopt;
  const auto back = entry_named_by(other);
  // A one-sided claim is not enough, since the other folder may by now belong to a different
  // administrative folder.
  if (!back || !same_place(*back, admin)) return std::nullopt;
  return other;
}

bool prunable(const fs::path& admin) {
  // A lock wins over everything below, even a missing or empty gitdir.
  if (!is_dir(admin) || exists_nofollow(admin / "locked")) return false;
  // Git drops every line feed and carriage return at the end; a path left empty is prunable.
  auto content = read_small_file_at(AT_FDCWD, (admin / "gitdir").c_str());
  if (!content) return true;
  std::string_view bytes = *content;
  while (bytes.ends_with('\n') || bytes.ends_with('\r')) bytes.remove_suffix(1);
  if (bytes.empty()) return true;
  fs::path named{std::string(bytes)};
  if (named.is_relative()) named = admin / named;
  return !exists_nofollow(named);
}

}  // namespace quorvel::core::git::worktree_link
