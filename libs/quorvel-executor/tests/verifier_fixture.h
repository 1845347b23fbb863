#pragma once
// A temporary home for the verifier and planning tests: a verifier scoped to it, a compiled
// stand-in `claude` where the verifier looks for one, and worktrees found by real discovery.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git_fixture.h"
#include "quorvel/adapters/context.h"
#include "quorvel/core/cancel.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/scope.h"
#include "quorvel/executor/verifier.h"
#include "testkit.h"
#include "worktree_fixture.h"

namespace quorvel::executor::plan::testing {

namespace fs = std::filesystem;

class HomeFixture : public ::testing::Test {
 protected:
  HomeFixture() {
    fs::create_directories(home() / ".local/bin");
    fs::copy_file(testkit::standin_program(), claude_path());
  }

  const fs::path& home() const { return home_.home(); }
  fs::path claude_path() const { return home() / ".local/bin/claude"; }

  adapters::Context context() const {
    adapters::Context c = adapters::Context::for_home(home());
    c.uid = ::getuid();
    return c;
  }

  core::ScanScope scope() const {
    core::ScanScope s;
    EXPECT_TRUE(s.add_root(home()));
    return s;
  }

  Verifier verifier(std::vector<fs::path> git_dirs = {}) const {
    return Verifier(context(), scope(), std::move(git_dirs)).with_archive_dir(home() / "archives");
  }

  // The worktree at `path` as discovery finds it under `root`.
  core::DiscoveredWorktree discovered(const fs::path& root, const fs::path& path) const {
    core::CancellationToken token;
    auto found = core::git::discovery::discover({root}, scope(), core::DiscoveryOptions::defaults(), token);
    EXPECT_TRUE(found);
    if (found) {
      for (const auto& w : found->worktrees) {
        if (w.worktree.path == path) return w;
      }
    }
    ADD_FAILURE() << "no worktree at " << path;
    return {};
  }

  testkit::TempHome home_;
};

// The id of a process that has ended and been reaped.
inline std::uint32_t gone_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return static_cast<std::uint32_t>(pid);
}

}  // namespace quorvel::executor::plan::testing
