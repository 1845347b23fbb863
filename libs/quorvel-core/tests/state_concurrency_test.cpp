// Several processes on one journal: writers at the same moment lose nothing, and a writer killed
// half-way leaves whole transactions only.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "quorvel/core/state/store.h"
#include "testkit.h"

using namespace quorvel::core;
using quorvel::testkit::TempDir;

namespace state_concurrency_test {

constexpr int kRounds = 80;
constexpr int kOpsPerRound = 3;
constexpr int kItemsPerSnapshot = 4;

// Runs `body` in a forked child once the parent closes the write end of `go` (a fresh pipe when
// none is given); the child's exit status is 0 when `body` returned an empty text, else 1 with
// the text on standard error.
pid_t spawn(const std::function<std::string()>& body, int go_read = -1, int go_write = -1) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (go_write >= 0) ::close(go_write);
  if (go_read >= 0) {
    char b;
    (void)!::read(go_read, &b, 1);
  }
  std::string failure = body();
  if (!failure.empty()) std::fprintf(stderr, "child: %s\n", failure.c_str());
  std::fflush(stderr);
  ::_exit(failure.empty() ? 0 : 1);
}

void expect_clean_exit(pid_t pid) {
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

std::int64_t integer(sqlite::Connection& c, const std::string& sql) {
  auto s = c.prepare(sql);
  EXPECT_TRUE(s) << sql;
  EXPECT_TRUE(s->step().value_or(false)) << sql;
  return s->integer(0).value_or(-1);
}

std::string integrity(sqlite::Connection& c) {
  auto s = c.prepare("PRAGMA integrity_check");
  if (!s || !s->step().value_or(false)) return "could not run";
  return s->text(0).value_or("?");
}

sqlite::Connection raw_connection(const std::filesystem::path& p) {
  auto c = sqlite::Connection::open(p, SQLITE_OPEN_READWRITE);
  EXPECT_TRUE(c) << c.error().message();
  return std::move(c).value();
}

#define CHECK_OK(expr)                                                  \
  do {                                                                  \
    auto r_ = (expr);                                                   \
    if (!r_) return std::string(#expr) + ": " + r_.error().message();   \
  } while (0)

// One writer's share: a batch of operations moved through their statuses with events, and a
// snapshot, per round; reads in between, as the desktop's history does.
std::string writer(const std::filesystem::path& p, const std::string& name) {
  auto store = Store::open(p);
  if (!store) return "open: " + store.error().message();
  for (int i = 0; i < kRounds; ++i) {
    auto batch = store->create_batch_from(name);
    if (!batch) return "batch: " + batch.error().message();
    std::vector<std::pair<OperationKind, Json>> items;
    for (int j = 0; j < kOpsPerRound; ++j) {
      items.emplace_back(OperationKind::clean_artifact, Json{{"writer", name}, {"round", i}, {"item", j}});
    }
    auto ids = store->create_operations_in(items, *batch);
    if (!ids) return "plan: " + ids.error().message();
    for (auto id : *ids) CHECK_OK(store->append_event(id, "verify:ok", Json{{"round", i}}));
    CHECK_OK(store->set_operation_status(ids->front(), OperationStatus::running, std::nullopt));
    CHECK_OK(store->set_operation_status(ids->front(), OperationStatus::succeeded, Json{{"ok", true}}));
    Snapshot s{.at = i, .scope_json = name, .free_bytes = 1, .items = {}};
    for (int j = 0; j < kItemsPerSnapshot; ++j) s.items.push_back({"k" + std::to_string(j), "cache", {}, {}, 1});
    CHECK_OK(store->record_snapshot(s));
    if (i % 10 == 0) {
      CHECK_OK(store->recent_operations(20));
      CHECK_OK(store->unfinished_operations());
      CHECK_OK(store->snapshots_since(i));
    }
  }
  return {};
}

}  // namespace
using namespace state_concurrency_test;

TEST(JournalProcesses, TwoWritersAtOnceLoseNothing) {
  TempDir tmp;
  auto p = tmp / "Quorvel/state.sqlite";
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t a = spawn([&] { return writer(p, "a"); }, go[0], go[1]);
  pid_t b = spawn([&] { return writer(p, "b"); }, go[0], go[1]);
  ::close(go[0]);
  ::close(go[1]);  // both start together, on a file neither has created yet
  expect_clean_exit(a);
  expect_clean_exit(b);

  auto c = raw_connection(p);
  EXPECT_EQ(integrity(c), "ok");
  for (const std::string name : {"a", "b"}) {
    SCOPED_TRACE(name);
    const std::string mine = "(SELECT id FROM batches WHERE source = '" + name + "')";
    EXPECT_EQ(integer(c, "SELECT count(*) FROM batches WHERE source = '" + name + "'"), kRounds);
    EXPECT_EQ(integer(c, "SELECT count(*) FROM operations WHERE batch_id IN " + mine), kRounds * kOpsPerRound);
    EXPECT_EQ(integer(c, "SELECT count(*) FROM operations WHERE status = 'succeeded' AND batch_id IN " + mine),
              kRounds);
    EXPECT_EQ(integer(c, "SELECT count(*) FROM operation_events WHERE operation_id IN "
                         "(SELECT id FROM operations WHERE batch_id IN " + mine + ")"),
              kRounds * (2 * kOpsPerRound + 2));
    EXPECT_EQ(integer(c, "SELECT count(*) FROM snapshots WHERE scope_json = '" + name + "'"), kRounds);
    EXPECT_EQ(integer(c, "SELECT count(*) FROM snapshot_items WHERE snapshot_id IN "
                         "(SELECT id FROM snapshots WHERE scope_json = '" + name + "')"),
              kRounds * kItemsPerSnapshot);
  }
}

// A program killed while it journals big plans and snapshots: the next open works and finds
// only whole transactions.
TEST(JournalProcesses, WriterKilledMidBatchLeavesWholeTransactions) {
  constexpr int kPlan = 200;
  TempDir tmp;
  auto p = tmp / "state.sqlite";
  ASSERT_TRUE(Store::open(p));
  int progress[2];
  ASSERT_EQ(::pipe(progress), 0);
  pid_t pid = spawn([&] {
    ::close(progress[0]);
    auto store = Store::open(p);
    if (!store) return "open: " + store.error().message();
    for (int round = 0;; ++round) {
      auto batch = store->create_batch_from("kill");
      if (!batch) return batch.error().message();
      std::vector<std::pair<OperationKind, Json>> items(kPlan, {OperationKind::clean_artifact, Json{{"r", round}}});
      CHECK_OK(store->create_operations_in(items, *batch));
      Snapshot s{.at = round, .scope_json = "{}", .free_bytes = {}, .items = {}};
      s.items.assign(kPlan, SnapshotItem{"k", "cache", {}, {}, 1});
      CHECK_OK(store->record_snapshot(s));
      (void)!::write(progress[1], "x", 1);
    }
  });
  ::close(progress[1]);
  // Let at least two rounds reach the file, then kill it wherever it is.
  char buf[8];
  for (ssize_t got = 0; got < 2;) {
    ssize_t n = ::read(progress[0], buf, sizeof buf);
    ASSERT_GT(n, 0) << "the writer stopped early";
    got += n;
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(progress[0]);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  auto store = Store::open(p);
  ASSERT_TRUE(store) << store.error().message();
  auto c = raw_connection(p);
  EXPECT_EQ(integrity(c), "ok");
  EXPECT_GE(integer(c, "SELECT count(*) FROM snapshots"), 2);
  EXPECT_EQ(integer(c, "SELECT count(*) FROM (SELECT batch_id FROM operations GROUP BY batch_id "
                       "HAVING count(*) != " + std::to_string(kPlan) + ")"),
            0);
  EXPECT_EQ(integer(c, "SELECT count(*) FROM operations o WHERE (SELECT count(*) FROM operation_events e "
                       "WHERE e.operation_id = o.id) != 1"),
            0);
  EXPECT_EQ(integer(c, "SELECT count(*) FROM snapshots s WHERE (SELECT count(*) FROM snapshot_items i "
                       "WHERE i.snapshot_id = s.id) != " + std::to_string(kPlan)),
            0);
  EXPECT_TRUE(store->create_batch()) << "the dead writer's lock is gone";
}

// The same, deterministically: the writer dies holding the write lock of an open transaction.
TEST(JournalProcesses, WriterKilledInsideItsTransactionLeavesNoTrace) {
  TempDir tmp;
  auto p = tmp / "state.sqlite";
  {
    auto store = Store::open(p);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->record_snapshot(Snapshot{.at = 1, .scope_json = "{}", .free_bytes = {}, .items = {}}));
  }
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = spawn([&] {
    ::close(ready[0]);
    auto c = sqlite::Connection::open(p, SQLITE_OPEN_READWRITE);
    if (!c) return c.error().message();
    auto tx = sqlite::Transaction::begin(*c);
    if (!tx) return tx.error().message();
    CHECK_OK(c->exec("INSERT INTO snapshots (at, scope_json) VALUES (2, 'half')"));
    CHECK_OK(c->exec("INSERT INTO snapshot_items (snapshot_id, key, kind, bytes) "
                     "VALUES (last_insert_rowid(), 'k', 'cache', 1)"));
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  });
  ::close(ready[1]);
  char b;
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(ready[0]);

  auto store = Store::open(p);
  ASSERT_TRUE(store) << store.error().message();
  auto all = store->snapshots_since(0);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].at, 1);
  EXPECT_TRUE(store->record_snapshot(Snapshot{.at = 3, .scope_json = "{}", .free_bytes = {}, .items = {}}));
  auto c = raw_connection(p);
  EXPECT_EQ(integrity(c), "ok");
  EXPECT_EQ(integer(c, "SELECT count(*) FROM snapshot_items"), 0);
}

