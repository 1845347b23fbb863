/*
 * Checks how a request to stop a left-behind process is judged, by comparing what a scan recorded
 * with the process as read again later. Most tests build a candidate, derive a matching live
 * record from it, change one detail and compare the full ordered list of reasons as text. The
 * fixture owns a temporary home and a world whose process table is set by hand. That table has to
 * be filled before an assessment whose outcome depends on parents or sessions, because the live
 * record is passed in separately.
 */
#include "quorvel/safety/process.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "safety_fixture.h"
#include "testkit.h"

namespace quorvel::safety {
namespace process_test {

namespace fs = std::filesystem;
using adapters::OrphanCandidate;
using core::Confidence;
using core::Process;
using core::RiskClass;
using testing::describe;
using testing::World;

using Texts = std::vector<std::string>;

constexpr std::uint32_t kPid = 4242;
constexpr std::int64_t kStart = 1'700'000'000'000;
// Ten minutes (600,000 ms) after kStart. The context gets this fixed value instead of the clock,
// so evidence_at_ms can be compared exactly.
constexpr std::int64_t kNow = 1'700'000'600'000;

// Expected reasons are written as describe renders them: a code, a level, a colon and the text.
// Whole strings are compared, so a change of wording fails these tests too.
const std::string kChanged =
    "changed_since_scan block: it is no longer running, or its PID now belongs to another process";
const std::string kParentAgain = "changed_since_scan block: it has a parent process again, so it is not left behind";
const std::string kNeverStops = "protected block: a process Quorvel never stops";

// A left-behind node process of this user, adopted by pid 1, as the scan found it.
OrphanCandidate candidate(std::uint32_t pid = kPid) {
  // With no ports, children, terminal or reasons set, this candidate and its record yield only the
  // all_checks_passed line. A test that sets one field therefore sees the effect of that field
  // alone.
  OrphanCandidate c;
  c.pid = pid;
  c.name = "node";
  c.started_at_ms = kStart;
  c.cwd = "/w/scratch";
  c.executable = "/opt/node/bin/node";
  c.confidence = Confidence::likely;
  return c;
}

// The same process as read now.
Process record(const OrphanCandidate& c) {
  Process p;
  p.pid = c.pid;
  // Parent 1 is what marks the process as left behind. Tests that want a living parent overwrite
  // this value.
  p.ppid = 1;
  p.pgid = c.pid;
  // Has to be the user running the tests, otherwise the ownership check would add a block to each
  // result.
  p.uid = core::process::current_uid();
  p.name = c.name;
  p.executable = c.executable;
  p.cwd = c.cwd;
  p.started_at_ms = c.started_at_ms;
  return p;
}

class ProcessStopTest : public ::testing::Test {
 protected:
  ProcessStopTest() : world_(home_.home()) { world_.use({}); }

  // Leaves the process table alone, so the caller must fill it first. A parent missing from the
  // table changes the result, even when `now` itself is complete.
  core::Assessment assess(const OrphanCandidate& c, const std::optional<Process>& now) {
    SafetyContext ctx = world_.context();
    ctx.now_ms = kNow;
    return process::assess_process_stop(ctx, c, now);
  }
  // The reasons of the assessment of `c` read now as `now`, with the table holding `now` and
  // `others`.
  Texts reasons(const OrphanCandidate& c, const Process& now, std::vector<Process> others = {}) {
    // `others` is taken by value, so adding `now` here does not touch the caller's list.
    others.push_back(now);
    world_.use(others);
    return describe(assess(c, now).reasons);
  }

