#include "quorvel/adapters/opencode.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "quorvel/adapters/util.h"
#include "quorvel/core/text.h"
#include "reading/listing.h"

namespace quorvel::adapters {

namespace fs = std::filesystem;
using core::sqlite::Connection;

namespace {

bool is_regular(const fs::path& path) {
  struct stat st {};
  return path.native().find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A table name as an SQL identifier, so no name can change what a statement does.
std::string identifier(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

fs::path journal_file(const fs::path& path, std::string_view suffix) {
  return fs::path(path.native() + std::string(suffix));
}

bool has_all(const std::vector<std::string>& columns, std::initializer_list<std::string_view> wanted) {
  return std::all_of(wanted.begin(), wanted.end(), [&](std::string_view w) {
    return std::find(columns.begin(), columns.end(), w) != columns.end();
  });
}

// "opencode-" CHANNEL ".db" with a channel of at least one byte.
bool is_channel_database_name(std::string_view name) {
  return name.size() >= 13 && name.starts_with("opencode-") && name.ends_with(".db") &&
         core::text::is_valid_utf8(name);
}

}  // namespace

fs::path OpenCode::data_dir(const Context& context) {
  std::optional<fs::path> xdg = context.env_path("XDG_DATA_HOME");
  fs::path base = xdg ? *xdg : context.home_join(".local/share");
  return base / "opencode";
}

std::optional<fs::path> OpenCode::main_database(const Context& context) {
  auto it = context.env.find("OPENCODE_DB");
  if (it == context.env.end() || it->second.empty()) return data_dir(context) / "opencode.db";
  if (it->second == ":memory:") return std::nullopt;
  return data_dir(context) / it->second;
}

std::vector<fs::path> OpenCode::databases(const Context& context) {
  std::vector<fs::path> list;
  if (auto main = main_database(context)) list.push_back(std::move(*main));
  if (context.env.contains("OPENCODE_DB")) return list;
  fs::path folder = data_dir(context);
  std::vector<fs::path> channels;
  if (auto names = listing::list_names(folder)) {
    for (const std::string& name : *names) {
      fs::path path = folder / name;
      if (is_channel_database_name(name) && is_regular(path)) channels.push_back(std::move(path));
    }
  }
  std::sort(channels.begin(), channels.end());
  list.insert(list.end(), channels.begin(), channels.end());
  return list;
}

SessionParents OpenCode::parents(const Context& context) { return opencode::parents_of(databases(context)); }

namespace opencode {

namespace {

// How long the first read of a database waits, in all, for another connection's lock.
constexpr int kLockWaitMs = 1'000;

bool is_own_regular_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the database header names the write-ahead log as the journal (bytes 18 and 19 are 2).
// Read through SQLite's file layer: another reader in this process may hold the file's locks.
bool header_says_wal(const fs::path& path) {
  std::optional<std::string> header = core::sqlite::read_database_header(path, 20);
  return header && (*header)[18] == 2 && (*header)[19] == 2;
}

// A database in write-ahead-log mode makes any reader create its log and shared-memory files,
// and leave them behind. Without both files no connection is open and the database file holds
// every committed row, so it is read as unchanging and nothing is created. Either of them that
// is not a plain file (a FIFO would block SQLite's open) counts as absent. A rollback-journal
// database is opened as usual: a reader creates nothing and takes its shared lock.
core::Result<Connection> open_without_traces(const fs::path& path) {
  bool wal_in_use =
      is_own_regular_file(journal_file(path, "-wal")) && is_own_regular_file(journal_file(path, "-shm"));
  if (header_says_wal(path) && !wal_in_use) return Connection::open_unchanging(path);
  return Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
}

bool is_lock_error(const core::Error& error) {
  int primary = error.os_error() & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Starts a read transaction and takes its lock with one read of the schema, waiting for
// another connection's lock at most kLockWaitMs; later statements then wait for nothing.
core::Result<void> hold_read_lock(Connection& db) {
  TRY(db.set_busy_timeout(kLockWaitMs));
  TRY(db.exec("BEGIN"));
  core::sqlite::Statement first = TRY(db.prepare("SELECT count(*) FROM sqlite_master"));
  TRY(first.step());
  return db.set_busy_timeout(0);
}

}  // namespace

core::Result<std::optional<Connection>> open_for_reading(const fs::path& path) {
  if (!is_regular(path)) return std::optional<Connection>();
  auto db = open_without_traces(path);
  if (!db) return std::optional<Connection>();
  if (auto held = hold_read_lock(*db); !held) {
    if (!is_lock_error(held.error())) return std::optional<Connection>();
    return core::Error::sqlite(core::text::display(path) + ": " + held.error().text(), held.error().os_error());
  }
  return std::optional<Connection>(std::move(*db));
}

std::optional<Connection> open_read_only(const fs::path& path) {
  auto db = open_for_reading(path);
  if (!db) return std::nullopt;
  return std::move(*db);
}

std::vector<std::string> columns(Connection& db, std::string_view table) {
  std::vector<std::string> names;
  auto stmt = db.prepare("PRAGMA table_info(" + identifier(table) + ")");
  if (!stmt) return names;
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;
    if (auto name = stmt->text(1)) names.push_back(std::move(*name));
  }
  return names;
}

std::optional<std::string> session_table(Connection& db) {
  for (const char* table : {"session_v2", "session"}) {
    if (has_all(columns(db, table), {"id", "directory"})) return std::string(table);
  }
  return std::nullopt;
}

std::optional<std::pair<std::int64_t, std::string>> newest_version(Connection& db, std::string_view table) {
  if (!has_all(columns(db, table), {"version", "time_created"})) return std::nullopt;
  auto stmt = db.prepare("SELECT time_created, version FROM " + identifier(table) +
                         " WHERE version <> '' ORDER BY time_created DESC LIMIT 1");
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto created = stmt->optional_integer(0);
  auto version = stmt->optional_text(1);
  if (!created || !version || !*created || !*version) return std::nullopt;
  return std::pair{**created, std::move(**version)};
}

SessionParents parents_in(const fs::path& database) {
  SessionParents parents;
  std::optional<Connection> db = open_read_only(database);
  if (!db) return parents;
  std::optional<std::string> table = session_table(*db);
  if (!table || !has_all(columns(*db, *table), {"parent_id"})) return parents;
  auto stmt = db->prepare("SELECT id, parent_id FROM " + identifier(*table) + " WHERE parent_id IS NOT NULL");
  if (!stmt) return parents;
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto id = stmt->text(0);
    auto parent = stmt->text(1);
    if (id && parent) parents.insert_or_assign(std::move(*id), std::move(*parent));
  }
  return parents;
}

SessionParents parents_of(const std::vector<fs::path>& databases) {
  SessionParents all;
  for (const fs::path& database : databases) {
    for (auto& [id, parent] : parents_in(database)) all.insert_or_assign(id, std::move(parent));
  }
  return all;
}

std::vector<DatabaseProbe> probe(const Context& context) {
  std::vector<DatabaseProbe> probes;
  for (fs::path& path : OpenCode::databases(context)) {
    if (!is_regular(path)) continue;
    DatabaseProbe probe;
    probe.connection = open_read_only(path);
    if (probe.connection) probe.table = session_table(*probe.connection);
    probe.path = std::move(path);
    probes.push_back(std::move(probe));
  }
  return probes;
}

}  // namespace opencode
}  // namespace quorvel::adapters
