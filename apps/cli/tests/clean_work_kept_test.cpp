// `quorvel clean` run as a real program on a temporary home where a clean would once have cost
// work: repositories and bare clones inside ignored folders, and a scratch store another user
// made a link.
#include <gtest/gtest.h>

#include <unistd.h>

#include "clean_fixture.h"
#include "fixture_command.h"
#include "worktree_fixture.h"

namespace quorvel::cli::testing {
namespace clean_work_kept_test {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr const char* kUuid = "123e4567-e89b-12d3-a456-426614174000";
constexpr std::int64_t kLongAgo = 1'600'000'000;  // seconds

// A repository at `path` with a commit that exists nowhere else and an edit not yet committed.
void unpushed_work(const fs::path& path) {
  testkit::GitRepo repo = testkit::GitRepo::init(path);
  repo.commit_file("index.js", "module.exports = 1;\n", "never pushed");
  repo.write("index.js", "unsaved\n");
}

// The fault: git sees the worktree clean and discovery never enters node_modules or target, so
// the worktree removal and the build outputs were Ready; the repositories inside went with them.
TEST_F(CleanHome, RepositoriesInsideIgnoredFoldersAreNeverCleaned) {
  write_settings();
  const testkit::GitRepo app = make_app();
  unpushed_work(node_modules() / "mylib");
  const fs::path wt = add_clean_worktree(app, "wt-deps");
  unpushed_work(wt / "node_modules/mylib");
  testkit::GitRepo crate = testkit::GitRepo::init(projects / "crate");
  crate.write(".gitignore", "target/\n");
  crate.commit_file("Cargo.toml", "[package]\nname = \"crate\"\n", "first");
  testkit::write_file(projects / "crate/target/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55\n");
  unpushed_work(projects / "crate/target/debug/checkout");

  const Outcome run = this->run({"clean", "--yes"});
  const std::string shown = run.out + run.err;
  for (const fs::path& repo : {node_modules() / "mylib", wt / "node_modules/mylib", projects / "crate/target/debug/checkout"}) {
    EXPECT_TRUE(fs::exists(repo / ".git/HEAD")) << repo << "\n" << shown;
    EXPECT_EQ(testkit::read_file(repo / "index.js"), "unsaved\n") << repo;
  }
  EXPECT_TRUE(contains(app.git({"worktree", "list", "--porcelain"}), "wt-deps")) << shown;
  EXPECT_FALSE(fs::exists(trash())) << shown;

  // The scan names each folder as the reason.
  const Outcome scan = this->run({"scan", "--json", projects.string()});
  ASSERT_EQ(scan.status, 0) << scan.err;
  for (const fs::path& repo : {node_modules() / "mylib", wt / "node_modules/mylib", projects / "crate/target/debug/checkout"}) {
    EXPECT_TRUE(contains(scan.out, "contains another repository or worktree: " + repo.string())) << repo;
  }
}

// The fault: only entries named ".git" were looked for, so a bare clone in node_modules (its
// commit found nowhere else) left the build output and the worktree Ready, and `clean --delete
// --yes` destroyed it.
TEST_F(CleanHome, BareClonesInsideIgnoredFoldersAreNeverCleaned) {
  write_settings();
  const testkit::GitRepo app = make_app();
  const fs::path wt = add_clean_worktree(app, "wt-bare");
  const std::vector<testkit::GitRepo> clones = {testkit::GitRepo::lone_bare_clone(node_modules() / "backup.git"),
                                                testkit::GitRepo::lone_bare_clone(wt / "node_modules/backup.git")};
  std::vector<std::string> commits;
  for (const testkit::GitRepo& clone : clones) commits.push_back(clone.rev());

  for (const std::vector<std::string>& args : {std::vector<std::string>{"clean", "--delete", "--yes"},
                                               std::vector<std::string>{"clean", "--yes"}}) {
    const Outcome run = this->run(args);
    const std::string shown = ::testing::PrintToString(args) + "\n" + run.out + run.err;
    for (std::size_t i = 0; i < clones.size(); ++i) {
      ASSERT_TRUE(fs::exists(clones[i] / "HEAD")) << clones[i].path() << "\n" << shown;
      EXPECT_EQ(clones[i].rev(), commits[i]) << clones[i].path();
      EXPECT_NO_THROW(clones[i].git({"fsck", "--no-progress", "--strict"})) << clones[i].path();
    }
    EXPECT_TRUE(fs::exists(node_modules() / "left-pad/index.js")) << shown;
    EXPECT_TRUE(contains(app.git({"worktree", "list", "--porcelain"}), "wt-bare")) << shown;
    EXPECT_FALSE(fs::exists(trash())) << shown;
  }

  const Outcome scan = this->run({"scan", "--json", projects.string()});
  ASSERT_EQ(scan.status, 0) << scan.err;
  for (const testkit::GitRepo& clone : clones) {
    EXPECT_TRUE(contains(scan.out, "contains another repository or worktree: " + clone.path().string()))
        << clone.path();
  }
}

// The fault: another local user made the store's name first in the shared temporary folder, as a
// link to the transcripts; a session's companion folder was listed as scratch, rated safe and
// moved to the Trash.
TEST_F(CleanHome, AScratchStoreThatIsALinkGivesNothingToClean) {
  write_settings();
  const fs::path session = home / ".claude/projects/-proj" / kUuid;
  testkit::write_file(home / ".claude/projects/-proj" / (std::string(kUuid) + ".jsonl"), "{}\n");
  testkit::write_file(session / "tool-results/out.txt", "the session's own\n");
  for (const fs::path& p : {session / "tool-results/out.txt", session / "tool-results", session}) {
    testkit::set_mtime(p, kLongAgo);
  }
  // Claude Code's scratch stores lie in the folder this variable names (else in /tmp).
  env["CLAUDE_CODE_TMPDIR"] = (base / "tmp").string();
  const fs::path store = base / "tmp" / ("claude-" + std::to_string(::geteuid()));
  fs::create_directory_symlink(home / ".claude/projects", store);

  const Outcome run = this->run({"clean", "--yes"});
  EXPECT_EQ(testkit::read_file(session / "tool-results/out.txt"), "the session's own\n") << run.out << run.err;
  EXPECT_FALSE(fs::exists(trash())) << run.out << run.err;

  const Outcome scan = this->run({"scan", "--json", projects.string()});
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_FALSE(contains(scan.out, session.string())) << scan.out;
  EXPECT_TRUE(contains(scan.out, store.string() + ": the scratch store is a link; nothing in it is listed")) << scan.out;
}

// projects/app with a linked worktree projects/app-wt holding a staged file and an untracked one.
testkit::GitRepo app_with_work_in_progress(const fs::path& projects) {
  const testkit::GitRepo app = testkit::GitRepo::init(projects / "app");
  app.commit_file("README.md", "app\n", "first");
  const testkit::GitRepo wt = app.add_worktree(projects / "app-wt", "feature");
  wt.write("staged.txt", "staged work\n");
  wt.git({"add", "staged.txt"});
  wt.write("untracked.txt", "untracked work\n");
  return wt;
}

// `cp -a`, as a user copies a folder.
void copy_all(const fs::path& from, const fs::path& to) {
  testkit::run_fixture_checked(core::CommandSpec("/bin/cp").arg("-a").arg(from).arg(to));
}

// What git says of a worktree: its status with the staged entries, and its HEAD.
std::string state_of(const testkit::GitRepo& wt) {
  return wt.git({"status", "--porcelain=v1", "--branch"}) + wt.rev();
}

// The fault: a copy's `.git` file names the original's entry, so the scan offered "git worktree
// repair" on the copy as Ready; `clean --yes` pointed the entry at the copy, and once the copy was
// deleted the next `clean --yes` pruned the entry: the original's index (its staged file), HEAD
// and link were gone.
TEST_F(CleanHome, ACopiedWorktreeNeverTakesTheOriginalsPlace) {
  write_settings();
  const testkit::GitRepo wt = app_with_work_in_progress(projects);
  const fs::path copy = projects / "app-wt-copy";
  copy_all(wt.path(), copy);
  const std::string before = state_of(wt);
  ASSERT_TRUE(contains(before, "A  staged.txt")) << before;

  const Outcome dry = run({"clean", "--dry-run"});
  EXPECT_FALSE(contains(dry.out, copy.string())) << dry.out << dry.err;
  const Outcome first = run({"clean", "--yes"});
  EXPECT_FALSE(contains(first.out, "repair")) << first.out << first.err;
  fs::remove_all(copy);
  const Outcome second = run({"clean", "--yes"});
  const std::string shown = dry.out + first.out + first.err + second.out + second.err;

  EXPECT_EQ(state_of(wt), before) << shown;
  EXPECT_TRUE(contains(wt.git({"worktree", "list", "--porcelain"}), "worktree " + wt.path().string() + "\n")) << shown;

  // The scan says why the copy is not repaired.
  fs::create_directories(copy);
  copy_all(wt / ".git", copy / ".git");
  const Outcome scan = run({"scan", "--json", projects.string()});
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_TRUE(contains(scan.out, "looks like a copy of the worktree " + wt.path().string())) << scan.out;
}

// The fault: a worktree whose `.git` file was pointed at another live worktree's entry was
// offered a Ready repair, which handed that entry over: the other worktree was cut off, and the
// repair still reported the link broken.
TEST_F(CleanHome, AGitFilePointedAtAnotherWorktreeLeavesThatWorktreeAlone) {
  write_settings();
  const testkit::GitRepo a = app_with_work_in_progress(projects);
  const testkit::GitRepo b = testkit::GitRepo(projects / "app").add_worktree(projects / "app-wt-b", "other");
  const fs::path entry_of_a = testkit::admin_dir_of(a.path());
  testkit::write_file(b / ".git", "gitdir: " + entry_of_a.string() + "\n");
  const std::string gitdir_of_a = testkit::read_file(entry_of_a / "gitdir");
  const std::string before = state_of(a);

  const Outcome run = this->run({"clean", "--yes"});
  EXPECT_EQ(testkit::read_file(entry_of_a / "gitdir"), gitdir_of_a) << run.out << run.err;
  EXPECT_EQ(state_of(a), before) << run.out << run.err;
}

// The fault: a copy of the main repository (`cp -a app app-copy`) lists the healthy worktree too,
// with its own copy of the entry, so the scan offered "git worktree repair" on it from the copy as
// Ready, and `clean --yes` pointed the worktree at the copy: the user's next commit landed there,
// and once the copy was deleted the next `clean --yes` pointed the worktree back at the original,
// without that commit.
TEST_F(CleanHome, ACopiedRepositoryNeverTakesItsWorktree) {
  write_settings();
  const testkit::GitRepo wt = app_with_work_in_progress(projects);
  const testkit::GitRepo app(projects / "app");
  const std::string link = testkit::read_file(wt / ".git");
  const fs::path copy = projects / "app-copy";
  copy_all(app.path(), copy);

  const Outcome dry = run({"clean", "--dry-run"});
  EXPECT_FALSE(contains(dry.out, "repair")) << dry.out << dry.err;
  const Outcome first = run({"clean", "--yes"});
  EXPECT_EQ(testkit::read_file(wt / ".git"), link) << first.out << first.err;
  const std::string commit = wt.commit_file("work.txt", "work\n", "the next commit");
  wt.write("notes.txt", "still untracked\n");  // keeps the worktree from being removed
  fs::remove_all(copy);
  const Outcome second = run({"clean", "--yes"});
  const std::string shown = dry.out + first.out + first.err + second.out + second.err;
  EXPECT_EQ(app.rev("feature"), commit) << shown;
  EXPECT_EQ(wt.rev(), commit) << shown;
  EXPECT_EQ(testkit::read_file(wt / ".git"), link) << shown;
}

// The fault: a worktree moved outside the folders Quorvel looks in left its record in the
// repository, and the prune of that record was Ready: `clean --yes` dropped the staged changes and
// HEAD it held, and git no longer knew the moved folder.
TEST_F(CleanHome, AWorktreeMovedOutsideTheFoldersKeepsItsRecord) {
  write_settings();
  const testkit::GitRepo wt = app_with_work_in_progress(projects);
  const fs::path entry = testkit::admin_dir_of(wt.path());
  const fs::path moved = home / "elsewhere/app-wt";
  fs::create_directories(moved.parent_path());
  fs::rename(wt.path(), moved);
  const std::string before = testkit::GitRepo(moved).git({"status", "--porcelain=v1"});
  ASSERT_TRUE(contains(before, "A  staged.txt")) << before;

  const Outcome run = this->run({"clean", "--yes"});
  EXPECT_TRUE(fs::exists(entry / "HEAD")) << run.out << run.err;
  EXPECT_EQ(testkit::GitRepo(moved).git({"status", "--porcelain=v1"}), before) << run.out << run.err;

  // The scan says why the record stays.
  const Outcome scan = this->run({"scan", "--json", projects.string()});
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_TRUE(contains(scan.out, "the worktree may have been moved; its staged changes live in this record"))
      << scan.out;
}

// The fault: a worktree moved by hand within the folders was called healthy and never repaired,
// while git listed its old place as gone and prunable. `clean --yes` repairs its link: git lists
// it at its new place.
TEST_F(CleanHome, AWorktreeMovedWithinTheFoldersIsRepaired) {
  write_settings();
  const testkit::GitRepo wt = app_with_work_in_progress(projects);
  const fs::path moved = projects / "app-wt-moved";
  fs::rename(wt.path(), moved);

  const Outcome run = this->run({"clean", "--yes"});
  const std::string listed = testkit::GitRepo(projects / "app").git({"worktree", "list", "--porcelain"});
  EXPECT_TRUE(contains(listed, "worktree " + moved.string() + "\n")) << listed << run.out << run.err;
  EXPECT_FALSE(contains(listed, "worktree " + wt.path().string() + "\n")) << listed << run.out << run.err;
  EXPECT_TRUE(contains(testkit::GitRepo(moved).git({"status", "--porcelain=v1"}), "A  staged.txt"));
}

}  // namespace clean_work_kept_test
}  // namespace quorvel::cli::testing
