/*
 * Checks the parsers for git's machine-readable output: status in its v2 format, the worktree
 * list, and the .git file of a linked worktree. Tables of handwritten input cover odd and damaged
 * records, where the parsers are expected to skip what they cannot read and keep the rest. The
 * last test feeds the same parsers with output of the installed git, so that the formats assumed
 * in the tables are also held against the real ones.
 */
#include "quorvel/core/git/porcelain.h"

#include <gtest/gtest.h>

#include "fixture_command.h"
#include "git_fixture.h"
#include "quorvel/core/exec.h"
#include "testkit.h"

namespace quorvel::core {
namespace git_porcelain_test {

using namespace std::string_literals;
using git::porcelain::parse_gitdir_file;
using git::porcelain::parse_status_v2;
using git::porcelain::parse_worktree_list;
using Paths = std::vector<std::filesystem::path>;

// ---- status ----

struct StatusCase {
  const char* name;
  // A std::string rather than a C string, because the fields are separated by NUL bytes and the
  // length has to be kept.
  std::string input;
  StatusSummary expected;
};

// Starts from a default summary and lets the case set only what differs. The comparison covers the
// whole summary, so a field set by mistake fails the case too.
StatusSummary with(std::function<void(StatusSummary&)> fill) {
  StatusSummary s;
  fill(s);
  return s;
}

TEST(ParseStatus, Table) {
  const std::string oid = "0123456789abcdef0123456789abcdef01234567";
  // The s suffix on the literals is essential: without it the text would end at its first NUL and
  // the case would test only the first field.
  StatusCase cases[] = {
      {"empty input", "", {}},
      {"headers only",
       "# branch.oid " + oid + "\0# branch.head main\0"s,
       with([&](auto& s) {
         s.branch_oid = oid;
         s.branch_head = "main";
       })},
      {"no commits yet and detached", "# branch.oid (initial)\0# branch.head (detached)\0"s, {}},
      {"upstream, ahead and behind",
       "# branch.upstream origin/main\0# branch.ab +3 -0\0"s,
       with([](auto& s) {
         // The signs are not part of the numbers: "+3 -0" gives 3 and 0.
         s.upstream = "origin/main";
         s.ahead = 3;
         s.behind = 0;
       })},
      {"ahead that is no number", "# branch.ab +x -2\0"s, with([](auto& s) { s.behind = 2; })},
      {"ahead beyond 32 bits", "# branch.ab +4294967296 -1\0"s, with([](auto& s) { s.behind = 1; })},
      {"extra spaces in branch.ab", "# branch.ab  +1  -2 junk\0"s,
       with([](auto& s) {
         // Repeated spaces count as one separator, and words after the second number are ignored.
         s.ahead = 1;
         s.behind = 2;
       })},
      {"stash count", "# stash 4\0"s, with([](auto& s) { s.stashes = 4; })},
      {"unreadable stash count", "# stash many\0"s, {}},
      {"a later header replaces", "# branch.head a\0# branch.head b\0"s, with([](auto& s) { s.branch_head = "b"; })},
      {"header value keeps its spaces", "# branch.upstream a b  c\0"s, with([](auto& s) { s.upstream = "a b  c"; })},
      {"header without key or value", "#\0# \0# branch.upstream\0"s, with([](auto& s) { s.upstream = ""; })},
      {"unknown header and field kinds", "# other x\0Z something\0"s, {}},
      {"staged only", "1 M. N... 100644 100644 100644 a b f\0"s, with([](auto& s) { s.staged = 1; })},
      {"modified only", "1 .M N... 100644 100644 100644 a b f\0"s, with([](auto& s) { s.modified = 1; })},
      {"staged and modified", "1 MM N... 100644 100644 100644 a b f\0"s,
       with([](auto& s) {
         // The two letters are judged separately, the first for the index and the second for the
         // working tree. One file marked MM thus counts in both, and the sum of the counters can
         // exceed the number of files.
         s.staged = 1;
         s.modified = 1;
       })},
      {"too short to count", "1 M\0"s, {}},
      {"a rename's source is not an entry",
       "2 R. N... 100644 100644 100644 a b R100 new\0?weird-old-name\0"s,
       with([](auto& s) { s.staged = 1; })},
      {"a rename's source after empty fields", "2 R. N... 100644 100644 100644 a b R100 new\0\0!old\0? next\0"s,
       with([](auto& s) {
         // Neither the empty field nor "!old" after it may add an entry; reading resumes at "?
         // next". Taking the old name for an entry would list a file that no longer exists.
         s.staged = 1;
         s.untracked = {"next"};
       })},
      {"conflicts", "u UU N... 1 2 3 4 a b c f\0u\0"s, with([](auto& s) { s.conflicted = 2; })},
      {"untracked and ignored, bytes as printed",
       "? dir/a b.txt\0! build/\0? caf\xff\0?\0"s,
       with([](auto& s) {
         // Paths keep their raw bytes, so \xff survives here, while the same byte in a branch name
         // is replaced by EF BF BD, the UTF-8 replacement character. A lone "?" still counts and
         // gives an empty path.
         s.untracked = Paths{"dir/a b.txt", "caf\xff", ""};
         s.ignored = Paths{"build/"};
       })},
      {"last field without its NUL", "? last"s, with([](auto& s) { s.untracked = {"last"}; })},
      {"invalid UTF-8 in a header", "# branch.head b\xff\0"s, with([](auto& s) { s.branch_head = "b\xEF\xBF\xBD"; })},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_status_v2(c.input), c.expected) << c.name;
  }
}

// ---- worktree list ----

TEST(ParseWorktreeList, Table) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<WorktreeRecord> expected;
  };
  // The values are given by position: path, head, branch, detached, bare, lock reason, prunable
  // reason.
  WorktreeRecord main_tree{"/r", "abc", "refs/heads/main", false, false, std::nullopt, std::nullopt};
  WorktreeRecord bare{"/r.git", std::nullopt, std::nullopt, false, true, std::nullopt, std::nullopt};
  // A worktree locked without a reason has an empty text, not none; none means not locked. Callers
  // must test for presence, not for emptiness.
  WorktreeRecord locked{"/w", "def", std::nullopt, true, false, "", "gitdir file points to non-existent location"};
  WorktreeRecord reasoned{"/x y", std::nullopt, std::nullopt, false, false, "moving to a disk", std::nullopt};
  // A worktree line without a value still opens a record, so the result is one record with an
  // empty path rather than an empty list.
  WorktreeRecord no_path{"", std::nullopt, std::nullopt, false, false, std::nullopt, std::nullopt};
  // A record ends at an empty field, at the next worktree line or at the end of the input. Fields
  // ahead of the first worktree line belong to no record and are dropped, as are unknown keys.
  Case cases[] = {
      {"empty", "", {}},
      {"one record", "worktree /r\0HEAD abc\0branch refs/heads/main\0\0"s, {main_tree}},
      {"several records",
       "worktree /r.git\0bare\0\0worktree /w\0HEAD def\0detached\0locked\0"
       "prunable gitdir file points to non-existent location\0\0"s,
       {bare, locked}},
      {"last record without its empty field", "worktree /r\0HEAD abc\0branch refs/heads/main\0"s, {main_tree}},
      {"fields before the first worktree line", "HEAD zzz\0bare\0\0worktree /r\0HEAD abc\0branch refs/heads/main"s,
       {main_tree}},
      {"lock reason and a path with a space", "worktree /x y\0locked moving to a disk\0unknown key\0\0"s, {reasoned}},
      {"worktree line without a value", "worktree\0\0"s, {no_path}},
      {"a new worktree line ends the record", "worktree /r.git\0bare\0worktree /w\0HEAD def\0detached\0locked\0"
       "prunable gitdir file points to non-existent location"s,
       {bare, locked}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_worktree_list(c.input), c.expected) << c.name;
  }
}

