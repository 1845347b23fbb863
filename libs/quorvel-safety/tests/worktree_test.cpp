/*
 * Checks the three judgements on a git worktree (removal, prune of leftover metadata, repair of
 * its link) by comparing the risk and reason texts they return. The table tests start from a
 * hand-built DiscoveredWorktree, let each row change a few fields, run one assessment and compare
 * the result with literal strings. The tests on RealWorktreeTest make real repositories in a
 * temporary folder and send them through discovery, then inspection, then assessment. Both kinds
 * share one temporary tree and one World, which holds the allowed roots, the protected names and
 * an index that is filled before a context is taken. Texts are mostly compared whole and in order,
 * so rewording or reordering a reason in the library fails here.
 */
#include "quorvel/safety/worktree.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>

#include "git_fixture.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/git/inspect.h"
#include "quorvel/core/text.h"
#include "quorvel/safety/project_config.h"
#include "safety_fixture.h"
#include "testkit.h"
#include "worktree_fixture.h"

namespace quorvel::safety {
namespace worktree_test {

namespace fs = std::filesystem;
using core::DiscoveredWorktree;
using core::GitState;
using core::LinkState;
using core::RiskClass;
using testing::Child;
using testing::describe;
using testing::World;

using Texts = std::vector<std::string>;

// Evidence time in milliseconds, fixed so that ages in the expected texts are constants. In the
// damaged fetch time row, kNow minus INT64_MIN is 9,223,373,736,854,775,808, more than a signed
// 64-bit integer holds; divided by kDay it gives the expected 106752010843 days, so the age must
// neither wrap nor be capped.
constexpr std::int64_t kNow = 1'700'000'000'000;
// 24 * 60 * 60 * 1000 milliseconds.
constexpr std::int64_t kDay = 86'400'000;
// Reasons are compared as "code severity: text". In the tables this line ends the list of every
// row rated safe and appears in no other row, so info reasons may stand before it without raising
// the risk.
const std::string kAll = "all_checks_passed info: every check for this operation passed";

// A process id that was just in use and now names nothing.
std::uint32_t ended_pid() {
  // The id comes from a real child, because a made-up number could belong to a running process.
  pid_t pid = ::fork();
  // _exit skips the exit handlers and buffered output copied from the parent, so the child cannot
  // print or clean up on the test program's behalf.
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  // Valid only after the wait above: until the parent has collected the child, the id still names
  // a zombie process. The system may reuse the number later, so call this shortly before the id is
  // needed.
  return static_cast<std::uint32_t>(pid);
}

// Gives every test its own folders: "allowed" is a scope root, "outside" lies beside it and is
// not, and "allowed/wt" plays the worktree.
class WorktreeTest : public ::testing::Test {
 protected:
  // world_ is built from a folder inside tmp_, so tmp_ has to be initialised first; the order of
  // the member declarations ensures that.
  WorktreeTest() : world_(tmp_.dir("home")) {
    allowed_ = tmp_.dir("allowed");
    outside_ = tmp_.dir("outside");
    wt_ = tmp_.dir("allowed/wt");
    // EXPECT rather than ASSERT, since a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_TRUE(world_.scope.add_root(allowed_).has_value());
    // This name is what the row about kept folder names relies on; without it that row would lose
    // its "protected" reason.
    EXPECT_TRUE(world_.protections.add_name("fixtures", "kept by you").has_value());
  }

  // A clean, healthy, unlocked worktree on a branch with an upstream, nothing unpushed, remote
  // information fetched three days before the evidence time.
  DiscoveredWorktree clean() const {
    // The baseline must give no reason but kAll, so whatever else a row expects comes from the
    // row's own change. Of the paths used here the fixture creates only wt_; the repository paths
    // are plain values.
    DiscoveredWorktree d;
    d.in_scope = true;
    d.admin_dir = allowed_ / "repo/.git/worktrees/wt";
    d.common_dir = allowed_ / "repo/.git";
    d.worktree.path = wt_;
    d.worktree.repository = allowed_ / "repo";
    d.worktree.branch = "feature";
    GitState git;
    git.upstream = "origin/feature";
    git.local_only_commits = 0;
    // Three days is below the limit of seven after which remote information is reported as old.
    git.remote_refs_fetched_at_ms = kNow - 3 * kDay;
    d.worktree.git = git;
    return d;
  }

  // The known folders are the repositories and worktrees the assessment may report as nested. They
  // default to none, so most tests here are free of that check.
  SafetyContext context(std::vector<fs::path> known = {}) {
    // Filled only when absent, so repeated calls within one table loop share the same index.
    if (!world_.index) world_.use({});
    SafetyContext ctx = world_.context().with_known_git_dirs(std::move(known));
    // Set last, on the finished context, so that ages and evidence_at_ms follow kNow and not the
    // real clock.
    ctx.now_ms = kNow;
    return ctx;
  }

