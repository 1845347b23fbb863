// The search for repositories inside a folder, on real temporary trees: ".git" entries of every
// kind at any depth, git directories whatever their name (bare clones) and the folders that only
// look like one, dependency folders, links, unreadable and too deep parts, mounts inside, odd
// names, and the ignored paths of a worktree.
#include "quorvel/safety/repository_search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "git_fixture.h"
#include "mount_namespace.h"
#include "quorvel/core/size_cache.h"
#include "testkit.h"
#include "worktree_fixture.h"

namespace quorvel::safety {
namespace repository_search_test {

namespace fs = std::filesystem;
using testkit::TempDir;
using tree::RepositorySearch;
using tree::SearchGap;

// Makes `levels` folders named `name` one inside the other below `base`, through descriptors,
// so the whole path may be longer than the system takes in one call; gives the deepest open.
int make_chain(const fs::path& base, const std::string& name, int levels) {
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < levels; ++i) {
    ::mkdirat(fd, name.c_str(), 0755);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  return fd;
}

std::string chain_path(const std::string& name, int levels) {
  std::string out;
  for (int i = 0; i < levels; ++i) out += (i ? "/" : "") + name;
  return out;
}

struct Case {
  std::string name;
  std::function<void(const TempDir&)> build;
  std::vector<std::string> repositories;  // relative to the searched folder; "" for itself
};

// Each case builds below "s", the folder searched; anything else lies outside it. The search finds
// exactly the case's repositories and no gaps.
void expect_found(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path root = t.dir("s");
    c.build(t);
    std::vector<fs::path> want;
    for (const std::string& rel : c.repositories) want.push_back(rel.empty() ? root : root / rel);
    const RepositorySearch found = tree::find_repositories(root);
    EXPECT_EQ(found.repositories, want);
    EXPECT_EQ(found.gaps, std::vector<SearchGap>{});
  }
}

TEST(RepositorySearch, GitEntriesOfEveryKindAnywhereBelow) {
  const Case cases[] = {
      {"nothing", [](const TempDir& t) { t.file("s/src/a.js", "x"); }, {}},
      {"the folder itself", [](const TempDir& t) { t.dir("s/.git/objects"); }, {""}},
      // The fault: a clone inside node_modules was never looked for.
      {"inside dependency folders",
       [](const TempDir& t) {
         t.file("s/node_modules/mylib/.git/HEAD", "ref: refs/heads/main\n");
         t.file("s/node_modules/mylib/index.js", "x");
       },
       {"node_modules/mylib"}},
      {"a .git file deep in target",
       [](const TempDir& t) { t.file("s/target/debug/build/dep/.git", "gitdir: /elsewhere\n"); },
       {"target/debug/build/dep"}},
      {"a .git of any kind",
       [](const TempDir& t) { ::mkfifo((t.dir("s/.venv/lib") / ".git").c_str(), 0600); }, {".venv/lib"}},
      {"not searched further inside a repository",
       [](const TempDir& t) {
         t.dir("s/outer/.git");
         t.dir("s/outer/inner/.git");
       },
       {"outer"}},
      {"a link to a repository is not followed",
       [](const TempDir& t) {
         t.dir("elsewhere/repo/.git");
         t.symlink("s/linked", t / "elsewhere/repo");
         t.symlink("s/parent", t / "elsewhere");
       },
       {}},
      {"odd names kept as bytes", [](const TempDir& t) { t.dir("s/line\nfeed/bad\xff/.git"); },
       {"line\nfeed/bad\xff"}},
  };
  expect_found(cases);
}

// A git directory made by hand at `rel`: HEAD holding `head`, and "objects" and "refs" folders.
void git_dir(const TempDir& t, const std::string& rel, std::string_view head = "ref: refs/heads/main\n") {
  t.file(rel + "/HEAD", head);
  t.dir(rel + "/objects/pack");
  t.dir(rel + "/refs/heads");
}

const std::string kCommitId(40, 'a');

// The fault: only entries named ".git" were looked for, so a bare clone in node_modules, whose
// commits exist nowhere else, went with the folder. A git directory is recognised as git does,
// whatever its name; a folder that only looks like one is not.
TEST(RepositorySearch, GitDirectoriesWhateverTheirNameAndTheirNearMisses) {
  const Case cases[] = {
      {"a bare clone in node_modules",
       [](const TempDir& t) { testkit::GitRepo::lone_bare_clone(t / "s/node_modules/backup.git"); },
       {"node_modules/backup.git"}},
      {"a bare clone under any name, deep in target",
       [](const TempDir& t) { testkit::GitRepo::lone_bare_clone(t / "s/target/debug/mirror"); },
       {"target/debug/mirror"}},
      {"the folder itself", [](const TempDir& t) { git_dir(t, "s"); }, {""}},
      {"odd names kept as bytes", [](const TempDir& t) { git_dir(t, "s/line\nfeed/bad\xff"); }, {"line\nfeed/bad\xff"}},
      {"a detached HEAD", [](const TempDir& t) { git_dir(t, "s/d", kCommitId + "\n"); }, {"d"}},
      {"a longer id", [](const TempDir& t) { git_dir(t, "s/d", std::string(64, 'F')); }, {"d"}},
      {"blanks after ref:", [](const TempDir& t) { git_dir(t, "s/d", "ref:\t refs/heads/x"); }, {"d"}},
      {"HEAD a link into refs",
       [](const TempDir& t) {
         git_dir(t, "s/d");
         fs::remove(t / "s/d/HEAD");
         t.symlink("s/d/HEAD", "refs/heads/main");
       },
       {"d"}},
      {"objects reached through a link, as git reaches it",
       [](const TempDir& t) {
         git_dir(t, "s/d");
         fs::remove_all(t / "s/d/objects");
         t.dir("store/objects");
         t.symlink("s/d/objects", t / "store/objects");
       },
       {"d"}},
      {"not searched further inside one",
       [](const TempDir& t) {
         git_dir(t, "s/outer");
         git_dir(t, "s/outer/refs/inner");
       },
       {"outer"}},
      {"HEAD only", [](const TempDir& t) { t.file("s/pkg/HEAD", "ref: refs/heads/main\n"); }, {}},
      {"objects and refs without HEAD",
       [](const TempDir& t) {
         t.dir("s/pkg/objects");
         t.dir("s/pkg/refs");
       },
       {}},
      {"HEAD a fifo, never opened",
       [](const TempDir& t) {
         git_dir(t, "s/pkg");
         fs::remove(t / "s/pkg/HEAD");
         ::mkfifo((t / "s/pkg/HEAD").c_str(), 0600);
       },
       {}},
      {"HEAD a folder",
       [](const TempDir& t) {
         git_dir(t, "s/pkg");
         fs::remove(t / "s/pkg/HEAD");
         t.dir("s/pkg/HEAD");
       },
       {}},
      {"HEAD holding other text", [](const TempDir& t) { git_dir(t, "s/pkg", "see the docs\n"); }, {}},
      {"HEAD holding a short id", [](const TempDir& t) { git_dir(t, "s/pkg", "abc123\n"); }, {}},
      {"HEAD a link elsewhere",
       [](const TempDir& t) {
         git_dir(t, "s/pkg");
         fs::remove(t / "s/pkg/HEAD");
         t.symlink("s/pkg/HEAD", "../README");
       },
       {}},
      {"objects a file",
       [](const TempDir& t) {
         t.file("s/pkg/HEAD", "ref: refs/heads/main\n");
         t.file("s/pkg/objects", "x");
         t.dir("s/pkg/refs");
       },
       {}},
      {"a bare clone reached only through a link",
       [](const TempDir& t) {
         testkit::GitRepo::lone_bare_clone(t / "elsewhere/backup.git");
         t.symlink("s/node_modules/backup.git", t / "elsewhere/backup.git");
         t.symlink("s/parent", t / "elsewhere");
       },
       {}},
  };
  expect_found(cases);
}

TEST(RepositorySearch, WhatIsNoFolderGivesNothing) {
  TempDir t;
  t.dir("real/.git");
  t.symlink("link", t / "real");
  t.file("file", "x");
  for (const char* name : {"link", "file", "missing"}) {
    EXPECT_EQ(tree::find_repositories(t / name), RepositorySearch{}) << name;
  }
}

TEST(RepositorySearch, TooDeepIsAGapNotAnAnswer) {
  TempDir t;
  ::close(make_chain(t.path(), "d", 6));
  t.dir(chain_path("d", 6) + "/.git");
  // Four levels may be entered: the fifth is where the search stops, before the repository.
  const RepositorySearch cut = tree::find_repositories(t.path(), 4);
  EXPECT_TRUE(cut.repositories.empty());
  EXPECT_EQ(cut.gaps, (std::vector<SearchGap>{{t / chain_path("d", 5), "nested too deep"}}));
  const RepositorySearch whole = tree::find_repositories(t.path(), 6);
  EXPECT_EQ(whole.repositories, std::vector<fs::path>{t / chain_path("d", 6)});
  EXPECT_TRUE(whole.gaps.empty());

  // The default bound, met by a chain a little deeper.
  ::close(make_chain(t.dir("e"), "e", tree::kMaxSearchDepth + 2));
  const RepositorySearch bounded = tree::find_repositories(t / "e");
  ASSERT_EQ(bounded.gaps.size(), 1u);
  EXPECT_EQ(bounded.gaps[0].folder, t / "e" / chain_path("e", static_cast<int>(tree::kMaxSearchDepth) + 1));
}

TEST(RepositorySearch, DeeperThanOnePathCanNameIsStillSearched) {
  TempDir t;
  // 60 levels of 100-byte names: 6,060 bytes of path, past what the system opens in one call.
  const std::string name(100, 'n');
  const int deepest = make_chain(t.path(), name, 60);
  ASSERT_EQ(::mkdirat(deepest, ".git", 0755), 0);
  ::close(deepest);
  const RepositorySearch found = tree::find_repositories(t.path());
  EXPECT_EQ(found.repositories, std::vector<fs::path>{t / chain_path(name, 60)});
  EXPECT_TRUE(found.gaps.empty());
}

TEST(RepositorySearch, AGitDirectoryDeeperThanOnePathCanNameIsFound) {
  TempDir t;
  const std::string name(100, 'n');
  const int deepest = make_chain(t.path(), name, 60);
  ASSERT_EQ(::mkdirat(deepest, "objects", 0755), 0);
  ASSERT_EQ(::mkdirat(deepest, "refs", 0755), 0);
  const int head = ::openat(deepest, "HEAD", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(::write(head, "ref: refs/heads/main\n", 21), 21);
  ::close(head);
  ::close(deepest);
  const RepositorySearch found = tree::find_repositories(t.path());
  EXPECT_EQ(found.repositories, std::vector<fs::path>{t / chain_path(name, 60)});
  EXPECT_TRUE(found.gaps.empty());
}

// A folder holding HEAD, objects and refs whose HEAD can't be read may be a repository: a gap.
TEST(RepositorySearch, AHeadThatCannotBeReadIsAGap) {
  if (!testkit::can_bypass_permissions()) GTEST_SKIP() << "needs root to drop the permission bypass";
  TempDir t;
  git_dir(t, "node_modules/backup.git");
  t.file("node_modules/pkg/HEAD", "not read: objects and refs are missing");
  ::chmod((t / "node_modules/backup.git/HEAD").c_str(), 0);
  ::chmod((t / "node_modules/pkg/HEAD").c_str(), 0);
  const std::string got = testkit::run_without_dac_override([&] {
    const RepositorySearch found = tree::find_repositories(t.path());
    std::string out = std::to_string(found.repositories.size()) + ";";
    for (const auto& g : found.gaps) out += g.folder.lexically_relative(t.path()).string() + ": " + g.why + ";";
    return out;
  });
  EXPECT_EQ(got, "0;node_modules/backup.git: Permission denied (os error 13);");
}

TEST(RepositorySearch, UnreadablePartsAreGaps) {
  if (!testkit::can_bypass_permissions()) GTEST_SKIP() << "needs root to drop the permission bypass";
  TempDir t;
  t.dir("node_modules/locked/mylib/.git");
  t.dir("node_modules/open/lib/.git");
  ::chmod((t / "node_modules/locked").c_str(), 0);
  const std::string got = testkit::run_without_dac_override([&] {
    const RepositorySearch found = tree::find_repositories(t.path());
    std::string out;
    for (const auto& r : found.repositories) out += r.lexically_relative(t.path()).string() + ";";
    for (const auto& g : found.gaps) out += g.folder.lexically_relative(t.path()).string() + ": " + g.why + ";";
    return out;
  });
  ::chmod((t / "node_modules/locked").c_str(), 0755);
  EXPECT_EQ(got, "node_modules/open/lib;node_modules/locked: Permission denied (os error 13);");
}

TEST(RepositorySearch, VolumesMountedInsideAreGaps) {
  TempDir t;
  t.dir("target/vol");
  t.dir("target/bound");
  t.dir("elsewhere/repo/.git");
  const auto got = testkit::run_in_private_mounts([&]() -> std::string {
    if (auto why = testkit::tmpfs_mount(t / "target/vol"); !why.empty()) return why;
    if (auto why = testkit::bind_mount(t / "elsewhere", t / "target/bound"); !why.empty()) return why;
    fs::create_directories(t / "target/vol/x/.git");
    std::string out;
    const RepositorySearch found = tree::find_repositories(t / "target");
    for (const auto& r : found.repositories) out += "found " + r.filename().string() + ";";
    std::vector<std::string> gaps;
    for (const auto& g : found.gaps) gaps.push_back(g.folder.filename().string() + ": " + g.why);
    std::sort(gaps.begin(), gaps.end());
    for (const auto& g : gaps) out += g + ";";
    // An ignored path that is itself a mount, or lies behind one, is a gap too.
    const RepositorySearch in = tree::find_repositories_in(t.path(), {"target/bound/", "target/vol/x"});
    for (const auto& g : in.gaps) out += g.folder.lexically_relative(t.path()).string() + ": " + g.why + ";";
    out += std::to_string(in.repositories.size());
    return out;
  });
  if (!got) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(*got,
            "bound: a volume is mounted there;vol: a volume is mounted there;target/bound: a volume is mounted "
            "there;target/vol/x: a volume is mounted there;0");
}

TEST(RepositorySearch, IgnoredPathsOfAWorktree) {
  TempDir t;
  t.dir("wt/.git-not-searched");
  t.file("wt/.git", "gitdir: /repo/.git/worktrees/wt\n");  // the worktree's own, never a finding
  t.dir("wt/node_modules/mylib/.git");
  t.dir("wt/vendor/lib/.git");
  t.dir("wt/a/b/target/dep/.git");
  t.file("wt/debug.log", "x");
  t.dir("elsewhere/.git");
  t.symlink("wt/linked", t / "elsewhere");
  const fs::path wt = t / "wt";
  const RepositorySearch found = tree::find_repositories_in(
      wt, {"node_modules/", "vendor/lib", "debug.log", "linked/", "gone/", wt / "a/b/target", "../elsewhere",
           "/elsewhere"});
  EXPECT_EQ(found.repositories,
            (std::vector<fs::path>{wt / "node_modules/mylib", wt / "vendor/lib", wt / "a/b/target/dep"}));
  EXPECT_EQ(found.gaps, (std::vector<SearchGap>{{wt / "../elsewhere", "it lies outside the folder"},
                                                {"/elsewhere", "it lies outside the folder"}}));
}

TEST(RepositorySearch, StopsAfterListingEnough) {
  TempDir t;
  for (std::size_t i = 0; i < tree::kMaxListed + 5; ++i) t.dir("node_modules/p" + std::to_string(i) + "/.git");
  EXPECT_EQ(tree::find_repositories(t.path()).repositories.size(), tree::kMaxListed);
}

// Searching work trees too: the repositories inside a repository's work tree are found, those
// inside its ".git" (a submodule's kept there) and inside a bare clone are not; a measurement's
// notes give the same answer.
TEST(RepositorySearch, InsideWorkTreesWhenAsked) {
  TempDir t;
  const fs::path root = t.dir("s");
  testkit::GitRepo outer = testkit::repo_with_commit(root / "outer");
  testkit::repo_with_commit(root / "outer/vendor/inner");
  t.file("s/outer/lib/sub/.git", "gitdir: ../../.git/modules/sub\n");
  git_dir(t, "s/outer/.git/modules/sub");
  testkit::GitRepo::lone_bare_clone(root / "outer/backup.git");
  git_dir(t, "s/outer/backup.git/nested");
  t.dir("s/outer/backup.git/hooks/x/.git");
  const std::vector<fs::path> inside = {root / "outer", root / "outer/backup.git", root / "outer/lib/sub",
                                        root / "outer/vendor/inner"};

  EXPECT_EQ(tree::find_repositories(root).repositories, std::vector<fs::path>{root / "outer"});
  const RepositorySearch searched =
      tree::find_repositories(root, tree::kMaxSearchDepth, tree::kMaxListed, tree::WorkTrees::searched);
  EXPECT_EQ(searched.repositories, inside);
  EXPECT_EQ(searched.gaps, std::vector<SearchGap>{});

  core::SizeCache sizes;
  auto measured = sizes.measure(root, core::CancellationToken(), core::size::CloneAware::yes);
  ASSERT_TRUE(measured);
  const auto noted = tree::measured_repositories(measured->report, measured->findings, root, tree::kMaxSearchDepth,
                                                 tree::kMaxListed, tree::WorkTrees::searched);
  ASSERT_TRUE(noted);
  EXPECT_EQ(*noted, searched);
  (void)outer;
}

}  // namespace repository_search_test
}  // namespace quorvel::safety
