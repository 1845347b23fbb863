#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "git_fixture.h"
#include "quorvel/core/git/state_cache.h"
#include "quorvel/core/time.h"
#include "testkit.h"
#include "worktree_fixture.h"

using namespace quorvel::core;
namespace fs = std::filesystem;
using quorvel::testkit::GitRepo;
using quorvel::testkit::ScopedEnv;
using quorvel::testkit::TempDir;
using quorvel::testkit::write_file;

namespace git_state_cache_test {

// What one scan's read of a worktree gave, and whether the cache answered it.
struct Read {
  git::StateCache::Answer answer;
  bool kept = false;
};

class StateCacheTest : public ::testing::Test {
 public:
  TempDir dir{"quorvel-gitkept"};
  fs::path root = fs::canonical(dir.path());
  // Git's user files live in the test's own home.
  ScopedEnv home{"HOME", (root / "home").native()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", (root / "home/.config").native()};
  std::vector<std::string> stashes;  // stash commits make_app leaves
  GitRepo app = make_app();
  GitRepo wt = app.add_worktree(root / "wt", "feat");
  std::optional<git::StateCache> cache_;

  // A new cache whose clock runs ahead, so what the test just wrote counts as settled.
  git::StateCache& renew() {
    cache_.reset();
    cache_.emplace().set_clock([] { return time::now_ms() + 60'000; });
    return *cache_;
  }
  git::StateCache& cache() { return cache_ ? *cache_ : renew(); }

  void store_two_stashes(const GitRepo& repo) {
    repo.git({"stash", "clear"});
    repo.git({"stash", "store", "-m", "one", stashes[0]});
    repo.git({"stash", "store", "-m", "two", stashes[1]});
  }

  GitRepo make_app() {
    fs::create_directories(root / "home/.config/git");
    GitRepo repo = quorvel::testkit::repo_with_commit(root / "code/app");
    repo.commit_file(".gitignore", "build/\n*.log\n", "ignore");
    repo.add_origin(root / "origin.git");
    repo.write("src/main.c", "int main;\n");
    repo.commit("main");
    repo.git({"push", "-q", "-u", "origin", "main"});
    // Stash commits, stored without touching the worktree: two now, one by a case.
    for (const char* body : {"int one;\n", "int two;\n", "int three;\n"}) {
      write_file(repo / "src/main.c", body);
      std::string made = repo.git({"stash", "create"});
      while (!made.empty() && made.back() == '\n') made.pop_back();
      stashes.push_back(made);
      repo.git({"reset", "-q", "--hard"});
    }
    store_two_stashes(repo);
    // Ignored or untracked until a case changes the rules (`commit` adds every file).
    repo.write("build/out.o", "o");
    repo.write("run.log", "l");
    repo.write("scratch.tmp", "s");
    repo.write("cache.bin", "c");
    return repo;
  }

  // The worktree at `path` as this scan's discovery finds it; the cache takes its settings.
  DiscoveredWorktree discovered(const fs::path& path, git::StateCache& c) {
    ScanScope scope;
    (void)scope.add_root(root / "code");
    (void)scope.add_root(root / "wt");
    auto d = git::discovery::discover({root / "code", root / "wt"}, scope, DiscoveryOptions::defaults(),
                                      CancellationToken());
    if (!d) throw std::runtime_error(d.error().message());
    c.use_settings(d->outside);
    for (auto& w : d->worktrees) {
      if (w.worktree.path == path) return w;
    }
    throw std::runtime_error("not discovered: " + path.string());
  }

  // What git says now, asked directly.
  static git::StateCache::Answer fresh(const DiscoveredWorktree& w) {
    git::inspect::Notes notes;
    auto s = git::inspect::inspect_worktree(w, CancellationToken(), nullptr, &notes);
    if (!s || !*s || !notes.status) throw std::runtime_error("no state for " + w.worktree.path.string());
    return {**s, *notes.status};
  }

  // One scan's read of the worktree at `path`, as the scan makes it: the kept answer, else git's,
  // offered to the cache.
  Read scan(const fs::path& path, git::StateCache& c) {
    DiscoveredWorktree w = discovered(path, c);
    if (auto kept = c.answer(w)) return {*kept, true};
    const std::int64_t asked = c.now_ms();
    Read r{fresh(w), false};
    c.record(w, r.answer, asked);
    return r;
  }
  Read scan(const fs::path& path) { return scan(path, cache()); }

  // After a first scan kept the worktree's answer, `change` is made: the next scan must give
  // what git gives then, and must have asked git when `asks` says so.
  void expect_after(const fs::path& path, const std::function<void()>& change, bool asks) {
    ASSERT_FALSE(scan(path).kept);
    Read again = scan(path);
    ASSERT_TRUE(again.kept) << "nothing changed, yet git was asked again";
    const git::StateCache::Answer before = again.answer;
    change();
    Read after = scan(path);
    EXPECT_EQ(after.kept, !asks);
    EXPECT_EQ(after.answer, fresh(discovered(path, cache())));
    if (asks) {
      EXPECT_NE(after.answer, before) << "the change should have shown in git's answer";
    }
  }
};

}  // namespace git_state_cache_test
using namespace git_state_cache_test;

// Back to the fixture's state: no change made, nothing kept.
void reset(StateCacheTest& t) {
  t.app.git({"reset", "-q", "--hard"});
  t.store_two_stashes(t.app);
  t.app.git({"update-ref", "refs/remotes/origin/main", "HEAD"});
  fs::remove_all(t.app / "notes");
  fs::remove(t.root / "home/.config/git/ignore");
  fs::remove(t.root / "home/.gitconfig");
  write_file(t.app / ".git/info/exclude", "");
}

TEST_F(StateCacheTest, EveryChangeGitSeesIsAskedAgain) {
  struct Case {
    const char* what;
    std::function<void(StateCacheTest&)> change;
  };
  const Case cases[] = {
      {"a tracked file rewritten in place, same size",
       [](StateCacheTest& t) { write_file(t.app / "src/main.c", "int mian;\n"); }},
      {"an untracked file in a new folder", [](StateCacheTest& t) { t.app.write("notes/todo.txt", "x"); }},
      // Cases that change git's folder alone, none of the worktree's files.
      {"a file taken out of the index", [](StateCacheTest& t) { t.app.git({"rm", "-q", "--cached", "src/main.c"}); }},
      {"a stash stored", [](StateCacheTest& t) { t.app.git({"stash", "store", "-m", "three", t.stashes[2]}); }},
      {"an older stash dropped", [](StateCacheTest& t) { t.app.git({"stash", "drop", "-q", "stash@{1}"}); }},
      {"a commit",
       [](StateCacheTest& t) {
         t.app.write("src/new.c", "n\n");
         t.app.git({"add", "src/new.c"});
         t.app.git({"commit", "-q", "-m", "new"});
       }},
      {"the ignore file rewritten in place", [](StateCacheTest& t) { write_file(t.app / ".gitignore", "build/\n"); }},
      {"the repository's exclude file", [](StateCacheTest& t) { write_file(t.app / ".git/info/exclude", "*.tmp\n"); }},
      {"the user's global ignore file",
       [](StateCacheTest& t) { write_file(t.root / "home/.config/git/ignore", "*.bin\n"); }},
      {"the upstream moving", [](StateCacheTest& t) { t.app.git({"update-ref", "refs/remotes/origin/main", "HEAD~1"}); }},
      {"an ignore file the user's configuration names",
       [](StateCacheTest& t) {
         write_file(t.root / "home/.ignore-all", "*\n");
         write_file(t.root / "home/.gitconfig", "[core]\n\texcludesFile = ~/.ignore-all\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    renew();
    expect_after(app.path(), [&] { c.change(*this); }, true);
    reset(*this);
  }
}

TEST_F(StateCacheTest, ALinkedWorktreeIsKeptAndAskedAgainAfterACommit) {
  expect_after(wt.path(), [&] { wt.commit_file("feature.c", "f\n", "feature"); }, true);
  // The main worktree's status says nothing of the commit: its own answer still holds.
  renew();
  ASSERT_FALSE(scan(app.path()).kept);
  wt.commit_file("more.c", "m\n", "more");
  EXPECT_FALSE(scan(app.path()).kept) << "a ref moved: the repository's refs are one fingerprint";
}

TEST_F(StateCacheTest, AWorktreeWhoseLinkBackIsBrokenIsKeptThroughItsOwnFolder) {
  // Its .git names another worktree's folder; the repository's folder for it still names it.
  GitRepo other = app.add_worktree(root / "code/other", "other");
  write_file(wt / ".git", "gitdir: " + quorvel::testkit::admin_dir_of(other.path()).string() + "\n");
  ASSERT_EQ(discovered(wt.path(), cache()).worktree.link_state, LinkState::broken_backlink);
  expect_after(wt.path(), [&] { write_file(wt / "README.md", "edited\n"); }, true);
}

TEST_F(StateCacheTest, WhatGitDoesNotLookAtKeepsTheAnswer) {
  struct Case {
    const char* what;
    std::function<void(StateCacheTest&)> change;
  };
  const Case cases[] = {
      {"a file added inside an ignored folder", [](StateCacheTest& t) { t.app.write("build/more.o", "m"); }},
      {"an ignored file grown in place", [](StateCacheTest& t) { quorvel::testkit::append_file(t.app / "run.log", "more"); }},
      {"a file read", [](StateCacheTest& t) { (void)quorvel::testkit::read_file(t.app / "src/main.c"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    renew();
    expect_after(app.path(), [&] { c.change(*this); }, false);
  }
}

TEST_F(StateCacheTest, AnswersThatCannotBeTrustedAreNeverKept) {
  // Another repository inside: its own state is in files this fingerprint does not cover.
  GitRepo inner = quorvel::testkit::repo_with_commit(app / "vendor/lib");
  (void)inner;
  ASSERT_FALSE(scan(app.path()).kept);
  EXPECT_FALSE(scan(app.path()).kept);
  fs::remove_all(app / "vendor");

  // Untracked folders nested deeper than the fingerprint goes.
  renew();
  fs::path deep = app / "deep";
  for (std::size_t i = 0; i <= git::StateCache::kMaxDepth + 1; ++i) deep /= "d";
  fs::create_directories(deep);
  write_file(deep / "f", "x");
  ASSERT_FALSE(scan(app.path()).kept);
  EXPECT_FALSE(scan(app.path()).kept);
  fs::remove_all(app / "deep");

  // A configuration that includes another file.
  renew();
  write_file(app / ".git/config", quorvel::testkit::read_file(app / ".git/config") + "[include]\n\tpath = more\n");
  ASSERT_FALSE(scan(app.path()).kept);
  EXPECT_FALSE(scan(app.path()).kept);
}

TEST_F(StateCacheTest, AChangeWithinTheClockStepOfGitsReadingIsNotTrusted) {
  // The real clock: the fixture was just written, so its times are too close to the reading.
  git::StateCache now;
  ASSERT_FALSE(scan(app.path(), now).kept);
  EXPECT_FALSE(scan(app.path(), now).kept);
}

TEST_F(StateCacheTest, AnAnswerIsTrustedForADayAtMost) {
  std::int64_t ahead = 60'000;
  cache().set_clock([&] { return time::now_ms() + ahead; });
  ASSERT_FALSE(scan(app.path()).kept);
  ahead += git::StateCache::kMaxAgeMs - 120'000;
  EXPECT_TRUE(scan(app.path()).kept);
  ahead += 120'000;
  EXPECT_FALSE(scan(app.path()).kept);
  // An answer from ahead of the clock (the clock set back) is not trusted either.
  ASSERT_TRUE(scan(app.path()).kept);
  ahead = -3'600'000;
  EXPECT_FALSE(scan(app.path()).kept);
}

TEST_F(StateCacheTest, TheFileKeepsAnyNameAndRefusesWhatItCannotRead) {
  // Names git prints as they are: a line feed and bytes that are not UTF-8.
  app.write("odd\nname.txt", "x");
  app.write("\xff\xfe.txt", "y");
  const Read first = scan(app.path());
  ASSERT_FALSE(first.kept);
  ASSERT_EQ(first.answer.status.untracked.size(), 4u);
  const fs::path file = root / "state/git-states.cache";
  ASSERT_TRUE(cache().save(file));

  git::StateCache loaded = git::StateCache::load(file);
  loaded.set_clock([] { return time::now_ms() + 60'000; });
  const Read again = scan(app.path(), loaded);
  EXPECT_TRUE(again.kept);
  EXPECT_EQ(again.answer, first.answer);

  // Only what a scan took or kept is saved: the next file holds the worktree still.
  ASSERT_TRUE(loaded.save(file));
  git::StateCache reloaded = git::StateCache::load(file);
  reloaded.set_clock([] { return time::now_ms() + 60'000; });
  EXPECT_TRUE(scan(app.path(), reloaded).kept);

  // A scan that kept nothing, after one that kept nothing either, makes no file.
  git::StateCache none;
  ASSERT_TRUE(none.save(root / "none/git-states.cache"));
  EXPECT_FALSE(fs::exists(root / "none"));

  const std::string whole = quorvel::testkit::read_file(file);
  const std::string bad[] = {"", "garbage", whole.substr(0, whole.size() - 3), whole.substr(0, whole.size() / 2),
                             whole + "9999999999:"};
  for (const std::string& text : bad) {
    write_file(file, text);
    git::StateCache c = git::StateCache::load(file);
    c.set_clock([] { return time::now_ms() + 60'000; });
    EXPECT_FALSE(scan(app.path(), c).kept) << "a broken file of " << text.size() << " bytes answered";
  }
  // A fifo at the file's place: read without waiting for a writer.
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  git::StateCache from_fifo = git::StateCache::load(file);
  from_fifo.set_clock([] { return time::now_ms() + 60'000; });
  EXPECT_FALSE(scan(app.path(), from_fifo).kept);
}

// One byte changed on disk, anywhere in the file: the entry it lands in is not trusted, so its
// worktree is asked again and every answer is git's own. A byte in one entry leaves the other's
// answer kept.
TEST_F(StateCacheTest, AByteChangedOnDiskIsNoticedAndItsWorktreeAskedAgain) {
  const fs::path file = root / "state/git-states.cache";
  const git::StateCache::Answer app_answer = scan(app.path()).answer;
  const git::StateCache::Answer wt_answer = scan(wt.path()).answer;
  ASSERT_TRUE(cache().save(file));
  const std::string whole = quorvel::testkit::read_file(file);
  auto flipped = [&](std::size_t at, char to) {
    std::string bytes = whole;
    bytes[at] = to;
    write_file(file, bytes);
    git::StateCache c = git::StateCache::load(file);
    c.set_clock([] { return time::now_ms() + 60'000; });
    return c;
  };

  // A name git listed as ignored, changed in the file: the scan would look for a folder that
  // isn't there and miss the one that is.
  const std::size_t in_name = whole.rfind("build/");
  ASSERT_NE(in_name, std::string::npos);
  {
    git::StateCache c = flipped(in_name + 2, 'h');
    const Read app_read = scan(app.path(), c);
    const Read wt_read = scan(wt.path(), c);
    EXPECT_FALSE(app_read.kept);
    EXPECT_EQ(app_read.answer, app_answer);
    EXPECT_TRUE(wt_read.kept) << "the other entry is whole";
    EXPECT_EQ(wt_read.answer, wt_answer);
  }

  // Anywhere else, a bit flipped in each byte: whatever is still answered is what git answered,
  // and at least one of the two is asked again.
  const DiscoveredWorktree app_now = discovered(app.path(), cache());
  const DiscoveredWorktree wt_now = discovered(wt.path(), cache());
  ScanScope scope;
  (void)scope.add_root(root / "code");
  (void)scope.add_root(root / "wt");
  auto d = git::discovery::discover({root / "code", root / "wt"}, scope, DiscoveryOptions::defaults(),
                                    CancellationToken());
  ASSERT_TRUE(d && d->outside);
  for (std::size_t at = 0; at < whole.size(); ++at) {
    SCOPED_TRACE(at);
    git::StateCache c = flipped(at, static_cast<char>(whole[at] ^ 0x04));
    c.use_settings(d->outside);
    const auto a = c.answer(app_now);
    const auto w = c.answer(wt_now);
    EXPECT_FALSE(a && w) << "a changed byte went unnoticed";
    if (a) {
      EXPECT_EQ(*a, app_answer);
    }
    if (w) {
      EXPECT_EQ(*w, wt_answer);
    }
  }
}

TEST_F(StateCacheTest, FilesTheUsersSettingsNameAndGitsProgramAreWatched) {
  write_file(root / "home/.ignore-all", "");
  write_file(root / "home/.gitconfig", "[core]\n\texcludesFile = ~/.ignore-all\n");
  renew();
  expect_after(app.path(), [&] { write_file(root / "home/.ignore-all", "*\n"); }, true);

  // Another git first on PATH: its answers are its own.
  renew();
  ASSERT_FALSE(scan(app.path()).kept);
  ASSERT_TRUE(scan(app.path()).kept);
  const fs::path other = dir.dir("bin");
  fs::create_symlink("/usr/bin/git", other / "git");
  ScopedEnv path{"PATH", (other.native() + ":" + std::getenv("PATH"))};
  EXPECT_FALSE(scan(app.path()).kept);
}

TEST_F(StateCacheTest, AFolderThatCannotBeReadIsNeverKept) {
  fs::create_directories(app / "locked/inner");
  ::chmod((app / "locked").c_str(), 0);
  const std::string seen = quorvel::testkit::run_without_dac_override([&] {
    std::string out;
    for (int i = 0; i < 2; ++i) out += scan(app.path()).kept ? "kept;" : "asked;";
    return out;
  });
  ::chmod((app / "locked").c_str(), 0755);
  EXPECT_EQ(seen, "asked;asked;");
}

// The print of a worktree's git folders alone, which a clean-up run takes again before each item:
// whatever git keeps there and its settings change it, work in the worktree and git's own lock
// files do not.
TEST_F(StateCacheTest, TheGitFoldersPrintFollowsWhatGitKeepsThere) {
  struct Case {
    const char* what;
    std::function<void(StateCacheTest&)> change;
    bool changes;
  };
  const Case cases[] = {
      {"a commit", [](StateCacheTest& t) { t.app.commit_file("c.c", "c\n", "c"); }, true},
      {"a file staged", [](StateCacheTest& t) { t.app.write("s.c", "s\n"); t.app.git({"add", "s.c"}); }, true},
      {"another branch checked out", [](StateCacheTest& t) { t.app.git({"checkout", "-q", "-b", "other"}); }, true},
      {"a ref moved", [](StateCacheTest& t) { t.app.git({"update-ref", "refs/remotes/origin/main", "HEAD~1"}); }, true},
      {"the configuration", [](StateCacheTest& t) { t.app.git({"config", "user.name", "Someone Else"}); }, true},
      {"the repository's exclude file", [](StateCacheTest& t) { write_file(t.app / ".git/info/exclude", "*.c\n"); }, true},
      {"a file written in the worktree", [](StateCacheTest& t) { write_file(t.app / "src/new.c", "n\n"); }, false},
      {"a lock file come and gone", [](StateCacheTest& t) {
         write_file(t.app / ".git/index.lock", "");
         fs::remove(t.app / ".git/index.lock");
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset(*this);
    const DiscoveredWorktree w = discovered(app.path(), cache());
    const auto before = git::git_folders_print(w);
    ASSERT_TRUE(before);
    c.change(*this);
    EXPECT_EQ(git::git_folders_print(w) != before, c.changes);
    app.git({"checkout", "-q", "main"});
  }
}

// A worktree's record without its git state keeps everything else it says.
TEST(WithoutGitState, KeepsEverythingButTheState) {
  DiscoveredWorktree w;
  w.worktree = Worktree{FileId{1, 2}, GitState{}, "/w", {}, fs::path("/r"), "abc", "main", "why", true, true,
                        LinkState::broken_backlink};
  w.worktree.git->ignored = 3;
  w.worktree.attributions.push_back(AgentAttribution{{}, AgentKind::claude_code(), Confidence::likely});
  w.admin_dir = "/r/.git/worktrees/w";
  w.common_dir = "/r/.git";
  w.in_scope = true;
  DiscoveredWorktree expected = w;
  expected.worktree.git.reset();
  EXPECT_EQ(without_git_state(w), expected);
}
