/*
 * Runs the OpenCode adapter against a temporary home folder filled with real SQLite files. Each
 * test writes databases, folders or FIFOs under .local/share/opencode, then calls the adapter with
 * a context made for that home and compares the installation, stores, sessions or attribution it
 * gets back. Much of the weight is on bad input: foreign files and absent tables are passed over,
 * while wrongly typed values, locks and cancellation fail the sessions call. Other tests make sure
 * that reading works beside a live writer and leaves the folder as it was. The last test covers
 * the order of the default adapter list.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "held_database.h"
#include "quorvel/adapters/opencode.h"
#include "testkit.h"

namespace quorvel::adapters {
namespace opencode_adapter_test {

namespace fs = std::filesystem;
using core::AgentKind;
using testkit::TempHome;

// A database written through SQLite's own interface, as OpenCode would.
class Db {
 public:
  // Opening creates the file if it is missing. Used as a temporary, the connection closes at the
  // end of the statement, so the adapter then meets a database nobody holds.
  explicit Db(const fs::path& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK); }
  ~Db() { sqlite3_close(db_); }
  // Returns the object so that schema and rows chain on one connection, which a temporary keeps
  // open until the whole statement ends.
  Db& exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
    // SQLite allocates the message, so it has to be released with sqlite3_free, and only after the
    // check above has printed it. Freeing null does nothing.
    sqlite3_free(error);
    return *this;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The inserts below give values by position: id, directory, version, created, updated, archived.
// Changing the column order here changes the meaning of every such row.
constexpr const char* kSchemaV2 =
    "CREATE TABLE session_v2 (id TEXT PRIMARY KEY, directory TEXT, version TEXT, time_created INTEGER, "
    "time_updated INTEGER, time_archived INTEGER);";
// An older table: no time_archived, columns in another order.
constexpr const char* kSchemaOld =
    "CREATE TABLE session (time_updated INTEGER, id TEXT PRIMARY KEY, time_created INTEGER, directory TEXT, "
    "version TEXT);";

class OpenCodeAdapterTest : public ::testing::Test {
 protected:
  // The context is built from the home folder, so home_ must stay declared before context_:
  // members are initialised in the order of their declaration.
  OpenCodeAdapterTest() : context_(Context::for_home(home_.home())) {}
  fs::path data() const { return home_ / ".local/share/opencode"; }
  // Creates the data folder as a side effect. A test that needs the folder absent has to do that
  // part before its first call.
  fs::path db_file(const std::string& name) const {
    fs::create_directories(data());
    return data() / name;
  }
  // For tests that look sessions up by id. A failed call is recorded as a test failure and gives
  // an empty map, and of two sessions with the same id the later one stays, so counts of
  // duplicates need the plain list.
  std::map<std::string, core::Session> sessions_by_id() const {
    auto result = opencode_.sessions(context_, core::CancellationToken());
    EXPECT_TRUE(result) << result.error().message();
    std::map<std::string, core::Session> by_id;
    if (result) {
      for (const core::Session& s : *result) by_id[s.id] = s;
    }
    return by_id;
  }

  TempHome home_;
  Context context_;
  OpenCode opencode_;
};

TEST_F(OpenCodeAdapterTest, DetectNeedsTheDataFolder) {
  // Without the data folder there is no installation at all, which differs from one that is found
  // but not verified.
  EXPECT_EQ(opencode_.detect(context_), std::nullopt);
  fs::create_directories(data());
  // The main database named but missing: installed, no version, and (it was once "verified")
  // no file shows the format.
  EXPECT_EQ(opencode_.detect(context_), (core::AgentInstallation{data(), std::nullopt, AgentKind::open_code(), false}));
  // Detecting must not bring the database into being, as opening it with SQLite's default flags
  // would.
  EXPECT_FALSE(fs::exists(data() / "opencode.db"));
  // A FIFO named like the database is no file of the format either.
  ASSERT_EQ(::mkfifo(db_file("opencode.db").c_str(), 0600), 0);
  EXPECT_FALSE(opencode_.detect(context_)->verified);
}

TEST_F(OpenCodeAdapterTest, DetectVersionFromTheNewestSessionOfAllDatabases) {
  // The creation time decides, not the last update. Session 'b' is the newest with 900 but has an
  // empty version and is passed over, which leaves 'a' with 100 and, from the beta file, 'c' with
  // 100. Going by updates, 'a' would beat 'c' by 100 to 1.
  Db(db_file("opencode.db")).exec(kSchemaV2).exec(
      "INSERT INTO session_v2 VALUES ('a','/w','1.0.0',100,100,NULL),('b','/w','',900,900,NULL);");
  Db(db_file("opencode-beta.db")).exec(kSchemaV2).exec("INSERT INTO session_v2 VALUES ('c','/w','1.1.0-beta',100,1,NULL);");
  // A tie: the later database in the list wins.
  EXPECT_EQ(opencode_.detect(context_)->version, "1.1.0-beta");
  // Created at 101, one past the tie, so the main database wins although its file comes first in
  // the list and the row's update time is only 1.
  Db(db_file("opencode.db")).exec("INSERT INTO session_v2 VALUES ('d','/w','1.0.1',101,1,NULL);");
  auto found = opencode_.detect(context_);
  EXPECT_EQ(found->version, "1.0.1");
  EXPECT_TRUE(found->verified);
}

TEST_F(OpenCodeAdapterTest, DetectUnverifiedByANonDatabaseOrAMissingTable) {
  Db(db_file("opencode.db")).exec(kSchemaV2).exec("INSERT INTO session_v2 VALUES ('a','/w','1.0.0',1,1,NULL);");
  // One unreadable file takes away `verified` for the whole installation, but the version is still
  // taken from the database that can be read.
  testkit::write_file(db_file("opencode-text.db"), "not a database, only text long enough to fill a header page");
  auto found = opencode_.detect(context_);
  EXPECT_FALSE(found->verified);
  EXPECT_EQ(found->version, "1.0.0");
  // Each bad file is removed before the next is added, so every result has a single cause.
  fs::remove(data() / "opencode-text.db");
  // The table exists here but has no column besides id, and that is not accepted as the format
  // either.
  Db(db_file("opencode-other.db")).exec("CREATE TABLE session (id TEXT);");
  EXPECT_FALSE(opencode_.detect(context_)->verified);
  fs::remove(data() / "opencode-other.db");
  // A FIFO named like a database is not a file at all and changes nothing.
  ASSERT_EQ(::mkfifo(db_file("opencode-fifo.db").c_str(), 0600), 0);
  EXPECT_TRUE(opencode_.detect(context_)->verified);
}

// The main database and its journals are listed though only the beta file exists, so a file that
// appears later is already covered. Channel databases are listed when found on disk, each followed
// by its -wal and -shm names.
TEST_F(OpenCodeAdapterTest, ProtectedPathsWithJournalsWhetherOrNotTheyExist) {
  fs::create_directories(data());
  Db(db_file("opencode-beta.db")).exec(kSchemaV2);
  EXPECT_EQ(opencode_.protected_paths(context_),
            (std::vector<ProtectedPath>{
                {data() / "auth.json", "OpenCode credentials"},
                {data() / "mcp-auth.json", "OpenCode MCP credentials"},
                {data() / "opencode.db", "OpenCode sessions database"},
                {data() / "opencode.db-wal", "OpenCode database journal"},
                {data() / "opencode.db-shm", "OpenCode database journal"},
                {data() / "opencode-beta.db", "OpenCode sessions database"},
                {data() / "opencode-beta.db-wal", "OpenCode database journal"},
                {data() / "opencode-beta.db-shm", "OpenCode database journal"},
            }));
  // With an in-memory database named in the environment no database file is listed, not even the
  // beta file on disk. Eight entries shrink to the two credential files.
  context_.env["OPENCODE_DB"] = ":memory:";
  EXPECT_EQ(opencode_.protected_paths(context_).size(), 2u);
}

TEST_F(OpenCodeAdapterTest, StoresWithTheChannelLabel) {
  Db(db_file("opencode.db")).exec(kSchemaV2);
  Db(db_file("opencode-beta.db")).exec(kSchemaV2);
  Db(db_file("opencode-.db")).exec(kSchemaV2);  // not a channel file: not listed at all
  // Stores are reported only for paths that exist, so every folder has to be made before the call.
  for (const char* rel : {"snapshot", "storage", "log", "tool-output", "worktree"}) fs::create_directories(data() / rel);
  fs::create_directories(home_ / ".cache/opencode");
  std::vector<StoreLocation> stores = opencode_.stores(context_);
  // Both databases share this policy. The expected list also fixes the order: databases first,
  // then the folders under the data folder, then the cache.
  auto db_policy = CleanupPolicy::official_only({"opencode", "session", "delete"},
                                                "Use `opencode session delete <id>`; the file never shrinks on its own");
  const auto oc = AgentKind::open_code();
  EXPECT_EQ(stores, (std::vector<StoreLocation>{
                        {data() / "opencode.db", "Sessions database", db_policy, oc, StoreCategory::database},
                        {data() / "opencode-beta.db", "Sessions database (beta channel)", db_policy, oc,
                         StoreCategory::database},
                        {data() / "snapshot", "Undo snapshots",
                         CleanupPolicy::candidate("Shadow git repos; orphaned when projects or worktrees disappear"),
                         oc, StoreCategory::snapshots},
                        {data() / "storage", "Pre-1.2 JSON session storage",
                         CleanupPolicy::candidate("Copied into SQLite during migration and never deleted"), oc,
                         StoreCategory::legacy},
                        {data() / "log", "Logs", CleanupPolicy::candidate("Single append-only log without rotation"), oc,
                         StoreCategory::logs},
                        {data() / "tool-output", "Tool output",
                         CleanupPolicy::agent_managed("Deleted after 7 days while OpenCode runs"), oc,
                         StoreCategory::cache},
                        {data() / "worktree", "OpenCode worktrees",
                         CleanupPolicy::official_only({}, "Remove from the OpenCode app; it has no automatic expiry"),
                         oc, StoreCategory::worktrees},
                        {home_ / ".cache/opencode", "Cache", CleanupPolicy::candidate("Documented as safe to delete"), oc,
                         StoreCategory::cache},
                    }));
}

TEST_F(OpenCodeAdapterTest, StoresThatDoNotExistAreDropped) {
  EXPECT_TRUE(opencode_.stores(context_).empty());
  testkit::TempDir xdg;
  // XDG_CACHE_HOME replaces ~/.cache as the parent, so the store is found outside the temporary
  // home.
  context_.env["XDG_CACHE_HOME"] = xdg.path().string();
  fs::create_directories(xdg / "opencode");
  fs::create_directories(data());
  fs::create_symlink("/nonexistent", data() / "log");  // dangling: does not exist
  std::vector<StoreLocation> stores = opencode_.stores(context_);
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores[0].path, xdg / "opencode");
  // A relative value is not used. The default ~/.cache/opencode does not exist here, so nothing
  // remains to be listed.
  context_.env["XDG_CACHE_HOME"] = "relative";
  EXPECT_TRUE(opencode_.stores(context_).empty());
}

TEST_F(OpenCodeAdapterTest, SessionsFromBothSchemas) {
  // Three rows from full to bare: 'a' has all but an archive time, 'b' has empty texts and an
  // archive time of 400, and 'c' has nothing but its id, which is still enough for a session.
  Db(db_file("opencode.db"))
      .exec(kSchemaV2)
      .exec("INSERT INTO session_v2 VALUES ('a','/w/app','1.2.0',100,200,NULL),('b','','',300,NULL,400),"
            "('c',NULL,NULL,NULL,NULL,NULL);");
  // Values follow the older column order, so 20 is the update and 10 the creation time. Session
  // 'd' must come back as started at 10 and last active at 20, which fails if columns are read by
  // position.
  Db(db_file("opencode-beta.db")).exec(kSchemaOld).exec("INSERT INTO session VALUES (20,'d',10,'/w/old','0.9');");
  auto result = opencode_.sessions(context_, core::CancellationToken());
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(result->size(), 4u);
  // Database after database.
  EXPECT_EQ(result->back().id, "d");

  auto by_id = sessions_by_id();
  EXPECT_EQ(by_id.at("a"), (core::Session{100, 200, "a", data() / "opencode.db", fs::path("/w/app"), std::nullopt,
                                          "1.2.0", AgentKind::open_code(), 0, false}));
  const core::Session& b = by_id.at("b");  // empty directory and version read as none
  EXPECT_EQ(b.cwd, std::nullopt);
  EXPECT_EQ(b.agent_version, std::nullopt);
  EXPECT_EQ(b.last_activity_ms, std::nullopt);
  // Any archive time marks the session as archived. The time itself is not compared with the
  // present.
  EXPECT_TRUE(b.archived);
  EXPECT_EQ(by_id.at("c").started_at_ms, std::nullopt);
  // No time_archived column: never archived; the query runs with NULL in its place.
  EXPECT_EQ(by_id.at("d"), (core::Session{10, 20, "d", data() / "opencode-beta.db", fs::path("/w/old"), std::nullopt,
                                          "0.9", AgentKind::open_code(), 0, false}));
}

TEST_F(OpenCodeAdapterTest, SessionsSkipDatabasesThatCannotBeRead) {
  // Three files, one session: text that is no database and a database without a session table are
  // passed over silently, while a session table with just id and directory is read.
  testkit::write_file(db_file("opencode.db"), "not a database, only text long enough to fill a header page");
  Db(db_file("opencode-notable.db")).exec("CREATE TABLE other (id TEXT, directory TEXT);");
  Db(db_file("opencode-ok.db")).exec("CREATE TABLE session (id TEXT, directory TEXT);")
      .exec("INSERT INTO session VALUES ('x','/w');");
  auto result = opencode_.sessions(context_, core::CancellationToken());
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0].id, "x");
  // The missing time columns read as no value, not as zero, which would be a real point in time.
  EXPECT_EQ((*result)[0].started_at_ms, std::nullopt);
}

// Unlike a file that is no database, a readable table with a wrong value is not skipped: its
// session would be missing without notice.
TEST_F(OpenCodeAdapterTest, AValueOfAnotherTypeFailsTheWholeCall) {
  // Columns without a declared type keep every value as written, as a damaged or foreign file may.
  constexpr const char* kUntyped =
      "CREATE TABLE session_v2 (id, directory, version, time_created, time_updated, time_archived);";
  // Under the typed schema SQLite would turn the text '100' into the integer 100 on insert and
  // hide the case, so these rows need columns without a type.
  for (const char* row : {"('x','/w','1.0',1.5,1,NULL)",        // REAL time_created
                          "('x','/w','1.0','100',1,NULL)",      // text time
                          "('x','/w','1.0',1,1,2.5)",           // REAL time_archived
                          "(NULL,'/w','1.0',1,1,NULL)",         // no id
                          "(7,'/w','1.0',1,1,NULL)",            // integer id
                          "('x',x'2f77','1.0',1,1,NULL)",       // blob directory
                          "('x','/w',3,1,1,NULL)"}) {           // integer version
    fs::remove_all(data());
    // A good session in the main database does not save the call: the fault in the beta file
    // leaves no partial list.
    Db(db_file("opencode.db")).exec(kSchemaV2).exec("INSERT INTO session_v2 VALUES ('ok','/w','1.0',1,1,NULL);");
    Db(db_file("opencode-beta.db")).exec(kUntyped).exec(std::string("INSERT INTO session_v2 VALUES ") + row + ";");
    auto result = opencode_.sessions(context_, core::CancellationToken());
    ASSERT_FALSE(result) << row;
    EXPECT_EQ(result.error().kind(), core::Error::Kind::sqlite) << row;
  }
  // The same table with well-typed values reads.
  fs::remove_all(data());
  // Shows that the missing column types are not what failed above, and that NULL times are allowed
  // where a REAL or text one is not.
  Db(db_file("opencode.db")).exec(kUntyped).exec("INSERT INTO session_v2 VALUES ('x','/w','1.0',1,NULL,NULL);");
  EXPECT_TRUE(opencode_.sessions(context_, core::CancellationToken()));
}

TEST_F(OpenCodeAdapterTest, ReadsAWalDatabaseWhileItsWriterIsOpen) {
  // A named object and not a temporary, so the connection stays open during the reads below and
  // the new row can still be in the journal.
  Db writer(db_file("opencode.db"));
  writer.exec("PRAGMA journal_mode=WAL;").exec(kSchemaV2).exec(
      "INSERT INTO session_v2 VALUES ('w','/w','2.0.0',5,6,NULL);");
  // Makes sure the test tests something: without a journal file beside the database, reading the
  // main file alone might be enough.
  ASSERT_TRUE(fs::exists(data() / "opencode.db-wal"));
  auto by_id = sessions_by_id();
  ASSERT_EQ(by_id.size(), 1u);
  EXPECT_EQ(by_id.at("w").agent_version, "2.0.0");
  EXPECT_EQ(opencode_.detect(context_)->version, "2.0.0");
}

// Every entry of `folder` with its bytes, to see that reading changed nothing.
std::map<std::string, std::string> folder_bytes(const fs::path& folder) {
  std::map<std::string, std::string> all;
  for (const auto& entry : fs::directory_iterator(folder)) {
    all[entry.path().filename().string()] = testkit::read_file(entry.path());
  }
  return all;
}

// Reading a database left OpenCode's folder with -wal and -shm files it never had.
TEST_F(OpenCodeAdapterTest, ReadingLeavesTheFolderByteIdentical) {
  // Closing the last connection writes the journal back and removes the -wal and -shm files, but
  // the database stays marked as WAL. An ordinary open would then create both files again, which
  // is the case at hand.
  Db(db_file("opencode.db")).exec("PRAGMA journal_mode=WAL;").exec(kSchemaV2).exec(
      "INSERT INTO session_v2 VALUES ('w','/w','2.0.0',5,6,NULL);");
  Db(db_file("opencode-beta.db")).exec("CREATE TABLE session (id TEXT, directory TEXT, parent_id TEXT);")
      .exec("INSERT INTO session VALUES ('r','/r','w');");
  const auto before = folder_bytes(data());
  // Confirms that the writers left just the two databases, so a journal file found later can only
  // come from reading.
  ASSERT_EQ(before.size(), 2u);

  EXPECT_EQ(opencode_.detect(context_)->version, "2.0.0");
  EXPECT_EQ(sessions_by_id().size(), 2u);
  // One parent link is expected, from 'r' to 'w'. The main database has no parent_id column and
  // adds nothing.
  EXPECT_EQ(OpenCode::parents(context_).size(), 1u);
  EXPECT_EQ(folder_bytes(data()), before);

  // A FIFO planted as the log is never opened (an open for reading would wait for a writer).
  ASSERT_EQ(::mkfifo((data() / "opencode.db-wal").c_str(), 0644), 0);
  // With both journal names taken, the sessions must still come from the databases themselves.
  testkit::write_file(data() / "opencode.db-shm", "");
  EXPECT_EQ(sessions_by_id().size(), 2u);
}

using testkit::HeldDatabase;

// A locked database cost 5 s per statement and its failure was dropped: 0 sessions, no error.
TEST_F(OpenCodeAdapterTest, LockedDatabaseFailsTheCallNamingIt) {
  const fs::path path = db_file("opencode.db");
  Db(path).exec(kSchemaV2).exec("INSERT INTO session_v2 VALUES ('a','/w','1.0.0',1,1,NULL);");
  {
    // Holds the lock until the end of this block, so the check after it sees the same database
    // released.
    HeldDatabase held(path);
    // Without a lock in place the failures expected below would not mean anything, so the test
    // stops here.
    ASSERT_TRUE(held.locked());
    auto result = opencode_.sessions(context_, core::CancellationToken());
    ASSERT_FALSE(result);
    // The path is part of the message because several channel databases may exist and the user has
    // to know which one is busy.
    EXPECT_EQ(result.error().message(), "state database error: " + path.string() + ": database is locked");
    // These two calls have no error to return: detect answers with an unverified installation and
    // parents with an empty result.
    EXPECT_FALSE(opencode_.detect(context_)->verified);
    EXPECT_TRUE(OpenCode::parents(context_).empty());
  }
  EXPECT_EQ(sessions_by_id().size(), 1u);
}

TEST_F(OpenCodeAdapterTest, CancelledGivesTheErrorAndNoList) {
  std::string insert = "INSERT INTO session_v2 VALUES ";
  // Two thousand rows in one statement, to give the reading loop enough work for a cancellation to
  // land in the middle.
  for (int i = 0; i < 2000; ++i) insert += (i ? "," : "") + ("('s" + std::to_string(i) + "','/w','1',1,1,NULL)");
  Db(db_file("opencode.db")).exec(kSchemaV2).exec(insert + ";");
  core::CancellationToken before;
  before.cancel();
  auto stopped = opencode_.sessions(context_, before);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), core::Error::cancelled().message());
  // Where the cancellation lands is left to chance, so both outcomes are accepted: all 2000
  // sessions or the cancelled error. A shorter list fails the test.
  for (int round = 0; round < 5; ++round) {
    core::CancellationToken token;
    std::atomic<bool> started = false;
    // Waits for the flag so that it cancels close to the start of the call. It holds the token and
    // flag by reference and must be joined before the round ends.
    std::thread canceller([&] {
      while (!started) std::this_thread::yield();
      token.cancel();
    });
    started = true;
    auto result = opencode_.sessions(context_, token);
    canceller.join();
    if (result) EXPECT_EQ(result->size(), 2000u);
    else EXPECT_EQ(result.error().message(), core::Error::cancelled().message());
  }
}

TEST_F(OpenCodeAdapterTest, Attribution) {
  // An empty `confidence` means that no attribution is expected, and `evidence` is then not looked
  // at.
  struct Case {
    fs::path path;
    std::optional<std::string> branch;
    std::optional<core::Confidence> confidence;
    std::size_t evidence;
  };
  // Location gives likely, the branch alone gives possible, and both together give two pieces of
  // evidence. The root itself counts as inside. worktree-other shares the leading letters but is
  // another folder, worktree/../elsewhere leads out of the root, and the branch "opencode" lacks
  // the slash of the prefix.
  for (const Case& c : std::vector<Case>{
           {data() / "worktree/proj/feat", "opencode/refactor", core::Confidence::likely, 2},
           {"/w/app-wt", "opencode/refactor", core::Confidence::possible, 1},
           {data() / "worktree", std::nullopt, core::Confidence::likely, 1},
           {data() / "worktree-other/x", "main", std::nullopt, 0},
           {data() / "worktree/../elsewhere", "opencode", std::nullopt, 0},
       }) {
    core::DiscoveredWorktree w;
    w.worktree.path = c.path;
    w.worktree.branch = c.branch;
    auto a = opencode_.attribute(context_, w);
    EXPECT_EQ(a ? std::optional(a->confidence) : std::nullopt, c.confidence) << c.path;
    if (!a) continue;
    EXPECT_EQ(a->agent, AgentKind::open_code());
    // Stops the test before evidence[0] is read from a list that may be empty.
    ASSERT_EQ(a->evidence.size(), c.evidence) << c.path;
    // When both signs are present the location comes first, so the first entry carries the path. A
    // branch is no place on disk, and its evidence has none.
    if (c.confidence == core::Confidence::likely) {
      EXPECT_EQ(a->evidence[0].reason, "inside the OpenCode worktree root");
      EXPECT_EQ(a->evidence[0].path, c.path);
    } else {
      EXPECT_EQ(a->evidence[0].reason, "branch uses the opencode/ prefix");
      EXPECT_EQ(a->evidence[0].path, std::nullopt);
    }
  }
}

TEST(DefaultAdapters, FixedAgentsInTheirOrder) {
  AdapterList list = default_adapters();
  std::vector<AgentKind::Kind> fixed;
  // Leaves out adapters whose agent is of the `other` kind, so their number and places are free to
  // change without touching this test.
  for (const auto& adapter : list) {
    if (!adapter->agent().is_other()) fixed.push_back(adapter->agent().kind());
  }
  // front() on an empty list is undefined behaviour, hence ASSERT and not EXPECT.
  ASSERT_FALSE(fixed.empty());
  EXPECT_EQ(fixed.front(), AgentKind::Kind::claude_code);
  // Compares by the order of the enum values, so reordering the enum changes what passes. Equal
  // neighbours count as sorted, which is why a doubled OpenCode adapter needs the separate count
  // below.
  EXPECT_TRUE(std::is_sorted(fixed.begin(), fixed.end())) << "fixed kinds follow Claude Code, Codex, Cursor, OpenCode, Orca";
  EXPECT_EQ(std::count(fixed.begin(), fixed.end(), AgentKind::Kind::open_code), 1);
}

}  // namespace
}  // namespace quorvel::adapters