  // Declared before world_, which lives inside it: members are destroyed in reverse order, so the
  // folder outlives the World.
  testkit::TempDir tmp_;
  World world_;
  fs::path allowed_;
  fs::path outside_;
  fs::path wt_;
};

// One removal case: the change to apply to clean(), and the complete result expected from it.
struct Row {
  std::string name;
  // The second argument refers to the state inside the first. A change that resets d.worktree.git
  // must not use it afterwards, which is why those rows leave it unnamed.
  std::function<void(DiscoveredWorktree&, GitState&)> change;
  RiskClass risk;
  // The whole list in order, not a subset: an extra reason fails the row as surely as a missing
  // one.
  Texts expected;
  // The default lets rows leave it out; only the last row of the table passes folders.
  std::vector<fs::path> known = {};
};

// One table for the removal rules. It also fixes how reasons combine: info leaves the risk at
// safe, a block wins over a review, and an unknown wins over a review.
TEST_F(WorktreeTest, RemovalOfHandBuiltWorktrees) {
  const std::uint32_t gone = ended_pid();
  // The test process itself serves as the running session, since it is certain to be alive while
  // the row is checked.
  const std::string ours = std::to_string(::getpid());
  // Has to equal the repository that clean() sets, because the unregistered rows expect this path
  // at the start of their text.
  const std::string repo = (allowed_ / "repo").string();
  // Shared by the rows with and without a known repository; only the words in front of it differ,
  // the path or "its repository".
  const std::string unregistered_tail =
      " no longer lists it as a worktree; git cannot remove it, so the folder itself goes";
  // The first rows mark the age limit: remote information counts as old only when strictly more
  // than seven days have passed. 604,800,001 ms divided by 86,400,000 gives 7 whole days and is
  // reported as "7 days old", while exactly 604,800,000 ms gives no reason. A fetch time after
  // kNow is not reported either.
  const Row rows[] = {
      {"remote information 3 days old", [](auto&, auto&) {}, RiskClass::safe, {kAll}},
      {"8 days old", [](auto&, GitState& g) { g.remote_refs_fetched_at_ms = kNow - 8 * kDay; }, RiskClass::safe,
       {"stale_remote_refs info: remote information is 8 days old", kAll}},
      {"7 days and 1 ms", [](auto&, GitState& g) { g.remote_refs_fetched_at_ms = kNow - 7 * kDay - 1; },
       RiskClass::safe, {"stale_remote_refs info: remote information is 7 days old", kAll}},
      {"exactly 7 days", [](auto&, GitState& g) { g.remote_refs_fetched_at_ms = kNow - 7 * kDay; }, RiskClass::safe,
       {kAll}},
      {"fetched after the evidence time", [](auto&, GitState& g) { g.remote_refs_fetched_at_ms = kNow + kDay; },
       RiskClass::safe, {kAll}},
      {"damaged fetch time", [](auto&, GitState& g) { g.remote_refs_fetched_at_ms = INT64_MIN; }, RiskClass::safe,
       {"stale_remote_refs info: remote information is 106752010843 days old", kAll}},
      {"one modified, two untracked",
       [](auto&, GitState& g) {
         // One and two cover both forms of the noun, "1 modified file" and "2 untracked files".
         g.modified = 1;
         g.untracked = 2;
       },
       RiskClass::blocked, {"modified_files block: 1 modified file", "untracked_files block: 2 untracked files"}},
      {"conflicts and a staged change",
       [](auto&, GitState& g) {
         // All four counts are set to fix the order of the reasons: conflicts, staged, modified,
         // untracked.
         g.conflicted = 2;
         g.staged = 1;
         g.modified = 3;
         g.untracked = 1;
       },
       RiskClass::blocked,
       {"conflicts block: 2 files with conflicts", "staged_files block: 1 staged change",
        "modified_files block: 3 modified files", "untracked_files block: 1 untracked file"}},
      {"two unpushed commits, merged elsewhere",
       [](auto&, GitState& g) {
         // Commits on a branch survive the removal because the branch stays in the repository, so
         // they are only info. The merge adds a second line under the same code.
         g.local_only_commits = 2;
         g.merged_into = core::MergedInto{"main", "merged"};
       },
       RiskClass::safe,
       {"local_only_commits info: 2 unpushed commits stay on branch feature after removal",
        "local_only_commits info: its changes are already in main (merged)", kAll}},
      {"one unpushed commit, branch unknown",
       [](DiscoveredWorktree& d, GitState& g) {
         // With no branch name the text falls back to "?", and the result stays safe since HEAD is
         // not marked as detached.
         d.worktree.branch.reset();
         g.local_only_commits = 1;
       },
       RiskClass::safe, {"local_only_commits info: 1 unpushed commit stays on branch ? after removal", kAll}},
      {"detached, one commit, no merge",
       [](DiscoveredWorktree& d, GitState& g) {
         // On a detached HEAD no branch keeps the commit, so the same count of one that was info
         // above now asks for review. The missing upstream gives no reason of its own here.
         d.worktree.detached = true;
         d.worktree.branch.reset();
         g.upstream.reset();
         g.local_only_commits = 1;
       },
       RiskClass::review,
       {"local_only_commits review: 1 unpushed commit on a detached HEAD would become unreachable",
        "detached_head info: detached HEAD"}},
      {"detached, three commits, squash-merged",
       [](DiscoveredWorktree& d, GitState& g) {
         // The branch name from clean() is left in place: the detached flag decides the wording,
         // not the absence of a name. The merge turns what would be a review into info, as the
         // content is already in main.
         d.worktree.detached = true;
         g.upstream.reset();
         g.local_only_commits = 3;
         g.merged_into = core::MergedInto{"main", "squash merge"};
       },
       RiskClass::safe,
       {"local_only_commits info: 3 unpushed commits on a detached HEAD, but their changes are already in main "
        "(squash merge)",
        "detached_head info: detached HEAD", kAll}},
      {"detached, commits unknown, no upstream",
       [](DiscoveredWorktree& d, GitState& g) {
         // An unknown count is not taken for zero. Without an upstream nothing else shows that
         // HEAD is stored elsewhere, so the result is unknown.
         d.worktree.detached = true;
         g.upstream.reset();
         g.local_only_commits.reset();
         g.remote_refs_fetched_at_ms.reset();
       },
       RiskClass::unknown,
       {"missing_evidence unknown: could not tell whether HEAD exists on any remote",
        "detached_head info: detached HEAD"}},
      {"detached, nothing unpushed, never fetched",
       [](DiscoveredWorktree& d, GitState& g) {
         // Differs from the previous row only in its count, which stays 0 instead of missing. That
         // known zero is enough for safe, and the missing fetch time is now mentioned.
         d.worktree.detached = true;
         g.upstream.reset();
         g.remote_refs_fetched_at_ms.reset();
       },
       RiskClass::safe,
       {"stale_remote_refs info: remote information has never been fetched here", "detached_head info: detached HEAD",
        kAll}},
      {"no upstream, never fetched",
       [](auto&, GitState& g) {
         // On a branch both gaps are info: the missing upstream is named first, then the missing
         // fetch.
         g.upstream.reset();
         g.remote_refs_fetched_at_ms.reset();
       },
       RiskClass::safe,
       {"no_upstream info: branch has no upstream",
        "stale_remote_refs info: remote information has never been fetched here", kAll}},
      {"never fetched, commits unknown",
       [](auto&, GitState& g) {
         // The upstream is still set, so the unknown count is accepted. The missing fetch time is
         // not mentioned, unlike in the row above, where the count is known.
         g.local_only_commits.reset();
         g.remote_refs_fetched_at_ms.reset();
       },
       RiskClass::safe, {kAll}},
      {"stashes", [](auto&, GitState& g) { g.stashes = 2; }, RiskClass::safe,
       {"stashes info: repository has stashes; they are kept", kAll}},
      {"unregistered with its file list",
       [](DiscoveredWorktree& d, GitState& g) {
         // The count comes from untracked and the names from not_in_repository: 3 files are
         // announced but only the two listed names follow. The missing upstream adds no reason in
         // this state.
         d.worktree.link_state = LinkState::unregistered;
         g.upstream.reset();
         g.untracked = 3;
         g.not_in_repository = {"notes.md", "src/new.rs"};
       },
       RiskClass::blocked,
       {"untracked_files block: 3 files whose content is nowhere in the repository: notes.md, src/new.rs",
        "unregistered review: " + repo + unregistered_tail}},
      {"unregistered, one file, repository unknown",
       [](DiscoveredWorktree& d, GitState& g) {
         // Covers the singular form and the text used when no repository path is available.
         d.worktree.link_state = LinkState::unregistered;
         d.worktree.repository.reset();
         g.untracked = 1;
         g.not_in_repository = {"a"};
       },
       RiskClass::blocked,
       {"untracked_files block: 1 file whose content is nowhere in the repository: a",
        "unregistered review: its repository" + unregistered_tail}},
      {"unregistered without a state",
       [](DiscoveredWorktree& d, auto&) {
         // Without a file comparison the review for the lost registration remains, but the unknown
         // outranks it.
         d.worktree.link_state = LinkState::unregistered;
         d.worktree.git.reset();
       },
       RiskClass::unknown,
       {"missing_evidence unknown: its files could not be compared with the repository",
        "unregistered review: " + repo + unregistered_tail}},
      {"healthy without a state", [](DiscoveredWorktree& d, auto&) { d.worktree.git.reset(); }, RiskClass::unknown,
       {"missing_evidence unknown: git status could not be read"}},
      {"folder gone",
       [](DiscoveredWorktree& d, auto&) {
         // Removal is the wrong operation for a folder that no longer exists; the text points to
         // the prune instead. The absent git state adds no second reason here, nor in the next two
         // rows.
         d.worktree.link_state = LinkState::missing_directory;
         d.worktree.git.reset();
       },
       RiskClass::blocked,
       {"missing_directory block: the folder is already gone; prune the leftover git metadata instead"}},
      {"broken backlink",
       [](DiscoveredWorktree& d, auto&) {
         // Blocked and not unknown, because the user can repair the link first and then have the
         // changes checked.
         d.worktree.link_state = LinkState::broken_backlink;
         d.worktree.git.reset();
       },
       RiskClass::blocked,
       {"broken_backlink block: its link to the repository is broken (repository moved?); repair it first so git "
        "can check it"}},
      {"repository missing",
       [](DiscoveredWorktree& d, auto&) {
         // Unknown and not blocked: there is no repository to compare with, so nothing can be said
         // about changes.
         d.worktree.link_state = LinkState::missing_repository;
         d.worktree.git.reset();
       },
       RiskClass::unknown,
       {"missing_repository unknown: its repository was not found, so its changes cannot be checked"}},
      {"seven unknown ignored paths",
       [](auto&, GitState& g) { g.unknown_ignored = {"u1", "u2", "u3", "u4", "u5", "u6/", "u7"}; }, RiskClass::review,
       {"unknown_ignored_files review: ignored files git would delete without asking: u1, u2, u3, u4, u5"}},
      {"valuable ignored files",
       [](auto&, GitState& g) { g.valuable_ignored = {{".env", "environment file"}, {"keys/", "private keys"}}; },
       RiskClass::review,
       {"valuable_ignored_files review: ignored but likely valuable: .env (environment file)",
        "valuable_ignored_files review: ignored but likely valuable: keys/ (private keys)"}},
      {"kept folder names among the ignored",
       [](auto&, GitState& g) {
         // Names are matched on the last path component, without regard to case or a trailing
         // slash: "data/fixtures/" and "Fixtures" match the kept name "fixtures", "fixtures-old/"
         // does not. A path can appear under both codes, and "build/" appears under neither.
         g.regenerable_ignored = {"build/", "data/fixtures/"};
         g.unknown_ignored = {"Fixtures", "fixtures-old/"};
       },
       RiskClass::review,
       {"protected review: removing it also deletes folders with a name you keep: data/fixtures/, Fixtures",
        "unknown_ignored_files review: ignored files git would delete without asking: Fixtures, fixtures-old/"}},
      {"main checkout outside the scope",
       [this](DiscoveredWorktree& d, auto&) {
         // Two independent blocks are both reported; the first does not hide the second.
         d.worktree.is_main = true;
         d.worktree.path = outside_;
         d.in_scope = false;
       },
       RiskClass::blocked,
       {"main_worktree block: this is the repository's main checkout",
        "out_of_scope block: outside the folders you allowed Quorvel to manage"}},
      {"locked with a reason", [](DiscoveredWorktree& d, auto&) { d.worktree.locked = "on a USB disk"; },
       RiskClass::blocked, {"locked block: locked in git: on a USB disk"}},
      {"locked without a reason", [](DiscoveredWorktree& d, auto&) { d.worktree.locked = ""; }, RiskClass::blocked,
       {"locked block: locked in git"}},
      {"locked by an ended Claude Code session",
       [gone](DiscoveredWorktree& d, auto&) {
         // The process id is read out of the lock text. Because that process has ended, the lock
         // weakens from a block to a review; the next row uses the same text with a live id and
         // stays blocked.
         d.worktree.locked = "claude agent agent-a1b2 (pid " + std::to_string(gone) + ")";
       },
       RiskClass::review,
       {"locked review: locked by a Claude Code session that is no longer running (pid " + std::to_string(gone) +
        "); the lock is lifted right before removing, and put back if git does not remove it"}},
      {"locked by a running Claude Code session",
       [ours](DiscoveredWorktree& d, auto&) { d.worktree.locked = "claude agent agent-a1b2 (pid " + ours + ")"; },
       RiskClass::blocked, {"locked block: locked in git: claude agent agent-a1b2 (pid " + ours + ")"}},
      {"agents that manage their worktrees",
       [](DiscoveredWorktree& d, auto&) {
         // Codex appears twice but is reported once, and Claude Code adds no line, so four
         // attributions give two reasons.
         for (const auto& agent : {core::AgentKind::codex(), core::AgentKind::cursor(), core::AgentKind::claude_code(),
                                   core::AgentKind::codex()}) {
           core::AgentAttribution a;
           a.agent = agent;
           d.worktree.attributions.push_back(a);
         }
       },
       RiskClass::safe,
       {"agent_managed info: Codex keeps its 15 newest worktrees and snapshots them before deleting",
        "agent_managed info: Cursor removes its worktrees on its own schedule", kAll}},
      {"repositories inside, by whole components", [](auto&, auto&) {}, RiskClass::blocked,
       {"nested_repository block: contains another repository or worktree: " + (wt_ / "sub/inner").string()},
       {allowed_, wt_, wt_ / "sub/inner", allowed_ / "wt-other", allowed_ / "w"}},
  };
  // Each row gets a fresh baseline, so no change leaks into the next; the row name is printed on
  // failure to show which case broke.
  for (const Row& row : rows) {
    DiscoveredWorktree d = clean();
    // Stands in for the state when the worktree has none, so that the call below always has an
    // object to refer to.
    GitState scratch;
    row.change(d, d.worktree.git ? *d.worktree.git : scratch);
    // In the last row only wt_/sub/inner counts as nested. The worktree itself, its parent and the
    // siblings "wt-other" and "w" do not, although some share leading letters with it; a plain
    // text prefix test would get this wrong.
    core::Assessment a = worktree::assess_worktree_removal(context(row.known), d);
    EXPECT_EQ(describe(a.reasons), row.expected) << row.name;
    EXPECT_EQ(a.risk, row.risk) << row.name;
    EXPECT_EQ(a.target, d.worktree.path) << row.name;
    EXPECT_EQ(a.operation, core::OperationKind::remove_worktree) << row.name;
    EXPECT_EQ(a.evidence_at_ms, kNow) << row.name;
  }
}

// Prune deletes only the record in the repository, so its note is expected in every row, even in
// blocked ones. The reviews cover cases where that record may still be needed.
TEST_F(WorktreeTest, PruneOfHandBuiltWorktrees) {
  const std::string note = "missing_directory info: only git metadata is removed; no files are deleted";
  // Its record holds nothing staged, and its HEAD is on a branch.
  auto gone = [this] {
    DiscoveredWorktree d = clean();
    d.worktree.link_state = LinkState::missing_directory;
    d.worktree.path = allowed_ / "gone";
    // A fresh state, so that the upstream and fetch time of clean() play no part in these rows.
    d.worktree.git = GitState{};
    // Set explicitly, because a known zero differs from a missing state, which the last row
    // expects to be unknown.
    d.worktree.git->unreferenced_commits = 0;
    return d;
  };
  // Shared by the rows under /Volumes, /media, /run/media and /mnt. The prefix counts as a whole
  // component: "/Volumesque/wt" stays safe.
  const std::string volume = "maybe_unmounted_volume review: the folder was on an external volume that may just be unmounted";
  struct PruneRow {
    std::string name;
    std::function<void(DiscoveredWorktree&)> change;
    RiskClass risk;
    Texts expected;
  };
  const PruneRow rows[] = {
      {"folder gone", [](auto&) {}, RiskClass::safe, {note, kAll}},
      {"folder still there",
       [this](DiscoveredWorktree& d) {
         // Both fields change together, so that the link state and the folder on disk agree.
         d.worktree.link_state = LinkState::healthy;
         d.worktree.path = wt_;
       },
       RiskClass::blocked, {"missing_evidence block: the worktree folder still exists; nothing to prune", note}},
      {"locked", [](DiscoveredWorktree& d) { d.worktree.locked = "portable"; }, RiskClass::blocked,
       {"locked block: locked in git; git keeps locked entries (portable)", note}},
      {"locked without a reason", [](DiscoveredWorktree& d) { d.worktree.locked = ""; }, RiskClass::blocked,
       {"locked block: locked in git; git keeps locked entries ()", note}},
      {"repository unknown", [](DiscoveredWorktree& d) { d.worktree.repository.reset(); }, RiskClass::unknown,
       {"missing_repository unknown: repository unknown", note}},
      {"repository outside", [this](DiscoveredWorktree& d) { d.worktree.repository = outside_; }, RiskClass::blocked,
       {"out_of_scope block: the repository is outside the folders you allowed", note}},
      {"on an external volume", [](DiscoveredWorktree& d) { d.worktree.path = "/Volumes/usb/wt"; },
       RiskClass::review, {volume, note}},
      {"on a removable disk", [](DiscoveredWorktree& d) { d.worktree.path = "/media/me/usb/wt"; }, RiskClass::review,
       {volume, note}},
      {"on a removable disk of the session", [](DiscoveredWorktree& d) { d.worktree.path = "/run/media/me/usb/wt"; },
       RiskClass::review, {volume, note}},
      {"on a disk mounted by hand", [](DiscoveredWorktree& d) { d.worktree.path = "/mnt/wt"; }, RiskClass::review,
       {volume, note}},
      {"a name that only begins like it", [](DiscoveredWorktree& d) { d.worktree.path = "/Volumesque/wt"; },
       RiskClass::safe, {note, kAll}},
      {"staged changes in its record", [](DiscoveredWorktree& d) { d.worktree.git->staged = 2; }, RiskClass::review,
       {"staged_files review: the worktree may have been moved; its staged changes live in this record", note}},
      {"a commit only its HEAD holds",
       [](DiscoveredWorktree& d) {
         // One commit gets the singular wording without a number; the next row uses 3 to cover the
         // plural, which gives the count.
         d.worktree.detached = true;
         d.worktree.git->unreferenced_commits = 1;
       },
       RiskClass::review,
       {"local_only_commits review: the worktree may have been moved; its commit lives only in this record", note}},
      {"commits only its HEAD holds",
       [](DiscoveredWorktree& d) {
         d.worktree.detached = true;
         d.worktree.git->unreferenced_commits = 3;
       },
       RiskClass::review,
       {"local_only_commits review: the worktree may have been moved; its 3 commits live only in this record", note}},
      {"its record could not be read", [](DiscoveredWorktree& d) { d.worktree.git.reset(); }, RiskClass::unknown,
       {"missing_evidence unknown: could not tell whether its record holds staged changes or commits", note}},
  };
  for (const PruneRow& row : rows) {
    DiscoveredWorktree d = gone();
    // Set before the row's change, so that the rows for an unknown or outside repository can
    // override it.
    d.worktree.repository = wt_;  // an existing folder in scope stands for the repository
    row.change(d);
    // No known folders are passed: these rows do not depend on nested repositories.
    core::Assessment a = worktree::assess_prune(context(), d);
    EXPECT_EQ(describe(a.reasons), row.expected) << row.name;
    EXPECT_EQ(a.risk, row.risk) << row.name;
    EXPECT_EQ(a.operation, core::OperationKind::prune_worktree_metadata) << row.name;
  }
}

// Repair needs a broken backlink, the repository side of the link, and both ends inside the
// allowed folders. Each row after the first takes away one of these and expects a single block.
TEST_F(WorktreeTest, RepairOfHandBuiltWorktrees) {
  // Used twice on purpose: an unknown repository is treated like one outside the scope.
  const std::string repo_outside = "out_of_scope block: the repository is outside the folders you allowed";
  struct RepairRow {
    std::string name;
    std::function<void(DiscoveredWorktree&)> change;
    RiskClass risk;
    Texts expected;
  };
  const RepairRow rows[] = {
      {"broken backlink", [](auto&) {}, RiskClass::safe, {kAll}},
      {"healthy link", [](DiscoveredWorktree& d) { d.worktree.link_state = LinkState::healthy; }, RiskClass::blocked,
       {"missing_evidence block: the link is not broken in a way repair can fix"}},
      {"no repository side", [](DiscoveredWorktree& d) { d.admin_dir.reset(); }, RiskClass::blocked,
       {"missing_repository block: the repository side of the link was not found"}},
      {"worktree outside", [](DiscoveredWorktree& d) { d.in_scope = false; }, RiskClass::blocked,
       {"out_of_scope block: the worktree is outside the folders you allowed"}},
      {"repository unknown", [](DiscoveredWorktree& d) { d.worktree.repository.reset(); }, RiskClass::blocked,
       {repo_outside}},
      {"repository outside", [this](DiscoveredWorktree& d) { d.worktree.repository = outside_; }, RiskClass::blocked,
       {repo_outside}},
  };
  for (const RepairRow& row : rows) {
    DiscoveredWorktree d = clean();
    // The baseline is the one state that repair accepts.
    d.worktree.link_state = LinkState::broken_backlink;
    // The allowed root itself counts as inside the scope.
    d.worktree.repository = allowed_;
    // Git cannot inspect a worktree whose link is broken, so repair must be judged safe without a
    // state.
    d.worktree.git.reset();
    row.change(d);
    core::Assessment a = worktree::assess_repair(context(), d);
    EXPECT_EQ(describe(a.reasons), row.expected) << row.name;
    EXPECT_EQ(a.risk, row.risk) << row.name;
    EXPECT_EQ(a.operation, core::OperationKind::repair_worktree) << row.name;
  }
}

// Odd names in what git reported, odd entries in the folder, and a folder removed before the
// assessment: each is judged, no text carries invalid UTF-8, and nothing blocks the call.
TEST_F(WorktreeTest, OddNamesAndEntries) {
  DiscoveredWorktree d = clean();
  // The byte 0xFF cannot occur in UTF-8 and is expected back as EF BF BD, the replacement
  // character; the line feed is valid and stays as it is.
  d.worktree.git->unknown_ignored = {"line\nfeed", "bad \xff name"};
  d.worktree.git->valuable_ignored = {{"\xfe.env", "environment file"}};
  // Opening a fifo for reading waits until a writer appears, so a check that opened this file
  // would hang the test. The submodule block therefore has to follow from the entry's presence
  // alone.
  ASSERT_EQ(::mkfifo((wt_ / ".gitmodules").c_str(), 0600), 0);  // a fifo is never opened
  core::Assessment a = worktree::assess_worktree_removal(context(), d);
  EXPECT_EQ(describe(a.reasons),
            (Texts{"contains_submodules block: contains submodules; git would require --force",
                   "valuable_ignored_files review: ignored but likely valuable: \xEF\xBF\xBD.env (environment file)",
                   "unknown_ignored_files review: ignored files git would delete without asking: line\nfeed, bad "
                   "\xEF\xBF\xBD name"}));
  // The repaired texts must also survive the conversion to JSON.
  EXPECT_TRUE(core::to_json(a).has_value());

  // The folder went away between discovery and the assessment: no activity check, no failure.
  fs::remove_all(wt_);
  // A fresh baseline drops the odd names, so that only the missing folder is under test.
  d = clean();
  a = worktree::assess_worktree_removal(context(), d);
  EXPECT_EQ(describe(a.reasons), Texts{kAll});
}

// A stand-in `git` that logs every call, first on PATH: none of the three assessments of a
// worktree with a broken link asks git anything, even with ignored paths and a rules file.
TEST_F(WorktreeTest, ABrokenLinkRunsNoGit) {
  testkit::StandinFolder programs({"git"});
  const fs::path log = tmp_ / "git.log";
  // A pointer to a place that does not exist gives the folder a truly broken link on disk, to
  // match the state set below.
  testkit::write_file(wt_ / ".git", "gitdir: " + (tmp_ / "moved/.git/worktrees/wt").string() + "\n");
  // Keeping "build" while "build/" is among the ignored paths makes the removal consult the rules,
  // a step that might otherwise ask git.
  testkit::write_file(wt_ / ".quorvel.toml", "version = 1\n[keep]\npaths = [\"build\"]\n");
  tmp_.file("allowed/wt/build/out.o", "o");
  DiscoveredWorktree d = clean();
  d.worktree.link_state = LinkState::broken_backlink;
  d.worktree.repository = allowed_;
  d.worktree.git->regenerable_ignored = {"build/"};

  // The value is copied into a string because setenv may invalidate the pointer that getenv
  // returned.
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (programs.path().string() + ":" + saved).c_str(), 1);
  ::setenv("STANDIN_LOG", log.c_str(), 1);
  // Taken after PATH has changed, so a git call made while preparing the context would be logged
  // too.
  SafetyContext ctx = context();
  Texts removal = describe(worktree::assess_worktree_removal(ctx, d).reasons);
  Texts repair = describe(worktree::assess_repair(ctx, d).reasons);
  Texts prune = describe(worktree::assess_prune(ctx, d).reasons);
  // Must be read before the call below, which creates the log.
  const bool ran_before = fs::exists(log);
  project_config::committed(wt_);  // does ask git: shows the stand-in is the one found
  const bool ran_after = fs::exists(log);
  ::setenv("PATH", saved.c_str(), 1);
  ::unsetenv("STANDIN_LOG");

