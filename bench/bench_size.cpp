// bench_size: generates four trees from a fixed seed, checks the scan's measurements against du,
// then times du, gdu and the scan's own measurement of each tree (through a size cache holding
// no record of it, clone check included where it runs) on a warm page cache, and the size
// cache's answer for each unchanged tree against du.
//
//   bench_size [scale] [--keep DIR]
//
// `scale` (default 1) multiplies the tree sizes: 1 gives about 1,000,000 files in 100,000 folders
// for the node_modules-like tree. With --keep the trees are made in DIR (once per scale) and
// left there for the next run; otherwise they go in a temporary folder removed at the end.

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
#include <utility>
#include <vector>

#include "bench_kit.h"
#include "quorvel/core/cancel.h"
#include "quorvel/core/par.h"
#include "quorvel/core/size.h"
#include "quorvel/core/size_cache.h"

namespace fs = std::filesystem;
using namespace quorvel::core;
using Clock = std::chrono::steady_clock;


using bench::die;
using bench::in_parallel;
using bench::make_dir;
using bench::open_dir;
using bench::run;

namespace {

using bench::seconds_of;

constexpr std::uint64_t kSeed = 0x5eed'2026'1214ULL;

// ---- generator ----

// Random bytes written into every file; the size decides how many.
const std::string& filler() {
  static const std::string bytes = [] {
    std::string b(256 * 1024, '\0');
    std::mt19937_64 rng(kSeed);
    for (auto& c : b) c = static_cast<char>(rng() & 0xff);
    return b;
  }();
  return bytes;
}

// File sizes as a package tree has them: many small files, a few large ones.
std::size_t file_size(std::mt19937_64& rng) {
  const unsigned roll = rng() % 100;
  if (roll < 8) return 0;
  if (roll < 70) return 100 + rng() % 1900;
  if (roll < 96) return 2000 + rng() % 10000;
  return 16000 + rng() % 48000;
}

void make_file(int at, const std::string& name, std::size_t size) {
  const int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("create " + name);
  if (size > 0 && ::write(fd, filler().data(), size) != static_cast<ssize_t>(size)) die("write " + name);
  ::close(fd);
}

const char* const kFolderNames[] = {"lib", "dist", "src", "esm", "cjs", "types", "utils", "node_modules", "test", "build"};
const char* const kFileNames[] = {"index.js", "index.d.ts", "package.json", "README.md", "LICENSE", "util.js", "main.mjs", "chunk.cjs", "map.js.map", "types.d.ts"};

// One package of the node_modules-like tree: `folders` folders in a random shape, 5 to 15 files
// each. Its own generator, seeded from its index, keeps the tree the same whatever the threads.
void make_package(int nm, std::size_t index, std::size_t folders) {
  std::mt19937_64 rng(kSeed ^ (index * 0x9e3779b97f4a7c15ULL));
  const int root = make_dir(nm, "pkg-" + std::to_string(index));
  std::vector<int> fds{root};
  std::vector<int> depth{0};
  for (std::size_t f = 1; f < folders; ++f) {
    std::size_t parent = rng() % fds.size();
    if (depth[parent] >= 7) parent = 0;
    const std::string name = std::string(kFolderNames[rng() % 10]) + "-" + std::to_string(f);
    fds.push_back(make_dir(fds[parent], name));
    depth.push_back(depth[parent] + 1);
  }
  for (std::size_t f = 0; f < fds.size(); ++f) {
    const unsigned files = 5 + rng() % 11;
    for (unsigned i = 0; i < files; ++i) {
      make_file(fds[f], std::to_string(i) + "-" + kFileNames[rng() % 10], file_size(rng));
    }
  }
  for (int fd : fds) ::close(fd);
}


void make_node_modules(const fs::path& dir, double scale) {
  const std::size_t packages = std::max<std::size_t>(1, std::llround(1000 * scale));
  fs::create_directories(dir);
  const int nm = open_dir(AT_FDCWD, dir.c_str());
  in_parallel(packages, [&](std::size_t i) { make_package(nm, i, 100); });
  ::close(nm);
}

// A content store of `files` files in 256 shard folders, hard-linked into three projects as
// packages of 50 files each.
void make_pnpm(const fs::path& dir, double scale) {
  const std::size_t files = std::max<std::size_t>(50, std::llround(100000 * scale));
  fs::create_directories(dir / "store/files");
  const int shards = open_dir(AT_FDCWD, (dir / "store/files").c_str());
  for (int s = 0; s < 256; ++s) {
    char name[3];
    std::snprintf(name, sizeof name, "%02x", s);
    ::close(make_dir(shards, name));
  }
  in_parallel(256, [&](std::size_t s) {
    char name[3];
    std::snprintf(name, sizeof name, "%02zx", s);
    const int fd = open_dir(shards, name);
    std::mt19937_64 rng(kSeed + s);
    for (std::size_t f = s; f < files; f += 256) make_file(fd, std::to_string(f) + "-index", file_size(rng));
    ::close(fd);
  });
  for (int p = 1; p <= 3; ++p) {
    const fs::path project = dir / ("project-" + std::to_string(p)) / "node_modules/.pnpm";
    fs::create_directories(project);
    const int pnpm = open_dir(AT_FDCWD, project.c_str());
    in_parallel((files + 49) / 50, [&](std::size_t pkg) {
      const int at = make_dir(pnpm, "pkg-" + std::to_string(pkg) + "@1.0.0");
      for (std::size_t f = pkg * 50; f < std::min(files, pkg * 50 + 50); ++f) {
        char shard[3];
        std::snprintf(shard, sizeof shard, "%02zx", f % 256);
        const std::string from = std::string(shard) + "/" + std::to_string(f) + "-index";
        if (::linkat(shards, from.c_str(), at, std::to_string(f).c_str(), 0) != 0 && errno != EEXIST) die("link " + from);
      }
      ::close(at);
    });
    ::close(pnpm);
  }
  ::close(shards);
}

void make_flat(const fs::path& dir, double scale) {
  const std::size_t files = std::max<std::size_t>(1, std::llround(200000 * scale));
  fs::create_directories(dir);
  const int fd = open_dir(AT_FDCWD, dir.c_str());
  in_parallel(8, [&](std::size_t part) {
    std::mt19937_64 rng(kSeed + 7 * part);
    for (std::size_t f = part; f < files; f += 8) make_file(fd, "file-" + std::to_string(f) + ".dat", file_size(rng));
  });
  ::close(fd);
}

// 1,000 nested folders of 10 files each, deeper than the system's path limit.
void make_deep(const fs::path& dir) {
  fs::create_directories(dir);
  int fd = open_dir(AT_FDCWD, dir.c_str());
  std::mt19937_64 rng(kSeed + 1000);
  for (int level = 0; level < 1000; ++level) {
    const int next = make_dir(fd, "level-" + std::to_string(level % 10));
    ::close(fd);
    fd = next;
    for (int f = 0; f < 10; ++f) {
      std::string name = "f";
      name += std::to_string(f);
      make_file(fd, name, file_size(rng));
    }
  }
  ::close(fd);
}

// ---- programs ----

// The first number `du` with `flags` prints for `tree`.
std::uint64_t du(const std::string& flags, const fs::path& tree) {
  const std::string cmd = "du -s " + flags + " '" + tree.native() + "'";
  FILE* f = ::popen(cmd.c_str(), "r");
  unsigned long long n = 0;
  if (!f || std::fscanf(f, "%llu", &n) != 1) die("du " + flags);
  ::pclose(f);
  return n;
}

// The best of three runs, so one slow run from a neighbour's load does not count.
template <class Fn>
double best_of_three(Fn&& fn) {
  double best = 1e9;
  for (int i = 0; i < bench::sized(3, 1); ++i) best = std::min(best, seconds_of(fn));
  return best;
}

// The scan's own measurement of a tree it has no record of: through a new size cache, clone
// check included wherever the cache runs it.
SizeReport walk(const fs::path& root) {
  CancellationToken token;
  SizeCache cache;
  auto r = cache.measure(root, token, size::CloneAware::yes);
  if (!r) {
    std::fprintf(stderr, "bench_size: %s\n", r.error().message().c_str());
    std::exit(1);
  }
  return std::move(r->report);
}

bool check(const char* tree, const char* what, std::uint64_t ours, std::uint64_t theirs) {
  const bool ok = ours == theirs;
  std::printf("check %-13s %-24s ours=%llu reference=%llu %s\n", tree, what, static_cast<unsigned long long>(ours),
              static_cast<unsigned long long>(theirs), ok ? "ok" : "MISMATCH");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::TreeArgs args = bench::tree_args(argc, argv, "bench_size");
  const double scale = args.scale;
  const char* scale_text = args.scale_text.c_str();
  const fs::path& base = args.base;
  const fs::path marker = base / (std::string("generated-") + scale_text);
  const fs::path nm = base / "node_modules", pnpm = base / "pnpm", flat = base / "flat", deep = base / "deep";

  if (!fs::exists(marker)) {
    for (const auto& p : {nm, pnpm, flat, deep}) run({"rm", "-rf", p.native()});
    const double gen = seconds_of([&] {
      make_node_modules(nm, scale);
      make_pnpm(pnpm, scale);
      make_flat(flat, scale);
      make_deep(deep);
    });
    ::close(::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    std::printf("generated in %.1f s (scale %s) under %s\n", gen, scale_text, base.c_str());
  }

  // Correctness first, against du and the count of distinct inodes.
  const std::pair<const char*, fs::path> trees[] = {{"node_modules", nm}, {"pnpm", pnpm}, {"flat", flat}, {"deep", deep}};
  bool ok = true;
  for (const auto& [name, root] : trees) {
    const SizeReport r = walk(root);
    ok &= check(name, "logical bytes", r.logical_bytes, du("-B1 --apparent-size", root));
    ok &= check(name, "allocated bytes", r.allocated_bytes, du("-B1", root));
    ok &= check(name, "inodes", r.files + r.dirs + r.symlinks, du("--inodes", root));
    ok &= check(name, "issues", r.issue_count, 0);
  }
  {
    // One project alone: everything it holds is also linked from the store, so its externally
    // linked bytes are the store's allocated bytes less the store's own folders.
    std::uint64_t store_folders = 0;
    for (const auto& e : fs::recursive_directory_iterator(pnpm / "store")) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        store_folders += static_cast<std::uint64_t>(st.st_blocks) * 512;
      }
    }
    struct stat st {};
    ::lstat((pnpm / "store").c_str(), &st);
    store_folders += static_cast<std::uint64_t>(st.st_blocks) * 512;
    const SizeReport project = walk(pnpm / "project-1");
    ok &= check("pnpm project", "externally linked bytes", project.externally_linked_bytes,
                du("-B1", pnpm / "store") - store_folders);
  }
  if (!ok) {
    std::printf("measurements disagree with du: no timings\n");
    return 1;
  }

