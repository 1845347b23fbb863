// Stopping real processes (one that ignores SIGTERM, a reused id), tools' commands run through
// stand-in programs and real git, and asking a tool again whether its item is gone.

#include "quorvel/executor/stop_official.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "actions_fixture.h"
#include "git_fixture.h"
#include "quorvel/core/process.h"
#include "quorvel/tools/inventory.h"
#include "testkit.h"

namespace quorvel::executor::run {
namespace stop_official_test {

namespace fs = std::filesystem;
using core::OperationKind;
using core::OperationStatus;
using namespace std::chrono_literals;
using testkit::ScopedEnv;
using testkit::TempDir;

// A child that sleeps; with `ignore_term` it ignores SIGTERM (kept across exec). Killed and
// reaped when the object goes away.
class Sleeper {
 public:
  // The child calls only signal, execl and _exit between fork and exec. If the exec fails, _exit
  // ends it without running the exit handlers or flushing the buffers it copied from the test
  // program.
  explicit Sleeper(bool ignore_term) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (ignore_term) ::signal(SIGTERM, SIG_IGN);
      ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Wait for the exec, so the start time and the name are the sleeping program's.
    for (int n = 0; n < 200; ++n) {
      // Until the exec the child still carries the test program's name, so the name tells when the
      // start time can be taken. 200 tries 5 ms apart give it about a second; after that started_
      // stays 0, which the tests check before using the child.
      auto p = core::process::read(pid_);
      if (p && p->name == "sleep") {
        started_ = p->started_at_ms;
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  // SIGKILL can't be ignored, so it also ends a child made with `ignore_term`. The waitpid then
  // removes the zombie.
  ~Sleeper() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  std::int64_t started() const { return started_; }
  // Asks by id and start time together, the same pair that the stop helper passes on, so the id
  // alone doesn't count as this child.
  bool alive() const { return core::process::is_running(pid_, started_); }

 private:
  pid_t pid_ = -1;
  std::int64_t started_ = 0;
};

// Each helper starts from a fresh outcome and hands the code under test the same journal and
// waits. Tests then compare the returned outcome with the steps journalled for their entry.
class StopOfficialTest : public ::testing::Test {
 protected:
  // The waits are short so that failing paths end soon. Two pauses in tool_looks allow three looks
  // in all, as the "still there" case below counts. The stop deadline of 1000 ms is the "1
  // seconds" in the message for a process that keeps running.
  StopOfficialTest() {
    waits_.stop_deadline = 1000ms;
    waits_.command_timeout = 10s;
    waits_.tool_looks = {20ms, 50ms};
  }

  ActionOutcome stop(std::uint32_t pid, std::int64_t started, const JournalEntry& entry) {
    ActionOutcome outcome;
    run_stop(pid, started, outcome, entry, journal_.store(), waits_);
    return outcome;
  }
  // waits_ is read at each call, so a test can change the command limit between two commands.
  ActionOutcome official(const std::vector<std::string>& argv, const JournalEntry& entry,
                         const core::CancellationToken& cancel = {}) {
    ActionOutcome outcome;
    run_official(argv, cancel, outcome, entry, journal_.store(), waits_);
    return outcome;
  }

  TempDir tmp_{"quorvel-stop-official"};
  // Built from tmp_'s path, so it must stay declared after tmp_: members are built in this order
  // and destroyed in reverse.
  testing::Journal journal_{tmp_.path()};
  Waits waits_;
};

TEST_F(StopOfficialTest, ProcessThatAcceptsTheRequestStops) {
  Sleeper child(false);
  ASSERT_NE(child.started(), 0);
  const auto entry = journal_.entry(OperationKind::terminate_process);
  // The child is reaped only by Sleeper's destructor, so after SIGTERM it remains as a zombie
  // while run_stop waits. A zombie therefore has to count as stopped, or this would run into the
  // deadline.
  const auto outcome = stop(child.pid(), child.started(), entry);
  EXPECT_EQ(outcome.status, OperationStatus::succeeded);
  EXPECT_EQ(outcome.message, "stopped");
  const auto events = journal_.events(entry);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].step, "signal:term");
  EXPECT_EQ(events[0].detail, (core::Json{{"pid", child.pid()}}));
}

TEST_F(StopOfficialTest, ProcessIgnoringTheRequestIsNeverKilled) {
  Sleeper child(true);
  ASSERT_NE(child.started(), 0);
  const auto outcome = stop(child.pid(), child.started(), journal_.entry());
  EXPECT_EQ(outcome.status, OperationStatus::failed);
  EXPECT_EQ(outcome.message, "still running after 1 seconds; it did not accept the request to quit");
  // Still alive after the deadline: the failure is reported and no stronger signal follows.
  EXPECT_TRUE(child.alive());
}

TEST_F(StopOfficialTest, AnotherProcessUnderTheIdGetsNoSignal) {
  Sleeper child(false);
  ASSERT_NE(child.started(), 0);
  // Recorded a minute earlier: the id now names another process.
  auto entry = journal_.entry();
  // The start time is 60,000 ms off, so id and start time no longer match. That counts as success
  // because the process that was meant is gone, and the empty journal shows that no signal step
  // was begun.
  auto outcome = stop(child.pid(), child.started() - 60'000, entry);
  EXPECT_EQ(outcome.status, OperationStatus::succeeded);
  EXPECT_EQ(outcome.message, "it had already quit");
  EXPECT_TRUE(journal_.events(entry).empty());
  EXPECT_TRUE(child.alive());

  // Ids that name no process, or don't fit a process id.
  for (std::uint32_t pid : {0x7ffffff0u, 0x80000001u}) {
    // 0x7ffffff0 fits a signed 32-bit process id but lies above any id Linux gives out. 0x80000001
    // would turn into -2147483647, and kill() takes a negative number as a process group, so it
    // must be turned away before any conversion.
    outcome = stop(pid, 0, journal_.entry());
    EXPECT_EQ(outcome.message, "it had already quit") << pid;
  }
}

TEST_F(StopOfficialTest, RefusedSignalIsAFailureWhileItRuns) {
  // Process 1 is refused with EPERM before anything is sent.
  const auto init = core::process::read(1);
  if (!init) GTEST_SKIP() << "process 1 can't be read here";
  // The real start time is passed so that the process is recognised as the one meant and the
  // attempt gets as far as the signal.
  const auto outcome = stop(1, init->started_at_ms, journal_.entry());
  EXPECT_EQ(outcome.status, OperationStatus::failed);
  EXPECT_TRUE(outcome.message.starts_with("could not ask it to quit: ")) << outcome.message;
  // EPERM is error 1. The closing bracket is part of the search so that "os error 13)" would not
  // match.
  EXPECT_NE(outcome.message.find("os error 1)"), std::string::npos) << outcome.message;
}

TEST_F(StopOfficialTest, CommandOutcomes) {
  testkit::StandinFolder bin({"tool"});
  const std::string tool = bin.program("tool").native();
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    std::vector<std::string> argv;
    OperationStatus status;
    // Only the beginning of the outcome's message is compared with this, so the timed-out case can
    // stop at the colon and leave open what follows.
    std::string message;
    // Only the case that must time out gets a short limit: a loaded machine may take longer
    // than that to start and end a program that answers at once.
    std::chrono::milliseconds limit = 10s;
  };
  // The messages show the command joined with plain spaces, so the single argument "image one"
  // reads like two. The failed case also shows the error text trimmed: its leading spaces and line
  // break are gone.
  const std::vector<Case> cases = {
      {"completed", {}, {tool, "rm", "image one"}, OperationStatus::succeeded, "`" + tool + " rm image one` completed"},
      {"failed",
       {{"STANDIN_EXIT", "3"}, {"STANDIN_STDERR", "  Error: image is in use\n"}},
       {tool, "rm", "x"},
       OperationStatus::failed,
       "`" + tool + " rm x` failed: Error: image is in use"},
      {"timed out",
       {{"STANDIN_SLEEP_MS", "5000"}, {"STANDIN_STDERR", "working"}},
       {tool},
       OperationStatus::failed,
       "`" + tool + "` failed (timed out): ",
       300ms},
      {"empty", {}, {}, OperationStatus::aborted, "empty command"},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [k, v] : c.env) env.push_back(std::make_unique<ScopedEnv>(k, v));
    // This changes the fixture's own waits. The last case has the default limit, so the commands
    // after the loop run with 10 s again and not with the 300 ms of the timed-out case.
    waits_.command_timeout = c.limit;
    const auto outcome = official(c.argv, journal_.entry());
    EXPECT_EQ(outcome.status, c.status) << c.name;
    EXPECT_EQ(outcome.message.substr(0, c.message.size()), c.message) << c.name;
  }

