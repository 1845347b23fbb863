// bench_cli: the report of a generated developer home. First checks that `quorvel --json` lists
// every generated build folder, cache and worktree with the bytes `du -s -B1` gives for it
// (where no hard link leaves it); then, warm, times du over all the report's item paths in one
// process, `quorvel --json` with the size cache removed, and the same with it kept.
//
//   bench_cli [scale] [work folder]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench_kit.h"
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

// Runs `quorvel --json <roots>` for the home; the report's text.
std::string report_of(const quorvel::devhome::Manifest& m, const fs::path& out_file) {
  std::vector<std::string> args = {"env", "HOME=" + m.home.string(), "TMPDIR=" + (m.home / "tmp").string(),
                                   QUORVEL_BINARY, "--json"};
  for (const fs::path& root : m.roots) args.push_back(root.string());
  if (bench::run(args, out_file.c_str()) != 0) {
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
  const double scale = argc > 1 ? std::stod(argv[1]) : 1.0;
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

  // Warm: one run of each before timing.
  std::vector<std::string> du_args = {"du", "-s", "-B1"};
  for (const auto& [path, bytes] : reported) {
    if (fs::exists(path)) du_args.push_back(path);
  }
  bench::run(du_args);
  namespace places = quorvel::core::places;
  const fs::path cache =
      places::folder(places::Bases::of(manifest->home, {}), "Library/Application Support/Quorvel") / "size-cache.json";
  const double du_s = seconds_of([&] { bench::run(du_args); });
  const double cold_s = seconds_of([&] {
    fs::remove(cache);
    report_of(*manifest, out_file);
  });
  const double cached_s = seconds_of([&] { report_of(*manifest, out_file); });
  std::printf("du -s -B1 over %zu item paths: %.3f s\n", du_args.size() - 3, du_s);
  std::printf("quorvel --json, size cache removed: %.3f s\n", cold_s);
  std::printf("quorvel --json, size cache kept: %.3f s\n", cached_s);
  std::printf("ratio report/du=%.2f cached/du=%.2f\n", cold_s / du_s, cached_s / du_s);
  if (argc <= 2) fs::remove_all(work);
  return 0;
}
