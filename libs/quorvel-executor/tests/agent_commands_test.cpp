// Asking other programs what a clean-up would remove: Claude Code's purge as a dry run (a
// compiled stand-in under the name `claude`) and git's worktree prune on real repositories.

#include <gtest/gtest.h>

#include "git_fixture.h"
#include "quorvel/core/path.h"
#include "quorvel/executor/prune.h"
#include "quorvel/executor/purge.h"
#include "testkit.h"

namespace quorvel::executor::plan {
namespace agent_commands_test {

namespace fs = std::filesystem;
using testkit::ScopedEnv;
using testkit::TempDir;
using testkit::TempHome;

// Points the system root at a temporary folder for one scope. The destructor sets it back to "/"
// and not to an earlier value, so nested instances would not restore each other.
struct SystemRoot {
  explicit SystemRoot(const fs::path& root) { core::path::set_system_root(root); }
  ~SystemRoot() { core::path::set_system_root("/"); }
};

// Builds the candidate places from last to first: each program made here outranks those already
// there, so every step proves one place in the order. With none present the bare name is returned.
TEST(ClaudeProgram, FirstExistingPlaceInOrder) {
  TempHome home;
  TempDir root;
  SystemRoot system_root(root.path());
  EXPECT_EQ(claude_program(home.home()), "claude");

  const fs::path nvm = home.file(".nvm/versions/node/v20.1.0/bin/claude");
  // The lookup has to pass over a version folder that lacks the program instead of settling on it.
  home.dir(".nvm/versions/node/v18.0.0/bin");  // no program there
  EXPECT_EQ(claude_program(home.home()), nvm);
  const fs::path usr_local = root.file("usr/local/bin/claude");
  EXPECT_EQ(claude_program(home.home()), usr_local);
  const fs::path homebrew = root.file("opt/homebrew/bin/claude");
  EXPECT_EQ(claude_program(home.home()), homebrew);
  // A link counts by what it leads to: a dangling one is passed over, a working one is taken.
  home.root().symlink(home / ".claude/local/claude", home / "nowhere");
  EXPECT_EQ(claude_program(home.home()), homebrew);
  const fs::path local = home / ".claude/local/claude";
  // The dangling link still occupies the path, so it must go before the working link can be made
  // there.
  fs::remove(local);
  home.root().symlink(local, homebrew);
  EXPECT_EQ(claude_program(home.home()), local);
  home.dir(".local/bin/claude");  // a folder is no program
  EXPECT_EQ(claude_program(home.home()), local);
  fs::remove(home / ".local/bin/claude");
  const fs::path first = home.file(".local/bin/claude");
  EXPECT_EQ(claude_program(home.home()), first);
}

// A preview is text only when the program ran and exited with 0; a failing exit and a program that
// cannot be started both give nullopt.
TEST(ClaudePurgePreview, OutputOnlyOfASuccessfulRun) {
  testkit::StandinFolder bin({"claude"});
  TempDir project;
  {
    // The stand-in echoes its arguments: the command line is the one fixed here.
    auto out = claude_purge_preview(bin.program("claude"), project.path());
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "purge --dry-run -- " + project.path().native() + "\n");
  }
  {
    // The byte 0xFF can never occur in UTF-8, so it comes back as U+FFFD, the bytes EF BF BD, and
    // the rest of the text is kept.
    ScopedEnv text("STANDIN_STDOUT", "dir: /p\n\xff\n");
    EXPECT_EQ(claude_purge_preview(bin.program("claude"), project.path()), "dir: /p\n\xEF\xBF\xBD\n");
  }
  {
    ScopedEnv fail("STANDIN_EXIT", "1");
    EXPECT_EQ(claude_purge_preview(bin.program("claude"), project.path()), std::nullopt);
  }
  // PATH names a folder that does not exist, so the bare name cannot be resolved.
  ScopedEnv path("PATH", bin.path().native() + "-missing");
  EXPECT_EQ(claude_purge_preview("claude", project.path()), std::nullopt);
}

TEST(PurgePreviewPaths, OnlyDirAndFileLines) {
  const std::string preview =
      "Would delete:\n"
      "  dir:  /h/.claude/projects/-p  \r\n"
      "file:/h/.claude/history.jsonl\n"
      "directory: /not/this\n"
      "files: /nor/this\n"
      "\tfile: a: b\n"
      "dir:";
  // Spaces, tabs and the carriage return around a path are trimmed. The colon must directly follow
  // the word, which rules out "directory:" and "files:". Only the first colon splits, so "file: a:
  // b" gives "a: b", and a bare "dir:" gives an empty path.
  EXPECT_EQ(purge_preview_paths(preview),
            (std::vector<std::string>{"/h/.claude/projects/-p", "/h/.claude/history.jsonl", "a: b", ""}));
}

TEST(PruneCandidates, StaleEntriesOfARealRepository) {
  TempDir tmp;
  auto repo = testkit::GitRepo::init(tmp / "repo");
  repo.commit_file("a.txt", "a", "first");
  // A repository with nothing stale gives an empty list, distinct from the nullopt for a folder
  // that is no repository.
  EXPECT_EQ(prune_candidates(repo.path()), std::vector<std::string>{});
  repo.add_worktree(tmp / "wt-b", "b");
  repo.add_worktree(tmp / "wt-a", "a");
  repo.add_worktree(tmp / "wt-kept", "kept");
  fs::remove_all(tmp / "wt-b");
  fs::remove_all(tmp / "wt-a");
  // The names come back sorted, although wt-b was added and removed first; wt-kept still has its
  // folder and is not listed.
  EXPECT_EQ(prune_candidates(repo.path()), (std::vector<std::string>{"wt-a", "wt-b"}));
  // Asking prunes nothing.
  EXPECT_TRUE(fs::exists(repo / ".git/worktrees/wt-a"));
  EXPECT_EQ(prune_candidates(tmp / "not-a-repo"), std::nullopt);
}

TEST(PruneCandidates, ReadsBothStreamsAndOnlyLinesWithAColon) {
  testkit::StandinFolder bin({"git"});
  ScopedEnv path("PATH", bin.path().native());
  ScopedEnv out("STANDIN_STDOUT", "Removing worktrees/zeta: gitdir file points to non-existent location\n");
  ScopedEnv err("STANDIN_STDERR",
                "Removing worktrees/alpha: gitdir file points to non-existent location\r\n"
                "Removing worktrees/no-colon\n"
                "  Removing worktrees/indented: x\n"
                "warning: something else\n");
  TempDir repo;
  // alpha comes from stderr and zeta from stdout, merged into one sorted list. The line without a
  // colon and the indented one are dropped.
  EXPECT_EQ(prune_candidates(repo.path()), (std::vector<std::string>{"alpha", "zeta"}));
  ScopedEnv fail("STANDIN_EXIT", "128");
  EXPECT_EQ(prune_candidates(repo.path()), std::nullopt);
}

}  // namespace
}  // namespace quorvel::executor::plan
