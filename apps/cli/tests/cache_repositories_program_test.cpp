// `quorvel clean --delete --yes` run as a real program on a home whose caches hold repositories:
// a bare clone and a clone with a work tree, each with a commit found nowhere else, a clone kept
// by a tag alone, a repository inside a pushed clone, a clone with edits and a mirror a
// repository elsewhere borrows from keep their cache in place, while Cargo's own store of fetched
// clones is cleaned.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "clean_fixture.h"
#include "git_fixture.h"

namespace quorvel::cli::testing {
namespace cache_repositories_program_test {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kCommits = "contains a repository with commits that no remote-tracking branch holds: ";

// A repository holding `commit`, where it can be read.
struct Kept {
  testkit::GitRepo repo;
  std::string commit;
};

class CacheRepositories : public CleanHome {
 protected:
  // The settings naming the home as the only root, so its caches are in scope.
  void allow_home() const {
    testkit::write_file(data / "settings.json",
                        "{\"settings_version\": 1, \"roots\": [" + core::Json(home.string()).dump() + "]}");
  }

  // A file large enough for the scan to offer the cache it lies in.
  void fill(const fs::path& cache) const { testkit::write_file(cache / "blob", testkit::noise(1'200'000, 7)); }

  // Cargo's store below ~/.cargo/git: a bare database fetching into refs/remotes and a checkout
  // cloned from it on this disk, reset to an older commit as a lock file pins it.
  void cargo_store(const testkit::GitRepo& source, const std::string& locked) const {
    const fs::path store = home / ".cargo/git";
    const fs::path db = store / "db/dep-7ffe2ca3df63273a";
    fs::create_directories(db);
    testkit::run_git(db, {"init", "-q", "--bare"});
    testkit::run_git(db, {"fetch", "-q", "file://" + source.path().string(), "+refs/heads/*:refs/remotes/origin/*",
                          "+HEAD:refs/remotes/origin/HEAD"});
    const fs::path checkout = store / "checkouts/dep-7ffe2ca3df63273a" / locked.substr(0, 7);
    fs::create_directories(checkout.parent_path());
    testkit::run_git(store, {"clone", "-q", "--local", "--no-checkout", db.string(), checkout.string()});
    testkit::run_git(checkout, {"remote", "set-url", "origin", "file://" + db.string()});
    testkit::run_git(checkout, {"reset", "-q", "--hard", locked});
    testkit::write_file(checkout / ".cargo-ok", "");
    fill(store);
  }

