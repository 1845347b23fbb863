#include "quorvel/executor/verifier.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "verifier_fixture.h"
#include "quorvel/core/platform_words.h"

namespace quorvel::executor::plan {
namespace verifier_test {

namespace fs = std::filesystem;
using testing::HomeFixture;
using testkit::ScopedEnv;

// Writes each reason as "code: detail" in the order given, so comparing the whole list also checks
// the order and that no further reason is present.
std::vector<std::string> details(const core::Assessment& a) {
  std::vector<std::string> out;
  for (const auto& r : a.reasons) out.push_back(std::string(core::json_name(r.code)) + ": " + r.detail);
  return out;
}

// Matches a whole text and not a part of one; for tests that care about one reason whatever others
// stand beside it.
bool has(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class VerifierTest : public HomeFixture {};

// The sum is allocated minus externally linked minus clone-shared bytes: 100 - 30 - 20 = 50. The
// fields are set one after the other on the same report, so each step builds on the values left by
// the last.
TEST_F(VerifierTest, FreeableBytesFloorsEachStep) {
  core::SizeReport size;
  size.allocated_bytes = 100;
  size.externally_linked_bytes = 30;
  size.clone_shared_bytes = 20;
  EXPECT_EQ(freeable_bytes(size), 50u);
  // The first subtraction would go below zero (100 - 150). It has to stop at 0, and so does taking
  // the 20 shared bytes from that 0; unsigned arithmetic would otherwise wrap to a huge figure.
  size.externally_linked_bytes = 150;
  EXPECT_EQ(freeable_bytes(size), 0u);
  size.externally_linked_bytes = 0;
  // Now the second subtraction is the one that would go below zero: 100 - 0 - 120.
  size.clone_shared_bytes = 120;
  EXPECT_EQ(freeable_bytes(size), 0u);
}

TEST_F(VerifierTest, ClaudeProjectByWhatThePurgeWouldDelete) {
  const fs::path project = home_.dir("code/app");
  // The folder name is the project's path with each byte that is not a letter or digit turned into
  // '-', so /x/code/app gives -x-code-app. The prefix /h is not the temporary home, so the listing
  // is matched by its part from .claude/projects on.
  const std::string own = "/h/.claude/projects/" + [&] {
    std::string n = project.native();
    for (char& c : n) {
      // isalnum is undefined for negative values, which a plain char can hold for bytes above 127;
      // hence the cast.
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    }
    return n;
  }();
  const std::string purge_note =
      "official_cleanup_only: runs `claude purge`: transcripts, memory and history of this project are deleted and "
      "cannot be resumed";
  struct Case {
    const char* name;
    std::optional<std::string> stdout_text;  // none: the dry run fails
    core::RiskClass risk;
    std::vector<std::string> reasons;
  };
  // In the second case the count is 2: the folder ending in -sub1 and the file inside -sub2. The
  // project's own folder is not counted, nor is the last line, which names a projects path but
  // starts with neither "dir:" nor "file:".
  const std::vector<Case> cases = {
      {"only its own folder", "dir: " + own + "\n", core::RiskClass::review, {purge_note}},
      {"two projects below",
       "dir: " + own + "\ndir: " + own + "-sub1\nfile: " + own + "-sub2/x.jsonl\nnoise: /.claude/projects/y\n",
       core::RiskClass::review,
       {"official_cleanup_only: also purges 2 project(s) in folders below this one", purge_note}},
      {"nothing listed", "nothing here\n", core::RiskClass::review,
       {purge_note, "missing_evidence: claude purge found nothing to delete"}},
      {"dry run fails", std::nullopt, core::RiskClass::unknown,
       {"missing_evidence: `claude purge --dry-run` could not list what would be deleted", purge_note}},
  };
  const Verifier v = verifier();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv out("STANDIN_STDOUT", c.stdout_text ? c.stdout_text->c_str() : "");
    ScopedEnv exit("STANDIN_EXIT", c.stdout_text ? nullptr : "1");
    const Assessed a = v.assess_sized(Target{Target::ClaudeProject{project}}, Disposal::trash, true);
    EXPECT_EQ(a.assessment.risk, c.risk);
    EXPECT_EQ(a.assessment.operation, core::OperationKind::delete_session);
    EXPECT_EQ(details(a.assessment), c.reasons);
    ASSERT_NE(a.method.as<Method::OfficialCommand>(), nullptr);
    // The "--" ends the options, so the path after it is taken as a path whatever it begins with.
    // The command is planned even when the dry run failed; the risk is what tells the cases apart.
    EXPECT_EQ(a.method.as<Method::OfficialCommand>()->argv,
              (std::vector<std::string>{claude_path().native(), "purge", "--yes", "--", project.native()}));
    // No freeable figure is given here, although sizing was asked for.
    EXPECT_FALSE(a.freeable);
  }
}

TEST_F(VerifierTest, ClaudeArchiveNeedsAPlaceAndConversations) {
  const fs::path project = home_.dir("code/app");
  const fs::path history = home_.dir(".claude/projects/-code-app");
  const Target target{Target::ClaudeArchive{project, history}};
  {
    // The history folder exists but is empty, and that is enough to make the verdict unknown: an
    // archive needs at least one conversation.
    const Assessed a = verifier().assess_sized(target, Disposal::trash, true);
    EXPECT_EQ(a.assessment.risk, core::RiskClass::unknown);
    EXPECT_TRUE(has(details(a.assessment), "missing_evidence: there are no conversations to archive"));
  }
  // A transcript of the form Claude Code's format check expects, so the format counts as verified.
  home_.file(".claude/projects/-code-app/s1.jsonl", "{\"cwd\":\"/code/app\",\"sessionId\":\"s1\"}\n");
  home_.dir(".local/share/claude/versions/2.1.5");
  {
    // Same target as before; just the files on disk have changed, so the better verdict comes from
    // reading the history again.
    const Assessed a = verifier().assess_sized(target, Disposal::trash, true);
    EXPECT_EQ(a.assessment.risk, core::RiskClass::review) << ::testing::PrintToString(details(a.assessment));
    ASSERT_NE(a.method.as<Method::ArchiveSessions>(), nullptr);
    EXPECT_EQ(a.method.as<Method::ArchiveSessions>()->archive_dir, home() / "archives");
  }
  {
    // Without an archive folder no archive can be planned.
    const Verifier bare(context(), scope(), {});
    // The same context, scope and conversations as above. The archive folder that the fixture adds
    // is the one difference, so the verdict falls back to unknown because of it. The method keeps
    // its kind, with an empty path.
    const Assessed a = bare.assess_sized(target, Disposal::trash, true);
    EXPECT_EQ(a.assessment.risk, core::RiskClass::unknown);
    EXPECT_TRUE(has(details(a.assessment), "missing_evidence: there is no place to keep the archive"));
    EXPECT_EQ(a.method.as<Method::ArchiveSessions>()->archive_dir, fs::path());
  }
}

TEST_F(VerifierTest, ToolEntryNoLongerListedIsUnknownAndKeepsItsTarget) {
  // Names a tool that does not exist, so asking for the entry again cannot find it. This stands
  // for an item that went away after it was listed.
  tools::ToolEntry entry;
  entry.id = "nonesuch:item";
  entry.tool = "nonesuch";
  entry.label = "an item";
  entry.bytes = 42;
  const Target target{Target::Tool{home() / "item", entry}};
  const Assessed a = verifier().assess_sized(target, Disposal::trash, true);
  EXPECT_EQ(a.assessment.risk, core::RiskClass::unknown);
  EXPECT_EQ(a.assessment.operation, core::OperationKind::run_tool_command);
  EXPECT_EQ(details(a.assessment),
            std::vector<std::string>{"missing_evidence: it is no longer there, or the tool could not be asked"});
  // The command is empty, so the action carries nothing that could be run.
  EXPECT_EQ(a.method, Method{Method::OfficialCommand{}});
  // The entry known from before is kept in the target, so the item can still be named to the user.
  EXPECT_EQ(a.target.as<Target::Tool>()->entry.id, "nonesuch:item");
}

TEST_F(VerifierTest, LeftoverWhoseAgentIsBackIsBlocked) {
  // No agent's traces are set up for this folder, so the fresh look does not find it among the
  // leftovers, and the old claim that it is one does not count.
  const fs::path folder = home_.dir(".somewhere-left");
  const Assessed a = verifier().assess_sized(Target{Target::Leftover{folder}}, Disposal::delete_, true);
  EXPECT_EQ(a.assessment.risk, core::RiskClass::blocked);
  EXPECT_EQ(details(a.assessment),
            std::vector<std::string>{"agent_gone: no longer left behind: its agent is on " QUORVEL_THIS_COMPUTER " again"});
  EXPECT_EQ(a.method, Method{Method::RemoveFolder{Disposal::delete_}});
}

TEST_F(VerifierTest, CacheIsMeasuredAndGetsTheDisposal) {
  const fs::path cache = home_.dir(".cache/com.example.app");
  // The helper takes a path relative to the temporary root, and the home lies below that root,
  // hence the conversion.
  home_.root().file_of_size(cache.lexically_relative(home_.root().path()) / "blob", 64 * 1024);
  const Assessed a = verifier().assess_sized(Target{Target::Cache{cache}}, Disposal::trash, true);
  EXPECT_EQ(a.method, Method{Method::RemoveFolder{Disposal::trash}});
  ASSERT_TRUE(a.freeable);
  // A lower bound, because file systems allocate in blocks and may use more than the 64 KiB
  // written.
  EXPECT_GE(*a.freeable, 64u * 1024u);
}

TEST_F(VerifierTest, VersionedCacheIsJudgedByTheVersionRulesAgain) {
  // The verifier's own context must read which versions are in use: without it the newest
  // Gradle would only be "could not be read".
  home_.file(".gradle/caches/8.7/blob", "old");
  // Two versions are needed to show the rule at work: 8.9 is blocked for being the newest of those
  // present, with 8.7 as the older one beside it.
  home_.file(".gradle/caches/8.9/blob", "new");
  const Assessed a =
      verifier().assess_sized(Target{Target::Cache{home() / ".gradle/caches/8.9"}}, Disposal::trash, true);
  EXPECT_EQ(a.assessment.risk, core::RiskClass::blocked);
  EXPECT_EQ(details(a.assessment),
            std::vector<std::string>{"protected: Gradle 8.9 is the newest Gradle here"});
}

// The fault: the check before acting rated a cache regenerable whatever repository it held. A
// clone's commit made after the plan blocks it there, as the scan would have.
TEST_F(VerifierTest, CacheHoldingACommitOfItsOwnIsBlockedBeforeActing) {
  const testkit::GitRepo source = testkit::repo_with_commit(home() / "src/upstream");
  const fs::path cache = home_.dir(".cache/pip");
  // A fresh clone has remote-tracking branches that hold its commits, so nothing in it is unique
  // and the cache may still be rated safe.
  testkit::run_git(cache, {"clone", "-q", source.path().string(), (cache / "src/work").string()});
  const Target target{Target::Cache{cache}};
  EXPECT_EQ(verifier().assess_sized(target, Disposal::delete_, false).assessment.risk, core::RiskClass::safe);

  // This commit exists in the clone alone, since it was not pushed. From here on, deleting the
  // cache would lose work.
  testkit::GitRepo(cache / "src/work").commit_file("mine.txt", "mine\n", "made here alone");
  // Passes false, the mode of the check before acting, so the nested repository has to be found
  // there and not just while planning.
  const Assessed a = verifier().assess_sized(target, Disposal::delete_, false);
  EXPECT_EQ(a.assessment.risk, core::RiskClass::blocked);
  EXPECT_TRUE(has(details(a.assessment), "nested_repository: contains a repository with commits that no "
                                         "remote-tracking branch holds: " + (cache / "src/work").string()))
      << ::testing::PrintToString(details(a.assessment));
}

class WorktreeVerifierTest : public HomeFixture {
 protected:
  WorktreeVerifierTest()
      : repo_(testkit::repo_with_commit(home() / "src/repo")),
        linked_(repo_.add_worktree(home() / "src/repo-feature", "feature")) {}

