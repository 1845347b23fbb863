// Where the journal lives, how a connection to it is opened and configured, and how an older
// file is brought up to the current schema.

#include "quorvel/core/state/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "quorvel/core/fd.h"
#include "quorvel/core/home.h"
#include "quorvel/core/path.h"
#include "quorvel/core/places.h"
#include "quorvel/core/text.h"

namespace quorvel::core::state {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// Indexes for the journal's own lookups: one batch's operations, the unfinished ones, one
// operation's events (also what deleting an operation cascades through). Not part of any
// migration, so the schema version stays; made on first open, kept by later ones.
constexpr std::string_view kIndexes = R"sql(
CREATE INDEX IF NOT EXISTS operations_batch ON operations(batch_id);
CREATE INDEX IF NOT EXISTS operations_status ON operations(status);
CREATE INDEX IF NOT EXISTS operation_events_operation ON operation_events(operation_id);
)sql";
constexpr std::string_view kCountIndexes =
    "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
    "('operations_batch', 'operations_status', 'operation_events_operation')";
constexpr std::int64_t kIndexCount = 3;

// SQLite makes a new database 0644 and gives its -wal and -shm files the database's mode, so an
// empty 0600 file is put in place first (SQLite reads an empty file as a new database). It is
// made under a temporary name and renamed into place without replacing anything: a descriptor of
// the journal itself is never opened here, since closing it would drop the locks of any
// connection this process already has on the file (and another program would then delete the
// write-ahead log under it). A failure is left for SQLite's own open to report.
void make_private_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return;
  std::string temporary = path.native() + ".new-XXXXXX";
  Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));  // made 0600
  if (!fd) return;
  fd.reset();
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return;
  // A file system without the exclusive rename: a hard link never replaces either.
  if (errno == EINVAL || errno == ENOSYS) (void)::link(temporary.c_str(), path.c_str());
  (void)::unlink(temporary.c_str());
}

