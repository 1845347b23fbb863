// Carrying out a whole plan: each folder removal looked at and journalled right before it moves,
// on real folders of a temporary home and a real journal file.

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

// Before, the run checked a whole group of removals, wrote their steps once, then moved the
// group's folders one after another: at the first move every later folder of the group was
// already checked, so a change to one of them after its check went unseen. Now each folder is
// looked at right before it moves: at each move the folders after it are not even verified yet,
// and the ones before it are journalled to their end.
TEST_F(ExecutePlanTest, EachRemovalIsLookedAtAndJournalledRightBeforeItMoves) {
  const std::vector<fs::path> folders = caches();
  const plan::Verifier v = verifier();
  const std::vector<PlannedAction> actions = planned(v, folders);

  // At each move, read from another connection.
  std::vector<std::vector<std::vector<std::string>>> at_moves;
  ExecuteSeams seams;
  seams.fs.before_rename = [&] {
    auto ops = journal_.store().recent_operations(10);
    ASSERT_TRUE(ops);
    std::vector<std::vector<std::string>> now;
    for (auto it = ops->rbegin(); it != ops->rend(); ++it) {
      now.push_back(journal_.steps(JournalEntry{JournalEntry::Journalled{it->id}}));
    }
    at_moves.push_back(std::move(now));
  };
  std::vector<std::string> events;
  RunEvents observed;
  observed.checking = [&](std::size_t i, const PlannedAction&) { events.push_back("check " + std::to_string(i)); };
  observed.starting = [&](std::size_t i, const PlannedAction&) { events.push_back("start " + std::to_string(i)); };
  observed.finished = [&](std::size_t i, const ActionOutcome&) { events.push_back("done " + std::to_string(i)); };

  const auto outcomes = execute_plan(actions, v, journal_.store(), options(), observed, seams);
  ASSERT_EQ(outcomes.size(), folders.size());
  ASSERT_EQ(at_moves.size(), folders.size());
  const std::vector<std::string> up_to_move = {"status:verifying", "verify:ok", "status:running", "trash:start"};
  for (std::size_t moving = 0; moving < folders.size(); ++moving) {
    SCOPED_TRACE("at move " + std::to_string(moving));
    ASSERT_EQ(at_moves[moving].size(), folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
      const std::vector<std::string>& steps = at_moves[moving][i];
      const std::vector<std::string> expected = i < moving ? kMovedSteps : i == moving ? up_to_move : std::vector<std::string>{};
      EXPECT_EQ(steps, expected) << i;
    }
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
  EXPECT_EQ(events, (std::vector<std::string>{"check 0", "start 0", "done 0", "check 1", "start 1", "done 1", "check 2",
                                              "start 2", "done 2", "check 3", "start 3", "done 3"}));
}

// A deletion leaves nothing to find after a crash, so its end is in the journal before the next
// folder is touched; before, the ends of a group's deletions waited for the next group's write.
TEST_F(ExecutePlanTest, ADeletionsEndIsJournalledBeforeTheNextFolderIsTouched) {
  const std::vector<fs::path> folders = caches();
  const plan::Verifier v = verifier();
  const std::vector<PlannedAction> actions = planned(v, folders, Disposal::delete_);
  std::vector<OperationStatus> before_each;
  ExecuteSeams seams;
  seams.fs.before_entry = [&](const fs::path& entry) {
    if (entry.filename() != "f0") return;
    auto ops = journal_.store().recent_operations(10);
    ASSERT_TRUE(ops);
    for (auto it = ops->rbegin(); it != ops->rend(); ++it) {
      if (it->status != OperationStatus::running) before_each.push_back(it->status);
    }
  };
  const auto outcomes = execute_plan(actions, v, journal_.store(), options(), {}, seams);
  ASSERT_EQ(outcomes.size(), folders.size());
  for (const auto& o : outcomes) EXPECT_EQ(o.status, OperationStatus::succeeded) << o.message;
  // At the deletion of folder n: the n before it succeeded, the rest still planned.
  std::vector<OperationStatus> expected;
  for (std::size_t n = 0; n < folders.size(); ++n) {
    for (std::size_t i = 0; i < folders.size(); ++i) {
      if (i != n) expected.push_back(i < n ? OperationStatus::succeeded : OperationStatus::planned);
    }
  }
  EXPECT_EQ(before_each, expected);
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

  const auto outcomes = execute_plan(actions, v, journal_.store(), options());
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

TEST_F(ExecutePlanTest, AStopWhileAFolderMovesLeavesTheRestInPlace) {
  const std::vector<fs::path> folders = caches();
  const plan::Verifier v = verifier();
  const std::vector<PlannedAction> actions = planned(v, folders);
  ExecuteOptions o = options();
  ExecuteSeams seams;
  // The user stops the run while the first folder moves.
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

// Starts `program` (copied as `name` into `bin`) working in `folder`, and waits until the kernel
// shows it working there.
pid_t start_in(const fs::path& folder, const fs::path& bin, const std::string& name) {
  fs::create_directories(bin);
  fs::copy_file(testkit::standin_program(), bin / name, fs::copy_options::overwrite_existing);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(folder.c_str()) != 0) _exit(99);
    ::setenv("STANDIN_SLEEP_MS", "60000", 1);
    const std::string program = (bin / name).string();
    ::execl(program.c_str(), name.c_str(), static_cast<char*>(nullptr));
    _exit(98);
  }
  const std::string exe = "/proc/" + std::to_string(child) + "/exe";
  for (int i = 0; i < 600; ++i) {
    std::error_code ec;
    if (fs::read_symlink(exe, ec) == bin / name) break;
    ::usleep(10'000);
  }
  return child;
}

// The checks of a run share a process snapshot for a second, but each still looks at the
// processes that bear on its own folder when it runs: a program started in a folder after the
// snapshot was taken keeps that folder at its very next check. Before, the snapshot served its
// second, and a program started 0.15 s before its folder's check was moved with it. Quorvel's
// own programs reading a folder (another `quorvel` scanning, the desktop) are no work in it.
TEST_F(ExecutePlanTest, AProgramStartedInAFolderSinceTheSnapshotIsSeenByItsCheck) {
  const std::vector<fs::path> folders = caches();
  const plan::Verifier v = verifier();
  const std::vector<PlannedAction> actions = planned(v, folders);
  const testkit::TempDir bin("x1-programs");
  struct Case {
    std::string name;
    bool work;
  };
  const std::vector<Case> cases = {{"npm", true}, {"quorvel", false}, {"quorvel-desktop-app", false}, {"quorvel-x", true}};
  v.begin_run(actions);
  // The snapshot the run's checks share is taken here.
  EXPECT_EQ(v.assess_sized(actions[0].target, Disposal::trash, false).assessment.risk, core::RiskClass::safe);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::size_t at = 1 + i % 3;
    const pid_t child = start_in(folders[at], bin.path(), cases[i].name);
    ASSERT_GT(child, 0);
    const core::Assessment seen = v.assess_sized(actions[at].target, Disposal::trash, false).assessment;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const bool named = std::any_of(seen.reasons.begin(), seen.reasons.end(), [&](const core::Reason& r) {
      return r.detail.find(std::to_string(child)) != std::string::npos;
    });
    EXPECT_EQ(named, cases[i].work) << core::to_json_text(seen).value_or("");
    EXPECT_EQ(seen.risk, cases[i].work ? core::RiskClass::blocked : core::RiskClass::safe);
  }
  v.end_run();
}

}  // namespace execute_plan_test
}  // namespace quorvel::executor::run
