// Emptying the program's Trash items, by hand and automatically: real clean-ups made by the
// executor move cache folders into the Trash of a temporary home and journal them in the real
// journal; the clock is the state's seam. Covers when a move becomes due, the moves that must
// never be emptied (gone from the Trash, put back, an unseen rule batch, tried before), the
// notice, the organisation's policy, cancellation, another process holding the clean lock,
// unreadable settings and a Trash entry the user may not delete.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "lock_holder.h"
#include "putback_fixture.h"
#include "quorvel/desktop/trash.h"
#include "quorvel/executor/execute.h"
#include "quorvel/executor/planning.h"
#include "quorvel/executor/putback.h"
#include "quorvel/executor/verifier.h"

extern char** environ;

namespace quorvel::desktop::trash {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::OperationKind;
using core::OperationStatus;
using executor::plan::Disposal;
using executor::plan::Request;
using executor::plan::Target;
using executor::run::ActionOutcome;

constexpr std::int64_t kDayMs = 86'400'000;

// The wall clock the state reads; set by each test.
std::atomic<std::int64_t> clock_ms{0};

StateSeams seams() {
  StateSeams s;
  s.clock.now_ms = [] { return clock_ms.load(); };
  s.slot.look = 1ms;
  s.slot.deadline = 20ms;
  return s;
}

// Cancels `token` once the journal has recorded the first emptying's end: the second update of
// an operation row after `CancelAfterFirst` is made (running, then the final status). The hook
// goes on every connection the process opens, so it also watches a journal connection opened
// earlier and kept open for reuse.
struct CancelAfterFirst {
  static inline core::CancellationToken token;
  static inline std::atomic<int> updates{0};
  static inline std::atomic<bool> armed{false};

  static void on_update(void*, int op, const char*, const char* table, sqlite3_int64) {
    if (armed && op == SQLITE_UPDATE && std::string_view(table) == "operations" && ++updates == 2) token.cancel();
  }
  static int on_open(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_update_hook(db, on_update, nullptr);
    return SQLITE_OK;
  }
  static void watch_every_connection() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(on_open)); }

  CancelAfterFirst() {
    token = core::CancellationToken();
    updates = 0;
    armed = true;
  }
  ~CancelAfterFirst() { armed = false; }
};

class TrashEmptying : public commands::putback_testing::DesktopHome {
 protected:
  static void SetUpTestSuite() { CancelAfterFirst::watch_every_connection(); }

  TrashEmptying() : DesktopHome(seams()) {
    clock_ms = 0;
    settings([](Background& b) {
      b.trash_after_days = 7;
      b.notify = true;
    });
    state_->settings.with([](Settings& s) { s.language = "en"; });
  }

  void settings(const std::function<void(Background&)>& change) {
    state_->settings.with([&](Settings& s) { change(s.background); });
  }

  executor::plan::Verifier verifier() const {
    core::ScanScope scope;
    EXPECT_TRUE(scope.add_root(home()));
    return executor::plan::Verifier(context(), scope, {});
  }

  // A cache folder of 15,000 bytes the catalogue knows.
  fs::path cache(const std::string& name) const {
    for (int n = 0; n < 3; ++n) home_.file(".cache/" + name + "/f" + std::to_string(n), std::string(5000, 'c'));
    return home() / ".cache" / name;
  }

  // Moves the cache `name` to the Trash as a clean-up does: in a batch of `source` ("manual",
  // "rule:..."), or in none when `source` is empty. Gives the move's operation id.
  std::int64_t trashed(const std::string& name, const std::string& source = "manual") {
    return clean_one(verifier(), Target{Target::Cache{cache(name)}}, source).operation_id.value_or(-1);
  }

  // The journal's row of operation `id` as the history shows it.
  commands::HistoryEntry entry(std::int64_t id) {
    auto row = state_->store.with([&](core::Store& store) { return store.operation(id); });
    EXPECT_TRUE(row && *row);
    return commands::history_entry(**row);
  }

  bool in_trash(std::int64_t id) { return entry(id).in_trash == std::optional<bool>(true); }

  // The emptying operations in the journal, newest first.
  std::vector<commands::HistoryEntry> emptyings() {
    std::vector<commands::HistoryEntry> out;
    auto rows = state_->store.with([](core::Store& store) { return store.recent_operations(1000); });
    for (auto& e : commands::history_entries(std::move(rows).value())) {
      if (e.kind == OperationKind::empty_from_trash) out.push_back(std::move(e));
    }
    return out;
  }

  // Sets the clock `ms` after the move `id` and runs the automatic emptying.
  void tick_after(std::int64_t id, std::int64_t ms) {
    clock_ms = entry(id).at_ms + ms;
    run_if_due(app_);
  }