  // Checked only after the environment is restored, so the changed PATH does not outlast the part
  // that needs it.
  EXPECT_FALSE(ran_before);
  EXPECT_TRUE(ran_after);
  EXPECT_EQ(removal,
            (Texts{"broken_backlink block: its link to the repository is broken (repository moved?); repair it first "
                   "so git can check it",
                   "project_config review: removing it also deletes folders its .quorvel.toml keeps: build/"}));
  EXPECT_EQ(repair, Texts{kAll});
  // Only the first reason matters here: the folder exists, so the prune is refused even though the
  // link is broken.
  EXPECT_EQ(prune.front(), "missing_evidence block: the worktree folder still exists; nothing to prune");
}

// Real repositories: a main checkout with linked worktrees under the allowed folder, found by
// discovery and inspected by git as a scan does.
class RealWorktreeTest : public WorktreeTest {
 protected:
  // The base class is fully built first, so allowed_ is already set when the repository is created
  // in it.
  RealWorktreeTest() : app_(testkit::repo_with_commit(allowed_ / "app")) {}

  // Discovers everything under the allowed folder; the known git folders are every repository
  // and worktree found.
  void discover() {
    // Call it after the repositories and worktrees are in place, and again when new ones should
    // become known.
    auto found = core::git::discovery::discover({allowed_}, world_.scope, core::DiscoveryOptions::defaults(),
                                                core::CancellationToken());
    // A fatal assertion leaves only this method, not the test that called it.
    ASSERT_TRUE(found.has_value());
    discovery_ = std::move(*found);
    // Cleared so that a second discovery replaces the first instead of adding to it.
    known_.clear();
    for (const auto& r : discovery_.repositories) known_.push_back(r.repository.path);
    for (const auto& w : discovery_.worktrees) known_.push_back(w.worktree.path);
  }

