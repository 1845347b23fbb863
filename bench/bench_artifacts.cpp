// bench_artifacts: generates a home of git repositories with build outputs from a fixed seed,
// checks that the candidates git's ignored lists offer are what find and git check-ignore
// find, measures them, then times every candidate's assessment on the parallel map beside the
// same checks run by standard tools through xargs.
//
//   bench_artifacts [repositories]
//
// `repositories` defaults to 200. The home is made in a temporary folder and removed at the end.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "quorvel/adapters/activity.h"
#include "quorvel/adapters/adapter.h"
#include "quorvel/core/cancel.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/git/inspect.h"
#include "quorvel/core/par.h"
#include "quorvel/core/process.h"
#include "quorvel/core/protection.h"
#include "quorvel/core/scope.h"
#include "quorvel/core/size.h"
#include "quorvel/safety/artifact.h"
#include "quorvel/safety/context.h"
#include "quorvel/safety/tree.h"

namespace fs = std::filesystem;
using namespace quorvel;
using Clock = std::chrono::steady_clock;

namespace {

// One generator seeded with this makes every random choice, so adding, dropping or reordering a
// draw changes everything generated after it.
constexpr std::uint64_t kSeed = 0xa7f1'2026'1214ULL;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_artifacts: %s\n", what.c_str());
  std::exit(1);
}

// Creates missing parent folders and replaces an existing file. The content is written by its
// size, not as a C string, so the NUL-separated argument lists made in main go through unchanged.
void write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("create " + p.string());
  if (!content.empty() && ::write(fd, content.data(), content.size()) < 0) die("write " + p.string());
  ::close(fd);
}

// `count` small files spread over folders of 20 below `dir`.
void fill(const fs::path& dir, std::size_t count, std::mt19937_64& rng) {
  // File 45 lands in d2/f45.js, since 45 / 20 is 2. Each size is 0 to 599 bytes, so some files can
  // be empty.
  for (std::size_t i = 0; i < count; ++i) {
    write(dir / ("d" + std::to_string(i / 20)) / ("f" + std::to_string(i) + ".js"),
          std::string(rng() % 600, 'x'));
  }
}

// Makes one shell word of any path by wrapping it in single quotes, inside which the shell expands
// nothing.
std::string quote(const std::string& s) {
  std::string out = "'";
  // A single quote can't stand inside single quotes, so it closes the word, adds an escaped quote
  // and opens it again: a'b becomes 'a'\''b'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Gives the raw status of std::system rather than a decoded exit code, so callers may only compare
// it with zero.
int shell(const std::string& command) {
  const int rc = std::system(command.c_str());
  return rc;
}

// Appends by the count fread gives, so NUL bytes survive; main relies on that to split the output
// of find -print0.
std::string shell_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) die("popen");
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// The identity is passed on the command line, so commits work without any git configuration of the
// user. `args` goes to the shell unquoted and may hold several words; a non-zero status ends the
// program, and git's own output is dropped.
void git(const fs::path& repo, const std::string& args) {
  const std::string command = "git -C " + quote(repo.string()) +
                              " -c user.name=b -c user.email=b@x -c init.defaultBranch=main " + args + " >/dev/null 2>&1";
  if (shell(command) != 0) die("git " + args + " in " + repo.string());
}

const char* const kKinds[] = {"node_modules", "target", ".venv", "dist", "build", ".next"};

