// bench_upkeep: git upkeep over generated repositories beside the same git command lines run
// bare (posix_spawn and waitpid, nothing else), to show what the worker pool and the item making
// cost on top of git itself.
//
//   bench_upkeep [runs] [branches] [repositories]
//
// From a fixed seed it makes 12 repositories (or `repositories`), each cloned from its own local
// bare origin, with 200 local branches (or `branches`) merged into origin's default branch and pushed (each costs
// `merge-base --is-ancestor` and `branch -r --contains`) and one linked worktree. It then times,
// best of `runs` (default 3), `tools::git_upkeep` with its default workers beside the bare
// command lines on as many plain threads, and with one worker beside the bare lines one after
// another. Everything is made in a temporary folder and removed at the end. The last line is
//   ratio upkeep/bare=X.XX one-worker/serial=Y.YY workers=N

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_kit.h"
#include "quorvel/core/cancel.h"
#include "quorvel/core/time.h"
#include "quorvel/tools/inventory.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::die;

namespace {

int repo_count = 12;
int branch_count = 200;
constexpr std::uint32_t kSeed = 20261214;
const char* const kGit = "/usr/bin/git";

// Runs git with `args`; its standard output, or none when it could not run or failed.
std::optional<std::string> spawn_git(const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(kGit)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, kGit, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  if (rc == 0) {
    char buf[65536];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (rc != 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

void must(const std::vector<std::string>& args) {
  if (!spawn_git(args)) {
    std::string line = "git";
    for (const auto& a : args) line += " " + a;
    errno = 0;
    die(line);
  }
}

// One repository: a seed history pushed to a bare origin, a clone of it with `branch_count`
// branches at commits of main's history (so each is merged) pushed to origin, and a worktree.
// The branches sort before "main" and "wt", so all of them are on the 200 lines examined.
fs::path make_repo(const fs::path& base, int n, std::mt19937& rng) {
  std::string name = "r";
  name += std::to_string(n);
  const fs::path seed = base / (name + "-seed"), origin = base / (name + ".git"), repo = base / name;
  const std::vector<std::string> id = {"-c", "user.name=Bench", "-c", "user.email=bench@example.invalid",
                                       "-c", "commit.gpgsign=false"};
  must({"init", "-q", "-b", "main", seed.string()});
  const int commits = std::uniform_int_distribution<int>(20, 60)(rng);
  for (int c = 0; c < commits; ++c) {
    std::vector<std::string> args{"-C", seed.string()};
    args.insert(args.end(), id.begin(), id.end());
    args.insert(args.end(), {"commit", "-q", "--allow-empty", "-m", "change " + std::to_string(c)});
    must(args);
  }
  must({"init", "-q", "--bare", "-b", "main", origin.string()});
  must({"-C", seed.string(), "push", "-q", origin.string(), "main"});
  must({"clone", "-q", origin.string(), repo.string()});
  fs::remove_all(seed);

  auto history = spawn_git({"-C", repo.string(), "rev-list", "main"});
  if (!history) die("rev-list");
  std::vector<std::string> shas;
  for (std::size_t at = 0; at < history->size();) {
    auto end = history->find('\n', at);
    shas.push_back(history->substr(at, end - at));
    at = end + 1;
  }
  const fs::path refs = base / (name + "-refs.txt");
  std::string lines;
  for (int b = 0; b < branch_count; ++b) {
    const auto& sha = shas[std::uniform_int_distribution<std::size_t>(0, shas.size() - 1)(rng)];
    lines += "create refs/heads/done-" + std::to_string(b) + " " + sha + "\n";
  }
  FILE* f = std::fopen(refs.c_str(), "w");
  if (!f) die("write " + refs.string());
  std::fwrite(lines.data(), 1, lines.size(), f);
  std::fclose(f);
  // update-ref reads its standard input; a shell redirect keeps this one command.
  if (bench::run({"sh", "-c", "exec git -C '" + repo.string() + "' update-ref --stdin < '" + refs.string() + "'"}) != 0)
    die("update-ref");
  fs::remove(refs);
  must({"-C", repo.string(), "push", "-q", "origin", "--all"});
  must({"-C", repo.string(), "worktree", "add", "-q", "-b", "wt", (base / (name + "-wt")).string()});
  return repo;
}

// The git lines git upkeep runs for one repository of this shape, run bare: the three listings,
// then for each branch the merge check and the remote check. The merged branches it counts.
std::size_t bare_repo(const fs::path& repo) {
  const std::vector<std::string> lead = {"-C", repo.string(), "--no-optional-locks", "-c", "core.fsmonitor=false"};
  auto with = [&](std::vector<std::string> args) {
    std::vector<std::string> all = lead;
    all.insert(all.end(), args.begin(), args.end());
    return spawn_git(all);
  };
  auto head = with({"symbolic-ref", "--quiet", "refs/remotes/origin/HEAD"});
  if (!head) return 0;
  std::string remote_ref = head->substr(0, head->find('\n'));
  with({"worktree", "list", "--porcelain"});
  auto listing = with({"for-each-ref", "--format=%(refname:short)%00%(objectname)", "refs/heads"});
  if (!listing) return 0;
  std::size_t merged = 0, lines = 0;
  for (std::size_t at = 0; at < listing->size() && lines < 200;) {
    auto end = listing->find('\n', at);
    std::string line = listing->substr(at, end - at);
    at = end == std::string::npos ? listing->size() : end + 1;
    ++lines;
    auto nul = line.find('\0');
    if (nul == std::string::npos) continue;
    std::string branch = line.substr(0, nul), sha = line.substr(nul + 1);
    if (branch == "main" || branch == "wt") continue;
    if (!with({"merge-base", "--is-ancestor", sha, remote_ref})) continue;
    auto remotes = with({"branch", "-r", "--contains", sha});
    if (remotes && remotes->find_first_not_of(" \n") != std::string::npos) ++merged;
  }
  return merged;
}

// The bare lines of every repository on `threads` plain threads that each take the next one.
std::size_t bare(const std::vector<fs::path>& repos, std::size_t threads) {
  std::atomic<std::size_t> next{0}, merged{0};
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < repos.size();) merged += bare_repo(repos[i]);
    });
  }
  for (auto& t : pool) t.join();
  return merged;
}

