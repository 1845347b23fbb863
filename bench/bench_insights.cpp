// Times how long the `insights` command holds the journal's "store lock", beside a bare
// prepared SELECT of the same rows through the SQLite C API. Every other user of the journal
// (a clean-up's journalling, the history, the usage cache) waits that long.
//
// A fresh journal in a temporary folder gets 1,000 snapshots of 50 items each and 100,000
// finished operations whose plans and results look like a clean-up's (a target, an estimate, a
// method, a Trash entry, freed bytes). Before any timing both sides must read the same number
// of rows and snapshot items.
//
// Figures, each the median of seven runs taken in turns on a warm cache:
//   insights lock   what the command does while it holds the lock (`read_insight_rows`)
//   select          the bare SELECTs: every operation row, newest first; every snapshot and its
//                   items, each column read
//   entries         turning the rows into history entries, which the command does after the
//                   lock is let go (shown to say why it is not done under it)
//   analysis        the insights computed from the rows and entries
// The last line gives the ratio of the lock's time over the bare SELECTs.
//
//   bench_insights [operations] [snapshots]   (default 100000 1000)

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/core/json.h"
#include "quorvel/core/state/store.h"
#include "quorvel/desktop/history.h"
#include "quorvel/desktop/insight_commands.h"
#include "quorvel/desktop/insights.h"

namespace {

namespace fs = std::filesystem;
namespace desk = quorvel::desktop;
using quorvel::core::Json;
using quorvel::core::Store;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kNow = 1'781'481'600'000;  // 2026-06-15T00:00:00Z
constexpr std::int64_t kDay = 86'400'000;
constexpr std::size_t kItems = 50;
constexpr int kRuns = 7;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_insights: %s\n", what.c_str());
  std::exit(1);
}

template <class R>
auto must(R result, const char* what) {
  if (!result) die(std::string(what) + ": " + result.error().message());
  if constexpr (!std::is_void_v<typename R::value_type>) return std::move(result).value();
}

// --- The journal ---

quorvel::core::Snapshot snapshot(std::size_t n, std::size_t count) {
  quorvel::core::Snapshot s;
  s.at = kNow - static_cast<std::int64_t>(count - n) * kDay / 4;
  s.scope_json = R"({"roots":["/Users/dev/work"]})";
  s.free_bytes = 80'000'000'000 - n * 10'000'000;
  for (std::size_t i = 0; i < kItems; ++i) {
    s.items.push_back({"/Users/dev/work/project-" + std::to_string(i) + "/target", i % 3 ? "artifact" : "cache",
                       i % 4 ? std::optional<std::string>("claude_code") : std::nullopt,
                       "/Users/dev/work/project-" + std::to_string(i), 1'000'000 + i * 7'000'000 + n * 1'000});
  }
  return s;
}

Json plan_of(std::size_t n) {
  const std::string target = "/Users/dev/work/project-" + std::to_string(n % 500) + "/build-" + std::to_string(n);
  return Json{{"target", target},
              {"estimated_bytes", 10'000'000 + n * 13},
              {"method", {{"type", "move_to_trash"}, {"disposal", "trash"}}},
              {"label", "Build output"},
              {"fingerprint", {{"device", 16777220}, {"inode", 1000 + n}, {"mtime_ms", kNow - 5 * kDay}}}};
}

void fill(Store& store, std::size_t operations, std::size_t snapshots) {
  for (std::size_t n = 0; n < snapshots; ++n) must(store.record_snapshot(snapshot(n, snapshots)), "record a snapshot");
  constexpr std::size_t kChunk = 1000;
  for (std::size_t from = 0; from < operations; from += kChunk) {
    const auto batch = must(store.create_batch_from("manual"), "create a batch");
    std::vector<std::pair<quorvel::core::OperationKind, Json>> items;
    for (std::size_t n = from; n < std::min(operations, from + kChunk); ++n) {
      items.emplace_back(quorvel::core::OperationKind::clean_artifact, plan_of(n));
    }
    must(store.create_operations_in(items, batch), "journal operations");
  }
}

// Finishes every operation at once, as clean-ups that moved their target to the Trash.
void finish_all(const fs::path& db_path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) die("open the journal");
  const char* sql =
      "UPDATE operations SET status = 'succeeded', updated_at = created_at - (id % 400) * 86400000, "
      "result_json = json_object('freed_bytes', 10000000 + id * 13, 'trashed_to', "
      "'/Users/dev/.Trash/build-' || id || ' (Quorvel 1781481600000)', 'touched', json('false'))";
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) die(std::string("finish operations: ") + error);
  sqlite3_close(db);
}

// --- The bare SELECTs ---

struct Counts {
  std::size_t operations = 0;
  std::size_t snapshots = 0;
  std::size_t items = 0;
  std::size_t bytes = 0;  // read from the text columns, so nothing is skipped
};

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  return stmt;
}

