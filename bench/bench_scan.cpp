// bench_scan: generates a developer home, scans it, checks the report against the home's manifest
// and every item's bytes against `du -s -B1` of its path (items holding files hard-linked from
// outside are left out of that check); any mismatch stops it. Then, with the page cache warm,
// times five rounds, each of: the peers doing the same work (`du -s -B1` of every path the scan
// measured, then `git status --porcelain=v2 --ignored` in every worktree, one after another), the
// scan with a new size-cache file (cold), `gdu -n` of the whole home, and the scan with the file
// the cold one saved (warm). Each round gives its own ratios, printed as the median with the
// least and greatest beside the goals (cold within 1.0x gdu and 0.5x the peers, warm within 0.5x
// gdu and 0.3x the peers). Before timing, untimed scans count the processes a cold and a warm
// scan start through PATH (by program and git subcommand) and, where strace is installed, the
// system calls of a cold scan, a warm scan and the peers.
//
//   bench_scan [scale] [--seed N] [--keep] [--home DIR]
//
// `scale` (default 1) is the generator's: 1 gives 200 repositories and 50 linked worktrees. The
// home is made in a temporary folder, removed at the end unless --keep is given; with --home it
// is made in DIR once and reused by later runs of the same seed and scale (scale 1 takes a minute
// or more to make). The scan runs
// as that home's user: HOME names it, TMPDIR and the system root are empty folders beside it, so
// nothing of this machine's own is scanned.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bench_kit.h"
#include "bench_scan_count.h"
#include "quorvel/core/par.h"
#include "quorvel/core/path.h"
#include "quorvel/devhome/check.h"
#include "quorvel/devhome/devhome.h"
#include "quorvel/scan/pipeline.h"

namespace fs = std::filesystem;
using namespace quorvel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kStageNames[] = {"agents", "repositories", "git status", "processes",
                                       "measuring", "assessing", "devices"};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One scan and how long each of its stages took.
struct Timed {
  scan::ScanOutput output;
  double seconds = 0;
  std::vector<std::pair<scan::Stage, double>> stages;
};

// The git state cache a scan with the size cache `size_cache` keeps beside it.
fs::path git_states_beside(const fs::path& size_cache) { return size_cache.parent_path() / "git-states.cache"; }

// Removes both caches: the next scan with them is cold.
void forget(const fs::path& size_cache) {
  fs::remove(size_cache);
  fs::remove(git_states_beside(size_cache));
}

Timed timed_scan(const devhome::Manifest& m, const std::optional<fs::path>& size_cache, const fs::path& devices_file) {
  scan::ScanOptions o;
  o.roots = m.roots;
  o.include_agent_roots = true;
  o.include_dev_caches = true;
  o.include_devices = true;
  o.size_cache = size_cache;
  if (size_cache) o.git_state_cache = git_states_beside(*size_cache);
  o.devices_file = devices_file;
  std::mutex lock;
  std::vector<std::pair<scan::Stage, Clock::time_point>> begun;
  const scan::ScanObserver observer = [&](const scan::ScanEvent& event) {
    if (const auto* s = std::get_if<scan::ScanEvent::Stage>(&event.value)) {
      std::lock_guard g(lock);
      begun.emplace_back(s->stage, Clock::now());
    }
  };
  core::CancellationToken token;
  const auto start = Clock::now();
  auto out = scan::run_scan_observed(adapters::Context::for_home(m.home), o, token, observer);
  const auto end = Clock::now();
  if (!out) {
    std::fprintf(stderr, "bench_scan: the scan failed: %s\n", out.error().message().c_str());
    std::exit(1);
  }
  Timed t;
  t.seconds = std::chrono::duration<double>(end - start).count();
  for (std::size_t i = 0; i < begun.size(); ++i) {
    const auto until = i + 1 < begun.size() ? begun[i + 1].second : end;
    t.stages.emplace_back(begun[i].first, std::chrono::duration<double>(until - begun[i].second).count());
  }
  t.output = std::move(*out);
  return t;
}

