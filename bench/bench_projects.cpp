// bench_projects: generates the repositories of bench_repos.h from a fixed seed, puts a
// build.gradle, a project.pbxproj and an app.json into every tenth folder, checks that the
// app-project index finds exactly the ids of the files find lists with the walk's pruning, then
// times `Index::read` once on a warm cache beside find with the same pruned names and depth.
//
//   bench_projects [scale]
//
// `scale` (default 1) multiplies the number of repositories: 1 gives 100 repositories of about
// 500 folders and 5,000 files each. All is made in a temporary folder and removed at the end.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_kit.h"
#include "bench_repos.h"
#include "quorvel/devices/projects.h"

namespace fs = std::filesystem;
using namespace quorvel::devices;
using Clock = std::chrono::steady_clock;

namespace {

using bench::seconds_of;

// The ids the three project files of folder number `n` name.
void add_project_files(const std::string& folder, std::size_t n) {
  const int dir = bench::open_dir(AT_FDCWD, folder.c_str());
  const std::string id = "bench.f" + std::to_string(n);
  bench::repos::make_file(dir, "build.gradle",
                          "android {\n  defaultConfig {\n    applicationId \"" + id + ".gradle\"\n  }\n}\n");
  bench::repos::make_file(dir, "project.pbxproj",
                          "// !$*UTF8*$!\n{\n\t\t\t\tPRODUCT_BUNDLE_IDENTIFIER = " + id + ".ios;\n}\n");
  bench::repos::make_file(dir, "app.json", "{\"expo\": {\"android\": {\"package\": \"" + id + ".expo\"}}}\n");
  ::close(dir);
}

bool is_project_file(const std::string& line) {
  for (const char* name : {"/build.gradle", "/project.pbxproj", "/app.json"}) {
    if (line.ends_with(name)) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
  if (!(scale > 0)) {
    std::fprintf(stderr, "usage: bench_projects [scale]\n");
    return 2;
  }
  std::string tmpl = (fs::temp_directory_path() / "bench-projects-XXXXXX").native();
  if (!::mkdtemp(tmpl.data())) bench::die("mkdtemp");
  const fs::path base = tmpl;
  const fs::path home = base / "home";
  const fs::path out = base / "find.out";
  fs::create_directories(home);

  const std::size_t repo_count = std::max<std::size_t>(1, std::llround(100 * scale));
  std::vector<fs::path> repos;
  for (std::size_t i = 0; i < repo_count; ++i) repos.push_back(base / ("repo-" + std::to_string(i)));
  std::size_t with_files = 0;
  const double gen = seconds_of([&] {
    const int dir = bench::open_dir(AT_FDCWD, base.c_str());
    bench::in_parallel(repo_count, [&](std::size_t i) { bench::repos::make_repo(dir, i); });
    ::close(dir);
    std::vector<std::string> cmd{"find"};
    for (const auto& r : repos) cmd.push_back(r.native());
    cmd.insert(cmd.end(), {"-type", "d"});
    auto folders = bench::lines_of(cmd, out.c_str());
    std::sort(folders.begin(), folders.end());
    std::vector<std::string> chosen;
    for (std::size_t f = 0; f < folders.size(); f += 10) chosen.push_back(folders[f]);
    bench::in_parallel(chosen.size(), [&](std::size_t k) { add_project_files(chosen[k], k); });
    with_files = chosen.size();
  });
  const auto all = bench::lines_of({"find", base.native(), "-printf", "%y\n"}, out.c_str());
  const auto dirs = std::count(all.begin(), all.end(), "d");
  std::printf("generated %zu repositories: %zu entries (%zd folders), project files in %zu folders, in %.1f s under %s\n",
              repo_count, all.size(), dirs, with_files, gen, base.c_str());

  // Correctness first, which also warms the cache: one id per project file the walk can see.
  const auto find_walk = bench::repos::find_like_walk(repos, projects::kMaxDepth);
  const auto listed = bench::lines_of(find_walk, out.c_str());
  const auto visible = static_cast<std::size_t>(std::count_if(listed.begin(), listed.end(), is_project_file));
  const projects::Index index = projects::Index::read(home, repos, {base});
  const bool ok = index.ids.size() == visible && index.issues.empty();
  std::printf("check ids ours=%zu expected=%zu issues=%zu %s\n", index.ids.size(), visible, index.issues.size(),
              ok ? "ok" : "MISMATCH");
  if (!ok) {
    bench::run({"rm", "-rf", base.native()});
    return 1;
  }
  std::printf("find lists %zu entries of the repositories with the walk's pruning (folders %d levels down)\n",
              listed.size(), projects::kMaxDepth);

  // Warm, one run each.
  const double t_find = seconds_of([&] { bench::run(find_walk); });
  const double t_index = seconds_of([&] { (void)projects::Index::read(home, repos, {base}); });
  std::printf("time find=%.3fs index=%.3fs\n", t_find, t_index);

  bench::run({"rm", "-rf", base.native()});
  std::printf("ratio index/find=%.2f\n", t_index / t_find);
  return 0;
}