  std::vector<shell::Notification> notices() const { return app_.notifications(); }
};

TEST_F(TrashEmptying, AMoveIsDueOnceItIsExactlyTheChosenDaysOld) {
  for (const std::uint32_t days : {7u, 30u}) {
    SCOPED_TRACE(days);
    settings([&](Background& b) { b.trash_after_days = days; });
    const auto id = trashed(days == 7 ? "pip" : "uv");
    const std::size_t before = notices().size();
    tick_after(id, days * kDayMs - 1);
    EXPECT_TRUE(in_trash(id));
    EXPECT_EQ(notices().size(), before);

    tick_after(id, days * kDayMs);
    EXPECT_FALSE(in_trash(id));
    const auto done = emptyings();
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done[0].empties, id);
    EXPECT_EQ(done[0].status, OperationStatus::succeeded);
    ASSERT_EQ(notices().size(), before + 1);
    EXPECT_EQ(notices().back().title, "Quorvel");
    EXPECT_EQ(notices().back().body, "0.0 GB deleted for good from the Trash\nWhat Quorvel moved there over " +
                                         std::to_string(days) + " days ago");
  }
  EXPECT_EQ(emptyings().size(), 2u);
}

TEST_F(TrashEmptying, MovesThatAreGoneOrPutBackAreNeverEmptied) {
  const auto gone = trashed("pip");
  const auto put_back = trashed("uv");
  const auto failed_put_back = trashed("composer");
  fs::remove_all(*entry(gone).trashed_to);  // emptied by hand in the file manager
  state_->store.with([&](core::Store& store) {
    auto back = executor::run::restore_from_trash(store, put_back);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->status, OperationStatus::succeeded);
    // A put-back that failed leaves the move in the Trash and due.
    auto tried = store.create_operation_in(OperationKind::restore_from_trash,
                                           core::Json{{"restores", failed_put_back}}, std::nullopt);
    ASSERT_TRUE(tried);
    ASSERT_TRUE(store.set_operation_status(*tried, OperationStatus::failed, std::nullopt));
  });

  tick_after(failed_put_back, 365 * kDayMs);
  const auto done = emptyings();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].empties, failed_put_back);
  EXPECT_FALSE(in_trash(failed_put_back));
  EXPECT_TRUE(fs::exists(home() / ".cache/uv/f0"));
}

TEST_F(TrashEmptying, ARuleBatchWaitsUntilTheUserHasSeenIt) {
  const auto by_rule = trashed("pip", "rule:r1");
  const auto no_batch = trashed("uv", "");
  tick_after(by_rule, 400 * kDayMs);
  EXPECT_TRUE(in_trash(by_rule));
  EXPECT_FALSE(in_trash(no_batch));

  const auto batch = entry(by_rule).batch.value();
  ASSERT_TRUE(state_->store.with([&](core::Store& s) { return s.acknowledge_batch(batch); }));
  tick_after(by_rule, 400 * kDayMs);
  EXPECT_FALSE(in_trash(by_rule));
  EXPECT_EQ(emptyings().size(), 2u);
}

TEST_F(TrashEmptying, NoticeSwitchAndPolicyDecideWhatHappens) {
  settings([](Background& b) { b.notify = false; });
  const auto quiet = trashed("pip");
  tick_after(quiet, 8 * kDayMs);
  EXPECT_FALSE(in_trash(quiet));
  EXPECT_TRUE(notices().empty());

  settings([](Background& b) { b.notify = true; });
  state_->managed.with([](ops::Managed& m) { m.allow_permanent_delete = false; });
  const auto forbidden = trashed("uv");
  tick_after(forbidden, 800 * kDayMs);
  EXPECT_TRUE(in_trash(forbidden));

  state_->managed.with([](ops::Managed& m) { m.allow_permanent_delete = true; });
  settings([](Background& b) { b.trash_after_days.reset(); });
  tick_after(forbidden, 800 * kDayMs);
  EXPECT_TRUE(in_trash(forbidden));
  EXPECT_TRUE(notices().empty());
}

TEST_F(TrashEmptying, AHeldJobSlotPutsTheEmptyingOffToTheNextTick) {
  const auto id = trashed("pip");
  ASSERT_TRUE(state_->begin(Job::Scan));
  tick_after(id, 8 * kDayMs);
  EXPECT_TRUE(in_trash(id));
  state_->end();
  tick_after(id, 8 * kDayMs);
  EXPECT_FALSE(in_trash(id));
}

