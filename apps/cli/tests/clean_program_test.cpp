// `quorvel clean` run as a real program against a temporary home with real git repositories, the
// real journal and log, a pseudo-terminal for the question and a child holding the clean lock.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "clean_fixture.h"
#include "quorvel/core/text.h"
#include "quorvel/ops/lock.h"
#include "quorvel/core/platform_words.h"

namespace quorvel::cli::testing {
namespace clean_program_test {

// Runs the built program in a temporary home and checks its exit status, both output streams, the
// folders and git refs left behind, and the journal and log. The CleanHome fixture supplies the
// repositories; run() starts the program without a terminal, run_answering() types an answer at
// one, and run_interrupting() interrupts it mid-removal. Runs that must change nothing are checked
// by the absence of the lock file or journal, by surviving folders, or by a snapshot of the whole
// home. Several tests start the program more than once on one home, so their order of runs
// matters.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

core::Json parse(const std::string& text) { return core::Json::parse(text); }

// How many running processes run the program `dir`/git.
int run_git_processes(const fs::path& dir) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // Entries that are not processes, and processes that have ended or may not be inspected, have
    // no readable link; the error code makes them skipped instead of throwing.
    std::error_code ec;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    // The link names the program a process runs now, so a wrapper that has already replaced itself
    // with the real git no longer counts. /proc/self leads to this test program and adds nothing.
    if (!ec && exe == dir / "git") ++count;
  }
  return count;
}

// The worktrees git still knows, by folder.
std::string worktree_list(const testkit::GitRepo& repo) { return repo.git({"worktree", "list", "--porcelain"}); }

