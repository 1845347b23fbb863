#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "git_fixture.h"
#include "loop_mount.h"
#include "quorvel/core/exec.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/json.h"
#include "quorvel/core/text.h"
#include "testkit.h"
#include "worktree_fixture.h"

using namespace quorvel::core;
using namespace quorvel::core::git::discovery;
namespace fs = std::filesystem;
using quorvel::testkit::GitRepo;
using quorvel::testkit::TempDir;

namespace git_discovery_test {

// One tree of repositories in every state discovery tells apart, built once for the suite:
//   app/                  main worktree, remotes "origin" and "up.stream.mirror", a submodule,
//                         .claude/worktrees/x without .git
//   wt/feature            branch feature/x/y, locked
//   wt/detached           detached HEAD
//   wt/gone               folder deleted, admin folder kept
//   moved/here            was wt/moved, moved by hand
//   wt/pruned             admin folder removed, folder kept
//   wt/crossed            its .git file names feature's admin folder
//   copies/detached       a copy of wt/detached: its admin folder names the original
//   bare.git, bare-wt/one a bare repository and its worktree
//   d1/.../d7/deep        a repository at depth 7 (beyond the walk)
//   d1/.../d7/app-deep    a worktree of app at depth 7
//   bogus, garbled        .git files naming nothing known, and without "gitdir:"
//   hollow                an empty .git folder: git refuses to list its worktrees
//   libsrc/lib, libsrc/seed  where the submodule and the bare repository come from
class Zoo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir("quorvel-disc");
    root = new fs::path(fs::canonical(dir->path()));
    const fs::path& r = *root;
    auto lib = quorvel::testkit::repo_with_commit(r / "libsrc" / "lib");
    GitRepo app = quorvel::testkit::repo_with_commit(r / "app");
    app.git({"remote", "add", "origin", (r / "origin.git").string()});
    app.git({"remote", "add", "up.stream.mirror", "https://user:t0ken@example.com/org/app.git?private_token=abc"});
    quorvel::testkit::add_submodule(app, lib.path(), "vendor/lib");
    app.add_worktree(r / "wt" / "feature", "feature/x/y");
    app.git({"worktree", "lock", "--reason", "agent at work", (r / "wt" / "feature").string()});
    app.add_worktree(r / "wt" / "detached", "");
    app.add_worktree(r / "wt" / "gone", "gone");
    fs::remove_all(r / "wt" / "gone");
    app.add_worktree(r / "wt" / "moved", "moved");
    fs::create_directories(r / "moved");
    fs::rename(r / "wt" / "moved", r / "moved" / "here");
    app.add_worktree(r / "wt" / "pruned", "pruned");
    quorvel::testkit::drop_admin(r / "wt" / "pruned");
    app.add_worktree(r / "wt" / "crossed", "crossed");
    quorvel::testkit::write_file(r / "wt" / "crossed" / ".git",
                                 "gitdir: " + quorvel::testkit::admin_dir_of(r / "wt" / "feature").string() + "\n");
    fs::create_directories(r / "copies");
    fs::copy(r / "wt" / "detached", r / "copies" / "detached", fs::copy_options::recursive);
    fs::create_directories(r / "app" / ".claude" / "worktrees" / "x");
    quorvel::testkit::write_file(r / "app" / ".claude" / "worktrees" / "x" / "notes.md", "wip\n");

    GitRepo bare = GitRepo::init_bare(r / "bare.git");
    GitRepo seed = quorvel::testkit::repo_with_commit(r / "libsrc" / "seed");
    seed.git({"push", "-q", bare.path().string(), "main"});
    bare.add_worktree(r / "bare-wt" / "one", "one", "main");

    fs::path d7 = r / "d1" / "d2" / "d3" / "d4" / "d5" / "d6" / "d7";
    quorvel::testkit::repo_with_commit(d7 / "deep");
    app.add_worktree(d7 / "app-deep", "deep");

    quorvel::testkit::write_file(r / "bogus" / ".git", "gitdir: /nonexistent/place\n");
    quorvel::testkit::write_file(r / "garbled" / ".git", "hello\n");
    fs::create_directories(r / "hollow" / ".git");

    scope = new ScanScope();
    (void)scope->add_root(r);
    auto d = discover({r}, *scope, DiscoveryOptions::defaults(), CancellationToken());
    if (!d) FAIL() << d.error().message();
    found = new Discovery(std::move(d).value());
  }
  static void TearDownTestSuite() {
    delete found;
    delete scope;
    delete root;
    delete dir;
  }

  static const DiscoveredWorktree* worktree(const fs::path& rel) {
    for (const auto& w : found->worktrees) {
      if (w.worktree.path == *root / rel) return &w;
    }
    return nullptr;
  }
  static const DiscoveredRepository* repository(const fs::path& rel) {
    for (const auto& r : found->repositories) {
      if (r.repository.path == *root / rel) return &r;
    }
    return nullptr;
  }

  static TempDir* dir;
  static fs::path* root;
  static ScanScope* scope;
  static Discovery* found;
};

