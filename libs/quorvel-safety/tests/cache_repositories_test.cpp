// Repositories inside caches, judged on real clones: a clone or a bare repository holding a
// commit no fetched ref holds keeps its cache in place, a tool's own store of fetched clones
// (Cargo's, Go's) does not; the verdict from the measuring walk's notes equals the one from a
// search, and git is started once per repository asked, never once per checkout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cache_repositories.h"
#include "git_fixture.h"
#include "quorvel/core/percent.h"
#include "quorvel/core/size_cache.h"
#include "quorvel/safety/cache.h"
#include "safety_fixture.h"
#include "testkit.h"
#include "worktree_fixture.h"

namespace quorvel::safety {
namespace cache_repositories_test {

namespace fs = std::filesystem;
using testing::describe;
using testkit::GitRepo;
using testkit::run_git;
using Reasons = std::vector<std::string>;

const std::string kCommits =
    "nested_repository block: contains a repository with commits that no remote-tracking branch holds: ";

// A repository outside every cache with two commits on main, the first tagged v1.
struct Source {
  GitRepo repo;
  std::string first;
  std::string second;
};

Source source(const fs::path& path) {
  GitRepo repo = GitRepo::init(path);
  const std::string first = repo.commit_file("lib.rs", "1\n", "first");
  repo.git({"tag", "v1"});
  const std::string second = repo.commit_file("lib.rs", "2\n", "second");
  return {repo, first, second};
}

GitRepo clone_of(const Source& s, const fs::path& at, std::vector<std::string> options = {}) {
  std::vector<std::string> args = {"clone", "-q"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(s.repo.path().string());
  args.push_back(at.string());
  fs::create_directories(at.parent_path());
  run_git(at.parent_path(), args);
  return GitRepo(at);
}

// Cargo's store of git dependencies below `store` (~/.cargo/git): a bare database fetching into
// refs/remotes, and checkouts cloned from it on the local disk, each reset to the commit a
// project locked (a branch of its own that no remote-tracking ref of the checkout holds).
struct CargoStore {
  fs::path db;
  std::vector<fs::path> checkouts;
};

CargoStore cargo_store(const fs::path& store, const Source& s, const std::string& name,
                       const std::vector<std::string>& locked) {
  CargoStore out{store / "db" / name, {}};
  fs::create_directories(out.db);
  run_git(out.db, {"init", "-q", "--bare"});
  run_git(out.db, {"fetch", "-q", "file://" + s.repo.path().string(), "+refs/heads/*:refs/remotes/origin/*",
                   "+HEAD:refs/remotes/origin/HEAD"});
  for (const std::string& commit : locked) {
    const fs::path checkout = store / "checkouts" / name / commit.substr(0, 7);
    fs::create_directories(checkout.parent_path());
    run_git(store, {"clone", "-q", "--local", "--no-checkout", out.db.string(), checkout.string()});
    // As Cargo writes it: a file address, percent-encoded.
    run_git(checkout, {"remote", "set-url", "origin", "file://" + core::percent_encoded(out.db.native(), "/")});
    run_git(checkout, {"reset", "-q", "--hard", commit});
    testkit::write_file(checkout / ".cargo-ok", "");
    out.checkouts.push_back(checkout);
  }
  return out;
}

// Go's module VCS store (pkg/mod/cache/vcs/<hash>): a bare repository with a remote added, a tag
// and a branch fetched under their own names, and a commit fetched by its id into refs/dummy.
void go_vcs_store(const fs::path& at, const Source& s) {
  fs::create_directories(at);
  run_git(at, {"init", "-q", "--bare"});
  run_git(at, {"remote", "add", "origin", "--", "file://" + s.repo.path().string()});
  run_git(at, {"fetch", "-q", "-f", "--depth=1", "origin", "refs/tags/v1:refs/tags/v1"});
  run_git(at, {"fetch", "-q", "-f", "origin", "refs/heads/main:refs/heads/main"});
  run_git(at, {"fetch", "-q", "-f", "--depth=1", "origin", s.second + ":refs/dummy"});
  testkit::write_file(at.parent_path() / (at.filename().string() + ".info"), "git3:https://example.com/m\n");
}

struct Case {
  std::string name;
  fs::path cache;  // below the home
  // Fills the cache (`in`), with `out` a folder outside it; gives what the verdict must say
  // besides its information.
  std::function<Reasons(const fs::path& in, const fs::path& out)> build;
};

class CacheRepositoriesTest : public ::testing::Test {
 protected:
  CacheRepositoriesTest() : world_(tmp_ / "home"), places_{tmp_ / "home", tmp_ / "tmp", tmp_ / "root"} {
    for (const fs::path& p : {places_.home, places_.tmp, places_.root}) fs::create_directories(p);
    EXPECT_TRUE(world_.scope.add_root(tmp_.path()).has_value());
    world_.snapshot();
  }

  // The verdict's reasons other than information, from the measuring walk's notes; "" in
  // `differs` unless a search of the file system gives the same verdict.
  Reasons concerns(const fs::path& cache, std::string& differs) const {
    core::SizeCache sizes;
    auto measured = sizes.measure(cache, core::CancellationToken(), core::size::CloneAware::yes);
    if (!measured) return {"the measurement failed"};
    const SafetyContext context = world_.context();
    const Reasons noted =
        describe(cache::assess_cache_cleanup(context, places_, cache, &measured->report, &measured->findings).reasons);
    const Reasons searched = describe(cache::assess_cache_cleanup(context, places_, cache, &measured->report).reasons);
    if (noted != searched) differs = ::testing::PrintToString(searched);
    Reasons out;
    std::copy_if(noted.begin(), noted.end(), std::back_inserter(out),
                 [](const std::string& r) { return r.find(" info: ") == std::string::npos; });
    return out;
  }

  fs::path home(const fs::path& rel) const { return places_.home / rel; }

  testkit::TempDir tmp_;
  testing::World world_;
  Places places_;
};

TEST_F(CacheRepositoriesTest, RepositoriesWithCommitsOfTheirOwnKeepTheCache) {
  const std::vector<Case> cases = {
      {"nothing but files", ".cache/pip",
       [](const fs::path& in, const fs::path&) {
         testkit::write_file(in / "http/a/blob", "x");
         return Reasons{};
       }},
      {"a clone with a commit made in it", ".cache/pip",
       [](const fs::path& in, const fs::path& out) {
         GitRepo clone = clone_of(source(out / "src"), in / "src/work");
         clone.commit_file("mine.txt", "mine\n", "mine alone");
         return Reasons{kCommits + (in / "src/work").string()};
       }},
      {"a bare clone of a repository deleted since", ".npm/_cacache",
       [](const fs::path& in, const fs::path&) {
         GitRepo::lone_bare_clone(in / "content-v2/backup.git");
         return Reasons{kCommits + (in / "content-v2/backup.git").string()};
       }},
      {"a bare repository a commit was pushed to, named like a cache entry", ".cache/go-build",
       [](const fs::path& in, const fs::path& out) {
         const Source s = source(out / "src");
         run_git(out, {"init", "-q", "--bare", (in / "3f").string()});
         s.repo.git({"push", "-q", (in / "3f").string(), "main"});
         return Reasons{kCommits + (in / "3f").string()};
       }},
      {"a detached HEAD at a commit made there, and a stash", ".cargo/registry",
       [](const fs::path& in, const fs::path& out) {
         const Source s = source(out / "src");
         GitRepo detached = clone_of(s, in / "src/detached");
         detached.checkout(s.first);
         detached.commit_file("mine.txt", "mine\n", "on no branch");
         GitRepo stashed = clone_of(s, in / "src/stashed");
         stashed.write("lib.rs", "unsaved\n");
         stashed.git({"stash", "-q"});
         return Reasons{kCommits + (in / "src/detached").string(), kCommits + (in / "src/stashed").string()};
       }},
      {"clones holding only what they fetched: level with, behind, and a mirror", ".cache/pip",
       [](const fs::path& in, const fs::path& out) {
         const Source s = source(out / "src");
         clone_of(s, in / "level");
         GitRepo behind = clone_of(s, in / "behind");
         behind.git({"reset", "-q", "--hard", s.first});
         clone_of(s, in / "mirror.git", {"--mirror"});
         return Reasons{};
       }},
      {"Cargo's store of fetched clones, checkouts at the tip, behind it and at a tag, its address encoded",
       ".cargo/git",
       [](const fs::path& in, const fs::path& out) {
         const Source s = source(out / "src");
         cargo_store(in, s, "dep 7ffe2ca3df63273a", {s.second, s.first});
         return Reasons{};
       }},
      {"Cargo's store of dependencies pinned to commits, each fetched by its id", ".cargo/git",
       [](const fs::path& in, const fs::path& out) {
         const Source s = source(out / "src");
         s.repo.git({"config", "uploadpack.allowReachableSHA1InWant", "true"});
         const fs::path db = in / "db/dep-0123456789abcdef";
         fs::create_directories(db);
         run_git(db, {"init", "-q", "--bare"});
         // The newer one first: FETCH_HEAD then names only the older, which does not hold it.
         for (const std::string& id : {s.second, s.first}) {
           run_git(db, {"fetch", "-q", "file://" + s.repo.path().string(), "+" + id + ":refs/commit/" + id});
           const fs::path checkout = in / "checkouts/dep-0123456789abcdef" / id.substr(0, 7);
           run_git(in, {"clone", "-q", "--local", "--no-checkout", db.string(), checkout.string()});
           run_git(checkout, {"remote", "set-url", "origin", "file://" + db.string()});
           run_git(checkout, {"reset", "-q", "--hard", id});
         }
         return Reasons{};
       }},
      {"a checkout in Cargo's store with a commit made in it", ".cargo/git",
       [](const fs::path& in, const fs::path& out) {
         const Source s = source(out / "src");
         const CargoStore store = cargo_store(in, s, "dep-7ffe2ca3df63273a", {s.second, s.first});
         GitRepo(store.checkouts[1]).commit_file("patch.rs", "fix\n", "patched here");
         return Reasons{kCommits + store.checkouts[1].string()};
       }},
      {"Go's module VCS store", ".cache/uv",
       [](const fs::path& in, const fs::path& out) {
         go_vcs_store(in / "vcs/357e9de399bc147d090fa9f97d9ad7369bf004a63fbcfd8e4f6d1fc7f255640b", source(out / "src"));
         return Reasons{};
       }},
      {"a linked worktree of a repository elsewhere, and a repository with a worktree elsewhere", ".cache/pip",
       [](const fs::path& in, const fs::path& out) {
         testkit::repo_with_commit(out / "app").add_worktree(in / "wt", "wt");
         GitRepo owner = clone_of(source(out / "src"), in / "owner");
         owner.add_worktree(out / "owned", "owned");
         return Reasons{"nested_repository block: contains a repository that linked worktrees belong to: " +
                            (in / "owner").string(),
                        "nested_repository block: contains another repository or worktree: " + (in / "wt").string()};
       }},
      // The faults: only branches, the stash and HEAD were taken for the user's, the search
      // stopped at the first repository, work trees were never looked at, and a branch pushed
      // into a mirror counted as fetched.
      {"a clone whose only ref of its own is a tag on a commit made there", ".cache/pip",
       [](const fs::path& in, const fs::path& out) {
         const Source s = source(out / "src");
         GitRepo clone = clone_of(s, in / "tagged");
         clone.commit_file("mine.txt", "mine\n", "kept by a tag alone");
         clone.git({"tag", "-a", "-m", "mine", "mine"});
         clone.git({"reset", "-q", "--hard", s.second});
         GitRepo light = clone_of(s, in / "light");
         light.commit_file("mine.txt", "mine\n", "kept by a tag alone");
         light.git({"tag", "mine"});
         light.git({"reset", "-q", "--hard", s.second});
         return Reasons{kCommits + (in / "light").string(), kCommits + (in / "tagged").string()};
       }},
      {"notes, and a ref of another kind, on commits made there", ".npm/_cacache",
       [](const fs::path& in, const fs::path& out) {
         const Source s = source(out / "src");
         clone_of(s, in / "noted").git({"notes", "add", "-m", "why this works", "HEAD"});
         GitRepo kept = clone_of(s, in / "other");
         kept.commit_file("mine.txt", "mine\n", "kept by a ref of its own");
         kept.git({"update-ref", "refs/keep/mine", "HEAD"});
         kept.git({"reset", "-q", "--hard", s.second});
         return Reasons{kCommits + (in / "noted").string(), kCommits + (in / "other").string()};
       }},
      {"tags fetched with the clone, and one made here on a fetched commit", ".cache/pip",
       [](const fs::path& in, const fs::path& out) {
         const Source s = source(out / "src");
         s.repo.git({"tag", "-a", "-m", "release", "v2"});
         clone_of(s, in / "tags").git({"tag", "mine", s.first});
         return Reasons{};
       }},
      {"mirrors a branch was pushed into, as a new branch or onto one fetched", ".cache/go-build",
       [](const fs::path& in, const fs::path& out) {
         const Source s = source(out / "src");
         clone_of(s, in / "new.git", {"--mirror"});
         clone_of(s, in / "moved.git", {"--mirror"});
         GitRepo work = clone_of(s, out / "work");
         work.commit_file("mine.txt", "mine\n", "pushed into the mirrors alone");
         work.git({"push", "-q", (in / "new.git").string(), "HEAD:refs/heads/pushed"});
         work.git({"push", "-q", (in / "moved.git").string(), "HEAD:refs/heads/main"});
         return Reasons{kCommits + (in / "moved.git").string(), kCommits + (in / "new.git").string()};
       }},
      {"a mirror fetched since it was cloned", ".cache/go-build",
       [](const fs::path& in, const fs::path& out) {
         const Source s = source(out / "src");
         GitRepo mirror = clone_of(s, in / "mirror.git", {"--mirror"});
         s.repo.commit_file("lib.rs", "3\n", "third");
         s.repo.branch("later");
         mirror.git({"fetch", "-q"});
         return Reasons{};
       }},
      {"a repository inside the work tree of a clone holding only what it fetched", ".cache/pip",
       [](const fs::path& in, const fs::path& out) {
         GitRepo outer = clone_of(source(out / "src"), in / "outer");
         testkit::write_file(outer.path() / ".git/info/exclude", "/vendored/\n");
         testkit::repo_with_commit(in / "outer/vendored/lib");
         return Reasons{kCommits + (in / "outer/vendored/lib").string()};
       }},
      {"clones with modified, staged and untracked files", ".cache/pip",
       [](const fs::path& in, const fs::path& out) {
         const Source s = source(out / "src");
         clone_of(s, in / "a").write("lib.rs", "edited\n");
         GitRepo staged = clone_of(s, in / "b");
         staged.write("new.rs", "new\n");
         staged.git({"add", "new.rs"});
         clone_of(s, in / "c").write("notes/todo.txt", "mine\n");
         return Reasons{"modified_files block: contains a repository with modified files: " + (in / "a").string(),
                        "staged_files block: contains a repository with staged changes: " + (in / "b").string(),
                        "untracked_files block: contains a repository with untracked files: " + (in / "c").string()};
       }},
      {"clones with submodules: level with their remotes, and with a commit made in one", ".cache/pip",
       [](const fs::path& in, const fs::path& out) {
         const Source lib = source(out / "lib");
         GitRepo super = testkit::repo_with_commit(out / "super");
         super.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.repo.path().string(), "lib"});
         super.commit("with lib");
         for (const char* name : {"level", "patched"}) {
           run_git(in, {"-c", "protocol.file.allow=always", "clone", "-q", "--recurse-submodules",
                        super.path().string(), (in / name).string()});
         }
         GitRepo(in / "patched/lib").commit_file("fix.rs", "fix\n", "patched here");
         return Reasons{"modified_files block: contains a repository with modified files: " + (in / "patched").string(),
                        kCommits + (in / "patched/lib").string()};
       }},
      {"a clone whose refs its files can't tell, with a commit of its own", ".cache/pip",
       [](const fs::path& in, const fs::path& out) {
         GitRepo clone = clone_of(source(out / "src"), in / "odd");
         clone.commit_file("mine.txt", "mine\n", "mine alone");
         fs::create_symlink(clone.path() / ".git/refs/heads/main", clone.path() / ".git/refs/heads/linked");
         return Reasons{kCommits + (in / "odd").string()};
       }},
  };
  for (const Case& c : cases) {
    const fs::path in = home(c.cache);
    const fs::path out = tmp_ / "outside";
    fs::create_directories(in);
    const Reasons expected = c.build(in, out);
    std::string differs;
    EXPECT_EQ(concerns(in, differs), expected) << c.name;
    EXPECT_EQ(differs, "") << c.name << ": the search's verdict differs";
    fs::remove_all(in);
    fs::remove_all(out);
  }
}

// A mirror that repositories elsewhere borrow objects from (`git clone --shared`, `--reference`,
// and through another that borrows from it) keeps its cache, naming each of them; one inside the
// cache, or one the scan does not know, does not.
TEST_F(CacheRepositoriesTest, AMirrorRepositoriesElsewhereBorrowFromIsKept) {
  const fs::path cache = home(".cache/pip");
  const fs::path out = tmp_ / "outside";
  const Source s = source(out / "src");
  GitRepo mirror = clone_of(s, cache / "mirrors/dep.git", {"--mirror"});
  const GitRepo shared = clone_of(Source{mirror, s.first, s.second}, out / "shared", {"--shared"});
  const GitRepo referenced = clone_of(s, out / "referenced", {"--reference", mirror.path().string()});
  // Written relative to its own objects folder, as git reads it too.
  testkit::write_file(referenced.path() / ".git/objects/info/alternates",
                      fs::relative(mirror.path() / "objects", referenced.path() / ".git/objects").string() + "\n");
  const GitRepo chained = clone_of(Source{shared, s.first, s.second}, out / "chained", {"--shared"});
  clone_of(s, out / "unknown", {"--reference", mirror.path().string()});
  const GitRepo inside = clone_of(s, cache / "inside", {"--reference", mirror.path().string()});

  const SafetyContext context =
      world_.context().with_known_git_dirs({shared.path(), referenced.path(), chained.path(), inside.path()});
  const auto borrowed = [&](const GitRepo& r) {
    return "nested_repository block: the repository " + r.path().string() +
           " borrows objects from here and would break without them: " +
           fs::canonical(mirror.path() / "objects").string();
  };
  EXPECT_EQ(describe(cache::assess_cache_cleanup(context, places_, cache).reasons),
            (Reasons{borrowed(chained), borrowed(referenced), borrowed(shared)}));
  // Without them, the cache goes.
  EXPECT_EQ(cache::assess_cache_cleanup(world_.context().with_known_git_dirs({inside.path()}), places_, cache).risk,
            core::RiskClass::safe);
}

// A git wrapper first on PATH that notes each run in a log.
class CountedGit {
 public:
  explicit CountedGit(const fs::path& log) : log_(log) {
    const fs::path script = bin_.file("git", "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\nexec " +
                                                 git_path() + " \"$@\"\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  // The runs whose arguments hold `command` (" rev-list ", " status ").
  std::size_t runs(const std::string& command) const {
    if (!fs::exists(log_)) return 0;
    std::size_t n = 0;
    std::istringstream lines(testkit::read_file(log_));
    for (std::string line; std::getline(lines, line);) n += line.find(command) != std::string::npos ? 1 : 0;
    return n;
  }
  std::size_t runs() const { return runs(""); }
  const fs::path& folder() const { return bin_.path(); }

 private:
  static std::string git_path() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
      if (::access((fs::path(dir) / "git").c_str(), X_OK) == 0) return (fs::path(dir) / "git").string();
    }
    return "git";
  }
  testkit::TempDir bin_;
  fs::path log_;
};

// Many checkouts cost one question to the store they were made from; fetched clones whose refs
// name what they hold cost none. Each work tree costs its one status.
TEST_F(CacheRepositoriesTest, GitIsAskedOncePerStoreNeverPerCheckout) {
  const fs::path store = home(".cargo/git");
  const Source s = source(tmp_ / "src");
  std::vector<std::string> older = {s.first};
  for (int i = 0; i < 3; ++i) older.push_back(s.repo.commit_file("n.txt", std::to_string(i) + "\n", "more"));
  cargo_store(store, s, "first-0123456789abcdef", older);  // all but one behind the tip: asked
  cargo_store(store, s, "second-0123456789abcdef", older);
  // Stores whose checkouts are at the tip their database fetched, copied as a backup tool would.
  cargo_store(tmp_ / "level", s, "level-0123456789abcdef", {s.repo.rev()});
  for (int i = 0; i < 20; ++i) {
    const std::string name = "level" + std::to_string(i) + "-0123456789abcdef";
    fs::copy(tmp_ / "level/db/level-0123456789abcdef", store / "db" / name, fs::copy_options::recursive);
    fs::copy(tmp_ / "level/checkouts/level-0123456789abcdef", store / "checkouts" / name, fs::copy_options::recursive);
    const fs::path config = store / "checkouts" / name / s.repo.rev().substr(0, 7) / ".git/config";
    std::string text = testkit::read_file(config);
    const std::string was = core::percent_encoded((tmp_ / "level/db/level-0123456789abcdef").native(), "/");
    text.replace(text.find(was), was.size(), core::percent_encoded((store / "db" / name).native(), "/"));
    testkit::write_file(config, text);
  }

  const CountedGit git(tmp_ / "git.log");
  const testkit::ScopedEnv path("PATH", git.folder().string() + ":/usr/bin:/bin");
  std::string differs;
  EXPECT_EQ(concerns(store, differs), Reasons{});
  EXPECT_EQ(differs, "");
  const std::string log = testkit::read_file(tmp_ / "git.log");
  EXPECT_EQ(git.runs(" rev-list "), 4u) << log;  // two stores, twice: notes and search
  EXPECT_EQ(git.runs(" status "), 2u * (4 + 4 + 20)) << log;  // each checkout's, twice
  EXPECT_EQ(git.runs(), git.runs(" rev-list ") + git.runs(" status ")) << log;
}

// More repositories than are checked leave the verdict unknown, never safe: none of them is
// looked at, so a search listing one past the most stands for any larger number.
TEST(CacheRepositoriesLimit, ACacheHoldingMoreRepositoriesThanAreCheckedIsUnknown) {
  tree::RepositorySearch found;
  for (std::size_t i = 0; i <= cache::kMaxCacheRepositories; ++i) {
    found.repositories.push_back("/nowhere/" + std::to_string(i));
  }
  Verdict verdict("/nowhere", core::OperationKind::clean_artifact);
  cache::check_repositories(verdict, "/nowhere", found);
  EXPECT_EQ(describe(verdict.reasons),
            Reasons{"incomplete_measurement unknown: holds more than 4096 repositories; they were not checked"});
}

// A git that can't be started leaves the verdict unknown, never safe.
TEST_F(CacheRepositoriesTest, AGitThatCantRunLeavesTheCacheUnknown) {
  const fs::path cache = home(".cache/pip");
  const Source s = source(tmp_ / "src");
  GitRepo behind = clone_of(s, cache / "behind");
  behind.git({"reset", "-q", "--hard", s.first});
  const testkit::TempDir empty;
  const testkit::ScopedEnv path("PATH", empty.path().string());
  std::string differs;
  const Reasons got = concerns(cache, differs);
  ASSERT_EQ(got.size(), 1u) << ::testing::PrintToString(got);
  EXPECT_TRUE(got[0].starts_with("missing_evidence unknown: could not tell whether the repository " +
                                 (cache / "behind").string() + " holds commits found nowhere else: "))
      << got[0];
}

}  // namespace cache_repositories_test
}  // namespace quorvel::safety