  // A dependency of two commits in Cargo's store, its checkout at the first as a lock file pins it.
  void cargo_store_locked_behind() const {
    testkit::GitRepo dependency = testkit::GitRepo::init(base / "sources/dependency");
    const std::string locked = dependency.commit_file("lib.rs", "1\n", "first");
    dependency.commit_file("lib.rs", "2\n", "second");
    cargo_store(dependency, locked);
  }
};

// The fault: every cache was rated regenerable whatever it held, and `clean --delete --yes`
// destroyed the repositories inside with it.
TEST_F(CacheRepositories, RepositoriesInCachesAreKeptAToolsStoreOfFetchedClonesGoes) {
  allow_home();
  std::vector<Kept> kept;
  const std::vector<fs::path> caches = {home / ".cache/pip", home / ".npm/_cacache", home / ".cache/go-build",
                                        home / ".cargo/registry"};
  for (std::size_t i = 0; i < caches.size(); ++i) {
    fill(caches[i]);
    testkit::GitRepo bare = testkit::GitRepo::lone_bare_clone(caches[i] / "backup.git");
    kept.push_back({bare, bare.rev()});
    testkit::GitRepo source = testkit::GitRepo::init(base / "sources" / std::to_string(i));
    source.commit_file("a.txt", "a\n", "upstream");
    testkit::run_git(base, {"clone", "-q", source.path().string(), (caches[i] / "src/work").string()});
    testkit::GitRepo work(caches[i] / "src/work");
    kept.push_back({work, work.commit_file("mine.txt", "mine\n", "made here alone")});
  }
  cargo_store_locked_behind();

  const Outcome run = this->run({"clean", "--delete", "--yes"});
  const std::string shown = run.out + run.err;
  for (const Kept& k : kept) {
    EXPECT_NO_THROW(k.repo.git({"cat-file", "-e", k.commit + "^{commit}"})) << k.repo.path() << "\n" << shown;
  }
  for (const fs::path& cache : caches) EXPECT_TRUE(fs::exists(cache / "blob")) << cache << "\n" << shown;
  EXPECT_FALSE(fs::exists(home / ".cargo/git")) << shown;

  // The scan names each repository as the reason its cache stays.
  const Outcome scan = this->run({"scan", "--json", home.string()});
  ASSERT_EQ(scan.status, 0) << scan.err;
  for (const Kept& k : kept) EXPECT_TRUE(contains(scan.out, kCommits + k.repo.path().string())) << k.repo.path();
}

// What a cache may hold that is the user's alone: each kept through `clean --delete --yes`,
// beside a Cargo store of fetched clones that goes.
struct Holding {
  std::string name;
  fs::path cache;  // below the home
  // Fills the cache; gives a check that what it holds is still whole and the reason the scan
  // names it by.
  std::function<std::pair<std::function<bool()>, std::string>(const fs::path& home, const fs::path& base)> fill;
};

TEST_F(CacheRepositories, WorkOfTheUsersInCachesIsKept) {
  allow_home();
  const auto source = [](const fs::path& at) {
    testkit::GitRepo repo = testkit::GitRepo::init(at);
    repo.commit_file("a.txt", "a\n", "upstream");
    return repo;
  };
  const auto clone = [](const testkit::GitRepo& from, const fs::path& at, std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"clone", "-q"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(from.path().string());
    args.push_back(at.string());
    fs::create_directories(at.parent_path());
    testkit::run_git(at.parent_path(), args);
    return testkit::GitRepo(at);
  };
  const auto has = [](const testkit::GitRepo& repo, const std::string& commit) {
    return [repo, commit] {
      try {
        repo.git({"cat-file", "-e", commit + "^{commit}"});
        return true;
      } catch (...) {
        return false;
      }
    };
  };
  const std::vector<Holding> holdings = {
      {"a clone whose only ref of its own is a tag", ".cache/pip",
       [&](const fs::path& home, const fs::path& base) {
         const testkit::GitRepo tagged = clone(source(base / "sources/tagged"), home / ".cache/pip/src/tagged");
         const std::string upstream = tagged.rev();
         const std::string mine = tagged.commit_file("mine.txt", "mine\n", "kept by a tag alone");
         tagged.git({"tag", "mine"});
         tagged.git({"reset", "-q", "--hard", upstream});
         return std::pair{has(tagged, mine), kCommits + tagged.path().string()};
       }},
      {"a repository inside a pushed clone", ".npm/_cacache",
       [&](const fs::path& home, const fs::path& base) {
         const testkit::GitRepo outer = clone(source(base / "sources/outer"), home / ".npm/_cacache/outer");
         testkit::write_file(outer.path() / ".git/info/exclude", "/inner/\n");
         const testkit::GitRepo inner = testkit::GitRepo::init(outer.path() / "inner");
         const std::string mine = inner.commit_file("mine.txt", "mine\n", "made inside");
         return std::pair{has(inner, mine), kCommits + inner.path().string()};
       }},
      {"a clone with edits", ".cache/go-build",
       [&](const fs::path& home, const fs::path& base) {
         const testkit::GitRepo edited = clone(source(base / "sources/edited"), home / ".cache/go-build/edited");
         const fs::path file = edited.write("a.txt", "edited\n");
         return std::pair{std::function<bool()>([file] { return testkit::read_file(file) == "edited\n"; }),
                          "contains a repository with modified files: " + edited.path().string()};
       }},
      {"a mirror a repository under the roots borrows objects from", ".cargo/registry",
       [&](const fs::path& home, const fs::path& base) {
         const testkit::GitRepo upstream = source(base / "sources/borrowed");
         const testkit::GitRepo mirror = clone(upstream, home / ".cargo/registry/mirror.git", {"--mirror"});
         const testkit::GitRepo app = clone(mirror, home / "work/app", {"--shared"});
         const std::string head = app.rev();
         fs::remove_all(upstream.path());
         return std::pair{std::function<bool()>([app, head] {
                            try {
                              app.git({"cat-file", "-p", head});
                              return true;
                            } catch (...) {
                              return false;
                            }
                          }),
                          "the repository " + app.path().string() + " borrows objects from here"};
       }},
  };
  std::vector<std::pair<std::function<bool()>, std::string>> checks;
  for (const Holding& h : holdings) {
    fill(home / h.cache);
    checks.push_back(h.fill(home, base));
  }
  cargo_store_locked_behind();

  const Outcome run = this->run({"clean", "--delete", "--yes"});
  const std::string shown = run.out + run.err;
  for (std::size_t i = 0; i < holdings.size(); ++i) {
    EXPECT_TRUE(fs::exists(home / holdings[i].cache / "blob")) << holdings[i].name << "\n" << shown;
    EXPECT_TRUE(checks[i].first()) << holdings[i].name << "\n" << shown;
  }
  EXPECT_FALSE(fs::exists(home / ".cargo/git")) << shown;

  // The scan names each as the reason its cache stays, and never calls such a cache regenerable.
  const Outcome scan = this->run({"scan", "--json", home.string()});
  ASSERT_EQ(scan.status, 0) << scan.err;
  for (std::size_t i = 0; i < holdings.size(); ++i) {
    EXPECT_TRUE(contains(scan.out, checks[i].second)) << holdings[i].name << "\n" << scan.out;
  }
  EXPECT_FALSE(contains(scan.out, "regenerable: pip downloads")) << scan.out;
}

}  // namespace cache_repositories_program_test
}  // namespace quorvel::cli::testing
