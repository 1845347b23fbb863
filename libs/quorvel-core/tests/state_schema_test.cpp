// Opening the journal: where it lives, its schema at every version, migrating older files,
// refusing newer ones, and the protections of the file itself.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/places.h"
#include "quorvel/core/state/store.h"
#include "testkit.h"

using namespace quorvel::core;
using quorvel::testkit::TempDir;

namespace state_schema_test {

// Opens the journal in temporary folders and checks what ends up on disk: tables, indexes, schema
// version, file modes and error texts. The helpers read the file over a plain SQLite connection of
// their own, so a check sees the file itself and not the store's view of it. make_fixture builds
// an older file by running the first migrations and stamping the version; Store::open then
// migrates it, and expect_current_schema compares the outcome with current_tables. Cases about
// locks and races fork children that report by exit status, since a failed expectation in a child
// doesn't reach the parent.
sqlite::Connection raw(const std::filesystem::path& p) {
  auto c = sqlite::Connection::open(p, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(c) << c.error().message();
  return std::move(c).value();
}

// Takes the first column of the first row. A value that can't be read as an integer becomes -999,
// which matches none of the numbers the tests expect.
std::int64_t one_integer(sqlite::Connection& c, const std::string& sql) {
  auto s = c.prepare(sql);
  EXPECT_TRUE(s) << sql << ": " << s.error().message();
  auto row = s->step();
  EXPECT_TRUE(row && *row) << sql;
  return s->integer(0).value_or(-999);
}

// A failing step ends the loop just as the last row does, so a read error shows as a list that is
// too short. Callers put ORDER BY in the query, because the result is compared element by element.
std::vector<std::string> strings(sqlite::Connection& c, const std::string& sql) {
  std::vector<std::string> out;
  auto s = c.prepare(sql);
  EXPECT_TRUE(s) << sql << ": " << s.error().message();
  while (s->step().value_or(false)) out.push_back(s->text(0).value_or("?"));
  return out;
}

// "name|TYPE|notnull|default|pk" for each column, in declared order.
std::vector<std::string> columns(sqlite::Connection& c, const std::string& table) {
  std::vector<std::string> out;
  auto s = c.prepare("PRAGMA table_info(" + table + ")");
  EXPECT_TRUE(s);
  while (s->step().value_or(false)) {
    // A column without a default gives NULL here and becomes an empty field. A default comes back
    // as SQL text with its quotes, which is why the source column of batches reads
    // source|TEXT|1|'manual'|0.
    std::string dflt = s->is_null(4) ? "" : s->text(4).value_or("?");
    out.push_back(s->text(1).value_or("?") + "|" + s->text(2).value_or("?") + "|" +
                  std::to_string(s->integer(3).value_or(-1)) + "|" + dflt + "|" +
                  std::to_string(s->integer(5).value_or(-1)));
  }
  return out;
}

// "from_column>table.to_column ON DELETE action" for each foreign key.
std::vector<std::string> foreign_keys(sqlite::Connection& c, const std::string& table) {
  std::vector<std::string> out;
  auto s = c.prepare("PRAGMA foreign_key_list(" + table + ")");
  EXPECT_TRUE(s);
  while (s->step().value_or(false)) {
    out.push_back(s->text(3).value_or("?") + ">" + s->text(2).value_or("?") + "." + s->text(4).value_or("?") +
                  " ON DELETE " + s->text(6).value_or("?"));
  }
  return out;
}

// A file at schema version `v`, made the way an older program made it: migrations 1 to v.
void make_fixture(const std::filesystem::path& p, int v) {
  auto c = raw(p);
  // With v = 0 nothing runs and the file has no tables. A failing ASSERT leaves only this helper:
  // the test is marked failed, but the caller's next lines still run.
  for (int n = 1; n <= v; ++n) ASSERT_TRUE(c.exec(state::migration(n))) << "migration " << n;
  // Store::open goes by this number, not by the tables it finds, so it has to agree with the
  // migrations just run; otherwise the open would run some of them again and fail on tables that
  // exist.
  ASSERT_TRUE(c.exec("PRAGMA user_version = " + std::to_string(v)));
}

// What columns() and foreign_keys() should return for one table, in the same text form and order,
// so that the vectors compare directly.
struct TableShape {
  std::string name;
  std::vector<std::string> columns;
  std::vector<std::string> foreign_keys;
};

// The column declarations of the current schema.
const std::vector<TableShape>& current_tables() {
  // Written out by hand and not derived from state::migration, so an unintended change in a
  // migration shows as a difference. A new migration needs its change made here too, along with
  // the version number and, for new tables or indexes, the lists in expect_current_schema.
  static const std::vector<TableShape> tables = {
      {"scans",
       {"id|INTEGER|0||1", "started_at|INTEGER|1||0", "finished_at|INTEGER|0||0", "status|TEXT|1||0",
        "scope_json|TEXT|1||0"},
       {}},
      {"measurements",
       {"id|INTEGER|0||1", "scan_id|INTEGER|1||0", "path|TEXT|1||0", "allocated_bytes|INTEGER|1||0",
        "logical_bytes|INTEGER|1||0", "externally_linked_bytes|INTEGER|1||0", "complete|INTEGER|1||0",
        "report_json|TEXT|1||0", "measured_at|INTEGER|1||0"},
       {"scan_id>scans.id ON DELETE CASCADE"}},
      {"assessments",
       {"id|INTEGER|0||1", "scan_id|INTEGER|0||0", "target|TEXT|1||0", "operation|TEXT|1||0", "risk|TEXT|1||0",
        "reasons_json|TEXT|1||0", "evidence_at|INTEGER|1||0"},
       {"scan_id>scans.id ON DELETE CASCADE"}},
      {"protections",
       {"id|INTEGER|0||1", "path|TEXT|1||0", "mode|TEXT|1||0", "source|TEXT|1||0", "reason|TEXT|1||0",
        "created_at|INTEGER|1||0"},
       {}},
      {"operations",
       {"id|INTEGER|0||1", "kind|TEXT|1||0", "status|TEXT|1||0", "plan_json|TEXT|1||0", "result_json|TEXT|0||0",
        "created_at|INTEGER|1||0", "updated_at|INTEGER|1||0", "batch_id|INTEGER|0||0"},
       {"batch_id>batches.id ON DELETE NO ACTION"}},
      {"operation_events",
       {"id|INTEGER|0||1", "operation_id|INTEGER|1||0", "at|INTEGER|1||0", "step|TEXT|1||0",
        "detail_json|TEXT|1||0"},
       {"operation_id>operations.id ON DELETE CASCADE"}},
      {"batches",
       {"id|INTEGER|0||1", "created_at|INTEGER|1||0", "source|TEXT|1|'manual'|0", "acknowledged_at|INTEGER|0||0",
        "space_json|TEXT|0||0"},
       {}},
      {"snapshots",
       {"id|INTEGER|0||1", "at|INTEGER|1||0", "scope_json|TEXT|1||0", "free_bytes|INTEGER|0||0"},
       {}},
      {"snapshot_items",
       {"snapshot_id|INTEGER|1||0", "key|TEXT|1||0", "kind|TEXT|1||0", "agent|TEXT|0||0", "project|TEXT|0||0",
        "bytes|INTEGER|1||0"},
       {"snapshot_id>snapshots.id ON DELETE CASCADE"}},
      {"usage_files",
       {"path|TEXT|0||1", "size|INTEGER|1||0", "mtime_ms|INTEGER|1||0", "data|TEXT|1||0"},
       {}},
  };
  return tables;
}

void expect_current_schema(const std::filesystem::path& p) {
  auto c = raw(p);
  EXPECT_EQ(one_integer(c, "PRAGMA user_version"), 6);
  // The whole list is compared, so a table left behind by a migration fails the check too, as
  // would the sqlite_sequence table that an AUTOINCREMENT column brings.
  auto tables = strings(c, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  EXPECT_EQ(tables, (std::vector<std::string>{"assessments", "batches", "measurements", "operation_events",
                                               "operations", "protections", "scans", "snapshot_items", "snapshots",
                                               "usage_files"}));
  // Indexes SQLite makes by itself, such as the one behind a TEXT primary key, have a NULL sql and
  // are skipped. The others are compared as statement text, so column order and even spacing
  // count.
  auto indexes = strings(c, "SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
  EXPECT_EQ(indexes, (std::vector<std::string>{
                         "CREATE INDEX measurements_path ON measurements(path, measured_at)",
                         "CREATE INDEX operation_events_operation ON operation_events(operation_id)",
                         "CREATE INDEX operations_batch ON operations(batch_id)",
                         "CREATE INDEX operations_status ON operations(status)",
                         "CREATE INDEX snapshot_items_snapshot ON snapshot_items(snapshot_id)",
                         "CREATE INDEX snapshots_at ON snapshots(at)"}));
  for (const auto& t : current_tables()) {
    EXPECT_EQ(columns(c, t.name), t.columns) << t.name;
    EXPECT_EQ(foreign_keys(c, t.name), t.foreign_keys) << t.name;
  }
}

// Keeps HOME as it was around a test.
class HomeGuard {
 public:
  HomeGuard() {
    // Copied at once, because the pointer from getenv may not survive the setenv calls a test
    // makes.
    if (const char* h = std::getenv("HOME")) saved_ = h;
  }
  ~HomeGuard() {
    if (saved_) setenv("HOME", saved_->c_str(), 1);
    else unsetenv("HOME");
  }

 private:
  // No value means HOME was unset, which the destructor restores with unsetenv. A HOME that was
  // set but empty is kept apart from that and put back as empty.
  std::optional<std::string> saved_;
};

// The mask keeps the set-user-id, set-group-id and sticky bits, so a stray one fails a comparison
// with 0600 or 0700. If stat fails, the zeroed struct yields 0.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

}  // namespace
using namespace state_schema_test;

TEST(StatePath, FollowsHomeAndIsNoneWithoutAUsableHome) {
  HomeGuard guard;
  quorvel::testkit::ScopedEnv no_data("XDG_DATA_HOME", nullptr);
  // The expected path is asked of places::locate for the home /Users/ann instead of being spelled
  // out, so the test holds default_state_path to the same rule as that function.
  const std::string in_data =
      (*places::locate(places::Bases::of("/Users/ann", {}), "Library/Application Support/Quorvel") / "state.sqlite")
          .string();
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> expected;
  };
  // The last four homes give no path: one unset, one empty and two that don't begin with a slash.
  // To the file system the "file:" one is just another relative path.
  const Case cases[] = {
      {"/Users/ann", in_data},
      {"/Users/ann/", in_data},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"relative/home", std::nullopt},
      {"file:/tmp/x?mode=ro", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.home) setenv("HOME", c.home->c_str(), 1);
    else unsetenv("HOME");
    auto p = state::default_state_path();
    if (c.expected) {
      ASSERT_TRUE(p.has_value()) << c.home.value_or("(unset)");
      EXPECT_EQ(p->lexically_normal().string(), *c.expected);
    } else {
      EXPECT_FALSE(p.has_value()) << c.home.value_or("(unset)");
    }
  }
}

TEST(StoreOpen, NewFileInMissingFoldersGetsTheWholeSchema) {
  TempDir tmp;
  // None of the three folders a, b and Quorvel exists yet, so the open has to make the whole
  // chain.
  auto p = tmp / "a/b/Quorvel/state.sqlite";
  auto store = Store::open(p);
  ASSERT_TRUE(store) << store.error().message();
  expect_current_schema(p);
  // Write-ahead logging is recorded in the file itself, so this second connection reports "wal"
  // without ever having asked for it.
  auto c = raw(p);
  auto s = c.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(s && s->step().value_or(false));
  EXPECT_EQ(s->text(0).value_or(""), "wal");
}

TEST(StoreOpen, DataFolderAndFilesArePrivate) {
  TempDir tmp;
  // Under this mask new folders would normally come out as 0755 and new files as 0644, so 0700 and
  // 0600 below can't be owed to a strict umask. The mask belongs to the whole process and is put
  // back at the end.
  mode_t old = ::umask(022);
  auto p = tmp / "Library/Application Support/Quorvel/state.sqlite";
  {
    auto store = Store::open(p);
    ASSERT_TRUE(store) << store.error().message();
    // A write with the store still open, so that the -wal and -shm files exist when their modes
    // are read; SQLite removes both when the last connection closes cleanly.
    ASSERT_TRUE(store->create_batch());
    EXPECT_EQ(mode_of(p.parent_path()), 0700u);
    EXPECT_EQ(mode_of(p), 0600u);
    EXPECT_EQ(mode_of(tmp / "Library/Application Support/Quorvel/state.sqlite-wal"), 0600u);
    EXPECT_EQ(mode_of(tmp / "Library/Application Support/Quorvel/state.sqlite-shm"), 0600u);
  }
  ::umask(old);
}

TEST(StoreOpen, FolderThatCantBeMadeIsAnIoErrorNamingIt) {
  TempDir tmp;
  // A plain file stands where a folder is needed. That fails for every user, root included, so
  // this case needs no change of permissions.
  tmp.file("blocker", "x");
  auto p = tmp / "blocker/Quorvel/state.sqlite";
  auto store = Store::open(p);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), Error::Kind::io);
  // The error names the folder that was to be made, blocker/Quorvel, and neither the database file
  // nor the blocker.
  EXPECT_EQ(store.error().path(), p.parent_path());
}

