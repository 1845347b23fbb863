/*
 * Takes a snapshot of a repository's worktree links and turns the difference between two snapshots
 * into readable texts. The two snapshots must come from the same pair of folders, one taken before
 * the git step and one after. A file that can't be read is kept as an empty optional, so turning
 * readable or unreadable counts as a change too.
 */
#include "link_files.h"

#include <dirent.h>
#include <fcntl.h>

#include <string_view>

#include "quorvel/core/fd.h"
#include "quorvel/core/small_file.h"
#include "quorvel/core/text.h"

namespace quorvel::executor::run {

namespace fs = std::filesystem;

namespace {

// A link file's bytes as the path it names, shown: git ends it with one line feed.
std::string named(const std::optional<std::string>& bytes) {
  if (!bytes) return "nothing readable";
  std::string_view text = *bytes;
  // Only a worktree's `.git` file carries this 8-byte prefix; an entry's `gitdir` file is the bare
  // path. "gitdir: /r/.git/worktrees/a\n" is shown as "/r/.git/worktrees/a".
  if (text.starts_with("gitdir: ")) text.remove_prefix(8);
  while (text.ends_with('\n') || text.ends_with('\r')) text.remove_suffix(1);
  return core::text::lossy(text);
}

std::string entry_change(const std::string& name, const std::optional<std::string>& was,
                         const std::optional<std::string>& now) {
  const std::string entry = "the repository's entry " + core::text::quoted(core::text::lossy(name));
  return entry + " now names " + named(now) + " (it named " + named(was) + ")";
}

}  // namespace

LinkFiles LinkFiles::read(const std::optional<fs::path>& entries_folder, const fs::path& folder) {
  LinkFiles files;
  files.dot_git = core::read_small_file_at(AT_FDCWD, (folder / ".git").c_str(), O_NOFOLLOW);
  if (!entries_folder) return files;
  core::Fd dir_fd(::open(entries_folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  DIR* dir = dir_fd ? ::fdopendir(dir_fd.get()) : nullptr;
  if (!dir) return files;
  // The stream owns the descriptor from here and `closedir` closes it, so `dir_fd` must let go or
  // it would be closed twice. When `fdopendir` fails, `dir_fd` still owns it and closes it on
  // return.
  const int fd = dir_fd.release();
  while (dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string gitdir = std::string(name) + "/gitdir";
    // An entry whose `gitdir` can't be read still gets its key, so it is not mistaken for one that
    // is gone.
    files.entries.emplace(std::string(name), core::read_small_file_at(fd, gitdir.c_str(), O_NOFOLLOW));
  }
  ::closedir(dir);
  return files;
}

std::vector<std::string> link_changes(const LinkFiles& before, const LinkFiles& after, const fs::path& folder) {
  std::vector<std::string> changes;
  for (const auto& [name, was] : before.entries) {
    const auto now = after.entries.find(name);
    if (now == after.entries.end()) {
      changes.push_back("the repository's entry " + core::text::quoted(core::text::lossy(name)) + " is gone");
    } else if (now->second != was) {
      changes.push_back(entry_change(name, was, now->second));
    }
  }
  for (const auto& [name, now] : after.entries) {
    if (before.entries.contains(name)) continue;
    changes.push_back("the repository has a new entry " + core::text::quoted(core::text::lossy(name)) +
                      " naming " + named(now));
  }
  if (before.dot_git != after.dot_git) {
    changes.push_back(core::text::display(folder / ".git") + " now names " + named(after.dot_git) + " (it named " +
                      named(before.dot_git) + ")");
  }
  return changes;
}

}  // namespace quorvel::executor::run