  // Runs discovery at the time of the call, so the record shows the lock, files and link state of
  // that moment. Change the worktree first and call this afterwards, unless an outdated record is
  // what the test needs.
  core::DiscoveredWorktree found() const { return discovered(home() / "src", linked_.path()); }

  // Must stay declared before linked_: members are initialised in declaration order, and linked_
  // is made by calling repo_.
  testkit::GitRepo repo_;
  testkit::GitRepo linked_;
};

TEST_F(WorktreeVerifierTest, UnlockOnlyForAStaleClaudeLock) {
  struct Case {
    const char* name;
    std::optional<std::string> lock;
    std::optional<std::string> unlock;
  };
  // The lock reason carries a process id. One belongs to a process already reaped, the other to
  // this test, which is running; that difference decides whether the lock is stale.
  const std::string stale = "claude agent abc (pid " + std::to_string(testing::gone_pid()) + ")";
  const std::string live = "claude agent abc (pid " + std::to_string(::getpid()) + ")";
  const std::vector<Case> cases = {
      {"not locked", std::nullopt, std::nullopt},
      {"stale Claude Code lock", stale, stale},
      {"live Claude Code lock", live, std::nullopt},
      {"a person's lock", "moving it to another disk", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lock is set before found() runs, so the discovered record carries it.
    if (c.lock) repo_.git({"worktree", "lock", "--reason", *c.lock, linked_.path().native()});
    const Verifier v = verifier({repo_.path() / ".git"});
    const Assessed a = v.assess_sized(Target{Target::Worktree{found()}}, Disposal::trash, true);
    const auto* remove = a.method.as<Method::GitWorktreeRemove>();
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->repository, repo_.path());
    // The method holds the text of the stale lock and not just a flag. For a live lock or one
    // written by a person it stays empty, so no unlocking is planned.
    EXPECT_EQ(remove->unlock, c.unlock);
    EXPECT_EQ(a.assessment.operation, core::OperationKind::remove_worktree);
    // Git refuses to lock a worktree that is already locked, so the next case needs this one
    // undone.
    if (c.lock) repo_.git({"worktree", "unlock", linked_.path().native()});
  }
}

TEST_F(WorktreeVerifierTest, RefreshReadsTheGitStateAgainAndKeepsAttributions) {
  core::DiscoveredWorktree wt = found();
  // Git knows nothing about attributions, so a refresh cannot find them again and has to carry
  // them over from the old record.
  wt.worktree.attributions.push_back(core::AgentAttribution{});
  const Verifier v = verifier();
  // Written after the record was taken: the count of one untracked file below can only come from a
  // new look at the disk.
  linked_.write("new.txt", "x");
  auto fresh = v.refresh_worktree(wt);
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(fresh->worktree.git);
  EXPECT_EQ(fresh->worktree.git->untracked, 1u);
  EXPECT_EQ(fresh->worktree.attributions, wt.worktree.attributions);

  // Without a repository there is nothing to ask about the state, so the refresh yields no
  // worktree instead of handing back the old one.
  core::DiscoveredWorktree orphan = wt;
  orphan.worktree.repository.reset();
  EXPECT_FALSE(v.refresh_worktree(orphan));
}

TEST_F(WorktreeVerifierTest, UnreadableWorktreeIsJudgedWithoutItsOldStateBeforeActing) {
  // The record claims a clean worktree, but it can no longer be looked at again: planning keeps
  // the record, the check before acting may not trust it.
  core::DiscoveredWorktree wt = found();
  // A default state has no changes in it, so the record looks clean. The repository path is then
  // made to point nowhere and the worktree's .git file is replaced by a FIFO, which cannot be read
  // as a git link.
  wt.worktree.git = core::GitState{};
  wt.worktree.repository = home() / "no-such-repo";
  fs::remove(linked_.path() / ".git");
  ASSERT_EQ(::mkfifo((linked_.path() / ".git").c_str(), 0600), 0);
  const Verifier v = verifier();
  const Assessed planning = v.assess_sized(Target{Target::Worktree{wt}}, Disposal::trash, true);
  EXPECT_TRUE(planning.target.as<Target::Worktree>()->worktree.worktree.git);
  // The same record as in the planning call; the final false is the one difference, and with it
  // the old state is dropped instead of kept.
  const Assessed acting = v.assess_sized(Target{Target::Worktree{wt}}, Disposal::trash, false);
  EXPECT_FALSE(acting.target.as<Target::Worktree>()->worktree.worktree.git);
  EXPECT_NE(acting.assessment.risk, core::RiskClass::safe);

  // The same for the worktree an artifact lies in.
  const fs::path modules = home_.dir("src/repo-feature/node_modules");
  const Target artifact{Target::Artifact{modules, wt}};
  const Assessed art = v.assess_sized(artifact, Disposal::trash, false);
  // The worktree around the artifact is still named, but without its state, so the artifact cannot
  // be judged by an outdated claim.
  ASSERT_TRUE(art.target.as<Target::Artifact>()->enclosing);
  EXPECT_FALSE(art.target.as<Target::Artifact>()->enclosing->worktree.git);
}

TEST_F(WorktreeVerifierTest, MissingFolderIsPrunedByTheCandidatesGitNames) {
  // Removed without telling git, which leaves the worktree's administrative entry behind in the
  // repository. Pruning that entry is all that remains to do.
  fs::remove_all(linked_.path());
  const core::DiscoveredWorktree wt = found();
  ASSERT_EQ(wt.worktree.link_state, core::LinkState::missing_directory);
  const Assessed a = verifier().assess_sized(Target{Target::Worktree{wt}}, Disposal::trash, true);
  const auto* prune = a.method.as<Method::GitWorktreePrune>();
  ASSERT_NE(prune, nullptr);
  // Git names the entry after the last part of the worktree's path, so it is "repo-feature" and
  // not the branch name "feature".
  EXPECT_EQ(prune->admin_ids, std::vector<std::string>{"repo-feature"});
  EXPECT_EQ(a.assessment.operation, core::OperationKind::prune_worktree_metadata);
}

// Fingerprints and drift.

class FingerprintTest : public HomeFixture {};

TEST_F(FingerprintTest, FolderListingSeesDirectEntriesOnly) {
  const fs::path cache = home_.dir("cache");
  home_.file("cache/a.bin", "aaaa");
  home_.file("cache/sub/deep.bin", "d");
  const Verifier v = verifier();
  const Target target{Target::Cache{cache}};
  const Method method{Method::RemoveFolder{Disposal::trash}};
  const Fingerprint before = v.fingerprint(target, method);
  ASSERT_TRUE(before.id);
  // Content 0 is what a link or a missing folder gives further down, so a folder that was really
  // listed has to give something else.
  EXPECT_NE(before.content, 0u);

  // Rewriting and touching a file one level down leaves the direct entries as they were.
  testkit::write_file(cache / "sub/deep.bin", "changed deeper down");
  // Rewriting an existing file changes neither the size nor the time of the folder holding it, so
  // the entry "sub" looks the same from above.
  testkit::set_mtime(cache / "sub/deep.bin", 1'000'000);
  const Fingerprint sub_set = v.fingerprint(target, method);
  EXPECT_EQ(sub_set, before);

  struct Change {
    const char* name;
    std::function<void()> apply;
  };
  // The changes build on one another and run in this order: "removed" comes last because the two
  // before it need a.bin. The touched file gets a fixed time far in the past, so the test does not
  // depend on how finely the file system keeps times.
  const std::vector<Change> changes = {
      {"added", [&] { testkit::write_file(cache / "b.bin", "b"); }},
      {"resized", [&] { testkit::write_file(cache / "a.bin", "aaaaaaaa"); }},
      {"touched", [&] { testkit::set_mtime(cache / "a.bin", 1'000'000); }},
      {"removed", [&] { fs::remove(cache / "a.bin"); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    // Taken anew in each round, so a change is compared with the state just before it and not with
    // the first one.
    const Fingerprint was = v.fingerprint(target, method);
    c.apply();
    EXPECT_NE(v.fingerprint(target, method).content, was.content);
  }

  // Another folder with the same entries is another folder.
  fs::rename(cache, home() / "cache-old");
  // The old folder still exists under its new name, so the new one cannot be given the same inode
  // number and the identities must differ.
  fs::create_directories(cache);
  for (const auto& e : fs::directory_iterator(home() / "cache-old")) {
    fs::rename(e.path(), cache / e.path().filename());
  }
  const Fingerprint swapped = v.fingerprint(target, method);
  EXPECT_NE(swapped.id, sub_set.id);

  // A link put in the folder's place is not followed; a missing folder reads as nothing.
  fs::remove_all(cache);
  fs::create_directory_symlink(home() / "cache-old", cache);
  const Fingerprint link = v.fingerprint(target, method);
  EXPECT_EQ(link.content, 0u);
  fs::remove(cache);
  EXPECT_EQ(v.fingerprint(target, method), (Fingerprint{std::nullopt, 0, std::nullopt, std::nullopt}));
}

TEST_F(FingerprintTest, OddCompanionFilesReadAsEmpty) {
  // A FIFO or a link to /dev/zero where the definition file belongs neither blocks nor is read.
  const fs::path avd = home_.dir(".android/avd/Pixel.avd");
  const fs::path empty = home_.file("empty.ini");
  const fs::path fifo = home() / "pipe.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = home_.root().symlink("zero.ini", "/dev/zero");
  const Verifier v = verifier();
  const Method method{Method::RemoveFolder{Disposal::trash}};
  // An empty regular file sets the standard: the FIFO and the device link have to give exactly
  // this fingerprint.
  const Fingerprint expected = v.fingerprint(Target{Target::Emulator{avd, empty}}, method);
  EXPECT_EQ(v.fingerprint(Target{Target::Emulator{avd, fifo}}, method), expected);
  EXPECT_EQ(v.fingerprint(Target{Target::Emulator{avd, zero}}, method), expected);
  // Having no definition file at all is told apart from having an empty one, so a file that
  // vanishes shows up as a change.
  EXPECT_NE(v.fingerprint(Target{Target::Emulator{avd, std::nullopt}}, method).content, expected.content);
  // The path stays the same and just the text changes, which shows that the content of a regular
  // file goes into the fingerprint.
  testkit::write_file(empty, "path=x\n");
  EXPECT_NE(v.fingerprint(Target{Target::Emulator{avd, empty}}, method), expected);
}

TEST_F(FingerprintTest, ProcessDriftsWhenItExits) {
  // A real child process that sleeps in pause() until a signal ends it, so the test decides when
  // it exits.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::pause();
    ::_exit(0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  adapters::OrphanCandidate candidate;
  candidate.pid = static_cast<std::uint32_t>(pid);
  candidate.started_at_ms = 1234;
  const Target target{Target::Process{home(), candidate}};
  const Method method{Method::StopProcess{candidate.pid, candidate.started_at_ms}};
  const Verifier v = verifier();
  PlannedAction planned;
  planned.fingerprint = v.fingerprint(target, method);
  // Two readings of a process that is still running must agree, or drift would report a change
  // where there was none.
  EXPECT_EQ(v.fingerprint(target, method), planned.fingerprint);
  // A process is not a file, so there is no device and inode number to record.
  EXPECT_FALSE(planned.fingerprint.id);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The child has been killed and also reaped by now; an unreaped one would still hold its process
  // id. The fresh assessment is safe, so the result below can come from the fingerprint alone.
  core::Assessment safe;
  safe.risk = core::RiskClass::safe;
  EXPECT_EQ(drift(planned, safe, v.fingerprint(target, method)), "it changed since the plan was made");
}

TEST_F(FingerprintTest, WorktreeFingerprintCarriesHeadLockAndState) {
  testkit::GitRepo repo = testkit::repo_with_commit(home() / "src/repo");
  testkit::GitRepo linked = repo.add_worktree(home() / "src/wt", "wt");
  core::DiscoveredWorktree wt = discovered(home() / "src", linked.path());
  const Verifier v = verifier();
  const Target target{Target::Worktree{wt}};
  const Method remove{Method::GitWorktreeRemove{repo.path(), std::nullopt}};
  const Fingerprint f = v.fingerprint(target, remove);
  EXPECT_EQ(f.head, wt.worktree.head);
  EXPECT_TRUE(f.id);
  // A copy of the record with another git state, for the same path and an unchanged disk: the
  // difference comes from the state held in the target.
  core::DiscoveredWorktree changed = wt;
  changed.worktree.git = core::GitState{};
  changed.worktree.git->untracked = 3;
  EXPECT_NE(v.fingerprint(Target{Target::Worktree{changed}}, remove).content, f.content);

  // Pruning is about git's entries and not a folder, so its fingerprint has no file identity. The
  // two methods differ just in the entry named, and that must be enough to tell them apart.
  const Method prune_a{Method::GitWorktreePrune{repo.path(), {"a"}}};
  const Method prune_b{Method::GitWorktreePrune{repo.path(), {"b"}}};
  const Fingerprint pa = v.fingerprint(target, prune_a);
  EXPECT_FALSE(pa.id);
  EXPECT_NE(pa.content, v.fingerprint(target, prune_b).content);
}

TEST(Drift, ByFreshRiskAndNewConcerns) {
  auto reason = [](core::ReasonCode code, core::ReasonEffect effect, std::string detail) {
    return core::Reason{code, effect, std::move(detail), std::nullopt};
  };
  // The baseline for the rest of the test: a review verdict with one reason that weighs and one
  // that is information. Later steps change the acknowledgement or the fresh assessment and leave
  // these reasons alone.
  PlannedAction planned;
  planned.fingerprint.content = 7;
  planned.assessment.risk = core::RiskClass::review;
  planned.assessment.reasons = {reason(core::ReasonCode::recently_modified, core::ReasonEffect::review, "recent"),
                                reason(core::ReasonCode::stashes, core::ReasonEffect::info, "a stash")};
  const Fingerprint same = planned.fingerprint;

  core::Assessment fresh;
  fresh.risk = core::RiskClass::review;
  // A code known from planning, and a new one that is only information.
  fresh.reasons = {reason(core::ReasonCode::recently_modified, core::ReasonEffect::review, "recent again"),
                   reason(core::ReasonCode::costly_to_rebuild, core::ReasonEffect::info, "slow")};

  planned.acknowledged_review = false;
  // A review verdict that nobody accepted stops the action. The text quotes the reason that
  // weighs, in its fresh wording "recent again", and leaves out the informational one.
  EXPECT_EQ(drift(planned, fresh, same), "it is now Review: recent again");
  planned.acknowledged_review = true;
  // Once accepted, the same concern may come back with other wording, because reasons are compared
  // by code. The new informational reason does not stop the action either.
  EXPECT_EQ(drift(planned, fresh, same), std::nullopt);

  // A code that was only information at planning counts as new once it weighs.
  fresh.reasons.push_back(reason(core::ReasonCode::stashes, core::ReasonEffect::review, "stashes now matter"));
  EXPECT_EQ(drift(planned, fresh, same), "a new concern appeared: stashes now matter");

  // The review is still acknowledged here, but that covers review verdicts alone: a blocked or
  // unknown one stops the action all the same.
  core::Assessment blocked;
  blocked.risk = core::RiskClass::blocked;
  blocked.reasons = {reason(core::ReasonCode::active_session, core::ReasonEffect::block, "a session works here")};
  EXPECT_EQ(drift(planned, blocked, same), "it is now Blocked: a session works here");
  core::Assessment unknown;
  unknown.risk = core::RiskClass::unknown;
  // There is no reason to quote, so the text ends after the colon and the blank.
  EXPECT_EQ(drift(planned, unknown, same), "it is now Unknown: ");

  core::Assessment safe;
  safe.risk = core::RiskClass::safe;
  EXPECT_EQ(drift(planned, safe, same), std::nullopt);
  struct Case {
    const char* name;
    std::function<void(Fingerprint&)> change;
  };
  // Each case changes one field of a matching fingerprint, for instance content from 7 to 8. In
  // the last, an empty lock reason must count as different from no lock.
  const std::vector<Case> cases = {
      {"content", [](Fingerprint& f) { f.content = 8; }},
      {"identity appears", [](Fingerprint& f) { f.id = core::FileId{1, 2}; }},
      {"head", [](Fingerprint& f) { f.head = "abc"; }},
      {"lock", [](Fingerprint& f) { f.locked = ""; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fingerprint other = same;
    c.change(other);
    // The fresh verdict is safe and was shown above to pass with the unchanged fingerprint, so
    // this result can only come from the changed field.
    EXPECT_EQ(drift(planned, safe, other), "it changed since the plan was made");
  }
}

}  // namespace
}  // namespace quorvel::executor::plan
