/*
 * Wraps SQLite's C interface in owning types that report failures as Result values. A Connection
 * owns the handle, the statements it caches by their text and the state of its busy handler; it
 * hands out Statements, which are bound, stepped and read, then finalized or returned to the
 * cache. A Transaction rolls back unless it was committed. Statements and Transactions point at
 * their Connection, so it must neither move nor go away while one is in use.
 */
#include "quorvel/core/state/sqlite.h"

#include "open_databases.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <limits>
#include <thread>
#include <unordered_map>
#include <utility>

namespace quorvel::core::sqlite {

// Compiled statements by their exact SQL text; texts that differ by one space are two entries.
// Nothing is evicted: an entry lives until close() finalizes it. `in_use` is set while a Statement
// has the entry on loan, and Statement::release clears it.
struct Connection::Cache {
  struct Entry {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  std::unordered_map<std::string, Entry> entries;
};

// What the busy handler watches: the database file and its write-ahead log and rollback journal.
// A connection that holds the lock and commits changes one of them (the log grows, or restarts
// and gets a new time; a checkpoint or a rollback-mode commit writes the database).
struct Connection::BusyWait {
  using Clock = std::chrono::steady_clock;
  struct FileState {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileState&) const = default;
  };
  using Signature = std::array<FileState, 3>;

  // Left empty for a database without a file. look() then gives the same signature each time, and
  // the wait becomes a plain time-out of `idle`.
  std::array<std::string, 3> files;
  std::chrono::milliseconds idle{0};
  Signature last{};
  Clock::time_point last_change{};

  // A file that can't be examined keeps the default state with `exists` false, so a log that
  // appears or vanishes counts as a change too.
  Signature look() const {
    Signature s{};
    for (std::size_t i = 0; i < files.size(); ++i) {
      struct stat st {};
      if (files[i].empty() || ::stat(files[i].c_str(), &st) != 0) continue;
      s[i] = FileState{true, st.st_dev, st.st_ino, st.st_size,
                       static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    }
    return s;
  }

  // SQLite's busy handler: nonzero to try the lock again.
  static int on_busy(void* arg, int count) {
    auto* self = static_cast<BusyWait*>(arg);
    const auto now = Clock::now();
    const Signature seen = self->look();
    // A count of 0 starts a new wait, so what an earlier wait left in `last` must not count
    // against it. After that, any change restarts the idle time: with `idle` at 5000 ms and the
    // log growing at 4000 ms, the wait gives up at about 9000 ms, not 5000.
    if (count == 0 || seen != self->last) {
      self->last = seen;
      self->last_change = now;
    } else if (now - self->last_change >= self->idle) {
      return 0;
    }
    // Short naps: the holder may give the lock up only for a moment between two transactions.
    static constexpr int kNapMs[] = {1, 1, 2, 2, 5, 5};
    // The first six naps add up to 16 ms; from then on each lasts 10 ms.
    const int nap = count < 6 ? kNapMs[count] : 10;
    std::this_thread::sleep_for(std::chrono::milliseconds(nap));
    return 1;
  }
};

namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    default: return "null";
  }
}

// sqlite3_open_v2 with extended result codes switched on; its error as the core's.
Result<sqlite3*> open_handle(const std::string& name, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can hand back a handle even when the open fails. The message belongs to that handle,
    // so it is copied before the close.
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int code = db ? sqlite3_extended_errcode(db) : rc;
    sqlite3_close_v2(db);
    return Error::sqlite(std::move(text), code);
  }
  // From here on errors carry the detailed code, whose low byte is the primary one: 517
  // (SQLITE_BUSY_SNAPSHOT) & 0xff is 5 (SQLITE_BUSY). Compare the low byte when only the primary
  // code matters.
  sqlite3_extended_result_codes(db, 1);
  return db;
}

// SQLite takes these lengths as int; a size above 2147483647 would turn negative or be cut short
// in the cast, so callers check first.
bool length_fits(std::size_t n) { return n <= static_cast<std::size_t>(std::numeric_limits<int>::max()); }

}  // namespace

// --- Connection ---

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<Cache>()) {
  const char* main = sqlite3_db_filename(db_, "main");
  registered_ = std::make_unique<Registered>(main ? main : "");
}

// The busy handler's state lives on the heap, so the pointer SQLite was given for it stays valid
// when the Connection moves. The source is left without handle or cache, and its close() then does
// nothing.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      registered_(std::move(other.registered_)),
      cache_(std::move(other.cache_)),
      busy_(std::move(other.busy_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    registered_ = std::move(other.registered_);
    cache_ = std::move(other.cache_);
    busy_ = std::move(other.busy_);
  }
  return *this;
}

Connection::~Connection() { close(); }

