// Journalling plans and carrying out their actions: real folders in a temporary home, real git
// repositories, a real journal file, and the refusals that must leave the disk unchanged.

#include "quorvel/executor/execute.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "actions_fixture.h"
#include "execute_fixture.h"
#include "quorvel/core/state/sqlite.h"
#include "quorvel/executor/planning.h"
#include "verifier_fixture.h"

namespace quorvel::executor::run {
namespace execute_test {

namespace fs = std::filesystem;
using core::OperationStatus;
using plan::Disposal;
using plan::Method;
using plan::PlannedAction;
using plan::Request;
using plan::Target;

// Tests match this as a prefix, because the journal's own error text follows it and differs with
// the cause.
constexpr std::string_view kJournalRefusal = "could not write the journal, so nothing was done: ";

// What a folder holds, entry by entry: kind, size, times and, for files, the bytes. Any change
// a run makes shows up as a difference.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // The error_code overloads keep a missing or unreadable folder from throwing: the walk ends
  // there and the map holds what was read so far, nothing at all for a missing root. The root
  // itself is not an entry, so its own times are not compared.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    // lstat describes a link itself and not what it points to, so a link put in a file's place
    // shows as another mode. An entry that vanished since it was listed is skipped.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    // A folder's modification time moves when an entry is added to it or taken out, so even a file
    // made and deleted again inside a subfolder leaves a difference. Access times are left out, so
    // reading a file, as this function does itself, counts as no change.
    std::string facts = std::to_string(st.st_mode) + ":" + std::to_string(st.st_size) + ":" +
                        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    // The check for a regular file comes before the read, since opening a pipe could block and
    // opening a link would read another file.
    if (S_ISREG(st.st_mode)) facts += ":" + testkit::read_file(it->path());
    out.emplace(it->path().native(), std::move(facts));
  }
  return out;
}

// Gives the tests a temporary home and a real journal file. A test plans with planned(), writes
// the plan with journal_plan, passes the same action and its entry to execute_action, then
// compares the outcome with the disk and with record(). Some tests open a second connection on the
// same state.sqlite to make the journal refuse writes.
class ExecuteTest : public plan::testing::TrashHomeFixture {
 protected:
  // A cache folder of the home that the cache catalogue knows (`leaf` such as "pip"), with a few
  // files in it.
  fs::path cache(const std::string& name) const {
    const fs::path folder = home_.dir(".cache/" + name);
    // Three files of 5000 bytes make 15000 in all; the test of a swapped folder relies on these
    // sizes when it checks the freed bytes.
    for (int n = 0; n < 3; ++n) home_.file(".cache/" + name + "/f" + std::to_string(n), std::string(5000, 'c'));
    return folder;
  }

  // The plan of one request, which must be accepted.
  PlannedAction planned(const plan::Verifier& v, Target target, Disposal disposal = Disposal::trash,
                        bool acknowledged = true) const {
    // The folder's state at this call is what the check before execution compares with, so a test
    // that wants a change noticed must make it after planning. `acknowledged` is true by default,
    // and a test of unattended runs has to pass false, since an acknowledged review is refused
    // there.
    const plan::Plan p = plan::build_plan(v, {Request{std::move(target), acknowledged, disposal}});
    EXPECT_EQ(p.actions.size(), 1u) << (p.excluded.empty() ? "" : p.excluded[0].reason);
    // A failed EXPECT lets the function go on, and indexing the empty vector below would be
    // undefined. The exception ends the test as a failure instead.
    if (p.actions.empty()) throw std::runtime_error("no action planned");
    return p.actions[0];
  }

  // The entry must have been journalled, since its operation id is dereferenced unchecked. There
  // are two layers to unwrap, the result of the call and the record inside it; if either is
  // missing the test fails, and the empty record returned keeps later lines from reading nothing.
  core::OperationRecord record(const JournalEntry& entry) {
    auto r = journal_.store().operation(*entry.operation_id());
    EXPECT_TRUE(r && *r);
    return r && *r ? **r : core::OperationRecord{};
  }

  // Reads through the writable journal_, so it gives the rows of the file even when the test
  // worked through another connection. The limit of 1000 is far above what a test here writes.
  std::size_t operation_count() {
    auto all = journal_.store().recent_operations(1000);
    EXPECT_TRUE(all);
    return all ? all->size() : 0;
  }

  // Must stay declared before journal_: members are built in this order, so the folder exists when
  // the journal is opened in it, and they are destroyed in reverse, so the journal closes first.
  testkit::TempDir state_{"x1-journal"};
  testing::Journal journal_{state_.path()};
};