void read_row(sqlite3_stmt* stmt, int columns, Counts& counts) {
  for (int c = 0; c < columns; ++c) {
    if (sqlite3_column_type(stmt, c) == SQLITE_TEXT) {
      (void)sqlite3_column_text(stmt, c);
      counts.bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
    } else {
      counts.bytes += static_cast<std::size_t>(sqlite3_column_int64(stmt, c) & 1);
    }
  }
}

class BareSelect {
 public:
  explicit BareSelect(const fs::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) die("open the journal");
    operations_ = prepare(db_,
                          "SELECT id, kind, status, plan_json, result_json, created_at, updated_at, batch_id "
                          "FROM operations ORDER BY id DESC LIMIT 1000000");
    snapshots_ = prepare(db_, "SELECT id, at, scope_json, free_bytes FROM snapshots WHERE at >= 0 ORDER BY at, id");
    items_ = prepare(db_, "SELECT key, kind, agent, project, bytes FROM snapshot_items WHERE snapshot_id = ?1");
  }
  ~BareSelect() {
    sqlite3_finalize(operations_);
    sqlite3_finalize(snapshots_);
    sqlite3_finalize(items_);
    sqlite3_close(db_);
  }

  Counts run() {
    Counts counts;
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    std::vector<sqlite3_int64> ids;
    while (sqlite3_step(snapshots_) == SQLITE_ROW) {
      ids.push_back(sqlite3_column_int64(snapshots_, 0));
      read_row(snapshots_, 4, counts);
      ++counts.snapshots;
    }
    sqlite3_reset(snapshots_);
    for (sqlite3_int64 id : ids) {
      sqlite3_bind_int64(items_, 1, id);
      while (sqlite3_step(items_) == SQLITE_ROW) {
        read_row(items_, 5, counts);
        ++counts.items;
      }
      sqlite3_reset(items_);
    }
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    while (sqlite3_step(operations_) == SQLITE_ROW) {
      read_row(operations_, 8, counts);
      ++counts.operations;
    }
    sqlite3_reset(operations_);
    return counts;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* operations_ = nullptr;
  sqlite3_stmt* snapshots_ = nullptr;
  sqlite3_stmt* items_ = nullptr;
};

// --- Timing ---

template <class F>
double seconds(F&& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::size_t item_count(const std::vector<quorvel::core::Snapshot>& snapshots) {
  std::size_t n = 0;
  for (const auto& s : snapshots) n += s.items.size();
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t operations = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  const std::size_t snapshots = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1'000;

  char folder_template[] = "/tmp/bench_insights.XXXXXX";
  if (::mkdtemp(folder_template) == nullptr) die("make a temporary folder");
  const fs::path folder = folder_template;
  const fs::path db_path = folder / "state.sqlite";

  Store store = must(Store::open(db_path), "open the journal");
  const auto filled = seconds([&] { fill(store, operations, snapshots); });
  finish_all(db_path);
  std::printf("journal: %zu operations, %zu snapshots of %zu items, made in %.1f s\n", operations, snapshots, kItems,
              filled);

  BareSelect bare(db_path);
  {
    const Counts counts = bare.run();
    auto rows = desk::commands::read_insight_rows(store);
    if (!rows) die("read the rows: " + rows.error());
    if (counts.operations != rows->operations.size() || counts.snapshots != rows->snapshots.size() ||
        counts.items != item_count(rows->snapshots) || counts.operations != operations) {
      die("the two sides read different rows");
    }
  }

  std::vector<double> lock_times, select_times, entry_times, analysis_times;
  for (int run = 0; run < kRuns; ++run) {
    select_times.push_back(seconds([&] { (void)bare.run(); }));
    desk::commands::InsightRows rows;
    lock_times.push_back(seconds([&] { rows = std::move(desk::commands::read_insight_rows(store)).value(); }));
    std::vector<desk::commands::HistoryEntry> history;
    entry_times.push_back(seconds([&] { history = desk::commands::history_entries(std::move(rows.operations)); }));
    analysis_times.push_back(seconds([&] {
      auto result = desk::insights::insights(rows.snapshots, history, kNow, kNow - 165 * kDay);
      if (result.snapshots != snapshots) die("the insights counted other snapshots");
    }));
  }
  fs::remove_all(folder);

  const double lock = median(lock_times), select = median(select_times);
  std::printf("insights lock  %8.1f ms   (rows read under \"store lock\")\n", lock * 1e3);
  std::printf("select         %8.1f ms   (bare prepared SELECTs, SQLite C API)\n", select * 1e3);
  std::printf("entries        %8.1f ms   (history entries, after the lock)\n", median(entry_times) * 1e3);
  std::printf("analysis       %8.1f ms   (insights from rows and entries)\n", median(analysis_times) * 1e3);
  std::printf("were the entries built under the lock too: ratio %.2f\n", (lock + median(entry_times)) / select);
  std::printf("ratio insights_lock/select=%.2f\n", lock / select);
  return 0;
}
