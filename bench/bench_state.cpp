// Journalling through the store beside the same rows written by a bare loop of prepared
// INSERTs: a 1,000-item plan in one transaction, and 10,000 single events. The store should
// stay within 1.5x of the bare loop; it adds JSON writing and its checks, nothing more.
//
// Then the reads and the pruning on a long history: 10,000 operations in 100 batches with four
// events each, a dozen of them unfinished; `unfinished_operations`, `batch_operations`, one
// operation's events, thinning 2,000 snapshots and dropping half of 5,000 usage-cache rows.
// Each figure is the median of its repeats.
//
//   bench_state [plan rounds] [events] [history]
//     (default 20 rounds of 1,000 items, 10,000 events, a history of 10,000 operations; the
//      snapshots and usage-cache rows are a fifth and a half of the history's operations)

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "quorvel/core/state/store.h"
#include "quorvel/core/time.h"

namespace {

using Clock = std::chrono::steady_clock;
using quorvel::core::Json;
using quorvel::core::OperationKind;
using quorvel::core::Store;

// Also the size of the pool that the history's batches are cut from, so it must stay at or above
// the 100 items each batch takes.
constexpr int kPlanItems = 1000;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes a copy, so the caller's order of samples survives the sort. An even count would give the
// upper of the two middle values. The repeat counts used here, 51 and 7, are odd, so the result is
// a real middle sample. An empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The index goes into the target, the size, the inode and the time, so no two items of a plan are
// alike: item 7 gets app-7, 1,000,007 bytes and inode 9,000,007.
Json plan_item(int i) {
  return Json{{"target", "/Users/ann/dev/app-" + std::to_string(i) + "/node_modules"},
              {"method", "trash"},
              {"estimated_bytes", 1'000'000 + i},
              {"fingerprint", {{"dev", 16777220}, {"ino", 9000000 + i}, {"mtime_ms", 1'700'000'000'000LL + i}}}};
}

// One check for prepare and exec, which answer SQLITE_OK, and for step, which answers SQLITE_DONE
// after an INSERT. The message belongs to the connection's latest failure, so call this before
// anything else touches `db`.
bool ok(int rc, sqlite3* db, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
  std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
  return false;
}

// The bare loop's connection, configured as the store configures its own.
sqlite3* open_bare(const std::filesystem::path& p) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error, so `Store::open` has to have made the
  // database and its schema first. NOMUTEX leaves out SQLite's own locking of the connection,
  // which must therefore stay on one thread at a time.
  if (sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_busy_timeout(db, 5000);
  // WAL mode is remembered in the file, but foreign key checks are off or on per connection and
  // have to be asked for here, or the bare loop would skip work.
  sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = 1", nullptr, nullptr, nullptr);
  return db;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  int events = argc > 2 ? std::atoi(argv[2]) : 10000;
  int history_size = argc > 3 ? std::atoi(argv[3]) : 10'000;
  // `atoi` gives 0 for text that is no number, so such arguments, and negative ones, fall back to
  // the defaults.
  if (rounds <= 0) rounds = 20;
  if (events <= 0) events = 10000;
  // Integer division rounds down: 250 becomes 200, while 0, 99 or a negative number becomes 100.
  // Later divisions by the batch count rely on this being a nonzero multiple of 100.
  history_size = std::max(100, history_size / 100 * 100);  // whole batches of 100

  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-state-XXXXXX").string();
  // `mkdtemp` writes the chosen name over the X's in place, so `dir` may only be built from `tmpl`
  // after this call.
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = tmpl;
  const auto store_path = dir / "store.sqlite";
  const auto bare_path = dir / "bare.sqlite";

  auto opened = Store::open(store_path);
  if (!opened) {
    std::fprintf(stderr, "open: %s\n", opened.error().message().c_str());
    return 1;
  }
  Store store = std::move(opened).value();
  if (!Store::open(bare_path)) return 1;  // same schema for the bare loop
  sqlite3* db = open_bare(bare_path);
  if (!db) return 1;

  std::vector<std::pair<OperationKind, Json>> items;
  std::vector<std::string> item_texts;
  for (int i = 0; i < kPlanItems; ++i) {
    items.emplace_back(OperationKind::clean_artifact, plan_item(i));
    // The bare loop's JSON is written here, outside the timed part, while the store is handed
    // `Json` values and does its writing on the clock.
    item_texts.push_back(plan_item(i).dump());
  }

  sqlite3_stmt* op = nullptr;
  sqlite3_stmt* planned = nullptr;
  // ?4 fills both created_at and updated_at, so five bound values cover six columns. Both
  // statements are prepared once and reused for every round, which keeps the cost of parsing SQL
  // out of the bare figure.
  if (!ok(sqlite3_prepare_v2(db,
                             "INSERT INTO operations (kind, status, plan_json, created_at, updated_at, batch_id) "
                             "VALUES (?1, ?2, ?3, ?4, ?4, ?5)",
                             -1, &op, nullptr),
          db, "prepare") ||
      !ok(sqlite3_prepare_v2(db,
                             "INSERT INTO operation_events (operation_id, at, step, detail_json) "
                             "VALUES (?1, ?2, 'planned', 'null')",
                             -1, &planned, nullptr),
          db, "prepare")) {
    return 1;
  }

  // --- A plan of 1,000 items in one transaction; store and bare loop take turns, so that the
  // disk's moods fall on both alike ---
  double store_plan = 0;
  double bare_plan = 0;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    // No batch is given, which the bare loop matches by binding NULL to batch_id.
    auto ids = store.create_operations_in(items, std::nullopt);
    if (!ids) {
      std::fprintf(stderr, "plan: %s\n", ids.error().message().c_str());
      return 1;
    }
    store_plan += seconds_since(start);

    start = Clock::now();
    // IMMEDIATE takes the write lock at once, so any wait for it happens here and not at the first
    // INSERT.
    if (!ok(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "begin")) return 1;
    const sqlite3_int64 now = quorvel::core::time::now_ms();
    for (int i = 0; i < kPlanItems; ++i) {
      sqlite3_bind_text(op, 1, "clean_artifact", -1, SQLITE_STATIC);
      sqlite3_bind_text(op, 2, "planned", -1, SQLITE_STATIC);
      // SQLITE_STATIC makes no copy: the text must stay valid and unchanged while bound.
      // `item_texts` is not touched again after it is filled, so its pointers hold.
      sqlite3_bind_text(op, 3, item_texts[i].c_str(), static_cast<int>(item_texts[i].size()), SQLITE_STATIC);
      sqlite3_bind_int64(op, 4, now);
      sqlite3_bind_null(op, 5);
      if (!ok(sqlite3_step(op), db, "insert")) return 1;
      // A statement must be reset before new values can be bound to it. Reset keeps the old
      // bindings, so each pass binds every parameter afresh.
      sqlite3_reset(op);
      // Read the rowid before the event is inserted, as that INSERT replaces it with the event's
      // own.
      sqlite3_bind_int64(planned, 1, sqlite3_last_insert_rowid(db));
      sqlite3_bind_int64(planned, 2, now);
      if (!ok(sqlite3_step(planned), db, "event")) return 1;
      sqlite3_reset(planned);
    }
    // The commit counts towards the time, since the store's call also covers its whole
    // transaction.
    if (!ok(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit")) return 1;
    bare_plan += seconds_since(start);
  }

  sqlite3_stmt* ev = nullptr;
  if (!ok(sqlite3_prepare_v2(db,
                             "INSERT INTO operation_events (operation_id, at, step, detail_json) "
                             "VALUES (?1, ?2, ?3, ?4)",
                             -1, &ev, nullptr),
          db, "prepare")) {
    return 1;
  }
  // --- Single events, each its own transaction, in turns of 500 ---
  constexpr int kTurn = 500;
  double store_events = 0;
  double bare_events = 0;
  for (int first = 0; first < events; first += kTurn) {
    // The last turn may be short: 1,200 events run as 500, 500 and 200.
    const int last = std::min(events, first + kTurn);
    auto start = Clock::now();
    for (int i = first; i < last; ++i) {
      // Both sides hang their events on operation 1, which the first plan round inserted. The plan
      // loop must therefore run first, and `rounds` is at least 1.
      auto r = store.append_event(1, "verify:ok", Json{{"i", i}});
      if (!r) {
        std::fprintf(stderr, "event: %s\n", r.error().message().c_str());
        return 1;
      }
    }
    store_events += seconds_since(start);

    start = Clock::now();
    for (int i = first; i < last; ++i) {
      // Built on the clock, as the store's JSON is. The string lives for one pass only, which is
      // enough for SQLITE_STATIC because the step runs before it goes and the next pass binds a
      // new one.
      const std::string detail = "{\"i\":" + std::to_string(i) + "}";
      // No BEGIN surrounds these steps, so SQLite commits after each one.
      sqlite3_bind_int64(ev, 1, 1);
      sqlite3_bind_int64(ev, 2, quorvel::core::time::now_ms());
      sqlite3_bind_text(ev, 3, "verify:ok", -1, SQLITE_STATIC);
      sqlite3_bind_text(ev, 4, detail.c_str(), static_cast<int>(detail.size()), SQLITE_STATIC);
      if (!ok(sqlite3_step(ev), db, "event")) return 1;
      sqlite3_reset(ev);
    }
    bare_events += seconds_since(start);
  }

  // Statements go before their connection: `sqlite3_close_v2` would otherwise keep it half alive
  // until the last one was finalized.
  sqlite3_finalize(op);
  sqlite3_finalize(planned);
  sqlite3_finalize(ev);
  sqlite3_close_v2(db);
  for (const auto& p : {store_path, bare_path}) {
    // A suffix with no file behind it just makes `unlink` fail, and that result is ignored.
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((p.string() + suffix).c_str());
  }

  // --- A long history ---
  const int kHistory = history_size;
  const int kBatches = kHistory / 100;
  constexpr int kUnfinished = 12;
  const auto history_path = dir / "history.sqlite";
  auto history_opened = Store::open(history_path);
  if (!history_opened) {
    std::fprintf(stderr, "open: %s\n", history_opened.error().message().c_str());
    return 1;
  }
  Store history = std::move(history_opened).value();
  std::vector<std::int64_t> batch_ids;
  for (int b = 0; b < kBatches; ++b) {
    auto id = history.create_batch();
    if (!id) return 1;
    batch_ids.push_back(*id);
    // `kHistory / kBatches` is exactly 100, so every batch repeats the first 100 plan items.
    std::vector<std::pair<OperationKind, Json>> batch_items(items.begin(), items.begin() + kHistory / kBatches);
    if (!history.create_operations_in(batch_items, *id)) return 1;
  }
  // A second connection to the file `history` has open. It fills in rows directly by SQL, and each
  // write must be committed before `history` can see it.
  sqlite3* hdb = open_bare(history_path);
  if (!hdb) return 1;
  // Three more events per operation, every operation finished but a few spread through the history.
  if (!ok(sqlite3_exec(hdb,
                       "BEGIN IMMEDIATE;"
                       "INSERT INTO operation_events (operation_id, at, step, detail_json)"
                       "  SELECT id, updated_at, 'status:verifying', 'null' FROM operations;"
                       "INSERT INTO operation_events (operation_id, at, step, detail_json)"
                       "  SELECT id, updated_at, 'status:running', 'null' FROM operations;"
                       "INSERT INTO operation_events (operation_id, at, step, detail_json)"
                       "  SELECT id, updated_at, 'status:succeeded', 'null' FROM operations;"
                       "UPDATE operations SET status = 'succeeded', result_json = '{\"freed\":1}';"
                       "COMMIT",
                       nullptr, nullptr, nullptr),
          hdb, "history")) {
    return 1;
  }
  for (int i = 0; i < kUnfinished; ++i) {
    // Puts twelve operations back to running at even steps. With 10,000 operations the step is
    // 833, giving ids 1, 834, 1,667 and on to 9,164; with 100 it is 8 and the last id is 89. This
    // counts on ids running from 1 without gaps.
    const std::string sql = "UPDATE operations SET status = 'running' WHERE id = " +
                            std::to_string(1 + i * (kHistory / kUnfinished));
    if (!ok(sqlite3_exec(hdb, sql.c_str(), nullptr, nullptr, nullptr), hdb, "unfinished")) return 1;
  }

  constexpr int kReadRepeats = 51;
  std::vector<double> unfinished_times;
  std::vector<double> batch_times;
  for (int r = 0; r < kReadRepeats; ++r) {
    auto start = Clock::now();
    auto unfinished = history.unfinished_operations();
    // The clock stops before the answer is checked. The check on the count then keeps a fast but
    // wrong result from being reported.
    unfinished_times.push_back(seconds_since(start));
    if (!unfinished || unfinished->size() != kUnfinished) {
      std::fprintf(stderr, "unfinished_operations gave a wrong answer\n");
      return 1;
    }
    start = Clock::now();
    // Moves to another batch each time, wrapping round when there are fewer than 51.
    auto ops = history.batch_operations(batch_ids[static_cast<std::size_t>(r) % batch_ids.size()]);
    batch_times.push_back(seconds_since(start));
    if (!ops || ops->size() != static_cast<std::size_t>(kHistory / kBatches)) {
      std::fprintf(stderr, "batch_operations gave a wrong answer\n");
      return 1;
    }
  }

  // One operation's events, as the history view reads them.
  sqlite3_stmt* events_of = nullptr;
  if (!ok(sqlite3_prepare_v2(hdb, "SELECT at, step, detail_json FROM operation_events WHERE operation_id = ?1 ORDER BY id",
                             -1, &events_of, nullptr),
          hdb, "prepare")) {
    return 1;
  }
  std::vector<double> event_times;
  for (int r = 0; r < kReadRepeats; ++r) {
    auto start = Clock::now();
    // Strides through the history so that repeats land far apart: ids 1, 198, 395 and so on. The
    // remainder is taken before the 1 is added, so the id stays within 1 to `kHistory`.
    sqlite3_bind_int64(events_of, 1, 1 + (r * 197) % kHistory);
    int rows = 0;
    // Kept after the loop to tell a finished read, SQLITE_DONE, from one that stopped on an error.
    int rc = 0;
    while ((rc = sqlite3_step(events_of)) == SQLITE_ROW) ++rows;
    sqlite3_reset(events_of);
    event_times.push_back(seconds_since(start));
    // Four rows are the one event made with the operation and the three added by SQL above.
    if (rc != SQLITE_DONE || rows != 4) {
      std::fprintf(stderr, "events of one operation: %d rows\n", rows);
      return 1;
    }
  }
  sqlite3_finalize(events_of);

  // --- Pruning: snapshots taken hourly for 2,000 hours, thinned; 5,000 usage rows, half kept ---
  const int kSnapshots = kHistory / 5;
  const int kUsage = kHistory / 2;
  constexpr int kPruneRepeats = 7;
  const std::int64_t now_ms = quorvel::core::time::now_ms();
  std::vector<double> thin_times;
  std::vector<double> usage_times;
  std::uint64_t thinned = 0;
  std::uint64_t dropped = 0;
  for (int r = 0; r < kPruneRepeats; ++r) {
    quorvel::core::Snapshot snap;
    snap.scope_json = "{\"roots\":[\"/Users/ann\"]}";
    snap.items.push_back({"node_modules", "artifact", std::nullopt, std::string("app"), 1000});
    // Each repeat refills both tables in one transaction, off the clock.
    if (!ok(sqlite3_exec(hdb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), hdb, "begin")) return 1;
    sqlite3_stmt* put = nullptr;
    sqlite3_prepare_v2(hdb, "INSERT INTO snapshots (at, scope_json, free_bytes) VALUES (?1, ?2, 1)", -1, &put, nullptr);
    for (int i = 0; i < kSnapshots; ++i) {
      // The cast comes before the multiplication because the product outgrows 32 bits: snapshot
      // 1,999 lies 7,196,400,000 ms back.
      sqlite3_bind_int64(put, 1, now_ms - static_cast<std::int64_t>(i) * 3'600'000);
      sqlite3_bind_text(put, 2, snap.scope_json.c_str(), -1, SQLITE_STATIC);
      if (!ok(sqlite3_step(put), hdb, "snapshot")) return 1;
      sqlite3_reset(put);
    }
    sqlite3_finalize(put);
    sqlite3_exec(hdb,
                 "INSERT INTO snapshot_items (snapshot_id, key, kind, agent, project, bytes)"
                 "  SELECT id, 'node_modules', 'artifact', NULL, 'app', 1000 FROM snapshots",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(hdb, "INSERT OR REPLACE INTO usage_files (path, size, mtime_ms, data) VALUES (?1, 1, 1, '{}')",
                       -1, &put, nullptr);
    std::set<std::string> keep;
    for (int i = 0; i < kUsage; ++i) {
      const std::string path = "/Users/ann/.agent/sessions/" + std::to_string(i) + ".jsonl";
      // Even numbers are kept: of 5,000 paths, 2,500 go into the set.
      if (i % 2 == 0) keep.insert(path);
      // `path` ends with this pass, so SQLite is told to take its own copy.
      sqlite3_bind_text(put, 1, path.c_str(), -1, SQLITE_TRANSIENT);
      if (!ok(sqlite3_step(put), hdb, "usage")) return 1;
      sqlite3_reset(put);
    }
    sqlite3_finalize(put);
    // Must come before the pruning calls, which go through the other connection: it sees only
    // committed rows and needs the write lock.
    if (!ok(sqlite3_exec(hdb, "COMMIT", nullptr, nullptr, nullptr), hdb, "commit")) return 1;

    auto start = Clock::now();
    auto n = history.thin_snapshots(now_ms);
    thin_times.push_back(seconds_since(start));
    start = Clock::now();
    auto m = history.keep_usage_files(keep);
    usage_times.push_back(seconds_since(start));
    if (!n || !m) {
      std::fprintf(stderr, "prune failed\n");
      return 1;
    }
    // Overwritten by each repeat, so the counts printed are those of the last one.
    thinned = *n;
    dropped = *m;
    // Clears what the pruning left, so the next repeat starts from the same rows and its time can
    // be compared.
    sqlite3_exec(hdb, "DELETE FROM snapshots; DELETE FROM usage_files", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(hdb);
  for (const char* suffix : {"", "-wal", "-shm", ".lock"}) ::unlink((history_path.string() + suffix).c_str());
  // The directory can only be removed once it is empty, so these last files go before `rmdir`.
  for (const auto& p : {store_path, bare_path}) ::unlink((p.string() + ".lock").c_str());
  ::rmdir(dir.c_str());

  std::printf("plan of %d items, %d rounds (one transaction each)\n", kPlanItems, rounds);
  std::printf("  store:      %.3f s (%.2f ms per plan)\n", store_plan, store_plan * 1e3 / rounds);
  std::printf("  bare loop:  %.3f s (%.2f ms per plan)\n", bare_plan, bare_plan * 1e3 / rounds);
  // Above 1 means the store took longer than the bare loop.
  std::printf("  ratio:      %.2fx\n", store_plan / bare_plan);
  std::printf("single events: %d (each its own transaction)\n", events);
  std::printf("  store:      %.3f s (%.1f us per event)\n", store_events, store_events * 1e6 / events);
  std::printf("  bare loop:  %.3f s (%.1f us per event)\n", bare_events, bare_events * 1e6 / events);
  std::printf("  ratio:      %.2fx\n", store_events / bare_events);
  std::printf("history of %d operations in %d batches, 4 events each, %d unfinished (medians of %d)\n", kHistory,
              kBatches, kUnfinished, kReadRepeats);
  std::printf("  unfinished_operations:       %.3f ms\n", median(unfinished_times) * 1e3);
  std::printf("  batch_operations (100 ops):  %.3f ms\n", median(batch_times) * 1e3);
  std::printf("  one operation's events:      %.1f us\n", median(event_times) * 1e6);
  std::printf("pruning (medians of %d)\n", kPruneRepeats);
  std::printf("  thin_snapshots, %d hourly:  %.2f ms (%llu deleted)\n", kSnapshots, median(thin_times) * 1e3,
              static_cast<unsigned long long>(thinned));
  std::printf("  keep_usage_files, %d rows:  %.2f ms (%llu deleted)\n", kUsage, median(usage_times) * 1e3,
              static_cast<unsigned long long>(dropped));
  return 0;
}
