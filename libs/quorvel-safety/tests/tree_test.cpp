// The tree walk on real temporary trees: git data, dependency folders, valuable names, volumes
// mounted inside, unreadable parts, times, and hostile shapes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "git_fixture.h"
#include "loop_mount.h"
#include "mount_namespace.h"
#include "quorvel/core/time.h"
#include "quorvel/safety/tree.h"
#include "testkit.h"

namespace quorvel::safety {
namespace tree_test {

namespace fs = std::filesystem;
using testkit::TempDir;

// Makes the folders of `rel` below `base` one by one through descriptors, so the whole path may
// be longer than the system takes in one call.
void make_deep(const fs::path& base, const fs::path& rel) {
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const auto& name : rel) {
    ::mkdirat(fd, name.c_str(), 0755);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  ::close(fd);
}

constexpr std::int64_t kOld = 1'600'000'000;  // seconds; every fixture entry starts this old

class TreeTest : public ::testing::Test {
 protected:
  // Gives every entry below the folder (the folder too) the same old time, so a test sets only
  // the times it is about.
  void age_everything() {
    for (auto it = fs::recursive_directory_iterator(tmp_.path()); it != fs::recursive_directory_iterator(); ++it) {
      testkit::set_mtime(it->path(), kOld);
    }
    testkit::set_mtime(tmp_.path(), kOld);
  }
  TreeFacts walk(const fs::path& rel = {}) { return tree::inspect_tree(rel.empty() ? tmp_.path() : tmp_ / rel); }

  TempDir tmp_;
};

TEST(TreeThirdParty, Names) {
  for (const char* yes : {"venv", "Pods", ".venv", "target", ".build", "checkouts", "__pycache__", "XCBuildData",
                          "node_modules", "SourcePackages", "Index.noindex", "x.noindex", "ModuleCache.noindex", ".noindex"}) {
    EXPECT_TRUE(tree::is_third_party(yes)) << yes;
  }
  for (const char* no : {"noindex", "Node_Modules", "pods", "build", "target2", "", "x.noindex/"}) {
    EXPECT_FALSE(tree::is_third_party(no)) << no;
  }
}

TEST_F(TreeTest, GitFolderAndGitFile) {
  tmp_.dir("repo/.git/objects");
  tmp_.file("repo/.git/config", "x");
  tmp_.file("repo/sub/wt/.git", "gitdir: /elsewhere\n");
  tmp_.symlink("linked/.git", tmp_ / "repo/.git");
  const auto facts = walk();
  auto sorted = facts.git_dirs;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<fs::path>{tmp_ / "linked", tmp_ / "repo", tmp_ / "repo/sub/wt"}));
  EXPECT_EQ(facts.git_links, std::vector<fs::path>{tmp_ / "repo/sub/wt"});
  EXPECT_TRUE(facts.mounts.empty());
  EXPECT_EQ(facts.errors, 0u);
  EXPECT_FALSE(facts.truncated);
}

// The fault: a git directory without a ".git" (a bare clone) was walked as a plain folder and
// reported as nothing.
TEST_F(TreeTest, AGitDirectoryIsGitDataWhateverItsName) {
  testkit::GitRepo::lone_bare_clone(tmp_ / "mirrors/app.git");
  tmp_.file("mirrors/app.git/info/.env", "never walked");
  testkit::GitRepo::lone_bare_clone(tmp_ / "node_modules/pkg.git");
  // A folder that only holds the names is walked as any other.
  tmp_.file("notes/HEAD", "see the docs\n");
  tmp_.dir("notes/objects");
  tmp_.dir("notes/refs");
  tmp_.file("notes/.env", "x");
  const auto facts = walk();
  EXPECT_EQ(facts.git_dirs, std::vector<fs::path>{tmp_ / "mirrors/app.git"});
  EXPECT_TRUE(facts.git_links.empty());
  ASSERT_EQ(facts.valuable.size(), 1u);
  EXPECT_EQ(facts.valuable[0].path, tmp_ / "notes/.env");
  EXPECT_EQ(facts.errors, 0u);
  // The starting folder itself.
  EXPECT_EQ(walk("mirrors/app.git").git_dirs, std::vector<fs::path>{tmp_ / "mirrors/app.git"});
}

