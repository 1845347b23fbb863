// The small SQLite layer under the journal: transactions that take the write lock at once,
// checked column reads and the statement cache.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "quorvel/core/state/sqlite.h"
#include "testkit.h"

using namespace quorvel::core;
using quorvel::testkit::TempDir;

namespace state_sqlite_test {

sqlite::Connection open_wal(const std::filesystem::path& p, int busy_ms) {
  auto c = sqlite::Connection::open(p, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(c) << c.error().message();
  EXPECT_TRUE(c->exec("PRAGMA journal_mode = WAL"));
  EXPECT_TRUE(c->set_busy_timeout(busy_ms));
  return std::move(c).value();
}

}  // namespace
using namespace state_sqlite_test;

// A deferred BEGIN takes no lock, so a transaction that reads and then writes could find at its
// first write that another connection wrote meanwhile, and fail at once without waiting. Our
// transactions hold the write lock from their first statement.
TEST(SqliteTransaction, TakesTheWriteLockAtBegin) {
  TempDir tmp;
  auto a = open_wal(tmp / "db", 0);
  auto b = open_wal(tmp / "db", 0);
  ASSERT_TRUE(a.exec("CREATE TABLE t (x INTEGER)"));
  auto tx = sqlite::Transaction::begin(a);
  ASSERT_TRUE(tx);
  auto second = sqlite::Transaction::begin(b);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().os_error(), SQLITE_BUSY);
  EXPECT_EQ(second.error().message(), "state database error: database is locked");
  ASSERT_TRUE(tx->commit());
  EXPECT_TRUE(sqlite::Transaction::begin(b));
}

TEST(SqliteTransaction, UncommittedWorkIsRolledBack) {
  TempDir tmp;
  auto a = open_wal(tmp / "db", 0);
  ASSERT_TRUE(a.exec("CREATE TABLE t (x INTEGER)"));
  {
    auto tx = sqlite::Transaction::begin(a);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(a.exec("INSERT INTO t VALUES (1)"));
  }
  EXPECT_FALSE(a.in_transaction());
  EXPECT_EQ(a.pragma_integer("user_version").value_or(-1), 0);
  auto s = a.prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(s && s->step().value_or(false));
  EXPECT_EQ(s->integer(0).value_or(-1), 0);
}

TEST(SqliteStatement, ColumnReadsCheckTheType) {
  TempDir tmp;
  auto a = open_wal(tmp / "db", 0);
  auto s = a.prepare("SELECT 1, 'x', NULL, 2.5");
  ASSERT_TRUE(s && s->step().value_or(false));
  EXPECT_EQ(s->integer(0).value_or(-1), 1);
  EXPECT_EQ(s->text(1).value_or(""), "x");
  EXPECT_EQ(s->optional_text(2).value_or("?"), std::nullopt);
  EXPECT_EQ(s->optional_integer(2).value_or(7), std::nullopt);
  struct Case {
    Result<std::int64_t> got;
    std::string message;
  };
  Case bad[] = {
      {s->integer(1), "state database error: column 1 ('x') holds text, not an integer"},
      {s->integer(2), "state database error: column 2 (NULL) holds null, not an integer"},
      {s->integer(3), "state database error: column 3 (2.5) holds real, not an integer"},
  };
  for (auto& c : bad) {
    ASSERT_FALSE(c.got);
    EXPECT_EQ(c.got.error().message(), c.message);
  }
  EXPECT_FALSE(s->text(0));
}

TEST(SqliteStatement, CachedStatementIsReusedResetAndNotShared) {
  TempDir tmp;
  auto a = open_wal(tmp / "db", 0);
  ASSERT_TRUE(a.exec("CREATE TABLE t (x INTEGER)"));
  for (int i = 0; i < 3; ++i) {
    auto ins = a.cached("INSERT INTO t VALUES (?1)");
    ASSERT_TRUE(ins);
    ASSERT_TRUE(ins->bind(1, std::int64_t{i}));
    ASSERT_TRUE(ins->run());
  }
  auto first = a.cached("SELECT x FROM t ORDER BY x");
  ASSERT_TRUE(first && first->step().value_or(false));
  // The same text while the first is still stepping: a separate statement, not a reset of it.
  auto second = a.cached("SELECT x FROM t ORDER BY x");
  ASSERT_TRUE(second && second->step().value_or(false) && second->step().value_or(false));
  EXPECT_EQ(second->integer(0).value_or(-1), 1);
  EXPECT_EQ(first->integer(0).value_or(-1), 0);
}

TEST(SqliteStatement, FailedStepCarriesSqlitesMessage) {
  TempDir tmp;
  auto a = open_wal(tmp / "db", 0);
  ASSERT_TRUE(a.exec("CREATE TABLE t (x INTEGER NOT NULL)"));
  auto ins = a.cached("INSERT INTO t VALUES (?1)");
  ASSERT_TRUE(ins);
  ASSERT_TRUE(ins->bind_null(1));
  auto r = ins->run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "state database error: NOT NULL constraint failed: t.x");
  EXPECT_EQ(r.error().os_error(), SQLITE_CONSTRAINT_NOTNULL);
}
