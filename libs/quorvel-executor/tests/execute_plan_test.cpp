// Carrying out a whole plan: folder removals in groups whose journal steps up to the moves are
// written before any of them moves, on real folders of a temporary home and a real journal file.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "actions_fixture.h"
#include "execute_fixture.h"
#include "quorvel/core/state/sqlite.h"
#include "quorvel/executor/execute.h"
#include "quorvel/executor/planning.h"
#include "verifier_fixture.h"

namespace quorvel::executor::run {
namespace execute_plan_test {

namespace fs = std::filesystem;
using core::OperationStatus;
using plan::Disposal;
using plan::PlannedAction;
using plan::Request;
using plan::Target;

const std::vector<std::string> kMovedSteps = {"status:verifying", "verify:ok", "status:running", "trash:start",
                                              "trash:moved", "done", "status:succeeded"};

class ExecutePlanTest : public plan::testing::TrashHomeFixture {
 protected:
  // Cache folders of the home that the cache catalogue knows, a few files in each.
  std::vector<fs::path> caches() const {
    std::vector<fs::path> out;
    for (const std::string name : {"pip", "Homebrew", "uv", "composer"}) {
      out.push_back(home_.dir(".cache/" + name));
      for (int n = 0; n < 3; ++n) home_.file(".cache/" + name + "/f" + std::to_string(n), std::string(5000, 'c'));
    }
    return out;
  }

  std::vector<PlannedAction> planned(const plan::Verifier& v, const std::vector<fs::path>& folders,
                                     Disposal disposal = Disposal::trash) const {
    std::vector<Request> requests;
    for (const fs::path& f : folders) requests.push_back(Request{Target{Target::Cache{f}}, false, disposal});
    const plan::Plan p = plan::build_plan(v, std::move(requests));
    EXPECT_EQ(p.actions.size(), folders.size()) << (p.excluded.empty() ? "" : p.excluded[0].reason);
    return p.actions;
  }

  // The journal entry of each outcome.
  static std::vector<JournalEntry> entries_of(const std::vector<ActionOutcome>& outcomes) {
    std::vector<JournalEntry> out;
    for (const auto& o : outcomes) out.push_back(JournalEntry{JournalEntry::Journalled{o.operation_id.value_or(0)}});
    return out;
  }