  // A program that can't start, and a clean-up cancelled before it.
  auto outcome = official({(tmp_ / "no-such-tool").native(), "x"}, journal_.entry());
  EXPECT_EQ(outcome.status, OperationStatus::failed);
  EXPECT_TRUE(outcome.message.starts_with("could not run `" + (tmp_ / "no-such-tool").native() + " x`: "))
      << outcome.message;
  core::CancellationToken cancelled;
  cancelled.cancel();
  outcome = official({tool}, journal_.entry(), cancelled);
  // A cancelled token is reported in the same "could not run" form as a program that can't start,
  // not as a failure of the command.
  EXPECT_EQ(outcome.message, "could not run `" + tool + "`: operation was cancelled");

  // What was run is journalled first, as a list of texts.
  const auto entry = journal_.entry(OperationKind::run_tool_command);
  official({tool, "a b", "c"}, entry);
  const auto events = journal_.events(entry);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].step, "command:start");
  // Here "a b" stays one argument, which the joined text of the message could not show.
  EXPECT_EQ(events[0].detail, (core::Json{{"argv", {tool, "a b", "c"}}}));
}

// Both repositories have a branch of the same name, so a redirected deletion would succeed too,
// but in the wrong place. Git lets GIT_DIR win over the repository it would find from the `-C`
// folder, so success alone proves nothing and both branch lists are checked.
TEST_F(StopOfficialTest, AnExportedGitDirDoesNotRedirectTheCommand) {
  auto repo = testkit::GitRepo::init(tmp_ / "repo");
  repo.commit_file("a", "a", "first");
  repo.branch("claude/old");
  auto other = testkit::GitRepo::init(tmp_ / "other");
  other.commit_file("b", "b", "first");
  other.branch("claude/old");
  ScopedEnv git_dir("GIT_DIR", (other / ".git").c_str());
  ScopedEnv work_tree("GIT_WORK_TREE", other.path().c_str());
  const auto outcome =
      official({"git", "-C", repo.path().native(), "branch", "-D", "--", "claude/old"}, journal_.entry());
  EXPECT_EQ(outcome.status, OperationStatus::succeeded) << outcome.message;
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_WORK_TREE");
  // Asked only after the two variables are cleared, so that they can't steer these questions to
  // the other repository.
  EXPECT_EQ(repo.git({"branch", "--list", "claude/old"}), "");
  EXPECT_NE(other.git({"branch", "--list", "claude/old"}), "");
}