  // The discovered worktree at `path`, inspected now.
  DiscoveredWorktree inspected(const fs::path& path) {
    for (const DiscoveredWorktree& w : discovery_.worktrees) {
      if (w.worktree.path != path) continue;
      // A copy, so the stored discovery stays as found and each call reads the git state anew.
      DiscoveredWorktree d = w;
      auto state = core::git::inspect::inspect_worktree(d, core::CancellationToken());
      EXPECT_TRUE(state.has_value());
      if (state) d.worktree.git = *state;
      return d;
    }
    // The method returns a value, so a fatal assertion cannot be used; the failure is recorded and
    // an empty worktree returned.
    ADD_FAILURE() << "not discovered: " << path;
    return {};
  }

  // Unlike context(), this neither fills the index nor pins now_ms to kNow. The tests call
  // world_.use or world_.snapshot first.
  Texts removal(const fs::path& path) {
    SafetyContext ctx = world_.context().with_known_git_dirs(known_);
    return describe(worktree::assess_worktree_removal(ctx, inspected(path)).reasons);
  }

  static bool has(const Texts& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  static bool has_code(const Texts& texts, const std::string& code) {
    // The added space makes the whole code match, so a code that is only the beginning of a longer
    // one is not mistaken for it.
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(code + " ", 0) == 0; });
  }