TempDir* Zoo::dir = nullptr;
fs::path* Zoo::root = nullptr;
ScanScope* Zoo::scope = nullptr;
Discovery* Zoo::found = nullptr;

}  // namespace
using namespace git_discovery_test;

TEST_F(Zoo, EachWorktreeGetsItsLinkState) {
  struct Case {
    const char* rel;
    LinkState state;
    bool has_admin;
  };
  const Case cases[] = {
      {"app", LinkState::healthy, false},
      {"wt/feature", LinkState::healthy, true},
      {"wt/detached", LinkState::healthy, true},
      {"wt/gone", LinkState::missing_directory, true},
      {"wt/moved", LinkState::missing_directory, true},  // git still lists the old place
      // Found by the walk; its admin names wt/moved, now gone, which git would prune: the link is
      // broken until a repair points the admin at the new place.
      {"moved/here", LinkState::broken_backlink, true},
      {"wt/pruned", LinkState::unregistered, false},
      {"wt/crossed", LinkState::broken_backlink, true},
      {"copies/detached", LinkState::broken_backlink, true},
      {"app/.claude/worktrees/x", LinkState::unregistered, false},
      {"bare-wt/one", LinkState::healthy, true},
      {"d1/d2/d3/d4/d5/d6/d7/app-deep", LinkState::healthy, true},
      {"libsrc/lib", LinkState::healthy, false},
      {"libsrc/seed", LinkState::healthy, false},
  };
  for (const auto& c : cases) {
    const auto* w = worktree(c.rel);
    ASSERT_NE(w, nullptr) << c.rel;
    EXPECT_EQ(w->worktree.link_state, c.state) << c.rel;
    EXPECT_EQ(w->admin_dir.has_value(), c.has_admin) << c.rel;
    EXPECT_TRUE(w->in_scope || c.state == LinkState::missing_directory) << c.rel;
  }
  EXPECT_EQ(found->worktrees.size(), std::size(cases));
}

TEST_F(Zoo, ListedWorktreesCarryGitsRecord) {
  const auto* main = worktree("app");
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(main->worktree.is_main);
  EXPECT_EQ(main->worktree.branch, "main");
  EXPECT_EQ(main->common_dir, *root / "app" / ".git");
  EXPECT_EQ(main->worktree.identity, fs_identity::identify(*root / "app")->id);

  const auto* feature = worktree("wt/feature");
  EXPECT_FALSE(feature->worktree.is_main);
  EXPECT_EQ(feature->worktree.branch, "feature/x/y");  // only refs/heads/ goes
  EXPECT_EQ(feature->worktree.locked, "agent at work");
  EXPECT_EQ(feature->worktree.repository, *root / "app");
  EXPECT_EQ(feature->admin_dir, *root / "app" / ".git" / "worktrees" / "feature");
  EXPECT_EQ(feature->worktree.head, main->worktree.head);
  EXPECT_TRUE(feature->worktree.attributions.empty());
  EXPECT_FALSE(feature->worktree.git);

  const auto* detached = worktree("wt/detached");
  EXPECT_TRUE(detached->worktree.detached);
  EXPECT_EQ(detached->worktree.branch, std::nullopt);
  EXPECT_EQ(detached->worktree.locked, std::nullopt);

  EXPECT_EQ(worktree("wt/gone")->worktree.identity, std::nullopt);
}

TEST_F(Zoo, UnlistedWorktreesPointAtTheirRepository) {
  const auto* pruned = worktree("wt/pruned");
  EXPECT_EQ(pruned->worktree.repository, *root / "app");
  EXPECT_EQ(pruned->common_dir, *root / "app" / ".git");
  EXPECT_EQ(pruned->worktree.head, std::nullopt);

  const auto* agent = worktree("app/.claude/worktrees/x");
  EXPECT_EQ(agent->worktree.repository, *root / "app");
  EXPECT_EQ(agent->common_dir, *root / "app" / ".git");

  const auto* moved = worktree("moved/here");
  EXPECT_FALSE(moved->worktree.is_main);
  EXPECT_EQ(moved->worktree.repository, *root / "app");
  EXPECT_EQ(moved->admin_dir, *root / "app" / ".git" / "worktrees" / "moved");

  // The copy keeps the admin folder it names, which still belongs to the original.
  const auto* copy = worktree("copies/detached");
  EXPECT_EQ(copy->admin_dir, worktree("wt/detached")->admin_dir);
  EXPECT_EQ(copy->common_dir, *root / "app" / ".git");
  EXPECT_EQ(worktree("wt/detached")->worktree.link_state, LinkState::healthy);
}

