// Generates a repository of many tracked files and times
//  1. inspecting its main worktree against `git status --porcelain=v2` alone (the status is most
//     of an inspection's cost, so the rest should add little), and
//  2. inspecting 50 worktrees of a smaller repository (2,000 files, or `files` when fewer) through
//     the parallel map against one after another.
//
//   bench_git [files] [runs] [worktrees]   (defaults 100000, 5 and 50)

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "quorvel/core/exec.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/git/inspect.h"
#include "quorvel/core/par.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvel::core;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// "<prefix><n>", built by appending (g++ 12 warns wrongly about "text" + std::to_string(n)).
std::string named(std::string_view prefix, std::size_t n) {
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}

// Each setup step of the two repositories goes through here. A failed command prints git's reason
// and returns false, and the callers then end the program, so nothing is timed on a half-made
// repository.
bool run_git(const fs::path& dir, std::initializer_list<std::string_view> args) {
  CommandSpec spec("git");
  spec.args(args);
  spec.cwd = dir;
  spec.timeout = std::chrono::minutes(10);
  // System and global settings are shut out, so a user's own hooks path, signing or ignore rules
  // can't change the generated trees. With no global user.name left to read, `commit` needs the
  // identity set below.
  spec.env("GIT_CONFIG_NOSYSTEM", "1").env("GIT_CONFIG_GLOBAL", "/dev/null");
  spec.env("GIT_AUTHOR_NAME", "Bench").env("GIT_AUTHOR_EMAIL", "bench@example.com");
  spec.env("GIT_COMMITTER_NAME", "Bench").env("GIT_COMMITTER_EMAIL", "bench@example.com");
  auto out = spec.run(CancellationToken());
  if (!out || !out->succeeded()) {
    // `out` is empty when there is no result at all, and then only the error has a message; a git
    // that ran and failed explains itself on its standard error.
    std::fprintf(stderr, "git failed in %s: %s\n", dir.c_str(), out ? out->stderr_lossy().c_str() : out.error().message().c_str());
    return false;
  }
  return true;
}

// A repository at `dir` with `files` small files in folders of 1,000, committed.
bool make_repo(const fs::path& dir, std::size_t files) {
  fs::create_directories(dir);
  if (!run_git(dir, {"init", "-q", "-b", "main"})) return false;
  for (std::size_t i = 0; i < files; ++i) {
    fs::path folder = dir / named("d", i / 1000);
    // The folder is made only by the first file that falls in it: i = 2000 makes d2, and files
    // f2000 to f2999 then rely on it being there.
    if (i % 1000 == 0) fs::create_directories(folder);
    std::string name = (folder / named("f", i)).string();
    // The number makes each file's content differ, so git stores one blob per file rather than a
    // single shared one.
    std::string content = named("file ", i);
    content += '\n';
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, content.data(), content.size()) < 0) return false;
    ::close(fd);
  }
  return run_git(dir, {"add", "-A"}) && run_git(dir, {"commit", "-q", "-m", "files"});
}

// Fills the record by hand, so discovery takes no part in the timings. `common_dir` comes from the
// repository, not from `path`: a linked worktree shares the main repository's .git folder.
DiscoveredWorktree healthy(const fs::path& path, const fs::path& repo) {
  DiscoveredWorktree w;
  w.worktree.path = path;
  w.worktree.repository = repo;
  w.common_dir = repo / ".git";
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100'000;
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  int worktree_count = argc > 3 ? std::atoi(argv[3]) : 50;
  // strtoul and atoi give 0 for text that isn't a number, so such an argument falls back to the
  // default just as 0 does.
  if (files == 0) files = 100'000;
  if (runs <= 0) runs = 5;
  if (worktree_count <= 0) worktree_count = 50;

  // mkdtemp writes the chosen name over the X's in this string, so `root` may be taken from it
  // only after the call.
  std::string pattern = (fs::temp_directory_path() / "bench-git-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  fs::path root = pattern;
  CancellationToken token;

  auto start = Clock::now();
  fs::path big = root / "big";
  if (!make_repo(big, files)) return 1;
  std::printf("generated %zu tracked files in %.1f s\n", files, seconds_since(start));

  auto w = healthy(big, big);
  (void)git::inspect::inspect_worktree(w, token);
  // The clock restarts after one untimed inspection, which keeps first reads from disk out of the
  // mean.
  start = Clock::now();
  for (int i = 0; i < runs; ++i) {
    auto s = git::inspect::inspect_worktree(w, token);
    // Both layers must hold: the call succeeded, and it gave a state. Otherwise a quick failure
    // would pass for a fast inspection.
    if (!s || !*s) {
      std::fprintf(stderr, "inspection gave no state\n");
      return 1;
    }
  }
  double inspect = seconds_since(start) / runs;
  auto status = exec::git(big).args({"status", "--porcelain=v2"});
  status.timeout = std::chrono::minutes(2);
  (void)exec::run(status, token);
  start = Clock::now();
  for (int i = 0; i < runs; ++i) (void)exec::run(status, token);
  double plain = seconds_since(start) / runs;
  std::printf("inspect_worktree:          %.1f ms\n", inspect * 1e3);
  std::printf("git status --porcelain=v2: %.1f ms\n", plain * 1e3);
  // 110 ms against 100 ms prints 1.10x: the inspection costs a tenth more than the status alone.
  std::printf("ratio:                     %.2fx\n", inspect / plain);

  fs::path small = root / "small";
  // The cap keeps setup bounded, as every worktree is a full checkout: 50 of 2,000 files already
  // write 100,000 files.
  if (!make_repo(small, std::min<std::size_t>(files, 2'000))) return 1;
  std::vector<DiscoveredWorktree> worktrees;
  for (int i = 0; i < worktree_count; ++i) {
    fs::path p = root / "wt" / std::to_string(i);
    std::string branch = named("b", static_cast<std::size_t>(i));
    // Each worktree gets a new branch of its own, because git refuses to check out one branch in
    // two worktrees.
    if (!run_git(small, {"worktree", "add", "-q", "-b", branch, p.native()})) return 1;
    worktrees.push_back(healthy(p, small));
  }
  start = Clock::now();
  for (const auto& wt : worktrees) (void)git::inspect::inspect_worktree(wt, token);
  double serial = seconds_since(start);
  start = Clock::now();
  auto states = par::par_map(worktrees, par::workers(),
                             [&](const DiscoveredWorktree& wt) { return git::inspect::inspect_worktree(wt, token); });
  double parallel = seconds_since(start);
  std::size_t answered = 0;
  // Adds 1 for each worktree that gave a state, so the printed count shows whether the parallel
  // time covers real answers.
  for (const auto& s : states) answered += s && *s;
  std::printf("%d worktrees, one by one:  %.1f ms\n", worktree_count, serial * 1e3);
  std::printf("%d worktrees, %u workers:   %.1f ms (%zu answered)\n", worktree_count, par::workers(), parallel * 1e3,
              answered);
  std::printf("speed-up:                  %.2fx\n", serial / parallel);

  fs::remove_all(root);  // our own generated tree
  return 0;
}
