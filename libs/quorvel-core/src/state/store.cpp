// Where the journal lives, how a connection to it is opened and configured, and how an older
// file is brought up to the current schema.

#include "quorvel/core/state/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "quorvel/core/fd.h"
#include "quorvel/core/path.h"

namespace quorvel::core::state {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// Makes `dir` with `mode`, and its missing ancestors with 0777 (before the umask). A folder
// that exists already is fine. Returns 0 or the errno of the step that failed.
int make_folder_chain(const std::filesystem::path& dir, mode_t mode) {
  if (::mkdir(dir.c_str(), mode) == 0) return 0;
  int err = errno;
  if (err == EEXIST) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return EEXIST;
  }
  if (err != ENOENT) return err;
  auto parent = dir.parent_path();
  if (parent.empty() || parent == dir) return err;
  if (int e = make_folder_chain(parent, 0777)) return e;
  if (::mkdir(dir.c_str(), mode) == 0) return 0;
  err = errno;
  if (err == EEXIST) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  }
  return err;
}

Result<void> try_write_ahead_log(sqlite::Connection& db) {
  auto stmt = TRY(db.prepare("PRAGMA journal_mode = WAL"));
  if (!TRY(stmt.step())) return Error::sqlite("journal_mode gave no value", SQLITE_ERROR);
  auto mode = TRY(stmt.text(0));
  if (mode != "wal") return Error::sqlite("cannot use write-ahead logging (journal mode stays " + mode + ")");
  return {};
}

// Switches the file to write-ahead logging. Switching a new file takes an exclusive lock, and
// SQLite answers "database is locked" at once, without its busy handler, when another program
// opening the same new file holds a shared lock meanwhile; so a busy answer is tried again, for
// as long as the busy time-out would have waited.
Result<void> use_write_ahead_log(sqlite::Connection& db) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    auto r = try_write_ahead_log(db);
    if (r || (r.error().os_error() & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

std::optional<std::filesystem::path> default_state_path() {
  // An empty or relative HOME gives none rather than a journal placed relative to whatever the
  // current folder happens to be (each program would then keep its own).
  auto home = path::home_dir();
  if (!home) return std::nullopt;
  return *home / "Library/Application Support/Quorvel/state.sqlite";
}

Result<Store> Store::open(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  if (!parent.empty()) {
    // The journal names the user's private paths: the data folder is the user's alone.
    if (int err = make_folder_chain(parent, 0700)) return Error::io(parent, err);
  }

  // SQLite makes a new database 0644 and gives its -wal and -shm files the database's mode.
  // Making the empty file 0600 first keeps all three private; SQLite reads an empty file as a
  // new database. A failure here is left for SQLite's own open to report.
  (void)Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));

  auto db = TRY(sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX));
  TRY(db.set_busy_timeout(kBusyTimeoutMs));
  TRY(use_write_ahead_log(db));
  return init(std::move(db));
}

Result<Store> Store::init(sqlite::Connection db) {
  TRY(db.exec("PRAGMA foreign_keys = 1"));
  TRY(db.set_busy_timeout(kBusyTimeoutMs));

  auto newer = [](std::int64_t v) {
    return Error::invalid_state("the state database was made by a newer Quorvel (version " + std::to_string(v) +
                                ", this one knows " + std::to_string(kSchemaVersion) + "); update Quorvel");
  };

  std::int64_t v = TRY(db.pragma_integer("user_version"));
  if (v < 0) v = 0;
  if (v > kSchemaVersion) return newer(v);

  while (v < kSchemaVersion) {
    auto tx = TRY(sqlite::Transaction::begin(db));
    // Another program may have migrated since we looked: holding the write lock now, look
    // again and run only what is still missing.
    v = TRY(db.pragma_integer("user_version"));
    if (v < 0) v = 0;
    if (v > kSchemaVersion) return newer(v);
    if (v == kSchemaVersion) {
      TRY(tx.commit());
      break;
    }
    std::int64_t n = v + 1;
    TRY(db.exec(migration(static_cast<int>(n))));
    TRY(db.exec("PRAGMA user_version = " + std::to_string(n)));
    TRY(tx.commit());
    v = n;
  }
  return Store(std::move(db));
}

}  // namespace quorvel::core::state