TEST_F(Zoo, RepositoriesAreListedOnceWithTheirRemotes) {
  // app is reached through its own folder and through the common folder of every worktree.
  EXPECT_EQ(std::ranges::count_if(found->repositories,
                                  [](const auto& r) { return r.repository.git_dir == *root / "app" / ".git"; }),
            1);
  const auto* app = repository("app");
  ASSERT_NE(app, nullptr);
  EXPECT_FALSE(app->bare);
  EXPECT_TRUE(app->in_scope);
  EXPECT_EQ(app->repository.remotes,
            (std::vector<Remote>{{"origin", (*root / "origin.git").string()},
                                 {"up.stream.mirror", "https://example.com/org/app.git"}}));

  const auto* bare = repository("bare.git");
  ASSERT_NE(bare, nullptr);
  EXPECT_TRUE(bare->bare);
  EXPECT_EQ(bare->repository.git_dir, *root / "bare.git");
  const auto* one = worktree("bare-wt/one");
  EXPECT_FALSE(one->worktree.is_main);
  EXPECT_EQ(one->worktree.repository, *root / "bare.git");

  EXPECT_EQ(repository("d1/d2/d3/d4/d5/d6/d7/deep"), nullptr);  // below the walk's depth
  EXPECT_EQ(found->submodules, (std::vector<fs::path>{*root / "app" / "vendor" / "lib"}));
}

TEST_F(Zoo, BadGitFilesAndFailedListsBecomeIssues) {
  std::vector<std::pair<fs::path, std::string>> issues;
  for (const auto& i : found->issues) {
    EXPECT_EQ(i.kind, IssueKind::other);
    issues.emplace_back(i.path, i.message.substr(0, 40));
  }
  std::ranges::sort(issues);
  EXPECT_EQ(issues, (std::vector<std::pair<fs::path, std::string>>{
                        {*root / "bogus" / ".git", "unrecognized .git file pointing to /none"},
                        {*root / "garbled" / ".git", "unreadable .git file"},
                        {*root / "hollow", "git worktree list failed: fatal: not a g"},
                    }));
  EXPECT_EQ(repository("hollow"), nullptr);
  EXPECT_EQ(worktree("hollow"), nullptr);
}

TEST_F(Zoo, NarrowRunFindsOneWorktreeAsTheExecutorAsks) {
  DiscoveryOptions options = DiscoveryOptions::defaults();
  options.max_depth = 0;
  auto d = discover({*root / "app", *root / "wt" / "feature"}, *scope, options, CancellationToken());
  ASSERT_TRUE(d) << d.error().message();
  auto it = std::ranges::find_if(d->worktrees, [](const auto& w) { return w.worktree.path == *root / "wt" / "feature"; });
  ASSERT_NE(it, d->worktrees.end());
  EXPECT_EQ(*it, *worktree("wt/feature"));
  EXPECT_TRUE(d->submodules.empty());
  // The agents' folder is looked at whatever the depth.
  EXPECT_TRUE(std::ranges::any_of(d->worktrees, [](const auto& w) {
    return w.worktree.path == *root / "app" / ".claude" / "worktrees" / "x" &&
           w.worktree.link_state == LinkState::unregistered;
  }));
}

TEST_F(Zoo, ScopeAndRootsAreRespected) {
  ScanScope narrow;
  ASSERT_TRUE(narrow.add_root(*root / "app"));
  auto d = discover({*root / "app"}, narrow, DiscoveryOptions::defaults(), CancellationToken());
  ASSERT_TRUE(d);
  auto feature = std::ranges::find_if(d->worktrees, [](const auto& w) { return w.worktree.path == *root / "wt" / "feature"; });
  ASSERT_NE(feature, d->worktrees.end());
  EXPECT_FALSE(feature->in_scope);
  EXPECT_TRUE(d->worktrees.front().in_scope);

  TempDir links;
  links.symlink("app-link", *root / "app");
  auto via_link = discover({links / "app-link", links / "missing"}, narrow, DiscoveryOptions::defaults(), CancellationToken());
  ASSERT_TRUE(via_link);
  EXPECT_TRUE(via_link->repositories.empty());
  EXPECT_TRUE(via_link->worktrees.empty());
  EXPECT_TRUE(via_link->issues.empty());

  CancellationToken cancelled;
  cancelled.cancel();
  auto stopped = discover({*root}, narrow, DiscoveryOptions::defaults(), cancelled);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), Error::Kind::cancelled);
}

