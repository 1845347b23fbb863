// Running sessions with their process trees, and left-behind processes with their ports.
#include "quorvel/scan/sessions.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "scan_fixture.h"

namespace quorvel::scan {
namespace sessions_test {

namespace fs = std::filesystem;
using testing::World;

// Milliseconds, like the offsets the tests add to it, such as 6'000 for six seconds.
constexpr std::int64_t kStart = 1'700'000'000'000;

// Each test fills `world`, and `ports` if it needs them, then calls run(). run() dereferences
// `world.table` and `world.index`, so `world.use` comes first in every test.
class ProcessesTest : public ::testing::Test {
 protected:
  ProcessLists run(const std::vector<fs::path>& worktrees = {}, const std::vector<adapters::ProcessKey>& seen = {}) {
    auto safety = world.safety();
    return processes(world.context, world.adapters, *world.table, *world.index, safety, worktrees, seen,
                     core::CancellationToken(), [this](const core::CancellationToken&) {
                       // Counts how often processes() asks for ports, so a test can tell a skipped
                       // listing from an empty one.
                       ++port_listings;
                       return ports;
                     });
  }

  World world;
  core::ListeningPorts ports;
  // gtest builds a new fixture for each test, so the count starts at zero, but it adds up over
  // several run() calls in one test.
  int port_listings = 0;
};

// 101 and 102 are children of 100, and 103 is a grandchild through 101, which makes 3 without the
// session's own process. Memory does include that process: 1000 + 200 + 30 = 1230. 102 has no
// known memory and adds nothing; 200 is only a sibling.
TEST_F(ProcessesTest, SessionCountsDescendantsAndTheMemoryThatIsKnown) {
  world.claude_session(100);
  world.use({World::process(100, 50, kStart, 1000), World::process(101, 100, kStart, 200),
             World::process(102, 100, kStart), World::process(103, 101, kStart, 30),
             World::process(200, 50, kStart, 5000)});
  ProcessLists lists = run();
  ASSERT_EQ(lists.running_sessions.size(), 1u);
  EXPECT_EQ(lists.running_sessions[0].session.pid, 100u);
  EXPECT_EQ(lists.running_sessions[0].processes, 3u);
  EXPECT_EQ(lists.running_sessions[0].resident_bytes, 1230u);
}

// A pid alone doesn't identify a process, so start times are compared with some slack: 4 s apart
// still matches, 6 s does not.
TEST_F(ProcessesTest, SessionWhosePidWasReusedIsLeftOut) {
  struct Case {
    std::int64_t later_ms;
    bool listed;
  };
  for (const Case c : {Case{6'000, false}, Case{4'000, true}}) {
    world.claude_session(100, kStart);
    world.use({World::process(100, 50, kStart + c.later_ms, 10)});
    EXPECT_EQ(run().running_sessions.size(), c.listed ? 1u : 0u) << c.later_ms;
  }
}

TEST_F(ProcessesTest, SessionWhoseProcessIsGoneIsLeftOut) {
  world.claude_session(100);
  // Another process is alive, so the table isn't empty; only pid 100 is missing from it.
  world.use({World::process(101, 50, kStart)});
  EXPECT_TRUE(run().running_sessions.empty());
}

TEST_F(ProcessesTest, PortsAreListedOnceForTheCandidates) {
  fs::path worktree = world.home.root().dir("wt");
  core::Process left = World::process(300, 1, kStart, 64);
  left.cwd = worktree;
  core::Process other = World::process(301, 1, kStart);
  other.cwd = worktree / "sub";
  // 302 has no working folder, so nothing ties it to the worktree and it must not become an
  // orphan.
  world.use({left, other, World::process(302, 1, kStart)});
  // The entry for 999 matches no candidate and must not show up; 301 has no entry and ends with an
  // empty list.
  ports = {{300, {3000, 8080}}, {999, {22}}};

  ProcessLists lists = run({worktree}, {{300, kStart}, {301, kStart + 60'000}});
  EXPECT_EQ(port_listings, 1);
  ASSERT_EQ(lists.orphans.size(), 2u);
  const ProcessEntry& first = lists.orphans[0];
  EXPECT_EQ(first.candidate.pid, 300u);
  EXPECT_EQ(first.candidate.ports, (std::vector<std::uint16_t>{3000, 8080}));
  EXPECT_TRUE(first.candidate.seen_before);
  EXPECT_EQ(first.assessment.operation, core::OperationKind::terminate_process);
  const ProcessEntry& second = lists.orphans[1];
  EXPECT_EQ(second.candidate.pid, 301u);
  EXPECT_TRUE(second.candidate.ports.empty());
  EXPECT_FALSE(second.candidate.seen_before);  // another start time: another process
}

TEST_F(ProcessesTest, NoCandidateNoPortListing) {
  world.claude_session(100);
  // 100 belongs to a recorded session and 302 has no folder in the worktree, so neither is a
  // candidate.
  world.use({World::process(100, 50, kStart), World::process(302, 1, kStart)});
  ProcessLists lists = run({world.home.root().dir("wt")});
  EXPECT_TRUE(lists.orphans.empty());
  EXPECT_EQ(port_listings, 0);
}

TEST(AgentWorktreeFolders, OnlyLikelyOrConfirmedAttributions) {
  auto worktree = [](const char* path, std::vector<core::Confidence> confidences) {
    core::DiscoveredWorktree d;
    d.worktree.path = path;
    for (core::Confidence c : confidences) d.worktree.attributions.push_back({{}, core::AgentKind::codex(), c});
    return d;
  };
  using C = core::Confidence;
  // One likely attribution is enough for /b despite its possible one, and the result keeps the
  // input order.
  std::vector<fs::path> folders = agent_worktree_folders({worktree("/a", {C::possible}), worktree("/b", {C::possible, C::likely}),
                                                          worktree("/c", {}), worktree("/d", {C::confirmed})});
  EXPECT_EQ(folders, (std::vector<fs::path>{"/b", "/d"}));
}

// A real process started by the test and recorded as a Claude Code session is found by a fresh
// snapshot.
TEST(RunningNow, FindsARealSession) {
  World world;
  pid_t child = ::fork();
  // If exec fails, `_exit` ends the child at once, so it never runs the rest of the tests as a
  // second copy.
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  world.claude_session(static_cast<std::uint32_t>(child));

  ProcessContext last;
  // The child must still be alive here. It is killed and reaped before the assertions, so a failed
  // one leaves no process behind.
  ProcessLists lists = running_now(world.context, last, {}, core::CancellationToken());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  // Agents running on this machine may be listed too; the one recorded here must be.
  auto found = std::find_if(lists.running_sessions.begin(), lists.running_sessions.end(),
                            [&](const SessionSummary& s) { return s.session.pid == static_cast<std::uint32_t>(child); });
  ASSERT_NE(found, lists.running_sessions.end());
  EXPECT_EQ(found->session.session_id, "s" + std::to_string(child));
  // `sleep` starts no children, and the session's own process isn't counted.
  EXPECT_EQ(found->processes, 0u);
}

}  // namespace
}  // namespace quorvel::scan
