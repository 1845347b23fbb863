// bench_diskwalk: generates a tree from a fixed seed (about 500,000 files in 50,000 folders, 20,000
// files hard-linked across two subtrees, a tmpfs mounted inside), checks the disk walk's totals
// against du, then times du, gdu and the walk on 1, 2, 4 and 8 workers on a warm cache, and how
// long a cancelled walk takes to return.
//
//   bench_diskwalk [scale] [--keep DIR]
//
// `scale` (default 1) multiplies the number of folders and files. With --keep the tree is made in
// DIR (once per scale) and left there for the next run; otherwise it goes in a temporary folder
// removed at the end. The tmpfs is mounted in a mount namespace of this program's own, so it
// vanishes with it; without root there is no tmpfs, and the program says so.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_kit.h"
#include "quorvel/core/cancel.h"
#include "quorvel/core/par.h"
#include "quorvel/desktop/diskwalk.h"

namespace fs = std::filesystem;
using namespace quorvel;
namespace diskwalk = quorvel::desktop::diskwalk;
using Clock = std::chrono::steady_clock;
using bench::die;
using bench::make_dir;
using bench::open_dir;
using bench::run;

namespace {

using bench::seconds_of;

constexpr std::uint64_t kSeed = 0xd15c'3a1c'2026ULL;
constexpr std::size_t kFoldersPerPackage = 100;
constexpr std::size_t kLinksPerFolder = 50;

const std::string& filler() {
  static const std::string bytes(64 * 1024, 'q');
  return bytes;
}

std::size_t file_size(std::mt19937_64& rng) {
  const unsigned roll = rng() % 100;
  if (roll < 10) return 0;
  if (roll < 70) return 100 + rng() % 3900;
  if (roll < 96) return 4000 + rng() % 12000;
  return 16000 + rng() % 48000;
}

// `prefix` followed by `n`, built by appending: g++ 12 warns falsely about "x" + std::to_string(n).
std::string named(const char* prefix, std::size_t n) {
  std::string out = prefix;
  out += std::to_string(n);
  return out;
}

void make_file(int at, const std::string& name, std::size_t size) {
  const int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("create " + name);
  if (size > 0 && ::write(fd, filler().data(), size) != static_cast<ssize_t>(size)) die("write " + name);
  ::close(fd);
}

// One package: 100 folders in a random shape up to eight deep, 5 to 15 files each (10 on
// average). Its own generator, seeded from its index, keeps the tree the same whatever the threads.
void make_package(int at, std::size_t index) {
  std::mt19937_64 rng(kSeed ^ (index * 0x9e3779b97f4a7c15ULL));
  std::vector<int> fds{make_dir(at, named("pkg-", index))};
  std::vector<int> depth{0};
  for (std::size_t f = 1; f < kFoldersPerPackage; ++f) {
    std::size_t parent = rng() % fds.size();
    if (depth[parent] >= 7) parent = 0;
    fds.push_back(make_dir(fds[parent], named("d", f)));
    depth.push_back(depth[parent] + 1);
  }
  for (int fd : fds) {
    const unsigned files = 5 + rng() % 11;
    for (unsigned i = 0; i < files; ++i) make_file(fd, named("f", i), file_size(rng));
  }
  for (int fd : fds) ::close(fd);
}

// `count` files in folders of 50 under a/shared, each linked again in the same place under
// b/linked, so every one has a name in both subtrees.
void make_links(const fs::path& tree, std::size_t count) {
  fs::create_directories(tree / "a/shared");
  fs::create_directories(tree / "b/linked");
  const int shared = open_dir(AT_FDCWD, (tree / "a/shared").c_str());
  const int linked = open_dir(AT_FDCWD, (tree / "b/linked").c_str());
  bench::in_parallel((count + kLinksPerFolder - 1) / kLinksPerFolder, [&](std::size_t folder) {
    std::mt19937_64 rng(kSeed + folder);
    const std::string name = named("s", folder);
    const int from = make_dir(shared, name), to = make_dir(linked, name);
    for (std::size_t i = folder * kLinksPerFolder; i < std::min(count, (folder + 1) * kLinksPerFolder); ++i) {
      const std::string file = named("f", i);
      make_file(from, file, file_size(rng));
      if (::linkat(from, file.c_str(), to, file.c_str(), 0) != 0 && errno != EEXIST) die("link " + file);
    }
    ::close(from);
    ::close(to);
  });
  ::close(shared);
  ::close(linked);
}

void generate(const fs::path& tree, double scale) {
  const std::size_t packages = std::max<std::size_t>(2, std::llround(500 * scale));
  fs::create_directories(tree / "a");
  fs::create_directories(tree / "b");
  fs::create_directories(tree / "mnt");
  for (const char* half : {"a", "b"}) {
    const int at = open_dir(AT_FDCWD, (tree / half).c_str());
    const std::size_t first = half[0] == 'a' ? 0 : packages / 2, end = half[0] == 'a' ? packages / 2 : packages;
    bench::in_parallel(end - first, [&](std::size_t i) { make_package(at, first + i); });
    ::close(at);
  }
  make_links(tree, std::max<std::size_t>(50, std::llround(20000 * scale)));
}

// A tmpfs at `at` holding a few megabytes, in a mount namespace of this program's own; false
// when that can't be made here.
bool mount_tmpfs(const fs::path& at) {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (::mount("bench-diskwalk", at.c_str(), "tmpfs", 0, "size=64m") != 0) return false;
  const int fd = open_dir(AT_FDCWD, at.c_str());
  for (int i = 0; i < 100; ++i) make_file(fd, named("inside-", static_cast<std::size_t>(i)), 40000);
  ::close(fd);
  return true;
}

std::uint64_t number_from(const std::string& cmd) {
  FILE* f = ::popen(cmd.c_str(), "r");
  unsigned long long n = 0;
  if (!f || std::fscanf(f, "%llu", &n) != 1) die(cmd);
  ::pclose(f);
  return n;
}

// What du says the tree holds on its own file system, less the folders' own blocks.
std::uint64_t du_reference(const fs::path& tree) {
  const std::string q = "'" + tree.native() + "'";
  const std::uint64_t du = number_from("du -s -B1 -x " + q);
  const std::uint64_t folders = number_from("find " + q + " -xdev -type d -printf '%b\\n' | awk '{s+=$1} END {printf \"%d\\n\", s}'");
  return du - folders * 512;
}

diskwalk::Walked walk(const fs::path& tree, unsigned workers, const core::CancellationToken& token) {
  auto r = diskwalk::walk({diskwalk::Root{tree, 0, true}}, 1, {}, workers, token, [](std::uint64_t) {});
  if (!r) {
    std::fprintf(stderr, "bench_diskwalk: %s\n", r.error().c_str());
    std::exit(1);
  }
  return std::move(r).value();
}

std::uint64_t walk_bytes(const fs::path& tree, unsigned workers) {
  return walk(tree, workers, core::CancellationToken()).parts[0].bytes;
}

template <class Fn>
double median_of_five(Fn&& fn) {
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) times.push_back(seconds_of(fn));
  std::sort(times.begin(), times.end());
  return times[2];
}