  testkit::GitRepo app_;
  core::Discovery discovery_;
  std::vector<fs::path> known_;
};

TEST_F(RealWorktreeTest, SubmodulesBlock) {
  testkit::GitRepo lib = testkit::repo_with_commit(tmp_ / "lib");
  // Done before the worktree is made, so that its checkout contains the submodule entry.
  testkit::add_submodule(app_, lib.path(), "vendor/lib");
  fs::path wt = app_.add_worktree(allowed_ / "wt-sub", "sub").path();
  discover();
  world_.use({});
  Texts texts = removal(wt);
  EXPECT_TRUE(has(texts, "contains_submodules block: contains submodules; git would require --force")) << texts[0];
}

TEST_F(RealWorktreeTest, ANestedRepositoryBlocksAndNoActivityCheckRuns) {
  // Ignoring "inner/" keeps the nested repository from showing up as an untracked file in the
  // worktree.
  app_.commit_file(".gitignore", "inner/\n", "ignore inner");
  fs::path nest = app_.add_worktree(allowed_ / "wt-nest", "nest").path();
  fs::path plain = app_.add_worktree(allowed_ / "wt-plain", "plain").path();
  testkit::GitRepo::init(nest / "inner");
  discover();
  // Guards the premise: this case is about a nested repository that discovery itself reports,
  // unlike those inside node_modules further down.
  ASSERT_TRUE(std::find(known_.begin(), known_.end(), nest / "inner") != known_.end());
  // A process holds a committed file open in each worktree.
  auto holder = Child::holding({nest / "README.md", plain / "README.md"});
  // Taken after the holder has started, since a process started later would be missing from the
  // snapshot.
  world_.snapshot();

  Texts nested = removal(nest);
  EXPECT_TRUE(has(nested, "nested_repository block: contains another repository or worktree: " +
                              (nest / "inner").string()));
  // Both worktrees have an open file, so the missing reason here comes from the block and not from
  // a lack of activity.
  EXPECT_FALSE(has_code(nested, "active_process"));
  // The same holder is found where nothing blocks first.
  EXPECT_TRUE(has_code(removal(plain), "active_process"));
}