TEST(Discovery, SkipListAndUnreadableFolders) {
  TempDir dir;
  fs::path r = fs::canonical(dir.path());
  quorvel::testkit::repo_with_commit(r / "node_modules" / "pkg");
  quorvel::testkit::repo_with_commit(r / "proj");
  fs::create_directories(r / "locked" / "inner");
  ::chmod((r / "locked").c_str(), 0);
  std::string seen = quorvel::testkit::run_without_dac_override([&] {
    ScanScope scope;
    auto d = discover({r}, scope, DiscoveryOptions::defaults(), CancellationToken());
    if (!d) return d.error().message();
    std::string out;
    for (const auto& repo : d->repositories) out += repo.repository.path.filename().string() + ";";
    for (const auto& i : d->issues) {
      out += i.path.filename().string() + (i.kind == IssueKind::permission_denied ? " denied" : " other") + ";";
    }
    return out;
  });
  ::chmod((r / "locked").c_str(), 0755);
  EXPECT_EQ(seen, "proj;locked denied;");
}

TEST(Discovery, RemoteUrlsLoseUserInformationAndQuery) {
  struct Case {
    const char* url;
    const char* kept;
  };
  const Case cases[] = {
      {"https://user:tok@github.com/o/r.git", "https://github.com/o/r.git"},
      {"https://ghp_abc@github.com/o/r.git?x=1#frag", "https://github.com/o/r.git#frag"},
      {"ssh://git@host:22/o/r", "ssh://host:22/o/r"},
      {"https://host/a@b/r.git", "https://host/a@b/r.git"},
      {"git@github.com:o/r.git", "git@github.com:o/r.git"},
      {"/srv/git/r.git", "/srv/git/r.git"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_url_secrets(c.url), c.kept) << c.url;
}

TEST(Discovery, GitEntryKinds) {
  TempDir dir;
  fs::path r = fs::canonical(dir.path());
  quorvel::testkit::write_file(r / "sep" / ".git", "gitdir: ../sep-store\n");
  fs::create_directories(r / "sep-store");
  quorvel::testkit::write_file(r / "sub" / ".git", "gitdir: ../repo/.git/modules/sub\n");
  quorvel::testkit::write_file(r / "lost" / ".git", "gitdir: /gone/repo/.git/worktrees/lost\n");
  fs::create_directories(r / "link");
  fs::create_directory_symlink(r / "sep-store", r / "link" / ".git");

  auto sep = inspect_git_entry(r / "sep");
  ASSERT_TRUE(sep);
  EXPECT_TRUE(std::holds_alternative<GitEntry::RepositoryFolder>(sep->kind));
  ASSERT_TRUE(inspect_git_entry(r / "sub"));
  EXPECT_TRUE(std::holds_alternative<GitEntry::Submodule>(inspect_git_entry(r / "sub")->kind));
  auto lost = inspect_git_entry(r / "lost");
  ASSERT_TRUE(lost);
  auto* linked = std::get_if<GitEntry::LinkedWorktree>(&lost->kind);
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(linked->admin, "/gone/repo/.git/worktrees/lost");
  EXPECT_EQ(common_dir_of_admin(linked->admin), fs::path("/gone/repo/.git"));
  EXPECT_FALSE(inspect_git_entry(r / "link"));  // a link is never followed
  EXPECT_FALSE(inspect_git_entry(r / "nothing"));
}

TEST(Discovery, WalkExaminesDepthSixButListsNoDeeper) {
  TempDir dir;
  fs::path r = fs::canonical(dir.path());
  GitRepo::init(r / "a1" / "a2" / "a3" / "a4" / "a5" / "six");
  GitRepo::init(r / "b1" / "b2" / "b3" / "b4" / "b5" / "b6" / "seven");
  ScanScope scope;
  auto d = discover({r}, scope, DiscoveryOptions::defaults(), CancellationToken());
  ASSERT_TRUE(d) << d.error().message();
  std::vector<fs::path> found;
  for (const auto& repo : d->repositories) found.push_back(repo.repository.path);
  EXPECT_EQ(found, (std::vector<fs::path>{r / "a1" / "a2" / "a3" / "a4" / "a5" / "six"}));
  EXPECT_TRUE(d->issues.empty());
}

// A folder whose name is not UTF-8 was passed over with an issue, and every repository below it
// was missing from the report. Its bytes are a path like any other.
TEST(Discovery, FolderNamesThatAreNotUtf8AreWalked) {
  TempDir dir;
  fs::path r = fs::canonical(dir.path());
  GitRepo::init(r / "caf\xe9");
  GitRepo::init(r / "\xff-odd" / "hidden");
  ScanScope scope;
  ASSERT_TRUE(scope.add_root(r));
  auto d = discover({r}, scope, DiscoveryOptions::defaults(), CancellationToken());
  ASSERT_TRUE(d) << d.error().message();
  std::vector<fs::path> found;
  for (const auto& repo : d->repositories) found.push_back(repo.repository.path);
  std::ranges::sort(found);
  EXPECT_EQ(found, (std::vector<fs::path>{r / "caf\xe9", r / "\xff-odd" / "hidden"}));
  for (const auto& w : d->worktrees) EXPECT_TRUE(w.in_scope) << text::quoted(w.worktree.path.native());
  EXPECT_TRUE(d->issues.empty());
}

// Linked worktrees whose repository no walk or list reaches: what is left of the link decides.
TEST(Discovery, UnlistedWorktreeWithoutItsRepository) {
  TempDir dir;
  fs::path r = fs::canonical(dir.path());
  // The administrative folder is still there, but its common folder is gone.
  quorvel::testkit::write_file(r / "orphan" / ".git", "gitdir: " + (r / "store" / "worktrees" / "a").string() + "\n");
  quorvel::testkit::write_file(r / "store" / "worktrees" / "a" / "commondir", "../../lost\n");
  // Administrative folder and repository both gone.
  quorvel::testkit::write_file(r / "stray" / ".git", "gitdir: " + (r / "vanished" / ".git" / "worktrees" / "b").string() + "\n");

  ScanScope scope;
  ASSERT_TRUE(scope.add_root(r));
  auto d = discover({r}, scope, DiscoveryOptions::defaults(), CancellationToken());
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_TRUE(d->repositories.empty());
  EXPECT_TRUE(d->issues.empty());
  ASSERT_EQ(d->worktrees.size(), 2u);
  for (const auto& w : d->worktrees) {
    EXPECT_EQ(w.worktree.link_state, LinkState::missing_repository) << w.worktree.path;
    EXPECT_EQ(w.worktree.repository, std::nullopt) << w.worktree.path;
    EXPECT_FALSE(w.worktree.is_main);
    EXPECT_TRUE(w.in_scope);
    EXPECT_TRUE(w.worktree.identity);
    if (w.worktree.path == r / "orphan") {
      EXPECT_EQ(w.admin_dir, r / "store" / "worktrees" / "a");
      EXPECT_EQ(w.common_dir, r / "store" / "lost");
    } else {
      EXPECT_EQ(w.worktree.path, r / "stray");
      EXPECT_EQ(w.admin_dir, std::nullopt);
      EXPECT_EQ(w.common_dir, std::nullopt);
    }
  }
}

TEST(Discovery, CommonDirOfAdmin) {
  TempDir dir;
  fs::path r = fs::canonical(dir.path());
  fs::path admin = dir.dir("repo/.git/worktrees/w");
  struct Case {
    const char* name;
    const char* commondir;  // null: no file
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"relative, trimmed", "  ../..\n", r / "repo" / ".git"},
      {"absolute", "/elsewhere/.git\n", fs::path("/elsewhere/.git")},
      {"no file: the folder above worktrees", nullptr, r / "repo" / ".git"},
  };
  for (const auto& c : cases) {
    fs::remove(admin / "commondir");
    if (c.commondir) quorvel::testkit::write_file(admin / "commondir", c.commondir);
    EXPECT_EQ(common_dir_of_admin(admin), c.expected) << c.name;
  }
  EXPECT_EQ(common_dir_of_admin(dir.dir("plain/w")), std::nullopt);

  // A fifo in place of the file is not read: opening it would wait for a writer forever.
  fs::remove(admin / "commondir");
  ASSERT_EQ(::mkfifo((admin / "commondir").c_str(), 0600), 0);
  EXPECT_EQ(common_dir_of_admin(admin), r / "repo" / ".git");
}

