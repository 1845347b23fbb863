/*
 * Checks how git::merged decides whether a branch has landed, using real repositories built in a
 * temporary folder. A typical test forks branches from local main, brings their changes onto main
 * by merge, cherry-pick or squash, pushes so that the remote-tracking ref moves, and then asks for
 * the verdict. That order matters: a branch must fork before main moves on, and the verdict
 * concerns the pushed ref, not local main. No value stands both for a branch that is not merged
 * and for a question that cannot be answered. Some tests also put a logging script ahead of git on
 * PATH, to pin down which commands led to the verdict.
 */
#include "quorvel/core/git/merged.h"

#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "git_fixture.h"
#include "testkit.h"

namespace quorvel::core {
namespace git_merged_test {

using git::merged::default_branch;
using git::merged::merged_into;
using testkit::GitRepo;

// Spelled in full because default_branch() answers with the full ref name and is compared with
// this text directly.
constexpr const char* kTarget = "refs/remotes/origin/main";

// A repository with two commits on main, pushed to a local bare origin whose HEAD is main.
class MergedTest : public ::testing::Test {
 protected:
  MergedTest() : repo_(GitRepo::init(tmp_ / "repo")) {
    // Two commits are the minimum here: PatchIdsAndCandidates uses main~1 as a base and expects
    // exactly one commit, the one changing src/app.txt, after it.
    repo_.commit_file("README", "readme\n", "start", 1700000000);
    repo_.commit_file("src/app.txt", "line 1\nline 2\nline 3\n", "app", 1700000100);
    repo_.add_origin(tmp_ / "origin.git");
  }

  // A branch off main with one commit per file.
  void branch_with(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    // The fork point is wherever local main stands at the time of the call, so anything that
    // should separate main from the branch has to be committed afterwards.
    repo_.git({"checkout", "-q", "-b", name, "main"});
    std::int64_t when = 1700001000;
    // The time is advanced before use, so the first file's commit is dated 1700001060 and the
    // second 1700001120.
    for (const auto& [path, content] : files) repo_.commit_file(path, content, "change " + path, when += 60);
    repo_.checkout("main");
  }

  // Something else lands on main first, so the branch is no ancestor of it.
  void unrelated_commit_on_main() { repo_.commit_file("other.txt", "other\n", "unrelated", 1700005000); }

  // The questions are asked about origin/main, which moves only with this push. Without it, a
  // merge made on local main would not count.
  void publish_main() { repo_.push("main"); }

  // `how`, and the git commands it asked for: the git found through PATH during the call notes
  // each command (its subcommand, the first argument when that is an option, and "literal" when
  // paths are taken literally, or "without the prefix") and then runs the real git.
  std::pair<std::optional<MergeHow>, std::vector<std::string>> how_and_commands(const std::string& branch) {
    // The value is copied at once, since the pointer from getenv may stop being valid when setenv
    // replaces PATH below.
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    auto log = tmp_ / "commands";
    auto bin = tmp_ / "bin";
    // The script is written once per test and reused by later calls. The real git is looked up in
    // the saved PATH, which does not contain the script's folder, so the script cannot end up
    // calling itself.
    if (!std::filesystem::exists(bin / "git")) {
      std::string real;
      // Walks the colon-separated folders of PATH. For "/a:/b", of length 5, the pieces are [0,2)
      // and [3,5); start then becomes 6 and the loop ends. The last piece has no colon after it,
      // which is why its end is capped at the length.
      for (std::size_t start = 0; start <= saved.size() && real.empty();) {
        auto end = std::min(saved.find(':', start), saved.size());
        auto candidate = std::filesystem::path(saved.substr(start, end - start)) / "git";
        if (::access(candidate.c_str(), X_OK) == 0) real = candidate.native();
        start = end + 1;
      }
      // The five prefix words take $1 to $5, so $6 is the subcommand and $7 its first argument,
      // noted only if it begins with a dash. A call lacking the prefix would shift these
      // positions, so its whole line is replaced by a fixed text. The final exec hands input,
      // output and exit status straight to the real git, so the caller sees no difference.
      testkit::write_file(bin / "git",
                          "#!/bin/sh\n"
                          "line=$6\n"
                          "case \"$7\" in -*) line=\"$line $7\" ;; esac\n"
                          "[ -n \"$GIT_LITERAL_PATHSPECS\" ] && line=\"$line literal\"\n"
                          "case \"$1 $2 $3 $4 $5\" in\n"
                          "  '--no-optional-locks -c core.fsmonitor=false -c core.quotepath=off') ;;\n"
                          "  *) line='without the prefix' ;;\n"
                          "esac\n"
                          "echo \"$line\" >> '" + log.native() + "'\n"
                          "exec '" + real + "' \"$@\"\n");
      ::chmod((bin / "git").c_str(), 0755);
    }
    ::setenv("PATH", (bin.native() + ":" + saved).c_str(), 1);
    // PATH belongs to the whole process, so it is changed just around this one call and restored
    // before the log is read.
    auto answer = how(branch);
    ::setenv("PATH", saved.c_str(), 1);

    // The log exists only if at least one command ran; otherwise the list stays empty.
    std::vector<std::string> commands;
    if (std::filesystem::exists(log)) {
      std::string text = testkit::read_file(log);
      // Removing the log gives the next call in the same test a fresh one. The script appends, so
      // old lines would otherwise be counted again.
      std::filesystem::remove(log);
      for (std::size_t start = 0; start < text.size();) {
        // The script's echo ends each entry with a line feed, so the search finds one for the last
        // entry too.
        auto end = text.find('\n', start);
        commands.push_back(text.substr(start, end - start));
        start = end + 1;
      }
    }
    return {answer, commands};
  }

