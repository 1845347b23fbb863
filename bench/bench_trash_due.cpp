// bench_trash_due: the automatic Trash emptying's choice of due items against a bare read of the
// same journal rows.
//
//   bench_trash_due [--sizes N,N,...] [--keep]
//
// For each size (default 10,000, 100,000 and 1,000,000 operations) a journal is seeded over 60
// days: Trash moves (six in ten; one move in ten still has its entry in the home's Trash, the
// others are gone), put-backs (half of them failed), emptyings and outright deletions, in
// batches of 100, every fourth batch an automatic rule's (half of those acknowledged). Times,
// in turns, `trash::run_if_due` while another job holds the job slot (so it stops once the
// candidates are chosen) against a loop that reads the same rows through SQLite's C interface,
// parses plan and result with nlohmann and `lstat`s each Trash place. Each side's figure is the
// median of its runs (the first run of each is a warm-up). A thread taking "store lock" over
// and over meanwhile gives how long the emptying held it (its longest wait).
//
// The last line is `ratio due/bare=X.XX` for the largest size. Everything runs inside a
// temporary folder, removed unless --keep.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bare_history.h"
#include "bench_kit.h"
#include "quorvel/core/json.h"
#include "quorvel/core/state/store.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "quorvel/desktop/trash.h"
#include "quorvel/executor/planning.h"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::desktop;
using core::Json;

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kStart = 1'760'000'000'000;
constexpr std::int64_t kNow = kStart + 60 * kDayMs;
constexpr int kBatchSize = 100;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_trash_due: %s\n", what.c_str());
  std::exit(1);
}

