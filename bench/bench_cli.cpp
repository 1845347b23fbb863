// bench_cli: the report of a generated developer home. First checks that `quorvel --json` lists
// every generated build folder, cache and worktree with the bytes `du -s -B1` gives for it
// (where no hard link leaves it); then, warm, times five rounds of: the peers doing the report's
// work (`du -s -B1` of each item, then `git status --porcelain=v2 --ignored` in each worktree,
// one after another), `quorvel --json` with the size cache removed, and the same with it kept.
// Prints each side's system calls (where strace is installed) and processes, the per-round
// ratios with their spread, and last `ratio report/peers=X.XX cached/peers=Y.YY` (medians;
// goals at most 1.0 and 0.5).
//
//   bench_cli [scale] [work folder]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench_kit.h"
#include "bench_scan_count.h"
#include "quorvel/core/places.h"
#include "quorvel/core/json.h"
#include "quorvel/devhome/devhome.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::seconds_of;

std::string read_all(const fs::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) bench::die("open " + file.string());
  std::string out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  return out;
}

// The command line of `quorvel --json <roots>` for the home.
std::vector<std::string> report_args(const quorvel::devhome::Manifest& m) {
  std::vector<std::string> args = {"env", "HOME=" + m.home.string(), "TMPDIR=" + (m.home / "tmp").string(),
                                   QUORVEL_BINARY, "--json"};
  for (const fs::path& root : m.roots) args.push_back(root.string());
  return args;
}

// Runs `quorvel --json <roots>` for the home; the report's text.
std::string report_of(const quorvel::devhome::Manifest& m, const fs::path& out_file) {
  if (bench::run(report_args(m), out_file.c_str()) != 0) {
    errno = 0;
    bench::die("quorvel --json");
  }
  return read_all(out_file);
}

std::uint64_t du_bytes(const fs::path& path, const fs::path& scratch) {
  if (bench::run({"du", "-s", "-B1", path.string()}, scratch.c_str()) != 0) bench::die("du " + path.string());
  return std::stoull(read_all(scratch));
}

}  // namespace

