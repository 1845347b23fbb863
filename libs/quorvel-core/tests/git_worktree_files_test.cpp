// The worktree list read from a repository's files against `git worktree list --porcelain -z`
// in real repositories: every record the files give must be the record git prints, and where
// the files can't tell, no list at all.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "git_fixture.h"
#include "quorvel/core/exec.h"
#include "quorvel/core/git/porcelain.h"
#include "quorvel/core/git/worktree_files.h"
#include "testkit.h"
#include "worktree_fixture.h"

using namespace quorvel::core;
namespace fs = std::filesystem;
using quorvel::testkit::GitRepo;
using quorvel::testkit::TempDir;

namespace git_worktree_files_test {

// A failed run is recorded as a test failure without stopping the test, and the caller still gets
// whatever was printed, or an empty string when git gave no result at all. A caller can therefore
// go on to compare empty output after the real failure has been reported.
std::string git_out(const fs::path& folder, std::initializer_list<std::string_view> args) {
  auto out = exec::git(folder).args(args).run(CancellationToken());
  EXPECT_TRUE(out && out->succeeded()) << folder;
  return out ? out->stdout : std::string();
}

// The configuration is passed in as git's own NUL-separated text, so a setting such as
// `core.worktree` reaches the reader through this argument.
std::optional<std::vector<WorktreeRecord>> from_files(const fs::path& folder) {
  return git::worktree_files::read_list(folder, git_out(folder, {"config", "--list", "-z"}));
}

std::vector<WorktreeRecord> from_git(const fs::path& folder) {
  return git::porcelain::parse_worktree_list(git_out(folder, {"worktree", "list", "--porcelain", "-z"}));
}

// One line per record, in list order, so a wrong order shows up as a difference too. The brackets
// make blanks at the ends of a reason visible and tell a lock with an empty reason, `locked=[]`,
// from no lock.
std::string shown(const std::vector<WorktreeRecord>& list) {
  std::string s;
  for (const auto& r : list) {
    s += r.path.native() + " head=" + r.head.value_or("-") + " branch=" + r.branch.value_or("-") +
         (r.detached ? " detached" : "") + (r.bare ? " bare" : "") + (r.locked ? " locked=[" + *r.locked + "]" : "") +
         (r.prunable ? " prunable=[" + *r.prunable + "]" : "") + "\n";
  }
  return s;
}

struct Case {
  const char* name;
  // Makes the repository below `dir`; returns the folder discovery would ask about.
  std::function<fs::path(const fs::path& dir)> make;
  bool files_tell;  // false: the files can't tell exactly, so no list
};

GitRepo committed(const fs::path& path) { return quorvel::testkit::repo_with_commit(path); }

const Case kCases[] = {
    {"linked worktrees in every state",
     [](const fs::path& d) {
       GitRepo app = committed(d / "app");
       app.add_worktree(d / "wt" / "branch", "feature/x/y");
       app.add_worktree(d / "wt" / "detached", "");
       app.add_worktree(d / "wt" / "locked", "locked");
       // Blanks at both ends and a line break inside show whether the reason is trimmed and kept
       // as git does it.
       app.git({"worktree", "lock", "--reason", "  agent at work\nsecond line  ", (d / "wt" / "locked").string()});
       app.add_worktree(d / "wt" / "gone", "gone");
       // Deleted behind git's back: the administrative folder stays, so the worktree is still
       // listed, now as prunable.
       fs::remove_all(d / "wt" / "gone");
       app.add_worktree(d / "wt" / "gone-locked", "gone-locked");
       // A lock keeps git from calling a worktree prunable even when its folder is gone, so this
       // record must differ from the one for `gone`.
       app.git({"worktree", "lock", (d / "wt" / "gone-locked").string()});
       fs::remove_all(d / "wt" / "gone-locked");
       // `Z` (0x5a) comes before every lowercase letter in byte order, but after them when case is
       // ignored.
       app.add_worktree(d / "wt" / "Zsorts first", "upper");
       app.add_worktree(d / "wt" / "new\nline", "newline");
       app.add_worktree(d / "wt" / "bad\xff\xfe", "notutf8");
       // A worktree on a branch without commits.
       app.add_worktree(d / "wt" / "orphan", "orphan-base");
       // HEAD now names a branch that has no ref, so there is no commit to look up.
       GitRepo(d / "wt" / "orphan").git({"checkout", "-q", "--orphan", "unborn"});
       return d / "app";
     },
     true},
    {"packed refs and a main worktree on an unborn branch",
     [](const fs::path& d) {
       GitRepo app = committed(d / "app");
       app.add_worktree(d / "wt" / "one", "one");
       // Packing moves the loose refs into one file, so the commit of `one` has to be found there.
       app.git({"pack-refs", "--all"});
       app.git({"checkout", "-q", "--orphan", "fresh"});
       return d / "app";
     },
     true},
    {"a repository without commits", [](const fs::path& d) { return GitRepo::init(d / "empty").path(); }, true},
    {"a repository reached through a link",
     [](const fs::path& d) {
       GitRepo app = committed(d / "real" / "app");
       app.add_worktree(d / "real" / "wt", "wt");
       // The worktree was added by its real path, while the repository is asked about through the
       // link.
       fs::create_directory_symlink(d / "real", d / "link");
       return d / "link" / "app";
     },
     true},
    {"a bare repository with a worktree",
     [](const fs::path& d) {
       GitRepo bare = GitRepo::init_bare(d / "bare.git");
       GitRepo seed = committed(d / "seed");
       // The bare repository needs a commit before a worktree can be made from `main`.
       seed.git({"push", "-q", bare.path().string(), "main"});
       bare.add_worktree(d / "bare-wt", "one", "main");
       return bare.path();
     },
     true},
    {"a separated git folder",
     [](const fs::path& d) {
       GitRepo::init(d / "sep");
       fs::rename(d / "sep" / ".git", d / "sep.git");
       // `.git` is now a file pointing at the moved folder, and nothing in that folder leads back
       // to `sep`.
       quorvel::testkit::write_file(d / "sep" / ".git", "gitdir: " + (d / "sep.git").string() + "\n");
       return d / "sep";
     },
     false},
    {"a work tree set in the configuration",
     [](const fs::path& d) {
       GitRepo app = committed(d / "app");
       app.git({"config", "core.worktree", (d / "app").string()});
       return d / "app";
     },
     false},
    {"an administrative folder without commondir",
     [](const fs::path& d) {
       GitRepo app = committed(d / "app");
       app.add_worktree(d / "wt", "wt");
       fs::remove(quorvel::testkit::admin_dir_of(d / "wt") / "commondir");
       return d / "app";
     },
     false},
    {"a relative gitdir",
     [](const fs::path& d) {
       GitRepo app = committed(d / "app");
       app.add_worktree(d / "wt", "wt");
       // Counted from `app/.git/worktrees/wt`, four steps up reach the folder holding `app`, so
       // the path does name the right worktree; it is refused for being relative.
       quorvel::testkit::write_file(quorvel::testkit::admin_dir_of(d / "wt") / "gitdir", "../../../../wt/.git\n");
       return d / "app";
     },
     false},
    {"a worktree whose HEAD names a branch by a symbolic ref",
     [](const fs::path& d) {
       GitRepo app = committed(d / "app");
       app.git({"symbolic-ref", "refs/heads/alias", "refs/heads/main"});
       // HEAD leads to `alias` and only then to `main`, one step more than usual.
       app.git({"symbolic-ref", "HEAD", "refs/heads/alias"});
       return d / "app";
     },
     false},
};

TEST(WorktreeFiles, ListEqualsGitsOwnOrGivesNone) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir("quorvel-wtfiles");
    // Resolved first, so that a link in the temporary path itself can't cause a difference; the
    // only link left is the one a case makes.
    fs::path folder = c.make(fs::canonical(dir.path()));
    auto files = from_files(folder);
    if (!c.files_tell) {
      // The message is built only when the expectation fails, which is when there is a list to
      // print.
      EXPECT_FALSE(files) << shown(*files);
      continue;
    }
    // Ends the whole test, later cases included, since the lines below read the list.
    ASSERT_TRUE(files);
    auto git = from_git(folder);
    // The text gives a readable difference; the comparison after it also catches what the text
    // blurs, such as a missing branch against one shown as `-`.
    EXPECT_EQ(shown(*files), shown(git));
    EXPECT_EQ(*files, git);
  }
}

}  // namespace git_worktree_files_test
