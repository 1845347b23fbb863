// bench_fsops: deleting a large tree and moving it to the Trash through the executor's file
// operations, timed beside `rm -rf` and `mv` of a twin tree. Each twin holds 100,000 files in
// 10,000 folders plus a 500-level chain; both are made from one seed, the cache is warmed by
// reading both before timing, and each operation runs once.
//
//   bench_fsops [--folders N] [work folder]   (N folders of 10 files, in hundreds, 10,000 unless
//                                             given; default folder: a fresh one under /tmp,
//                                             removed at the end)
//
// Last line: "ratio remove/rm=X.XX trash/mv=Y.YY".

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "bench_kit.h"
#include "quorvel/core/cancel.h"
#include "quorvel/executor/fsops.h"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

using bench::seconds_of;

constexpr int kFilesPerFolder = 10;
constexpr int kChainDepth = 500;

// "t12", "f3.dat": built by appending, which g++ 12 doesn't misread as an overlapping copy.
std::string named(char prefix, int n, const char* suffix = "") {
  std::string out(1, prefix);
  out += std::to_string(n);
  out += suffix;
  return out;
}

// One twin: `folders` / 100 top folders of 100 folders of 10 files of seeded sizes, and the chain.
void make_tree(const fs::path& root, std::uint32_t seed, int folders) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> size(0, 4096);
  const int root_fd = bench::make_dir(AT_FDCWD, root.native());
  std::string data(4096, 'q');
  for (int top = 0; top < folders / 100; ++top) {
    const int top_fd = bench::make_dir(root_fd, named('t', top));
    for (int sub = 0; sub < 100; ++sub) {
      const int dir_fd = bench::make_dir(top_fd, named('s', sub));
      for (int f = 0; f < kFilesPerFolder; ++f) {
        const std::string name = named('f', f, ".dat");
        const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) bench::die("create " + name);
        const auto n = static_cast<std::size_t>(size(rng));
        if (::write(fd, data.data(), n) != static_cast<ssize_t>(n)) bench::die("write " + name);
        ::close(fd);
      }
      ::close(dir_fd);
    }
    ::close(top_fd);
  }
  int fd = bench::make_dir(root_fd, "chain");
  for (int i = 0; i < kChainDepth; ++i) {
    const int next = bench::make_dir(fd, "c");
    ::close(fd);
    fd = next;
  }
  ::close(fd);
  ::close(root_fd);
}

// Reads every folder and entry once, so both twins start from a warm cache.
std::uint64_t warm(const fs::path& root) {
  std::uint64_t n = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    n += it->symlink_status().type() == fs::file_type::regular;
  }
  return n;
}

core::FileId id_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) bench::die("stat " + p.native());
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int folders = 10000;
  std::optional<fs::path> given;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--folders" && i + 1 < argc) folders = std::max(100, std::atoi(argv[++i]) / 100 * 100);
    else given = fs::path(argv[i]);
  }
  const fs::path work = given ? *given : fs::temp_directory_path() / ("bench-fsops-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const fs::path trash = work / "Trash/files";

  for (const char* name : {"ours", "rm", "ours-trash", "mv"}) {
    make_tree(work / name, 20261214, folders);
    std::printf("made %s\n", name);
  }
  std::printf("trees: 4 x %d files in %d folders and a %d-level chain\n", folders * kFilesPerFolder, folders,
              kChainDepth);
  for (const char* name : {"ours", "rm", "ours-trash", "mv"}) warm(work / name);

  executor::fsops::RemoveReport report;
  const double ours = seconds_of([&] {
    auto r = executor::fsops::remove_tree(work / "ours", id_of(work / "ours"), core::CancellationToken());
    if (!r) bench::die("remove_tree: " + r.error().message());
    report = *r;
  });
  const double rm = seconds_of([&] {
    if (bench::run({"rm", "-rf", "--", (work / "rm").native()}) != 0) bench::die("rm -rf");
  });
  std::printf("remove_tree %.3f s (%llu entries, %zu failures, root removed: %s)  rm -rf %.3f s\n", ours,
              static_cast<unsigned long long>(report.removed_entries), report.failures.size(),
              report.root_removed ? "yes" : "no", rm);

  const double ours_trash = seconds_of([&] {
    auto r = executor::fsops::move_to_trash(work / "ours-trash", id_of(work / "ours-trash"), trash);
    if (!r) bench::die("move_to_trash: " + r.error().message());
  });
  const double mv = seconds_of([&] {
    if (bench::run({"mv", "-T", "--", (work / "mv").native(), (trash / "mv-twin").native()}) != 0) bench::die("mv");
  });
  std::printf("move_to_trash %.6f s  mv %.6f s\n", ours_trash, mv);

  std::printf("ratio remove/rm=%.2f trash/mv=%.2f\n", ours / rm, ours_trash / mv);
  std::fflush(stdout);
  if (!given) fs::remove_all(work);
  return 0;
}