// One program writes without a pause for longer than the busy time-out while a second opens
// the same brand-new file (racing the first one's migrations) and writes: the second waits
// behind a writer that keeps committing and never fails. Run in several rounds, each on a new
// file, since the open race lands differently each time.
TEST(JournalProcesses, WriterBehindASustainedWriterNeverFails) {
  constexpr int kFreshRounds = 6;
  constexpr int kLongRoundMs = 6'500;  // longer than the 5 s a plain busy time-out allows
  constexpr int kShortRoundMs = 400;
  constexpr int kSecondWrites = 20;
  for (int round = 0; round < kFreshRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir tmp;
    auto p = tmp / "Quorvel/state.sqlite";
    const int busy_ms = round == 0 ? kLongRoundMs : kShortRoundMs;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t busy = spawn(
        [&] {
          auto store = Store::open(p);
          if (!store) return "open: " + store.error().message();
          // Plans of a few dozen items: each transaction holds the write lock a while, and the
          // next one begins the moment it ends.
          const std::vector<std::pair<OperationKind, Json>> plan(40, {OperationKind::clean_artifact, Json{{"busy", true}}});
          const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_ms);
          while (std::chrono::steady_clock::now() < until) CHECK_OK(store->create_operations_in(plan, std::nullopt));
          return std::string();
        },
        go[0], go[1]);
    pid_t second = spawn(
        [&] {
          auto store = Store::open(p);
          if (!store) return "open: " + store.error().message();
          auto batch = store->create_batch_from("second");
          if (!batch) return "batch: " + batch.error().message();
          for (int i = 0; i < kSecondWrites; ++i) {
            std::vector<std::pair<OperationKind, Json>> items{{OperationKind::clean_artifact, Json{{"i", i}}}};
            CHECK_OK(store->create_operations_in(items, *batch));
          }
          return std::string();
        },
        go[0], go[1]);
    ::close(go[0]);
    ::close(go[1]);
    expect_clean_exit(second);
    expect_clean_exit(busy);

    auto c = raw_connection(p);
    EXPECT_EQ(integrity(c), "ok");
    EXPECT_EQ(integer(c, "PRAGMA user_version"), 6);
    EXPECT_EQ(integer(c, "SELECT count(*) FROM operations WHERE batch_id IS NOT NULL"), kSecondWrites);
    EXPECT_GT(integer(c, "SELECT count(*) FROM operations WHERE batch_id IS NULL"), 0);
  }
}