  // Timings on a warm cache: the checks above have read every tree at least twice.
  double du_total = 0, walk_total = 0, gdu_nm = 0, walk_nm = 0;
  for (const auto& [name, root] : trees) {
    const double t_du = best_of_three([&] { run({"du", "-s", "-B1", root.native()}); });
    const double t_gdu = best_of_three([&] { run({"gdu", "-n", "-p", "-s", "-x", root.native()}); });
    const double t_walk = best_of_three([&] { walk(root); });
    std::printf("time %-13s du=%.3fs gdu=%.3fs walk=%.3fs\n", name, t_du, t_gdu, t_walk);
    du_total += t_du;
    walk_total += t_walk;
    if (root == nm) {
      gdu_nm = t_gdu;
      walk_nm = t_walk;
    }
  }

  // A scan measuring an unchanged tree again: the size cache checks the tree and hands back its
  // stored report. Every tree is measured once first, so each timed call is answered cached.
  double cached_total = 0;
  {
    SizeCache cache;
    CancellationToken token;
    for (const auto& [name, root] : trees) {
      if (!cache.measure(root, token, size::CloneAware::yes)) die("size cache");
      bool all_cached = true;
      const double t_cached = best_of_three([&] {
        auto m = cache.measure(root, token, size::CloneAware::yes);
        all_cached = all_cached && m && m->cached;
      });
      if (!all_cached) die(std::string("size cache did not reuse ") + name);
      std::printf("time cached %-13s cached=%.3fs\n", name, t_cached);
      cached_total += t_cached;
    }
  }