// Every path the scan measured: its items, the worktrees it measured and the agents' stores.
std::vector<fs::path> measured_paths(const scan::ScanReport& r) {
  std::vector<fs::path> paths;
  for (const auto* list : {&r.artifacts, &r.scratch, &r.caches, &r.leftovers, &r.device_items}) {
    for (const scan::ItemEntry& item : *list) paths.push_back(item.path);
  }
  for (const scan::WorktreeEntry& w : r.worktrees) {
    if (w.bytes) paths.push_back(w.path);
  }
  for (const scan::AgentSummary& a : r.agents) {
    for (const scan::StoreSummary& s : a.stores) paths.push_back(s.path);
  }
  return paths;
}

std::uint64_t du_bytes(const fs::path& path, const fs::path& scratch) {
  const auto lines = bench::lines_of({"du", "-s", "-B1", path.native()}, scratch.c_str());
  if (lines.empty()) bench::die("du printed nothing for " + path.string());
  return std::stoull(lines.front().substr(0, lines.front().find('\t')));
}

// The home kept in `dir` when it was made with `seed` and `scale`, else a new one made there.
core::Result<devhome::Manifest> home_of(const fs::path& dir, std::uint64_t seed, double scale) {
  const fs::path manifest = dir / devhome::kManifestName;
  if (fs::exists(manifest)) {
    auto kept = devhome::read_manifest(manifest);
    if (kept && kept->seed == seed && kept->scale == scale) {
      std::printf("reusing the home in %s\n", dir.c_str());
      return kept;
    }
    bench::die(dir.string() + " holds another home: remove it or name another folder");
  }
  return devhome::generate(dir, seed, scale);
}

}  // namespace

