// Runs `true` many times through exec::run and through a bare posix_spawnp + waitpid loop, and
// prints both times and their ratio. A scan runs thousands of git commands, so the runner must
// add no fixed wait of its own to each one.
//
//   bench_exec [runs]   (default 1000)

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "quorvel/core/exec.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (runs <= 0) runs = 1000;

  quorvel::core::CancellationToken token;
  quorvel::core::CommandSpec spec("true");
  auto start = Clock::now();
  for (int i = 0; i < runs; ++i) {
    auto out = quorvel::core::exec::run(spec, token);
    if (!out || out->code != 0) {
      std::fprintf(stderr, "run %d failed\n", i);
      return 1;
    }
  }
  double runner = seconds_since(start);

  char name[] = "true";
  char* args[] = {name, nullptr};
  start = Clock::now();
  for (int i = 0; i < runs; ++i) {
    pid_t pid;
    if (posix_spawnp(&pid, "true", nullptr, nullptr, args, environ) != 0) return 1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 1;
  }
  double bare = seconds_since(start);

  std::printf("runs:                 %d\n", runs);
  std::printf("exec::run:            %.3f s (%.1f us per command)\n", runner, runner * 1e6 / runs);
  std::printf("posix_spawn+waitpid:  %.3f s (%.1f us per command)\n", bare, bare * 1e6 / runs);
  std::printf("ratio:                %.2fx\n", runner / bare);
  return 0;
}
