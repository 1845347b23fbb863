/*
 * Checks how OpenCode's data folder and databases are found, opened and read. The fixture gives
 * each test a temporary home and a Context made from it; tests then set environment variables or
 * write small SQLite files through Db and compare what the lookups return. The data flows from
 * path lookup (data_dir, main_database, databases) to opencode::open_read_only, and from there to
 * queries on single tables. OpenCode::parents and opencode::probe run that whole path at once.
 * Files that are absent, foreign, locked away or oddly typed must give empty results and must not
 * be created or changed.
 */
#include "quorvel/adapters/opencode.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "testkit.h"

namespace quorvel::adapters {
namespace opencode_test {

namespace fs = std::filesystem;
using testkit::TempDir;
using testkit::TempHome;

// A database written through SQLite's own interface, as OpenCode would.
class Db {
 public:
  explicit Db(const fs::path& path) {
    // sqlite3_open creates a missing file, so making a Db is enough to put a database on disk. The
    // path must lie in an existing folder, which db_file sees to.
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
  }
  ~Db() { sqlite3_close(db_); }
  // Returns the object itself so that statements can be chained. A temporary Db closes at the end
  // of its full statement, so a reader opened on the next line finds no writer left.
  Db& exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
    // SQLite allocates the message and it has to go back through sqlite3_free, which accepts null
    // when there was no error.
    sqlite3_free(error);
    return *this;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The INSERT statements for this table give values by position, so a changed column order would
// put them in the wrong fields. SessionTableAcrossSchemas also compares the names in this order.
constexpr const char* kSchemaV2 =
    "CREATE TABLE session_v2 (id TEXT PRIMARY KEY, directory TEXT, parent_id TEXT, version TEXT, "
    "time_created INTEGER);";
// Has no parent_id, version or time_created, so it also serves the tests where those columns are
// absent.
constexpr const char* kSchemaOld = "CREATE TABLE session (id TEXT PRIMARY KEY, directory TEXT);";

class OpenCodeTest : public ::testing::Test {
 protected:
  OpenCodeTest() : context_(Context::for_home(home_.home())) {}
  fs::path data() const { return home_ / ".local/share/opencode"; }
  // Creates the data folder as a side effect. MissingMainDatabaseIsListedButNeverCreated therefore
  // uses data() instead, as it checks that the folder does not appear.
  fs::path db_file(const std::string& name) {
    fs::create_directories(data());
    return data() / name;
  }
  // Must stay declared before context_: members are initialized in declaration order and context_
  // is built from home_.
  TempHome home_;
  Context context_;
};

TEST_F(OpenCodeTest, DataFolderAndMainDatabase) {
  EXPECT_EQ(OpenCode::data_dir(context_), data());
  // A relative XDG_DATA_HOME is ignored and the default under the home stays in force; an absolute
  // one is used with "opencode" appended.
  context_.env["XDG_DATA_HOME"] = "relative/share";
  EXPECT_EQ(OpenCode::data_dir(context_), data());
  context_.env["XDG_DATA_HOME"] = "/xdg";
  EXPECT_EQ(OpenCode::data_dir(context_), fs::path("/xdg/opencode"));
  context_.env.erase("XDG_DATA_HOME");

  struct Case {
    // nullopt stands for an unset variable, which is a different case from an empty one.
    std::optional<std::string> value;
    std::optional<fs::path> main;
  };
  // Unset and empty both give the default name. A bare name lands in the data folder, an absolute
  // path is kept as it is, and ":memory:" has no file, so there is no main database.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, data() / "opencode.db"},
           {"", data() / "opencode.db"},
           {":memory:", std::nullopt},
           {"other.db", data() / "other.db"},
           {"/x/y.db", fs::path("/x/y.db")},
       }) {
    // context_ keeps its environment between rounds, so the unset case has to erase what an
    // earlier round may have left.
    if (c.value) context_.env["OPENCODE_DB"] = *c.value;
    else context_.env.erase("OPENCODE_DB");
    EXPECT_EQ(OpenCode::main_database(context_), c.main) << c.value.value_or("(unset)");
  }
}

TEST_F(OpenCodeTest, DatabaseListMainFirstThenChannelsSorted) {
  // Three of these names must be passed over: "opencode-.db" has nothing after the dash,
  // "opencode-x.db.bak" ends differently, and the last is not valid UTF-8.
  for (const char* name : {"opencode.db", "opencode-beta.db", "opencode-alpha.db", "opencode-.db",
                           "opencode-x.db.bak", "opencode-\xff.db"}) {
    testkit::write_file(db_file(name), "");
  }
  // The name fits the pattern, but a folder is not a database file.
  fs::create_directories(data() / "opencode-folder.db");
  // A link to a regular file counts as an entry of its own, even though its target is listed too.
  home_.root().symlink("Users/me/.local/share/opencode/opencode-link.db", data() / "opencode-beta.db");
  // The main database has to be placed first on purpose: '-' sorts before '.', so a plain sort
  // would put "opencode-alpha.db" ahead of "opencode.db".
  EXPECT_EQ(OpenCode::databases(context_),
            (std::vector<fs::path>{data() / "opencode.db", data() / "opencode-alpha.db", data() / "opencode-beta.db",
                                   data() / "opencode-link.db"}));
  // A set OPENCODE_DB replaces the whole list, so the channel databases still in the folder are no
  // longer returned.
  context_.env["OPENCODE_DB"] = "/x/y.db";
  EXPECT_EQ(OpenCode::databases(context_), std::vector<fs::path>{"/x/y.db"});
  context_.env["OPENCODE_DB"] = ":memory:";
  EXPECT_TRUE(OpenCode::databases(context_).empty());
}

TEST_F(OpenCodeTest, MissingMainDatabaseIsListedButNeverCreated) {
  // The main path is listed without a check that it exists, so each reader below has to cope with
  // a missing file.
  EXPECT_EQ(OpenCode::databases(context_), std::vector<fs::path>{data() / "opencode.db"});
  EXPECT_FALSE(opencode::open_read_only(data() / "opencode.db"));
  EXPECT_TRUE(OpenCode::parents(context_).empty());
  EXPECT_TRUE(opencode::probe(context_).empty());
  EXPECT_FALSE(fs::exists(data() / "opencode.db"));
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(OpenCodeTest, SessionTableAcrossSchemas) {
  auto v2 = db_file("v2.db");
  Db(v2).exec(kSchemaV2);
  auto old = db_file("old.db");
  Db(old).exec(kSchemaOld);
  // A session_v2 without "directory" doesn't count; the older table does.
  auto mixed = db_file("mixed.db");
  Db(mixed).exec("CREATE TABLE session_v2 (id TEXT);").exec(kSchemaOld);
  auto none = db_file("none.db");
  // The right column under the wrong table name is not enough.
  Db(none).exec("CREATE TABLE other (id TEXT, directory TEXT);");
  struct Case {
    fs::path db;
    std::optional<std::string> table;
  };
  for (const Case& c : std::vector<Case>{{v2, "session_v2"}, {old, "session"}, {mixed, "session"}, {none, std::nullopt}}) {
    auto db = opencode::open_read_only(c.db);
    // Stops here on failure, because the next line dereferences the connection.
    ASSERT_TRUE(db) << c.db;
    EXPECT_EQ(opencode::session_table(*db), c.table) << c.db;
  }
  auto db = opencode::open_read_only(v2);
  EXPECT_EQ(opencode::columns(*db, "session_v2"),
            (std::vector<std::string>{"id", "directory", "parent_id", "version", "time_created"}));
  EXPECT_TRUE(opencode::columns(*db, "missing").empty());
  // A name is an identifier, never SQL.
  EXPECT_TRUE(opencode::columns(*db, "session_v2); DROP TABLE session_v2; --").empty());
  // Five columns still being there shows that the DROP in the name above did not run.
  EXPECT_EQ(opencode::columns(*db, "session_v2").size(), 5u);
}

TEST_F(OpenCodeTest, NewestVersionSkipsEmptyVersions) {
  auto p = db_file("opencode.db");
  // By time alone 'b' (900) and 'd' (800) come first, but their versions are empty and NULL. Of
  // the rest, 'c' at 500 beats 'a' at 100, so the answer is 0.4.0.
  Db(p).exec(kSchemaV2).exec(
      "INSERT INTO session_v2 VALUES ('a','/w',NULL,'0.3.1',100),('b','/w',NULL,'',900),"
      "('c','/w',NULL,'0.4.0',500),('d','/w',NULL,NULL,800);");
  auto db = opencode::open_read_only(p);
  EXPECT_EQ(opencode::newest_version(*db, "session_v2"), (std::pair<std::int64_t, std::string>{500, "0.4.0"}));
  // The connection holds its read lock until it closes: a writer waits for that.
  db.reset();
  // Empties the three versions that were not NULL; 'd' stays NULL, so no row has a usable version.
  Db(p).exec("UPDATE session_v2 SET version = '' WHERE version IS NOT NULL;");
  db = opencode::open_read_only(p);
  EXPECT_FALSE(opencode::newest_version(*db, "session_v2"));
}

TEST_F(OpenCodeTest, NewestVersionNeedsBothColumnsAndTypedValues) {
  auto p = db_file("opencode.db");
  Db(p).exec(kSchemaOld).exec("INSERT INTO session VALUES ('a','/w');");
  auto db = opencode::open_read_only(p);
  EXPECT_FALSE(opencode::newest_version(*db, "session"));
  auto q = db_file("typed.db");
  // SQLite keeps text that does not look like a number as text even in an INTEGER column, so this
  // row's time is not an integer and the row gives no version.
  Db(q).exec(kSchemaV2).exec("INSERT INTO session_v2 VALUES ('a','/w',NULL,'1.0','yesterday');");
  auto typed = opencode::open_read_only(q);
  EXPECT_FALSE(opencode::newest_version(*typed, "session_v2"));
  auto r = db_file("numeric.db");
  // x'32' is a blob literal, and a TEXT column stores blobs unchanged. The version is therefore
  // not text and is not accepted.
  Db(r).exec(kSchemaV2).exec("INSERT INTO session_v2 VALUES ('a','/w',NULL,x'32',5);");
  auto numeric = opencode::open_read_only(r);
  EXPECT_FALSE(opencode::newest_version(*numeric, "session_v2"));
}

// The databases are read in list order: main, alpha, beta. 'child' gets p1 from main, alpha has no
// parent column and leaves that alone, and beta replaces it with p2. 'top' has a NULL parent and
// 'odd' a blob, so neither gets an entry.
TEST_F(OpenCodeTest, ParentsLaterDatabaseWins) {
  Db(db_file("opencode.db"))
      .exec(kSchemaV2)
      .exec("INSERT INTO session_v2 VALUES ('child','/w','p1',NULL,1),('top','/w',NULL,NULL,1),"
            "('only-main','/w','p0',NULL,1),('odd','/w',x'37',NULL,1);");
  Db(db_file("opencode-beta.db"))
      .exec(kSchemaV2)
      .exec("INSERT INTO session_v2 VALUES ('child','/w','p2',NULL,1);");
  Db(db_file("opencode-alpha.db")).exec(kSchemaOld).exec("INSERT INTO session VALUES ('child','/w');");
  EXPECT_EQ(OpenCode::parents(context_), (SessionParents{{"child", "p2"}, {"only-main", "p0"}}));
  EXPECT_EQ(opencode::parents_in(data() / "opencode.db"), (SessionParents{{"child", "p1"}, {"only-main", "p0"}}));
  EXPECT_TRUE(opencode::parents_in(data() / "opencode-alpha.db").empty());  // no parent_id column
}

TEST_F(OpenCodeTest, NonDatabaseFilesGiveNothing) {
  auto text = db_file("opencode.db");
  testkit::write_file(text, "this is not a database, just text that is long enough to have a header");
  // Opening a fifo for reading normally waits for a writer, so code that tried to open this one
  // could hang the test.
  ASSERT_EQ(::mkfifo(db_file("opencode-fifo.db").c_str(), 0600), 0);
  home_.root().symlink("Users/me/.local/share/opencode/opencode-zero.db", "/dev/zero");
  EXPECT_TRUE(OpenCode::parents(context_).empty());
  auto probes = opencode::probe(context_);
  ASSERT_EQ(probes.size(), 1u);  // the fifo and the device are not files
  EXPECT_EQ(probes[0].path, text);
  // Both outcomes are accepted: SQLite may open a file without reading its header and find out
  // only at the first query that it is no database.
  if (probes[0].connection) {
    EXPECT_TRUE(opencode::columns(*probes[0].connection, "session").empty());
  }
  EXPECT_FALSE(probes[0].table);
  EXPECT_FALSE(opencode::open_read_only(data() / "opencode-fifo.db"));
  // The explicit length keeps the zero byte inside the path. Passed on as a C string it would be
  // cut to "/tmp/x", a different file, so the open must fail.
  EXPECT_FALSE(opencode::open_read_only(std::string("/tmp/x\0y", 8)));
}

TEST_F(OpenCodeTest, ReadsAWalDatabaseWithoutWritingIt) {
  auto p = db_file("opencode.db");
  // Named rather than temporary, so that it stays open to the end of the test. Closing the last
  // connection would move the log into the main file and delete the log.
  Db writer(p);
  writer.exec("PRAGMA journal_mode=WAL;").exec(kSchemaV2).exec(
      "INSERT INTO session_v2 VALUES ('c','/w','p','1.2.0',10);");
  // The rows live in the write-ahead log while the writer stays open.
  ASSERT_TRUE(fs::exists(data() / "opencode.db-wal"));
  auto main_size = fs::file_size(p);
  auto probes = opencode::probe(context_);
  ASSERT_EQ(probes.size(), 1u);
  ASSERT_TRUE(probes[0].connection);
  EXPECT_EQ(probes[0].table, "session_v2");
  EXPECT_EQ(opencode::newest_version(*probes[0].connection, "session_v2"),
            (std::pair<std::int64_t, std::string>{10, "1.2.0"}));
  EXPECT_EQ(OpenCode::parents(context_), (SessionParents{{"c", "p"}}));
  // A reader never writes: it can't insert, and the main file is unchanged.
  EXPECT_FALSE(probes[0].connection->exec("INSERT INTO session_v2 VALUES ('x','/w',NULL,'9',1)"));
  EXPECT_EQ(fs::file_size(p), main_size);
}

TEST_F(OpenCodeTest, ProbeKeepsAFileThatDoesNotOpen) {
  auto p = db_file("opencode.db");
  Db(p).exec(kSchemaOld);
  ::chmod(p.c_str(), 0);
  // Mode 0 does not stop a process that may override file permissions, such as one run by root,
  // hence the helper. The lambda reports through a string, so a failure also tells which step went
  // wrong.
  std::string result = testkit::run_without_dac_override([&] {
    auto probes = opencode::probe(context_);
    if (probes.size() != 1) return std::string("probes: ") + std::to_string(probes.size());
    if (probes[0].connection || probes[0].table) return std::string("opened");
    return std::string("ok");
  });
  EXPECT_EQ(result, "ok");
}

}  // namespace
}  // namespace quorvel::adapters