// The fault: git rated the worktree clean, discovery never enters node_modules, and the removal
// was safe; `git worktree remove` then deleted the clone with its unpushed commit.
TEST_F(RealWorktreeTest, ARepositoryInsideAnIgnoredFolderBlocks) {
  app_.commit_file(".gitignore", "node_modules/\ntarget/\n", "ignore");
  fs::path wt = app_.add_worktree(allowed_ / "wt-deps", "deps").path();
  // A complete repository with a commit and an unsaved edit, in a folder git only reports as
  // ignored. The assessment has to search ignored folders itself.
  testkit::GitRepo mylib = testkit::GitRepo::init(wt / "node_modules/mylib");
  mylib.commit_file("index.js", "x", "never pushed");
  mylib.write("index.js", "unsaved");
  // A ".git" file counts as well as a ".git" folder, even when its target does not exist.
  testkit::write_file(wt / "target/debug/dep/.git", "gitdir: /elsewhere\n");
  testkit::write_file(wt / "target/debug/out.o", "o");
  discover();
  world_.use({});
  const Texts texts = removal(wt);
  EXPECT_TRUE(has(texts, "nested_repository block: contains another repository or worktree: " +
                             (wt / "node_modules/mylib").string()))
      << ::testing::PrintToString(texts);
  EXPECT_TRUE(has(texts, "nested_repository block: contains another repository or worktree: " +
                             (wt / "target/debug/dep").string()))
      << ::testing::PrintToString(texts);

  // Nothing inside but plain files: safe again, the worktree's own ".git" never counts.
  fs::remove_all(wt / "node_modules/mylib/.git");
  // Only the two ".git" entries are removed and the other files stay, which shows that they alone
  // caused the blocks. removal() inspects again, so no new discovery is needed.
  fs::remove(wt / "target/debug/dep/.git");
  EXPECT_FALSE(has_code(removal(wt), "nested_repository"));
}

