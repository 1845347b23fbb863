#pragma once
// Real git repositories for tests: made in a temporary folder, with commits at set dates,
// branches, a local bare "origin" and linked worktrees. Every git command runs with a fixed
// identity and without the user's or system's configuration, and throws std::runtime_error
// (with git's standard error) when it fails, so a broken fixture stops the test at once. None
// runs under the product's command time-out: see fixture_command.h.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::testkit {

namespace fs = std::filesystem;

// 2024-01-02 03:04:05 UTC: commits made without a date get this one, so ids are repeatable.
inline constexpr std::int64_t kGitDefaultTime = 1704164645;

// Runs git in `dir` with `args`; returns its standard output. Commits made by it carry the
// author and committer date `when` (seconds since the epoch, UTC).
std::string run_git(const fs::path& dir, const std::vector<std::string>& args,
                    std::int64_t when = kGitDefaultTime, std::string_view input = {});

class GitRepo {
 public:
  // A new repository at `path` (folders created) whose first branch is `branch`.
  static GitRepo init(const fs::path& path, std::string_view branch = "main");
  // A new bare repository at `path`.
  static GitRepo init_bare(const fs::path& path);
  // A bare clone at `path` (parents made) of a repository made beside it for the purpose and
  // deleted again, so the clone's one commit (its `rev()`) exists nowhere else.
  static GitRepo lone_bare_clone(const fs::path& path);
  // An existing repository or worktree.
  explicit GitRepo(fs::path path) : path_(std::move(path)) {}

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }

  std::string git(std::initializer_list<std::string_view> args) const;
  std::string git(const std::vector<std::string>& args, std::int64_t when = kGitDefaultTime) const;

  // Writes a file of the working tree (parents created), without staging it.
  fs::path write(const fs::path& rel, std::string_view content) const;
  // Stages everything and commits (an empty commit when nothing changed); returns the commit id.
  std::string commit(std::string_view message, std::int64_t when = kGitDefaultTime) const;
  // Writes one file and commits it.
  std::string commit_file(const fs::path& rel, std::string_view content, std::string_view message,
                          std::int64_t when = kGitDefaultTime) const;

  // The full id of a revision (HEAD by default).
  std::string rev(std::string_view revision = "HEAD") const;
  void branch(std::string_view name, std::string_view start = "HEAD") const;
  void checkout(std::string_view revision) const;

  // A linked worktree at `path` on a new branch `branch` started at `start`; detached at `start`
  // when `branch` is empty.
  GitRepo add_worktree(const fs::path& path, std::string_view branch, std::string_view start = "HEAD") const;

  // A bare repository at `bare_path` added as the remote "origin"; `branch` is pushed to it and
  // refs/remotes/origin/HEAD is set to point at origin's `branch`.
  GitRepo add_origin(const fs::path& bare_path, std::string_view branch = "main") const;
  // Pushes a local branch to origin (refs/remotes/origin/<branch> follows).
  void push(std::string_view branch) const;

 private:
  fs::path path_;
};

}  // namespace quorvel::testkit
