// The generated developer home: repositories made with real git, build outputs written file by
// file, agent data in the agents' own layouts, catalogue caches and virtual devices, and the
// manifest of what a scan must report.
#include "quorvel/devhome/devhome.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <utility>

#include "quorvel/core/exec.h"
#include "quorvel/core/json.h"
#include "quorvel/core/places.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"
#include "quorvel/safety/cache.h"
#include "quorvel/safety/cache_catalogue.h"

namespace quorvel::devhome {

namespace fs = std::filesystem;

namespace {

using Rng = std::mt19937_64;

// Commits are dated from 2026-01-01 so that their ids depend on the seed alone.
constexpr std::int64_t kCommitTime = 1767225600;
// 4,194,304 bytes, well above the largest piece asked for (kCacheBytes), so pieces can start at
// many different places.
constexpr std::size_t kNoiseBytes = 4 << 20;
constexpr std::size_t kCacheBytes = 1'100'000;  // above the smallest cache a scan offers
constexpr std::size_t kCatalogueCaches = 18;    // besides the two versioned ones
// Workers that make_repositories starts; the other steps run on the calling thread.
constexpr unsigned kThreads = 4;

// Variables of the caller's environment that would point git at another repository.
constexpr std::string_view kForeignGit[] = {
    "GIT_DIR",          "GIT_WORK_TREE",  "GIT_INDEX_FILE",        "GIT_COMMON_DIR",
    "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CONFIG_PARAMETERS",
    "GIT_CONFIG_COUNT", "GIT_CEILING_DIRECTORIES", "GIT_NAMESPACE",
};

// `n` at scale `scale`, rounded, and never below `at_least`.
std::size_t scaled(double n, double scale, std::size_t at_least) {
  // With 200 at scale 0.01 and a minimum of 3, the product rounds to 2 and the result is 3; at
  // scale 1 it is 200.
  const auto v = static_cast<std::size_t>(std::llround(n * scale));
  return std::max(v, at_least);
}

// The generator of one part of the home, independent of the order parts are made in.
Rng rng_for(std::uint64_t seed, std::uint64_t part) {
  // A seed sequence keeps 32 bits of each value, so both numbers go in as two halves. Parts in use
  // are 0 for the noise, 1 to 6 for the steps of Generator and 1000 + i for repository i; a new
  // step needs a number of its own, or it repeats another's draws.
  std::seed_seq seq{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                    static_cast<std::uint32_t>(part), static_cast<std::uint32_t>(part >> 32)};
  return Rng(seq);
}

// Both ends are included, and `lo` must not be above `hi`.
std::uint64_t between(Rng& rng, std::uint64_t lo, std::uint64_t hi) {
  return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
}

// Takes four bits of each draw as one hex digit and puts dashes before digits 8, 12, 16 and 20,
// which gives the 8-4-4-4-12 shape. No version bits are set. It uses 32 draws, so a call added in
// between shifts what the same generator gives afterwards.
std::string uuid(Rng& rng) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) s += '-';
    s += kHex[rng() & 15];
  }
  return s;
}

// The first error met by any worker; later ones are dropped.
class FirstError {
 public:
  // Keeping the first error matters because what fails after it is often just a consequence of it.
  void set(core::Error e) {
    std::lock_guard g(lock_);
    if (!error_) error_ = std::move(e);
  }
  bool failed() const {
    std::lock_guard g(lock_);
    return error_.has_value();
  }
  // Moves the error out, so it is meant to be called once, after the workers have ended;
  // Generator::run does so as its last check.
  std::optional<core::Error> take() {
    std::lock_guard g(lock_);
    return std::move(error_);
  }

 private:
  // Mutable so that failed(), which is const, can lock it.
  mutable std::mutex lock_;
  std::optional<core::Error> error_;
};

// Does the disk and git work for Generator. Failures are stored in `errors` instead of being
// returned, and write, link and git do nothing once one is stored, so callers can run on and check
// at the end. Several threads may share one Maker: the folder and the noise do not change after
// construction, and the errors are locked.
class Maker {
 public:
  Maker(std::uint64_t seed, const fs::path& dir) : dir_(dir) {
    Rng rng = rng_for(seed, 0);
    noise_.resize(kNoiseBytes);
    // Keeps the low eight bits of each draw. The bytes depend on the seed alone, so file contents
    // repeat from run to run.
    for (char& c : noise_) c = static_cast<char>(rng());
  }

  // Bytes of the shared noise, starting where `rng` says.
  std::string_view noise(Rng& rng, std::size_t n) const {
    // A request above the buffer's size is cut to it, which also keeps the subtraction below from
    // wrapping. For 1,100,000 bytes the start lies between 0 and 3,094,304. The view points into
    // noise_ and is good as long as the Maker lives.
    n = std::min(n, noise_.size());
    return std::string_view(noise_).substr(between(rng, 0, noise_.size() - n), n);
  }

  void write(const fs::path& path, std::string_view data) {
    if (errors.failed()) return;
    // This error is not looked at: if the folder could not be made, the open below fails and
    // reports the path.
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // Truncating lets a second call replace a file, which the changed README and the rewritten
    // .git file of a broken worktree rely on. O_NOFOLLOW makes the open fail when the last part of
    // the path is a symbolic link, instead of writing through it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return errors.set(core::Error::io(path, errno));
    std::size_t at = 0;
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped. Empty
    // data skips the loop and leaves an empty file.
    while (at < data.size()) {
      const ssize_t n = ::write(fd, data.data() + at, data.size() - at);
      if (n < 0) {
        // Saved first, because close may overwrite errno.
        const int e = errno;
        ::close(fd);
        return errors.set(core::Error::io(path, e));
      }
      at += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write as late as close, so its result counts as well.
    if (::close(fd) != 0) errors.set(core::Error::io(path, errno));
  }

  // Makes a hard link: `from` must exist on the same file system, and `to` must not exist yet.
  void link(const fs::path& from, const fs::path& to) {
    if (errors.failed()) return;
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (::link(from.c_str(), to.c_str()) != 0) errors.set(core::Error::io(to, errno));
  }

  void remove_all(const fs::path& path) {
    // Runs even after an earlier failure, unlike write and link. A path that does not exist counts
    // as removed.
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) errors.set(core::Error::io(path, ec.value()));
  }