// Starts a walk on `workers` threads, cancels it after `after`, and gives how long it took to
// return once cancelled, in milliseconds.
double cancel_latency_ms(const fs::path& tree, unsigned workers, std::chrono::milliseconds after) {
  core::CancellationToken token;
  Clock::time_point cancelled_at;
  std::atomic<bool> cancelled{false};
  double latency = -1;
  std::thread walker([&] {
    walk(tree, workers, token);
    if (cancelled) latency = std::chrono::duration<double, std::milli>(Clock::now() - cancelled_at).count();
  });
  std::this_thread::sleep_for(after);
  cancelled_at = Clock::now();
  cancelled = true;
  token.cancel();
  walker.join();
  return latency;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::TreeArgs args = bench::tree_args(argc, argv, "bench_diskwalk");
  const double scale = args.scale;
  const char* scale_text = args.scale_text.c_str();
  const fs::path& base = args.base;
  const fs::path tree = base / (std::string("tree-") + scale_text);
  const fs::path marker = base / (std::string("generated-") + scale_text);
  if (!fs::exists(marker)) {
    run({"rm", "-rf", tree.native()});
    const double gen = seconds_of([&] { generate(tree, scale); });
    ::close(::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    std::printf("generated in %.1f s (scale %s) under %s\n", gen, scale_text, tree.c_str());
  }
  const bool tmpfs = mount_tmpfs(tree / "mnt");
  std::printf("tree: %s; tmpfs inside: %s\n", tree.c_str(), tmpfs ? "mounted" : "not mounted (needs root)");

  // Correctness first: the totals on one worker and on the default workers against du.
  const unsigned workers = core::par::workers();
  const std::uint64_t reference = du_reference(tree);
  const std::uint64_t one = walk_bytes(tree, 1), many = walk_bytes(tree, workers);
  std::printf("check du=%llu walk1=%llu walk%u=%llu %s\n", static_cast<unsigned long long>(reference),
              static_cast<unsigned long long>(one), workers, static_cast<unsigned long long>(many),
              one == reference && many == reference ? "ok" : "MISMATCH");
  if (one != reference || many != reference) return 1;

  // Timings on a warm cache (the checks above have read the tree three times), the programs
  // taking turns in each of five rounds so that a neighbour's load falls on all of them alike.
  const std::vector<std::pair<std::string, std::function<void()>>> runs = {
      {"du -s -B1 -x     ", [&] { run({"du", "-s", "-B1", "-x", tree.native()}); }},
      {"gdu -n -p -s -x  ", [&] { run({"gdu", "-n", "-p", "-s", "-x", tree.native()}); }},
      {"walk 1 worker    ", [&] { walk_bytes(tree, 1); }},
      {"walk 2 workers   ", [&] { walk_bytes(tree, 2); }},
      {"walk 4 workers   ", [&] { walk_bytes(tree, 4); }},
      {"walk 8 workers   ", [&] { walk_bytes(tree, 8); }},
  };
  std::vector<std::vector<double>> times(runs.size());
  for (int round = 0; round < 5; ++round) {
    for (std::size_t i = 0; i < runs.size(); ++i) times[i].push_back(seconds_of(runs[i].second));
  }
  std::vector<double> median;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::sort(times[i].begin(), times[i].end());
    median.push_back(times[i][2]);
    std::printf("time %s %.3fs\n", runs[i].first.c_str(), median.back());
  }
  const double t_du = median[0], t_gdu = median[1], t_walk1 = median[2];
  double t_walk = 0;
  for (unsigned n = 1, i = 2; n <= 8; n *= 2, ++i) {
    if (n == workers) t_walk = median[i];
  }
  if (t_walk == 0) t_walk = median_of_five([&] { walk_bytes(tree, workers); });
  const auto third = std::chrono::milliseconds(std::max<long>(5, std::lround(t_walk * 1000 / 3)));
  std::printf("cancel latency=%.3fms (walk on %u workers cancelled after %lld ms)\n",
              cancel_latency_ms(tree, workers, third), workers, static_cast<long long>(third.count()));
  std::printf("processors=%u workers=%u\n", std::thread::hardware_concurrency(), workers);

  if (tmpfs) ::umount2((tree / "mnt").c_str(), MNT_DETACH);
  if (!args.kept) run({"rm", "-rf", base.native()});
  std::printf("ratio walk1/du=%.2f walk/du=%.2f walk/gdu=%.2f\n", t_walk1 / t_du, t_walk / t_du, t_walk / t_gdu);
  return 0;
}