Result<void> try_write_ahead_log(sqlite::Connection& db) {
  // A new file's pages: the usage cache's rows of a few kilobytes then fit in a page each, and a
  // commit writes a quarter as many frames. A file that has pages already keeps their size.
  TRY(db.exec("PRAGMA page_size = 16384"));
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

// The lock that lets one program at a time bring a file up to date: an exclusive flock on the
// side file "<database>.lock" (private to the user), held while it lives. Programs that find the
// file current never take it.
class MigrationLock {
 public:
  static Result<MigrationLock> take(const std::filesystem::path& database) {
    MigrationLock lock;
    if (database.empty()) return lock;  // a memory database has no one to share it with
    std::filesystem::path side = database;
    side += ".lock";
    lock.fd_ = Fd(::open(side.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!lock.fd_) return Error::io(side, errno);
    struct stat st {};
    if (::fstat(lock.fd_.get(), &st) != 0) return Error::io(side, errno);
    if (!S_ISREG(st.st_mode)) return Error::io(side, EINVAL);
    while (::flock(lock.fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return Error::io(side, errno);
    }
    return lock;
  }

 private:
  MigrationLock() = default;
  Fd fd_;  // closing it lets go of the lock
};

// Whether the file needs nothing from this program: already in write-ahead logging, at the
// current version and with the journal's indexes. Read only, so it takes no lock.
Result<bool> up_to_date(sqlite::Connection& db) {
  auto stmt = TRY(db.prepare("PRAGMA journal_mode"));
  if (!TRY(stmt.step())) return false;
  if (TRY(stmt.text(0)) != "wal") return false;
  if (TRY(db.pragma_integer("user_version")) != kSchemaVersion) return false;
  auto count = TRY(db.prepare(kCountIndexes));
  if (!TRY(count.step())) return false;
  return TRY(count.integer(0)) == kIndexCount;
}

}  // namespace

std::optional<std::filesystem::path> default_state_path() {
  // An empty or relative HOME gives none rather than a journal placed relative to whatever the
  // current folder happens to be (each program would then keep its own).
  auto folder = places::data_folder();
  if (!folder) return std::nullopt;
  return *folder / "state.sqlite";
}

Result<Store> Store::open(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  if (!parent.empty()) {
    // The journal names the user's private paths: the data folder is the user's alone.
    if (int err = core::make_folder_chain(parent, 0700)) return Error::io(parent, err);
  }

  make_private_file(path);

  auto db = TRY(sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX));
  // SQLite opens a file it may not write read-only without a word, and a folder where the
  // write-ahead log can't be made shows only at the first read: either way every later write
  // would fail, so the journal is refused now, saying why.
  auto read_only = [&path](std::string_view why) {
    return Error::sqlite("the journal " + text::display(path) + " can only be read (" + std::string(why) + ")",
                         SQLITE_READONLY);
  };
  if (db.read_only()) return read_only(sqlite3_errstr(SQLITE_READONLY));
  auto store = [&]() -> Result<Store> {
    TRY(db.wait_while_progressing(kBusyTimeoutMs));
    if (TRY(up_to_date(db))) return init(std::move(db));
    // Switching to write-ahead logging and migrating, one program at a time: another that opens
    // the new file meanwhile waits here, then finds the work done.
    auto lock = TRY(MigrationLock::take(db.filename()));
    TRY(use_write_ahead_log(db));
    return migrate(std::move(db), /*holding_lock=*/true);
  }();
  if (!store && store.error().kind() == Error::Kind::sqlite && (store.error().os_error() & 0xff) == SQLITE_READONLY) {
    return read_only(sqlite3_errstr(SQLITE_READONLY));
  }
  return store;
}

Result<Store> Store::init(sqlite::Connection db) { return migrate(std::move(db), /*holding_lock=*/false); }

Result<Store> Store::migrate(sqlite::Connection db, bool holding_lock) {
  TRY(db.exec("PRAGMA foreign_keys = 1"));
  // Room for 16 MiB of pages, taken only as used: the usage report reads its whole cache at
  // once, and with SQLite's 2 MB each read went to the file again.
  TRY(db.exec("PRAGMA cache_size = -16384"));
  TRY(db.wait_while_progressing(kBusyTimeoutMs));

  auto newer = [](std::int64_t v) {
    return Error::invalid_state("the state database was made by a newer Quorvel (version " + std::to_string(v) +
                                ", this one knows " + std::to_string(kSchemaVersion) + "); update Quorvel");
  };

  std::int64_t v = TRY(db.pragma_integer("user_version"));
  if (v < 0) v = 0;
  if (v > kSchemaVersion) return newer(v);
  auto has_indexes = [&db]() -> Result<bool> {
    auto count = TRY(db.prepare(kCountIndexes));
    return TRY(count.step()) && TRY(count.integer(0)) == kIndexCount;
  };
  // A current file needs no write at all.
  if (v == kSchemaVersion && TRY(has_indexes())) return Store(std::move(db));

  std::optional<MigrationLock> lock;
  if (!holding_lock) lock.emplace(TRY(MigrationLock::take(db.filename())));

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
  if (!TRY(has_indexes())) {
    auto tx = TRY(sqlite::Transaction::begin(db));
    // Look again under the write lock: another program may have migrated to a newer version.
    v = TRY(db.pragma_integer("user_version"));
    if (v > kSchemaVersion) return newer(v);
    TRY(db.exec(kIndexes));
    TRY(tx.commit());
  }
  return Store(std::move(db));
}

Result<std::vector<OperationEvent>> Store::events(std::int64_t id) {
  auto stmt = TRY(db_.cached(
      "SELECT id, at, step, detail_json FROM operation_events WHERE operation_id = ?1 ORDER BY id"));
  TRY(stmt.bind(1, id));
  std::vector<OperationEvent> out;
  while (TRY(stmt.step())) {
    OperationEvent e;
    e.id = TRY(stmt.integer(0));
    e.at = TRY(stmt.integer(1));
    e.step = TRY(stmt.text(2));
    e.detail_json = TRY(stmt.text(3));
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace quorvel::core::state