// A worktree in the agents' folder that git no longer lists is found however deep it lies: the
// walk here looks at the repository folder alone.
TEST(Discovery, PrunedWorktreeInTheAgentsFolderBelowTheWalk) {
  TempDir dir;
  fs::path r = fs::canonical(dir.path());
  GitRepo app = quorvel::testkit::repo_with_commit(r / "app");
  fs::path pruned = r / "app" / ".claude" / "worktrees" / "p";
  app.add_worktree(pruned, "p");
  quorvel::testkit::drop_admin(pruned);
  ScanScope scope;
  ASSERT_TRUE(scope.add_root(r));
  DiscoveryOptions options = DiscoveryOptions::defaults();
  options.max_depth = 0;
  auto d = discover({r / "app"}, scope, options, CancellationToken());
  ASSERT_TRUE(d) << d.error().message();
  ASSERT_EQ(d->worktrees.size(), 2u);
  const auto& w = d->worktrees[1];
  EXPECT_EQ(w.worktree.path, pruned);
  EXPECT_EQ(w.worktree.link_state, LinkState::unregistered);
  EXPECT_EQ(w.worktree.repository, r / "app");
  EXPECT_EQ(w.common_dir, r / "app" / ".git");
  EXPECT_EQ(w.admin_dir, std::nullopt);
  EXPECT_TRUE(w.in_scope);
}