// Callers pair actions[i] with entries[i], so the entries must come back in the order of the
// actions. The rising ids show that the rows were created in that order too.
TEST_F(ExecuteTest, JournalPlanMakesOnePlannedOperationPerActionInOrder) {
  const plan::Verifier v = verifier();
  const PlannedAction a = planned(v, Target{Target::Cache{cache("pip")}});
  const PlannedAction b = planned(v, Target{Target::Cache{cache("Homebrew")}}, Disposal::delete_);
  auto batch = journal_.store().create_batch();
  ASSERT_TRUE(batch);
  ExecuteOptions o = options();
  o.batch = *batch;

  const auto entries = journal_plan({a, b}, journal_.store(), o);
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_TRUE(entries[0].operation_id() && entries[1].operation_id());
  EXPECT_LT(*entries[0].operation_id(), *entries[1].operation_id());
  for (std::size_t i = 0; i < 2; ++i) {
    const auto r = record(entries[i]);
    EXPECT_EQ(r.status, OperationStatus::planned);
    EXPECT_EQ(r.batch_id, *batch);
    // Comparing parsed JSON leaves spacing out of it. The two plans differ in folder and disposal,
    // so swapped records would be noticed.
    EXPECT_EQ(core::Json::parse(r.plan_json), *(i == 0 ? a : b).journal_record());
  }

  // A dry run journals nothing.
  o.dry_run = true;
  const auto dry = journal_plan({a, b}, journal_.store(), o);
  ASSERT_EQ(dry.size(), 2u);
  for (const auto& e : dry) EXPECT_TRUE(std::holds_alternative<JournalEntry::NotJournalled>(e.value));
  // Still the two rows of the real call above; the dry one added none.
  EXPECT_EQ(operation_count(), 2u);
}

TEST_F(ExecuteTest, CacheGoesToTheTrashWithEveryStepJournalled) {
  const fs::path folder = cache("pip");
  const plan::Verifier v = verifier();
  const PlannedAction a = planned(v, Target{Target::Cache{folder}});
  const auto entries = journal_plan({a}, journal_.store(), options());
  const ActionOutcome outcome = execute_action(a, entries[0], v, journal_.store(), options());

  EXPECT_EQ(outcome.status, OperationStatus::succeeded) << outcome.message;
  EXPECT_FALSE(fs::exists(folder));
  ASSERT_TRUE(outcome.trashed_to);
  EXPECT_TRUE(fs::exists(*outcome.trashed_to / "f0"));
  EXPECT_EQ(outcome.operation_id, entries[0].operation_id());
  EXPECT_TRUE(outcome.free_space_change);

  const auto steps = journal_.steps(entries[0]);
  // The three opening and two closing steps checked below make five, so six demands at least one
  // step of the move itself between them without fixing which.
  ASSERT_GE(steps.size(), 6u);
  EXPECT_EQ((std::vector<std::string>(steps.begin(), steps.begin() + 3)),
            (std::vector<std::string>{"status:verifying", "verify:ok", "status:running"}));
  EXPECT_EQ((std::vector<std::string>(steps.end() - 2, steps.end())),
            (std::vector<std::string>{"done", "status:succeeded"}));
  const auto events = journal_.events(entries[0]);
  // The last event is the final status, so the one before it is `done`. With seven events, that is
  // index 5.
  EXPECT_EQ(events[events.size() - 2].detail,
            (core::Json{{"message", outcome.message}, {"status", "succeeded"}}));

  // The result is the outcome itself.
  const auto r = record(entries[0]);
  EXPECT_EQ(r.status, OperationStatus::succeeded);
  ASSERT_TRUE(r.result_json);
  const auto result = core::Json::parse(*r.result_json);
  EXPECT_EQ(result.at("status"), "succeeded");
  EXPECT_EQ(result.at("trashed_to"), outcome.trashed_to->native());
  EXPECT_EQ(result.at("operation_id"), *entries[0].operation_id());
}

