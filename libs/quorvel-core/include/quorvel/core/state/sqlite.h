#pragma once
// A small owning layer over SQLite's C interface: a connection, its prepared statements and a
// write transaction. Every failure is the core's `Error::sqlite` carrying SQLite's own message
// and extended result code.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/core/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel::core::sqlite {

class Connection;

// One prepared statement. Binding indexes and column indexes are SQLite's (binds from 1,
// columns from 0). A statement taken from the connection's cache goes back to it, reset, when
// this object goes away; any other is finalised.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Result<void> bind_null(int index);
  Result<void> bind(int index, const std::optional<std::int64_t>& value);
  Result<void> bind(int index, const std::optional<std::string>& text);

  // Runs one step: true when a row is ready to read, false when the statement is done.
  Result<bool> step();
  // Runs a statement that yields no rows to its end.
  Result<void> run();
  // Makes the statement ready to run again; bindings stay.
  void reset();

  // Column reads for the current row. The checked reads fail with `Error::sqlite` when the
  // value has another type (NULL included, except where the result is optional).
  bool is_null(int column) const;
  Result<std::int64_t> integer(int column) const;
  Result<std::optional<std::int64_t>> optional_integer(int column) const;
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;

 private:
  friend class Connection;
  Statement(Connection* owner, sqlite3_stmt* stmt, bool* cache_in_use)
      : owner_(owner), stmt_(stmt), cache_in_use_(cache_in_use) {}
  Error error() const;
  Error type_error(int column, std::string_view wanted) const;
  void release();

  Connection* owner_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool* cache_in_use_ = nullptr;  // the cache's mark for a statement it keeps
};

// Whether `path` (a final link not followed) is a database file that a connection of this
// process has open, or the "-wal", "-shm" or "-journal" file beside one. SQLite's locks are POSIX
// record locks, which belong to the whole process: closing any descriptor of the file, opened by
// anyone in the process, drops every one of them, and another program then takes the file for
// unused and deletes its write-ahead log under this one. Code that opens and closes a plain
// descriptor on files it did not choose asks this first and leaves such a file alone. Costs
// nothing while no connection is open, else one or two `lstat` calls.
bool opened_by_this_process(const std::filesystem::path& path);

// Whether this process holds any database open at all: while none is, `opened_by_this_process`
// is false for every path, and a caller need not form a path to ask it.
bool any_opened_by_this_process();

// The first `size` bytes of the database file at `path` (a link followed, as SQLite follows it),
// read through SQLite's own file layer: when another connection of this process holds locks on
// the file, that layer keeps the descriptor it opened until they are let go, where closing a
// plain descriptor would drop them. None when the file is not a regular file, can't be opened,
// or is shorter than `size`.
std::optional<std::string> read_database_header(const std::filesystem::path& path, std::size_t size);

// One open database connection, closed when this object goes away.
class Connection {
 public:
  // Opens `path` with SQLite's open `flags` (SQLITE_OPEN_*). The name is never read as a URI,
  // whatever the library's build says: a relative name that begins with "file:" is handed over
  // as "./file:...". Extended result codes are switched on. Fails with `Error::sqlite` when the
  // path holds a zero byte or SQLite can't open it.
  static Result<Connection> open(const std::filesystem::path& path, int flags);
  // Opens `path` read-only as a file that nothing changes while it is open (SQLite's immutable
  // option): no lock is taken and no journal, write-ahead log or shared-memory file is read or
  // created beside it, so the folder is left as it was. Content still in a write-ahead log is
  // not seen, and a file another connection writes at the same moment may read as damaged.
  // Fails like `open`.
  static Result<Connection> open_unchanging(const std::filesystem::path& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a text of one or more statements that yield no rows needed by the caller.
  Result<void> exec(std::string_view sql);
  // Prepares one statement, owned by the caller.
  Result<Statement> prepare(std::string_view sql);
  // The same, but kept by the connection for the next call with the same text. The caller
  // must let go of it before asking for the same text again.
  Result<Statement> cached(std::string_view sql);

  // Reads a pragma that yields one integer, such as "user_version".
  Result<std::int64_t> pragma_integer(std::string_view name);
  Result<void> set_busy_timeout(int ms);
  // Makes a statement that meets another connection's lock wait for as long as the file keeps
  // changing (the holder is committing), and give up only after `idle_ms` with no change: a
  // writer behind live writers waits its turn instead of failing after a fixed time. Replaces
  // any busy time-out.
  Result<void> wait_while_progressing(int idle_ms);

  // The path of the main database file; empty for a memory or temporary database.
  std::filesystem::path filename() const;
  // Whether the main database can only be read (the file, or the way it was opened, refuses
  // writes): every write would fail.
  bool read_only() const;

  std::int64_t last_insert_rowid() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // SQLite's current error on this connection, as the core error.
  Error error() const;
  Error error(int code) const;
  bool in_transaction() const;

 private:
  struct Cache;
  struct BusyWait;
  class Registered;
  explicit Connection(sqlite3* db);
  void close();

  sqlite3* db_ = nullptr;
  std::unique_ptr<Registered> registered_;  // this connection's entry in the process's list of open files
  std::unique_ptr<Cache> cache_;
  std::unique_ptr<BusyWait> busy_;  // the busy handler's state; its address is SQLite's argument
  friend class Statement;
};

// A write transaction, begun with BEGIN IMMEDIATE so that the write lock is taken (waiting out
// the busy time-out) before anything is read: a transaction that reads and then writes can't
// fail half-way because another connection wrote in between. Rolled back when it goes away
// uncommitted; an error of that rollback is ignored.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& db);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Result<void> commit();

 private:
  explicit Transaction(Connection* db) : db_(db) {}
  Connection* db_ = nullptr;
};

}  // namespace quorvel::core::sqlite
