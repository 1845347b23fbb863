// Runs `true` many times through exec::run and through a bare posix_spawnp + waitpid loop, and
// prints the median time of each and their ratio. A scan runs thousands of git commands, so the
// runner must add no fixed wait of its own to each one.
//
// The two are timed in alternation, one runner call then one bare call, so a change of load on a
// shared machine falls on both alike; medians keep a stray slow call from deciding the figure.
//
//   bench_exec [runs]   (default 1000)

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "quorvel/core/exec.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  return v[at];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (runs <= 0) runs = 1000;

  quorvel::core::CancellationToken token;
  quorvel::core::CommandSpec spec("true");
  char name[] = "true";
  char* args[] = {name, nullptr};

  std::vector<double> runner, bare, ratios;
  runner.reserve(static_cast<std::size_t>(runs));
  bare.reserve(static_cast<std::size_t>(runs));
  ratios.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    // Which of the two goes first alternates too, so neither always meets a warmer cache.
    double r = 0, b = 0;
    for (int half = 0; half < 2; ++half) {
      if ((half == 0) == (i % 2 == 0)) {
        auto start = Clock::now();
        auto out = quorvel::core::exec::run(spec, token);
        r = micros_since(start);
        if (!out || out->code != 0) {
          std::fprintf(stderr, "run %d failed\n", i);
          return 1;
        }
      } else {
        auto start = Clock::now();
        pid_t pid;
        if (posix_spawnp(&pid, "true", nullptr, nullptr, args, environ) != 0) return 1;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 1;
        b = micros_since(start);
      }
    }
    runner.push_back(r);
    bare.push_back(b);
    ratios.push_back(r / b);
  }

  double runner_median = median(runner), bare_median = median(bare);
  std::printf("runs:                 %d, interleaved\n", runs);
  std::printf("exec::run:            median %.1f us, 90th percentile %.1f us\n", runner_median,
              percentile(runner, 0.9));
  std::printf("posix_spawn+waitpid:  median %.1f us, 90th percentile %.1f us\n", bare_median,
              percentile(bare, 0.9));
  std::printf("ratio of medians:     %.2fx (median of pairwise ratios %.2fx)\n", runner_median / bare_median,
              median(ratios));
  return 0;
}