// ---- .git files ----

TEST(ParseGitdirFile, Table) {
  struct Case {
    const char* content;
    std::optional<std::filesystem::path> expected;
  };
  // The folder that holds the .git file; a relative target is resolved against it.
  const std::filesystem::path base = "/repo/wt";
  // The content must begin with exactly "gitdir:", in lower case and with nothing before it.
  // Blanks around the value and a final line ending are removed, but blanks and line feeds inside
  // it are kept. If only blanks follow the key on the first line, the answer is none, even when a
  // path stands on the next line.
  Case cases[] = {
      {"gitdir: /repo/.git/worktrees/wt\n", "/repo/.git/worktrees/wt"},
      {"gitdir: /repo/.git/worktrees/wt\r\n", "/repo/.git/worktrees/wt"},
      // Git reads the whole file: a line feed before the last one belongs to the path.
      {"gitdir: /r/a\nb/.git/worktrees/wt\n", "/r/a\nb/.git/worktrees/wt"},
      {"gitdir: /r/.git/worktrees/x\ny\n", "/r/.git/worktrees/x\ny"},
      {"gitdir: /r/\xff\xfe/.git/worktrees/wt\n", "/r/\xff\xfe/.git/worktrees/wt"},  // raw bytes
      {"gitdir:   \n/abs\n", std::nullopt},  // the first line names nothing
      {"gitdir:/abs", "/abs"},
      {"gitdir: \t../.git/worktrees/wt \t", "/repo/wt/../.git/worktrees/wt"},
      {"gitdir: a path/with space", "/repo/wt/a path/with space"},
      {"gitdir:    ", std::nullopt},
      {"gitdir:", std::nullopt},
      {"GITDIR: /abs", std::nullopt},
      {" gitdir: /abs", std::nullopt},
      {"\ngitdir: /abs", std::nullopt},
      {"", std::nullopt},
      {"ref: refs/heads/main", std::nullopt},
  };
  for (const auto& c : cases) {
    // Paths are compared as written, so "/repo/wt/../.git/worktrees/wt" must come back with its
    // ".." unresolved.
    EXPECT_EQ(parse_gitdir_file(c.content, base), c.expected) << c.content;
  }
}

