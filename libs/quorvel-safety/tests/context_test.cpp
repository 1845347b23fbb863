/*
 * Checks how a SafetyContext is put together: the time and windows it starts with, the git folders
 * and unverified agents added by the with_ calls, and the version-use slot. That slot is filled
 * once, by a given value or by the first reader that runs, and what comes later is ignored. The
 * fixture uses a temporary home and an empty process table, so the machine's own processes play no
 * part.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "quorvel/core/time.h"
#include "quorvel/safety/context.h"
#include "testkit.h"

using namespace quorvel;
using namespace quorvel::safety;
using adapters::UnverifiedAgent;
using core::AgentKind;
namespace fs = std::filesystem;

namespace context_test {

// The version use stays an incomplete type here: the slot is tested by the identity of the
// pointers it hands out, each made from a token of our own.
// A version check that answers nothing of interest: the context only holds it.
struct TokenCheck : VersionCheck {
  VersionStatus status(VersionKind, VersionManager, const std::filesystem::path&) const override {
    return VersionStatus::free();
  }
};

// Two results alive at the same time have different addresses, so comparing pointers tells which
// one the slot holds.
std::shared_ptr<const VersionCheck> token_use() {
  return std::make_shared<const TokenCheck>();
}

class SafetyContextTest : public ::testing::Test {
 protected:
  // The context refers to the fixture's scope and index and does not copy them, so it must not
  // outlive the fixture.
  SafetyContext make() { return SafetyContext::make(scope_, protections_, index_); }

  // The order of these members matters: index_ is built from agents_, adapters_ and table_, and
  // agents_ from home_, so each has to be declared after what it uses.
  testkit::TempHome home_;
  adapters::Context agents_ = adapters::Context::for_home(home_.home());
  adapters::AdapterList adapters_;
  core::ProcessTable table_ = core::ProcessTable::from_processes({}, 1);
  adapters::activity::ActivityIndex index_ = adapters::activity::ActivityIndex::make(agents_, adapters_, table_);
  core::ScanScope scope_;
  core::ProtectionList protections_;
};

// The time is bracketed by two clock readings, so no exact value is needed. The windows are in
// milliseconds: 604'800'000 is 7 days and 86'400'000 is one day.
TEST_F(SafetyContextTest, MadeWithTheEvidenceTimeAndWindows) {
  std::int64_t before = core::time::now_ms();
  SafetyContext ctx = make();
  EXPECT_GE(ctx.now_ms, before);
  EXPECT_LE(ctx.now_ms, core::time::now_ms());
  EXPECT_EQ(ctx.stale_remote_ms, 604'800'000);
  EXPECT_EQ(ctx.recent_change_ms, 86'400'000);
  EXPECT_TRUE(ctx.known_git_dirs.empty());
  EXPECT_TRUE(ctx.unverified.empty());
  EXPECT_EQ(ctx.version_use(), nullptr);
  EXPECT_EQ(&ctx.scope, &scope_);
  EXPECT_EQ(&ctx.activity, &index_);
}

// The list comes out sorted with duplicates dropped, so four entries become three. A second call
// replaces the list and does not merge: only /c/.git is left.
TEST_F(SafetyContextTest, KnownGitDirsSortedOnceEachAndReplaced) {
  SafetyContext ctx = make().with_known_git_dirs({"/b/.git", "/a/.git", "/b/.git", "/a/x/.git"});
  EXPECT_EQ(ctx.known_git_dirs, (std::vector<fs::path>{"/a/.git", "/a/x/.git", "/b/.git"}));
  SafetyContext replaced = std::move(ctx).with_known_git_dirs({"/c/.git"});
  EXPECT_EQ(replaced.known_git_dirs, (std::vector<fs::path>{"/c/.git"}));
}

TEST_F(SafetyContextTest, UnverifiedComparesOtherAgentsByName) {
  SafetyContext ctx = make().with_unverified(
      {UnverifiedAgent{AgentKind::codex(), {}}, UnverifiedAgent{AgentKind::other("Copilot CLI"), {}}});
  struct Row {
    AgentKind agent;
    bool expected;
  };
  const Row rows[] = {
      {AgentKind::codex(), true},
      {AgentKind::claude_code(), false},
      {AgentKind::other("Copilot CLI"), true},
      {AgentKind::other("copilot cli"), false},
      {AgentKind::other("Copilot CLI "), false},
      {AgentKind::other("codex"), false},  // another agent by that name is not the fixed kind
  };
  for (const Row& row : rows) EXPECT_EQ(ctx.is_unverified(row.agent), row.expected) << row.agent.report_name();
}

TEST_F(SafetyContextTest, VersionUseGivenLaterNeverReplacesTheFirst) {
  auto first = token_use();
  auto second = token_use();
  SafetyContext ctx = make().with_version_use(first).with_version_use(second);
  EXPECT_EQ(ctx.version_use(), first);
  int reads = 0;
  // The slot is already full, so this reader must not run at all; the counter stays at 0.
  EXPECT_EQ(ctx.version_use([&] { ++reads; return second; }), first);
  EXPECT_EQ(reads, 0);
}

TEST_F(SafetyContextTest, VersionUseReadOnFirstNeedStaysAgainstLaterGiven) {
  auto read = token_use();
  SafetyContext ctx = make();
  EXPECT_EQ(ctx.version_use([&] { return read; }), read);
  // The value read earlier moves along with the context, so the token given here finds the slot
  // taken.
  SafetyContext given = std::move(ctx).with_version_use(token_use());
  EXPECT_EQ(given.version_use(), read);
}

// The context is const, yet asking it fills the slot, so the slot has to do its own locking for
// callers on several threads.
TEST_F(SafetyContextTest, SixteenThreadsWantTheSlotTheReaderRunsOnce) {
  const SafetyContext ctx = make();
  std::atomic<int> reads{0};
  auto value = token_use();
  // The reader lingers so the others arrive while it runs and must wait for its value.
  auto reader = [&] {
    reads.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return value;
  };
  constexpr int kThreads = 16;
  // Holds every thread until all 16 have arrived, so that they ask at nearly the same moment.
  std::latch start(kThreads);
  // Sized before the threads start: each writes only its own element, and the elements are read
  // after the joins, so no lock is needed.
  std::vector<std::shared_ptr<const VersionCheck>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = ctx.version_use(reader);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(reads.load(), 1);
  for (const auto& s : seen) EXPECT_EQ(s, value);
}

// A reader may answer null, and that counts as an answer. If the slot took null to mean "not read
// yet", the second call would run the reader again and reads would be 2.
TEST_F(SafetyContextTest, ANullReadStillFillsTheSlot) {
  SafetyContext ctx = make();
  int reads = 0;
  auto none = [&] { ++reads; return std::shared_ptr<const VersionCheck>(); };
  EXPECT_EQ(ctx.version_use(none), nullptr);
  EXPECT_EQ(ctx.version_use(none), nullptr);
  EXPECT_EQ(reads, 1);
}

}  // namespace