  // The scan's way: every child of the node_modules tree measured on the default workers.
  std::vector<fs::path> children;
  for (const auto& e : fs::directory_iterator(nm)) children.push_back(e.path());
  std::sort(children.begin(), children.end());
  const unsigned workers = par::workers();
  std::uint64_t parallel_bytes = 0;
  const double t_par = best_of_three([&] {
    CancellationToken token;
    SizeCache cache;
    auto sizes = par::par_map(children, workers, [&](const fs::path& p) {
      auto r = cache.measure(p, token, size::CloneAware::yes);
      return r ? r->report.allocated_bytes : 0;
    });
    parallel_bytes = 0;
    for (auto b : sizes) parallel_bytes += b;
  });
  std::printf("time parallel  %zu children on %u workers=%.3fs (gdu on the tree %.3fs), %llu bytes\n", children.size(),
              workers, t_par, gdu_nm, static_cast<unsigned long long>(parallel_bytes));

  // Cancelling a walk of the large tree part-way: how long until it returns.
  {
    CancellationToken token;
    std::atomic<bool> cancelled_seen{false};
    Clock::time_point cancelled_at;
    double latency_ms = -1;
    std::thread walker([&] {
      auto r = size::measure(nm, token);
      const auto back = Clock::now();
      if (!r && r.error().kind() == Error::Kind::cancelled) {
        cancelled_seen = true;
        latency_ms = std::chrono::duration<double, std::milli>(back - cancelled_at).count();
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max<long>(5, std::lround(walk_nm * 1000 / 3))));
    cancelled_at = Clock::now();
    token.cancel();
    walker.join();
    if (cancelled_seen) std::printf("cancel latency=%.3fms\n", latency_ms);
    else std::printf("cancel latency: the walk ended before the cancel\n");
  }

  if (!args.kept) run({"rm", "-rf", base.native()});
  std::printf("ratio walk/du=%.2f parallel/gdu=%.2f cached/du=%.2f\n", walk_total / du_total, t_par / gdu_nm,
              cached_total / du_total);
  return 0;
}