  std::optional<MergeHow> how(const std::string& branch, const CancellationToken& token = CancellationToken()) {
    return merged_into(repo_.path(), branch, kTarget, token);
  }

  // Must stay declared before repo_: members are initialised in declaration order and the
  // repository is created inside this folder. Destruction runs the other way, so the folder
  // outlives repo_.
  testkit::TempDir tmp_;
  GitRepo repo_;
};

using Commands = std::vector<std::string>;
// The first three commands are the ancestry and rebase checks, which have to fail before a squash
// is considered. Next come the branch's changed paths, its combined diff and that diff's patch id,
// then the target commits touching those paths, their patches and their ids. Only the search by
// path carries "literal".
const Commands kSquashTest = {"merge-base --is-ancestor", "merge-base", "cherry", "diff --name-only",
                              "diff --no-color", "patch-id --stable", "log --no-merges literal", "log -p",
                              "patch-id --stable"};

// Each answer costs the commands it needs, in order, each with the git prefix: ancestry one,
// a rebase three, a full squash test nine.
TEST_F(MergedTest, CommandsRunForEachAnswer) {
  // This branch is fast-forwarded into main before the others are created, so they fork from a
  // main that already contains it.
  branch_with("merged", {{"m.txt", "m\n"}});
  repo_.git({"merge", "-q", "--ff-only", "merged"});
  branch_with("picked", {{"p.txt", "p\n"}});
  branch_with("squashed", {{"s1.txt", "1\n"}, {"s2.txt", "2\n"}});
  branch_with("open", {{"o.txt", "o\n"}});
  unrelated_commit_on_main();
  // The range main..picked holds the branch's single commit. It is replayed on top of the
  // unrelated commit, so it gets a new id and only its patch still matches.
  repo_.git({"cherry-pick", "main..picked"}, 1700007000);
  repo_.git({"merge", "-q", "--squash", "squashed"});
  repo_.commit("squashed", 1700008000);
  publish_main();

  struct Case {
    const char* branch;
    std::optional<MergeHow> expected;
    Commands commands;
  };
  Case cases[] = {
      {"merged", MergeHow::merged, {"merge-base --is-ancestor"}},
      {"picked", MergeHow::rebased, {"merge-base --is-ancestor", "merge-base", "cherry"}},
      {"squashed", MergeHow::squash_merge, kSquashTest},
      // No target commit touches its file: no patches to list.
      {"open", std::nullopt, Commands(kSquashTest.begin(), kSquashTest.begin() + 7)},
  };
  // The verdict and the command list are compared separately, so a right answer reached by extra
  // commands still fails.
  for (const auto& c : cases) {
    auto [answer, ran] = how_and_commands(c.branch);
    EXPECT_EQ(answer, c.expected) << c.branch;
    EXPECT_EQ(ran, c.commands) << c.branch;
  }
}

TEST_F(MergedTest, DefaultBranch) {
  EXPECT_EQ(default_branch(repo_.path(), CancellationToken()), kTarget);

  // Deletes only the symbolic HEAD of origin; origin/main itself remains. The expected none shows
  // that the branch's name alone is not enough for an answer.
  repo_.git({"remote", "set-head", "origin", "-d"});
  EXPECT_EQ(default_branch(repo_.path(), CancellationToken()), std::nullopt) << "origin's HEAD not set";

  auto plain = GitRepo::init(tmp_ / "plain");
  plain.commit_file("a", "a", "a");
  EXPECT_EQ(default_branch(plain.path(), CancellationToken()), std::nullopt) << "no origin";
  EXPECT_EQ(default_branch(tmp_ / "not-a-repo", CancellationToken()), std::nullopt);
}

// Origin's HEAD read from the repository's files: wherever they tell, the answer is git's own;
// a form only git reads rightly is left to it. Each case starts from HEAD set to main.
TEST_F(MergedTest, OriginHeadFromFilesAgreesWithGit) {
  namespace fs = std::filesystem;
  const fs::path common = repo_ / ".git";
  const fs::path head = common / "refs/remotes/origin/HEAD";
  const std::string commit = repo_.rev("main");
  struct Case {
    const char* what;
    std::function<void()> make;
    // True when the files alone settle the question, which includes settling that there is no
    // default branch. False means git has to be asked, and the target read from files is then not
    // compared.
    bool told;
    const char* git_says;  // none for null
  };
  const Case cases[] = {
      {"set to a branch", [] {}, true, kTarget},
      {"not set", [&] { repo_.git({"remote", "set-head", "origin", "-d"}); }, true, nullptr},
      {"set to a branch origin no longer has",
       [&] { testkit::write_file(head, "ref: refs/remotes/origin/gone\n"); }, true, "refs/remotes/origin/gone"},
      {"a commit, not symbolic", [&] { testkit::write_file(head, commit + "\n"); }, true, nullptr},
      {"a commit, packed",
       [&] {
         // HEAD holds a plain commit here, so packing moves it into packed-refs like an ordinary
         // ref. The reader must still conclude that it is set but not symbolic, hence told with no
         // target.
         testkit::write_file(head, commit + "\n");
         repo_.git({"pack-refs", "--all"});
       },
       true, nullptr},
      {"its branch packed", [&] { repo_.git({"pack-refs", "--all"}); }, true, kTarget},
      {"a chain of symbolic refs",
       [&] {
         // HEAD names alias and alias names main. Git follows both steps and answers main, whereas
         // reading HEAD alone would give alias, so the file reader has to decline.
         testkit::write_file(head, "ref: refs/remotes/origin/alias\n");
         testkit::write_file(common / "refs/remotes/origin/alias", "ref: refs/remotes/origin/main\n");
       },
       false, kTarget},
      {"written without the blank", [&] { testkit::write_file(head, "ref:refs/remotes/origin/main\n"); }, false, kTarget},
      {"a link",
       [&] {
         fs::remove(head);
         fs::create_symlink("main", head);
       },
       false, nullptr},
      {"a folder",
       [&] {
         // With a folder in its place, HEAD has no content to read. The file reader declines, and
         // git too finds no symbolic ref.
         fs::remove(head);
         fs::create_directories(head);
       },
       false, nullptr},
      {"another ref store beside it", [&] { fs::create_directories(common / "reftable"); }, false, kTarget},
  };
  for (const Case& c : cases) {
    // Undoes what the previous case left, be it a file, a link or a folder; remove_all accepts
    // each of them and does not mind a missing path. Refs packed by an earlier case stay packed,
    // but the loose HEAD written by set-head takes precedence over a packed entry.
    fs::remove_all(head);
    fs::remove_all(common / "refs/remotes/origin/alias");
    fs::remove_all(common / "reftable");
    repo_.git({"remote", "set-head", "origin", "main"});
    c.make();
    // This overload gets no repository folder to read from, so it serves as git's own answer,
    // against which the file reader is measured.
    const auto by_git = default_branch(repo_.path(), CancellationToken());
    EXPECT_EQ(by_git, c.git_says ? std::optional<std::string>(c.git_says) : std::nullopt) << c.what;
    const auto read = git::merged::origin_head_in_files(common);
    EXPECT_EQ(read.told, c.told) << c.what;
    if (read.told) {
      EXPECT_EQ(read.target, by_git) << c.what;
    }
    // Given the folder, the answer must be the same whether the files told it or git had to be
    // asked.
    EXPECT_EQ(default_branch(repo_.path(), common, CancellationToken()), by_git) << c.what;
  }
  EXPECT_EQ(default_branch(repo_.path(), std::nullopt, CancellationToken()), kTarget) << "no shared folder: git asked";
}

TEST_F(MergedTest, MergedByAncestry) {
  branch_with("feature", {{"src/feature.txt", "feature\n"}});
  unrelated_commit_on_main();
  // With --no-ff a merge commit is made whose second parent is the branch tip, which makes the tip
  // an ancestor of main. The fast-forward below reaches the same verdict with no merge commit.
  repo_.git({"merge", "-q", "--no-ff", "-m", "merge feature", "feature"}, 1700006000);
  publish_main();
  EXPECT_EQ(how("feature"), MergeHow::merged);
  EXPECT_EQ(merge_how_text(*how("feature")), "merged");

  branch_with("fast-forwarded", {{"f.txt", "f\n"}});
  repo_.git({"merge", "-q", "--ff-only", "fast-forwarded"});
  publish_main();
  EXPECT_EQ(how("fast-forwarded"), MergeHow::merged);
}

TEST_F(MergedTest, RebasedByCherryPick) {
  branch_with("feature", {{"src/a.txt", "a\n"}, {"src/b.txt", "b\n"}});
  unrelated_commit_on_main();
  // Replays both commits of the branch, one by one. Their ids change with the new parent, so
  // ancestry fails, but each patch has its equal on main.
  repo_.git({"cherry-pick", "main..feature"}, 1700007000);
  publish_main();
  EXPECT_EQ(how("feature"), MergeHow::rebased);
  EXPECT_EQ(merge_how_text(MergeHow::rebased), "rebased");
}

TEST_F(MergedTest, SquashMerged) {
  // The third commit edits a file that main already has, so the combined patch holds a changed
  // line with context besides two new files.
  branch_with("feature", {{"src/a.txt", "a\n"}, {"src/b.txt", "b\n"}, {"src/app.txt", "line 1\nline 2 changed\nline 3\n"}});
  unrelated_commit_on_main();
  // A squash merge only stages the combined changes; the commit on the next line is what puts them
  // on main as a single patch.
  repo_.git({"merge", "-q", "--squash", "feature"});
  repo_.commit("squashed feature", 1700008000);
  unrelated_commit_on_main();  // a newer target commit touching other paths
  publish_main();
  EXPECT_EQ(how("feature"), MergeHow::squash_merge);
  EXPECT_EQ(merge_how_text(MergeHow::squash_merge), "squash merge");
}

TEST_F(MergedTest, OneExtraCommitIsNotMerged) {
  branch_with("feature", {{"src/a.txt", "a\n"}});
  unrelated_commit_on_main();
  repo_.git({"cherry-pick", "main..feature"}, 1700007000);
  publish_main();
  repo_.checkout("feature");
  // The first commit's patch is on main and this one's is not. A partial match must give none, or
  // a branch with work still to land would be reported as merged.
  repo_.commit_file("src/extra.txt", "not yet on main\n", "extra", 1700009000);
  repo_.checkout("main");
  EXPECT_EQ(how("feature"), std::nullopt);
}

TEST_F(MergedTest, SquashTestStopsBeyondAThousandPaths) {
  // Tests both sides of the limit: 1000 changed paths are still examined, 1001 are not.
  for (int files : {1000, 1001}) {
    std::string name = "wide-" + std::to_string(files);
    repo_.git({"checkout", "-q", "-b", name, "main"});
    // Two commits, so no single target commit is a cherry-pick of either.
    for (int i = 0; i < files; ++i) {
      repo_.write(name + "/f" + std::to_string(i), std::to_string(i) + "\n");
      // Files f0 to f499 form the first commit and the remaining 500 or 501 the second.
      if (i == 499) repo_.commit("first half", 1700010000);
    }
    repo_.commit("second half", 1700010100);
    repo_.checkout("main");
    // Squashed onto main with an unrelated commit before it: only the squash test could find it.
    unrelated_commit_on_main();
    repo_.git({"merge", "-q", "--squash", name});
    repo_.commit("squashed " + name, 1700011000);
    publish_main();
    auto expected = files == 1000 ? std::optional(MergeHow::squash_merge) : std::nullopt;
    auto [answer, ran] = how_and_commands(name);
    EXPECT_EQ(answer, expected) << files << " changed paths";
    if (files > 1000) {
      // The number of paths is known only after the diff by name, so that command still runs and
      // is the last one.
      EXPECT_EQ(ran, (Commands{"merge-base --is-ancestor", "merge-base", "cherry", "diff --name-only"}))
          << "beyond the limit, the squash test is not tried";
    } else {
      EXPECT_EQ(ran, kSquashTest);
    }
    // Removes the folder from main so that the next round forks from a tree without it.
    repo_.git({"rm", "-q", "-r", name});
    repo_.commit("clean up", 1700012000);
  }
}

TEST_F(MergedTest, UndecidableAnswersNone) {
  branch_with("feature", {{"src/a.txt", "a\n"}});
  unrelated_commit_on_main();
  repo_.git({"cherry-pick", "main..feature"}, 1700007000);
  publish_main();
  // Shows that this branch does get a verdict under normal conditions, so the none expected after
  // cancelling can only come from the token.
  ASSERT_EQ(how("feature"), MergeHow::rebased);

  CancellationToken cancelled;
  cancelled.cancel();
  EXPECT_EQ(how("feature", cancelled), std::nullopt) << "cancelled";
  EXPECT_EQ(how("no-such-branch"), std::nullopt);
  EXPECT_EQ(merged_into(repo_.path(), "feature", "refs/remotes/origin/nothing", CancellationToken()), std::nullopt);
  EXPECT_EQ(merged_into(tmp_ / "not-a-repo", "feature", kTarget, CancellationToken()), std::nullopt);

  // Commits that cancel each other out change nothing against the merge base.
  repo_.git({"checkout", "-q", "-b", "undone", "main~1"});
  // Adding and then removing the file leaves two commits with no net difference. Neither is on
  // main, and with no changed path there is nothing for the squash test to compare, so the answer
  // is none.
  repo_.commit_file("tmp.txt", "x\n", "add", 1700013000);
  repo_.git({"rm", "-q", "tmp.txt"});
  repo_.commit("remove", 1700013100);
  repo_.checkout("main");
  repo_.commit_file("later.txt", "later\n", "later", 1700013200);
  publish_main();
  EXPECT_EQ(how("undone"), std::nullopt);
}

// Was: a revision text beginning with "-" reached git as an option; `--output=<file>` made
// git log write a file of the caller's choosing.
TEST_F(MergedTest, RevisionsThatReadAsOptionsAreRefused) {
  auto leak = tmp_ / "leak";
  auto option = "--output=" + leak.native();
  // The option text is tried in each revision position: as the base here, as the target next, and
  // then as branch and as target of merged_into().
  EXPECT_EQ(git::merged::squash_candidates(repo_.path(), {"README"}, option, "main", CancellationToken()),
            std::nullopt);
  EXPECT_EQ(git::merged::squash_candidates(repo_.path(), {"README"}, repo_.rev("main~1"), option,
                                           CancellationToken()),
            std::nullopt);
  EXPECT_EQ(merged_into(repo_.path(), option, kTarget, CancellationToken()), std::nullopt);
  EXPECT_EQ(merged_into(repo_.path(), "main", option, CancellationToken()), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(leak));
  // A base and target joined as a range would turn the option into "--output=<leak>..main", so the
  // file to look for would carry that ending.
  EXPECT_FALSE(std::filesystem::exists(leak.native() + "..main"));
}

TEST_F(MergedTest, PatchIdsAndCandidates) {
  auto diff = testkit::run_git(repo_.path(), {"diff", "main~1", "main"});
  auto ids = git::merged::patch_ids(repo_.path(), diff, CancellationToken());
  // Stops the test here if there is no value, because the lines below dereference it.
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 1u);
  EXPECT_EQ(ids->front().size(), 40u);
  // Input without any patch is a success with an empty list, unlike none, which stands for a
  // failed command.
  EXPECT_EQ(git::merged::patch_ids(repo_.path(), "not a patch\n", CancellationToken()),
            std::vector<std::string>{});

  auto base = repo_.rev("main~1");
  auto found = git::merged::squash_candidates(repo_.path(), {"src/app.txt"}, base, "main", CancellationToken());
  // The id computed from a plain diff equals the one computed from the commit's log entry. The
  // squash test depends on this, since it compares a branch's diff with patches taken from the
  // log.
  EXPECT_EQ(found, ids) << "the one target commit touching the path";
  EXPECT_EQ(git::merged::squash_candidates(repo_.path(), {"README"}, base, "main", CancellationToken()),
            std::vector<std::string>{})
      << "no target commit touches the path";
  // Paths are literal: a pattern that would match src/app.txt matches nothing.
  EXPECT_EQ(git::merged::squash_candidates(repo_.path(), {"src/*.txt"}, base, "main", CancellationToken()),
            std::vector<std::string>{});
  // An unknown ref makes git fail, and that must remain distinct from the empty list of a search
  // that found nothing.
  EXPECT_EQ(git::merged::squash_candidates(repo_.path(), {"x"}, base, "no-such-ref", CancellationToken()),
            std::nullopt);
}

}  // namespace
}  // namespace quorvel::core