  // Sets both times of `path` (not following a link) to `seconds`.
  void set_times(const fs::path& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) errors.set(core::Error::io(path, errno));
  }

  // Runs git in `cwd` with a fixed identity and date and no outside configuration.
  std::string git(const fs::path& cwd, std::initializer_list<std::string_view> args, std::int64_t when = kCommitTime) {
    if (errors.failed()) return {};
    core::CommandSpec spec("git");
    spec.args(args);
    spec.cwd = cwd;
    spec.timeout = std::chrono::minutes(5);
    for (std::string_view name : kForeignGit) spec.env_remove(name);
    // The "@" makes git take the number as seconds since the epoch, as in "@1767225600 +0000".
    const std::string date = "@" + std::to_string(when) + " +0000";
    // With system and user configuration out of the way, settings such as commit signing or a
    // hooks folder cannot change the outcome. Names, addresses and both dates go into a commit's
    // id, so all of them are fixed.
    spec.env("GIT_CONFIG_NOSYSTEM", "1")
        .env("GIT_CONFIG_GLOBAL", "/dev/null")
        .env("GIT_AUTHOR_NAME", "Dev")
        .env("GIT_AUTHOR_EMAIL", "dev@example.com")
        .env("GIT_COMMITTER_NAME", "Dev")
        .env("GIT_COMMITTER_EMAIL", "dev@example.com")
        .env("GIT_AUTHOR_DATE", date)
        .env("GIT_COMMITTER_DATE", date)
        .env("LC_ALL", "C");
    auto out = spec.run();
    std::string line = "git";
    for (std::string_view a : args) line += " " + std::string(a);
    // Two ways to fail: the command gave no result at all, or git ran and did not succeed. The
    // second error carries the command line, the folder and what git wrote to its error output.
    if (!out) {
      errors.set(out.error());
    } else if (!out->succeeded()) {
      errors.set(core::Error::invalid_state(line + " in " + cwd.string() + ": " + out->stderr_lossy()));
    } else {
      return out->stdout;
    }
    return {};
  }

  const fs::path& dir() const { return dir_; }

  // Public so that Generator can store failures of its own and let its loops stop early.
  FirstError errors;

 private:
  fs::path dir_;
  std::string noise_;
};

// The order is relied on: plan_repositories casts i % 3 to this type and takes the name from a
// table in the same order.
enum class RepoKind { node, rust, cmake };

// What one repository shall be, settled before the worker threads start. `work` holds one of the
// four words of Repository::work, and `pnpm` can be true for node projects alone.
struct RepoPlan {
  fs::path path;
  RepoKind kind = RepoKind::node;
  bool pnpm = false;
  std::string work;
};

// The JSON line of a Claude Code transcript's first message.
std::string claude_line(const std::string& id, const fs::path& cwd, int minute) {
  core::JsonWriter w;
  w.begin_object();
  w.key("type").string("user");
  w.key("sessionId").string(id);
  // The real folder has to stand here: in the project folder's name "/" and "." have both become
  // "-", so the path cannot be got back from it.
  w.key("cwd").path(cwd);
  w.key("gitBranch").string("main");
  w.key("version").string("2.0.14");
  char at[40];
  // The minute is the session's number within its project; the remainder keeps it a valid time, so
  // 61 gives 10:01.
  std::snprintf(at, sizeof at, "2026-01-02T10:%02d:00.000Z", minute % 60);
  w.key("timestamp").string(at);
  w.key("message").begin_object().key("role").string("user").key("content").string("build it").end_object();
  w.end_object();
  return w.buffer() + "\n";
}

// The first line of a Codex rollout: its session meta line.
std::string codex_line(const std::string& id, const fs::path& cwd) {
  core::JsonWriter w;
  w.begin_object();
  w.key("timestamp").string("2026-01-03T09:00:00.000Z");
  w.key("type").string("session_meta");
  // The folder stands inside the payload. A rollout's path holds a date and an id but no folder,
  // so this line is what ties the session to its project.
  w.key("payload").begin_object();
  w.key("id").string(id);
  w.key("timestamp").string("2026-01-03T09:00:00.000Z");
  w.key("cwd").path(cwd);
  w.key("cli_version").string("0.46.0");
  w.key("git").begin_object().key("branch").string("main").end_object();
  w.end_object();
  w.end_object();
  return w.buffer() + "\n";
}

// Claude Code's name for a project folder: every "/" and "." turned into "-".
std::string claude_project_name(const fs::path& folder) {
  // "/d/home/Code/p000-node" becomes "-d-home-Code-p000-node"; the leading slash is why the names
  // start with "-". Different folders can share a name, as "/a.b" and "/a/b" do.
  std::string name = folder.string();
  std::replace(name.begin(), name.end(), '/', '-');
  std::replace(name.begin(), name.end(), '.', '-');
  return name;
}

// Makes the home in one pass. plan_repositories settles the repositories, and the later steps
// write their part through maker_ and add to m_ what a scan must find. Changing what a step writes
// therefore means changing its manifest rows too. An object serves for one run, since run() moves
// the manifest out.
class Generator {
 public:
  // At scale 2 the file counts are multiplied by 0.25. At 18.6 the factor is about 0.0029, so a
  // node_modules of 20,000 files shrinks to 58. code_ is built from home_, so home_ must stay
  // declared before it.
  Generator(const fs::path& dir, std::uint64_t seed, double scale)
      : maker_(seed, dir),
        seed_(seed),
        scale_(scale),
        // Past scale 1 the home grows in items, not in bytes: a home of ten thousand items with
        // node_modules of thousands of files each would take hours to write and scan.
        files_scale_(scale <= 1 ? scale : 1 / (scale * scale)),
        home_(dir / "home"),
        code_(home_ / "Code") {
    m_.seed = seed;
    m_.scale = scale;
    m_.home = home_;
    m_.platform = std::string(core::places::platform());
    m_.roots = {code_};
  }