// Any text but "docker_builder_prune" gives an image removal. Both kinds carry the same 4096
// bytes, the amount a proven removal has to report as freed.
tools::ToolEntry item_of(const char* kind_of_action) {
  tools::ToolEntry item;
  item.id = "docker:image:sha256:abc";
  item.bytes = 4096;
  if (std::string_view(kind_of_action) == "docker_builder_prune") item.action = tools::DockerBuilderPrune{};
  else item.action = tools::DockerImageRm{"sha256:abc"};
  return item;
}

TEST_F(StopOfficialTest, ToolAskedAgainUntilTheItemIsGone) {
  // The answers a tool gives, one per look: listed (true) or gone (false).
  struct Case {
    const char* name;
    const char* action;
    std::vector<bool> answers;
    std::size_t looks;
    OperationStatus status;
    std::uint64_t freed;
    std::vector<std::string> steps;
  };
  // For the third look, the answers true, true, false use the first look and both pauses, and the
  // 4096 bytes count only then. A builder prune is not looked at, as its item may remain listed:
  // its one answer goes unused and no bytes are claimed.
  const std::vector<Case> cases = {
      {"gone at once", "docker_image_rm", {false}, 1, OperationStatus::succeeded, 4096, {"verify:gone"}},
      {"gone at the third look", "docker_image_rm", {true, true, false}, 3, OperationStatus::succeeded, 4096,
       {"verify:gone"}},
      {"still there", "docker_image_rm", {true, true, true}, 3, OperationStatus::partially_failed, 0,
       {"verify:still_there"}},
      {"only shrinks", "docker_builder_prune", {true}, 0, OperationStatus::succeeded, 0, {}},
  };
  for (const auto& c : cases) {
    std::size_t looked = 0;
    const ToolLook look = [&](const tools::ToolEntry& item, const core::CancellationToken&) {
      // at() throws when there are more looks than answers, so a look after "gone" ends the test
      // instead of reading past the list.
      const bool listed = c.answers.at(looked++);
      return listed ? std::optional(item) : std::nullopt;
    };
    // Set as a completed command would leave it, since the check works on that outcome: it keeps
    // the success or lowers it to partially failed.
    ActionOutcome outcome;
    outcome.status = OperationStatus::succeeded;
    outcome.message = "`docker image rm` completed";
    const auto entry = journal_.entry(OperationKind::run_tool_command);
    verify_tool_gone(item_of(c.action), {}, outcome, entry, journal_.store(), waits_, look);
    EXPECT_EQ(looked, c.looks) << c.name;
    EXPECT_EQ(outcome.status, c.status) << c.name;
    EXPECT_EQ(outcome.freed_bytes, c.freed) << c.name;
    EXPECT_EQ(journal_.steps(entry), c.steps) << c.name;
    if (c.status == OperationStatus::partially_failed) {
      // The check adds to the command's message and does not replace it.
      EXPECT_EQ(outcome.message, "`docker image rm` completed, but it is still there");
    }
  }
}

