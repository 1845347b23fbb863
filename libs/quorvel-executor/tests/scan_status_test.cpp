// A plan made right after a scan takes git's word on the build folders from the scan's statuses
// while they still hold, and asks git again about a worktree once a commit, a `.gitignore` file
// written, added or removed above its folders, or a folder replaced on the way says they may not.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <functional>
#include <sstream>
#include <thread>

#include "quorvel/core/git/config_files.h"
#include "quorvel/core/git/inspect.h"
#include "quorvel/core/git/state_cache.h"
#include "quorvel/executor/planning.h"
#include "verifier_fixture.h"

namespace quorvel::executor::plan {
namespace scan_status_test {

namespace fs = std::filesystem;
using testing::HomeFixture;
using testkit::ScopedEnv;

std::int64_t now_ns() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t changed_ns(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

class ScanStatusTest : public HomeFixture {
 protected:
  void SetUp() override {
    core::CancellationToken token;
    auto outside = core::git::config_files::read_outside(token);
    ASSERT_TRUE(outside);
    outside_ = *outside;
    // Every git start is logged, then handed to the real git.
    const fs::path bin = home_.dir("logging-bin");
    testkit::write_file(bin / "git", "#!/bin/sh\necho \"$*\" >>'" + log_.native() + "'\nexec /usr/bin/git \"$@\"\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    path_.emplace("PATH", (bin.native() + ":" + std::getenv("PATH")).c_str());
  }

  // `root`/app: a repository with three packages, each with an ignored node_modules: web's by
  // its own `.gitignore`, the others' by the top one.
  void make(const fs::path& root) {
    folders_.clear();
    repo_.emplace(testkit::GitRepo::init(root / "app"));
    repo_->commit_file(".gitignore", "api/node_modules/\ncli/node_modules/\n", "ignore");
    repo_->commit_file("web/.gitignore", "node_modules/\n", "ignore web's");
    for (const char* name : {"web", "api", "cli"}) {
      repo_->commit_file(std::string(name) + "/package.json", "{}\n", name);
      folders_.push_back(repo_->path() / name / "node_modules");
      testkit::write_file(folders_.back() / "dep/index.js", "module.exports = 1;\n");
    }
    worktree_ = discovered(root, repo_->path());
  }

  // The worktree's status as a scan reads it: printed and timed first, once what the repository
  // was made with lies well behind the clock.
  core::git::StatusesSeen scan() {
    std::int64_t newest = 0;
    for (const fs::path& f : folders_) {
      for (const fs::path& p : {repo_->path(), repo_->path() / ".gitignore", f.parent_path(),
                                f.parent_path() / ".gitignore"}) {
        newest = std::max(newest, changed_ns(p));
      }
    }
    while (now_ns() < newest + 200'000'000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    core::git::StatusSeen seen;
    const auto print = core::git::worktree_git_print(worktree_, outside_);
    EXPECT_TRUE(print);
    seen.print = print.value_or(0);
    seen.asked_at_ns = now_ns();
    core::CancellationToken token;
    core::git::inspect::Notes notes;
    EXPECT_TRUE(core::git::inspect::inspect_worktree(worktree_, token, nullptr, &notes));
    EXPECT_TRUE(notes.status);
    seen.status = notes.status.value_or(core::git::inspect::StatusPaths{});
    fs::remove(log_);
    return {{worktree_.worktree.path, seen}};
  }

  // How many folder questions (`ls-files`, `check-ignore`) git was asked since the last call.
  std::size_t questions() {
    std::size_t n = 0;
    std::istringstream in(fs::exists(log_) ? testkit::read_file(log_) : "");
    for (std::string line; std::getline(in, line);) {
      n += line.find(" ls-files") != std::string::npos || line.find(" check-ignore") != std::string::npos;
    }
    fs::remove(log_);
    return n;
  }

  Plan plan(core::git::StatusesSeen seen) const {
    const Verifier v = verifier({repo_->path() / ".git"}).with_scan_statuses(std::move(seen), outside_);
    std::vector<Request> requests;
    for (const fs::path& f : folders_) {
      requests.push_back(Request{Target{Target::Artifact{f, worktree_}}, false, Disposal::trash});
    }
    return build_plan(v, std::move(requests));
  }

  static std::vector<fs::path> planned(const Plan& plan) {
    std::vector<fs::path> out;
    for (const PlannedAction& a : plan.actions) out.push_back(a.target.path());
    return out;
  }

  std::optional<testkit::GitRepo> repo_;
  std::vector<fs::path> folders_;
  core::DiscoveredWorktree worktree_;
  std::optional<core::git::config_files::Outside> outside_;
  fs::path log_ = home() / "git.log";
  std::optional<ScopedEnv> path_;
};

TEST_F(ScanStatusTest, AStatusThatStillHoldsAnswersForEveryFolder) {
  make(home() / "code");
  const Plan plan = this->plan(scan());
  EXPECT_EQ(planned(plan), folders_);
  EXPECT_EQ(questions(), 0u);
}

// Each change after the scan's status has git asked again about the worktree's folders, and the
// folder it touches is planned by git's answer now, as without the scan's status: one no longer
// ignored is left out.
TEST_F(ScanStatusTest, AChangeSinceTheStatusHasGitAskedAgain) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<std::size_t> kept;  // the folders planned after the change
  };
  const std::vector<Case> cases = {
      {"a commit", [&] { repo_->commit_file("notes.txt", "x\n", "later"); }, {0, 1, 2}},
      {"the top .gitignore written again, the same",
       [&] { testkit::write_file(repo_->path() / ".gitignore", testkit::read_file(repo_->path() / ".gitignore")); },
       {0, 1, 2}},
      {"a .gitignore added that takes api's folder back",
       [&] { testkit::write_file(folders_[1].parent_path() / ".gitignore", "!node_modules/\n"); }, {0, 2}},
      {"web's .gitignore removed", [&] { fs::remove(folders_[0].parent_path() / ".gitignore"); }, {1, 2}},
      {"web's .gitignore emptied", [&] { testkit::write_file(folders_[0].parent_path() / ".gitignore", ""); }, {1, 2}},
      {"api's folder replaced by a copy",
       [&] {
         const fs::path api = folders_[1].parent_path();
         fs::rename(api, api.parent_path() / "api.old");
         fs::copy(api.parent_path() / "api.old", api, fs::copy_options::recursive);
         fs::remove_all(api.parent_path() / "api.old");
       },
       {0, 1, 2}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    make(home() / ("code-" + std::to_string(i)));
    const core::git::StatusesSeen seen = scan();
    c.change();
    (void)questions();
    const Plan plan = this->plan(seen);
    EXPECT_GE(questions(), 1u);
    std::vector<fs::path> expected;
    for (std::size_t k : c.kept) expected.push_back(folders_[k]);
    EXPECT_EQ(planned(plan), expected);
  }
}

}  // namespace scan_status_test
}  // namespace quorvel::executor::plan