TEST(StoreOpen, UnwritablePlacesAreRefused) {
  TempDir tmp;
  auto locked = tmp.dir("locked");
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  auto unreadable = tmp / "unreadable/state.sqlite";
  // The store is a temporary that closes at the end of this statement, so the file exists and
  // nobody holds it when its mode drops to 0.
  ASSERT_TRUE(Store::open(unreadable));
  ASSERT_EQ(::chmod(unreadable.c_str(), 0), 0);
  // Permission bits don't bind a process with the DAC override capability, such as one run by
  // root, so the opens happen inside this helper. The outcome comes back as text and is compared
  // outside.
  auto seen = quorvel::testkit::run_without_dac_override([&] {
    std::string out;
    auto in_locked = Store::open(locked / "Quorvel/state.sqlite");
    out += in_locked ? "opened" : in_locked.error().message();
    out += "\n";
    auto no_access = Store::open(unreadable);
    out += no_access ? "opened" : no_access.error().message();
    return out;
  });
  // The two refusals come from different layers: making the folder fails as an I/O error with its
  // path, opening the existing file fails with SQLite's own message.
  EXPECT_EQ(seen, "I/O error at " + (locked / "Quorvel").string() + ": Permission denied (os error 13)\n" +
                      "state database error: unable to open database file");
}