  testkit::TempDir state_{"x1-plan-journal"};
  testing::Journal journal_{state_.path()};
};

TEST_F(ExecutePlanTest, AGroupIsJournalledUpToItsMovesBeforeAnyFolderMoves) {
  const std::vector<fs::path> folders = caches();
  const plan::Verifier v = verifier();
  const std::vector<PlannedAction> actions = planned(v, folders);

  // At the first move, read from another connection: every removal of the group is journalled
  // running, with its start event.
  std::vector<std::vector<std::string>> at_first_move;
  ExecuteSeams seams;
  seams.group_ms = 600'000;  // however slow the machine, the four checks make one group
  seams.fs.before_rename = [&] {
    if (!at_first_move.empty()) return;
    auto ops = journal_.store().recent_operations(10);
    ASSERT_TRUE(ops);
    for (auto it = ops->rbegin(); it != ops->rend(); ++it) {
      at_first_move.push_back(journal_.steps(JournalEntry{JournalEntry::Journalled{it->id}}));
    }
  };
  std::vector<std::string> events;
  RunEvents observed;
  observed.checking = [&](std::size_t i, const PlannedAction&) { events.push_back("check " + std::to_string(i)); };
  observed.starting = [&](std::size_t i, const PlannedAction&) { events.push_back("start " + std::to_string(i)); };
  observed.finished = [&](std::size_t i, const ActionOutcome&) { events.push_back("done " + std::to_string(i)); };

  const auto outcomes = execute_plan(actions, v, journal_.store(), options(), observed, seams);
  ASSERT_EQ(outcomes.size(), folders.size());
  ASSERT_EQ(at_first_move.size(), folders.size());
  for (const auto& steps : at_first_move) {
    EXPECT_EQ(steps, (std::vector<std::string>{"status:verifying", "verify:ok", "status:running", "trash:start"}));
  }
  const auto entries = entries_of(outcomes);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    EXPECT_EQ(outcomes[i].status, OperationStatus::succeeded) << outcomes[i].message;
    EXPECT_FALSE(fs::exists(folders[i]));
    ASSERT_TRUE(outcomes[i].trashed_to);
    EXPECT_EQ(journal_.steps(entries[i]), kMovedSteps);
    // Each one's result is its outcome, as when carried out alone.
    const auto record = journal_.store().operation(*entries[i].operation_id()).value().value();
    EXPECT_EQ(core::Json::parse(record.result_json.value()).at("trashed_to"), outcomes[i].trashed_to->native());
  }
  // All checked first, then each started and finished in turn.
  EXPECT_EQ(events, (std::vector<std::string>{"check 0", "check 1", "check 2", "check 3", "start 0", "done 0", "start 1",
                                              "done 1", "start 2", "done 2", "start 3", "done 3"}));
}

TEST_F(ExecutePlanTest, ARemovalWhoseStepsCantBeWrittenIsRefusedAndTheOthersGoOn) {
  const std::vector<fs::path> folders = caches();
  const plan::Verifier v = verifier();
  const std::vector<PlannedAction> actions = planned(v, folders, Disposal::delete_);
  // The journal refuses the start of the third deletion, as a full disk could refuse any write.
  auto db = core::sqlite::Connection::open(state_.path() / "state.sqlite", SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TRIGGER refuse_third BEFORE INSERT ON operation_events WHEN NEW.step = 'delete:start' "
                       "AND NEW.operation_id = (SELECT max(id) - 1 FROM operations) "
                       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"));

  ExecuteSeams seams;
  seams.group_ms = 600'000;  // one group, whose steps can't be written together
  const auto outcomes = execute_plan(actions, v, journal_.store(), options(), {}, seams);
  ASSERT_EQ(outcomes.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(folders[i]);
    if (i == 2) {
      EXPECT_EQ(outcomes[i].status, OperationStatus::aborted);
      EXPECT_EQ(outcomes[i].message, "could not write the journal, so nothing was done: "
                                     "state database error: database or disk is full");
      EXPECT_TRUE(fs::exists(folders[i] / "f0"));
      EXPECT_EQ(journal_.store().operation(*outcomes[i].operation_id).value()->status, OperationStatus::aborted);
    } else {
      EXPECT_EQ(outcomes[i].status, OperationStatus::succeeded) << outcomes[i].message;
      EXPECT_FALSE(fs::exists(folders[i]));
    }
  }
}

TEST_F(ExecutePlanTest, AStopAfterTheChecksLeavesTheRestOfTheGroupInPlace) {
  const std::vector<fs::path> folders = caches();
  const plan::Verifier v = verifier();
  const std::vector<PlannedAction> actions = planned(v, folders);
  ExecuteOptions o = options();
  ExecuteSeams seams;
  seams.group_ms = 600'000;
  // The user stops the run while the first folder moves, after every check of the group.
  seams.fs.before_rename = [&] { o.cancel.cancel(); };

  const auto outcomes = execute_plan(actions, v, journal_.store(), o, {}, seams);
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[0].status, OperationStatus::succeeded);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(outcomes[i].status, OperationStatus::aborted);
    EXPECT_EQ(outcomes[i].message, "cancelled before it started");
    EXPECT_TRUE(fs::exists(folders[i] / "f0"));
    const auto record = journal_.store().operation(*outcomes[i].operation_id).value().value();
    EXPECT_EQ(record.status, OperationStatus::aborted);
  }
}

TEST_F(ExecutePlanTest, ADryRunOnlyVerifiesAndJournalsNothing) {
  const std::vector<fs::path> folders = caches();
  const plan::Verifier v = verifier();
  ExecuteOptions o = options();
  o.dry_run = true;
  const auto outcomes = execute_plan(planned(v, folders), v, journal_.store(), o);
  ASSERT_EQ(outcomes.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(outcomes[i].status, OperationStatus::planned);
    EXPECT_EQ(outcomes[i].message, "verified; would run now");
    EXPECT_TRUE(fs::exists(folders[i] / "f0"));
  }
  EXPECT_EQ(journal_.store().recent_operations(10).value().size(), 0u);
}

// The checks of a run share a process snapshot, but not for long: a program started in a folder
// after the run's first check is seen by a later check of that folder once the snapshot is
// renewed, which the check is asked again and again until it is (within a second).
TEST_F(ExecutePlanTest, ARunsSharedSnapshotIsRenewedSoANewProgramIsSeen) {
  const std::vector<fs::path> folders = caches();
  const plan::Verifier v = verifier();
  const std::vector<PlannedAction> actions = planned(v, folders);
  v.begin_run(actions);
  EXPECT_EQ(v.assess_sized(actions[0].target, Disposal::trash, false).assessment.risk, core::RiskClass::safe);

  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(folders[1].c_str()) != 0) _exit(99);
    ::setenv("STANDIN_SLEEP_MS", "60000", 1);
    const std::string program = testkit::standin_program().string();
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(98);
  }
  ASSERT_GT(child, 0);
  core::Assessment seen;
  for (int i = 0; i < 300; ++i) {
    seen = v.assess_sized(actions[1].target, Disposal::trash, false).assessment;
    if (seen.risk != core::RiskClass::safe) break;
    ::usleep(100'000);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  v.end_run();
  EXPECT_NE(seen.risk, core::RiskClass::safe);
  EXPECT_TRUE(std::any_of(seen.reasons.begin(), seen.reasons.end(), [&](const core::Reason& r) {
    return r.detail.find(std::to_string(child)) != std::string::npos;
  })) << core::to_json_text(seen).value_or("");
}

}  // namespace execute_plan_test
}  // namespace quorvel::executor::run