// The look returns the same empty answer as one for an item that is gone. Only the cancelled token
// tells them apart, so the token has to be checked after the look, before the answer is believed.
TEST_F(StopOfficialTest, ACancelledLookIsNoProofOfRemoval) {
  core::CancellationToken cancel;
  const ToolLook look = [&](const tools::ToolEntry&, const core::CancellationToken& token) {
    cancel.cancel();  // the clean-up is stopped while the tool is asked: it gives no answer
    EXPECT_TRUE(token.is_cancelled());
    return std::optional<tools::ToolEntry>();
  };
  ActionOutcome outcome;
  outcome.status = OperationStatus::succeeded;
  outcome.message = "done";
  verify_tool_gone(item_of("docker_image_rm"), cancel, outcome, journal_.entry(), journal_.store(), waits_, look);
  EXPECT_EQ(outcome.freed_bytes, 0u);
  EXPECT_EQ(outcome.status, OperationStatus::partially_failed);
}

TEST_F(StopOfficialTest, RealGitBranchItemCleanedAndLookedAtAgain) {
  auto repo = testkit::GitRepo::init(tmp_ / "repo");
  repo.commit_file("a", "a", "first");
  repo.add_origin(tmp_ / "origin.git");
  repo.branch("claude/stale");
  repo.checkout("claude/stale");
  repo.commit_file("b", "b", "agent work");
  // Git refuses to delete the branch that is checked out, so the repository goes back to main
  // first.
  repo.checkout("main");
  auto items = tools::git_only({repo.path()}, {});
  ASSERT_TRUE(items);
  // Points into `items`, which must stay alive and unchanged until the last check.
  const tools::ToolEntry* item = nullptr;
  for (const auto& e : *items)
    if (e.label == "claude/stale") item = &e;
  ASSERT_NE(item, nullptr);
  const auto commands = item->commands();
  ASSERT_TRUE(commands);

  // The tool's command not run: the branch is still listed after every look.
  const auto kept = journal_.entry(OperationKind::run_tool_command);
  ActionOutcome outcome;
  outcome.status = OperationStatus::succeeded;
  outcome.message = "`git` completed";
  // No look is passed, so the default one asks the real git.
  verify_tool_gone(*item, {}, outcome, kept, journal_.store(), waits_);
  EXPECT_EQ(outcome.status, OperationStatus::partially_failed);
  EXPECT_EQ(journal_.steps(kept), std::vector<std::string>{"verify:still_there"});

  // Run as the plan does: each command while the one before succeeded, then the look.
  const auto entry = journal_.entry(OperationKind::run_tool_command);
  // Cleared because the check above left it partially failed.
  outcome = {};
  for (const auto& argv : *commands) {
    run_official(argv, {}, outcome, entry, journal_.store(), waits_);
    ASSERT_EQ(outcome.status, OperationStatus::succeeded) << outcome.message;
  }
  verify_tool_gone(*item, {}, outcome, entry, journal_.store(), waits_);
  EXPECT_EQ(outcome.status, OperationStatus::succeeded);
  EXPECT_EQ(outcome.freed_bytes, item->bytes);
  // The commands' own steps go to the same entry, so only the last one is compared.
  EXPECT_EQ(journal_.steps(entry).back(), "verify:gone");
}

