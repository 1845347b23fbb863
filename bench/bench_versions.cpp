// bench_versions: generates 100 repositories and a 6-level tree from a fixed seed, checks what
// the version-use reading and `versions::last_use` find against the generator and find, then
// times each once on a warm cache beside find with the same pruned names and depth.
//
//   bench_versions [scale]
//
// `scale` (default 1) multiplies the number of repositories and the tree's files: 1 gives 100
// repositories of about 500 folders and 5,000 files each, and a tree of 200,000 files. All is
// made in a temporary folder and removed at the end.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_kit.h"
#include "bench_repos.h"
#include "quorvel/core/time.h"
#include "quorvel/devices/version_use.h"

namespace fs = std::filesystem;
using namespace quorvel::safety;
using namespace quorvel::devices;
using Clock = std::chrono::steady_clock;


using bench::die;
using bench::in_parallel;
using bench::ms_of;
using bench::make_dir;
using bench::open_dir;
using bench::run;

namespace {

using bench::seconds_of;

using namespace bench::repos;

// `files` files 6 levels deep: 10 folders per level down to level 5, the files spread over the
// folders of level 5.
void make_tree(int base, std::size_t files) {
  const int tree = make_dir(base, "tree");
  std::vector<std::string> leaves{""};
  for (int level = 1; level <= 5; ++level) {
    const std::size_t fan = level <= 4 ? 10 : 2;
    std::vector<std::string> next;
    for (const auto& p : leaves) {
      for (std::size_t k = 0; k < fan; ++k) {
        const std::string rel = (p.empty() ? "" : p + "/") + "d" + std::to_string(k);
        if (::mkdirat(tree, rel.c_str(), 0755) != 0) die("mkdir " + rel);
        next.push_back(rel);
      }
    }
    leaves = std::move(next);
  }
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < 8; ++t) {
    pool.emplace_back([&] {
      for (std::size_t l; (l = next.fetch_add(1)) < leaves.size();) {
        const int dir = open_dir(tree, leaves[l].c_str());
        for (std::size_t f = l; f < files; f += leaves.size()) {
          std::string name = std::to_string(f);
          name.insert(0, 1, 'f');  // not "f" + ...: g++ 12 warns falsely (-Wrestrict) on it
          make_file(dir, name);
        }
        ::close(dir);
      }
    });
  }
  for (auto& t : pool) t.join();
  ::close(tree);
}


// ---- programs ----



bool check(const char* what, const std::string& ours, const std::string& expected) {
  const bool ok = ours == expected;
  std::printf("check %-13s ours=%s expected=%s %s\n", what, ours.c_str(), expected.c_str(), ok ? "ok" : "MISMATCH");
  return ok;
}

std::string joined(const TextSet& set) {
  std::string out;
  for (const auto& t : set) {
    if (!out.empty()) out += ',';
    out += t;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
  if (!(scale > 0)) {
    std::fprintf(stderr, "usage: bench_versions [scale]\n");
    return 2;
  }
  std::string tmpl = (fs::temp_directory_path() / "bench-versions-XXXXXX").native();
  if (!::mkdtemp(tmpl.data())) die("mkdtemp");
  const fs::path base = tmpl;
  const fs::path home = base / "home";
  const fs::path out = base / "find.out";
  fs::create_directories(home);

  const std::size_t repo_count = std::max<std::size_t>(1, std::llround(100 * scale));
  const std::size_t tree_files = std::max<std::size_t>(1, std::llround(200'000 * scale));
  const double gen = seconds_of([&] {
    const int dir = open_dir(AT_FDCWD, base.c_str());
    in_parallel(repo_count, [&](std::size_t i) { make_repo(dir, i); });
    make_tree(dir, tree_files);
    ::close(dir);
  });
  std::vector<fs::path> repos;
  for (std::size_t i = 0; i < repo_count; ++i) repos.push_back(base / ("repo-" + std::to_string(i)));
  const fs::path tree = base / "tree";
  const auto all = bench::lines_of({"find", base.native(), "-printf", "%y\n"}, out.c_str());
  const auto dirs = std::count(all.begin(), all.end(), "d");
  std::printf("generated %zu repositories and a tree of %zu files: %zu entries (%zd folders) in %.1f s under %s\n",
              repo_count, tree_files, all.size(), dirs, gen, base.c_str());

  // Correctness first, which also warms the cache: what the generator wrote, and find's times.
  const std::int64_t now = quorvel::core::time::now_ms();
  const VersionUse use = VersionUse::read(home, repos, now);
  TextSet gradle, sdks;
  for (std::size_t i = 0; i < repo_count; ++i) {
    if (i % 2 == 0) gradle.insert(gradle_of(i));
    sdks.insert(sdk_of(i));
  }
  bool ok = check("issue", use.issue().value_or("none"), "none");
  if (const auto* w = std::get_if<TextSet>(&use.gradle_wrappers)) ok &= check("wrappers", joined(*w), joined(gradle));
  if (const auto* a = std::get_if<AndroidUse>(&use.android)) ok &= check("compile_sdks", joined(a->compile_sdks), joined(sdks));
  std::size_t pins = 0, venvs = 0;
  if (const auto* p = std::get_if<std::vector<quorvel::devices::runtimes::Pin>>(&use.runtimes.pins)) pins = p->size();
  if (const auto* v = std::get_if<std::vector<quorvel::devices::runtimes::Venv>>(&use.runtimes.venvs)) venvs = v->size();
  ok &= check("pins", std::to_string(pins), std::to_string((repo_count + 2) / 3));
  ok &= check("venvs", std::to_string(venvs), std::to_string((repo_count + 4) / 5));
  const auto walk_entries = bench::lines_of(find_like_walk(repos, 6), out.c_str()).size();

  const std::vector<std::string> find_times{"find", tree.native(), "-maxdepth", "6", "-printf", "%A@ %T@\n"};
  std::int64_t newest = 0;
  for (const auto& line : bench::lines_of({"find", tree.native(), "-maxdepth", "6", "-printf", "%y %A@ %T@\n"}, out.c_str())) {
    const auto a = line.find(' ', 2);
    const std::int64_t modified = ms_of(line.substr(a + 1));
    const std::int64_t accessed = ms_of(line.substr(2, a - 2));
    // Folders count their modification time only; everything else the later of the two.
    newest = std::max(newest, line[0] == 'd' ? modified : std::max(modified, accessed));
  }
  const auto last = versions::last_use(tree, 6);
  ok &= check("last_use", std::to_string(last.value_or(-1)), std::to_string(newest));
  if (!ok) {
    std::printf("the reading disagrees: no timings\n");
    run({"rm", "-rf", base.native()});
    return 1;
  }
  std::printf("find lists %zu entries of the repositories with the walk's pruning\n", walk_entries);

  // Warm, one run each.
  const auto find_walk = find_like_walk(repos, 6);
  const double t_find_walk = seconds_of([&] { run(find_walk); });
  const double t_read = seconds_of([&] { (void)VersionUse::read(home, repos, now); });
  const double t_find_times = seconds_of([&] { run(find_times); });
  const double t_last_use = seconds_of([&] { (void)versions::last_use(tree, 6); });
  std::printf("time find(walk)=%.3fs read=%.3fs\n", t_find_walk, t_read);
  std::printf("time find(times)=%.3fs last_use=%.3fs\n", t_find_times, t_last_use);

  run({"rm", "-rf", base.native()});
  std::printf("ratio read/find=%.2f last_use/find=%.2f\n", t_read / t_find_walk, t_last_use / t_find_times);
  return 0;
}