  // The order matters. The plan comes first because later steps read repos_; the store must exist
  // before projects link into it; and worktrees need repositories that already have a commit.
  core::Result<Manifest> run() {
    plan_repositories();
    make_pnpm_store();
    make_repositories();
    make_worktrees();
    make_claude_code();
    make_codex();
    make_caches();
    make_devices();
    // The one check for the whole run: steps do not return their failures, so m_ may hold rows for
    // things that were not made, and it is given out only when no error was stored.
    if (auto e = maker_.errors.take()) return std::move(*e);
    return std::move(m_);
  }

 private:
  void plan_repositories() {
    // The minimum of 3 gives one repository of each kind, as kinds take turns by index. Scale 1
    // gives 67 node, 67 rust and 66 cmake projects.
    const std::size_t count = scaled(200, scale_, 3);
    const std::size_t pnpm = scaled(20, scale_, 1);
    std::size_t node = 0;
    Rng rng = rng_for(seed_, 1);
    // "clean" fills three of the six places, so about half of the repositories hold no open work,
    // and each other state gets about a sixth.
    static constexpr const char* kWork[] = {"clean", "clean", "clean", "modified", "untracked", "stashed"};
    static constexpr const char* kNames[] = {"node", "rust", "cmake"};
    for (std::size_t i = 0; i < count; ++i) {
      RepoPlan plan;
      plan.kind = static_cast<RepoKind>(i % 3);
      char name[48];
      // Index 4 gives "p004-rust". The index keeps names unique; past 999 it just grows wider.
      std::snprintf(name, sizeof name, "p%03zu-%s", i, kNames[i % 3]);
      plan.path = code_ / name;
      // The counter goes up for node projects alone, because the right side of && is not evaluated
      // for the others. The first `pnpm` node projects get the flag.
      plan.pnpm = plan.kind == RepoKind::node && node++ < pnpm;
      plan.work = kWork[between(rng, 0, 5)];
      repos_.push_back(std::move(plan));
    }
    // Follows the files' scale, not the repositories' one: 2000 at scale 1, and no fewer than 20
    // at any scale.
    store_files_ = scaled(2000, files_scale_, 20);
  }

  // The path follows from the index alone, so make_pnpm_store and make_build_outputs agree on it
  // without keeping a list.
  fs::path store_file(std::size_t i) const {
    char name[64];
    // Index 1 gives "v3/files/01/9e3779b97f4a7c15-index.js". The product wraps at 64 bits, and
    // since the factor is odd, different indexes still give different names.
    std::snprintf(name, sizeof name, "v3/files/%02zx/%016llx-index.js", i % 256,
                  static_cast<unsigned long long>(i) * 0x9e3779b97f4a7c15ULL);
    // Outside the places where pnpm's store is a catalogue cache on any platform, as a store
    // set with `store-dir` is: the projects' links into it are what the scan measures.
    return home_ / ".pnpm-store" / name;
  }

  // The content-addressed store the pnpm-like projects link their packages from.
  void make_pnpm_store() {
    // Must be finished before make_repositories starts its threads, which link to these files.
    Rng rng = rng_for(seed_, 2);
    for (std::size_t i = 0; i < store_files_; ++i) maker_.write(store_file(i), maker_.noise(rng, between(rng, 200, 6000)));
  }