TEST_F(ExecuteTest, ReadOnlyJournalRefusesEveryActionAndChangesNothing) {
  const fs::path one = cache("pip");
  const fs::path two = cache("Homebrew");
  const plan::Verifier v = verifier();
  const std::vector<PlannedAction> actions{planned(v, Target{Target::Cache{one}}),
                                           planned(v, Target{Target::Cache{two}}, Disposal::delete_)};
  // The journal opened as a file this program may only read.
  auto db = core::sqlite::Connection::open(state_ / "state.sqlite", SQLITE_OPEN_READONLY);
  ASSERT_TRUE(db);
  // Opening the store must succeed although nothing can be written: journal_ has already set the
  // file up. The refusal is then met at the first write, in journal_plan, which is the case under
  // test.
  auto read_only = core::Store::init(std::move(*db));
  ASSERT_TRUE(read_only) << read_only.error().message();

  // Taken after planning, so just the journalling and the execution lie between the two snapshots.
  const auto before = snapshot(home());
  const auto entries = journal_plan(actions, *read_only, options());
  ASSERT_EQ(entries.size(), 2u);
  // One action goes to the Trash and one is a deletion, so both ways of removing a folder are
  // shown to stop at a failed entry. There is no row to close here, hence no operation id in the
  // outcome.
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(std::holds_alternative<JournalEntry::Failed>(entries[i].value));
    const ActionOutcome outcome = execute_action(actions[i], entries[i], v, *read_only, options());
    EXPECT_EQ(outcome.status, OperationStatus::aborted);
    EXPECT_TRUE(outcome.message.starts_with(kJournalRefusal)) << outcome.message;
    // Something must follow the prefix, so that the cause is told and not just the refusal.
    EXPECT_GT(outcome.message.size(), kJournalRefusal.size());
    EXPECT_FALSE(outcome.operation_id);
  }
  EXPECT_EQ(snapshot(home()), before);
  EXPECT_EQ(operation_count(), 0u);
}

