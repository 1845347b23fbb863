// A repository's refs read from its files against what git itself lists in real repositories:
// every ref the files give is the ref git names, and where the files can't tell, no list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "git_fixture.h"
#include "quorvel/core/git/ref_files.h"
#include "testkit.h"
#include "worktree_fixture.h"

namespace git_ref_files_test {

using namespace quorvel::core;
namespace fs = std::filesystem;
using quorvel::testkit::GitRepo;
using quorvel::testkit::TempDir;

// Every ref git lists that names an object itself, "name oid" a line, sorted by name.
std::string from_git(const fs::path& git_dir) {
  // A symbolic ref prints as an empty line, which the loop below drops. An annotated tag gives the
  // tag object's own id, not that of the commit it points to.
  const std::string listed = quorvel::testkit::run_git(
      git_dir, {"for-each-ref", "--format=%(if)%(symref)%(then)%(else)%(refname) %(objectname)%(end)"});
  std::string out;
  std::string_view rest = listed;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    if (!line.empty()) out.append(line).push_back('\n');
    // Without a final line feed `nl` is npos, and npos + 1 wraps to 0: nothing would be removed
    // and the loop would never end.
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  return out;
}

// Same line shape as from_git, so the two compare as strings. Nothing is sorted here: the refs
// must already come in name order.
std::string shown(const std::vector<git::ref_files::Ref>& refs) {
  std::string out;
  for (const auto& r : refs) out += r.name + " " + r.oid + "\n";
  return out;
}

struct Case {
  const char* name;
  // Makes a repository below `dir`; returns its git directory.
  std::function<fs::path(const fs::path& dir)> make;
  // Whether read() must give a value. When false, the test checks only that there is none.
  bool files_tell;
};

GitRepo committed(const fs::path& path) { return quorvel::testkit::repo_with_commit(path); }

// A clone of a repository with two branches, a light and an annotated tag, fetched.
GitRepo cloned(const fs::path& d) {
  // The branch and tags are made before the clone, so they arrive with it and land in its
  // packed-refs.
  GitRepo origin = committed(d / "origin");
  origin.branch("feature");
  origin.git({"tag", "light"});
  origin.git({"tag", "-a", "-m", "note", "annotated"});
  origin.git({"clone", "-q", (d / "origin").string(), (d / "clone").string()});
  return GitRepo(d / "clone");
}

const Case kCases[] = {
    {"a clone: loose branches, packed remote-tracking refs and tags, a symbolic origin/HEAD",
     [](const fs::path& d) { return cloned(d).path() / ".git"; }, true},
    {"every ref packed, then one branch moved in a loose file",
     [](const fs::path& d) {
       GitRepo clone = cloned(d);
       clone.git({"pack-refs", "--all"});
       // The commit writes main as a loose file while packed-refs keeps its old id; the loose one
       // must win.
       clone.commit_file("x.txt", "x\n", "moved on");
       return clone.path() / ".git";
     },
     true},
    {"a bare mirror", [](const fs::path& d) {
       committed(d / "origin").branch("other");
       quorvel::testkit::run_git(d, {"clone", "-q", "--mirror", (d / "origin").string(), (d / "mirror.git").string()});
       return d / "mirror.git";
     },
     true},
    {"nested branch names and a stash",
     [](const fs::path& d) {
       GitRepo repo = committed(d / "repo");
       repo.branch("team/a/b/c");
       repo.write("README.md", "changed\n");
       // The stash is kept at refs/stash, directly under refs/ and outside heads, tags and
       // remotes.
       repo.git({"stash"});
       return repo.path() / ".git";
     },
     true},
    {"a symbolic branch hides the packed one of its name",
     [](const fs::path& d) {
       GitRepo repo = committed(d / "repo");
       repo.branch("alias");
       // Packing comes first, so packed-refs holds an id for alias when the loose symbolic file
       // takes its place. from_git leaves alias out, so the packed id must not show through.
       repo.git({"pack-refs", "--all"});
       repo.git({"symbolic-ref", "refs/heads/alias", "refs/heads/main"});
       return repo.path() / ".git";
     },
     true},
    {"a linked worktree's own folder", [](const fs::path& d) {
       committed(d / "repo").add_worktree(d / "wt", "wt");
       // This folder has a HEAD of its own, but the branches are in the repository's common
       // folder.
       return d / "repo/.git/worktrees/wt";
     },
     false},
    {"a ref that is a link",
     [](const fs::path& d) {
       GitRepo repo = committed(d / "repo");
       fs::create_symlink(repo.path() / ".git/refs/heads/main", repo.path() / ".git/refs/heads/linked");
       return repo.path() / ".git";
     },
     false},
    {"a ref holding neither an id nor a reference",
     [](const fs::path& d) {
       GitRepo repo = committed(d / "repo");
       // One such file costs the whole list, though main beside it reads well.
       quorvel::testkit::write_file(repo.path() / ".git/refs/heads/broken", "not an id\n");
       return repo.path() / ".git";
     },
     false},
    {"a HEAD that is a fifo",
     [](const fs::path& d) {
       GitRepo repo = committed(d / "repo");
       // mkfifo fails on a path that exists, so the real HEAD goes first. With no writer, a plain
       // blocking open of the fifo would hang the test.
       fs::remove(repo.path() / ".git/HEAD");
       EXPECT_EQ(::mkfifo((repo.path() / ".git/HEAD").c_str(), 0644), 0);
       return repo.path() / ".git";
     },
     false},
    {"refs nested deeper than the limit",
     [](const fs::path& d) {
       GitRepo repo = committed(d / "repo");
       std::string name = "refs/heads";
       // With a limit of 3 this would give refs/heads/d/d/d: the limit's number of parts below
       // refs/heads, five in all.
       for (std::size_t i = 0; i < git::ref_files::kMaxRefDepth; ++i) name += "/d";
       repo.git({"update-ref", name, "HEAD"});
       return repo.path() / ".git";
     },
     false},
};

TEST(RefFiles, RefsReadFromTheFilesAreTheRefsGitLists) {
  for (const Case& c : kCases) {
    TempDir dir;
    const fs::path git_dir = c.make(fs::canonical(dir.path()));
    const auto read = git::ref_files::read(git_dir);
    // A mismatch here ends the whole test, so later cases don't run; the EXPECT lines below let
    // the loop go on.
    ASSERT_EQ(read.has_value(), c.files_tell) << c.name;
    if (!read) continue;
    EXPECT_EQ(shown(read->refs), from_git(git_dir)) << c.name;
    // In each case that gets this far, HEAD is on a branch.
    EXPECT_FALSE(read->detached) << c.name;
  }
}

// Which refs stand in packed-refs alone: as a clone packs them, until a loose file replaces one.
TEST(RefFiles, RefsStandingInPackedRefsAloneAreTold) {
  TempDir dir;
  const fs::path d = fs::canonical(dir.path());
  committed(d / "origin").branch("other");
  quorvel::testkit::run_git(d, {"clone", "-q", "--mirror", (d / "origin").string(), (d / "mirror.git").string()});
  auto read = git::ref_files::read(d / "mirror.git");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->packed, (std::vector<std::string>{"refs/heads/main", "refs/heads/other"}));
  // A bare repository has no worktree to commit in. commit-tree makes a parentless commit from
  // HEAD's tree and moves no ref, so the update-ref below does that.
  std::string moved = quorvel::testkit::run_git(d / "mirror.git", {"commit-tree", "-m", "pushed", "HEAD^{tree}"});
  moved.erase(moved.find_last_not_of('\n') + 1);
  // Writes a loose file and leaves the old line in packed-refs, so `other` no longer stands there
  // alone. `new` below is loose only, which leaves main.
  quorvel::testkit::run_git(d / "mirror.git", {"update-ref", "refs/heads/other", moved});
  quorvel::testkit::run_git(d / "mirror.git", {"update-ref", "refs/heads/new", "refs/heads/main"});
  read = git::ref_files::read(d / "mirror.git");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->packed, std::vector<std::string>{"refs/heads/main"});
}

