// A process that keeps the journal open keeps its hold on it, whatever else in the process touches
// the file. SQLite's locks are POSIX record locks: closing any descriptor of the file drops all of
// the process's, and the next program that closes the journal then takes itself for the last user
// and deletes the write-ahead log under the first. The other program here is the `sqlite3` shell,
// which checkpoints and deletes the log when it closes last.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/fs_identity.h"
#include "quorvel/core/model.h"
#include "quorvel/core/state/pool.h"
#include "quorvel/core/state/store.h"
#include "testkit.h"

using namespace quorvel::core;
using quorvel::testkit::TempDir;

namespace state_shared_file_test {
namespace {

namespace fs = std::filesystem;

// Runs the `sqlite3` shell on `db` with `sql`, to its end; true when it exited 0.
bool other_program(const fs::path& db, const std::string& sql) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    const char* argv[] = {"sqlite3", db.c_str(), sql.c_str(), nullptr};
    ::execv("/usr/bin/sqlite3", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

fs::path wal(const fs::path& db) { return db.native() + "-wal"; }
fs::path shm(const fs::path& db) { return db.native() + "-shm"; }

std::int64_t journalled(Store& store) {
  auto id = store.create_operation_in(OperationKind::clean_artifact, Json{{"path", "/p"}}, std::nullopt);
  EXPECT_TRUE(id) << id.error().message();
  return id.value_or(0);
}

class SharedJournal : public ::testing::Test {
 protected:
  // The first user's connection, open for the whole case, with one operation written.
  void SetUp() override {
    auto opened = Store::open(path);
    ASSERT_TRUE(opened) << opened.error().message();
    first.emplace(std::move(opened).value());
    ids.push_back(journalled(*first));
  }

  // What every case ends with: after `touch` and a second program that opened the journal,
  // read it and closed it, the log is still there, the first user's next write lands in the
  // file and a fresh open sees every operation.
  void expect_first_user_kept_its_hold(const std::function<void()>& touch) {
    touch();
    ASSERT_TRUE(other_program(path, "SELECT count(*) FROM operations;"));
    EXPECT_TRUE(fs::exists(wal(path))) << "the log was deleted while a connection had it open";
    ids.push_back(journalled(*first));
    first.reset();
    auto again = Store::open(path);
    ASSERT_TRUE(again) << again.error().message();
    auto recent = again->recent_operations(10);
    ASSERT_TRUE(recent);
    std::vector<std::int64_t> seen;
    for (const auto& op : *recent) seen.insert(seen.begin(), op.id);
    EXPECT_EQ(seen, ids);
  }

  TempDir tmp;
  fs::path path = tmp.path() / "data/state.sqlite";
  std::optional<Store> first;
  std::vector<std::int64_t> ids;
};

TEST_F(SharedJournal, OpeningItAgainInTheSameProcessKeepsTheFirstConnectionsLocks) {
  expect_first_user_kept_its_hold([&] {
    auto second = Store::open(path);
    ASSERT_TRUE(second) << second.error().message();
    ids.push_back(journalled(*second));
  });
}

TEST_F(SharedJournal, MeasuringTheDataFolderOpensNoneOfTheJournalsFiles) {
  expect_first_user_kept_its_hold([&] {
    for (const fs::path& file : {path, wal(path), shm(path)}) {
      ASSERT_TRUE(fs::exists(file)) << file;
      EXPECT_EQ(fs_identity::private_size(file), std::nullopt) << file;
      EXPECT_TRUE(sqlite::opened_by_this_process(file)) << file;
    }
  });
}

TEST_F(SharedJournal, ReadingTheHeaderGoesThroughSqlitesOwnFileLayer) {
  expect_first_user_kept_its_hold([&] {
    auto header = sqlite::read_database_header(path, 20);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->substr(0, 16), std::string("SQLite format 3\0", 16));
    EXPECT_EQ((*header)[18], 2) << "write-ahead logging";
  });
}

TEST_F(SharedJournal, BorrowedConnectionsStayOpenForTheProcess) {
  expect_first_user_kept_its_hold([&] {
    Store* lent = nullptr;
    {
      auto store = lend_store(path);
      ASSERT_TRUE(store) << store.error().message();
      lent = &**store;
      ids.push_back(journalled(**store));
    }
    auto again = lend_store(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(&**again, lent) << "the connection given back is lent again";
    auto other = lend_store(path);
    ASSERT_TRUE(other);
    EXPECT_NE(&**other, lent) << "a connection is lent to one borrower at a time";
  });
}

TEST(SharedJournalFiles, OnlyTheFilesOfAnOpenDatabaseAreRefused) {
  TempDir tmp;
  const fs::path db = tmp.path() / "state.sqlite";
  const fs::path plain = tmp.path() / "notes.txt";
  quorvel::testkit::write_file(plain, "x");
  EXPECT_FALSE(sqlite::opened_by_this_process(db));
  {
    auto store = Store::open(db);
    ASSERT_TRUE(store);
    EXPECT_TRUE(sqlite::opened_by_this_process(db));
    EXPECT_TRUE(sqlite::opened_by_this_process(wal(db)));
    EXPECT_TRUE(sqlite::opened_by_this_process(fs::path(db.native() + "-journal")));
    EXPECT_FALSE(sqlite::opened_by_this_process(plain));
    EXPECT_FALSE(sqlite::opened_by_this_process(fs::path(plain.native() + "-wal")));
    EXPECT_FALSE(sqlite::opened_by_this_process(tmp.path() / "missing"));
    // The same file under another name is the same file.
    fs::create_hard_link(db, tmp.path() / "again.sqlite");
    EXPECT_TRUE(sqlite::opened_by_this_process(tmp.path() / "again.sqlite"));
  }
  EXPECT_FALSE(sqlite::opened_by_this_process(db)) << "closed with the last connection";
}

TEST(SharedJournalFiles, ANewJournalIsPrivateAndNothingIsLeftBeside) {
  TempDir tmp;
  const fs::path db = tmp.path() / "data/state.sqlite";
  auto store = Store::open(db);
  ASSERT_TRUE(store) << store.error().message();
  for (const fs::path& file : {db, wal(db), shm(db)}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(db.parent_path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"state.sqlite", "state.sqlite-shm", "state.sqlite-wal",
                                             "state.sqlite.lock"}));
}

TEST(SharedJournalFiles, AJournalReplacedSinceItWasLentIsOpenedAnew) {
  TempDir tmp;
  const fs::path db = tmp.path() / "state.sqlite";
  {
    auto store = lend_store(db);
    ASSERT_TRUE(store);
    journalled(**store);
  }
  for (const fs::path& file : {db, wal(db), shm(db)}) fs::remove(file);
  auto store = lend_store(db);
  ASSERT_TRUE(store) << store.error().message();
  auto recent = (*store)->recent_operations(10);
  ASSERT_TRUE(recent);
  EXPECT_TRUE(recent->empty()) << "the new file, not the deleted one";
  EXPECT_TRUE(fs::exists(db));
}

}  // namespace
}  // namespace state_shared_file_test