  void make_repositories() {
    // The threads share this counter, read repos_ without a lock and write in separate repository
    // folders. None of them touches m_; its rows are added after the join.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < kThreads; ++t) {
      pool.emplace_back([&] {
        // fetch_add hands each index to one thread. A thread stops at the end of the list or once
        // an error is stored. Which thread makes which repository has no effect on the result, as
        // make_repository draws from a generator of its own.
        for (std::size_t i; (i = next.fetch_add(1)) < repos_.size() && !maker_.errors.failed();) make_repository(i);
      });
    }
    for (auto& t : pool) t.join();
    // Rows are added in index order once the threads are done, so the manifest does not depend on
    // their timing.
    for (const RepoPlan& plan : repos_) {
      m_.repositories.push_back({plan.path, plan.work});
      switch (plan.kind) {
        case RepoKind::node:
          // The last value is outside_links: true for pnpm projects, whose node_modules holds hard
          // links into the store.
          m_.artifacts.push_back({plan.path / "node_modules", "node_modules", plan.pnpm});
          m_.artifacts.push_back({plan.path / "dist", "dist", false});
          break;
        case RepoKind::rust: m_.artifacts.push_back({plan.path / "target", "target", false}); break;
        case RepoKind::cmake: m_.artifacts.push_back({plan.path / "build", "build", false}); break;
      }
      // A repository's main folder counts as a worktree as well, so a scan must list it beside the
      // linked ones.
      m_.worktrees.push_back({plan.path, "healthy", "remove_worktree"});
    }
  }

  void make_repository(std::size_t i) {
    const RepoPlan& plan = repos_[i];
    // Repository numbers start at 1000 to stay clear of the small part numbers the other steps
    // use.
    Rng rng = rng_for(seed_, 1000 + i);
    const fs::path& p = plan.path;
    // Without these entries the build outputs, and the agent worktrees that make_worktrees puts
    // under .claude, would show as untracked files, and a "clean" repository would not be clean.
    maker_.write(p / ".gitignore", "node_modules/\ndist/\ntarget/\nbuild/\n.claude/\n");
    maker_.write(p / "README.md", "# " + p.filename().string() + "\n");
    switch (plan.kind) {
      case RepoKind::node:
        // The build script names dist, the folder that make_build_outputs fills for this kind.
        maker_.write(p / "package.json", "{\"name\":\"" + p.filename().string() +
                                             "\",\"scripts\":{\"build\":\"tsc --outDir dist\"}}\n");
        maker_.write(p / "src/index.ts", "export const answer = 42;\n");
        break;
      case RepoKind::rust:
        maker_.write(p / "Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n");
        maker_.write(p / "src/main.rs", "fn main() {}\n");
        break;
      case RepoKind::cmake:
        maker_.write(p / "CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\nproject(app CXX)\n");
        maker_.write(p / "src/main.cpp", "int main() { return 0; }\n");
        break;
    }
    maker_.git(p, {"init", "-q", "-b", "main"});
    const std::size_t commits = between(rng, 1, 3);
    for (std::size_t c = 0; c < commits; ++c) {
      // The first commit takes the files written above. Later ones need a change of their own,
      // since git refuses a commit with nothing new in it.
      if (c > 0) maker_.write(p / "CHANGES.md", "change " + std::to_string(c) + "\n");
      maker_.git(p, {"add", "-A"});
      // Repositories lie an hour apart and commits a minute: for i = 2 and c = 1 the date is
      // 1767225600 + 7200 + 60 = 1767232860.
      maker_.git(p, {"commit", "-q", "-m", "change " + std::to_string(c)},
                 kCommitTime + static_cast<std::int64_t>(i * 3600 + c * 60));
    }
    // Done after the last commit, so the change stays open. README.md is tracked and so counts as
    // modified; notes.txt matches nothing in .gitignore and so counts as untracked. "clean" needs
    // no step.
    if (plan.work == "modified") {
      maker_.write(p / "README.md", "# changed, not committed\n");
    } else if (plan.work == "untracked") {
      maker_.write(p / "notes.txt", "an idea\n");
    } else if (plan.work == "stashed") {
      maker_.write(p / "README.md", "# put aside\n");
      // Puts the README back to its committed text and keeps the change as a stash, so the stash
      // is the only work left. It has to be a tracked file, because a plain stash leaves untracked
      // files where they are.
      maker_.git(p, {"stash", "-q"});
    }
    // Goes on with the same generator, so one more draw above would change the sizes of this
    // repository's outputs.
    make_build_outputs(plan, rng);
  }

  void make_build_outputs(const RepoPlan& plan, Rng& rng) {
    const fs::path& p = plan.path;
    switch (plan.kind) {
      case RepoKind::node: {
        // The count is drawn first and scaled after: 20,000 drawn at scale 0.01 gives 200 files,
        // and 2,000 gives the minimum of 20.
        const std::size_t files = scaled(static_cast<double>(between(rng, 2000, 20000)), files_scale_, 20);
        for (std::size_t f = 0; f < files; ++f) {
          char rel[64];
          // Ten files to a package, the first at its top and the rest in lib: file 20 is
          // "pkg-002/0.js" and file 23 is "pkg-002/lib/f3.js".
          std::snprintf(rel, sizeof rel, "pkg-%03zu/%s%zu.js", f / 10, f % 10 == 0 ? "" : "lib/f", f % 10);
          maker_.write(p / "node_modules" / rel, maker_.noise(rng, between(rng, 100, 4000)));
        }
        if (plan.pnpm) {
          // Each pnpm project links the whole store, so with 20 such projects a store file has 21
          // names. Removing one node_modules frees none of those bytes, which is the case
          // outside_links marks.
          for (std::size_t s = 0; s < store_files_; ++s) {
            char rel[128];
            std::snprintf(rel, sizeof rel, ".pnpm/shared-%zu@1.0.0/node_modules/shared-%zu/index.js", s, s);
            maker_.link(store_file(s), p / "node_modules" / rel);
          }
        }
        maker_.write(p / "dist/app.js", maker_.noise(rng, between(rng, 2000, 40000)));
        maker_.write(p / "dist/app.js.map", maker_.noise(rng, between(rng, 2000, 40000)));
        break;
      }
      case RepoKind::rust: {
        // Cargo puts this tag into its target folder; the signature line is fixed by the cache
        // directory convention, so it must stay as it is.
        maker_.write(p / "target/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55\n");
        maker_.write(p / "target/.rustc_info.json", "{}\n");
        const std::size_t files = scaled(static_cast<double>(between(rng, 200, 2000)), files_scale_, 5);
        for (std::size_t f = 0; f < files; ++f) {
          maker_.write(p / "target/debug/deps" / ("lib" + std::to_string(f) + ".rlib"),
                       maker_.noise(rng, between(rng, 1000, 30000)));
        }
        break;
      }
      case RepoKind::cmake: {
        // CMake keeps this file at the top of a build tree, which tells the folder from any other
        // named "build".
        maker_.write(p / "build/CMakeCache.txt", "CMAKE_BUILD_TYPE:STRING=Debug\n");
        const std::size_t files = scaled(static_cast<double>(between(rng, 100, 1000)), files_scale_, 5);
        for (std::size_t f = 0; f < files; ++f) {
          maker_.write(p / "build/obj" / (std::to_string(f) + ".o"), maker_.noise(rng, between(rng, 1000, 30000)));
        }
        break;
      }
    }
  }

  // The admin folder a linked worktree's .git file names.
  fs::path admin_of(const fs::path& worktree) {
    // In a linked worktree .git is a small text file, not a folder, and its one line names the
    // admin folder inside the main repository.
    FILE* f = std::fopen((worktree / ".git").c_str(), "r");
    if (!f) {
      maker_.errors.set(core::Error::io(worktree / ".git", errno));
      return {};
    }
    char line[4096] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // fgets keeps the line's end, which is cut off below. A failed read leaves the text empty and
    // ends in the "no gitdir line" error.
    std::string text = read ? line : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.starts_with("gitdir: ")) {
      maker_.errors.set(core::Error::invalid_state("no gitdir line in " + (worktree / ".git").string()));
      return {};
    }
    // 8 is the length of "gitdir: ", which was checked just above.
    return fs::path(text.substr(8));
  }

  void make_worktrees() {
    const std::size_t total = scaled(50, scale_, 5);
    const std::size_t claude = scaled(10, scale_, 1);
    const std::size_t deleted = scaled(5, scale_, 1);
    const std::size_t broken = scaled(3, scale_, 1);
    const std::size_t pruned = scaled(2, scale_, 1);
    // Scale 1 gives 50 - (10 + 5 + 3 + 2) = 30, and scale 0.01 gives 5 - 4 = 1. The inner min
    // keeps the unsigned subtraction from wrapping should the special ones outnumber the total.
    const std::size_t plain = std::max<std::size_t>(1, total - std::min(total, claude + deleted + broken + pruned));
    // Runs on through all the calls of add, so names and branches stay unique and the worktrees
    // are dealt out over the repositories in turn.
    std::size_t k = 0;
    auto add = [&](const std::string& what, std::size_t n) {
      for (std::size_t j = 0; j < n && !maker_.errors.failed(); ++j, ++k) {
        const RepoPlan& repo = repos_[k % repos_.size()];
        const std::string name = repo.path.filename().string();
        const std::string branch = (what == "claude" ? "worktree-agent-" : "wt-") + std::to_string(k);
        // Agent worktrees lie inside their repository, in a folder its .gitignore covers; the
        // others lie beside the repositories. At scale 1, k = 0 is "p000-node-wt0" in the code
        // folder and k = 30 is ".claude/worktrees/agent-30" in p030-node.
        const fs::path path = what == "claude" ? repo.path / ".claude/worktrees" / ("agent-" + std::to_string(k))
                                               : code_ / (name + "-" + what + std::to_string(k));
        maker_.git(repo.path, {"worktree", "add", "-q", "-b", branch, path.string()});
        if (what == "gone") {
          // Deleted behind git's back: the repository keeps its admin folder for a worktree that
          // is gone, so what is left to do is prune that record.
          maker_.remove_all(path);
          m_.worktrees.push_back({path, "missing_directory", "prune_worktree_metadata"});
        } else if (what == "broken") {
          // The folder and the repository's record of it both stay, but the worktree's own pointer
          // now names a place that is never made. This differs from "pruned" below, where the
          // record is what goes.
          maker_.write(path / ".git", "gitdir: " + (maker_.dir() / "nowhere" / std::to_string(k)).string() + "\n");
          m_.worktrees.push_back({path, "broken_backlink", "repair_worktree"});
        } else if (what == "pruned") {
          // What `git worktree prune` leaves when the folder was away for a while and came back.
          const fs::path admin = admin_of(path);
          // admin_of gives an empty path when it failed and has then stored the error. Removing
          // the admin folder makes git forget the worktree while its files stay.
          if (!admin.empty()) maker_.remove_all(admin);
          m_.worktrees.push_back({path, "unregistered", "remove_worktree"});
        } else {
          m_.worktrees.push_back({path, "healthy", "remove_worktree"});
        }
      }
    };
    // The order of these calls decides which k, and so which repository and name, each worktree
    // gets; swapping them changes the layout for a given seed.
    add("wt", plain);
    add("claude", claude);
    add("gone", deleted);
    add("broken", broken);
    add("pruned", pruned);
  }

  void make_claude_code() {
    Rng rng = rng_for(seed_, 3);
    const fs::path config = home_ / ".claude";
    maker_.write(config / "settings.json", "{}\n");
    auto sessions_of = [&](const fs::path& folder, std::size_t n, bool exists, std::optional<fs::path> moved) {
      // Writes one transcript for each session under a fresh id, so the count in the manifest row
      // equals the number of files.
      for (std::size_t s = 0; s < n; ++s) {
        const std::string id = uuid(rng);
        maker_.write(config / "projects" / claude_project_name(folder) / (id + ".jsonl"),
                     claude_line(id, folder, static_cast<int>(s)));
      }
      m_.projects.push_back({"claude_code", folder, exists, std::move(moved), n});
    };
    // No more projects than repositories, so no folder is used twice; a second round would put
    // more transcripts into a folder that already has its row.
    const std::size_t projects = std::min(scaled(20, scale_, 2), repos_.size());
    for (std::size_t i = 0; i < projects; ++i) sessions_of(repos_[i].path, between(rng, 1, 3), true, std::nullopt);
    for (std::size_t g = 0; g < scaled(5, scale_, 1); ++g) {
      // These folders are not created, and no repository bears such a name, so no place they may
      // have moved to is expected.
      sessions_of(maker_.dir() / "gone" / ("lost-" + std::to_string(g)), between(rng, 1, 2), false, std::nullopt);
    }
    // A project whose folder was moved under the code folder since.
    const fs::path moved = repos_.back().path;
    // The old folder is not created either, but its last name equals that of the last repository,
    // "p002-cmake" at scale 0.01, so the manifest expects that repository as the possible new
    // place.
    sessions_of(maker_.dir() / "old" / moved.filename(), 1, false, moved);

    // Scratch folders of sessions: UUID-named folders inside "-"-named project folders.
    const fs::path scratch = home_ / "tmp/claude-501";
    const std::size_t items = scaled(20, scale_, 2);
    for (std::size_t s = 0; s < items; ++s) {
      // The project part is encoded like the transcripts' folders, and the id keeps folders of one
      // project apart.
      const fs::path folder = scratch / claude_project_name(repos_[s % repos_.size()].path) / uuid(rng);
      maker_.write(folder / "tasks/output.txt", maker_.noise(rng, between(rng, 1000, 50000)));
      maker_.write(folder / "plan.md", "# plan\n");
      m_.scratch.push_back(folder);
    }
    // Not a session's folder: never offered.
    maker_.write(scratch / claude_project_name(repos_[0].path) / "tasks/list.txt", "todo\n");
    // The store belongs to the home's user (501 in a context made for a home); a store of
    // another user is never listed. Only root can give it away: elsewhere it stays unlisted.
    (void)::lchown(scratch.c_str(), 501, 501);

    // The desktop app's data, the app itself removed.
    const fs::path desktop =
        core::places::folder(core::places::Bases::of(home_, {}), "Library/Application Support/Claude");
    maker_.write(desktop / "claude_desktop_config.json", "{}\n");
    maker_.write(desktop / "Local Storage/leveldb/000003.log", maker_.noise(rng, 200'000));
    m_.leftovers.push_back(desktop);
  }

  void make_codex() {
    Rng rng = rng_for(seed_, 4);
    const fs::path codex = home_ / ".codex";
    maker_.write(codex / "config.toml", "model = \"gpt-5\"\n");
    auto rollout = [&](const fs::path& folder, std::size_t day) {
      const std::string id = uuid(rng);
      char rel[160];
      // The day stands in both the folder and the file name: day 3 gives
      // "sessions/2026/01/03/rollout-2026-01-03T09-00-00-", then the id and ".jsonl".
      std::snprintf(rel, sizeof rel, "sessions/2026/01/%02zu/rollout-2026-01-%02zuT09-00-00-%s.jsonl", day, day,
                    id.c_str());
      maker_.write(codex / rel, codex_line(id, folder) + "{\"type\":\"event_msg\"}\n");
    };
    const std::size_t projects = std::min(scaled(10, scale_, 1), repos_.size());
    for (std::size_t i = 0; i < projects; ++i) {
      // Counts from the last repository backwards, while make_claude_code starts at the first, so
      // at scale 1 the two agents have no project in common.
      const fs::path& folder = repos_[repos_.size() - 1 - i].path;
      const std::size_t n = between(rng, 1, 2);
      // The remainder keeps days between 1 and 28: i = 27 with s = 1 comes round to day 1.
      for (std::size_t s = 0; s < n; ++s) rollout(folder, 1 + (i + s) % 28);
      m_.projects.push_back({"codex", folder, true, std::nullopt, n});
    }
    const fs::path gone = maker_.dir() / "gone/codex-lost";
    // The folder is not created, so the manifest expects a project with one session whose folder
    // does not exist.
    rollout(gone, 28);
    m_.projects.push_back({"codex", gone, false, std::nullopt, 1});
  }

  void make_caches() {
    Rng rng = rng_for(seed_, 5);
    const safety::Places places = safety::Places::of(home_);
    // Takes the name from the catalogue's own lookup, so the manifest cannot drift from it. A path
    // the catalogue does not know is an error that fails the whole run.
    auto name_of = [&](const fs::path& path) -> std::string {
      auto match = safety::cache::lookup(places, path);
      if (!match) {
        maker_.errors.set(core::Error::invalid_state("not a catalogue cache: " + path.string()));
        return {};
      }
      return std::string(match->entry->name);
    };
    // Places below the home that the picking leaves out. Several are filled by other steps, such
    // as .claude, .codex, .android and .gradle, and a cache put there would mix with their data.
    static constexpr std::string_view kOthers[] = {".claude", ".codex", ".copilot", ".android", ".gradle",
                                                   ".local/share/pnpm", ".pnpm-store",
                                                   "Library/Application Support"};
    std::vector<fs::path> taken;
    // Takes the first entries that pass the tests below, in the catalogue's order, so the choice
    // does not depend on the seed.
    for (const safety::CacheSpec& spec : safety::cache::catalogue()) {
      if (taken.size() == kCatalogueCaches) break;
      const std::string_view pattern = spec.pattern;
      // Passed over are entries with children or a version kind, and patterns that are empty,
      // start at the root or the temporary folder, or climb with "..". The two versioned caches
      // wanted are made after the loop.
      if (spec.has_children() || spec.version_kind || pattern.empty() || pattern.front() == '/' ||
          pattern == safety::cache::kNowhere || pattern.starts_with("{tmp}") ||
          pattern.find("..") != std::string_view::npos) {
        continue;
      }
      // Written where this platform's tools keep it ("{cache}/pip" below the home's cache folder).
      const fs::path path = places.root_of(pattern);
      const std::string relative = path.lexically_relative(home_).string();
      // Compares leading characters of the path below the home, so ".gradle" also rules out
      // ".gradle/caches".
      auto other = [&](std::string_view o) { return relative.starts_with(o); };
      if (std::any_of(std::begin(kOthers), std::end(kOthers), other)) {
        continue;
      }
      auto nested = [&](const fs::path& other) {
        // The added slash makes the comparison stop at whole folder names: "/h/ab/" does not start
        // with "/h/a/". Equal paths count as nested too, so no two of the caches picked here
        // overlap.
        const std::string a = path.string() + "/";
        const std::string b = other.string() + "/";
        return a.starts_with(b) || b.starts_with(a);
      };
      if (std::any_of(taken.begin(), taken.end(), nested)) continue;
      taken.push_back(path);
      maker_.write(path / "data.bin", maker_.noise(rng, kCacheBytes));
      m_.caches.push_back({path, std::string(spec.name)});
    }
    // Two Gradle distributions nobody used for three months: the newer counts as in use.
    const std::int64_t old = core::time::now_ms() / 1000 - 90 * 86400;
    // The age is taken from the clock, so file times differ from run to run; the manifest holds no
    // times and stays the same.
    for (const char* version : {"gradle-8.4-bin", "gradle-8.5-bin"}) {
      const fs::path dist = home_ / ".gradle/wrapper/dists" / version;
      maker_.write(dist / "g.zip", maker_.noise(rng, kCacheBytes));
      maker_.set_times(dist / "g.zip", old);
      // The folder comes last, because creating g.zip inside it had set its time to now.
      maker_.set_times(dist, old);
      Cache cache{dist, name_of(dist)};
      (std::string_view(version) == "gradle-8.4-bin" ? m_.caches : m_.caches_in_use).push_back(std::move(cache));
    }
  }

  void make_devices() {
    Rng rng = rng_for(seed_, 6);
    const fs::path avds = home_ / ".android/avd";
    struct Avd {
      const char* name;
      const char* display;
      int api;
      bool quick_boot;
    };
    // One device with a quick-boot snapshot and one without, so both cases occur whatever the
    // scale. The seed changes no more than file sizes and contents here.
    for (const Avd& avd : {Avd{"Pixel_7_API_34", "Pixel 7 API 34", 34, true}, Avd{"Tablet_API_33", "Tablet API 33", 33, false}}) {
      const fs::path folder = avds / (std::string(avd.name) + ".avd");
      const std::string api = std::to_string(avd.api);
      maker_.write(folder / "config.ini", "avd.ini.displayname=" + std::string(avd.display) +
                                              "\nimage.sysdir.1=system-images/android-" + api +
                                              "/google_apis/x86_64/\n");
      maker_.write(folder / "userdata-qemu.img", maker_.noise(rng, between(rng, 100'000, 400'000)));
      // The .ini file beside the folder points to it by absolute path, so a finished home cannot
      // simply be moved elsewhere.
      maker_.write(avds / (std::string(avd.name) + ".ini"),
                   "avd.ini.encoding=UTF-8\npath=" + folder.string() + "\ntarget=android-" + api + "\n");
      m_.device_items.push_back({folder, "emulator"});
      if (avd.quick_boot) {
        maker_.write(folder / "snapshots/default_boot/snapshot.pb", "snapshot\n");
        maker_.write(folder / "snapshots/default_boot/ram.bin", maker_.noise(rng, between(rng, 100'000, 400'000)));
        // Lies inside the emulator's folder, yet is an item of its own: the first device gives two
        // rows and the second one.
        m_.device_items.push_back({folder / "snapshots/default_boot", "quick-boot"});
      }
    }
  }

  Maker maker_;
  std::uint64_t seed_;
  double scale_;
  double files_scale_;  // the scale of the files inside each build output and of the pnpm store
  fs::path home_;
  fs::path code_;
  // Filled by plan_repositories and not changed afterwards, which lets the worker threads hold
  // references into it without a lock.
  std::vector<RepoPlan> repos_;
  // Set with the plan, since both the writing of the store and the linking into it count up to
  // this number.
  std::size_t store_files_ = 0;
  Manifest m_;
};

// Reading the manifest: each accessor fails with the name of what is missing or of another type.
struct Reader {
  // Once this is set, at() gives null and the accessors built on it give empty values, so the
  // first problem stands and read_manifest can read on and check once at the end.
  std::optional<std::string> problem;

  const core::Json* at(const core::Json& o, const char* key) {
    if (problem) return nullptr;
    if (!o.is_object() || !o.contains(key)) {
      problem = std::string("missing \"") + key + "\"";
      return nullptr;
    }
    // Points into the parsed document, which must outlive the pointer.
    return &o[key];
  }
  std::string text(const core::Json& o, const char* key) {
    const core::Json* v = at(o, key);
    if (!v) return {};
    if (!v->is_string()) {
      problem = std::string("\"") + key + "\" is not text";
      return {};
    }
    return v->get<std::string>();
  }
  bool flag(const core::Json& o, const char* key) {
    const core::Json* v = at(o, key);
    if (v && !v->is_boolean()) problem = std::string("\"") + key + "\" is not true or false";
    return v && v->is_boolean() && v->get<bool>();
  }
  std::uint64_t count(const core::Json& o, const char* key) {
    const core::Json* v = at(o, key);
    // Refuses negative numbers and fractions as well as text; 0 is given in their place, beside
    // the problem.
    if (v && !v->is_number_unsigned()) problem = std::string("\"") + key + "\" is not a count";
    return v && v->is_number_unsigned() ? v->get<std::uint64_t>() : 0;
  }
  template <class Fn>
  void each(const core::Json& o, const char* key, Fn fn) {
    const core::Json* v = at(o, key);
    if (!v) return;
    if (!v->is_array()) {
      problem = std::string("\"") + key + "\" is not a list";
      return;
    }
    for (const core::Json& e : *v) {
      // Stops at the first bad element, so a later one cannot replace the problem found.
      if (problem) return;
      fn(e);
    }
  }
  fs::path path(const core::Json& v) {
    if (!v.is_string()) {
      problem = "a path is not text";
      return {};
    }
    return fs::path(v.get<std::string>());
  }
};

}  // namespace