TEST_F(TreeTest, DependencyFoldersReportNothingInside) {
  tmp_.dir("node_modules/pkg/.git");
  tmp_.file("node_modules/pkg/.env", "SECRET=1");
  tmp_.dir("app/Build/sub/.git");
  tmp_.dir("app/Index.noindex");
  tmp_.file("app/Build/id_rsa", "k");
  tmp_.dir("cargo/registry/x/.git");
  tmp_.dir("cargo/.package-cache");
  // A "Build" without its Xcode companion is an ordinary folder.
  tmp_.dir("plain/Build/.git");
  tmp_.file("plain/Build/.env", "x");
  const auto facts = walk();
  EXPECT_EQ(facts.git_dirs, std::vector<fs::path>{tmp_ / "plain/Build"});
  ASSERT_EQ(facts.valuable.size(), 1u);
  EXPECT_EQ(facts.valuable[0], (ValuableEntry{tmp_ / "plain/Build/.env", "environment secrets"}));

  // A starting folder that is itself a dependency folder.
  EXPECT_TRUE(walk("node_modules").git_dirs.empty());
}

TEST_F(TreeTest, AtMostTwentyValuableEntries) {
  for (int i = 0; i < 25; ++i) tmp_.file("keys/k" + std::to_string(i) + ".pem", "x");
  const auto facts = walk();
  EXPECT_EQ(facts.valuable.size(), tree::kMaxValuable);
  for (const auto& v : facts.valuable) EXPECT_EQ(v.reason, "key or certificate");
}

