// bench_tree: generates a scratch-folder-like tree from a fixed seed, checks the tree walk's
// newest time and git folders against find, then times the walk beside find on a warm cache.
//
//   bench_tree [scale]
//
// `scale` (default 1) multiplies the tree's size: 1 gives about 1,000,000 entries. The tree is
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
#include "quorvel/safety/tree.h"

namespace fs = std::filesystem;
using namespace quorvel::safety;
using Clock = std::chrono::steady_clock;


using bench::die;
using bench::in_parallel;
using bench::ms_of;
using bench::make_dir;
using bench::open_dir;
using bench::run;

// The lines find prints with `args`.
std::vector<std::string> find_lines(std::vector<std::string> args, const fs::path& scratch_file) {
  args.insert(args.begin(), "find");
  return bench::lines_of(args, scratch_file.c_str());
}

namespace {

using bench::seconds_of;

constexpr std::uint64_t kSeed = 0x7eed'2026'1214ULL;

// ---- generator ----

void make_file(int at, const std::string& name, std::size_t size = 0) {
  const int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("create " + name);
  static const std::string bytes(4096, 'x');
  if (size > 0 && ::write(fd, bytes.data(), std::min(size, bytes.size())) < 0) die("write " + name);
  ::close(fd);
}

const char* const kFolderNames[] = {"lib", "dist", "src", "esm", "cjs", "types", "utils", "test", "build", "docs"};
const char* const kFileNames[] = {"index.js", "index.d.ts", "package.json", "README.md", "LICENSE",
                                  "util.js",  "main.mjs",   "chunk.cjs",    "map.js.map", "types.d.ts"};
// Names the classification rates valuable, dropped here and there among the sources.
const char* const kValuableNames[] = {".env", "id_rsa", "server.pem", "local.db", "wip-notes.txt", "backup.tar"};

// One random folder shape of `folders` folders, 4 to 12 files each, in the open folder `root`.
// Returns the open descriptors of every folder made (the caller closes them).
std::vector<int> make_shape(int root, std::mt19937_64& rng, std::size_t folders) {
  std::vector<int> fds{root};
  std::vector<int> depth{0};
  for (std::size_t f = 1; f < folders; ++f) {
    std::size_t parent = rng() % fds.size();
    if (depth[parent] >= 6) parent = 0;
    fds.push_back(make_dir(fds[parent], std::string(kFolderNames[rng() % 10]) + "-" + std::to_string(f)));
    depth.push_back(depth[parent] + 1);
  }
  for (int fd : fds) {
    const unsigned files = 4 + rng() % 9;
    for (unsigned i = 0; i < files; ++i) make_file(fd, std::to_string(i) + "-" + kFileNames[rng() % 10], rng() % 2000);
  }
  return fds;
}

void close_all(const std::vector<int>& fds, std::size_t from) {
  for (std::size_t i = from; i < fds.size(); ++i) ::close(fds[i]);
}

// One package in node_modules: about 110 entries; every 20th carries a ".git" folder and a
// valuable name that the walk must not report (dependency folder).
void make_package(int nm, std::size_t index) {
  std::mt19937_64 rng(kSeed ^ (index * 0x9e3779b97f4a7c15ULL));
  const int root = make_dir(nm, "pkg-" + std::to_string(index));
  auto fds = make_shape(root, rng, 12);
  if (index % 20 == 0) {
    ::close(make_dir(root, ".git"));
    make_file(fds[rng() % fds.size()], ".env");
  }
  close_all(fds, 0);
}

// One project of the scratch folder: sources with a repository (".git" folder) or a linked
// worktree (".git" file), a few valuable names, and a small node_modules of its own.
void make_project(int scratch, std::size_t index) {
  std::mt19937_64 rng(kSeed ^ (index * 0xc2b2ae3d27d4eb4fULL) ^ 0x1234);
  const int root = make_dir(scratch, "project-" + std::to_string(index));
  if (index % 3 == 0) {
    make_file(root, ".git", 0);
  } else {
    const int git = make_dir(root, ".git");
    ::close(make_dir(git, "objects"));
    make_file(git, "HEAD", 20);
    ::close(git);
  }
  auto fds = make_shape(root, rng, 60);
  for (int v = 0; v < 2; ++v) make_file(fds[rng() % fds.size()], kValuableNames[rng() % 6]);
  // A nested submodule now and then.
  if (index % 7 == 0) make_file(fds[1 + rng() % (fds.size() - 1)], ".git");
  const int nm = make_dir(root, "node_modules");
  for (std::size_t p = 0; p < 5; ++p) make_package(nm, index * 1000 + p);
  ::close(nm);
  close_all(fds, 0);
}


// About 1,000,000 entries at scale 1: 600 projects of ~1,100 entries (sources ~540, their
// packages ~550), and a large shared node_modules of 3,000 packages (~330,000 entries).
void make_tree(const fs::path& dir, double scale) {
  fs::create_directories(dir);
  const int scratch = open_dir(AT_FDCWD, dir.c_str());
  const std::size_t projects = std::max<std::size_t>(1, std::llround(600 * scale));
  const std::size_t packages = std::max<std::size_t>(1, std::llround(3000 * scale));
  in_parallel(projects, [&](std::size_t i) { make_project(scratch, i); });
  const int nm = make_dir(scratch, "node_modules");
  in_parallel(packages, [&](std::size_t i) { make_package(nm, 10'000'000 + i); });
  ::close(nm);
  ::close(scratch);
}

// ---- programs ----



template <class Fn>
double best_of_three(Fn&& fn) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) best = std::min(best, seconds_of(fn));
  return best;
}