TEST_F(ExecuteTest, RefusedMoveToRunningChangesNothing) {
  // A journal that takes the plan but refuses the step to `running`, as a full disk would.
  auto db = core::sqlite::Connection::open(state_ / "state.sqlite", SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(db);
  // The trigger fires for the new status `running` alone, so the move to `verifying` before it and
  // the closing `aborted` after it still get through. RAISE(ABORT) undoes the statement and hands
  // its text back as the error, which is why that text can be looked for in the outcome's message.
  ASSERT_TRUE(db->exec("CREATE TRIGGER refuse_running BEFORE UPDATE OF status ON operations "
                       "WHEN NEW.status = 'running' BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"));

  const plan::Verifier v = verifier();
  for (const Disposal d : {Disposal::trash, Disposal::delete_}) {
    SCOPED_TRACE(std::string(plan::json_name(d)));
    const fs::path folder = cache(d == Disposal::trash ? "pip" : "Homebrew");
    const PlannedAction a = planned(v, Target{Target::Cache{folder}}, d);
    const auto entries = journal_plan({a}, journal_.store(), options());
    ASSERT_TRUE(entries[0].operation_id());
    // The entry has been written by now, so a difference could come only from the execution.
    const auto before = snapshot(home());

    const ActionOutcome outcome = execute_action(a, entries[0], v, journal_.store(), options());
    EXPECT_EQ(outcome.status, OperationStatus::aborted);
    EXPECT_TRUE(outcome.message.starts_with(kJournalRefusal)) << outcome.message;
    EXPECT_NE(outcome.message.find("database or disk is full"), std::string::npos) << outcome.message;
    EXPECT_EQ(snapshot(home()), before);
    // Passes when the Trash was never created and also when it was created but holds nothing.
    // exists() has to come first, because is_empty throws for a missing path.
    EXPECT_FALSE(fs::exists(trash()) && !fs::is_empty(trash()));

    // The operation is closed as aborted, not left for recovery to guess about.
    const auto r = record(entries[0]);
    EXPECT_EQ(r.status, OperationStatus::aborted);
    EXPECT_EQ(core::Json::parse(r.result_json.value_or("null")), (core::Json{{"reason", outcome.message}}));
    // The refused update left no `status:running` event, and no start step of a move or deletion
    // follows `verify:ok`: the folder may be touched only once `running` is in the journal.
    EXPECT_EQ(journal_.steps(entries[0]),
              (std::vector<std::string>{"status:verifying", "verify:ok", "status:aborted"}));
  }
}

// The round with dry_run false is the telling one: even a planned deletion in a real run stops
// after its check when its entry is NotJournalled. Nothing but the journal entry holds it back
// there.
TEST_F(ExecuteTest, WithoutAJournalEntryAnActionIsOnlyVerified) {
  const fs::path folder = cache("pip");
  const plan::Verifier v = verifier();
  const PlannedAction a = planned(v, Target{Target::Cache{folder}}, Disposal::delete_);
  const auto before = snapshot(home());
  for (const bool dry : {false, true}) {
    ExecuteOptions o = options();
    o.dry_run = dry;
    const ActionOutcome outcome =
        execute_action(a, JournalEntry{JournalEntry::NotJournalled{}}, v, journal_.store(), o);
    EXPECT_EQ(outcome.status, OperationStatus::planned);
    EXPECT_EQ(outcome.message, "verified; would run now");
    EXPECT_FALSE(outcome.operation_id);
  }
  EXPECT_EQ(snapshot(home()), before);
  EXPECT_EQ(operation_count(), 0u);
}

// Starts from one action that an unattended run accepts and spoils one trait of it per case, so
// each refusal can be traced to that trait. The untouched action runs last, since it moves away
// the folder that the cases share.
TEST_F(ExecuteTest, UnattendedRunsOnlyReadyFoldersGoingToTheTrash) {
  const plan::Verifier v = verifier();
  const PlannedAction ready = planned(v, Target{Target::Cache{cache("pip")}}, Disposal::trash, false);
  ASSERT_EQ(ready.assessment.risk, core::RiskClass::safe);
  ASSERT_FALSE(ready.acknowledged_review);

  struct Case {
    std::string name;
    PlannedAction action;
  };
  std::vector<Case> cases;
  {
    PlannedAction a = ready;
    a.acknowledged_review = true;
    cases.push_back({"acknowledged review", a});
  }
  {
    PlannedAction a = ready;
    // The risk stays `safe` here, so the refusal has to come from the reason itself and not from
    // the risk class.
    a.assessment.reasons.push_back(core::Reason{core::ReasonCode::project_config, {}, "a project file", {}});
    cases.push_back({"project configuration", a});
  }
  {
    PlannedAction a = ready;
    // Set directly on the action, leaving the assessment and the target as they were, so nothing
    // but the disposal differs from the accepted one.
    a.method = Method{Method::RemoveFolder{Disposal::delete_}};
    cases.push_back({"deletion", a});
  }
  {
    PlannedAction a = ready;
    a.assessment.risk = core::RiskClass::review;
    cases.push_back({"review", a});
  }
  {
    PlannedAction a = ready;
    // Same path and same assessment; just the kind of target changes.
    a.target = Target{Target::Leftover{ready.target.path()}};
    cases.push_back({"leftover", a});
  }

  ExecuteOptions o = options();
  o.unattended = true;
  const auto before = snapshot(home());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entries = journal_plan({c.action}, journal_.store(), o);
    const ActionOutcome outcome = execute_action(c.action, entries[0], v, journal_.store(), o);
    EXPECT_EQ(outcome.status, OperationStatus::aborted);
    EXPECT_EQ(outcome.message, "not done without you: only Ready folders go to the Trash by themselves");
    // There is no `status:verifying`, so the refusal comes before the folder is looked at. That
    // matters for these edited actions, since a check might refuse them for a different reason and
    // hide the one meant here.
    EXPECT_EQ(journal_.steps(entries[0]), std::vector<std::string>{"status:aborted"});
    EXPECT_EQ(core::Json::parse(record(entries[0]).result_json.value_or("null")),
              (core::Json{{"reason", outcome.message}}));
  }
  EXPECT_EQ(snapshot(home()), before);

  const auto entries = journal_plan({ready}, journal_.store(), o);
  const ActionOutcome outcome = execute_action(ready, entries[0], v, journal_.store(), o);
  EXPECT_EQ(outcome.status, OperationStatus::succeeded) << outcome.message;
  EXPECT_FALSE(fs::exists(ready.target.path()));
}