std::size_t upkeep(const std::vector<fs::path>& repos, std::size_t workers) {
  auto items = quorvel::tools::git_upkeep(repos, quorvel::core::CancellationToken(),
                                                  quorvel::core::time::now_ms(), workers);
  if (!items) {
    errno = 0;
    die("git upkeep: " + items.error().message);
  }
  return items->size();
}

// The best of `runs` timings of `job`, in seconds; every run must find `want` items.
template <class Job>
double best_of(int runs, std::size_t want, const char* what, Job job) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    auto start = Clock::now();
    std::size_t found = job();
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (found != want) {
      errno = 0;
      die(std::string(what) + " found " + std::to_string(found) + " branches, not " + std::to_string(want));
    }
    best = std::min(best, s);
  }
  std::printf("%-28s %8.3f s\n", what, best);
  std::fflush(stdout);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (argc > 2) branch_count = std::clamp(std::atoi(argv[2]), 1, 200);  // upkeep looks at 200 lines
  if (argc > 3) repo_count = std::max(1, std::atoi(argv[3]));
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  char templ[] = "/tmp/bench-upkeep-XXXXXX";
  if (!::mkdtemp(templ)) die("mkdtemp");
  const fs::path base = templ;
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);

  std::mt19937 rng(kSeed);
  std::vector<fs::path> repos;
  auto made = Clock::now();
  for (int n = 0; n < repo_count; ++n) repos.push_back(make_repo(base, n, rng));
  std::printf("made %d repositories of %d branches in %.1f s\n", repo_count, branch_count,
              std::chrono::duration<double>(Clock::now() - made).count());

  const std::size_t workers = quorvel::tools::upkeep_workers(repos.size());
  const std::size_t want = static_cast<std::size_t>(repo_count) * branch_count;
  bare(repos, workers);  // warm the page cache

  char label[64];
  std::snprintf(label, sizeof label, "bare, %zu threads", workers);
  const double bare_n = best_of(runs, want, label, [&] { return bare(repos, workers); });
  std::snprintf(label, sizeof label, "git_upkeep, %zu workers", workers);
  const double upkeep_n = best_of(runs, want, label, [&] { return upkeep(repos, 0); });
  const double bare_1 = best_of(runs, want, "bare, one after another", [&] { return bare(repos, 1); });
  const double upkeep_1 = best_of(runs, want, "git_upkeep, 1 worker", [&] { return upkeep(repos, 1); });

  std::error_code ec;
  fs::remove_all(base, ec);
  std::printf("ratio upkeep/bare=%.2f one-worker/serial=%.2f workers=%zu\n", upkeep_n / bare_n, upkeep_1 / bare_1,
              workers);
  return 0;
}
