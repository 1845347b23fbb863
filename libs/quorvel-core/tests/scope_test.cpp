/*
 * Checks ScanScope, which holds the root folders of a scan and answers which of them a path
 * belongs to. Each test starts with a fresh temporary folder and an empty scope, adds roots, then
 * asks root_for and contains, whose answers must agree. A path is judged by where it really leads,
 * so it has to exist and be reachable.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "loop_mount.h"
#include "quorvel/core/scope.h"
#include "testkit.h"

using namespace quorvel::core;
using quorvel::testkit::TempDir;
namespace fs = std::filesystem;

class ScanScopeTest : public ::testing::Test {
 protected:
  ScopeRoot add(const fs::path& p) {
    auto r = scope.add_root(p);
    // A fatal ASSERT can't be used in a function that returns a value, so a failed add is recorded
    // here and an empty ScopeRoot goes back.
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : ScopeRoot{};
  }
  // The root `root_for` answers, by its canonical path; empty when there is none. Checks that
  // `contains` agrees every time.
  fs::path root_of(const fs::path& p) {
    const ScopeRoot* root = scope.root_for(p);
    EXPECT_EQ(scope.contains(p), root != nullptr) << p;
    return root ? root->path : fs::path();
  }
  TempDir t;
  ScanScope scope;
};

TEST_F(ScanScopeTest, RootIsStoredCanonicalWithItsIdentity) {
  t.dir("projects");
  t.symlink("alias", t / "projects");
  const ScopeRoot root = add(t / "alias/./");
  EXPECT_EQ(root.path, fs::canonical(t / "projects"));
  EXPECT_EQ(root.id, fs_identity::identify(t / "projects")->id);
}

TEST_F(ScanScopeTest, SameFolderByAnotherWayIsNotAddedTwice) {
  const auto projects = t.dir("projects");
  t.dir("projects/sub");
  t.symlink("alias", projects);
  const ScopeRoot first = add(projects);
  // Adding a folder that is already held succeeds and answers with the existing root, so a caller
  // can't tell it from a first add.
  EXPECT_EQ(add(t / "alias"), first);
  EXPECT_EQ(add(projects.string() + "/sub/.."), first);
  EXPECT_EQ(scope.roots().size(), 1u);
}

TEST_F(ScanScopeTest, AddRootFailures) {
  auto relative = scope.add_root("projects");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message(), "path must be absolute: projects");
  const fs::path missing = t / "gone/./x";
  auto r = scope.add_root(missing);
  ASSERT_FALSE(r);
  // The message quotes the path as it was given, with gone/./x not tidied.
  EXPECT_EQ(r.error().message(), "I/O error at " + missing.string() + ": No such file or directory (os error 2)");
  EXPECT_TRUE(scope.empty());
}

TEST_F(ScanScopeTest, InnermostRootAnswersAndContainsAgrees) {
  const auto outer = t.dir("outer");
  const auto inner = t.dir("outer/a/inner");
  t.file("outer/a/inner/deep/file", "x");
  t.file("outer/a/other", "x");
  t.dir("elsewhere");
  add(outer);
  add(inner);
  const auto outer_c = fs::canonical(outer);
  const auto inner_c = fs::canonical(inner);
  // deep/file lies under both roots and the inner one answers, although outer was added first.
  // outer/missing is under a root by its text but doesn't exist, so it gets none.
  const std::pair<fs::path, fs::path> cases[] = {
      {inner / "deep/file", inner_c},
      {inner, inner_c},
      {outer / "a/other", outer_c},
      {outer, outer_c},
      {t / "elsewhere", {}},
      {t / "outer/missing", {}},
      {"outer/a", {}},  // relative: never in scope
      {"/", {}},
  };
  for (const auto& [p, root] : cases) EXPECT_EQ(root_of(p), root) << p;
}

TEST_F(ScanScopeTest, LinkIntoTheScopeIsJudgedByWhereItLeads) {
  const auto root = t.dir("root");
  t.dir("root/kept");
  t.dir("outside");
  add(root);
  t.symlink("root/escape", t / "outside");
  t.symlink("into", t / "root/kept");
  // By its text escape is inside the root and into is outside; the answers are the other way round
  // because links are followed first.
  EXPECT_EQ(root_of(t / "root/escape"), fs::path());
  EXPECT_EQ(root_of(t / "into"), fs::canonical(root));
}

// A bind mount shows one folder under a second path that resolving links does not join:
// only the identity says it is the same folder.
TEST_F(ScanScopeTest, OneFolderMountedTwiceIsOneRootMatchedByIdentity) {
  const auto projects = t.dir("projects");
  t.file("projects/app/main.c", "x");
  const auto view = t.dir("view");
  std::string why;
  auto bind = quorvel::testkit::BindMount::make(projects, view, &why);
  if (!bind) GTEST_SKIP() << why;
  const ScopeRoot first = add(projects);
  EXPECT_EQ(add(view), first);  // the first root's path stays
  EXPECT_EQ(scope.roots().size(), 1u);
  // Resolving view doesn't lead to projects, so the root is found by the identity of a folder
  // above main.c.
  EXPECT_EQ(root_of(view / "app/main.c"), fs::canonical(projects));
  EXPECT_EQ(root_of(view), fs::canonical(projects));
}

TEST_F(ScanScopeTest, EmptyScopeHasNoRoot) {
  EXPECT_EQ(root_of(t.path()), fs::path());
  EXPECT_EQ(root_of("/"), fs::path());
}

TEST_F(ScanScopeTest, UnreadableParentMeansNoRoot) {
  const auto root = t.dir("root");
  const auto inside = t.file("root/locked/file", "x");
  add(root);
  ::chmod((t / "root/locked").c_str(), 0);
  // The file's text lies under the root, but a path that can't be resolved is left out of scope.
  // Root would get past mode 0, so the check runs without that privilege.
  const std::string seen = quorvel::testkit::run_without_dac_override(
      [&] { return scope.contains(inside) ? std::string("in scope") : std::string("no root"); });
  ::chmod((t / "root/locked").c_str(), 0700);
  EXPECT_EQ(seen, "no root");
}