// Both refusals use the same planned action, each under an operation of its own. The cancelled run
// comes first, while the folder is still as planned; the second changes it.
TEST_F(ExecuteTest, RefusalsBeforeTheRunnerChangeNothing) {
  const plan::Verifier v = verifier();
  const fs::path folder = cache("pip");
  const PlannedAction a = planned(v, Target{Target::Cache{folder}}, Disposal::delete_);
  {
    // Cancelled before it started: not even verified.
    ExecuteOptions o = options();
    // Cancelling comes before journalling, yet journal_plan still writes the operation.
    // execute_action then has a row to close as aborted, so the plan doesn't stay open in the
    // journal.
    o.cancel.cancel();
    const auto entries = journal_plan({a}, journal_.store(), o);
    const ActionOutcome outcome = execute_action(a, entries[0], v, journal_.store(), o);
    EXPECT_EQ(outcome.status, OperationStatus::aborted);
    EXPECT_EQ(outcome.message, "cancelled before it started");
    EXPECT_EQ(journal_.steps(entries[0]), std::vector<std::string>{"status:aborted"});
  }
  {
    // A file added since planning.
    home_.file(".cache/pip/new", "new");
    // Includes the added file, so the comparison below also shows that the refused deletion left
    // that file alone.
    const auto before = snapshot(home());
    const auto entries = journal_plan({a}, journal_.store(), options());
    const ActionOutcome outcome = execute_action(a, entries[0], v, journal_.store(), options());
    EXPECT_EQ(outcome.status, OperationStatus::aborted);
    EXPECT_EQ(outcome.message, "not done: it changed since the plan was made");
    EXPECT_EQ(snapshot(home()), before);
    const auto events = journal_.events(entries[0]);
    // The verdict is event 1, between the move to `verifying` and the abort. It carries the bare
    // reason, without the `not done: ` of the message, and the assessment with the folder it is
    // about.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].step, "verify:changed");
    EXPECT_EQ(events[1].detail.at("why"), "it changed since the plan was made");
    EXPECT_EQ(events[1].detail.at("assessment").at("target"), folder.native());
    EXPECT_EQ(events[2].step, "status:aborted");
    EXPECT_EQ(record(entries[0]).status, OperationStatus::aborted);
  }
}

// A folder gone before its turn read as one that changed; only a folder that is not there at all
// reads as gone, and anything standing in its place (a file, a link, even a dangling one) as a change.
TEST_F(ExecuteTest, FolderGoneSincePlanningIsRefusedAsGone) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"removed", [](const fs::path& f) { fs::remove_all(f); }, "it was gone when its turn came"},
      {"its parent removed", [](const fs::path& f) { fs::remove_all(f.parent_path()); }, "it was gone when its turn came"},
      {"a file in its place", [](const fs::path& f) { fs::remove_all(f); testkit::write_file(f, "x"); },
       "it changed since the plan was made"},
      {"a dangling link in its place", [](const fs::path& f) { fs::remove_all(f); fs::create_symlink(f / "nowhere", f); },
       "it changed since the plan was made"},
  };
  const plan::Verifier v = verifier();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous round put at this path. remove_all takes a link away without
    // following it and accepts a missing path, so it copes with the file, the link and the removed
    // parent alike, and cache() can then build a real folder again.
    fs::remove_all(home() / ".cache/pip");
    const fs::path folder = cache("pip");
    const PlannedAction a = planned(v, Target{Target::Cache{folder}});
    c.change(folder);
    const auto entries = journal_plan({a}, journal_.store(), options());
    const ActionOutcome outcome = execute_action(a, entries[0], v, journal_.store(), options());
    EXPECT_EQ(outcome.status, OperationStatus::aborted);
    // The outcome puts `not done: ` before the reason, while the journal event below holds the
    // reason alone. Changing one wording means changing both.
    EXPECT_EQ(outcome.message, std::string("not done: ") + c.why);
    // A replacement file or link must not be moved to the Trash in the folder's stead.
    EXPECT_FALSE(fs::exists(trash()) && !fs::is_empty(trash()));
    EXPECT_EQ(record(entries[0]).status, OperationStatus::aborted);
    EXPECT_EQ(journal_.events(entries[0]).at(1).detail.at("why"), c.why);
  }
}

TEST_F(ExecuteTest, NameThatIsNotUtf8KeepsTheWholePlanOutOfTheJournal) {
  // Such a record can't be journalled, and without the journal no action of the plan runs.
  const plan::Verifier v = verifier();
  const fs::path good = cache("pip");
  // The byte 0xff can't occur in valid UTF-8, so the path has no faithful form as JSON text. The
  // hex escape ends at the slash because that is no hex digit.
  const fs::path odd = home_.file(".cache/odd\n\xff/f0", "x").parent_path();
  std::vector<PlannedAction> actions{planned(v, Target{Target::Cache{good}})};
  // The odd folder is not planned itself; its path is put into a copy of a valid action. The
  // copied assessment still describes the other folder, which has no effect here, since the failed
  // entry ends the action with a journal refusal.
  PlannedAction copy = actions[0];
  copy.target = Target{Target::Cache{odd}};
  actions.push_back(copy);
  const auto before = snapshot(home());
  const auto entries = journal_plan(actions, journal_.store(), options());
  // The first action would be fine by itself, but its entry is Failed too: a plan enters the
  // journal whole or not at all, so no part of it runs.
  for (std::size_t i = 0; i < actions.size(); ++i) {
    ASSERT_TRUE(std::holds_alternative<JournalEntry::Failed>(entries[i].value));
    const ActionOutcome outcome = execute_action(actions[i], entries[i], v, journal_.store(), options());
    EXPECT_EQ(outcome.status, OperationStatus::aborted);
    EXPECT_TRUE(outcome.message.starts_with(kJournalRefusal)) << outcome.message;
  }
  EXPECT_EQ(snapshot(home()), before);
  EXPECT_EQ(operation_count(), 0u);
}