// `--scan-once DIR BASE CACHE`: one scan of the home generated in DIR, with the folders of BASE
// as an earlier run of this program made them, and the size cache file CACHE. What the main run
// counts the system calls of.
int run_once(int argc, char** argv) {
  if (argc < 5) return 2;
  auto m = devhome::read_manifest(fs::path(argv[2]) / devhome::kManifestName);
  if (!m) return 1;
  const fs::path base = argv[3];
  ::setenv("HOME", m->home.c_str(), 1);
  ::setenv("TMPDIR", (base / "tmpdir").c_str(), 1);
  core::path::set_system_root(base / "sysroot");
  timed_scan(*m, fs::path(argv[4]), base / "state/devices.json");
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--scan-once") return run_once(argc, argv);
  // `--times-only` leaves out the system-call count, whose runs under strace take most of the
  // benchmark's time on a large home (over 25 minutes at scale 1).
  bool times_only = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::string(argv[i]) == "--times-only") {
      times_only = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  const auto [scale, seed, keep, home_dir] =
      bench::home_args(static_cast<int>(args.size()), args.data(), "bench_scan [--times-only]");

  char tmpl[] = "/tmp/bench_scan.XXXXXX";
  if (!::mkdtemp(tmpl)) bench::die("mkdtemp");
  const fs::path base = tmpl;
  const fs::path scratch = base / "out.txt";
  fs::create_directories(base / "sysroot");
  fs::create_directories(base / "tmpdir");
  fs::create_directories(base / "state");

  auto start = Clock::now();
  auto made = home_of(home_dir.value_or(base / "gen"), seed, scale);
  if (!made) {
    std::fprintf(stderr, "bench_scan: generating the home failed: %s\n", made.error().message().c_str());
    return 1;
  }
  const devhome::Manifest& m = *made;
  std::printf("generated scale %g seed %llu in %.1f s: %zu repositories, %zu worktrees, %zu build folders, %zu caches\n",
              scale, static_cast<unsigned long long>(seed), seconds_since(start), m.repositories.size(),
              m.worktrees.size(), m.artifacts.size(), m.caches.size());

  ::setenv("HOME", m.home.c_str(), 1);
  ::setenv("TMPDIR", (base / "tmpdir").c_str(), 1);
  core::path::set_system_root(base / "sysroot");

  // The check: the report against the manifest, then every item's bytes against du.
  const Timed first = timed_scan(m, std::nullopt, base / "state/devices.json");
  const scan::ScanReport& report = first.output.report;
  const std::vector<std::string> wrong = devhome::differences(m, report);
  for (const std::string& line : wrong) std::fprintf(stderr, "mismatch: %s\n", line.c_str());
  if (!wrong.empty()) return 1;
  std::set<fs::path> linked;
  for (const devhome::Artifact& a : m.artifacts) {
    if (a.outside_links) linked.insert(a.path);
  }
  std::size_t checked = 0;
  for (const auto* list : {&report.artifacts, &report.scratch, &report.caches, &report.leftovers, &report.device_items}) {
    for (const scan::ItemEntry& item : *list) {
      if (linked.contains(item.path)) continue;
      const std::uint64_t du = du_bytes(item.path, scratch);
      if (du != item.bytes) {
        std::fprintf(stderr, "mismatch: %s: scan %llu bytes, du %llu\n", item.path.c_str(),
                     static_cast<unsigned long long>(item.bytes), static_cast<unsigned long long>(du));
        return 1;
      }
      ++checked;
    }
  }
  std::printf("check report matches the manifest; %zu items' bytes equal du's (%zu with outside links left out)\n",
              checked, linked.size());

  // The processes one cold scan starts, counted through stand-ins on PATH in an untimed run; the
  // warm one's are counted below, with the caches this one leaves.
  const fs::path cache_file = base / "state/size-cache.json";
  forget(cache_file);
  const bench::count::Counts counts =
      bench::count::counted(base / "count", [&] { timed_scan(m, cache_file, base / "state/devices.json"); });
  std::printf("processes %zu for %zu repositories, %zu worktrees, %zu build folders:%s\n", counts.total,
              m.repositories.size(), m.worktrees.size(), m.artifacts.size(),
              bench::count::listed(counts.programs).c_str());
  std::printf("git subcommands:%s\n", bench::count::listed(counts.git_subcommands).c_str());

  // The peers: du of every measured path, then git status in every worktree that has a folder.
  const std::vector<fs::path> paths = measured_paths(report);
  std::vector<fs::path> worktrees;
  for (const scan::WorktreeEntry& w : report.worktrees) {
    if (w.link_state != core::LinkState::missing_directory) worktrees.push_back(w.path);
  }
  auto peers = [&] {
    for (const fs::path& p : paths) bench::run({"du", "-s", "-B1", p.native()});
    for (const fs::path& w : worktrees) bench::run({"git", "-C", w.native(), "status", "--porcelain=v2", "--ignored"});
  };

  // The system calls of one cold and one warm scan, each run alone in a child of this program
  // under strace (untimed), and the processes a warm scan starts.
  const fs::path manifest_dir = home_dir.value_or(base / "gen");
  const fs::path self = fs::read_symlink("/proc/self/exe");
  auto syscalls = [&](bool warm) {
    if (!warm) forget(cache_file);
    return bench::syscalls_of({self.native(), "--scan-once", manifest_dir.native(), base.native(), cache_file.native()},
                              (base / "strace.txt").native());
  };
  std::string calls_text = "not counted (--times-only)";
  if (!times_only) {
    const auto calls_cold = syscalls(false);
    const auto calls_warm = syscalls(true);
    // The peers' own, from a script of the same command lines.
    std::FILE* script = std::fopen((base / "peers.sh").c_str(), "w");
    if (!script) bench::die("write peers.sh");
    for (const fs::path& p : paths) std::fprintf(script, "du -s -B1 %s\n", bench::count::quoted(p.native()).c_str());
    for (const fs::path& w : worktrees) {
      std::fprintf(script, "git -C %s status --porcelain=v2 --ignored\n", bench::count::quoted(w.native()).c_str());
    }
    std::fclose(script);
    const auto peer_calls = bench::syscalls_of({"sh", (base / "peers.sh").native()}, (base / "strace.txt").native());
    calls_text = "cold=" + bench::count_text(calls_cold) + " warm=" + bench::count_text(calls_warm) +
                 " (peers' du and git: " + bench::count_text(peer_calls) + ")";
  }
  forget(cache_file);
  bench::count::counted(base / "count", [&] { timed_scan(m, cache_file, base / "state/devices.json"); });
  const bench::count::Counts warm_counts =
      bench::count::counted(base / "count", [&] { timed_scan(m, cache_file, base / "state/devices.json"); });
  std::printf("per scan: system calls %s; processes cold=%zu (git %zu) warm=%zu (git %zu)\n", calls_text.c_str(),
              counts.total, counts.programs.count("git") ? counts.programs.at("git") : 0, warm_counts.total,
              warm_counts.programs.count("git") ? warm_counts.programs.at("git") : 0);

  // Round by round, so a change of the machine's load falls on both sides of each ratio: the
  // peers, a cold scan (its size cache removed), gdu -n of the home, then a warm scan (the cache
  // the cold one saved).
  peers();  // the page cache warm for both sides
  const bool have_gdu = bench::run({"gdu", "--version"}) == 0;
  const int kRounds = bench::sized(5, 1);
  std::vector<double> t_peers, t_gdu, t_cold, t_warm;
  std::vector<double> cold_gdu, cold_peers, warm_peers, warm_gdu;
  std::vector<Timed> colds, warms;
  for (int round = 0; round < kRounds; ++round) {
    start = Clock::now();
    peers();
    t_peers.push_back(seconds_since(start));
    forget(cache_file);
    colds.push_back(timed_scan(m, cache_file, base / "state/devices.json"));
    t_cold.push_back(colds.back().seconds);
    if (have_gdu) {
      start = Clock::now();
      if (bench::run({"gdu", "-n", m.home.native()}) != 0) bench::die("gdu -n");
      t_gdu.push_back(seconds_since(start));
    }
    warms.push_back(timed_scan(m, cache_file, base / "state/devices.json"));
    t_warm.push_back(warms.back().seconds);
    cold_peers.push_back(t_cold.back() / t_peers.back());
    warm_peers.push_back(t_warm.back() / t_peers.back());
    if (have_gdu) {
      cold_gdu.push_back(t_cold.back() / t_gdu.back());
      warm_gdu.push_back(t_warm.back() / t_gdu.back());
    }
  }

  std::printf("peers: du -s -B1 of %zu paths, git status in %zu worktrees\n", paths.size(), worktrees.size());
  auto show = [](const char* what, const std::vector<double>& t) {
    std::printf("time %s median=%.3fs runs=", what, median(t));
    for (std::size_t i = 0; i < t.size(); ++i) std::printf("%s%.3f", i ? "," : "", t[i]);
    std::printf("\n");
  };
  show("peers", t_peers);
  if (have_gdu) show("gdu -n", t_gdu);
  show("scan cold", t_cold);
  show("scan warm", t_warm);
  // The stages of the median run of each kind.
  auto stages = [](const char* what, const std::vector<Timed>& runs, const std::vector<double>& t) {
    const double mid = median(t);
    const auto it = std::find_if(runs.begin(), runs.end(), [&](const Timed& r) { return r.seconds == mid; });
    std::printf("stages %s:", what);
    for (const auto& [stage, seconds] : it->stages) {
      std::printf(" %s=%.3fs", kStageNames[static_cast<int>(stage)], seconds);
    }
    std::printf("\n");
  };
  stages("cold", colds, t_cold);
  stages("warm", warms, t_warm);
  std::printf("workers %u\n", core::par::workers());
  if (!keep) {
    std::error_code ec;
    fs::remove_all(base, ec);
  } else {
    std::printf("kept %s\n", base.c_str());
  }
  // Per-round ratios: the median, the spread over the rounds and the goal.
  if (have_gdu) {
    std::printf("ratio %s %s\n", bench::ratio_text("cold/gdu", cold_gdu, 1.0).c_str(),
                bench::ratio_text("warm/gdu", warm_gdu, 0.5).c_str());
  } else {
    std::printf("ratio scan/gdu: gdu is not installed\n");
  }
  std::printf("ratio %s %s\n", bench::ratio_text("cold/peers", cold_peers, 0.5).c_str(),
              bench::ratio_text("warm/peers", warm_peers, 0.3).c_str());
  return 0;
}
