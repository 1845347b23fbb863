#include "worktree_fixture.h"

#include <fcntl.h>
#include <unistd.h>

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
  return p.is_absolute() ? p : worktree / p;
}

void drop_admin(const fs::path& worktree) { fs::remove_all(admin_dir_of(worktree)); }

void add_submodule(const GitRepo& repo, const fs::path& source, const fs::path& rel) {
  repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", source.string(), rel.string()});
  repo.commit("add submodule");
}

void write_files(const fs::path& dir, std::size_t count, std::string_view prefix) {
  fs::create_directories(dir);
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = (dir / (std::string(prefix) + std::to_string(i))).string();
    std::string content = std::to_string(i) + "\n";
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
      if (fd >= 0) ::close(fd);
      throw std::runtime_error("cannot write " + name);
    }
    ::close(fd);
  }
}

}  // namespace quorvel::testkit