// One repository with four to six outputs; `unignored_dist` leaves dist out of .gitignore,
// `tracked_dist` commits one file inside dist.
void make_repository(const fs::path& repo, std::size_t index, std::mt19937_64& rng) {
  std::vector<std::string> kinds(std::begin(kKinds), std::end(kKinds));
  // Shuffling before the cut gives a random set of distinct kinds: 4 plus 0, 1 or 2 of the six.
  std::shuffle(kinds.begin(), kinds.end(), rng);
  kinds.resize(4 + rng() % 3);
  // Repositories 3, 13, 23 and so on. Where dist was drawn there, git add -A commits it and
  // check-ignore does not report it.
  const bool unignored_dist = index % 10 == 3;
  const bool tracked_dist = index == 7;
  std::string ignore = "*.log\n";
  for (const std::string& k : kinds) {
    if (k == "dist" && unignored_dist) continue;
    ignore += k + "/\n";
  }
  write(repo / ".gitignore", ignore);
  write(repo / "src/main.txt", "source " + std::to_string(index) + "\n");
  write(repo / "package.json", "{\"name\":\"p" + std::to_string(index) +
                                   "\",\"scripts\":{\"build\":\"vite build\",\"dev\":\"vite\",\"lint\":\"eslint .\"}}");
  for (const std::string& k : kinds) {
    const fs::path out = repo / k;
    if (k == "node_modules") fill(out, 2000, rng);
    if (k == "target") {
      write(out / "CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55\n");
      fill(out / "debug", 300, rng);
    }
    if (k == ".venv") {
      write(out / "pyvenv.cfg", "home = /usr/bin\n");
      fill(out / "lib/site-packages", 400, rng);
    }
    if (k == "dist") fill(out, 60, rng);
    if (k == "build") {
      write(repo / "build.gradle", "apply plugin: 'java'\n");
      fill(out, 150, rng);
    }
    if (k == ".next") {
      write(repo / "next.config.js", "module.exports = {}\n");
      fill(out, 120, rng);
    }
  }
  // Comes after the outputs are filled, and creates dist itself when that kind was not drawn for
  // this repository.
  if (tracked_dist) write(repo / "dist/kept.txt", "kept\n");
  git(repo, "init -q");
  git(repo, "add -A");
  // Plain add -A passes over ignored paths, so a file inside an ignored dist needs -f to be
  // staged. It must happen before the commit.
  if (tracked_dist) git(repo, "add -f dist/kept.txt");
  git(repo, "commit -q -m init");
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Brings paths to the form find prints, so the two sets compare equal, and keeps filename() from
// being empty. A lone "/" stays as it is.
std::string without_slash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// `worktree` points into main's vector of worktrees, which must not grow, shrink or be reassigned
// while candidates exist. `size` starts empty and is filled by the measuring loop before any
// assessment reads it.
struct Candidate {
  fs::path path;
  const core::DiscoveredWorktree* worktree = nullptr;
  core::SizeReport size;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t repositories = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  char tmpl[] = "/tmp/bench-artifacts-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) die("mkdtemp");
  // One level below the temporary folder, so the args and walk files written beside it later stay
  // outside the scanned tree.
  const fs::path home = fs::path(tmpl) / "home";
  // The same number drives par_map and xargs -P, so both sides of the comparison run equally wide.
  const unsigned workers = core::par::workers();

  // ---- generate ----
  auto start = Clock::now();
  std::mt19937_64 rng(kSeed);
  for (std::size_t i = 0; i < repositories; ++i) {
    make_repository(home / "code" / ("repo-" + std::to_string(i)), i, rng);
  }
  std::printf("generated %zu repositories in %.1f s\n", repositories, seconds_since(start));

  // ---- untimed: candidates from git against find + check-ignore, and measuring ----
  const core::CancellationToken token;
  core::ScanScope scope;
  if (!scope.add_root(home)) die("scope");
  auto found = core::git::discovery::discover({home}, scope, core::DiscoveryOptions::defaults(), token);
  if (!found) die("discovery failed");
  std::vector<core::DiscoveredWorktree> worktrees = std::move(found->worktrees);
  for (auto& wt : worktrees) {
    auto state = core::git::inspect::inspect_worktree(wt, token);
    // Two things can go wrong here: the call fails, or it succeeds with no value. Either ends the
    // run, so every worktree has its git state before candidates are asked for.
    if (!state || !*state) die("inspection failed for " + wt.worktree.path.string());
    wt.worktree.git = std::move(**state);
  }
  std::vector<Candidate> candidates;
  std::set<std::string> ours;
  for (const auto& wt : worktrees) {
    for (fs::path& p : safety::artifact::artifact_candidates(wt)) {
      // Must come before the next line, which moves the path away.
      ours.insert(without_slash(p.string()));
      candidates.push_back(Candidate{std::move(p), &wt, {}});
    }
  }

  // Builds one expression from the rules' names, such as \( -name 'a' -o -name 'b' \). With
  // -prune, find does not descend into a match, so a matching folder nested inside an output is
  // not listed.
  std::string find = "find " + quote(home.string()) + " -type d \\(";
  bool first = true;
  for (const auto& rule : safety::artifact::rules()) {
    find += std::string(first ? "" : " -o") + " -name " + quote(std::string(rule.name));
    first = false;
  }
  find += " \\) -prune -print0";
  const std::string listing = shell_output(find);
  std::set<std::string> theirs;
  // Each record ends with a NUL, the last one too, so `end` is found every time and the loop stops
  // exactly at the listing's size.
  for (std::size_t at = 0; at < listing.size();) {
    const std::size_t end = listing.find('\0', at);
    const fs::path p = listing.substr(at, end - at);
    at = end + 1;
    const fs::path repo = p.parent_path();  // every output here sits at its repository's top
    const std::string check = "git -C " + quote(repo.string()) + " check-ignore -q -- " + quote(p.filename().string());
    // check-ignore exits with 0 only for an ignored path, so a dist left out of .gitignore is
    // dropped here.
    if (shell(check) == 0) theirs.insert(p.string());
  }
  // Stops before any timing, since times over differing candidates would not be comparable. Each
  // side's extra paths are printed to show where they part.
  if (ours != theirs) {
    std::printf("candidates differ: ours %zu, find + check-ignore %zu\n", ours.size(), theirs.size());
    for (const auto& p : ours) if (!theirs.count(p)) std::printf("  only ours: %s\n", p.c_str());
    for (const auto& p : theirs) if (!ours.count(p)) std::printf("  only find: %s\n", p.c_str());
    return 1;
  }
  std::uint64_t files = 0;
  for (Candidate& c : candidates) {
    auto measured = core::size::measure(c.path, token);
    if (!measured) die("measure " + c.path.string());
    // Measured ahead of the timed part and handed to the assessment by pointer, so this measuring
    // is not in its time.
    c.size = std::move(*measured);
    files += c.size.files;
  }
  std::printf("%zu worktrees, %zu candidates (equal to find + git check-ignore), %llu files measured\n",
              worktrees.size(), candidates.size(), static_cast<unsigned long long>(files));

  // ---- timed ----
  core::ProtectionList protections;
  const auto agents = adapters::Context::for_home(home);
  const adapters::AdapterList no_adapters;
  // Taken once, before the clock starts, so the warm-up and the timed run share one process table
  // and its cost is in neither.
  const auto table = core::ProcessTable::snapshot(core::SnapshotOptions::defaults());
  const auto activity = adapters::activity::ActivityIndex::make(agents, no_adapters, table);
  std::vector<fs::path> known;
  for (const auto& wt : worktrees) known.push_back(wt.worktree.path);
  const safety::SafetyContext context =
      safety::SafetyContext::make(scope, protections, activity).with_known_git_dirs(known);

  std::vector<std::size_t> indices(candidates.size());
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
  // Maps over indices rather than candidates, so each worker looks its candidate up by reference.
  // Workers only read the shared context and candidates.
  const auto assess_all = [&] {
    return core::par::par_map(indices, workers, [&](std::size_t i) {
      const Candidate& c = candidates[i];
      return safety::artifact::assess_artifact_cleanup(context, c.path, c.worktree, &c.size);
    });
  };

  // The same checks by standard tools: three arguments per candidate (worktree, relative path,
  // whether the kind is walked).
  const fs::path args_file = fs::path(tmpl) / "args";
  const fs::path walk_file = fs::path(tmpl) / "walk";
  {
    std::string args, walk;
    for (const Candidate& c : candidates) {
      // Relative to the worktree because the shell command changes into that folder first and
      // hands this path to git and find.
      const std::string rel = fs::relative(fs::path(without_slash(c.path.string())), c.worktree->worktree.path).string();
      const std::string name = fs::path(without_slash(c.path.string())).filename().string();
      const bool walked = !safety::tree::is_third_party(name);
      // Each candidate must add exactly three NUL-ended fields, as xargs -n 3 groups them by count
      // alone; one missing field would shift all that follow. The NULs are added as characters,
      // because a "\0" literal would append nothing.
      args += c.worktree->worktree.path.string() + '\0' + rel + '\0' + (walked ? "1" : "0") + '\0';
      if (walked) walk += without_slash(c.path.string()) + '\0';
    }
    write(args_file, args);
    write(walk_file, walk);
  }
  const std::string w = std::to_string(workers);
  // The `sh` after the script becomes $0, so the three fields arrive as $1, $2 and $3. Literal
  // pathspecs keep wildcard characters in a name from matching other files. The closing exit 0
  // hides check-ignore's status, which is non-zero for a path that isn't ignored.
  const std::string xargs = "xargs -0 -n 3 -P " + w +
                            " sh -c 'cd \"$1\" || exit 0; GIT_LITERAL_PATHSPECS=1 git ls-files -z -- \"$2\" >/dev/null;"
                            " git check-ignore -q -- \"$2\"; if [ \"$3\" = 1 ]; then find \"$2\" -xdev >/dev/null; fi;"
                            " exit 0' sh < " + quote(args_file.string());
  // Walks the same folders as the find step above but without git or the change of folder, hence
  // the full paths in its own list.
  const std::string find_alone = "xargs -0 -n 1 -P " + w + " sh -c 'find \"$1\" -xdev >/dev/null' sh < " +
                                 quote(walk_file.string());

  // Warm both once, then time each.
  auto results = assess_all();
  shell(xargs);
  shell(find_alone);

  start = Clock::now();
  // Assigning to the outer `results` keeps the timed run's output in use: the risk counts below
  // come from it.
  results = assess_all();
  const double ours_s = seconds_since(start);
  start = Clock::now();
  shell(xargs);
  const double xargs_s = seconds_since(start);
  start = Clock::now();
  shell(find_alone);
  const double find_s = seconds_since(start);

  std::map<std::string, std::size_t> risks;
  for (const auto& a : results) risks[std::string(core::json_name(a.risk))]++;
  std::printf("risk:");
  for (const auto& [risk, n] : risks) std::printf(" %s %zu", risk.c_str(), n);
  std::printf("\n");
  std::printf("workers %u, candidates %zu\n", workers, candidates.size());
  std::printf("assess_artifact_cleanup (par_map): %.3f s\n", ours_s);
  std::printf("xargs ls-files + check-ignore + find: %.3f s\n", xargs_s);
  std::printf("xargs find alone (walked kinds): %.3f s\n", find_s);

  std::error_code ec;
  // Takes the home and both argument files together. With the error code passed, a failed removal
  // does not throw, and the ratio is still printed.
  fs::remove_all(tmpl, ec);
  // Below 1 the assessment was faster: 0.5 s against 2.0 s prints 0.25. The time of find alone is
  // not part of it.
  std::printf("ratio assess/xargs=%.2f\n", ours_s / xargs_s);
  return 0;
}