// A journal this program may read but not write is refused at open, not at the first write a
// clean-up makes after it has begun: a read-only file, a current file in a folder where the
// write-ahead log can't be made, a read-only file that still needs its migrations.
TEST(StoreOpen, JournalThatCanOnlyBeReadIsRefusedAtOpen) {
  TempDir tmp;
  auto read_only_file = tmp / "file/state.sqlite";
  ASSERT_TRUE(Store::open(read_only_file));
  ASSERT_EQ(::chmod(read_only_file.c_str(), 0400), 0);
  auto in_locked_folder = tmp / "folder/state.sqlite";
  ASSERT_TRUE(Store::open(in_locked_folder));
  // The file itself stays writable here; it is the folder that refuses the new -wal and -shm
  // files.
  ASSERT_EQ(::chmod(in_locked_folder.parent_path().c_str(), 0500), 0);
  auto old_read_only = tmp / "old/state.sqlite";
  std::filesystem::create_directories(old_read_only.parent_path());
  make_fixture(old_read_only, 3);
  ASSERT_EQ(::chmod(old_read_only.c_str(), 0400), 0);

  auto seen = quorvel::testkit::run_without_dac_override([&] {
    std::string out;
    for (const auto& p : {read_only_file, in_locked_folder, old_read_only}) {
      auto store = Store::open(p);
      out += store ? "opened" : store.error().message();
      out += "\n";
    }
    return out;
  });
  // All three causes must give this one wording, which names the journal and ends with SQLite's
  // text for a write to a read-only database.
  auto refused = [](const std::filesystem::path& p) {
    return "state database error: the journal " + p.string() +
           " can only be read (attempt to write a readonly database)\n";
  };
  EXPECT_EQ(seen, refused(read_only_file) + refused(in_locked_folder) + refused(old_read_only));
  // The refusal came before a migration lock file was made next to the old journal.
  EXPECT_FALSE(std::filesystem::exists(old_read_only.string() + ".lock"));
  // SQLite falls back to reading when a file opened for writing is write-protected, so raw() can
  // still look at it. Version 3 shows that no migration ran.
  auto c = raw(old_read_only);
  EXPECT_EQ(one_integer(c, "PRAGMA user_version"), 3);
}

