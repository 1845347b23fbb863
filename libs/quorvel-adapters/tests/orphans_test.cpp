/*
 * Checks which processes count as left behind by an agent, and with what confidence and reasons.
 * The first tests run the building blocks alone on hand-made records: who adopted a process,
 * whether its program belongs to the system or an app bundle, and whether an earlier scan saw it.
 * OrphansTest then runs the full search, where a process table feeds an ActivityIndex and both go
 * to orphan_candidates along with the adapters and worktrees. The last two tests fork real
 * processes, so that the rules also meet what the kernel reports.
 */
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "activity_fixture.h"
#include "quorvel/adapters/activity.h"
#include "testkit.h"

namespace quorvel::adapters::activity {
namespace orphans_test {

namespace fs = std::filesystem;
using core::AgentKind;
using core::Confidence;
using testing::live_session;
using testing::process;
using testing::table_of;
using testing::TestAdapter;

// Differs from the current user in both cases: root gets 1000, anyone else gets 0.
std::uint32_t another_uid() { return core::process::current_uid() == 0 ? 1000 : 0; }

TEST(IsOrphaned, ParentIsTheLauncher) {
  // Only ppid changes from case to case; the loop below rewrites it.
  auto child = process(50, 1);
  auto systemd_mine = process(40, 1, "systemd");
  systemd_mine.executable = "/usr/lib/systemd/systemd";
  auto systemd_other = process(41, 1, "systemd");
  systemd_other.executable = "/usr/lib/systemd/systemd";
  systemd_other.uid = another_uid();
  auto shell = process(42, 1, "bash");
  auto systemd_old_path = process(44, 1, "systemd");
  systemd_old_path.executable = "/lib/systemd/systemd";
  // Any program may take the name: these were taken for the service manager.
  auto systemd_from_home = process(45, 1, "systemd");
  systemd_from_home.executable = "/home/u/.local/bin/systemd";
  auto systemd_unknown = process(46, 1, "systemd");
  struct Case {
    const char* name;
    std::uint32_t ppid;
    bool expected;
  };
  // Pid 1 counts by its number alone, as the table below has no record for it. A systemd counts
  // only with a known executable in a system location and the same user as the child.
  const Case cases[] = {
      {"pid 1", 1, true},
      {"a systemd of the same user", 40, true},
      {"a systemd of another user (root when we are not root)", 41, false},
      {"a living parent", 42, false},
      {"a systemd outside /usr", 44, true},
      {"a program named systemd from the home folder", 45, false},
      {"a program named systemd whose executable is unknown", 46, false},
      {"a parent not in the table", 77, false},
      {"no parent", 0, false},
  };
  auto table = table_of({systemd_mine, systemd_other, shell, systemd_old_path, systemd_from_home, systemd_unknown});
  for (const Case& c : cases) {
    child.ppid = c.ppid;
    EXPECT_EQ(is_orphaned(child, table), c.expected) << c.name;
    // The second form takes the parent's record instead of looking it up, and has to give the same
    // answer, also for parents such as 77 that the table does not hold.
    EXPECT_EQ(is_orphaned(child, table.get(c.ppid)), c.expected) << c.name;
  }
  // A record that is not the parent named by ppid is not taken for it.
  child.ppid = 43;
  // The record is a genuine service manager with pid 40, but the child names 43, so it proves
  // nothing about the child's parent.
  EXPECT_FALSE(is_orphaned(child, &systemd_mine));
}

TEST(IsSystemOrApp, SystemFoldersAndBundles) {
  struct Case {
    const char* path;
    bool expected;
  };
  // Folders match by whole path parts after ".." is resolved, so "/usr/libexecutable" is not
  // inside "/usr/libexec". A bundle is any folder part ending in ".app", wherever it lies in the
  // path.
  const Case cases[] = {
      {"/System/Library/CoreServices/launchservicesd", true},
      {"/usr/libexec/thing", true},
      {"/usr/sbin/sshd", true},
      {"/sbin/launchd", true},
      {"/Library/Apple/usr/bin/tool", true},
      {"/Applications/Foo.app/Contents/MacOS/foo", true},
      {"/Users/me/Apps/Bar.app/bin/x", true},
      {"/usr/libexec/../bin/node", false},  // lies in /usr/bin
      {"/usr/libexecutable/x", false},
      {"/Systems/x", false},
      {"/usr/bin/node", false},
      {"/opt/Foo.APP/x", false},  // exact case
      {"/opt/.app/x", true},      // four bytes, ending in ".app"
      {"/opt/app/x", false},
      {"/opt/B\xff.app/x", false},  // not valid UTF-8: passed over
      {"relative/Foo.app/x", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_system_or_app(c.path), c.expected) << c.path;
}

// Pids are reused, so a pid alone does not identify a process across scans; the start time has to
// match as well.
TEST(MarkSeenBefore, SamePidAndStartTimeOnly) {
  OrphanCandidate base;
  base.pid = 300;
  base.started_at_ms = 5'000;
  base.reasons = {"works inside X"};
  struct Case {
    const char* name;
    Confidence before;
    std::vector<ProcessKey> keys;
    bool marked;
    Confidence after;
  };
  // In the first case the key {12, 5000} shares only the start time and must be passed over before
  // {300, 5000} matches. In the fourth the start differs by one millisecond, which already makes
  // it another process.
  const Case cases[] = {
      {"possible is raised", Confidence::possible, {{12, 5'000}, {300, 5'000}}, true, Confidence::likely},
      {"likely stays", Confidence::likely, {{300, 5'000}}, true, Confidence::likely},
      {"confirmed stays", Confidence::confirmed, {{300, 5'000}}, true, Confidence::confirmed},
      {"same pid, another start", Confidence::possible, {{300, 5'001}}, false, Confidence::possible},
      {"no keys", Confidence::possible, {}, false, Confidence::possible},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, since mark_seen_before changes confidence and reasons in place.
    OrphanCandidate candidate = base;
    candidate.confidence = c.before;
    candidate.mark_seen_before(c.keys);
    EXPECT_EQ(candidate.seen_before, c.marked) << c.name;
    EXPECT_EQ(candidate.confidence, c.after) << c.name;
    std::vector<std::string> reasons = base.reasons;
    // The reason is added whenever the key matches, also where the confidence was high enough
    // already and stays as it is.
    if (c.marked) reasons.push_back("also seen in an earlier scan");
    EXPECT_EQ(candidate.reasons, reasons) << c.name;
  }
}

// A home with Claude Code installed (a scratch store and a worktree store) and Codex not
// installed (its store exists but is not an agent data folder of this scan), an agent worktree
// outside the home, a running Claude Code session in one worktree and a Codex session (pid 120)
// that ended.
class OrphansTest : public ::testing::Test {
 protected:
  OrphansTest() : context_(Context::for_home(home_.home())) {
    // Resolves links in the temporary path. The kernel reports a working folder in resolved form,
    // and the real-process test compares it with scratch_ directly.
    scratch_ = fs::canonical(home_.dir(".claude/scratch"));
    trees_ = fs::canonical(home_.dir(".claude/worktrees"));
    codex_data_ = fs::canonical(home_.dir(".codex/data"));
    worktree_ = fs::canonical(elsewhere_.dir("wt"));

    auto claude = std::make_unique<TestAdapter>(AgentKind::claude_code());
    // The second store has no folder on disk, and the search has to carry on past it to the
    // worktrees. The labels turn up in lower case in the expected reasons.
    claude->store_list = {store(scratch_, "Scratch Folders", AgentKind::claude_code()),
                          store(home_ / ".claude/missing", "Missing", AgentKind::claude_code()),
                          store(trees_, "Worktrees", AgentKind::claude_code())};
    // The session in task1 is what makes pid 302, working in task1/sub, uncertain. Pid 401 is
    // itself listed as a left-over process later on, and must be spared as a running session.
    claude->live = {live_session(AgentKind::claude_code(), 400, trees_ / "task1"),
                    live_session(AgentKind::claude_code(), 401, trees_ / "task2")};
    auto codex = std::make_unique<TestAdapter>(AgentKind::codex());
    // Takes away Codex's data folder as evidence (pid 316), but its recorded sessions still count
    // (pids 308 and 317).
    codex->installed = false;
    codex->store_list = {store(codex_data_, "Data", AgentKind::codex())};
    // 120 has ended; 130 was recorded at 1 s, and a process that started at 9 s holds its pid now.
    codex->live = {live_session(AgentKind::codex(), 120, std::nullopt, 1'000),
                   live_session(AgentKind::codex(), 130, std::nullopt, 1'000)};
    adapters_.push_back(std::move(claude));
    adapters_.push_back(std::move(codex));
  }

  // Policy and category are the same for all stores here, so the cases differ only by path, label
  // and agent.
  static StoreLocation store(const fs::path& path, std::string label, AgentKind agent) {
    return StoreLocation{path, std::move(label), CleanupPolicy::candidate("ok"), std::move(agent),
                         StoreCategory::scratch};
  }

  // The index and the search get the same table, so both judge the same moment. The worktree is
  // passed as the plain temporary path, while the cases work in its resolved form, worktree_.
  std::vector<OrphanCandidate> find(const std::vector<core::Process>& processes) {
    auto table = table_of(processes);
    auto index = ActivityIndex::make(context_, adapters_, table);
    return orphan_candidates(context_, adapters_, table, index, {elsewhere_ / "wt"});
  }

  // A process adopted by the launcher, working in `cwd`.
  static core::Process adopted(std::uint32_t pid, std::optional<fs::path> cwd, std::uint32_t pgid = 0) {
    auto p = process(pid, 1, "node");
    p.cwd = std::move(cwd);
    p.executable = "/usr/bin/node";
    // 0 means the group that process() chose is kept.
    if (pgid) p.pgid = pgid;
    return p;
  }

  // Must stay declared before context_, which is built from it in the initializer list.
  testkit::TempHome home_;
  testkit::TempDir elsewhere_{"quorvel-orphans"};
  Context context_;
  AdapterList adapters_;
  fs::path scratch_, trees_, codex_data_, worktree_;
};

TEST_F(OrphansTest, EachCaseOfTheSearch) {
  // Lies in no agent folder, so a process working here can be listed only for some other reason.
  const fs::path away = "/srv/elsewhere";
  // Pid 50 is the living parent that keeps pid 303 off the list.
  std::vector<core::Process> ps{process(1, 0, "launchd"), process(50, 1, "zsh")};
  ps.push_back(process(400, 50, "claude"));  // the running session's process
  auto add = [&](core::Process p) { ps.push_back(std::move(p)); };

  add(adopted(300, scratch_));                                  // in a data folder: possible
  add(adopted(301, scratch_ / "x", 9'999));                     // and its group leader exited: likely
  add(adopted(302, trees_ / "task1/sub", 9'998));               // likely, but a session works above: possible
  auto parented = adopted(303, scratch_);
  parented.ppid = 50;
  add(parented);                                                // its parent lives
  auto foreign = adopted(304, scratch_);
  foreign.uid = another_uid();
  add(foreign);                                                 // another user's
  auto system = adopted(305, scratch_);
  system.executable = "/usr/libexec/helper";
  add(system);
  auto bundled = adopted(306, scratch_);
  bundled.executable = "/Applications/Tool.app/Contents/MacOS/tool";
  add(bundled);
  add(adopted(307, away, 9'997));                               // only a lost group leader
  add(adopted(308, away, 120));                                 // its group was an ended Codex session
  auto fourth = adopted(309, away);
  fourth.args = {"node", "/srv/a.js", "--flag", (scratch_ / "tool.js").string()};
  add(fourth);                                                  // only a fourth argument in agent data
  auto code = adopted(310, away);
  // The script is the first argument after the program name. Pid 309 has the same file two places
  // further on, where it no longer counts as the code being run.
  code.args = {"node", (scratch_ / "tool.js").string()};
  add(code);                                                    // runs code from agent data
  add(adopted(311, worktree_ / "src"));                         // in an agent worktree
  auto manager = process(313, 1, "systemd");
  manager.executable = "/usr/lib/systemd/systemd";
  add(manager);
  auto user_manager = adopted(312, scratch_);
  user_manager.ppid = 313;
  add(user_manager);                                            // adopted by the user's systemd
  auto root_manager = process(315, 1, "systemd");
  root_manager.executable = "/usr/lib/systemd/systemd";
  root_manager.uid = another_uid();
  add(root_manager);
  auto not_adopted = adopted(314, scratch_);
  not_adopted.ppid = 315;
  add(not_adopted);                                             // another user's systemd is a parent
  add(adopted(316, codex_data_));                               // Codex is not installed
  add(adopted(317, scratch_, 120));                             // ended session and data folder
  auto daemon = adopted(130, away);
  // Session 130 was recorded at 1000 ms, so a process started at 9000 ms is not that session. Its
  // being alive also means that pid 319, in group 130, has lost no leader.
  daemon.started_at_ms = 9'000;
  add(daemon);                                                  // took the pid of session 130
  add(adopted(319, away, 130));                                 // in that new process's group
  auto exe_in_data = adopted(318, away);
  exe_in_data.executable = trees_ / "task9/bin/server";
  // Both paths lie in agent data, but only one reason is expected, the one for the executable.
  exe_in_data.args = {"server", (scratch_ / "x.js").string()};
  add(exe_in_data);                                             // the executable comes first
  auto named_manager = process(321, 1, "systemd");
  named_manager.executable = home_ / ".local/bin/systemd";
  add(named_manager);
  auto under_named = adopted(322, scratch_);
  under_named.ppid = 321;
  add(under_named);                                             // its parent only took the name
  add(adopted(401, trees_ / "task2"));                          // a running session whose terminal closed

  struct Expected {
    std::uint32_t pid;
    Confidence confidence;
    std::optional<AgentKind> agent;
    std::vector<std::string> reasons;
    bool near = false;
  };
  const std::string in_scratch = "works inside Claude Code scratch folders";
  const std::string ended = "its group belonged to a Codex session that is no longer running";
  // The loop below compares by index, so the order counts. One sign alone gives possible (300); a
  // lost group leader together with a data folder or an ended session gives likely (301, 308); a
  // lost leader alone is not listed (307). For 317 the agent of the ended session wins over the
  // owner of the folder.
  const std::vector<Expected> expected{
      {300, Confidence::possible, AgentKind::claude_code(), {in_scratch}},
      {301, Confidence::likely, AgentKind::claude_code(), {"its process group leader (9999) has exited", in_scratch}},
      {302, Confidence::possible, AgentKind::claude_code(),
       {"its process group leader (9998) has exited", "works inside Claude Code worktrees",
        "a running agent session works in a parent folder; it may still be used"},
       true},
      {308, Confidence::likely, AgentKind::codex(), {"its process group leader (120) has exited", ended}},
      {310, Confidence::possible, AgentKind::claude_code(), {"runs code from Claude Code scratch folders"}},
      {311, Confidence::possible, std::nullopt, {"works inside an agent worktree"}},
      {312, Confidence::possible, AgentKind::claude_code(), {in_scratch}},
      {317, Confidence::likely, AgentKind::codex(), {"its process group leader (120) has exited", ended, in_scratch}},
      {318, Confidence::possible, AgentKind::claude_code(), {"runs code from Claude Code worktrees"}},
  };

  auto found = find(ps);
  // Stops on a different count, since the loop indexes both lists in step.
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    const OrphanCandidate& c = found[i];
    const Expected& e = expected[i];
    EXPECT_EQ(c.pid, e.pid);
    EXPECT_EQ(c.confidence, e.confidence) << c.pid;
    EXPECT_EQ(c.agent, e.agent) << c.pid;
    EXPECT_EQ(c.reasons, e.reasons) << c.pid;
    EXPECT_EQ(c.near_live_session, e.near) << c.pid;
    // The search itself sets neither of these; a match with an earlier scan is made by
    // mark_seen_before.
    EXPECT_FALSE(c.seen_before);
    EXPECT_TRUE(c.ports.empty());
  }
}

TEST_F(OrphansTest, CandidateCarriesTheProcessFacts) {
  auto p = adopted(300, scratch_);
  p.started_at_ms = 1'700'000'000'123;
  p.resident_bytes = 4096;
  // Having a terminal is reported but does not keep the process off the list.
  p.has_terminal = true;
  // Only 300 is listed, as the parents of 320 and 321 are alive. Its count of children covers all
  // descendants, so child and grandchild make 2.
  auto child = process(320, 300);
  auto grandchild = process(321, 320);
  auto found = find({p, child, grandchild});
  ASSERT_EQ(found.size(), 1u);
  OrphanCandidate expected;
  expected.pid = 300;
  expected.name = "node";
  expected.started_at_ms = 1'700'000'000'123;
  expected.cwd = scratch_;
  expected.executable = "/usr/bin/node";
  expected.resident_bytes = 4096;
  expected.agent = AgentKind::claude_code();
  expected.confidence = Confidence::possible;
  expected.reasons = {"works inside Claude Code scratch folders"};
  expected.has_terminal = true;
  expected.children = 2;
  // Compares the whole record, so fields not set above, such as ports and seen_before, must have
  // their defaults.
  EXPECT_EQ(found[0], expected);
}

// One real stand-in left behind by a double fork in a group of its own: the kernel hands it to
// pid 1 or the nearest subreaper; where that is not the launcher the test says where it went.
TEST_F(OrphansTest, RealDoubleForkedStandIn) {
  testkit::StandinFolder standins({"qv-leftover"});
  fs::path program = standins.program("qv-leftover");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t middle = ::fork();
  if (middle == 0) {
    ::setpgid(0, 0);
    // Comes after setpgid, so the grandchild inherits a group led by the middle process. When that
    // one exits, the group has lost its leader, which is the first expected reason.
    pid_t grandchild = ::fork();
    if (grandchild == 0) testing::exec_standin(program, scratch_, {});
    (void)!::write(fds[1], &grandchild, sizeof grandchild);
    ::_exit(0);
  }
  ::close(fds[1]);
  pid_t leftover = -1;
  ASSERT_EQ(::read(fds[0], &leftover, sizeof leftover), static_cast<ssize_t>(sizeof leftover));
  ::close(fds[0]);
  ::waitpid(middle, nullptr, 0);
  struct Killer {
    pid_t pid;
    ~Killer() {
      ::kill(pid, SIGKILL);
      testing::wait_until([&] { return !core::process::read(pid); });
    }
  } killer{leftover};

  // Between fork and exec the process still shows the test's own program, so a snapshot taken too
  // early would carry the wrong executable.
  ASSERT_TRUE(testing::wait_until([&] {
    auto p = core::process::read(leftover);
    return p && p->executable == program;
  }));
  // Taken only after the middle process was reaped, because an unreaped one keeps its pid and
  // could still pass for a living group leader.
  auto table = core::ProcessTable::snapshot(core::SnapshotOptions::defaults());
  const core::Process* p = table.get(static_cast<std::uint32_t>(leftover));
  ASSERT_NE(p, nullptr);
  if (!is_orphaned(*p, table)) {
    auto parent = core::process::read(static_cast<std::int32_t>(p->ppid));
    GTEST_SKIP() << "the left-behind stand-in went to pid " << p->ppid << " ("
                 << (parent ? parent->name : std::string("unreadable")) << "), not to the launcher";
  }
  auto index = ActivityIndex::make(context_, adapters_, table);
  auto found = orphan_candidates(context_, adapters_, table, index, {});
  auto it = std::ranges::find_if(found, [&](const OrphanCandidate& c) { return c.pid == p->pid; });
  ASSERT_NE(it, found.end());
  EXPECT_EQ(it->name, "qv-leftover");
  EXPECT_EQ(it->cwd, scratch_);
  EXPECT_EQ(it->executable, program);
  EXPECT_EQ(it->agent, AgentKind::claude_code());
  // Two signs together, the lost group leader and the data folder, as with pid 301 above.
  EXPECT_EQ(it->confidence, Confidence::likely);
  EXPECT_EQ(it->reasons, (std::vector<std::string>{"its process group leader (" + std::to_string(middle) +
                                                       ") has exited",
                                                   "works inside Claude Code scratch folders"}));
  EXPECT_EQ(it->started_at_ms, p->started_at_ms);
}

// A program named "systemd" started from the home folder adopted a left-behind process (as a
// subreaper) and passed for the user's service manager, so the process was listed.
TEST_F(OrphansTest, RealProgramNamedSystemdIsNoLauncher) {
  fs::path manager = home_ / ".local/bin/systemd";
  fs::create_directories(manager.parent_path());
  fs::copy_file(testkit::standin_program(), manager);
  testkit::StandinFolder standins({"qv-leftover"});
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t adopter = ::fork();
  if (adopter == 0) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Forked after the process became a subreaper. When this middle process exits, the leftover
    // goes to the adopter and not to pid 1.
    pid_t middle = ::fork();
    if (middle == 0) {
      pid_t leftover = ::fork();
      if (leftover == 0) testing::exec_standin(standins.program("qv-leftover"), scratch_, {});
      (void)!::write(fds[1], &leftover, sizeof leftover);
      ::_exit(0);
    }
    ::waitpid(middle, nullptr, 0);
    // The subreaper setting survives exec, so the adopter keeps its role under the new program.
    // Waiting for the middle process first leaves the leftover already handed over by then.
    testing::exec_standin(manager, home_.home(), {});
  }
  ::close(fds[1]);
  pid_t leftover = -1;
  ASSERT_EQ(::read(fds[0], &leftover, sizeof leftover), static_cast<ssize_t>(sizeof leftover));
  ::close(fds[0]);
  // The adopter is a direct child, so it is reaped with waitpid after both have been killed.
  struct Killer {
    pid_t leftover, adopter;
    ~Killer() {
      ::kill(leftover, SIGKILL);
      ::kill(adopter, SIGKILL);
      ::waitpid(adopter, nullptr, 0);
    }
  } killer{leftover, adopter};

  std::optional<core::Process> left, adopting;
  // Three things happen independently: the leftover changes parent and both processes exec. The
  // records are used only once a single round has seen all of them done.
  ASSERT_TRUE(testing::wait_until([&] {
    left = core::process::read(leftover);
    adopting = core::process::read(adopter);
    return left && adopting && left->ppid == static_cast<std::uint32_t>(adopter) && adopting->name == "systemd" &&
           adopting->executable == manager && left->executable == standins.program("qv-leftover");
  }));
  // Holds just these two, so no other process of the machine can add a candidate and the result
  // can be required to be empty.
  auto table = table_of({*adopting, *left});
  EXPECT_FALSE(is_orphaned(*left, table));
  auto index = ActivityIndex::make(context_, adapters_, table);
  // The leftover works in scratch_, which is enough to be listed, so only its living parent keeps
  // it off.
  EXPECT_TRUE(orphan_candidates(context_, adapters_, table, index, {}).empty());
}

}  // namespace
}  // namespace quorvel::adapters::activity