int main(int argc, char** argv) {
  // `bench_cli [scale] [work folder]`: an option where a value belongs would be taken for a
  // folder to make and scan.
  char* end = nullptr;
  const double scale = argc > 1 ? std::strtod(argv[1], &end) : 1.0;
  if (argc > 3 || (argc > 1 && (scale <= 0 || *end != '\0')) || (argc > 2 && argv[2][0] == '-')) {
    std::fprintf(stderr, "usage: %s [scale] [work folder]\n", argv[0]);
    return 2;
  }
  const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / ("bench-cli-" + std::to_string(::getpid()));
  auto manifest = quorvel::devhome::generate(work, 1, scale);
  if (!manifest) {
    std::fprintf(stderr, "bench_cli: generate: %s\n", manifest.error().message().c_str());
    return 1;
  }
  const fs::path out_file = work / "report.json";
  const fs::path scratch = work / "du.txt";

  // The report's items: every build folder, scratch folder, cache, leftover and worktree.
  auto doc = quorvel::core::parse_strict(report_of(*manifest, out_file));
  if (!doc) {
    std::fprintf(stderr, "bench_cli: the report is no JSON: %s\n", doc.error().message().c_str());
    return 1;
  }
  std::map<std::string, std::uint64_t> reported;
  std::set<std::string> listed;
  for (const char* list : {"artifacts", "scratch", "caches", "leftovers", "worktrees"}) {
    for (const auto& item : (*doc)[list]) {
      listed.insert(item["path"].get<std::string>());
      if (item.contains("bytes") && item["bytes"].is_number()) {
        reported[item["path"].get<std::string>()] = item["bytes"].get<std::uint64_t>();
      }
    }
  }

  std::size_t missing = 0, unequal = 0, checked = 0;
  auto check = [&](const fs::path& path, bool compare) {
    if (listed.count(path.string()) == 0) {
      std::fprintf(stderr, "bench_cli: not in the report: %s\n", path.c_str());
      ++missing;
      return;
    }
    auto it = reported.find(path.string());
    if (!compare || it == reported.end()) return;
    ++checked;
    const std::uint64_t du = du_bytes(path, scratch);
    if (du != it->second) {
      std::fprintf(stderr, "bench_cli: %s: report %llu, du %llu\n", path.c_str(),
                   static_cast<unsigned long long>(it->second), static_cast<unsigned long long>(du));
      ++unequal;
    }
  };
  for (const auto& a : manifest->artifacts) check(a.path, !a.outside_links);
  for (const auto& c : manifest->caches) check(c.path, true);
  // A worktree holding a build folder with outside hard links is measured otherwise than du does.
  auto holds_outside_links = [&](const fs::path& worktree) {
    for (const auto& a : manifest->artifacts) {
      if (a.outside_links && a.path.string().rfind(worktree.string() + "/", 0) == 0) return true;
    }
    return false;
  };
  for (const auto& w : manifest->worktrees) check(w.path, fs::exists(w.path) && !holds_outside_links(w.path));
  std::printf("checked %zu items of %zu reported: %zu missing, %zu with other bytes than du\n", checked,
              reported.size(), missing, unequal);
  if (missing > 0 || unequal > 0) return 1;

  // The peers do what the report does, one after another: du of every item and git status in
  // every worktree that has a folder.
  std::vector<std::string> item_paths, worktrees;
  for (const auto& [path, bytes] : reported) {
    if (fs::exists(path)) item_paths.push_back(path);
  }
  for (const auto& item : (*doc)["worktrees"]) {
    const std::string path = item["path"].get<std::string>();
    if (fs::is_directory(path)) worktrees.push_back(path);
  }
  auto peers = [&] {
    for (const std::string& p : item_paths) bench::run({"du", "-s", "-B1", p});
    for (const std::string& w : worktrees) bench::run({"git", "-C", w, "status", "--porcelain=v2", "--ignored"});
  };
  namespace places = quorvel::core::places;
  const fs::path cache =
      places::folder(places::Bases::of(manifest->home, {}), "Library/Application Support/Quorvel") / "size-cache.json";

  // The cold side removes both caches the program keeps: sizes and git's answers.
  auto forget = [&] {
    fs::remove(cache);
    fs::remove(cache.parent_path() / "git-states.cache");
  };

  // Untimed: the system calls (where strace is installed) and processes of each side.
  {
    std::FILE* script = std::fopen((work / "peers.sh").c_str(), "w");
    if (!script) bench::die("write peers.sh");
    for (const std::string& p : item_paths) std::fprintf(script, "du -s -B1 %s\n", bench::count::quoted(p).c_str());
    for (const std::string& w : worktrees) {
      std::fprintf(script, "git -C %s status --porcelain=v2 --ignored\n", bench::count::quoted(w).c_str());
    }
    std::fclose(script);
  }
  // The counting stand-ins made now, long before they count: a program that changed within
  // seconds of a scan keeps that scan from keeping what git said.
  bench::count::counted(work / "count", [] {});
  const std::string strace_out = (work / "strace.txt").string();
  const auto peer_calls = bench::syscalls_of({"sh", (work / "peers.sh").string()}, strace_out);
  forget();
  const auto cold_calls = bench::syscalls_of(report_args(*manifest), strace_out);
  const auto cached_calls = bench::syscalls_of(report_args(*manifest), strace_out);
  forget();
  const auto cold_counts = bench::count::counted(work / "count", [&] { report_of(*manifest, out_file); });
  const auto cached_counts = bench::count::counted(work / "count", [&] { report_of(*manifest, out_file); });
  auto git_of = [](const bench::count::Counts& c) { return c.programs.count("git") ? c.programs.at("git") : 0; };
  std::printf("per run: system calls report=%s cached=%s peers=%s; processes report=%zu (git %zu) cached=%zu (git %zu)\n",
              bench::count_text(cold_calls).c_str(), bench::count_text(cached_calls).c_str(),
              bench::count_text(peer_calls).c_str(), cold_counts.total, git_of(cold_counts), cached_counts.total,
              git_of(cached_counts));

  // Round by round, so the machine's load falls alike on both sides of each ratio.
  peers();  // the page cache warm for both sides
  const int kRounds = bench::sized(5, 1);
  std::vector<double> t_peers, t_cold, t_cached, r_cold, r_cached;
  for (int round = 0; round < kRounds; ++round) {
    t_peers.push_back(seconds_of(peers));
    t_cold.push_back(seconds_of([&] {
      forget();
      report_of(*manifest, out_file);
    }));
    t_cached.push_back(seconds_of([&] { report_of(*manifest, out_file); }));
    r_cold.push_back(t_cold.back() / t_peers.back());
    r_cached.push_back(t_cached.back() / t_peers.back());
  }
  const bench::Spread peers_s = bench::spread_of(t_peers), cold_s = bench::spread_of(t_cold),
                      cached_s = bench::spread_of(t_cached);
  std::printf("peers (du -s -B1 of %zu items, git status in %zu worktrees): %.3f s (%.3f..%.3f)\n", item_paths.size(),
              worktrees.size(), peers_s.median, peers_s.low, peers_s.high);
  std::printf("quorvel --json, caches removed: %.3f s (%.3f..%.3f)\n", cold_s.median, cold_s.low, cold_s.high);
  std::printf("quorvel --json, caches kept: %.3f s (%.3f..%.3f)\n", cached_s.median, cached_s.low, cached_s.high);
  std::printf("per round %s %s\n", bench::ratio_text("report/peers", r_cold, 1.0).c_str(),
              bench::ratio_text("cached/peers", r_cached, 0.5).c_str());
  std::printf("ratio report/peers=%.2f cached/peers=%.2f\n", bench::spread_of(r_cold).median,
              bench::spread_of(r_cached).median);
  if (argc <= 2) fs::remove_all(work);
  return 0;
}