core::Result<Manifest> generate(const fs::path& dir, std::uint64_t seed, double scale) {
  // Written as a negation so that NaN is refused too: each comparison with NaN is false, and
  // `scale <= 0` would let it through.
  if (!(scale > 0) || scale > 100) return core::Error::invalid_state("scale must be above 0 and at most 100");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return core::Error::io(dir, ec.value());
  // Makes the path absolute and free of symbolic links, so that the manifest's paths can match
  // those found on disk. It needs an existing folder, which is why `dir` is created first.
  const fs::path base = fs::canonical(dir, ec);
  if (ec) return core::Error::io(dir, ec.value());
  // The manifest names every path as UTF-8 text.
  if (!core::text::is_valid_utf8(base.native())) {
    return core::Error::invalid_state(core::text::display(base) + ": name is not valid UTF-8");
  }
  // Making the home's folder claims `dir`: a second generator there, even one running now, stops.
  if (!fs::create_directory(base / "home", ec)) {
    // create_directory also gives false, without an error, when the folder exists already; the
    // error code tells the two cases apart.
    if (ec) return core::Error::io(base / "home", ec.value());
    return core::Error::invalid_state("a home was already made in " + base.string());
  }
  Generator generator(base, seed, scale);
  auto manifest = generator.run();
  // What was made so far stays on disk. A second try with the same `dir` stops at the check for
  // "home" until that folder is removed.
  if (!manifest) return manifest;
  auto text = to_json_text(*manifest);
  if (!text) return text.error();
  // Written last, so the file does not appear unless the home was made in full; home_for in the
  // browser bench takes its presence as the sign of a finished home.
  const fs::path file = base / kManifestName;
  FILE* f = std::fopen(file.c_str(), "w");
  if (!f) return core::Error::io(file, errno);
  const bool written = std::fwrite(text->data(), 1, text->size(), f) == text->size();
  // fclose comes first in the condition so that the file is closed even after a short write; it
  // also flushes, so its failure means lost data. EIO stands in when errno tells nothing.
  if (std::fclose(f) != 0 || !written) return core::Error::io(file, errno ? errno : EIO);
  return manifest;
}