// The fault: a bare clone in an ignored folder, its commit found nowhere else, was never looked
// for; the removal was safe and git deleted the clone with the worktree.
TEST_F(RealWorktreeTest, ABareCloneInsideAnIgnoredFolderBlocks) {
  app_.commit_file(".gitignore", "node_modules/\nbackups/\n", "ignore");
  fs::path wt = app_.add_worktree(allowed_ / "wt-bare", "bare").path();
  // A file named HEAD beside folders named objects and refs is no repository.
  testkit::write_file(wt / "node_modules/pkg/HEAD", "see the docs\n");
  // These names alone must not be enough: HEAD holds plain text here, not a reference or a commit
  // id.
  fs::create_directories(wt / "node_modules/pkg/objects");
  fs::create_directories(wt / "node_modules/pkg/refs");
  discover();
  world_.use({});
  // Checked before the clones exist, otherwise their blocks would hide a wrong match on "pkg".
  EXPECT_FALSE(has_code(removal(wt), "nested_repository"));

  testkit::GitRepo::lone_bare_clone(wt / "node_modules/backup.git");
  // One clone ends in ".git" and one does not, so the name cannot be what identifies a bare
  // repository.
  testkit::GitRepo::lone_bare_clone(wt / "backups/app");
  discover();
  const Texts texts = removal(wt);
  for (const char* rel : {"node_modules/backup.git", "backups/app"}) {
    EXPECT_TRUE(has(texts, "nested_repository block: contains another repository or worktree: " + (wt / rel).string()))
        << rel << "\n"
        << ::testing::PrintToString(texts);
  }
}