TEST_F(ExecuteTest, WorktreeWhoseLinkBrokeIsRefusedAsAnotherWayToCarryItOut) {
  testkit::GitRepo repo = testkit::repo_with_commit(home() / "src/repo");
  testkit::GitRepo linked = repo.add_worktree(home() / "src/wt", "wt");
  const plan::Verifier v = verifier({repo.path() / ".git"});
  const PlannedAction a = planned(v, Target{Target::Worktree{discovered(home() / "src", linked.path())}});
  // Pins the starting point: the plan chose git's own removal. The broken link below takes that
  // way out of reach, and the action must then be refused rather than carried out by another
  // method the user has not seen.
  ASSERT_EQ(a.method.kind(), Method::Kind::git_worktree_remove);

  // The worktree's .git file now names a folder that is gone.
  testkit::write_file(linked.path() / ".git", "gitdir: " + (home() / "src/nowhere").native() + "\n");
  // Taken after the link was broken, so that edit is not counted as a change made by the run.
  const auto before = snapshot(home());
  const auto entries = journal_plan({a}, journal_.store(), options());
  const ActionOutcome outcome = execute_action(a, entries[0], v, journal_.store(), options());
  EXPECT_EQ(outcome.status, OperationStatus::aborted);
  EXPECT_EQ(outcome.message, "not done: the way to carry it out changed since the plan was made");
  EXPECT_EQ(snapshot(home()), before);
}

TEST_F(ExecuteTest, DeletionWhoseFolderWasSwappedEndsPartlyDoneWithItsBytes) {
  const fs::path folder = cache("pip");
  const plan::Verifier v = verifier();
  const PlannedAction a = planned(v, Target{Target::Cache{folder}}, Disposal::delete_);
  ExecuteSeams seams;
  bool done = false;
  // Called before an entry is deleted, when the deletion is already under way. The swap here puts
  // another folder at the planned path while the old files live on as `pip.old`.
  seams.fs.before_entry = [&](const fs::path&) {
    // std::exchange returns the old value while setting the flag, so the first call does the swap
    // and later ones return at once. A second rename would move the new folder as well.
    if (std::exchange(done, true)) return;
    fs::rename(folder, home() / ".cache/pip.old");
    fs::create_directory(folder);
    testkit::write_file(folder / "new", "new");
  };
  const auto entries = journal_plan({a}, journal_.store(), options());
  const ActionOutcome outcome = execute_action(a, entries[0], v, journal_.store(), options(), seams);
  EXPECT_EQ(outcome.status, OperationStatus::partially_failed) << outcome.message;
  // At least 10000 of the 15000 bytes must be reported: the files deleted from the old folder
  // count even though the run as a whole ends partly failed.
  EXPECT_GE(outcome.freed_bytes, 2 * 5000u);
  // The file in the folder that took the path was never part of the plan, so it has to survive.
  EXPECT_EQ(testkit::read_file(folder / "new"), "new");
  const auto r = record(entries[0]);
  EXPECT_EQ(r.status, OperationStatus::partially_failed);
  const auto result = core::Json::parse(r.result_json.value_or("{}"));
  EXPECT_EQ(result.at("freed_bytes"), outcome.freed_bytes);
}

