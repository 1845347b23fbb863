// The search for repositories inside a build folder or a worktree's ignored folders, answered
// from what the size cache's measuring walk noted: every verdict equals the one a search of the
// file system gives, on a cold walk and on a warm one that trusts its folder records.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "git_fixture.h"
#include "mount_namespace.h"
#include "quorvel/core/size_cache.h"
#include "quorvel/safety/artifact.h"
#include "quorvel/safety/repository_search.h"
#include "quorvel/safety/worktree.h"
#include "safety_fixture.h"
#include "testkit.h"

namespace quorvel::safety {
namespace measured_search_test {

namespace fs = std::filesystem;
using testkit::GitRepo;
using testkit::TempDir;
using testing::describe;

// How a case is run: in this process, in a private mount namespace, or in a child without the
// permission bypass.
enum class Run { here, mounts, unprivileged };

struct Case {
  std::string name;
  // Builds inside the project's "node_modules" (`in`), with `out` a folder outside the project.
  std::function<void(const fs::path& in, const fs::path& out)> build;
  Run run = Run::here;
  // Whether the notes stand for a search; when not, the checks search the file system.
  bool answered = true;
  // A line the build folder's verdict holds (from the search), so a case shows what it tests.
  std::string says;
};

std::string chain(int levels) {
  std::string out;
  for (int i = 0; i < levels; ++i) out += (i ? "/" : "") + std::string("d");
  return out;
}

void git_dir_named(const fs::path& at, const std::string& head) {
  fs::create_directories(at / "objects");
  fs::create_directories(at / "refs");
  testkit::write_file(at / "HEAD", head);
}

class MeasuredSearchTest : public ::testing::Test {
 protected:
  MeasuredSearchTest() : world_(tmp_.dir("home")) {
    EXPECT_TRUE(world_.scope.add_root(tmp_.path()).has_value());
    world_.use({});
  }

  // Builds the case in a fresh project and compares, for its build folder and for its worktree,
  // the verdict from the notes with the verdict from a search, cold and warm. Returns "" when all
  // agree (and the notes were used exactly when the case says), else what differs; `seen` gets
  // the verdicts from the search.
  std::string compare(const Case& c, const fs::path& project, std::string& seen) {
    const fs::path modules = project / "node_modules";
    core::DiscoveredWorktree d;
    d.worktree.path = project;
    d.worktree.git.emplace();
    d.in_scope = true;
    d.worktree.git->regenerable_ignored = {"node_modules/"};
    const SafetyContext context = world_.context();
    core::SizeCache cache;
    const core::CancellationToken token;
    std::string differs;
    for (const char* round : {"cold", "warm"}) {
      // The build folder first, as a scan measures it, then the worktree holding it.
      auto folder = cache.measure(modules, token, core::size::CloneAware::yes);
      auto tree = cache.measure(project, token, core::size::CloneAware::yes);
      if (!folder || !tree) return std::string(round) + ": the measurement failed";
      const auto searched = describe(
          artifact::assess_artifact_cleanup(context, modules, &d, &folder->report, nullptr, nullptr).reasons);
      const auto noted = describe(artifact::assess_artifact_cleanup(context, modules, &d, &folder->report, nullptr,
                                                                    &folder->findings)
                                      .reasons);
      if (noted != searched) {
        differs += std::string(round) + ": the build folder's verdicts differ:";
        for (const auto& r : noted) differs += "\n  " + r;
      }
      const auto wt_searched = describe(worktree::assess_worktree_removal(context, d).reasons);
      const auto wt_noted =
          describe(worktree::assess_worktree_removal(context, d, &tree->report, &tree->findings).reasons);
      if (wt_noted != wt_searched) {
        differs += std::string(round) + ": the worktree's verdicts differ:";
        for (const auto& r : wt_noted) differs += "\n  " + r;
      }
      const bool used = tree::measured_repositories(folder->report, folder->findings, modules).has_value();
      const bool used_in =
          tree::measured_repositories_in(tree->report, tree->findings, project, {"node_modules/"}).has_value();
      if (used != c.answered || used_in != c.answered) differs += std::string(round) + ": notes used otherwise; ";
      if (round == std::string("warm") && c.answered && !folder->cached) differs += "the warm walk listed folders; ";
      if (round == std::string("cold")) {
        for (const auto& r : searched) seen += r + "\n";
        for (const auto& r : wt_searched) seen += "worktree: " + r + "\n";
        if (seen.find(c.says) == std::string::npos) differs += "the verdict does not say: " + c.says + "; ";
      }
    }
    return differs;
  }