TEST_F(TreeTest, NewestTimeIncludesFutureAndExcludesTheStart) {
  tmp_.file("a/b/old.txt", "x");
  tmp_.file("c.txt", "x");
  age_everything();
  EXPECT_EQ(walk().newest_ms, kOld * 1000);

  testkit::set_mtime(tmp_.path(), kOld + 100'000);  // the starting folder does not count
  EXPECT_EQ(walk().newest_ms, kOld * 1000);

  const std::int64_t now_s = core::time::now_ms() / 1000;
  testkit::set_mtime(tmp_ / "a/b/old.txt", now_s - 30 * 60);
  EXPECT_EQ(walk().newest_ms, (now_s - 30 * 60) * 1000);
  testkit::set_mtime(tmp_ / "a/b", now_s + 5 * 3600);
  EXPECT_EQ(walk().newest_ms, (now_s + 5 * 3600) * 1000);

  // Empty folder: nothing examined.
  EXPECT_EQ(walk("a/b/old.txt").newest_ms, std::nullopt);
  tmp_.dir("empty");
  EXPECT_EQ(walk("empty"), TreeFacts{});
}

TEST_F(TreeTest, StartThatIsMissingALinkOrAFile) {
  EXPECT_EQ(walk("gone").errors, 1u);
  tmp_.file("f.env", "x");
  EXPECT_EQ(walk("f.env"), TreeFacts{});
  tmp_.dir("real/.git");
  tmp_.symlink("alias", tmp_ / "real");
  EXPECT_EQ(walk("alias"), TreeFacts{});
  // Links inside are never followed.
  tmp_.symlink("inner/to-real", tmp_ / "real");
  tmp_.symlink("inner/to-root", "/");
  EXPECT_TRUE(walk("inner").git_dirs.empty());
}

TEST_F(TreeTest, UnreadableFolderIsCountedAndTheRestWalked) {
  tmp_.dir("locked/.git");
  tmp_.dir("open/.git");
  ::chmod((tmp_ / "locked").c_str(), 0);
  const std::string got = testkit::run_without_dac_override([&] {
    const auto facts = walk();
    return std::to_string(facts.errors) + " " + std::to_string(facts.git_dirs.size());
  });
  ::chmod((tmp_ / "locked").c_str(), 0755);
  EXPECT_EQ(got, "1 1");

  ::chmod(tmp_.path().c_str(), 0);
  const std::string start = testkit::run_without_dac_override([&] { return std::to_string(walk().errors); });
  ::chmod(tmp_.path().c_str(), 0755);
  EXPECT_EQ(start, "1");
}

TEST_F(TreeTest, VolumesMountedInsideAreListedNotEntered) {
  tmp_.dir("vol");
  tmp_.dir("bound");
  tmp_.dir("elsewhere/.git");
  const auto got = testkit::run_in_private_mounts([&]() -> std::string {
    if (auto why = testkit::tmpfs_mount(tmp_ / "vol"); !why.empty()) return why;
    if (auto why = testkit::bind_mount(tmp_ / "elsewhere", tmp_ / "bound"); !why.empty()) return why;
    fs::create_directories(tmp_ / "vol/.git");
    const auto facts = walk();
    std::string out;
    auto mounts = facts.mounts;
    std::sort(mounts.begin(), mounts.end());
    for (const auto& m : mounts) out += m.filename().string() + " ";
    // Only the unmounted original's ".git" is found; the bind mount shows the same folder.
    out += std::to_string(facts.git_dirs.size());
    return out;
  });
  if (!got) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(*got, "bound vol 1");
}

TEST_F(TreeTest, EntryLimitTruncates) {
  for (int i = 0; i < 10; ++i) tmp_.file("f" + std::to_string(i), "x");
  EXPECT_FALSE(tree::inspect_tree(tmp_.path(), 10).truncated);
  const auto facts = tree::inspect_tree(tmp_.path(), 9);
  EXPECT_TRUE(facts.truncated);
}

TEST_F(TreeTest, HostileNamesAndDepthBeyondThePathLimit) {
  const std::string odd = "line\nfeed \xff\xfe";
  tmp_.dir(odd + "/.git");
  // A folder named like a dependency folder but not UTF-8 is an ordinary folder.
  tmp_.dir("x\xff.noindex/.git");
  fs::path deep = "deep";
  for (int i = 0; i < 250; ++i) deep /= "level-of-a-deep-tree";
  make_deep(tmp_.path(), deep / ".git");
  ASSERT_GT((tmp_ / deep).native().size(), 4096u);
  ::mkfifo((tmp_ / "fifo").c_str(), 0644);
  tmp_.symlink("zero", "/dev/zero");
  const auto facts = walk();
  auto sorted = facts.git_dirs;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<fs::path>{tmp_ / deep, tmp_ / odd, tmp_ / "x\xff.noindex"}));
  EXPECT_EQ(facts.errors, 0u);
  // Removing the deep tree needs a tool that walks by descriptor.
  EXPECT_EQ(testkit::run_quietly({"rm", "-rf", (tmp_ / "deep").string()}), 0);
}

// A folder swapped for a link to elsewhere while the walk runs: the walk counts an error or sees
// the folder, but never reports what lies behind the link.
TEST_F(TreeTest, FolderSwappedForALinkMidWalkIsNeverFollowed) {
  tmp_.dir("outside/x/.git");
  for (int i = 0; i < 30; ++i) tmp_.dir("root/a/d" + std::to_string(i) + "/e/f");
  tmp_.dir("root/a/mine/.git");
  const fs::path root = tmp_ / "root";
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) {
      ::rename((root / "a").c_str(), (root / "a.away").c_str());
      ::symlink((tmp_ / "outside").c_str(), (root / "a").c_str());
      ::unlink((root / "a").c_str());
      ::rename((root / "a.away").c_str(), (root / "a").c_str());
    }
  });
  bool escaped = false;
  for (int i = 0; i < 300 && !escaped; ++i) {
    for (const auto& d : tree::inspect_tree(root).git_dirs) escaped |= d == root / "a/x" || d == root / "a.away/x";
  }
  stop = true;
  swapper.join();
  EXPECT_FALSE(escaped);
}

}  // namespace
}  // namespace quorvel::safety