// The keys here and in read_manifest must change together, because the reader treats a missing key
// as an error.
core::Result<std::string> to_json_text(const Manifest& m) {
  core::JsonWriter w;
  auto paths = [&](const char* key, const std::vector<fs::path>& list) {
    w.key(key).begin_array();
    for (const fs::path& p : list) w.path(p);
    w.end_array();
  };
  auto caches = [&](const char* key, const std::vector<Cache>& list) {
    w.key(key).begin_array();
    for (const Cache& c : list) w.begin_object().key("path").path(c.path).key("name").string(c.name).end_object();
    w.end_array();
  };
  w.begin_object();
  w.key("seed").unsigned_integer(m.seed);
  w.key("scale").number(m.scale);
  w.key("home").path(m.home);
  w.key("platform").string(m.platform);
  paths("roots", m.roots);
  w.key("repositories").begin_array();
  for (const Repository& r : m.repositories) w.begin_object().key("path").path(r.path).key("work").string(r.work).end_object();
  w.end_array();
  w.key("artifacts").begin_array();
  for (const Artifact& a : m.artifacts) {
    w.begin_object().key("path").path(a.path).key("kind").string(a.kind).key("outside_links").boolean(a.outside_links);
    w.end_object();
  }
  w.end_array();
  w.key("worktrees").begin_array();
  for (const Worktree& t : m.worktrees) {
    w.begin_object().key("path").path(t.path).key("link_state").string(t.link_state);
    w.key("operation").string(t.operation).end_object();
  }
  w.end_array();
  caches("caches", m.caches);
  caches("caches_in_use", m.caches_in_use);
  paths("scratch", m.scratch);
  paths("leftovers", m.leftovers);
  w.key("projects").begin_array();
  for (const Project& p : m.projects) {
    w.begin_object().key("agent").string(p.agent).key("folder").path(p.folder).key("folder_exists").boolean(p.folder_exists);
    // The key is written even when there is no such folder, as null, because Reader::at would call
    // an absent key a problem.
    w.key("possibly_moved_to");
    if (p.possibly_moved_to) {
      w.path(*p.possibly_moved_to);
    } else {
      w.null();
    }
    w.key("sessions").unsigned_integer(p.sessions).end_object();
  }
  w.end_array();
  w.key("device_items").begin_array();
  for (const DeviceItem& d : m.device_items) w.begin_object().key("path").path(d.path).key("kind").string(d.kind).end_object();
  w.end_array();
  w.end_object();
  return std::move(w).finish();
}

