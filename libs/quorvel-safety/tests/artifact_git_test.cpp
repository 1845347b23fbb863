// Git's word on build folders taken from the worktree's status must be the word `ls-files` and
// `check-ignore` give, in a real repository holding every case the status could mislead on:
// nested repositories, a submodule, an ignored folder with a repository inside, negated patterns,
// tracked files under an ignored name, and names with a line feed or bytes that are not UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git_fixture.h"
#include "quorvel/core/exec.h"
#include "quorvel/core/git/inspect.h"
#include "quorvel/safety/artifact_git.h"
#include "testkit.h"
#include "worktree_fixture.h"

using namespace quorvel;
namespace fs = std::filesystem;
using quorvel::testkit::GitRepo;
using quorvel::testkit::TempDir;
using quorvel::testkit::write_file;

namespace artifact_git_test {

struct Case {
  std::string rel;
  bool status_tells;  // the status alone answers; else git is asked
};

// The folders asked about; every one of them exists in the fixture.
const std::vector<Case> kCases = {
    {"build", true},                     // ignored by "build/"
    {"src/build", true},                 // ignored, deeper
    {"only-objects", false},             // nothing but "*.o" files: the folder itself is not ignored
    {"tracked-build", false},            // holds a tracked file
    {"kept", false},                     // ignored by name, yet holds a tracked file
    {"loose", true},                     // untracked
    {"loose/build", true},               // ignored inside an untracked folder
    {"loose/plain", true},               // untracked inside an untracked folder
    {"nested", true},                    // another repository: untracked as a whole
    {"nested/target", false},            // inside it: git's ignore rules still apply to the name
    {"ignored-holder", true},            // ignored, with a repository inside
    {"ignored-holder/inner", true},      // that repository
    {"logs", true},                      // ignored, though a pattern re-includes a file inside
    {"out-keep", true},                  // re-included by a negated pattern
    {"out-drop", true},                  // ignored by "out-*/"
    {"vendor/lib", false},               // a submodule: tracked
    {"vendor/lib/target", false},        // inside the submodule
    {"we\nird/target", true},            // a line feed in a folder's name
    {"bad\xff\xfe/target", true},        // a name that is not UTF-8
    {"bad\xff\xfe/keep", true},
};

class StatusAnswers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir("quorvel-artgit");
    const fs::path root = fs::canonical(dir->path());
    auto lib = quorvel::testkit::repo_with_commit(root / "lib");
    repo = new GitRepo(quorvel::testkit::repo_with_commit(root / "app"));
    const GitRepo& app = *repo;
    quorvel::testkit::add_submodule(app, lib.path(), "vendor/lib");
    app.write(".gitignore", "build/\n*.o\nlogs/\n!logs/keep.log\ntarget\nignored-holder/\nkept/\nout-*/\n!out-keep/\n");
    app.write("kept/tracked.txt", "t\n");
    app.write("tracked-build/t", "t\n");
    app.git({"add", "-f", ".gitignore", "kept/tracked.txt", "tracked-build/t"});
    app.git({"commit", "-qm", "rules"});
    app.write("kept/new.o", "o\n");
    app.write("build/a", "a\n");
    app.write("src/build/b", "b\n");
    app.write("only-objects/a.o", "o\n");
    app.write("loose/build/c", "c\n");
    app.write("loose/plain/d", "d\n");
    app.write("logs/a.log", "l\n");
    app.write("logs/keep.log", "l\n");
    app.write("out-keep/x", "x\n");
    app.write("out-drop/x", "x\n");
    app.write("we\nird/target/x", "x\n");
    app.write("bad\xff\xfe/target/x", "x\n");
    app.write("bad\xff\xfe/keep/x", "x\n");
    GitRepo::init(app / "nested");
    app.write("nested/target/z", "z\n");
    GitRepo::init(app / "ignored-holder" / "inner");
    write_file(app / "vendor" / "lib" / "target" / "z", "z\n");
  }
  static void TearDownTestSuite() {
    delete repo;
    delete dir;
  }
  static TempDir* dir;
  static GitRepo* repo;
};

TempDir* StatusAnswers::dir = nullptr;
GitRepo* StatusAnswers::repo = nullptr;

// What `ls-files` and `check-ignore` say of the folder, asked one by one.
safety::artifact::GitAnswer asked(const fs::path& worktree, const std::string& rel) {
  core::CancellationToken token;
  auto ls = core::exec::git(worktree).env("GIT_LITERAL_PATHSPECS", "1").args({"ls-files", "-z"}).paths({rel}).run(token);
  auto ci = core::exec::git(worktree).args({"check-ignore", "-q"}).paths({"./" + rel}).run(token);
  EXPECT_TRUE(ls && ls->succeeded());
  EXPECT_TRUE(ci && (ci->code == 0 || ci->code == 1)) << (ci ? ci->stderr : "");
  return {ls && !ls->stdout.empty(), ci && ci->code == 0};
}

TEST_F(StatusAnswers, EqualGitsOwnAnswersWhereTheStatusTells) {
  core::DiscoveredWorktree w;
  w.worktree.path = repo->path();
  w.worktree.link_state = core::LinkState::healthy;
  w.common_dir = repo->path() / ".git";
  core::git::inspect::Notes notes;
  auto state = core::git::inspect::inspect_worktree(w, core::CancellationToken(), nullptr, &notes);
  ASSERT_TRUE(state && *state);
  ASSERT_TRUE(notes.status);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rel);
    ASSERT_TRUE(fs::is_directory(repo->path() / c.rel));
    auto from_status = safety::artifact::answer_from_status(*notes.status, repo->path(), c.rel);
    EXPECT_EQ(from_status.has_value(), c.status_tells);
    if (!from_status) continue;
    auto git = asked(repo->path(), c.rel);
    EXPECT_EQ(from_status->tracked, git.tracked);
    EXPECT_EQ(from_status->ignored, git.ignored);
  }
}

}  // namespace artifact_git_test