namespace git_discovery_test {

// Puts `folder` first on PATH for the life of the object.
class PathFirst {
 public:
  explicit PathFirst(const fs::path& folder) {
    const char* old = std::getenv("PATH");
    if (old) old_ = old;
    ::setenv("PATH", (folder.string() + ":" + old_.value_or("/usr/bin:/bin")).c_str(), 1);
  }
  ~PathFirst() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  PathFirst(const PathFirst&) = delete;
  PathFirst& operator=(const PathFirst&) = delete;

 private:
  std::optional<std::string> old_;
};

// The git program PATH finds now.
fs::path real_git() {
  std::string_view path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  while (!path.empty()) {
    auto colon = path.find(':');
    fs::path candidate = fs::path(std::string(path.substr(0, colon))) / "git";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    path = colon == std::string_view::npos ? std::string_view{} : path.substr(colon + 1);
  }
  throw std::runtime_error("no git on PATH");
}

// A folder holding an executable `git` shell script: `before`, then the real git.
std::unique_ptr<TempDir> git_wrapper(const std::string& before) {
  auto bin = std::make_unique<TempDir>("quorvel-gitwrap");
  fs::path script = bin->file("git", "#!/bin/sh\n" + before + "\nexec '" + real_git().string() + "' \"$@\"\n");
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  return bin;
}

std::vector<fs::path> repository_paths(const Discovery& d) {
  std::vector<fs::path> out;
  for (const auto& r : d.repositories) out.push_back(r.repository.path);
  return out;
}

}  // namespace
using namespace git_discovery_test;

// A repository deleted between the walk and git's turn used to stop the whole discovery with
// "failed to start `git`". The wrapper deletes it from the first repository's call; the
// victim's own call, should it start first, waits until its folder is gone.
TEST(DiscoveryFailures, RepositoryRemovedMidDiscoveryCostsOnlyItself) {
  TempDir dir;
  fs::path r = fs::canonical(dir.path());
  quorvel::testkit::repo_with_commit(r / "first" / "app");
  fs::path victim = quorvel::testkit::repo_with_commit(r / "victim").path();
  auto bin = git_wrapper("victim='" + victim.string() +
                         "'\n"
                         "if [ \"$(pwd -P 2>/dev/null)\" = \"$victim\" ]; then\n"
                         "  n=0; while [ -d \"$victim\" ] && [ $n -lt 2000 ]; do sleep 0.01; n=$((n+1)); done\n"
                         "else\n"
                         "  rm -rf \"$victim\"\n"
                         "fi");
  PathFirst path(bin->path());
  ScanScope scope;
  ASSERT_TRUE(scope.add_root(r));
  // Roots are walked in order, so the victim is the second repository git is asked about.
  auto d = discover({r / "first", victim}, scope, DiscoveryOptions::defaults(), CancellationToken());
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_FALSE(fs::exists(victim));
  EXPECT_EQ(repository_paths(*d), (std::vector<fs::path>{r / "first" / "app"}));
  ASSERT_EQ(d->worktrees.size(), 1u);
  EXPECT_EQ(d->worktrees[0].worktree.path, r / "first" / "app");
  ASSERT_EQ(d->issues.size(), 1u);
  EXPECT_EQ(d->issues[0].path, victim);
  EXPECT_NE(d->issues[0].kind, IssueKind::permission_denied) << d->issues[0].message;
}

// A bare repository reached through its worktree's `.git` file, whose own folder nobody may
// enter: the walk still sees it (its folder can be examined), git can't start in it.
TEST(DiscoveryFailures, RepositoryThatCannotBeEnteredCostsOnlyItself) {
  TempDir dir;
  fs::path r = fs::canonical(dir.path());
  GitRepo ok = quorvel::testkit::repo_with_commit(r / "ok");
  GitRepo bare = GitRepo::init_bare(r / "bare.git");
  ok.git({"push", "-q", bare.path().string(), "main"});
  bare.add_worktree(r / "wt", "one", "main");
  ASSERT_EQ(::chmod(bare.path().c_str(), 0), 0);
  std::string seen = quorvel::testkit::run_without_dac_override([&] {
    ScanScope scope;
    auto d = discover({r}, scope, DiscoveryOptions::defaults(), CancellationToken());
    if (!d) return d.error().message();
    std::string out;
    for (const auto& repo : d->repositories) out += repo.repository.path.filename().string() + ";";
    for (const auto& i : d->issues) {
      out += i.path.filename().string() + (i.kind == IssueKind::permission_denied ? " denied" : " other") + ";";
    }
    return out;
  });
  ::chmod(bare.path().c_str(), 0755);
  // Once for the walk, which can't list it, once for git, which can't start in it.
  EXPECT_EQ(seen, "ok;bare.git denied;bare.git denied;");
}