// Cached statements are finalized before the handle closes. sqlite3_close_v2 accepts statements
// that are still open elsewhere and frees the handle once the last of them is finalized. `busy_`
// goes last because SQLite holds a bare pointer to it.
void Connection::close() {
  if (cache_) {
    for (auto& [sql, entry] : cache_->entries) sqlite3_finalize(entry.stmt);
    cache_->entries.clear();
  }
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  registered_.reset();
  busy_.reset();
}

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  std::string name = path.native();
  // c_str() would end at the zero byte, and SQLite would open a different, shorter name.
  if (name.find('\0') != std::string::npos) {
    return Error::sqlite("unable to open database file: the path holds a zero byte", SQLITE_CANTOPEN);
  }
  // This library may be built to read every "file:" name as a URI (with options such as
  // mode=ro or vfs=...). An absolute path never starts so; a relative one is anchored to ".".
  if (name.rfind("file:", 0) == 0) name = "./" + name;
  // Even a caller that passes the flag gets a plain file name; open_unchanging is the way in for a
  // URI.
  flags &= ~SQLITE_OPEN_URI;

  return Connection(TRY(open_handle(name, flags)));
}

// Opens a file for reading on the promise that nobody changes it meanwhile: with immutable=1
// SQLite takes no locks and doesn't look for changes, so a write by anyone else could give wrong
// results.
Result<Connection> Connection::open_unchanging(const std::filesystem::path& path) {
  const std::string& name = path.native();
  if (name.find('\0') != std::string::npos) {
    return Error::sqlite("unable to open database file: the path holds a zero byte", SQLITE_CANTOPEN);
  }
  // Every byte that could read as part of the URI's syntax ("?", "#", "%") or isn't plain ASCII
  // is escaped, so the name can add no option of its own.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      // Two hex digits for each byte: a space (0x20) becomes "%20", and a two-byte UTF-8 letter
      // becomes two such groups.
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  uri += "?immutable=1";
  return Connection(TRY(open_handle(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI)));
}

Error Connection::error() const { return Error::sqlite(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_)); }

Error Connection::error(int code) const {
  // The connection's message belongs to its last failing call; fall back to the code's text
  // when that call was not the one that returned `code`.
  if (sqlite3_extended_errcode(db_) == code || sqlite3_errcode(db_) == (code & 0xff)) return error();
  return Error::sqlite(sqlite3_errstr(code), code);
}

Result<void> Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a view need not be. It may hold several
  // statements; when one fails, those before it have already run, so wrap them in a Transaction if
  // they belong together.
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string m = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return Error::sqlite(std::move(m), sqlite3_extended_errcode(db_));
  }
  return {};
}

// Takes a single statement; SQLite compiles only the first one in the text. Blank text or a lone
// comment compiles to no statement without an error, hence the null check.
Result<Statement> Connection::prepare(std::string_view sql) {
  if (!length_fits(sql.size())) return Error::sqlite("statement too long", SQLITE_TOOBIG);
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return error(rc);
  if (stmt == nullptr) return Error::sqlite("statement is empty", SQLITE_MISUSE);
  return Statement(this, stmt, nullptr);
}

Result<Statement> Connection::cached(std::string_view sql) {
  auto it = cache_->entries.find(std::string(sql));
  if (it != cache_->entries.end()) {
    // A second user of the same text at once gets its own statement.
    if (it->second.in_use) return prepare(sql);
    it->second.in_use = true;
    return Statement(this, it->second.stmt, &it->second.in_use);
  }
  if (!length_fits(sql.size())) return Error::sqlite("statement too long", SQLITE_TOOBIG);
  sqlite3_stmt* stmt = nullptr;
  // The persistent flag tells SQLite that the statement will be kept for long, so it stays out of
  // the small memory pool meant for short-lived ones.
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                              nullptr);
  if (rc != SQLITE_OK) return error(rc);
  if (stmt == nullptr) return Error::sqlite("statement is empty", SQLITE_MISUSE);
  // Map nodes stay put, so the mark's address holds while the connection lives.
  auto& entry = cache_->entries.emplace(std::string(sql), Cache::Entry{stmt, true}).first->second;
  return Statement(this, stmt, &entry.in_use);
}

Result<std::int64_t> Connection::pragma_integer(std::string_view name) {
  auto stmt = TRY(prepare("PRAGMA " + std::string(name)));
  if (!TRY(stmt.step())) return Error::sqlite("pragma " + std::string(name) + " gave no value", SQLITE_ERROR);
  return stmt.integer(0);
}

// A connection has one busy handler, and this call replaces it. Only then may the old BusyWait be
// freed, as SQLite no longer points at it.
Result<void> Connection::set_busy_timeout(int ms) {
  int rc = sqlite3_busy_timeout(db_, ms);
  if (rc != SQLITE_OK) return error(rc);
  busy_.reset();
  return {};
}

Result<void> Connection::wait_while_progressing(int idle_ms) {
  auto wait = std::make_unique<BusyWait>();
  if (const char* main = sqlite3_db_filename(db_, "main"); main && *main) {
    wait->files = {main, std::string(main) + "-wal", std::string(main) + "-journal"};
  }
  wait->idle = std::chrono::milliseconds(idle_ms < 0 ? 0 : idle_ms);
  // The new state is registered before it replaces `busy_`, so SQLite never holds a pointer to
  // freed state; if registering fails, the old one stays in place.
  int rc = sqlite3_busy_handler(db_, &BusyWait::on_busy, wait.get());
  if (rc != SQLITE_OK) return error(rc);
  busy_ = std::move(wait);
  return {};
}

