// journal_stress_child JOURNAL MILLISECONDS [--killed]
// A second program busy on the journal for the given time, through the store as every program
// uses it: a connection borrowed from the process's pool writes scan snapshots and thins them,
// makes and acknowledges batches, keeps usage rows and reads the history's rows, as fast as it
// can; now and then a connection of its own is opened, read through and closed again, as a
// short-lived program does. Prints "error: {text}" for every failure, then one line of counts;
// exits 0 when it ran to its end. With --killed it is killed (SIGKILL) in the middle of a write,
// at a moment between a third and nine tenths of the time, as a program the user kills.
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "quorvel/core/state/pool.h"
#include "quorvel/core/state/snapshots.h"
#include "quorvel/core/state/store.h"
#include "quorvel/core/time.h"

namespace {

using namespace quorvel;
namespace fs = std::filesystem;

// Set once the moment to be killed has come; the next row written ends the process, its
// transaction left open.
std::atomic<bool> doomed{false};

void on_write(void*, int, const char*, const char*, sqlite3_int64) {
  if (doomed) ::raise(SIGKILL);
}

int watch_writes(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_update_hook(db, on_write, nullptr);
  return SQLITE_OK;
}

struct Counts {
  long rounds = 0;
  long errors = 0;
};

template <class R>
bool ok(const R& result, Counts& counts) {
  if (result) return true;
  ++counts.errors;
  std::printf("error: %s\n", result.error().message().c_str());
  return false;
}

core::Snapshot snapshot(std::int64_t at, long n) {
  core::Snapshot s;
  s.at = at;
  s.scope_json = R"({"roots":["/stress"]})";
  s.free_bytes = 1'000'000'000 + static_cast<std::uint64_t>(n);
  for (int i = 0; i < 20; ++i) {
    s.items.push_back({"/stress/item" + std::to_string(i), "artifact", std::nullopt, "/stress",
                       static_cast<std::uint64_t>(1000 * i + n)});
  }
  return s;
}

void one_round(core::Store& store, Counts& counts) {
  const std::int64_t now = core::time::now_ms();
  if (ok(store.record_snapshot(snapshot(now, counts.rounds)), counts)) ok(store.thin_snapshots(now), counts);
  auto batch = store.create_batch_from("stress");
  if (ok(batch, counts)) ok(store.acknowledge_batch(*batch), counts);
  std::vector<core::state::UsageFileRow> rows;
  for (int i = 0; i < 5; ++i) {
    rows.push_back({fs::path("/stress/usage") / std::to_string(i), counts.rounds, now, R"({"turns":1})"});
  }
  ok(store.put_usage_files(rows), counts);
  if (auto recent = store.recent_operations(200); ok(recent, counts)) {
    for (const auto& row : *recent) {
      if (row.batch_id) {
        ok(store.batch_operations(*row.batch_id), counts);
        break;
      }
    }
  }
  ok(store.batches_seen(), counts);
}

}  // namespace

int main(int argc, char** argv) {
  const bool killed = argc == 4 && std::strcmp(argv[3], "--killed") == 0;
  if (argc != 3 && !killed) {
    std::fprintf(stderr, "usage: journal_stress_child JOURNAL MILLISECONDS [--killed]\n");
    return 2;
  }
  const fs::path journal = argv[1];
  const auto start = std::chrono::steady_clock::now();
  const auto length = std::chrono::milliseconds(std::atoll(argv[2]));
  const auto end = start + length;
  auto kill_at = end;
  if (killed) {
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(watch_writes));
    std::random_device device;
    kill_at = start + length * std::uniform_int_distribution<long long>(3, 9)(device) / 10;
  }
  Counts counts;
  while (std::chrono::steady_clock::now() < end) {
    if (killed && std::chrono::steady_clock::now() >= kill_at) doomed = true;
    {
      auto store = core::lend_store(journal);
      if (!ok(store, counts)) continue;
      one_round(**store, counts);
    }
    if (++counts.rounds % 25 == 0) {
      auto own = core::Store::open(journal);
      if (ok(own, counts)) ok(own->recent_operations(50), counts);
    }
  }
  std::printf("rounds %ld errors %ld\n", counts.rounds, counts.errors);
  return 0;
}