core::Result<Manifest> read_manifest(const fs::path& file) {
  FILE* f = std::fopen(file.c_str(), "r");
  if (!f) return core::Error::io(file, errno);
  std::string text;
  char buf[65536];
  // fread gives 0 both at the end and on an error; the ferror below tells which, and must be asked
  // before the file is closed.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return core::Error::io(file, EIO);
  auto parsed = core::parse_strict(text);
  if (!parsed) return parsed.error();
  const core::Json& j = *parsed;

  Reader r;
  Manifest m;
  m.seed = r.count(j, "seed");
  // Any number is accepted here, while `seed` must be an unsigned whole number. When the key is
  // missing, at() has already stored the problem, and the branch below leaves it in place.
  if (const core::Json* scale = r.at(j, "scale"); scale && scale->is_number()) {
    m.scale = scale->get<double>();
  } else if (!r.problem) {
    r.problem = "\"scale\" is not a number";
  }
  m.home = r.text(j, "home");
  m.platform = r.text(j, "platform");
  r.each(j, "roots", [&](const core::Json& e) { m.roots.push_back(r.path(e)); });
  // The values go into the struct by position, so their order here must follow the fields of
  // Repository; the same holds for the other lists.
  r.each(j, "repositories", [&](const core::Json& e) { m.repositories.push_back({r.text(e, "path"), r.text(e, "work")}); });
  r.each(j, "artifacts", [&](const core::Json& e) {
    m.artifacts.push_back({r.text(e, "path"), r.text(e, "kind"), r.flag(e, "outside_links")});
  });
  r.each(j, "worktrees", [&](const core::Json& e) {
    m.worktrees.push_back({r.text(e, "path"), r.text(e, "link_state"), r.text(e, "operation")});
  });
  r.each(j, "caches", [&](const core::Json& e) { m.caches.push_back({r.text(e, "path"), r.text(e, "name")}); });
  r.each(j, "caches_in_use", [&](const core::Json& e) { m.caches_in_use.push_back({r.text(e, "path"), r.text(e, "name")}); });
  r.each(j, "scratch", [&](const core::Json& e) { m.scratch.push_back(r.path(e)); });
  r.each(j, "leftovers", [&](const core::Json& e) { m.leftovers.push_back(r.path(e)); });
  r.each(j, "projects", [&](const core::Json& e) {
    Project p{r.text(e, "agent"), r.text(e, "folder"), r.flag(e, "folder_exists"), std::nullopt, r.count(e, "sessions")};
    // A null leaves the field unset; a missing key is a problem, and a value that is not text is
    // one too.
    if (const core::Json* moved = r.at(e, "possibly_moved_to"); moved && !moved->is_null()) p.possibly_moved_to = r.path(*moved);
    m.projects.push_back(std::move(p));
  });
  r.each(j, "device_items", [&](const core::Json& e) { m.device_items.push_back({r.text(e, "path"), r.text(e, "kind")}); });
  // Checked once for all the reads above, so a manifest with gaps is not given out; the error
  // names the file and the first thing found wrong.
  if (r.problem) return core::Error::invalid_state(file.string() + ": " + *r.problem);
  return m;
}

}  // namespace quorvel::devhome