TEST(StoreOpen, FileThatIsNotADatabaseIsASqliteError) {
  TempDir tmp;
  // An empty file would count as a new database. These bytes lack the header string SQLite looks
  // for, so they don't.
  auto p = tmp.file("state.sqlite", std::string(4096, 'x'));
  auto store = Store::open(p);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), Error::Kind::sqlite);
  EXPECT_EQ(store.error().message(), "state database error: file is not a database");
}

TEST(StoreOpen, PathWithZeroByteIsASqliteError) {
  TempDir tmp;
  std::string name = (tmp / "state").string();
  // SQLite takes file names as C strings and would stop at the zero byte, opening "state" in place
  // of the name given. The test wants an error instead.
  name.push_back('\0');
  name += ".sqlite";
  auto store = Store::open(std::filesystem::path(name));
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), Error::Kind::sqlite);
}

// A name such as "file:x?mode=ro" would be a URI with options if handed to SQLite as it stands
// (this library is built to read URIs everywhere): read-only, or another file altogether.
TEST(StoreOpen, RelativeNameStartingWithFileIsNotAUri) {
  TempDir tmp;
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  // The name has to be relative to begin with "file:", so the test moves into the temporary
  // folder. Checks until the way back use EXPECT, not ASSERT, so that a failure doesn't leave
  // later tests in this folder.
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  {
    auto store = Store::open("file:home?mode=ro/Quorvel/state.sqlite");
    EXPECT_TRUE(store) << store.error().message();
    if (store) {
      // Opening alone would prove little: a read-only connection shows itself at the first write.
      EXPECT_TRUE(store->create_batch()) << "opened read-only";
    }
  }
  ASSERT_EQ(::chdir(old_cwd), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp / "file:home?mode=ro/Quorvel/state.sqlite"));
  // "home" is the file a URI reading would have produced, with everything after the question mark
  // taken as options.
  EXPECT_FALSE(std::filesystem::exists(tmp / "home"));
}