// What HEAD names and what the fetches left word of.
TEST(RefFiles, DetachedHeadFetchRecordsAndWorktreesAreTold) {
  TempDir dir;
  const fs::path d = fs::canonical(dir.path());
  GitRepo origin = committed(d / "origin");
  const std::string first = origin.rev();
  const std::string second = origin.commit_file("b.txt", "b\n", "second");
  GitRepo clone(d / "clone");
  quorvel::testkit::run_git(d,
                            {"clone", "-q", "--depth=1", "file://" + (d / "origin").string(), clone.path().string()});
  // A clone writes no FETCH_HEAD; this fetch does.
  clone.git({"fetch", "-q", "origin"});
  // Checking out an id detaches HEAD, even though it is also main's tip.
  clone.checkout(second);

  auto read = git::ref_files::read(clone.path() / ".git");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->detached, second);
  EXPECT_NE(std::find(read->fetched.begin(), read->fetched.end(), second), read->fetched.end());  // FETCH_HEAD
  EXPECT_EQ(read->fetched.back(), second);  // `shallow`, after FETCH_HEAD's lines
  EXPECT_FALSE(read->linked_worktrees);
  // Depth 1 cuts history at `second`, and `shallow` names that commit, not its absent parent.
  EXPECT_EQ(std::find(read->fetched.begin(), read->fetched.end(), first), read->fetched.end());

  clone.add_worktree(d / "wt", "wt");
  read = git::ref_files::read(clone.path() / ".git");
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->linked_worktrees);
}

}  // namespace git_ref_files_test