// Empty for a memory database, which MigrationLock::take reads as nothing to lock.
std::filesystem::path Connection::filename() const {
  const char* main = sqlite3_db_filename(db_, "main");
  return main ? std::filesystem::path(main) : std::filesystem::path();
}

bool Connection::read_only() const { return sqlite3_db_readonly(db_, "main") == 1; }

// Holds only until the next insert on this connection: record_snapshot reads it before it adds the
// items.
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

// SQLite leaves autocommit mode at BEGIN and returns to it when the transaction ends, including
// when an error made SQLite roll back by itself.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// --- Statement ---

Statement::Statement(Statement&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_in_use_(std::exchange(other.cache_in_use_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_in_use_ = std::exchange(other.cache_in_use_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (!stmt_) return;
  if (cache_in_use_) {
    // The reset also ends a query that wasn't read to its end, which would otherwise keep its read
    // lock. Clearing the bindings keeps this user's values from reaching the next one, and the
    // mark is dropped only after both.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *cache_in_use_ = false;
    cache_in_use_ = nullptr;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

Error Statement::error() const { return Error::sqlite(sqlite3_errmsg(owner_->db_), sqlite3_extended_errcode(owner_->db_)); }

// Names the column and both types, for instance "column 1 (at) holds text, not an integer".
Error Statement::type_error(int column, std::string_view wanted) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return Error::sqlite("column " + std::to_string(column) + " (" + (name ? name : "?") + ") holds " +
                           type_name(sqlite3_column_type(stmt_, column)) + ", not " + std::string(wanted),
                       SQLITE_MISMATCH);
}

// Parameters count from 1, while the columns read after a step count from 0. SQLite refuses a bind
// on a statement that was stepped and not reset since.
Result<void> Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return error();
  return {};
}

Result<void> Statement::bind(int index, std::string_view text) {
  if (!length_fits(text.size())) return Error::sqlite("string or blob too big", SQLITE_TOOBIG);
  // An empty view may carry no buffer; SQLite reads a null pointer as NULL, not as "".
  const char* data = text.data() ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's text may go away before
  // the statement runs.
  if (sqlite3_bind_text(stmt_, index, data, static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    return error();
  }
  return {};
}

Result<void> Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return error();
  return {};
}

Result<void> Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

Result<void> Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

// True means a row is ready to read, and its columns hold until the next step or reset; false
// means the statement has finished.
Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error e = owner_->error(rc);
  // Leave the statement ready for another run, as the cache expects.
  sqlite3_reset(stmt_);
  return e;
}

// For statements whose rows don't matter: any that come are skipped. The closing reset lets the
// caller bind and run it again in a loop, as thin_snapshots does for each deleted id.
Result<void> Statement::run() {
  while (TRY(step())) {
  }
  reset();
  return {};
}

// Keeps the bound values; only a new bind or the return to the cache replaces them.
void Statement::reset() { sqlite3_reset(stmt_); }

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Result<std::int64_t> Statement::integer(int column) const {
  // SQLite would convert silently, reading the text "abc" as 0; checking the stored type turns a
  // damaged row into an error instead.
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return type_error(column, "an integer");
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

// Only NULL gives an empty value; a column of another wrong type is still an error.
Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
  if (is_null(column)) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(TRY(integer(column)));
}

Result<std::string> Statement::text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return type_error(column, "text");
  const unsigned char* p = sqlite3_column_text(stmt_, column);
  // Asked for after the text, so it counts the bytes of that very form. Using the length keeps
  // zero bytes inside the text.
  int n = sqlite3_column_bytes(stmt_, column);
  if (!p) return std::string();
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
  if (is_null(column)) return std::optional<std::string>();
  return std::optional<std::string>(TRY(text(column)));
}

// --- Transaction ---

Result<Transaction> Transaction::begin(Connection& db) {
  // IMMEDIATE takes the write lock here, where the busy handler can wait for it. A transaction
  // that began by reading could be refused at its first write without any wait.
  TRY(db.exec("BEGIN IMMEDIATE"));
  return Transaction(&db);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

// Covers every early return between begin and commit. A failed rollback has nobody to report to,
// so its result is dropped.
Transaction::~Transaction() {
  // A failed COMMIT may already have ended the transaction; only roll back one still open.
  if (db_ && db_->in_transaction()) (void)db_->exec("ROLLBACK");
}

// If COMMIT fails, `db_` stays set and the destructor rolls back what is still open. After a
// success it is null, so commit must not be called again.
Result<void> Transaction::commit() {
  TRY(db_->exec("COMMIT"));
  db_ = nullptr;
  return {};
}

}  // namespace quorvel::core::sqlite