// Claude Code's purge is done only when what its dry run listed is gone: its exit status alone
// says nothing about what it deleted.
TEST_F(ExecuteTest, APurgeIsDoneOnlyWhenWhatItsDryRunListedIsGone) {
  const fs::path project = home_.dir("code/app");
  struct Case {
    const char* name;
    const char* purge;  // what the stand-in does on `claude purge --yes`
    OperationStatus status;
    const char* step;
  };
  const Case cases[] = {
      {"deletes what it listed", "rm -rf \"$listed\"", OperationStatus::succeeded, "verify:gone"},
      {"deletes nothing and exits 0", ":", OperationStatus::partially_failed, "verify:still_there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path history = home_.dir(".claude/projects/-code-app");
    home_.file(".claude/projects/-code-app/s1.jsonl",
               "{\"cwd\":\"" + project.native() + "\",\"sessionId\":\"s1\"}\n");
    fs::remove(claude_path());
    // The script answers two calls: the dry run prints one `dir:` line with the history folder,
    // and the purge runs the command of the case. Any other arguments exit with 1, so a call the
    // test doesn't expect fails instead of passing unnoticed.
    testkit::write_file(claude_path(), "#!/bin/sh\nlisted='" + history.native() + "'\ncase \"$1 $2\" in\n" +
                                           "'purge --dry-run') echo \"dir: $listed\" ;;\n'purge --yes') " + c.purge +
                                           " ;;\n*) exit 1 ;;\nesac\n");
    fs::permissions(claude_path(), fs::perms::owner_all);

    const plan::Verifier v = verifier();
    const PlannedAction a = planned(v, Target{Target::ClaudeProject{project}});
    // This list from the dry run is what the check after the purge is measured against, so the
    // test makes sure it names the history folder first.
    ASSERT_EQ(a.preview, std::vector<std::string>{history.native()});
    const auto entries = journal_plan({a}, journal_.store(), options());
    const ActionOutcome outcome = execute_action(a, entries[0], v, journal_.store(), options());
    EXPECT_EQ(outcome.status, c.status) << outcome.message;
    EXPECT_EQ(record(entries[0]).status, c.status);
    const auto steps = journal_.steps(entries[0]);
    EXPECT_NE(std::find(steps.begin(), steps.end(), c.step), steps.end());
    // Compares two truth values: the ending must be there when the purge left the folder and must
    // be absent when it succeeded.
    EXPECT_EQ(outcome.message.ends_with(", but it is still there"), c.status != OperationStatus::succeeded);
  }
}

// Requests of every kind of method the home can give: folders to the Trash and deleted, an
// emulator with its definition, a worktree, an archive of conversations, the agent's purge and a
// process to stop.
class EveryMethodTest : public ExecuteTest {
 protected:
  // Holds the repository and the paths that requests() turns into targets and the tests look at
  // afterwards. make_home() fills it by position, so the order of the members matters.
  struct Home {
    testkit::GitRepo repo;
    fs::path modules, linked, avd, ini, history;
  };

  Home make_home() const {
    testkit::GitRepo repo = testkit::GitRepo::init(home() / "code/app");
    // Ignored and committed before node_modules exists, so git doesn't report that folder as
    // untracked work in the repository.
    repo.commit_file(".gitignore", "node_modules/\n", "ignore");
    repo.commit_file("package.json", "{}\n", "package");
    const fs::path modules = home() / "code/app/node_modules";
    testkit::write_file(modules / "dep/index.js", std::string(10000, 'x'));
    // Comes after the commits, since the new worktree needs one to check out.
    testkit::GitRepo linked = repo.add_worktree(home() / "code/app-wt", "wt");
    const fs::path avd = home_.dir(".android/avd/Pixel.avd");
    home_.file(".android/avd/Pixel.avd/config.ini", "hw=1\n");
    const fs::path ini = home_.file(".android/avd/Pixel.ini", "path=" + avd.native() + "\n");
    const fs::path history = home_.dir(".claude/projects/-code-app");
    home_.file(".claude/projects/-code-app/s1.jsonl",
               "{\"cwd\":\"" + repo.path().native() + "\",\"sessionId\":\"s1\"}\n");
    home_.dir(".local/share/claude/versions/2.1.5");
    return {repo, modules, linked.path(), avd, ini, history};
  }

  std::vector<Request> requests(const Home& h) const {
    core::CancellationToken token;
    auto found = core::git::discovery::discover({home() / "code"}, scope(), core::DiscoveryOptions::defaults(), token);
    EXPECT_TRUE(found);
    // Matched by path against what discovery found, so the requests carry its full description of
    // each worktree. One that is not found stays default-built, with an empty path.
    core::DiscoveredWorktree main_wt, linked_wt;
    for (const auto& w : found->worktrees) {
      if (w.worktree.path == h.repo.path()) main_wt = w;
      if (w.worktree.path == h.linked) linked_wt = w;
    }
    adapters::OrphanCandidate proc;
    proc.pid = plan::testing::gone_pid();
    // The order is relied on: the real run keeps the first five and so leaves out the purge and
    // the process. Building the list also creates the pip folder, so it must happen before a
    // snapshot is taken.
    return {
        Request{Target{Target::Cache{cache("pip")}}, true, Disposal::trash},
        Request{Target{Target::Artifact{h.modules, main_wt}}, true, Disposal::delete_},
        Request{Target{Target::Emulator{h.avd, h.ini}}, true, Disposal::trash},
        Request{Target{Target::Worktree{linked_wt}}, true, Disposal::trash},
        Request{Target{Target::ClaudeArchive{h.repo.path(), h.history}}, true, Disposal::trash},
        Request{Target{Target::ClaudeProject{h.repo.path()}}, true, Disposal::trash},
        Request{Target{Target::Process{home(), proc}}, true, Disposal::trash},
    };
  }
};

TEST_F(EveryMethodTest, DryRunChangesNoByteAndNoJournalRow) {
  const Home h = make_home();
  const plan::Verifier v = verifier({h.repo.path() / ".git"});
  const plan::Plan p = plan::build_plan(v, requests(h));
  std::set<Method::Kind> kinds;
  for (const auto& a : p.actions) kinds.insert(a.method.kind());
  // Three kinds must be in the plan, or the dry run would prove little. Other requests may be
  // excluded without failing the test.
  for (const auto k : {Method::Kind::remove_folder, Method::Kind::git_worktree_remove, Method::Kind::archive_sessions}) {
    EXPECT_TRUE(kinds.count(k)) << plan::json_name(k) << " not planned";
  }

  ExecuteOptions o = options();
  o.dry_run = true;
  // Starts at the root of the temporary folder rather than at home(), so changes beside the home
  // would show as well.
  const auto before = snapshot(home_.root().path());
  const auto entries = journal_plan(p.actions, journal_.store(), o);
  ASSERT_EQ(entries.size(), p.actions.size());
  for (std::size_t i = 0; i < p.actions.size(); ++i) {
    const ActionOutcome outcome = execute_action(p.actions[i], entries[i], v, journal_.store(), o);
    EXPECT_EQ(outcome.status, OperationStatus::planned) << outcome.target;
    EXPECT_EQ(outcome.message, "verified; would run now") << outcome.target;
  }
  EXPECT_EQ(snapshot(home_.root().path()), before);
  EXPECT_EQ(operation_count(), 0u);
}

// The actions run in plan order against one verifier built before the first of them, so the checks
// of the later ones must hold up although earlier ones have already changed the home.
TEST_F(EveryMethodTest, RealRunCarriesOutEachMethodUnderItsOperation) {
  const Home h = make_home();
  const plan::Verifier v = verifier({h.repo.path() / ".git"});
  std::vector<Request> wanted = requests(h);
  wanted.resize(5);  // folders, the emulator, the worktree and the archive
  const plan::Plan p = plan::build_plan(v, wanted);
  ASSERT_EQ(p.actions.size(), 5u) << (p.excluded.empty() ? "" : p.excluded[0].reason);

  const auto entries = journal_plan(p.actions, journal_.store(), options());
  for (std::size_t i = 0; i < p.actions.size(); ++i) {
    const PlannedAction& a = p.actions[i];
    SCOPED_TRACE(a.target.path().native());
    const ActionOutcome outcome = execute_action(a, entries[i], v, journal_.store(), options());
    EXPECT_EQ(outcome.status, OperationStatus::succeeded) << outcome.message;
    EXPECT_EQ(record(entries[i]).status, outcome.status);
    EXPECT_EQ(journal_.steps(entries[i]).back(), "status:" + std::string(core::json_name(outcome.status)));
    // Reads as: the target's path must be gone unless the method archives conversations. There the
    // target is the project itself, which has to stay.
    EXPECT_FALSE(fs::exists(a.target.path()) && a.method.kind() != Method::Kind::archive_sessions);
    switch (a.method.kind()) {
      case Method::Kind::git_worktree_remove:
        // The operation id names the ref, so the removed worktree can be found from its journal
        // row: operation 4 gives `refs/quorvel/removed/4`.
        EXPECT_EQ(outcome.recovery_ref, "refs/quorvel/removed/" + std::to_string(*entries[i].operation_id()));
        break;
      case Method::Kind::archive_sessions:
        ASSERT_TRUE(outcome.archive);
        EXPECT_EQ(outcome.archive->parent_path(), home() / "archives");
        // The archive's name contains the operation id too, which ties the file to its journal
        // row.
        EXPECT_NE(outcome.archive->filename().native().find(std::to_string(*entries[i].operation_id())),
                  std::string::npos);
        // The history folder itself stays, emptied: is_empty would throw if it were gone.
        EXPECT_TRUE(fs::is_empty(h.history));
        break;
      default:
        break;
    }
  }
  // The emulator's definition travelled inside its folder.
  EXPECT_FALSE(fs::exists(h.ini));
}

}  // namespace
}  // namespace quorvel::executor::run