TEST_F(StopOfficialTest, AGitBranchMovedSinceItWasListedIsAFailedCommand) {
  auto repo = testkit::GitRepo::init(tmp_ / "repo");
  repo.commit_file("a", "a", "first");
  repo.add_origin(tmp_ / "origin.git");
  repo.branch("claude/stale");
  repo.checkout("claude/stale");
  repo.commit_file("b", "b", "agent work");
  repo.checkout("main");
  auto items = tools::git_only({repo.path()}, {});
  ASSERT_TRUE(items);
  const auto found = std::find_if(items->begin(), items->end(), [](const auto& e) { return e.label == "claude/stale"; });
  ASSERT_NE(found, items->end());
  // Taken before the branch moves, so these commands belong to the branch as it was listed.
  const auto commands = found->commands();
  ASSERT_TRUE(commands);
  // Work lands on the agent's branch after it was listed. Before, the forced deletion named the
  // branch only and took that work with it.
  repo.checkout("claude/stale");
  const std::string later = repo.commit_file("c", "c", "work after the listing");
  // Back on main, so that a refusal can't come merely from the branch being checked out.
  repo.checkout("main");

  const auto entry = journal_.entry(OperationKind::run_tool_command);
  ActionOutcome outcome;
  for (const auto& argv : *commands) {
    run_official(argv, {}, outcome, entry, journal_.store(), waits_);
    // Stops at the first failure, so the outcome checked below is that of the command that failed
    // and no later one overwrites it.
    if (outcome.status != OperationStatus::succeeded) break;
  }
  EXPECT_EQ(outcome.status, OperationStatus::failed);
  EXPECT_TRUE(outcome.message.starts_with("`") && outcome.message.find("refs/heads/claude/stale") != std::string::npos)
      << outcome.message;
  // The branch still exists and its tip is the later commit, so the failed command neither deleted
  // it nor moved it back.
  EXPECT_EQ(repo.rev("claude/stale"), later);
}

}  // namespace
}  // namespace quorvel::executor::run