TEST_F(TrashEmptying, CancellingAfterTheFirstItemLeavesTheOthersInTheTrash) {
  const std::vector<std::int64_t> ids = {trashed("pip"), trashed("uv"), trashed("composer")};
  CancelAfterFirst cancel;
  const auto outcomes = empty(app_, ids, cancel.token);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].status, OperationStatus::succeeded);
  EXPECT_GT(outcomes[0].freed_bytes, 0u);
  EXPECT_FALSE(in_trash(ids[0]));
  EXPECT_TRUE(in_trash(ids[1]));
  EXPECT_TRUE(in_trash(ids[2]));
}

TEST_F(TrashEmptying, RefusedItemsBecomeAbortedOutcomesAndTheLoopGoesOn) {
  const auto moved = trashed("pip");
  const auto outcomes = empty(app_, {424242, moved}, core::CancellationToken());
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].operation, OperationKind::empty_from_trash);
  EXPECT_EQ(outcomes[0].status, OperationStatus::aborted);
  EXPECT_EQ(outcomes[0].message, "no such operation");
  EXPECT_EQ(outcomes[0].target, fs::path());
  EXPECT_FALSE(outcomes[0].operation_id);
  EXPECT_EQ(outcomes[1].status, OperationStatus::succeeded);
}

// Something planted at a due move's Trash place is refused, never followed or deleted.
TEST_F(TrashEmptying, SomethingPlantedInTheTrashIsLeftAlone) {
  const fs::path precious = home_.file("precious/keep", "x").parent_path();
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> plants = {
      {"link to a folder", [&](const fs::path& at) { fs::create_directory_symlink(precious, at); }},
      {"fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"other folder", [&](const fs::path& at) { testkit::write_file(at / "new", "y"); }},
  };
  const std::vector<std::string> caches = {"pip", "uv", "composer"};
  for (std::size_t n = 0; n < plants.size(); ++n) {
    SCOPED_TRACE(plants[n].first);
    const auto id = trashed(caches[n]);
    const fs::path place = *entry(id).trashed_to;
    // Moved aside, not deleted, so the plant can't reuse the entry's inode number.
    fs::rename(place, home() / ("aside-" + caches[n]));
    plants[n].second(place);
    tick_after(id, 8 * kDayMs);
    EXPECT_TRUE(fs::exists(fs::symlink_status(place)));
    EXPECT_EQ(testkit::read_file(precious / "keep"), "x");
    for (const auto& e : emptyings()) EXPECT_EQ(e.status, OperationStatus::aborted) << e.message.value_or("");
    EXPECT_TRUE(notices().empty());
  }
}

TEST_F(TrashEmptying, AnotherProgramsCleanLockGivesOneAbortedOutcome) {
  const auto id = trashed("pip");
  {
    desk_kit::CleanLockHolder holder(data(), "quorvel clean, process 4242");
    const auto outcomes = empty(app_, {id, id}, core::CancellationToken());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].status, OperationStatus::aborted);
    EXPECT_EQ(outcomes[0].message,
              "another cleanup is running (quorvel clean, process 4242); try again when it is done");
    EXPECT_FALSE(outcomes[0].operation_id);

    tick_after(id, 8 * kDayMs);
    EXPECT_TRUE(in_trash(id));
    EXPECT_TRUE(notices().empty());
    EXPECT_TRUE(state_->begin(Job::Other)) << "the slot was left taken";
    state_->end();
  }
  tick_after(id, 8 * kDayMs);
  EXPECT_FALSE(in_trash(id));
}

// An emptying the user's rights refuse frees nothing, sends nothing and is not tried again
// automatically.
TEST_F(TrashEmptying, AnEmptyingThatFailedIsNotRetried) {
  if (!testkit::can_bypass_permissions()) GTEST_SKIP() << "needs root to drop the override";
  const auto id = trashed("pip");
  const fs::path entry_path = *entry(id).trashed_to;
  testkit::write_file(entry_path / "locked/f", "x");
  ASSERT_EQ(::chmod((entry_path / "locked").c_str(), 0555), 0);
  clock_ms = entry(id).at_ms + 8 * kDayMs;
  const std::string child = testkit::run_without_dac_override([&] {
    run_if_due(app_);
    return std::to_string(app_.notifications().size());
  });
  EXPECT_EQ(child, "0");
  ASSERT_EQ(::chmod((entry_path / "locked").c_str(), 0755), 0);
  const auto tried = emptyings();
  ASSERT_EQ(tried.size(), 1u);
  EXPECT_NE(tried[0].status, OperationStatus::succeeded);

  run_if_due(app_);
  EXPECT_EQ(emptyings().size(), 1u);
  EXPECT_TRUE(fs::exists(entry_path / "locked/f"));
}

