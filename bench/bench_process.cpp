// Takes process snapshots with arguments (every user's processes, as ps -e shows them) and runs
// `ps -eo pid,ppid,uid,lstart,rss,tty,args` the same number of times; prints both and the ratio.
// The scan takes one snapshot per run, so it should cost no more than asking ps.
// Then asks one table which processes use each of 50 paths, open files included, as planning a
// clean-up of 50 targets does: the first question reads every process's open files, the others
// should cost next to nothing.
//
//   bench_process [runs]   (default 50)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quorvel/core/exec.h"
#include "quorvel/core/process.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvel::core;
  int runs = argc > 1 ? std::atoi(argv[1]) : 50;
  if (runs <= 0) runs = 50;

  SnapshotOptions options{std::nullopt, true};
  std::size_t processes = 0;
  (void)ProcessTable::snapshot(options);  // warm the caches both sides read
  auto start = Clock::now();
  for (int i = 0; i < runs; ++i) processes = ProcessTable::snapshot(options).processes().size();
  double snapshot = seconds_since(start);

  CommandSpec ps("ps");
  ps.args({"-eo", "pid,ppid,uid,lstart,rss,tty,args"});
  CancellationToken token;
  std::size_t lines = 0;
  (void)exec::run(ps, token);
  start = Clock::now();
  for (int i = 0; i < runs; ++i) {
    auto out = exec::run(ps, token);
    if (!out || !out->succeeded()) {
      std::fprintf(stderr, "ps failed\n");
      return 1;
    }
    lines = 0;
    for (char c : out->stdout) lines += c == '\n';
  }
  double ps_time = seconds_since(start);

  constexpr int kTargets = 50;
  auto table = ProcessTable::snapshot(options);
  std::size_t uses = 0;
  start = Clock::now();
  uses += table.using_path("/tmp/quorvel-bench-target-0", OpenFiles::read).size();
  double first_using = seconds_since(start);
  start = Clock::now();
  for (int i = 1; i < kTargets; ++i) {
    uses += table.using_path("/tmp/quorvel-bench-target-" + std::to_string(i), OpenFiles::read).size();
  }
  double later_using = seconds_since(start) / (kTargets - 1);

  std::printf("runs:                %d\n", runs);
  std::printf("snapshot with args:  %.2f ms each (%zu processes)\n", snapshot * 1e3 / runs, processes);
  std::printf("ps -eo ... args:     %.2f ms each (%zu lines)\n", ps_time * 1e3 / runs, lines > 0 ? lines - 1 : 0);
  std::printf("ratio:               %.2fx\n", snapshot / ps_time);
  std::printf("using_path with open files, %zu processes, %d paths (%zu uses):\n", table.processes().size(),
              kTargets, uses);
  std::printf("  first path:        %.3f ms\n", first_using * 1e3);
  std::printf("  each later path:   %.3f ms\n", later_using * 1e3);
  return 0;
}