// ---- against what git really prints ----

TEST(PorcelainWithRealGit, StatusAndWorktreeList) {
  testkit::TempDir tmp;
  auto repo = testkit::GitRepo::init(tmp / "repo");
  // Has to end up in a commit, or it would appear in the untracked list expected below.
  repo.write(".gitignore", "*.log\n");
  repo.commit_file("a.txt", "a\n", "first");
  repo.commit_file("b.txt", "b\n", "second");
  // Origin is added before c.txt is committed, so it lacks exactly that commit and the branch is
  // one ahead.
  repo.add_origin(tmp / "origin.git");
  repo.commit_file("c.txt", "c\n", "ahead by one");
  // Git prints the ahead and behind counts only for a branch that has an upstream.
  repo.git({"branch", "-q", "--set-upstream-to", "origin/main"});
  repo.write("a.txt", "changed\n");                       // modified
  repo.write("d.txt", "new\n");
  repo.git({"add", "d.txt"});                             // staged
  repo.git({"mv", "b.txt", "?renamed.txt"});              // a rename whose name starts with "?"
  // Because status is asked for all untracked files, git names the file itself; by default it
  // would print only "new folder/".
  repo.write("new folder/u.txt", "u");                   // untracked
  repo.write("server.log", "log");                       // ignored
  repo.write("stash.txt", "s");
  // Limited to one path so that the other changes stay in place for the counts. The -u is needed
  // because stash.txt is untracked.
  repo.git({"stash", "push", "-q", "-u", "--", "stash.txt"});
  // Placed beside the repository, not inside it, so it does not show up as an untracked folder.
  auto wt = repo.add_worktree(tmp / "wt", "feature");
  repo.git({"worktree", "lock", "--reason", "on a trip", wt.path().native()});

  auto status = quorvel::testkit::run_fixture(
      exec::git(repo.path())
          .args({"status", "--porcelain=v2", "--branch", "--show-stash", "-z", "--untracked-files=all", "--ignored"}));
  // Checks first that the command ran and then that git succeeded; the output is worth parsing
  // only if both hold.
  ASSERT_TRUE(status && status->succeeded());
  auto s = parse_status_v2(status->stdout);
  EXPECT_EQ(s.branch_oid, repo.rev());
  EXPECT_EQ(s.branch_head, "main");
  EXPECT_EQ(s.upstream, "origin/main");
  EXPECT_EQ(s.ahead, 1u);
  EXPECT_EQ(s.behind, 0u);
  EXPECT_EQ(s.stashes, 1u);
  EXPECT_EQ(s.staged, 2u) << "d.txt and the rename";
  EXPECT_EQ(s.modified, 1u);
  EXPECT_EQ(s.conflicted, 0u);
  EXPECT_EQ(s.untracked, Paths{"new folder/u.txt"});
  EXPECT_EQ(s.ignored, Paths{"server.log"});

  auto list = quorvel::testkit::run_fixture(exec::git(repo.path()).args({"worktree", "list", "--porcelain", "-z"}));
  ASSERT_TRUE(list && list->succeeded());
  auto records = parse_worktree_list(list->stdout);
  // Must stop the test on a mismatch, as the lines below index both records. Git lists the main
  // worktree first, which fixes the order.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].path, repo.path());
  EXPECT_EQ(records[0].branch, "refs/heads/main");
  EXPECT_EQ(records[1].path, wt.path());
  EXPECT_EQ(records[1].branch, "refs/heads/feature");
  EXPECT_EQ(records[1].locked, "on a trip");
  EXPECT_FALSE(records[1].detached);

  // In a linked worktree .git is a file, not a folder. It points to the entry kept for that
  // worktree in the main repository, here named wt after its folder.
  auto gitfile = testkit::read_file(wt / ".git");
  EXPECT_EQ(parse_gitdir_file(gitfile, wt.path()), repo.path() / ".git/worktrees/wt");
}

}  // namespace
}  // namespace quorvel::core
