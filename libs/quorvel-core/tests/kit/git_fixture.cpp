/*
 * Builds git repositories by running the git program through run_git, which fixes identity, dates
 * and configuration so that the same steps give the same commit ids. A GitRepo holds only a path
 * and caches nothing, so its answers come from the repository on disk at the time of the call. A
 * git command that fails throws by way of run_fixture_checked.
 */
#include "git_fixture.h"

#include "fixture_command.h"
#include "quorvel/core/exec.h"
#include "testkit.h"

namespace quorvel::testkit {

namespace {

// Variables from the environment the tests run in that would point git elsewhere.
constexpr std::string_view kForeign[] = {
    "GIT_DIR",         "GIT_WORK_TREE",         "GIT_INDEX_FILE",    "GIT_COMMON_DIR",
    "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CONFIG_PARAMETERS",
    "GIT_CONFIG_COUNT", "GIT_CEILING_DIRECTORIES", "GIT_NAMESPACE",
};

}  // namespace

std::string run_git(const fs::path& dir, const std::vector<std::string>& args, std::int64_t when,
                    std::string_view input) {
  core::CommandSpec spec("git");
  spec.args(args);
  spec.cwd = dir;
  // Left in place, GIT_DIR for one would make git act on the repository it names instead of the
  // one in `dir`.
  for (auto name : kForeign) spec.env_remove(name);
  // Git's raw date form, seconds and zone: the default time gives "@1704164645 +0000". The "@"
  // makes git read even a small number as seconds since the epoch.
  std::string date = "@" + std::to_string(when) + " +0000";
  spec.env("GIT_CONFIG_NOSYSTEM", "1")
      .env("GIT_CONFIG_GLOBAL", "/dev/null")
      .env("GIT_AUTHOR_NAME", "Test")
      .env("GIT_AUTHOR_EMAIL", "test@example.com")
      .env("GIT_COMMITTER_NAME", "Test")
      .env("GIT_COMMITTER_EMAIL", "test@example.com")
      .env("GIT_AUTHOR_DATE", date)
      .env("GIT_COMMITTER_DATE", date)
      .env("LC_ALL", "C");
  if (!input.empty()) spec.stdin = std::string(input);
  return run_fixture_checked(std::move(spec));
}

GitRepo GitRepo::init(const fs::path& path, std::string_view branch) {
  fs::create_directories(path);
  run_git(path, {"init", "-q", "-b", std::string(branch)});
  return GitRepo(path);
}

GitRepo GitRepo::init_bare(const fs::path& path) {
  fs::create_directories(path);
  run_git(path, {"init", "-q", "--bare"});
  return GitRepo(path);
}

GitRepo GitRepo::lone_bare_clone(const fs::path& path) {
  // Appended to the text, not joined as a path element: "/t/a.git" gives its sibling
  // "/t/a.git.source", outside the folder that the clone will fill.
  const fs::path source = path.native() + ".source";
  GitRepo work = init(source);
  work.commit_file("work.txt", "only in " + path.filename().string() + "\n", "never pushed");
  fs::create_directories(path.parent_path());
  run_git(path.parent_path(), {"clone", "-q", "--bare", source.native(), path.native()});
  // Safe for the clone: a bare clone of a local path copies or hard-links the objects, so it
  // doesn't depend on the source afterwards.
  fs::remove_all(source);
  return GitRepo(path);
}

std::string GitRepo::git(std::initializer_list<std::string_view> args) const {
  return git(std::vector<std::string>(args.begin(), args.end()));
}

std::string GitRepo::git(const std::vector<std::string>& args, std::int64_t when) const {
  return run_git(path_, args, when);
}

fs::path GitRepo::write(const fs::path& rel, std::string_view content) const {
  write_file(path_ / rel, content);
  return path_ / rel;
}

std::string GitRepo::commit(std::string_view message, std::int64_t when) const {
  git({"add", "-A"});
  // The date is passed here only, since staging records none.
  git({"commit", "-q", "--allow-empty", "-m", std::string(message)}, when);
  return rev();
}

std::string GitRepo::commit_file(const fs::path& rel, std::string_view content, std::string_view message,
                                 std::int64_t when) const {
  write(rel, content);
  return commit(message, when);
}

std::string GitRepo::rev(std::string_view revision) const {
  // With --verify, a revision that doesn't resolve makes git exit with an error, so this throws
  // rather than returning an empty id.
  std::string out = git({"rev-parse", "--verify", "-q", revision});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

void GitRepo::branch(std::string_view name, std::string_view start) const { git({"branch", "-q", name, start}); }

void GitRepo::checkout(std::string_view revision) const { git({"checkout", "-q", revision}); }

GitRepo GitRepo::add_worktree(const fs::path& path, std::string_view branch, std::string_view start) const {
  // Git refuses to check out one branch in two worktrees, hence a new branch or a detached HEAD.
  // With -b, a branch name that already exists throws.
  if (branch.empty()) {
    git({"worktree", "add", "-q", "--detach", path.native(), start});
  } else {
    git({"worktree", "add", "-q", "-b", branch, path.native(), start});
  }
  return GitRepo(path);
}

GitRepo GitRepo::add_origin(const fs::path& bare_path, std::string_view branch) const {
  auto origin = init_bare(bare_path);
  git({"remote", "add", "origin", bare_path.native()});
  // Must come before set-head, which needs refs/remotes/origin/<branch>; the push creates it.
  // `branch` therefore needs a commit already.
  push(branch);
  git({"remote", "set-head", "origin", branch});
  return origin;
}

void GitRepo::push(std::string_view branch) const { git({"push", "-q", "origin", branch}); }

}  // namespace quorvel::testkit