void sql_ok(int rc, sqlite3* db, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  fail(std::string(what) + ": " + sqlite3_errmsg(db));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string entry_name(int i) { return "node_modules (quorvel " + std::to_string(i) + ")"; }

// One operation row: kind, status, plan and result texts.
struct Row {
  const char* kind;
  const char* status;
  std::string plan;
  std::string result;
};

// What operation `i` is: six in ten move a folder to the Trash, then a put-back of the move six
// rows before (every other one failed), an emptying of the move seven rows before, and two
// deletions.
Row row_of(int i, const fs::path& trash) {
  const std::string target = "/home/me/code/project-" + std::to_string(i) + "/node_modules";
  const int r = i % 10;
  if (r == 6) {
    const bool ok = (i / 10) % 2 == 0;
    return {"restore_from_trash", ok ? "succeeded" : "failed", Json{{"restores", i - 6}, {"target", target}}.dump(),
            Json{{"message", ok ? "put back" : "something new is at the original place; nothing was moved"}}.dump()};
  }
  if (r == 7) {
    return {"empty_from_trash", "succeeded", Json{{"empties", i - 7}, {"target", target}}.dump(),
            Json{{"freed_bytes", 4096 * i}, {"message", "deleted for good"}, {"touched", true}}.dump()};
  }
  const bool to_trash = r < 6;
  const Json plan{{"target", target},
                  {"estimated_bytes", 1000 + i},
                  {"method", {{"kind", "remove_folder"}, {"disposal", to_trash ? "trash" : "delete"}}},
                  {"label", "node_modules"}};
  Json result{{"freed_bytes", 1000 + i}, {"message", to_trash ? "moved to the Trash" : "deleted"}};
  if (to_trash) result["trashed_to"] = (trash / entry_name(i)).string();
  return {"clean_artifact", "succeeded", plan.dump(), result.dump()};
}

void insert_batches(sqlite3* db, int operations) {
  sqlite3_stmt* batch = nullptr;
  sql_ok(sqlite3_prepare_v2(db, "INSERT INTO batches (id, created_at, source, acknowledged_at) VALUES (?1, ?2, ?3, ?4)",
                            -1, &batch, nullptr),
         db, "prepare batches");
  for (int b = 1; b <= (operations + kBatchSize - 1) / kBatchSize; ++b) {
    const std::int64_t at = kStart + (b - 1) * kBatchSize * (60 * kDayMs / operations);
    sqlite3_bind_int64(batch, 1, b);
    sqlite3_bind_int64(batch, 2, at);
    sqlite3_bind_text(batch, 3, b % 4 == 0 ? "rule:weekly" : "manual", -1, SQLITE_STATIC);
    if (b % 8 == 0) sqlite3_bind_int64(batch, 4, at + 1000);
    else sqlite3_bind_null(batch, 4);
    sql_ok(sqlite3_step(batch), db, "insert batch");
    sqlite3_reset(batch);
  }
  sqlite3_finalize(batch);
}

void insert_operations(sqlite3* db, int operations, const fs::path& trash) {
  sqlite3_stmt* op = nullptr;
  sql_ok(sqlite3_prepare_v2(db,
                            "INSERT INTO operations (id, kind, status, plan_json, result_json, created_at, updated_at, "
                            "batch_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7)",
                            -1, &op, nullptr),
         db, "prepare operations");
  for (int i = 1; i <= operations; ++i) {
    const Row row = row_of(i, trash);
    sqlite3_bind_int64(op, 1, i);
    sqlite3_bind_text(op, 2, row.kind, -1, SQLITE_STATIC);
    sqlite3_bind_text(op, 3, row.status, -1, SQLITE_STATIC);
    sqlite3_bind_text(op, 4, row.plan.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(op, 5, row.result.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(op, 6, kStart + static_cast<std::int64_t>(i) * (60 * kDayMs / operations));
    sqlite3_bind_int64(op, 7, (i - 1) / kBatchSize + 1);
    sql_ok(sqlite3_step(op), db, "insert operation");
    sqlite3_reset(op);
  }
  sqlite3_finalize(op);
}

void touch(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) fail("can't make " + path.string());
  ::close(fd);
}

// Makes the journal at `db_path` with the store's schema and fills it; one move in ten gets a
// real (empty) Trash entry. Gives how many entries were made.
int seed(const fs::path& db_path, const fs::path& trash, int operations) {
  if (auto store = core::Store::open(db_path); !store) fail("the journal can't be made: " + store.error().message());
  sqlite3* db = nullptr;
  sql_ok(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
  sql_ok(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  insert_batches(db, operations);
  insert_operations(db, operations, trash);
  sql_ok(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
  int made = 0;
  for (int i = 1; i <= operations; ++i) {
    if (i % 10 >= 6 || (i / 10) % 10 != 0) continue;
    touch(trash / entry_name(i));
    ++made;
  }
  return made;
}

// Takes "store lock" over and over until stopped; keeps the longest wait.
class LockWatch {
 public:
  explicit LockWatch(AppState& state) : thread_([this, &state] {
    while (!stop_) {
      const auto asked = std::chrono::steady_clock::now();
      state.store.with([](core::Store&) {});
      const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
      longest_ = std::max(longest_.load(), waited);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }) {}
  double stop() {
    stop_ = true;
    thread_.join();
    return longest_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> longest_{0};
  std::thread thread_;
};

struct Figures {
  double due = 0;
  double bare = 0;
  double held = 0;
};

Figures measure(const fs::path& base, int operations) {
  const fs::path home = base / ("home-" + std::to_string(operations));
  const fs::path data = home / "data";
  const fs::path trash = executor::plan::trash_dir(adapters::Context::for_home(home));
  fs::create_directories(trash);
  const int made = seed(data / "state.sqlite", trash, operations);

  StateSeams seams;
  seams.clock.now_ms = [] { return kNow; };
  auto loaded = AppState::load(adapters::Context::for_home(home), data, seams);
  if (!loaded) fail("the state can't be loaded: " + loaded.error());
  auto state = std::shared_ptr<AppState>(std::move(loaded).value());
  shell::FakeApp app(shell::test_config());
  app.manage(state);
  state->settings.with([](Settings& s) { s.background.trash_after_days = 7; });
  if (!state->begin(Job::Other)) fail("the job slot is taken");

  sqlite3* db = nullptr;
  sql_ok(sqlite3_open_v2((data / "state.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open bare");
  const int runs = operations >= 1'000'000 ? 5 : 9;
  std::vector<double> ours, theirs, held;
  for (int run = -1; run < runs; ++run) {
    LockWatch watch(*state);
    const double a = bench::seconds_of([&] { trash::run_if_due(app); });
    const double h = watch.stop();
    int there = 0;
    const double b = bench::seconds_of([&] { there = bench::bare_history_read(db, operations); });
    if (there != made) fail("the bare read saw " + std::to_string(there) + " Trash entries of " + std::to_string(made));
    if (run < 0) continue;
    ours.push_back(a);
    theirs.push_back(b);
    held.push_back(h);
  }
  sqlite3_close(db);
  state->end();
  const Figures f{median(ours), median(theirs), median(held)};
  std::printf("rows=%d trash_entries=%d due median=%.1fms bare median=%.1fms store_lock_held median=%.1fms\n",
              operations, made, f.due * 1000, f.bare * 1000, f.held * 1000);
  std::fflush(stdout);
  return f;
}

std::vector<int> sizes_of(const std::string& text) {
  std::vector<int> sizes;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t comma = text.find(',', at);
    sizes.push_back(std::atoi(text.substr(at, comma - at).c_str()));
    if (sizes.back() < 10) fail("a size must be at least 10");
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {10'000, 100'000, 1'000'000};
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keep") keep = true;
    else if (arg == "--sizes" && i + 1 < argc) sizes = sizes_of(argv[++i]);
    else fail("usage: bench_trash_due [--sizes N,N,...] [--keep]");
  }
  std::string pattern = (fs::temp_directory_path() / "bench_trash_due.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) fail("no temporary folder");
  const fs::path base = pattern;
  ::setenv("HOME", base.c_str(), 1);
  Figures last;
  for (const int n : sizes) last = measure(base, n);
  if (!keep) fs::remove_all(base);
  else std::printf("kept %s\n", base.c_str());
  std::printf("ratio due/bare=%.2f\n", last.due / last.bare);
  return 0;
}