TEST_F(RealWorktreeTest, AnIgnoredFolderThatCannotBeSearchedIsUnknown) {
  // Root ignores permission bits, so the test needs a way to give up that right for the
  // assessment; where it cannot, it is skipped.
  if (!testkit::can_bypass_permissions()) GTEST_SKIP() << "needs root to drop the permission bypass";
  app_.commit_file(".gitignore", "node_modules/\n", "ignore");
  fs::path wt = app_.add_worktree(allowed_ / "wt-locked", "locked").path();
  testkit::write_file(wt / "node_modules/locked/mylib/index.js", "x");
  discover();
  world_.use({});
  // Inspected while the folder is still readable, so the unknown result can come only from the
  // search during the assessment.
  DiscoveredWorktree d = inspected(wt);
  ::chmod((wt / "node_modules/locked").c_str(), 0);
  const std::string got = testkit::run_without_dac_override([&] {
    SafetyContext ctx = world_.context().with_known_git_dirs(known_);
    const core::Assessment a = worktree::assess_worktree_removal(ctx, d);
    // Risk and first reason are joined into one string, the single value handed back for
    // comparison.
    return std::string(a.risk == RiskClass::unknown ? "unknown: " : "other: ") + describe(a.reasons).front();
  });
  ::chmod((wt / "node_modules/locked").c_str(), 0755);
  // The folder that could not be read is named together with the system error, 13 being permission
  // denied on Linux. A failed search must not pass for "no repositories found".
  EXPECT_EQ(got, "unknown: incomplete_measurement unknown: could not look for repositories in " +
                     (wt / "node_modules/locked").string() + ": Permission denied (os error 13)");
}

TEST_F(RealWorktreeTest, ARulesFileKeepsAnIgnoredPath) {
  // Two ignored folders, of which the rules keep only "build": the first check lists that one
  // alone, the second lists both.
  app_.write(".gitignore", "build/\ncache/\n");
  app_.commit_file(".quorvel.toml", "version = 1\n[keep]\npaths = [\"build\"]\n", "rules");
  fs::path wt = app_.add_worktree(allowed_ / "wt-rules", "rules").path();
  testkit::write_file(wt / "build/out.o", "o");
  testkit::write_file(wt / "cache/c.bin", "c");
  discover();
  world_.use({});
  Texts texts = removal(wt);
  EXPECT_TRUE(has(texts, "project_config review: removing it also deletes folders its .quorvel.toml keeps: build/"))
      << ::testing::PrintToString(texts);

  // The rules file turned into a link to /dev/zero: it can't be read, so every ignored path is
  // listed, and the call returns at once.
  fs::remove(wt / ".quorvel.toml");
  // /dev/zero never ends, so reading it to the end would never return.
  fs::create_symlink("/dev/zero", wt / ".quorvel.toml");
  texts = removal(wt);
  // The rules file is tracked, and replacing it by a link counts as one modification.
  EXPECT_TRUE(has(texts, "modified_files block: 1 modified file")) << ::testing::PrintToString(texts);
  EXPECT_TRUE(has(texts, "project_config review: removing it also deletes folders its .quorvel.toml keeps: build/, "
                         "cache/"))
      << ::testing::PrintToString(texts);
}

TEST_F(RealWorktreeTest, ALockOfAnEndedClaudeCodeSessionAsksForReview) {
  fs::path wt = app_.add_worktree(allowed_ / "wt-claude", "claude").path();
  const std::string pid = std::to_string(ended_pid());
  const std::string reason = "claude agent agent-5f2c (pid " + pid + ")";
  // Locked before discovery, because the lock text is part of what discovery reports.
  app_.git({"worktree", "lock", "--reason", reason, wt.string()});
  discover();
  world_.use({});
  DiscoveredWorktree d = inspected(wt);
  // The text has to arrive unchanged, since the session's process id is taken from it.
  EXPECT_EQ(d.worktree.locked, reason);
  SafetyContext ctx = world_.context().with_known_git_dirs(known_);
  core::Assessment a = worktree::assess_worktree_removal(ctx, d);
  EXPECT_EQ(a.risk, RiskClass::review) << ::testing::PrintToString(describe(a.reasons));
  // Same wording as in the hand-built row, now reached with a lock that git itself wrote.
  EXPECT_EQ(describe(a.reasons).front(),
            "locked review: locked by a Claude Code session that is no longer running (pid " + pid +
                "); the lock is lifted right before removing, and put back if git does not remove it");
}

}  // namespace
}  // namespace quorvel::safety
