// bench_clean_many: a clean-up of many small build folders. In a generated home, N ignored
// `node_modules` folders of 5 KB each, aged a month, lie in the packages of git repositories:
// all in one repository, and spread over N/10 repositories of ten. Round by round, alternating,
// `quorvel clean --yes` moves them to the Trash, and `trash-put` moves the same folders, made
// again, in one call. For N = 300 and N = 3,000 (times the scale) it prints each side's median
// time, quorvel's peak resident size, and, from one run with counting stand-ins on PATH, the git
// processes quorvel started per item and per repository.
//
//   bench_clean_many [scale] [--keep DIR]   (scale 1 = the sizes above; 0.01 for a quick run)
//
// Then one clean of N = 10,000 (times the scale) in one repository, for its time and peak
// resident size: the run keeps no more than its plan and outcomes, so the peak grows slowly.
//
// Last line: "ratio many/trash-put=X linear=Y memory=Z peak10k=W": the time at the larger N over
// trash-put's, the time per item at the larger N over that at the smaller one, and the peak
// resident size at the larger N in MiB, each the worse of the two layouts (goals at most 3.0,
// 1.2 and 64); then the peak resident size at 10,000 in MiB.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_kit.h"
#include "bench_scan_count.h"
#include "many_folders.h"

namespace fs = std::filesystem;

namespace {

using bench::many::Layout;
using bench::many::make_layout;
using bench::many::refill;
using bench::many::check_all_moved;

constexpr int kRounds = 3;
constexpr std::size_t kPerRepository = 10;

// What one program run took: seconds, and its peak resident size in KiB.
struct Ran {
  double seconds = 0;
  long max_rss_kib = 0;
};

// Runs `args` (the first found on PATH) with HOME at `home`; stops the benchmark when it fails.
Ran run_in(const fs::path& home, const std::vector<std::string>& args) {
  std::vector<std::string> env = {"HOME=" + home.string(), "TMPDIR=" + (home / "tmp").string(),
                                  "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                                  "LANG=C.UTF-8"};
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string log = (home / "tmp/stderr.txt").string();
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Ran ran;
  pid_t pid = 0;
  ran.seconds = bench::seconds_of([&] {
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) bench::die("start " + args[0]);
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) bench::die("wait for " + args[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      errno = 0;
      bench::die(args[0] + " failed (see " + log + ")");
    }
    ran.max_rss_kib = usage.ru_maxrss;
  });
  posix_spawn_file_actions_destroy(&actions);
  return ran;
}

Ran clean(const Layout& layout) {
  const Ran ran = run_in(layout.home, {QUORVEL_BINARY, "clean", "--yes"});
  check_all_moved(layout, "quorvel clean");
  return ran;
}

Ran trash_put(const Layout& layout) {
  std::vector<std::string> args = {"trash-put", "--"};
  for (const fs::path& f : layout.folders) args.push_back(f.string());
  const Ran ran = run_in(layout.home, args);
  check_all_moved(layout, "trash-put");
  return ran;
}

// Figures of one layout at one N.
struct Figures {
  std::size_t items = 0;
  bench::Spread quorvel, peer;
  long max_rss_kib = 0;
  std::size_t git = 0;
};

Figures measure(const Layout& layout, const fs::path& count_dir) {
  Figures f;
  f.items = layout.folders.size();
  std::vector<double> ours, theirs;
  for (int round = 0; round < kRounds; ++round) {
    refill(layout);
    const Ran q = clean(layout);
    ours.push_back(q.seconds);
    f.max_rss_kib = std::max(f.max_rss_kib, q.max_rss_kib);
    refill(layout);
    theirs.push_back(trash_put(layout).seconds);
  }
  refill(layout);
  const bench::count::Counts counts = bench::count::counted(count_dir, [&] { clean(layout); });
  f.git = counts.programs.count("git") ? counts.programs.at("git") : 0;
  f.quorvel = bench::spread_of(ours);
  f.peer = bench::spread_of(theirs);
  std::printf("%s, %zu items in %zu repositories: quorvel clean --yes %.3f s (%.3f..%.3f), peak %.1f MiB; "
              "trash-put %.3f s (%.3f..%.3f); git processes %zu: %.2f per item, %.1f per repository\n",
              layout.name.c_str(), f.items, layout.repositories.size(), f.quorvel.median, f.quorvel.low,
              f.quorvel.high, f.max_rss_kib / 1024.0, f.peer.median, f.peer.low, f.peer.high, f.git,
              static_cast<double>(f.git) / static_cast<double>(f.items),
              static_cast<double>(f.git) / static_cast<double>(layout.repositories.size()));
  std::fflush(stdout);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::TreeArgs args = bench::tree_args(argc, argv, "bench_clean_many");
  const std::size_t small = std::max<std::size_t>(10, static_cast<std::size_t>(300 * args.scale + 0.5));
  const std::size_t large = std::max<std::size_t>(20, static_cast<std::size_t>(3000 * args.scale + 0.5));
  double many = 0, linear = 0, memory = 0;
  for (const bool spread : {false, true}) {
    std::vector<Figures> figures;
    for (const std::size_t n : {small, large}) {
      const std::string name = std::string(spread ? "spread" : "one repository") + " " + std::to_string(n);
      const Layout layout = make_layout(args.base, spread ? "spread-" + std::to_string(n) : "one-" + std::to_string(n),
                                        n, spread ? kPerRepository : n);
      figures.push_back(measure(Layout{name, layout.home, layout.repositories, layout.folders}, args.base / "count"));
      if (!args.kept) fs::remove_all(layout.home);
    }
    const Figures& s = figures[0];
    const Figures& l = figures[1];
    many = std::max(many, l.quorvel.median / l.peer.median);
    linear = std::max(linear, (l.quorvel.median / static_cast<double>(l.items)) /
                                  (s.quorvel.median / static_cast<double>(s.items)));
    memory = std::max(memory, l.max_rss_kib / 1024.0);
  }
  const std::size_t most = std::max<std::size_t>(30, static_cast<std::size_t>(10000 * args.scale + 0.5));
  const Layout layout = make_layout(args.base, "one-" + std::to_string(most), most, most);
  refill(layout);
  const Ran big = clean(layout);
  std::printf("one repository %zu: quorvel clean --yes %.3f s, peak %.1f MiB\n", most, big.seconds,
              big.max_rss_kib / 1024.0);
  if (!args.kept) fs::remove_all(layout.home);
  std::printf("goals: many/trash-put <= 3.0 %s, linear <= 1.2 %s, memory <= 64 %s\n", many <= 3.0 ? "met" : "missed",
              linear <= 1.2 ? "met" : "missed", memory <= 64 ? "met" : "missed");
  std::printf("ratio many/trash-put=%.2f linear=%.2f memory=%.1f peak10k=%.1f\n", many, linear, memory,
              big.max_rss_kib / 1024.0);
  if (!args.kept) fs::remove_all(args.base);
  return 0;
}