// A clean-up killed right after a folder went into the Trash, before the journal heard of it,
// as a crash or a forced quit leaves it. A suite of its own: the clean-up runs in a forked child,
// which must start before the process has threads of its own.
class CrashedMove : public TrashEmptying {
 protected:
  // Cleans the caches `names` to the Trash, in order, in one batch, in a child process that the
  // first move kills. Gives the operation ids in the order of `names`.
  std::vector<std::int64_t> crashed_cleanup(const std::vector<std::string>& names) {
    std::vector<Request> requests;
    for (const auto& name : names) requests.push_back(Request{Target{Target::Cache{cache(name)}}, true, Disposal::trash});
    const pid_t child = ::fork();
    if (child == 0) run_and_die(requests);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended with " << status;
    std::vector<std::int64_t> ids;
    auto rows = state_->store.with([](core::Store& store) { return store.recent_operations(100); });
    for (const auto& row : rows.value()) ids.insert(ids.begin(), row.id);
    return ids;
  }

 private:
  [[noreturn]] void run_and_die(const std::vector<Request>& requests) {
    auto store = core::Store::open(data() / "state.sqlite");
    if (!store) ::_exit(2);
    const auto v = verifier();
    const auto plan = executor::plan::build_plan(v, requests);
    if (plan.actions.size() != requests.size()) ::_exit(3);
    executor::run::ExecuteOptions options;
    options.batch = store->create_batch_from(core::kBatchSourceManual).value();
    options.trash_dir = trash();
    const auto entries = executor::run::journal_plan(plan.actions, *store, options);
    executor::run::ExecuteSeams seams;
    seams.fs.after_rename = [] { ::raise(SIGKILL); };
    for (std::size_t i = 0; i < plan.actions.size(); ++i) {
      executor::run::execute_action(plan.actions[i], entries[i], v, *store, options, seams);
    }
    ::_exit(4);
  }
};

// Once recovery has settled the move (done, with its place in the Trash), the history hands it
// to the window as a finished move still in the Trash, and the automatic emptying takes it when
// due as it takes any other: the two read the same record.
TEST_F(CrashedMove, IsInTheTrashForTheHistoryAndTheEmptyingAlike) {
  settings([](Background& b) { b.trash_after_days = 30; });
  const auto ids = crashed_cleanup({"pip", "uv"});
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(entry(ids[0]).status, OperationStatus::running);
  const fs::path moved_folder = entry(ids[0]).target.value();
  const fs::path left_folder = entry(ids[1]).target.value();
  EXPECT_FALSE(fs::exists(moved_folder));

  ASSERT_TRUE(state_->with_lock([](core::Store&) {}));  // the recovery every holder of the lock runs first
  const core::Json reply = history_reply();
  ASSERT_EQ(reply.size(), 2u);
  const core::Json& moved = reply[1];
  EXPECT_EQ(moved["id"], ids[0]);
  EXPECT_EQ(moved["status"], "succeeded");
  EXPECT_EQ(moved["was"], "running");
  EXPECT_EQ(moved["in_trash"], true);
  EXPECT_EQ(reply[0]["status"], "aborted");
  EXPECT_EQ(reply[0]["was"], "planned");

  tick_after(ids[0], 30 * kDayMs);
  const auto done = emptyings();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].empties, ids[0]);
  EXPECT_EQ(done[0].status, OperationStatus::succeeded);
  EXPECT_FALSE(in_trash(ids[0]));
  for (const auto& e : history_reply()) {
    if (e["id"] == ids[0]) {
      EXPECT_EQ(e["in_trash"], false);
    }
  }
  EXPECT_TRUE(fs::exists(left_folder / "f0"));
}

TEST(TrashEmptyingSettings, UnreadableSettingsGiveOneAbortedOutcome) {
  testkit::TempHome home;
  testkit::ScopedEnv env("HOME", home.home().string());
  home.file("data/settings.json", "{not json");
  adapters::Context context = adapters::Context::for_home(home.home());
  context.uid = ::getuid();
  auto loaded = AppState::load(context, home.home() / "data", seams());
  ASSERT_TRUE(loaded) << loaded.error();
  shell::FakeApp app(shell::test_config());
  app.manage(std::shared_ptr<AppState>(std::move(loaded).value()));
  const auto outcomes = empty(app, {1, 2}, core::CancellationToken());
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].status, OperationStatus::aborted);
  EXPECT_TRUE(outcomes[0].message.starts_with("Your settings can't be read (")) << outcomes[0].message;
}

}  // namespace
}  // namespace quorvel::desktop::trash