// A git that failed without a word (its repository's HEAD a FIFO it waited on until its
// time-out, a signal, a bare exit status) left the issue "git worktree list failed: " and
// nothing after it.
TEST(DiscoveryFailures, SilentGitFailuresSayHowGitEnded) {
  TempDir dir;
  fs::path r = fs::canonical(dir.path());
  quorvel::testkit::repo_with_commit(r / "fifo");
  fs::remove(r / "fifo/.git/HEAD");
  ASSERT_EQ(::mkfifo((r / "fifo/.git/HEAD").c_str(), 0600), 0);
  auto list = exec::git(r / "fifo").args({"worktree", "list", "--porcelain", "-z"});
  list.timeout = std::chrono::milliseconds(300);
  auto waited = list.run(CancellationToken());
  ASSERT_TRUE(waited) << waited.error().message();
  EXPECT_TRUE(waited->timed_out);
  EXPECT_EQ(exec::git_failure(*waited, list.timeout), "timed out after 300 ms");

  CommandOutput out;
  out.timed_out = true;
  out.stderr = "warning: slow\n";
  EXPECT_EQ(exec::git_failure(out, std::chrono::seconds(30)), "timed out after 30 s: warning: slow");

  quorvel::testkit::repo_with_commit(r / "killed");
  quorvel::testkit::repo_with_commit(r / "quiet");
  // The configuration fails too, so the list is not read from the repository's files; and the
  // settings outside the repositories fail, so each repository's configuration is asked of git.
  auto bin = git_wrapper("case \"$(pwd)\" in\n"
                         "  /) case \"$*\" in *'--show-scope'*) exit 1;; esac;;\n"
                         "  */killed) case \"$*\" in *'worktree list'*|*'config --list'*) kill -9 $$;; esac;;\n"
                         "  */quiet) case \"$*\" in *'worktree list'*|*'config --list'*) exit 3;; esac;;\n"
                         "  */unconfigured) case \"$*\" in *'config --list'*) echo 'fatal: bad config' >&2; exit 128;; esac;;\n"
                         "esac");
  quorvel::testkit::repo_with_commit(r / "unconfigured");
  PathFirst path(bin->path());
  ScanScope scope;
  ASSERT_TRUE(scope.add_root(r));
  auto d = discover({r / "killed", r / "quiet", r / "unconfigured"}, scope, DiscoveryOptions::defaults(),
                    CancellationToken());
  ASSERT_TRUE(d) << d.error().message();
  ASSERT_EQ(d->issues.size(), 3u);
  EXPECT_EQ(d->issues[0].message, "git worktree list failed: ended by signal 9");
  EXPECT_EQ(d->issues[1].message, "git worktree list failed: exit status 3");
  // Without its configuration the repository is still listed, from git's own worktree list.
  EXPECT_EQ(d->issues[2].message, "git config failed: fatal: bad config");
  ASSERT_EQ(d->repositories.size(), 1u);
  EXPECT_EQ(d->repositories[0].repository.path, r / "unconfigured");
  ASSERT_EQ(d->worktrees.size(), 1u);
}

// The configuration of each repository is read from its files, git asked once for the settings
// outside them; a repository whose file includes another is asked of git itself.
TEST(DiscoveryFailures, ConfigurationReadFromFilesAsksGitOnlyWhereTheyCantTell) {
  TempDir dir;
  fs::path r = fs::canonical(dir.path());
  quorvel::testkit::repo_with_commit(r / "plain").git({"remote", "add", "origin", "https://example.com/plain.git"});
  GitRepo included = quorvel::testkit::repo_with_commit(r / "included");
  quorvel::testkit::write_file(r / "more.conf", "[remote \"up\"]\n\turl = https://example.com/up.git\n");
  included.git({"config", "include.path", (r / "more.conf").string()});
  const fs::path log = r / "calls.log";
  auto bin = git_wrapper("case \"$*\" in *'config --list'*) echo \"$(pwd) $*\" >> '" + log.string() + "';; esac");
  PathFirst path(bin->path());
  ScanScope scope;
  ASSERT_TRUE(scope.add_root(r));
  auto d = discover({r}, scope, DiscoveryOptions::defaults(), CancellationToken());
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_TRUE(d->issues.empty());
  ASSERT_EQ(d->repositories.size(), 2u);
  for (const auto& repo : d->repositories) {
    const std::string url = repo.repository.path == r / "plain" ? "https://example.com/plain.git" : "https://example.com/up.git";
    ASSERT_EQ(repo.repository.remotes.size(), 1u) << repo.repository.path;
    EXPECT_EQ(repo.repository.remotes[0].url, url);
  }
  const std::string calls = quorvel::testkit::read_file(log);
  EXPECT_TRUE(calls.starts_with("/ ") && calls.find("config --list -z --show-scope\n") != std::string::npos) << calls;
  EXPECT_NE(calls.find("\n" + (r / "included").string() + " "), std::string::npos) << calls;
  EXPECT_EQ(calls.find((r / "plain").string() + " "), std::string::npos) << calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 2) << calls;
}