bool check(const char* what, const std::string& ours, const std::string& theirs) {
  const bool ok = ours == theirs;
  std::printf("check %-10s ours=%s find=%s %s\n", what, ours.c_str(), theirs.c_str(), ok ? "ok" : "MISMATCH");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
  if (!(scale > 0)) {
    std::fprintf(stderr, "usage: bench_tree [scale]\n");
    return 2;
  }
  std::string tmpl = (fs::temp_directory_path() / "bench-tree-XXXXXX").native();
  if (!::mkdtemp(tmpl.data())) die("mkdtemp");
  const fs::path base = tmpl;
  const fs::path tree = base / "scratch";
  const fs::path out = base / "find.out";

  const double gen = seconds_of([&] { make_tree(tree, scale); });
  const auto all = find_lines({tree.native(), "-mindepth", "1", "-printf", "%T@\n", "-name", ".git", "-prune"}, out);
  std::printf("generated %zu entries in %.1f s (scale %g) under %s\n", all.size(), gen, scale, base.c_str());

  // Correctness first: the newest time and the git folders, as find sees them.
  const TreeFacts facts = tree::inspect_tree(tree);
  std::int64_t newest = 0;
  for (const auto& t : all) newest = std::max(newest, ms_of(t));
  bool ok = check("newest_ms", std::to_string(facts.newest_ms.value_or(-1)), std::to_string(newest));
  const auto git_lines = find_lines({tree.native(), "-name", "node_modules", "-prune", "-o", "-name", ".git", "-prune",
                                     "-printf", "%h\n"},
                                    out);
  const std::set<std::string> theirs(git_lines.begin(), git_lines.end());
  std::set<std::string> ours;
  for (const auto& d : facts.git_dirs) ours.insert(d.native());
  std::size_t links = 0;
  for (const auto& line : find_lines({tree.native(), "-name", "node_modules", "-prune", "-o", "-name", ".git", "-type",
                                      "f", "-printf", "%h\n"},
                                     out)) {
    links += ours.count(line);
  }
  ok &= check("git_dirs", std::to_string(ours.size()) + (ours == theirs ? " same" : " differ"),
              std::to_string(theirs.size()) + " same");
  ok &= check("git_links", std::to_string(facts.git_links.size()), std::to_string(links));
  ok &= check("errors", std::to_string(facts.errors) + (facts.truncated ? " truncated" : ""), "0");
  std::printf("valuable=%zu mounts=%zu\n", facts.valuable.size(), facts.mounts.size());

  double t_find = 0, t_tree = 0;
  if (ok) {
    // Warm: everything above read the whole tree more than once.
    t_find = best_of_three([&] {
      run({"find", tree.native(), "-xdev", "-name", ".git", "-prune", "-o", "-mmin", "-1", "-print"});
    });
    t_tree = best_of_three([&] { (void)tree::inspect_tree(tree); });
    std::printf("time find=%.3fs tree=%.3fs\n", t_find, t_tree);
  } else {
    std::printf("the walk disagrees with find: no timings\n");
  }

  run({"rm", "-rf", base.native()});
  if (!ok) return 1;
  std::printf("ratio tree/find=%.2f\n", t_tree / t_find);
  return 0;
}