TEST(StoreOpen, OlderFixturesAreMigratedToTheCurrentSchema) {
  // Version 0 has no tables at all. Version 6 has them all but lacks the three lookup indexes that
  // the open adds outside the migrations.
  for (int v : {0, 2, 3, 6}) {
    SCOPED_TRACE("version " + std::to_string(v));
    TempDir tmp;
    auto p = tmp / "state.sqlite";
    make_fixture(p, v);
    if (v >= 2) {
      auto c = raw(p);
      // Only created_at is given, so the other columns must come from their defaults, here or when
      // a later migration adds them. As the first row it gets id 1, which batch_info(1) asks for
      // below.
      ASSERT_TRUE(c.exec("INSERT INTO batches (created_at) VALUES (1000)"));
    }
    auto store = Store::open(p);
    ASSERT_TRUE(store) << store.error().message();
    expect_current_schema(p);
    if (v >= 2) {
      auto info = store->batch_info(1);
      ASSERT_TRUE(info && info->has_value());
      EXPECT_EQ((*info)->source, "manual");
      EXPECT_EQ((*info)->acknowledged_at, std::nullopt);
      auto spaces = store->batch_spaces();
      ASSERT_TRUE(spaces);
      // The old batch has no space_json, so it contributes no entry.
      EXPECT_TRUE(spaces->empty());
    }
  }
}

