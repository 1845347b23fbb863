#pragma once
// What git keeps of a repository's worktree links, read before and after git repairs one, so the
// outcome can say what git changed: a repair may rewrite another worktree's entry even when the
// link it was asked to mend stays broken.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::executor::run {

struct LinkFiles {
  // Each entry of the repository's `worktrees` folder by name: the bytes of its `gitdir` file,
  // none when that can't be read.
  std::map<std::string, std::optional<std::string>> entries;
  // The bytes of the worktree folder's `.git` file; none when it can't be read.
  std::optional<std::string> dot_git;

  // Reads the entries in `entries_folder` (none when it can't be listed) and the `.git` file of
  // `folder`. Links are never followed.
  static LinkFiles read(const std::optional<std::filesystem::path>& entries_folder,
                        const std::filesystem::path& folder);
};

// What changed from `before` to `after`, one text for each entry made, removed or pointed
// elsewhere (by entry name), then one for the `.git` file of `folder`.
std::vector<std::string> link_changes(const LinkFiles& before, const LinkFiles& after,
                                      const std::filesystem::path& folder);

}  // namespace quorvel::executor::run
