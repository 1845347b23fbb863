#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "fixture_command.h"
#include "mount_namespace.h"
#include "quorvel/core/process.h"
#include "testkit.h"

using namespace quorvel::testkit;

TEST(TestKit, TreeVerbsMakeWhatTheySay) {
  TempDir t;
  auto f = t.file("a/b/c.txt", "hello");
  t.hardlink("a/link.txt", f);
  t.symlink("a/sym", "b/c.txt");
  set_mtime(f, -100);
  struct stat st {};
  ASSERT_EQ(lstat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_EQ(st.st_mtim.tv_sec, -100);
  EXPECT_EQ(read_file(t / "a/sym"), "hello");
}

TEST(TestKit, UnreadableFolderIsUnreadableInTheChild) {
  TempDir t;
  auto d = t.dir("closed");
  t.file("closed/x", "1");
  chmod(d.c_str(), 0);
  auto seen = run_without_dac_override([&] {
    return std::string(access((d / "x").c_str(), R_OK) == 0 ? "readable" : "denied");
  });
  EXPECT_EQ(seen, "denied");
}

TEST(TestKit, StandinRunsUnderItsCopyName) {
  StandinFolder bin({"git", "adb"});
  std::string cmd = bin.program("adb").native() + " devices -l";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[128] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  EXPECT_EQ(std::string(buf, n), "devices -l\n");
}

// A set-up step is held to the kit's limit, never to the one its description carries (the
// product's, 30 s by default); one that fails stops the test with the command and its reason.
TEST(TestKit, FixtureCommandsRunPastTheProductsLimitAndFailLoudly) {
  StandinFolder bin({"slow"});
  using namespace std::chrono_literals;
  auto slow = quorvel::core::CommandSpec(bin.program("slow")).arg("made").env("STANDIN_SLEEP_MS", "300");
  slow.timeout = 20ms;
  EXPECT_EQ(run_fixture_checked(slow), "made\n");
  auto out = run_fixture(slow);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->timed_out);

  auto broken = quorvel::core::CommandSpec(bin.program("slow")).arg("x").env("STANDIN_EXIT", "3").env("STANDIN_STDERR", "no repository");
  try {
    run_fixture_checked(broken);
    ADD_FAILURE() << "a failed fixture command went unnoticed";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), bin.program("slow").native() + " x: no repository");
  }
}

// The child of run_with_own_processes sees itself and what it starts, nothing of the machine.
TEST(TestKit, OwnProcessesHideTheMachine) {
  const std::string parent = std::to_string(::getpid());
  const auto out = run_with_own_processes([&] {
    if (::fork() == 0) {  // left running
      ::pause();
      ::_exit(0);
    }
    const auto table = quorvel::core::ProcessTable::snapshot(quorvel::core::SnapshotOptions{});
    std::string seen;
    for (const auto& [pid, process] : table.processes()) seen += std::to_string(pid) + " ";
    return std::to_string(::getpid()) + ": " + seen;
  });
  if (!out) GTEST_SKIP() << "no namespaces here";
  EXPECT_EQ(*out, "1: 1 2 ");
  EXPECT_EQ(out->find(parent + " "), std::string::npos);
}

// A check that fails in the child fails the test that asked for it.
TEST(TestKit, ChecksFailingWithOwnProcessesFailTheTest) {
  for (const bool fail : {false, true}) {
    const std::string outcome = run_in_child([fail] {
      // The planted failure's report is no failure of this test: kept out of its output.
      if (!std::freopen("/dev/null", "w", stdout)) return std::string("no /dev/null");
      check_with_own_processes([fail] {
        if (fail) ADD_FAILURE() << "planted";
      });
      return std::string(::testing::Test::HasFailure() ? "failed" : "passed");
    });
    EXPECT_EQ(outcome, fail ? "failed" : "passed");
  }
}