TEST_F(CleanHome, YesCleansTheReadyItemsJournalledAsOneBatch) {
  const testkit::GitRepo app = make_home();
  const Outcome run = this->run({"clean", "--yes"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  EXPECT_FALSE(fs::exists(node_modules()));
  EXPECT_FALSE(fs::exists(projects / "wt-clean"));
  EXPECT_FALSE(contains(worktree_list(app), "wt-clean"));
  std::vector<std::string> trashed;
  for (const auto& entry : fs::directory_iterator(trash())) trashed.push_back(entry.path().filename().string());
  // Two items are cleaned but only one lands in the Trash: git removes the worktree itself. The
  // name is compared by its start alone, so a suffix given in the Trash would not matter.
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_TRUE(trashed[0].starts_with("node_modules")) << trashed[0];
  // Left alone: the .quorvel.toml-only build output, the Review and the Blocked worktrees.
  EXPECT_TRUE(fs::exists(dist() / "out.js"));
  EXPECT_TRUE(fs::exists(detached() / "a.txt"));
  EXPECT_TRUE(fs::exists(projects / "wt-dirty/dirt.txt"));
  EXPECT_TRUE(contains(
      run.out, dist().string() + "  (ready only because the project's .quorvel.toml says so; clean it in the app)\n"))
      << run.out;
  EXPECT_TRUE(contains(run.out, "  done     " + node_modules().string() + "  ")) << run.out;
  EXPECT_TRUE(contains(run.out, "History in " QUORVEL_DESKTOP_PROGRAM " shows this cleanup")) << run.out;

  core::Store store = journal();
  auto batch = store.last_batch_from("cli");
  ASSERT_TRUE(batch && *batch) << "no batch from the command line";
  auto operations = store.batch_operations(**batch);
  ASSERT_TRUE(operations);
  // Two operations in this batch and two in the whole journal below together prove that nothing
  // was recorded outside the batch.
  ASSERT_EQ(operations->size(), 2u);
  for (const auto& op : *operations) EXPECT_EQ(op.status, core::OperationStatus::succeeded);
  auto recent = store.recent_operations(10);
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->size(), 2u);

  // The log holds one line for each operation, so its count has to match the journal's.
  const std::vector<core::Json> log = cleanup_log();
  ASSERT_EQ(log.size(), 2u);
  for (const core::Json& line : log) {
    EXPECT_EQ(line["from"], "cli");
    EXPECT_EQ(line["status"], "succeeded");
    EXPECT_TRUE(line.contains("freed_bytes") && line.contains("message") && line.contains("operation"));
  }
  // The lock is released and its file emptied.
  EXPECT_EQ(testkit::read_file(data / "clean.lock"), "");
}

TEST_F(CleanHome, OnlyTheThreeYesAnswersConfirm) {
  write_settings();
  make_app();
  const std::string nm = node_modules().string();
  // The refused answers come first because the checks for a missing lock file and journal hold
  // only until a confirmed run has written them. The accepted answers are "y", "Y" and "yes" with
  // spaces around it; "Yes" with a capital is a no, and so is a bare Enter.
  for (const auto& [answer, confirms] : std::vector<std::pair<std::string, bool>>{
           {"Yes", false}, {"", false}, {"n", false}, {"y", true}, {"Y", true}, {" yes ", true}}) {
    SCOPED_TRACE("answer \"" + answer + "\"");
    // Written again for every answer, since a confirmed run has moved the folder away.
    testkit::write_file(node_modules() / "left-pad/index.js", "module.exports = 1;\n");
    testkit::write_file(node_modules() / "left-pad/package.json", "{}\n");
    const Outcome run = run_answering({"clean", "--only", nm}, answer);
    // The question goes to the error stream, which keeps standard output for the plan and the
    // results.
    EXPECT_TRUE(contains(run.err, "Move to the Trash: 1 items, ")) << run.err;
    if (confirms) {
      EXPECT_EQ(run.status, 0) << run.out << run.err;
      EXPECT_FALSE(fs::exists(node_modules()));
    } else {
      EXPECT_EQ(run.status, 3) << run.out << run.err;
      EXPECT_TRUE(contains(run.err, "quorvel: nothing was changed")) << run.err;
      EXPECT_TRUE(fs::exists(node_modules() / "left-pad/index.js"));
      EXPECT_FALSE(fs::exists(data / "clean.lock"));
      EXPECT_FALSE(fs::exists(data / "state.sqlite"));
    }
  }
}

TEST_F(CleanHome, AnInterruptAtTheQuestionChangesNothing) {
  write_settings();
  make_app();
  // Control-C typed at the terminal interrupts the program while it waits for the answer: an
  // interrupt, not a "no".
  const Outcome run = run_answering({"clean"}, "\x03");
  // 130 is 128 plus 2, the number of SIGINT, the usual status for an interrupted program; a plain
  // "no" gives 3.
  EXPECT_EQ(run.status, 130) << run.out << run.err;
  EXPECT_TRUE(contains(run.err, "quorvel: cancelled; nothing was changed")) << run.err;
  EXPECT_TRUE(fs::exists(node_modules() / "left-pad/index.js"));
  EXPECT_FALSE(fs::exists(data / "clean.lock"));
}

TEST_F(CleanHome, AtATerminalTheQuestionAndThePlanFollowWhatIsPlanned) {
  const testkit::GitRepo app = make_home();
  const std::string nm = node_modules().string();

  // Every run in this test is either answered "n" or refused, so one home serves them all and each
  // plan starts from the same state.
  Outcome run = run_answering({"clean", "--delete", "--only", nm}, "n");
  EXPECT_TRUE(contains(run.err, "Delete for good: 1 items, ")) << run.err;
  EXPECT_TRUE(contains(run.out, nm + "  (delete for good)")) << run.out;

  // At a terminal the .quorvel.toml build output is planned; a worktree changes the title.
  run = run_answering({"clean"}, "n");
  EXPECT_EQ(run.status, 3);
  // The three are node_modules, dist and wt-clean. Without a terminal the same home plans two,
  // because dist is ready only through .quorvel.toml.
  EXPECT_TRUE(contains(run.err, "Clean (folders to the Trash, the rest with git): 3 items, ")) << run.err;
  EXPECT_TRUE(contains(run.out, dist().string() + "  (move to the Trash)")) << run.out;
  EXPECT_TRUE(contains(run.out, (projects / "wt-clean").string() + "  (git worktree remove)")) << run.out;
  EXPECT_TRUE(contains(run.out, "Worktrees and agent branches to review (2); add one with --include-review"))
      << run.out;
  EXPECT_TRUE(contains(run.out, "  " + detached().string() + "  (1 unpushed commit on a detached HEAD")) << run.out;

  run = run_answering({"clean", "--delete", "--only", (projects / "wt-clean").string()}, "n");
  // The title follows the kinds of items planned: a lone worktree still gets the mixed wording,
  // not "Delete for good", although --delete was passed.
  EXPECT_TRUE(contains(run.err, "Clean (folders deleted for good, the rest with git): 1 items, ")) << run.err;

  // A Review worktree named at a terminal is planned with its review acknowledged.
  run = run_answering({"clean", "--include-review", detached().string(), "--only", detached().string()}, "n");
  EXPECT_EQ(run.status, 3);
  EXPECT_TRUE(contains(run.out, detached().string() + "  (git worktree remove)")) << run.out;
  // Once planned, the worktree leaves the review list, so the heading can no longer count two.
  EXPECT_FALSE(contains(run.out, "Worktrees and agent branches to review (2)")) << run.out;

  run = run_answering({"clean", "--include-review", (projects / "nowhere").string()}, "n");
  // An unknown review path ends the run with status 2 instead of being passed over, unlike an
  // unknown --only path, which is reported as left out.
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(contains(run.err, (projects / "nowhere").string() +
                                    " is not a build folder, scratch, cache, worktree or agent branch to review here"))
      << run.err;
  // Closes the whole series: after all the runs above the worktrees are still there.
  EXPECT_TRUE(fs::exists(projects / "wt-clean"));
  EXPECT_TRUE(contains(worktree_list(app), "wt-detached"));
}

TEST_F(CleanHome, AWorktreeRemovalNamesTheIgnoredFilesItDeletesForGood) {
  write_settings();
  const testkit::GitRepo app = make_app();
  // Git reads info/exclude from the main repository for its linked worktrees too, so both files
  // are ignored in wt-notes without a commit or a .gitignore that would itself show up as a
  // change.
  testkit::write_file(projects / "app/.git/info/exclude", ".env\nnotes.local.md\n");
  const fs::path wt = add_clean_worktree(app, "wt-notes");
  testkit::write_file(wt / ".env", "TOKEN=1\n");
  testkit::write_file(wt / "notes.local.md", "mine\n");
  // --include-review is needed because the ignored files make the worktree Review rather than
  // Ready; --only keeps the app's own build folder out of the plan, so the counts below speak of
  // the worktree alone.
  const std::vector<std::string> args = {"clean", "--include-review", wt.string(), "--only", wt.string()};

  // Before, the line said only "(git worktree remove)", the question spoke of items and bytes,
  // and only the first concern was ever shown.
  Outcome run = run_answering(args, "n");
  EXPECT_EQ(run.status, 3) << run.out << run.err;
  EXPECT_TRUE(contains(run.out, wt.string() +
                                    "  (git worktree remove, which deletes 2 ignored files for good: .env, "
                                    "notes.local.md)\n"
                                    "             - ignored but likely valuable: .env (environment secrets)\n"
                                    "             - ignored files git would delete without asking: notes.local.md\n"))
      << run.out;
  // The question repeats the count and the names, so the user sees them at the moment of answering
  // and not only in the plan above it.
  EXPECT_TRUE(contains(run.err, " and deletes 2 ignored files for good: .env, notes.local.md? [y/N] ")) << run.err;
  EXPECT_TRUE(fs::exists(wt / ".env"));

  // What the question said is what happens: the files are gone, and not to the Trash.
  run = run_answering(args, "y");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_FALSE(fs::exists(trash()));
}

TEST_F(CleanHome, AnAnswerTypedBeforeTheQuestionAnswersNothing) {
  write_settings();
  make_app();
  const std::string nm = node_modules().string();
  // "y" and Enter typed during the scan; at the question only Enter. Before, the early "y"
  // answered the question and the folder went.
  for (const bool delete_ : {false, true}) {
    SCOPED_TRACE(delete_ ? "--delete" : "to the Trash");
    std::vector<std::string> args = {"clean", "--only", nm};
    if (delete_) args.push_back("--delete");
    // The last argument is typed ahead of the question and the empty one at it. Both rounds can
    // share the same folder because neither may touch it.
    const Outcome run = run_answering(args, "", "y\n");
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_TRUE(contains(run.err, "quorvel: nothing was changed")) << run.err;
    EXPECT_TRUE(fs::exists(node_modules() / "left-pad/index.js"));
    EXPECT_FALSE(fs::exists(data / "state.sqlite"));
  }
}

TEST_F(CleanHome, ABranchNameThatIsNotUtf8NeverNamesItsTwin) {
  // "feat\xff" was squash-merged into main; "feat\uFFFD" is the user's own unmerged work. Before,
  // the first was offered under the second's name, and cleaning it deleted the second.
  write_settings();
  const testkit::GitRepo app = make_app();
  // The byte ff is not valid UTF-8, and a lossy conversion replaces it with U+FFFD, whose bytes
  // are EF BF BD. Both names would then print alike although git holds two separate branches.
  const std::string bad = "feat\xff", twin = "feat\xEF\xBF\xBD";
  app.branch(bad);
  app.checkout(bad);
  app.commit_file("f.txt", "f\n", "feature");
  app.checkout("main");
  app.git({"merge", "--squash", bad});
  app.commit("feature squashed in");
  app.push("main");
  app.branch(twin);
  app.checkout(twin);
  // This commit is on no branch but the twin, so losing that branch would lose the work.
  const std::string own = app.commit_file("mine.txt", "mine\n", "my own work");
  app.checkout("main");
  // The id has the form git:branch:, the repository's path, a colon and the branch name. Spelled
  // with the twin's bytes, it is also what a lossy conversion of the first name would give.
  const std::string offered = "git:branch:" + app.path().string() + ":" + twin;

  const Outcome listed = this->run({"clean", "--dry-run", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const core::Json report = parse(listed.out);
  // Neither branch may be offered under this id, not even the twin whose real name it carries.
  for (const auto& entry : report["to_review"]) EXPECT_NE(entry["path"], offered) << listed.out;
  const Outcome run = run_answering({"clean", "--include-review", offered, "--only", offered}, "y");
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  EXPECT_TRUE(contains(run.err, " is not a build folder, scratch, cache, worktree or agent branch to review here"))
      << run.err;

  // Reflogs would keep the commit reachable after its branch was deleted. With them expired and
  // unreachable objects pruned, the checks below can pass only if the twin's ref still holds the
  // commit.
  app.git({"reflog", "expire", "--expire=now", "--all"});
  app.git({"gc", "--prune=now", "--quiet"});
  EXPECT_EQ(app.rev(twin), own);
  EXPECT_EQ(app.git({"show", own + ":mine.txt"}), "mine\n");
  EXPECT_FALSE(app.rev(bad).empty());
}

// An agent branch's plan line showed the command that keeps its commits under a ref of ours, as
// if that were the delete, and its result line named the repository. Both name what runs.
TEST_F(CleanHome, ABranchIsPlannedAndReportedAsTheDeleteThatRuns) {
  const testkit::GitRepo app = make_home();
  const std::string ahead = branch_id();
  // Read before the run, which deletes the branch; the tip is needed afterwards to find the ref
  // that keeps its commits.
  const std::string tip = app.rev("claude/ahead");
  const Outcome run = run_answering({"clean", "--include-review", ahead, "--only", ahead}, "y");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // With the old value given, git deletes the ref only while it still points at that commit, so a
  // commit added after the plan would make the delete fail instead of being lost.
  EXPECT_TRUE(contains(run.out, ahead + "  (git update-ref --no-deref -d refs/heads/claude/ahead " + tip + ")\n"))
      << run.out;
  EXPECT_FALSE(contains(run.out, "refs/quorvel/removed")) << run.out;
  EXPECT_TRUE(contains(run.out, "  done     " + ahead + "  ")) << run.out;
  EXPECT_FALSE(contains(run.out, "  done     " + app.path().string() + "  ")) << run.out;
  EXPECT_EQ(app.git({"branch", "--list", "claude/ahead"}), "");
  // The kept ref is named after the tip and points at it, so the commits stay reachable although
  // the plan never mentions that ref.
  EXPECT_EQ(app.rev("refs/quorvel/removed/branch/" + tip), tip);
}

TEST_F(CleanHome, WithoutATerminalItNeedsYes) {
  make_home();
  Outcome run = this->run({"clean"});
  EXPECT_EQ(run.status, 3);
  // Only node_modules and wt-clean: the dist folder needs a terminal to be planned. The plan is
  // printed even though the run then stops for want of --yes.
  EXPECT_TRUE(contains(run.out, "Will clean 2 items, ")) << run.out;
  EXPECT_TRUE(contains(run.err, "quorvel: nothing was changed: pass --yes to clean without being asked\n")) << run.err;
  EXPECT_TRUE(fs::exists(node_modules()));

  run = this->run({"clean", "--json"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "");  // no report when nothing was confirmed

  const std::string review_error =
      "quorvel: --include-review needs you at a terminal to confirm, and can't be used with --yes\n";
  run = this->run({"clean", "--include-review", detached().string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, review_error);
  run = run_answering({"clean", "--yes", "--include-review", detached().string()}, "n");
  EXPECT_EQ(run.status, 2);
  // Compared without its final newline, because a terminal may turn a newline into a carriage
  // return and a newline.
  EXPECT_TRUE(contains(run.err, review_error.substr(0, review_error.size() - 1))) << run.err;
  // None of the four runs above got far enough to take the lock.
  EXPECT_FALSE(fs::exists(data / "clean.lock"));
}

// Every entry below `root`: its inode, size, modification and change times.
std::map<std::string, std::tuple<ino_t, off_t, std::int64_t, std::int64_t>> snapshot(const fs::path& root) {
  std::map<std::string, std::tuple<ino_t, off_t, std::int64_t, std::int64_t>> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // lstat describes a symbolic link itself, so a link pointed elsewhere shows as a change and a
    // dangling one causes no error.
    struct stat st {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
    // Times are joined into nanoseconds, so 5 s and 7 ns become 5000000007. The inode tells a
    // replaced file from the same file, and the change time also moves when only permissions
    // change or the modification time is set back.
    out[entry.path().string()] = {st.st_ino, st.st_size, st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec,
                                  st.st_ctim.tv_sec * 1'000'000'000 + st.st_ctim.tv_nsec};
  }
  return out;
}

TEST_F(CleanHome, DryRunChangesNothingAndTakesNoLock) {
  make_home();
  // A journal from an earlier clean-up elsewhere, so there is one to keep unchanged.
  { (void)journal(); }
  // Taken after the journal is created, or the journal's own files would count as new.
  const auto before = snapshot(home);
  const Outcome run = this->run({"clean", "--dry-run", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const core::Json report = parse(run.out);
  EXPECT_EQ(report["dry_run"], true);
  // Two planned items show that the run really scanned and planned; a run that stopped early would
  // leave the home unchanged too.
  EXPECT_EQ(report["planned"].size(), 2u) << run.out << run.err;
  EXPECT_EQ(report["outcomes"].size(), 0u);
  const auto after = snapshot(home);
  // This loop finds new and changed entries. A removed one is missing from the second snapshot and
  // is never visited, so the size comparison below is what catches it.
  for (const auto& [path, facts] : after) {
    auto found = before.find(path);
    if (found == before.end()) {
      ADD_FAILURE() << "new: " << path;
    } else if (found->second != facts) {
      ADD_FAILURE() << "changed: " << path;
    }
  }
  EXPECT_EQ(before.size(), after.size());
  EXPECT_FALSE(fs::exists(data / "clean.lock"));
}

TEST_F(CleanHome, AnotherHolderOfTheLockIsNamed) {
  make_home();
  // The child uses the first pipe to report that it holds the lock; the parent uses the second to
  // let it go, by closing its end rather than by writing.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    // Taken in another process, so that the message has a foreign process id to name. The lock
    // object lives in this branch and stays held while the child waits below.
    auto lock = ops::CleanLock::try_take(data, "Quorvel (desktop)");
    const char ok = lock ? 'y' : 'n';
    if (::write(ready[1], &ok, 1) != 1) _exit(1);
    char c;
    // Blocks until the parent closes its writing end. The child had to close its own copy of that
    // end first, or the read would never see the end of the pipe.
    while (::read(release[0], &c, 1) > 0) {
    }
    // Leaves without running destructors, so the child's copy of the fixture cannot clean up the
    // temporary home the parent is still using.
    _exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char ok = 0;
  // Waits until the child has tried for the lock; without this the program could start first and
  // take it itself.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  const Outcome run = this->run({"clean", "--yes", "--json"});
  ::close(release[1]);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(run.status, 5);
  // The message carries both the holder's label, as passed to try_take, and its process id, which
  // is the one fork returned here.
  EXPECT_EQ(run.err, "quorvel: another cleanup is running (Quorvel (desktop), process " + std::to_string(holder) +
                         "); nothing was changed\n");
  // Standard output stays empty even with --json, so a script must go by the exit status.
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(fs::exists(node_modules()));
}

TEST_F(CleanHome, OnlyExplainsWhatItCannotClean) {
  make_home();
  const std::string ahead = branch_id();
  // Appending an empty part to home adds a slash, so with a home of /tmp/h this reads
  // git:branch:/tmp/h//projects/./app:claude//ahead/. It names the same branch as branch_id() with
  // extra slashes and a dot.
  const std::string doubled = "git:branch:" + (home / "").string() + "/projects/./app:claude//ahead/";
  const Outcome run =
      this->run({"clean", "--dry-run", "--json", "--only", (projects / "app/src").string(), "--only",
                 detached().string(), "--only", ahead + "/", "--only", doubled, "--only", node_modules().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const core::Json report = parse(run.out);
  ASSERT_EQ(report["planned"].size(), 1u);
  EXPECT_EQ(report["planned"][0]["path"], node_modules().string());
  // The doubled spelling names the branch already left out, so it adds nothing.
  const core::Json& left = report["left_out"];
  // Five --only values give one planned item and three entries here; the fifth is the second
  // spelling of the branch. The entries follow the order of the command line.
  ASSERT_EQ(left.size(), 3u) << left.dump();
  EXPECT_EQ(left[0]["path"], (projects / "app/src").string());
  EXPECT_EQ(left[0]["why"], "not found in this scan");
  EXPECT_EQ(left[1]["path"], detached().string());
  EXPECT_EQ(left[1]["why"], "not Ready now: 1 unpushed commit on a detached HEAD would become unreachable");
  // The path is given back as it was typed, trailing slash included, so users recognise their own
  // argument.
  EXPECT_EQ(left[2]["path"], ahead + "/");
  EXPECT_EQ(left[2]["why"],
            "not Ready now: 1 commit in no other branch or remote would be lost (newest: \"agent "
            "work\"); look before deleting");

  const core::Json alone = parse(this->run({"clean", "--dry-run", "--json", "--only", doubled}).out);
  ASSERT_EQ(alone["left_out"].size(), 1u);
  // Alone, the odd spelling gets its own entry with the same reason as before, which shows that it
  // was matched to the branch and not merely dropped above.
  EXPECT_EQ(alone["left_out"][0]["path"], doubled);
  EXPECT_EQ(alone["left_out"][0]["why"], left[2]["why"]);
  EXPECT_EQ(alone["planned"].size(), 0u);
}

TEST_F(CleanHome, JsonAndProgressLines) {
  make_home();
  Outcome run = this->run({"clean", "--dry-run", "--json", "--progress"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The ordered variant keeps keys as they were written; the plain type sorts them and would hide
  // a change in the report's order.
  const auto report = nlohmann::ordered_json::parse(run.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"settings", "roots", "dry_run", "delete_allowed", "planned", "left_out",
                                            "to_review", "outcomes"}));
  EXPECT_EQ(report["settings"], "app");
  EXPECT_EQ(report["roots"], nlohmann::ordered_json::array({projects.string()}));
  EXPECT_EQ(report["delete_allowed"], true);
  EXPECT_EQ(report["to_review"].size(), 2u);
  std::vector<std::string> stages;
  std::size_t found = 0;
  for (const std::string_view line : core::text::output_lines(run.err)) {
    // Parsing throws on anything that is not JSON, so a single plain-text line among the progress
    // lines fails the test.
    const core::Json value = parse(std::string(line));
    EXPECT_EQ(value.dump(), line);  // compact, keys sorted
    if (value.contains("stage")) stages.push_back(value["stage"]);
    if (value.contains("found")) ++found;
  }
  ASSERT_FALSE(stages.empty());
  // Only the first and last stages are fixed here; those between may change without breaking the
  // test.
  EXPECT_EQ(stages.front(), "agents");
  EXPECT_EQ(stages.back(), "planning");
  EXPECT_GT(found, 0u);

  run = this->run({"clean", "--dry-run"});
  // Without --progress the error stream is meant for people, so no line may look like JSON.
  for (const std::string_view line : core::text::output_lines(run.err)) EXPECT_FALSE(line.starts_with("{")) << line;
  EXPECT_TRUE(contains(run.err, "Scanning " + projects.string() + " ...\n")) << run.err;
}

TEST_F(CleanHome, ProgressShowsEachActionAndTheLogSaysCli) {
  write_settings();
  make_app();
  const Outcome run = this->run({"clean", "--yes", "--json", "--progress", "--only", node_modules().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const core::Json report = parse(run.out);
  ASSERT_EQ(report["outcomes"].size(), 1u);
  EXPECT_EQ(report["outcomes"][0]["status"], "succeeded");
  // "done" counts the items finished before this one, so the first of one item shows 0 of 1.
  // Dumping the path through Json adds the quotes and escapes that the program's own output has.
  EXPECT_TRUE(contains(
      run.err, "{\"cleaning\":{\"done\":0,\"path\":" + core::Json(node_modules().string()).dump() + ",\"total\":1}}\n"))
      << run.err;
  ASSERT_EQ(cleanup_log().size(), 1u);
}

TEST_F(CleanHome, NoSettingsScansTheCurrentFolder) {
  make_app();
  // No settings are written in this test, so with no folder named the program falls back to its
  // working folder, set here.
  work = projects / "app";
  const Outcome run = this->run({"clean", "--dry-run"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(contains(run.err, "quorvel: Quorvel was never set up here; no protections of yours apply\n")) << run.err;
  EXPECT_TRUE(contains(run.err, "Scanning " + (projects / "app").string() + " ...\n")) << run.err;
  EXPECT_TRUE(contains(run.out, "Would clean ")) << run.out;

  const Outcome fifo = this->run({"clean", "--dry-run", "/dev/zero"});
  // /dev/zero exists but is not a folder, and a bad argument gives status 2.
  EXPECT_EQ(fifo.status, 2);
  EXPECT_EQ(fifo.err, "quorvel: not a folder: /dev/zero\n");
  testkit::write_file(data / "settings.json", "{\"settings_version\": 9}");
  const Outcome newer = this->run({"clean", "--dry-run"});
  // Settings that exist but can't be read stop the run, while missing ones, as in the first run
  // above, only bring a notice.
  EXPECT_EQ(newer.status, 1);
  EXPECT_TRUE(newer.err.starts_with("quorvel: the app's settings can't be read, so nothing is cleaned: ")) << newer.err;
}

TEST_F(CleanHome, AnInterruptLeavesTheRestNotDone) {
  write_settings();
  const testkit::GitRepo app = make_app();
  add_clean_worktree(app, "wt-one");
  add_clean_worktree(app, "wt-two");
  testkit::TempDir bin("quorvel-git-wrapper");
  // The wrapper looks for its signal files beside its own executable, found through
  // /proc/self/exe. It has to be a copy: a symbolic link would resolve to the build folder and the
  // files would appear there.
  fs::copy_file(CLEAN_GIT_WRAPPER, bin / "git");
  fs::permissions(bin / "git", fs::perms::owner_all);
  // The wrapper's folder comes first, so the program finds it before the real git, which the
  // wrapper then runs by its full path.
  env["PATH"] = bin.path().string() + ":/usr/bin:/bin";

  // The interrupt comes while git removes the first worktree: that removal is let finish, the
  // second is never started.
  const Outcome run = run_interrupting({"clean", "--yes"}, bin / "remove-started", bin / "go");
  // Status 4 says that some planned items were not done; an interrupt at the question, before any
  // work, gives 130 instead.
  EXPECT_EQ(run.status, 4) << run.out << run.err;
  EXPECT_TRUE(fs::exists(bin / "remove-started"));
  EXPECT_TRUE(contains(run.out, "  done     " + node_modules().string())) << run.out;
  EXPECT_TRUE(contains(run.out, "  done     " + (projects / "wt-one").string())) << run.out;
  EXPECT_TRUE(contains(run.out, "  not done " + (projects / "wt-two").string())) << run.out;
  EXPECT_TRUE(fs::exists(projects / "wt-two/README.md"));
  EXPECT_TRUE(contains(app.git({"worktree", "list"}), "wt-two"));

  core::Store store = journal();
  auto unfinished = store.unfinished_operations();
  ASSERT_TRUE(unfinished);
  // The interrupted run still closes every operation it opened, so nothing is left in the journal
  // looking half done.
  EXPECT_TRUE(unfinished->empty());
  auto recent = store.recent_operations(10);
  ASSERT_TRUE(recent);
  // One operation for each planned item: node_modules, wt-one and also wt-two, which never
  // started.
  EXPECT_EQ(recent->size(), 3u);
  // No git of ours is left waiting.
  EXPECT_EQ(run_git_processes(bin.path()), 0);
}

}  // namespace
}  // namespace quorvel::cli::testing