TEST(StoreOpen, CurrentFileIsLeftAsItIs) {
  TempDir tmp;
  auto p = tmp / "state.sqlite";
  ASSERT_TRUE(Store::open(p));
  std::vector<std::string> before;
  {
    auto c = raw(p);
    before = strings(c, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name");
  }
  auto again = Store::open(p);
  ASSERT_TRUE(again);
  auto c = raw(p);
  EXPECT_EQ(strings(c, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name"), before);
  EXPECT_EQ(one_integer(c, "PRAGMA user_version"), 6);
}

// The journal's lookup indexes are made on open without a new schema version, whatever path
// the file takes there: a file that has some of them already (made by this program at an
// earlier version), or all of them, opens and ends with the current schema.
TEST(StoreOpen, FilesHoldingTheJournalIndexesOpenAtEveryVersion) {
  const char* const kIndexSql[] = {
      "CREATE INDEX operation_events_operation ON operation_events(operation_id)",
      "CREATE INDEX operations_status ON operations(status)",
      "CREATE INDEX operations_batch ON operations(batch_id)",  // needs version 2
  };
  for (int v : {1, 2, 3, 5, 6}) {
    SCOPED_TRACE("version " + std::to_string(v));
    TempDir tmp;
    auto p = tmp / "state.sqlite";
    make_fixture(p, v);
    {
      auto c = raw(p);
      for (const char* sql : kIndexSql) {
        // At version 1 operations has no batch_id column yet and this statement would fail. That
        // file starts with two of the indexes, and the open has to add the third after migrating.
        if (v < 2 && std::string(sql).find("batch_id") != std::string::npos) continue;
        ASSERT_TRUE(c.exec(sql)) << sql;
      }
    }
    auto store = Store::open(p);
    ASSERT_TRUE(store) << store.error().message();
    expect_current_schema(p);
  }
}

// A current file is only read at open: it neither waits for the migration lock nor takes a write
// lock, so a program holding either (a migrating one, a long clean-up) doesn't stop the open.
TEST(StoreOpen, CurrentFileOpensWithoutLocking) {
  TempDir tmp;
  auto p = tmp / "state.sqlite";
  ASSERT_TRUE(Store::open(p));
  // The first open left this file behind; it is the lock that migrating programs queue on.
  auto side = p.string() + ".lock";
  EXPECT_EQ(mode_of(side), 0600u);
  int held = ::open(side.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock belongs to the open file description. The child inherits this one, but if Store::open
  // opened the lock file afresh and asked for the lock, it would still wait.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto writer = raw(p);
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The read proves the store usable, not merely opened. The child leaves by _exit, so that its
    // copy of TempDir doesn't delete the folder under the parent.
    auto store = Store::open(p);
    ::_exit(store && store->recent_operations(1) ? 0 : 1);
  }
  // A watchdog, not a time limit on the open: a child stuck behind either lock would never end.
  int status = 0;
  pid_t done = 0;
  // waitpid returns 0 while the child runs, so this polls up to 3000 times with 10 ms between,
  // about 30 seconds in all.
  for (int i = 0; i < 3000 && done == 0; ++i) {
    done = ::waitpid(pid, &status, WNOHANG);
    if (done == 0) ::usleep(10'000);
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "the open waited for a lock";
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ASSERT_TRUE(writer.exec("ROLLBACK"));
  ::close(held);
}

TEST(StoreOpen, NewerFileIsRefusedAndNotChanged) {
  TempDir tmp;
  auto p = tmp / "state.sqlite";
  make_fixture(p, 6);
  {
    auto c = raw(p);
    ASSERT_TRUE(c.exec("PRAGMA user_version = 7"));
  }
  auto store = Store::open(p);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), Error::Kind::invalid_state);
  EXPECT_EQ(store.error().message(),
            "invalid state: the state database was made by a newer Quorvel (version 7, this one knows 6); "
            "update Quorvel");
  auto c = raw(p);
  EXPECT_EQ(one_integer(c, "PRAGMA user_version"), 7);
  // The three are the indexes the migrations make. An open that went on would have added the three
  // journal indexes and given 6.
  EXPECT_EQ(one_integer(c, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), 3)
      << "no index added";
}

TEST(StoreOpen, NegativeVersionCountsAsZero) {
  {
    SCOPED_TRACE("empty file: every migration runs");
    TempDir tmp;
    auto p = tmp / "state.sqlite";
    {
      auto c = raw(p);
      // This creates a file with a negative version and no tables, so starting from migration 1
      // succeeds.
      ASSERT_TRUE(c.exec("PRAGMA user_version = -3"));
    }
    auto store = Store::open(p);
    ASSERT_TRUE(store) << store.error().message();
    expect_current_schema(p);
  }
  {
    SCOPED_TRACE("file with the tables: the first migration fails, nothing changes");
    TempDir tmp;
    auto p = tmp / "state.sqlite";
    make_fixture(p, 6);
    {
      auto c = raw(p);
      ASSERT_TRUE(c.exec("PRAGMA user_version = -1"));
    }
    auto store = Store::open(p);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message(), "state database error: table scans already exists");
    auto c = raw(p);
    // Still -1 and not 0: the failed open didn't even tidy up the version number.
    EXPECT_EQ(one_integer(c, "PRAGMA user_version"), -1);
    EXPECT_EQ(one_integer(c, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), 10);
  }
}

TEST(StoreOpen, FailedMigrationIsRolledBackAndEarlierOnesStay) {
  TempDir tmp;
  auto p = tmp / "state.sqlite";
  make_fixture(p, 3);
  {
    // Something already holds the name migration 6 wants.
    auto c = raw(p);
    // Migrations 4 and 5 can run on this file and only 6 meets the obstacle.
    ASSERT_TRUE(c.exec("CREATE TABLE usage_files (x INTEGER)"));
  }
  auto store = Store::open(p);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message(), "state database error: table usage_files already exists");
  auto c = raw(p);
  // Version 5 shows that each migration commits along with its own number; one transaction around
  // all of them would have fallen back to 3.
  EXPECT_EQ(one_integer(c, "PRAGMA user_version"), 5);
  EXPECT_EQ(columns(c, "batches").size(), 5u);
  EXPECT_EQ(columns(c, "usage_files"), std::vector<std::string>{"x|INTEGER|0||0"});
}

TEST(StoreOpen, ForeignKeysAreOnAndCascade) {
  TempDir tmp;
  auto p = tmp / "state.sqlite";
  auto store = Store::open(p);
  ASSERT_TRUE(store);
  Snapshot s{.at = 1, .scope_json = "{}", .free_bytes = std::nullopt,
             .items = {{"a", "cache", std::nullopt, std::nullopt, 5}, {"b", "cache", std::nullopt, std::nullopt, 6}}};
  auto id = store->record_snapshot(s);
  ASSERT_TRUE(id);
  // The store's own connection deletes (a raw connection would have foreign keys off).
  EXPECT_EQ(store->thin_snapshots(1 + 400LL * 86'400'000).value_or(99), 0u);
  auto added = store->record_snapshot(s);  // same slot, newer id: the first goes
  ASSERT_TRUE(added);
  EXPECT_EQ(store->thin_snapshots(1 + 400LL * 86'400'000).value_or(99), 1u);
  auto c = raw(p);
  // Deleting the first snapshot took its two items along through the cascade, and the two left
  // belong to the second.
  EXPECT_EQ(one_integer(c, "SELECT count(*) FROM snapshot_items WHERE snapshot_id = " + std::to_string(*id)), 0);
  EXPECT_EQ(one_integer(c, "SELECT count(*) FROM snapshot_items"), 2);

  // No operation 12345 exists, so this insert is refused only if the store's connection enforces
  // foreign keys.
  auto event = store->append_event(12345, "orphan", Json(nullptr));
  ASSERT_FALSE(event);
  EXPECT_EQ(event.error().message(), "state database error: FOREIGN KEY constraint failed");
}

// Two programs that find no journal and open it at the same moment both end with a usable,
// fully migrated file; neither trips over the other's migration.
TEST(StoreOpen, ProcessesOpeningANewFileAtOnceBothSucceed) {
  // The outcome depends on timing, so the race is run eight times, each on a fresh folder.
  for (int round = 0; round < 8; ++round) {
    TempDir tmp;
    auto p = tmp / "Quorvel/state.sqlite";
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> kids;
    for (int k = 0; k < 3; ++k) {
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(go[1]);
        // Each child first closes its copy of the write end. While any copy is open, read sees no
        // end of file and would block for good.
        char b;
        (void)!::read(go[0], &b, 1);  // wait for the start: all children go together
        auto store = Store::open(p);
        if (!store) {
          fprintf(stderr, "open: %s\n", store.error().message().c_str());
          ::_exit(1);
        }
        // Exit status 2 marks a failed write and 1 a failed open, so the parent's message tells
        // them apart.
        auto batch = store->create_batch_from("child");
        ::_exit(batch ? 0 : 2);
      }
      kids.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);  // end of file releases every child at once
    for (pid_t pid : kids) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << " status " << status;
    }
    expect_current_schema(p);
    auto c = raw(p);
    // One batch per child: no write was lost to another child's migration.
    EXPECT_EQ(one_integer(c, "SELECT count(*) FROM batches"), 3);
  }
}

TEST(StateText, KindsAndStatusesAreStoredAsTheirBareNames) {
  // These two literals pin the spelling itself. The loops below only hold to_text to json_name and
  // would not notice both changing together.
  EXPECT_EQ(state::to_text(OperationStatus::partially_failed).value_or(""), "partially_failed");
  EXPECT_EQ(state::to_text(OperationKind::restore_from_trash).value_or(""), "restore_from_trash");
  for (auto k : kOperationKinds) EXPECT_EQ(state::to_text(k).value_or(""), json_name(k));
  for (auto s : kOperationStatuses) EXPECT_EQ(state::to_text(s).value_or(""), json_name(s));
}
