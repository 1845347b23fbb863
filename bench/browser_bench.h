#pragma once
// What bench_render and bench_sweep share: a generated developer home (made here, or one kept by
// an earlier run with --home DIR), then the benchmark's own script in Node, which drives headless
// Chromium against the test host over that home and prints the figures.
//
// Built in a benchmark build: the test host, the interface it serves and the baseline pages are
// named at build time (QUORVEL_TEST_HOST, QUORVEL_INTERFACE_DIST, QUORVEL_BENCH_PAGES), with the
// script (BENCH_SCRIPT) and Node (QUORVEL_NODE). QUORVEL_CHROMIUM, when set, names the browser.

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_kit.h"
#include "quorvel/devhome/devhome.h"

namespace bench::browser {

// Runs `args` with this program's output and errors; its exit status, or -1.
inline int run_inherited(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The generated home's folder (holding devhome.json): the kept one when it already holds a
// home, else a fresh one. Prints what was made.
inline std::filesystem::path home_for(const HomeArgs& args, const char* program) {
  namespace fs = std::filesystem;
  fs::path dir;
  if (args.home_dir) {
    dir = *args.home_dir;
    if (fs::exists(dir / quorvel::devhome::kManifestName)) {
      auto kept = quorvel::devhome::read_manifest(dir / quorvel::devhome::kManifestName);
      if (!kept) bench::die("read " + (dir / quorvel::devhome::kManifestName).string());
      if (kept->seed == args.seed && kept->scale == args.scale) {
        std::printf("home kept in %s: items %zu\n", dir.c_str(), quorvel::devhome::item_count(*kept));
        return dir;
      }
      std::fprintf(stderr, "%s: %s holds a home of another seed or scale\n", program, dir.c_str());
      std::exit(1);
    }
  } else {
    std::string tmpl = (fs::temp_directory_path() / (std::string(program) + ".XXXXXX")).native();
    if (!::mkdtemp(tmpl.data())) bench::die("mkdtemp");
    dir = tmpl;
  }
  const double seconds = bench::seconds_of([&] {
    auto made = quorvel::devhome::generate(dir, args.seed, args.scale);
    if (!made) {
      std::fprintf(stderr, "%s: generating the home failed: %s\n", program, made.error().message().c_str());
      std::exit(1);
    }
    std::printf("generated scale %g seed %llu: %zu repositories, %zu worktrees, items %zu\n", args.scale,
                static_cast<unsigned long long>(args.seed), made->repositories.size(), made->worktrees.size(),
                quorvel::devhome::item_count(*made));
  });
  std::printf("generated in %.1f s\n", seconds);
  return dir;
}

// Generates (or keeps) the home, runs the script on it and gives the script's exit status.
inline int run(int argc, char** argv, const char* program, double default_scale) {
  bool scale_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seed" || a == "--home") ++i;
    else if (a != "--keep") scale_given = true;
  }
  HomeArgs args = home_args(argc, argv, program);
  if (!scale_given) args.scale = default_scale;
  const std::filesystem::path dir = home_for(args, program);
  std::fflush(stdout);
  ::setenv("QUORVEL_TEST_HOST", QUORVEL_TEST_HOST, 1);
  ::setenv("QUORVEL_INTERFACE_DIST", QUORVEL_INTERFACE_DIST, 1);
  ::setenv("QUORVEL_BENCH_PAGES", QUORVEL_BENCH_PAGES, 1);
  const int status = run_inherited({QUORVEL_NODE, BENCH_SCRIPT, dir.string()});
  if (!args.home_dir && !args.keep) std::filesystem::remove_all(dir);
  if (status != 0) std::fprintf(stderr, "%s: the browser script ended with %d\n", program, status);
  return status == 0 ? 0 : 1;
}

}  // namespace bench::browser
