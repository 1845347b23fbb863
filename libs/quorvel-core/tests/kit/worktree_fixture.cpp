/*
 * Builds git repositories and worktrees in particular states for tests, by running git and by
 * editing what it leaves on disk. Finding a worktree's administrative folder relies on its `.git`
 * file, so that file must still be there when the folder is dropped. The bulk commit goes through
 * a fast-import stream instead of the working tree.
 */
#include "worktree_fixture.h"

#include <stdexcept>
#include <string>

#include "testkit.h"

namespace quorvel::testkit {

GitRepo repo_with_commit(const fs::path& path) {
  GitRepo repo = GitRepo::init(path);
  repo.commit_file("README.md", "hello\n", "first");
  return repo;
}

fs::path admin_dir_of(const fs::path& worktree) {
  std::string content = read_file(worktree / ".git");
  if (!content.starts_with("gitdir: ")) throw std::runtime_error("not a linked worktree: " + worktree.string());
  // Git writes the path raw and one line feed after it; the path itself may hold line feeds.
  std::string target = content.substr(8);
  if (target.ends_with('\n')) target.pop_back();
  fs::path p(target);
  // A relative path in the `.git` file counts from the folder that holds the file, not from the
  // current directory.
  return p.is_absolute() ? p : worktree / p;
}

void drop_admin(const fs::path& worktree) { fs::remove_all(admin_dir_of(worktree)); }

void add_submodule(const GitRepo& repo, const fs::path& source, const fs::path& rel) {
  // Git refuses local paths as submodule sources by default; the -c setting allows them for this
  // one command.
  repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", source.string(), rel.string()});
  repo.commit("add submodule");
}

std::string commit_files(const GitRepo& repo, const fs::path& rel, std::size_t count, std::string_view prefix) {
  std::string branch = repo.git({"symbolic-ref", "-q", "HEAD"});
  while (!branch.empty() && branch.back() == '\n') branch.pop_back();
  // One blob per file, then one commit naming them all; fast-import writes a single pack.
  std::string stream;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string content = std::to_string(i) + "\n";
    // The data length must match the content byte for byte: file 0 gives mark :1 and length 2,
    // file 10 gives mark :11 and length 3.
    stream += "blob\nmark :" + std::to_string(i + 1) + "\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
  }
  const std::string message = std::to_string(count) + " files\n";
  stream += "commit " + branch + "\ncommitter Test <test@example.com> " + std::to_string(kGitDefaultTime) +
            " +0000\ndata " + std::to_string(message.size()) + "\n" + message;
  for (std::size_t i = 0; i < count; ++i) {
    // Index i picks the same mark as in the blob loop: with `rel` "src" and prefix "f", file 0
    // becomes "M 100644 :1 src/f0".
    stream += "M 100644 :" + std::to_string(i + 1) + " " + (rel / (std::string(prefix) + std::to_string(i))).generic_string() + "\n";
  }
  stream += "\n";
  run_git(repo.path(), {"fast-import", "--quiet"}, kGitDefaultTime, stream);
  return repo.rev();
}

}  // namespace quorvel::testkit
