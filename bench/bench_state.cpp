// Journalling through the store beside the same rows written by a bare loop of prepared
// INSERTs: a 1,000-item plan in one transaction, and 10,000 single events. The store should
// stay within 1.5x of the bare loop; it adds JSON writing and its checks, nothing more.
//
//   bench_state [plan rounds] [events]   (default 20 rounds of 1,000 items, 10,000 events)

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvel/core/state/store.h"
#include "quorvel/core/time.h"

namespace {

using Clock = std::chrono::steady_clock;
using quorvel::core::Json;
using quorvel::core::OperationKind;
using quorvel::core::Store;

constexpr int kPlanItems = 1000;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

Json plan_item(int i) {
  return Json{{"target", "/Users/ann/dev/app-" + std::to_string(i) + "/node_modules"},
              {"method", "trash"},
              {"estimated_bytes", 1'000'000 + i},
              {"fingerprint", {{"dev", 16777220}, {"ino", 9000000 + i}, {"mtime_ms", 1'700'000'000'000LL + i}}}};
}

bool ok(int rc, sqlite3* db, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
  std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
  return false;
}

// The bare loop's connection, configured as the store configures its own.
sqlite3* open_bare(const std::filesystem::path& p) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = 1", nullptr, nullptr, nullptr);
  return db;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  int events = argc > 2 ? std::atoi(argv[2]) : 10000;
  if (rounds <= 0) rounds = 20;
  if (events <= 0) events = 10000;

  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-state-XXXXXX").string();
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
    item_texts.push_back(plan_item(i).dump());
  }

  sqlite3_stmt* op = nullptr;
  sqlite3_stmt* planned = nullptr;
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
    auto ids = store.create_operations_in(items, std::nullopt);
    if (!ids) {
      std::fprintf(stderr, "plan: %s\n", ids.error().message().c_str());
      return 1;
    }
    store_plan += seconds_since(start);

    start = Clock::now();
    if (!ok(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "begin")) return 1;
    const sqlite3_int64 now = quorvel::core::time::now_ms();
    for (int i = 0; i < kPlanItems; ++i) {
      sqlite3_bind_text(op, 1, "clean_artifact", -1, SQLITE_STATIC);
      sqlite3_bind_text(op, 2, "planned", -1, SQLITE_STATIC);
      sqlite3_bind_text(op, 3, item_texts[i].c_str(), static_cast<int>(item_texts[i].size()), SQLITE_STATIC);
      sqlite3_bind_int64(op, 4, now);
      sqlite3_bind_null(op, 5);
      if (!ok(sqlite3_step(op), db, "insert")) return 1;
      sqlite3_reset(op);
      sqlite3_bind_int64(planned, 1, sqlite3_last_insert_rowid(db));
      sqlite3_bind_int64(planned, 2, now);
      if (!ok(sqlite3_step(planned), db, "event")) return 1;
      sqlite3_reset(planned);
    }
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
    const int last = std::min(events, first + kTurn);
    auto start = Clock::now();
    for (int i = first; i < last; ++i) {
      auto r = store.append_event(1, "verify:ok", Json{{"i", i}});
      if (!r) {
        std::fprintf(stderr, "event: %s\n", r.error().message().c_str());
        return 1;
      }
    }
    store_events += seconds_since(start);

    start = Clock::now();
    for (int i = first; i < last; ++i) {
      const std::string detail = "{\"i\":" + std::to_string(i) + "}";
      sqlite3_bind_int64(ev, 1, 1);
      sqlite3_bind_int64(ev, 2, quorvel::core::time::now_ms());
      sqlite3_bind_text(ev, 3, "verify:ok", -1, SQLITE_STATIC);
      sqlite3_bind_text(ev, 4, detail.c_str(), static_cast<int>(detail.size()), SQLITE_STATIC);
      if (!ok(sqlite3_step(ev), db, "event")) return 1;
      sqlite3_reset(ev);
    }
    bare_events += seconds_since(start);
  }

  sqlite3_finalize(op);
  sqlite3_finalize(planned);
  sqlite3_finalize(ev);
  sqlite3_close_v2(db);
  for (const auto& p : {store_path, bare_path}) {
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((p.string() + suffix).c_str());
  }
  ::rmdir(dir.c_str());

  std::printf("plan of %d items, %d rounds (one transaction each)\n", kPlanItems, rounds);
  std::printf("  store:      %.3f s (%.2f ms per plan)\n", store_plan, store_plan * 1e3 / rounds);
  std::printf("  bare loop:  %.3f s (%.2f ms per plan)\n", bare_plan, bare_plan * 1e3 / rounds);
  std::printf("  ratio:      %.2fx\n", store_plan / bare_plan);
  std::printf("single events: %d (each its own transaction)\n", events);
  std::printf("  store:      %.3f s (%.1f us per event)\n", store_events, store_events * 1e6 / events);
  std::printf("  bare loop:  %.3f s (%.1f us per event)\n", bare_events, bare_events * 1e6 / events);
  std::printf("  ratio:      %.2fx\n", store_events / bare_events);
  return 0;
}