  TempDir tmp_;
  testing::World world_;
};

TEST_F(MeasuredSearchTest, VerdictsFromTheNotesEqualThoseOfASearch) {
  const std::vector<Case> cases = {
      {"nothing inside", [](const fs::path& in, const fs::path&) { testkit::write_file(in / "lib/index.js", "x"); },
       Run::here, true, "all_checks_passed"},
      {"a repository cloned into node_modules",
       [](const fs::path& in, const fs::path& out) {
         GitRepo origin = GitRepo::init(out / "origin");
         origin.commit_file("index.js", "x", "first");
         origin.git({"clone", "-q", (out / "origin").string(), (in / "lib").string()});
       },
       Run::here, true, "node_modules/lib"},
      {"a bare repository deep inside, and a near miss whose HEAD is no reference",
       [](const fs::path& in, const fs::path&) {
         GitRepo::init_bare(in / "cache/target/debug/store.git");
         git_dir_named(in / "pkg", "not a reference\n");
       },
       Run::here, true, "debug/store.git"},
      {"a .git file and a .git fifo",
       [](const fs::path& in, const fs::path&) {
         testkit::write_file(in / "sub/.git", "gitdir: /elsewhere/.git/worktrees/sub\n");
         fs::create_directories(in / "pipe");
         ASSERT_EQ(::mkfifo((in / "pipe/.git").c_str(), 0644), 0);
       },
       Run::here, true, "node_modules/pipe"},
      {"repositories inside a repository: only the outer one is listed",
       [](const fs::path& in, const fs::path&) {
         fs::create_directories(in / "outer/.git");
         fs::create_directories(in / "outer/inner/.git");
         git_dir_named(in / "outer/vendor/bare", "ref: refs/heads/main\n");
       },
       Run::here, true, "node_modules/outer"},
      {"more repositories than a verdict lists, met in any order",
       [](const fs::path& in, const fs::path&) {
         for (int i = 0; i < static_cast<int>(tree::kMaxListed) + 7; ++i) {
           fs::create_directories(in / ("p" + std::to_string((i * 7919) % 1000)) / ".git");
         }
       },
       Run::here, true, "node_modules/p218"},
      {"a link to a repository outside",
       [](const fs::path& in, const fs::path& out) {
         fs::create_directories(out / "linked/.git");
         fs::create_directories(in);
         fs::create_symlink(out / "linked", in / "link");
       },
       Run::here, true, "all_checks_passed"},
      {"nesting deeper than the search goes",
       [](const fs::path& in, const fs::path&) {
         fs::create_directories(in / chain(static_cast<int>(tree::kMaxSearchDepth) + 1) / ".git");
       },
       Run::here, false, "nested too deep"},
      {"a volume bound inside, one holding a repository",
       [](const fs::path& in, const fs::path& out) {
         fs::create_directories(out / "volume/repo/.git");
         fs::create_directories(in / "bound");
         fs::create_directories(in / "outer/.git");
         fs::create_directories(in / "outer/bound");
         fs::create_directories(in / "plain/.git");
       },
       Run::mounts, true, "node_modules/plain"},
      {"an unreadable folder",
       [](const fs::path& in, const fs::path&) {
         fs::create_directories(in / "locked/lib/.git");
         fs::create_directories(in / "open/.git");
         ::chmod((in / "locked").c_str(), 0);
       },
       Run::unprivileged, false, "locked: Permission denied"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path project = tmp_ / ("p" + std::to_string(index));
    const fs::path out = tmp_ / ("out" + std::to_string(index++));
    GitRepo repo = GitRepo::init(project);
    repo.commit_file(".gitignore", "node_modules/\n", "ignore");
    repo.write("package.json", "{}");
    fs::create_directories(project / "node_modules");
    c.build(project / "node_modules", out);
    std::string seen;
    std::optional<std::string> got;
    switch (c.run) {
      case Run::here:
        got = compare(c, project, seen);
        break;
      case Run::mounts:
        got = testkit::run_in_private_mounts([&]() -> std::string {
          for (const char* target : {"bound", "outer/bound"}) {
            if (auto why = testkit::bind_mount(out / "volume", project / "node_modules" / target); !why.empty()) {
              return why;
            }
          }
          std::string verdicts;
          std::string differs = compare(c, project, verdicts);
          // The volume is named as a gap where the search meets it, never inside a repository.
          if (verdicts.find("node_modules/bound: a volume is mounted there") == std::string::npos ||
              verdicts.find("outer/bound") != std::string::npos) {
            differs += "unexpected verdicts: " + verdicts;
          }
          return differs;
        });
        if (!got) GTEST_SKIP() << "no private mount namespace here";
        break;
      case Run::unprivileged:
        if (!testkit::can_bypass_permissions()) GTEST_SKIP() << "needs root to drop the permission bypass";
        got = testkit::run_without_dac_override([&] { return compare(c, project, seen); });
        ::chmod((project / "node_modules/locked").c_str(), 0755);
        break;
    }
    EXPECT_EQ(*got, "") << seen;
  }
}

}  // namespace measured_search_test
}  // namespace quorvel::safety
