// journal_stress_child JOURNAL MILLISECONDS
// A second program busy on the journal for the given time, through the store as every program
// uses it: a connection borrowed from the process's pool writes scan snapshots and thins them,
// makes and acknowledges batches, keeps usage rows and reads the history's rows, as fast as it
// can; now and then a connection of its own is opened, read through and closed again, as a
// short-lived program does. Prints "error: {text}" for every failure, then one line of counts;
// exits 0 when it ran to its end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
  if (argc != 3) {
    std::fprintf(stderr, "usage: journal_stress_child JOURNAL MILLISECONDS\n");
    return 2;
  }
  const fs::path journal = argv[1];
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoll(argv[2]));
  Counts counts;
  while (std::chrono::steady_clock::now() < end) {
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