// A git that can't be started stopped the whole discovery, so the report failed: each
// repository now costs itself, named in an issue that says why.
TEST(DiscoveryFailures, MissingGitIsAnIssuePerRepository) {
  TempDir dir;
  fs::path r = fs::canonical(dir.path());
  quorvel::testkit::repo_with_commit(r / "app");
  quorvel::testkit::repo_with_commit(r / "lib");
  TempDir empty;
  std::optional<std::string> old;
  if (const char* p = std::getenv("PATH")) old = p;
  ::setenv("PATH", empty.path().c_str(), 1);
  ScanScope scope;
  auto d = discover({r}, scope, DiscoveryOptions::defaults(), CancellationToken());
  if (old) ::setenv("PATH", old->c_str(), 1);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_TRUE(d->repositories.empty());
  std::vector<fs::path> named;
  for (const auto& issue : d->issues) {
    named.push_back(issue.path);
    EXPECT_EQ(issue.message, "git could not be started: No such file or directory (os error 2)");
  }
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, (std::vector<fs::path>{r / "app", r / "lib"}));
}

// A bind mount shares its file system's device number: told apart by device alone, the walk
// entered it and reported the repository it shows.
TEST(DiscoveryWalk, BindMountIsNotEntered) {
  TempDir dir;
  fs::path r = fs::canonical(dir.path());
  quorvel::testkit::repo_with_commit(r / "proj");
  TempDir elsewhere;
  quorvel::testkit::repo_with_commit(elsewhere / "inside");
  fs::path view = dir.dir("view");
  std::string why;
  auto bind = quorvel::testkit::BindMount::make(elsewhere.path(), view, &why);
  if (!bind) GTEST_SKIP() << why;
  ASSERT_TRUE(fs::exists(view / "inside" / ".git"));
  ScanScope scope;
  auto d = discover({r}, scope, DiscoveryOptions::defaults(), CancellationToken());
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(repository_paths(*d), (std::vector<fs::path>{r / "proj"}));
  EXPECT_TRUE(d->issues.empty());
  // Named as a root, the mounted folder is walked as any root is.
  auto direct = discover({view}, scope, DiscoveryOptions::defaults(), CancellationToken());
  ASSERT_TRUE(direct);
  EXPECT_EQ(repository_paths(*direct), (std::vector<fs::path>{view / "inside"}));
}

// Git keeps paths as raw bytes: a line feed inside a `.git` file's path, or a name that is not
// UTF-8, read back lossily or cut at the first line, broke the link git itself follows.
TEST(DiscoveryNames, LineFeedsAndBytesThatAreNotUtf8KeepTheirLink) {
  TempDir dir;
  fs::path r = fs::canonical(dir.path());
  fs::path parent = r / "a\nb";
  GitRepo app = quorvel::testkit::repo_with_commit(parent / "app");
  app.add_worktree(parent / "wt", "lf");         // its .git file's path holds a line feed
  app.add_worktree(parent / "x\ny", "lf-name");  // and here its admin folder's name too
  app.add_worktree(r / "wt-\xff", "odd");        // git lists it, and the walk finds it too
  ScanScope scope;
  ASSERT_TRUE(scope.add_root(r));
  auto d = discover({r}, scope, DiscoveryOptions::defaults(), CancellationToken());
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_TRUE(d->issues.empty());
  EXPECT_EQ(repository_paths(*d), (std::vector<fs::path>{parent / "app"}));
  std::vector<fs::path> paths;
  for (const auto& w : d->worktrees) {
    paths.push_back(w.worktree.path);
    EXPECT_EQ(w.worktree.link_state, LinkState::healthy) << text::quoted(w.worktree.path.native());
    if (w.worktree.is_main) continue;
    EXPECT_EQ(w.admin_dir, quorvel::testkit::admin_dir_of(w.worktree.path)) << text::quoted(w.worktree.path.native());
  }
  std::ranges::sort(paths);
  EXPECT_EQ(paths, (std::vector<fs::path>{parent / "app", parent / "wt", parent / "x\ny", r / "wt-\xff"}));
}