  // Must stay declared before world_: members are initialized in declaration order, and the
  // constructor builds world_ from this home.
  testkit::TempHome home_;
  World world_;
};

TEST_F(ProcessStopTest, GoneOrAnotherProcessUnderTheIdIsTheOnlyReason) {
  OrphanCandidate c = candidate();
  // A terminal and weak confidence on the candidate. Rows for the same process then end at review,
  // while rows for a changed one show that kChanged stands alone, without the weak-signs reason.
  c.has_terminal = true;
  c.confidence = Confidence::possible;
  struct Row {
    const char* name;
    std::optional<Process> now;
    bool same;
  };
  // The start time may differ by up to 5,000 ms in either direction and still count as the same
  // process; 5,001 ms is already another one.
  auto shifted = [&](std::int64_t by) {
    Process p = record(c);
    p.started_at_ms += by;
    return p;
  };
  Process other_pid = record(c);
  other_pid.pid = kPid + 1;
  Process far = record(c);
  // INT64_MIN minus kStart does not fit in a signed 64-bit integer, so a plain subtraction of the
  // two start times would overflow on this row.
  far.started_at_ms = INT64_MIN;
  const Row rows[] = {
      {"gone", std::nullopt, false},
      {"started 5,000 ms later", shifted(5'000), true},
      {"started 5,001 ms later", shifted(5'001), false},
      {"started 5,000 ms earlier", shifted(-5'000), true},
      {"started 5,001 ms earlier", shifted(-5'001), false},
      {"another pid", other_pid, false},
      {"a start time far away", far, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Keeps the table in step with the record: one process, or none when it is gone.
    world_.use(row.now ? std::vector<Process>{*row.now} : std::vector<Process>{});
    core::Assessment a = assess(c, row.now);
    // The target comes from the candidate, so it is filled in even for the row without a live
    // process.
    EXPECT_EQ(a.target, "/opt/node/bin/node");
    EXPECT_EQ(a.operation, core::OperationKind::terminate_process);
    EXPECT_EQ(a.evidence_at_ms, kNow);
    if (row.same) {
      EXPECT_EQ(a.risk, RiskClass::review);
    } else {
      EXPECT_EQ(a.risk, RiskClass::blocked);
      EXPECT_EQ(describe(a.reasons), Texts{kChanged});
    }
  }
}

TEST_F(ProcessStopTest, ProcessesNeverStoppedAreBlockedAndStillShowTheRest) {
  const std::uint32_t self = static_cast<std::uint32_t>(::getpid());
  OrphanCandidate c = candidate();
  c.reasons = {"works inside Claude Code scratch files"};
  struct Row {
    const char* name;
    std::uint32_t pid;
    std::function<void(Process&)> change;
    Texts expected;
  };
  const std::string sign = "left_behind info: works inside Claude Code scratch files";
  // The order inside each list matters: the protected block first, then the parent block, then the
  // sign from the scan. Pid 1 gets both blocks because its parent is set to 0, which is not an
  // adopter.
  const Row rows[] = {
      {"pid 0", 0, [](Process&) {}, {kNeverStops, sign}},
      {"pid 1", 1, [](Process& p) { p.ppid = 0; }, {kNeverStops, kParentAgain, sign}},
      {"this program", self, [](Process&) {}, {kNeverStops, sign}},
      {"another user", kPid, [](Process& p) { p.uid = 65534; }, {"protected block: belongs to another user", sign}},
      {"a system service", kPid, [](Process& p) { p.executable = "/usr/libexec/thing"; },
       {"protected block: a system service or an app, started on purpose", sign}},
      {"an app", kPid, [](Process& p) { p.executable = "/Applications/Tool.app/Contents/MacOS/tool"; },
       {"protected block: a system service or an app, started on purpose", sign}},
      {"a parent again", kPid, [](Process& p) { p.ppid = 77; }, {kParentAgain, sign}},
      {"with a terminal", kPid, [](Process& p) { p.has_terminal = true; },
       {"used_from_terminal review: it has a terminal; you may be using it", sign}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OrphanCandidate rc = c;
    // The pid has to be set before record copies it. Otherwise candidate and record would differ
    // in pid, and kChanged would replace the expected reasons.
    rc.pid = row.pid;
    Process now = record(rc);
    row.change(now);
    // Pid 77 is in the table for all rows, but only the row that sets ppid to 77 refers to it.
    Process parent = record(candidate(77));
    EXPECT_EQ(reasons(rc, now, {parent}), row.expected);
  }
}

TEST_F(ProcessStopTest, AdoptedByTheUsersServiceManagerIsLeftBehind) {
  OrphanCandidate c = candidate();
  Process now = record(c);
  // The table is still empty from the constructor, so the first assessment below cannot look up
  // pid 900.
  now.ppid = 900;
  Process systemd = record(candidate(900));
  systemd.name = "systemd";
  systemd.executable = "/usr/lib/systemd/systemd";
  systemd.ppid = 1;
  // A parent the table does not know can't be shown to be an adopter.
  EXPECT_EQ(describe(assess(c, now).reasons), Texts{kParentAgain});
  world_.use({now, systemd});
  EXPECT_EQ(describe(assess(c, now).reasons), Texts{"all_checks_passed info: every check for this operation passed"});
  // A program that only took the name is no service manager.
  Process named = systemd;
  named.executable = "/home/u/.local/bin/systemd";
  EXPECT_EQ(reasons(c, now, {named}), Texts{kParentAgain});
  // Another user's service manager adopts nobody of ours.
  systemd.uid = 65534;
  // `named` was a copy, so this record still has the real systemd path; the uid is the only thing
  // that disqualifies it.
  EXPECT_EQ(reasons(c, now, {systemd}), Texts{kParentAgain});
}

TEST_F(ProcessStopTest, ALikelyCandidateWithSignsPortAndChildrenIsSafe) {
  OrphanCandidate c = candidate();
  c.reasons = {"its process group leader (4000) has exited", "works inside Claude Code scratch files"};
  c.ports = {3000};
  // The count is taken from the scan: the table below holds just the candidate, without any child.
  c.children = 3;
  // The comma operator runs its left side first, so the table is filled before the assessment
  // reads it.
  core::Assessment a = (world_.use({record(c)}), assess(c, record(c)));
  EXPECT_EQ(a.risk, RiskClass::safe);
  EXPECT_EQ(describe(a.reasons), (Texts{"left_behind info: its process group leader (4000) has exited",
                                        "left_behind info: works inside Claude Code scratch files",
                                        "network_listener info: listens on port 3000",
                                        "left_behind info: 3 child processes usually stop with it",
                                        "all_checks_passed info: every check for this operation passed"}));
  c.ports = {3000, 8080};
  c.children = 1;
  EXPECT_EQ(reasons(c, record(c)), (Texts{"left_behind info: its process group leader (4000) has exited",
                                          "left_behind info: works inside Claude Code scratch files",
                                          "network_listener info: listens on ports 3000, 8080",
                                          "left_behind info: 1 child process usually stops with it",
                                          "all_checks_passed info: every check for this operation passed"}));
}

TEST_F(ProcessStopTest, WeakSignsAndANearbySessionAskForReview) {
  OrphanCandidate c = candidate();
  c.confidence = Confidence::possible;
  c.reasons = {"works inside Claude Code scratch files"};
  core::Assessment a = (world_.use({record(c)}), assess(c, record(c)));
  EXPECT_EQ(a.risk, RiskClass::review);
  EXPECT_EQ(describe(a.reasons), (Texts{"left_behind review: only some signs say it was left behind",
                                        "left_behind info: works inside Claude Code scratch files"}));
  // Back to likely, so the nearby session is the one remaining cause for review.
  c.confidence = Confidence::likely;
  c.near_live_session = true;
  EXPECT_EQ(reasons(c, record(c)),
            (Texts{"active_session review: a running agent session works in a parent folder; it may still use it",
                   "left_behind info: works inside Claude Code scratch files"}));
}

TEST_F(ProcessStopTest, AProcessOfALiveAgentSessionIsBlockedUntilTheSessionEnds) {
  OrphanCandidate c = candidate();
  Process agent = record(candidate(500));
  agent.name = "claude";
  Process now = record(c);
  // The session works in /w/project while the candidate sits in /w/scratch, so the folder does not
  // link them; only the process ids do.
  world_.claude_session(500, "/w/project");
  // The candidate is the session's own process.
  OrphanCandidate own = candidate(500);
  // Without an executable the target falls back to the working folder, although the live record
  // `agent` still carries one.
  own.executable = std::nullopt;
  own.name = "claude";
  world_.use({agent});
  core::Assessment a = assess(own, agent);
  EXPECT_EQ(a.target, "/w/scratch");
  EXPECT_EQ(describe(a.reasons),
            Texts{"active_session block: part of a running Claude Code session [session_ends 500 Claude Code]"});
  // A child of the session's process: the same session, and it has a parent.
  now.ppid = 500;
  EXPECT_EQ(reasons(c, now, {agent}),
            (Texts{kParentAgain,
                   "active_session block: part of a running Claude Code session [session_ends 500 Claude Code]"}));
  // Once the session's process is gone, nothing ties the candidate to it.
  now.ppid = 1;
  // Nothing withdraws the session registered above; it stops counting because pid 500 is no longer
  // in the table.
  EXPECT_EQ(reasons(c, now), Texts{"all_checks_passed info: every check for this operation passed"});
}

TEST(ProcessLabel, ExecutableThenWorkingFolderThenName) {
  OrphanCandidate c = candidate();
  EXPECT_EQ(process_label(c), "/opt/node/bin/node");
  c.executable.reset();
  EXPECT_EQ(process_label(c), "/w/scratch");
  c.cwd.reset();
  EXPECT_EQ(process_label(c), "node");
}

}  // namespace
}  // namespace quorvel::safety
