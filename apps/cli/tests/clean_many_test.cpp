// `quorvel clean` with many items in one repository: the real program on a real repository that
// holds a few hundred ignored build folders, with the git processes it starts counted, and with
// the repository changed by the test while the run waits between two of its items.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "clean_fixture.h"

namespace quorvel::cli::testing {
namespace clean_many_test {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ManyItems : public CleanHome {
 protected:
  // projects/mono: a repository of `count` packages, each with a committed package.json and an
  // ignored node_modules (Ready), all made with a single commit.
  testkit::GitRepo make_mono(std::size_t count) const {
    write_settings();
    testkit::GitRepo mono = testkit::GitRepo::init(projects / "mono");
    mono.write(".gitignore", "node_modules/\n");
    for (std::size_t i = 0; i < count; ++i) {
      mono.write(package(i) / "package.json", "{\"name\": \"pkg-" + std::to_string(i) + "\"}\n");
      testkit::write_file(modules(i) / "left-pad/index.js", "module.exports = " + std::to_string(i) + ";\n");
    }
    mono.commit("packages");
    return mono;
  }

  fs::path package(std::size_t i) const { return projects / "mono" / ("pkg-" + std::to_string(i)); }
  fs::path modules(std::size_t i) const { return package(i) / "node_modules"; }

  // A `git` first on PATH that notes each of its runs (its first two arguments) in `calls`.
  void count_git() {
    fs::create_directories(bin);
    testkit::write_file(bin / "git", "#!/bin/sh\necho \"$1 $2\" >> '" + calls.string() + "'\nexec /usr/bin/git \"$@\"\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    env["PATH"] = bin.string() + ":/usr/bin:/bin";
  }

  // That git ran `most` times at the most, listing its runs by command when it ran more.
  void expect_git_runs_at_most(std::size_t most) const {
    std::size_t runs = 0;
    std::string listed;
    for (const auto& [command, n] : git_runs()) {
      runs += n;
      listed += command + " x" + std::to_string(n) + "\n";
    }
    EXPECT_LE(runs, most) << listed;
  }

  // How often git ran each command, by its first two arguments.
  std::map<std::string, std::size_t> git_runs() const {
    std::map<std::string, std::size_t> out;
    std::ifstream in(calls);
    for (std::string line; std::getline(in, line);) ++out[line];
    return out;
  }

  // The folders the run had looked at again when it paused, as its "paused" file names them.
  static std::set<std::string> looked_at(const fs::path& paused) {
    std::set<std::string> out;
    std::istringstream lines(testkit::read_file(paused));
    for (std::string line; std::getline(lines, line);) out.insert(line);
    return out;
  }

  fs::path bin = base / "bin";
  fs::path calls = base / "git-calls";
};

// Before, each item's check discovered and inspected the whole repository again and asked git
// about its folder alone: some eight git processes per item here (1,609 for these 200 items),
// each status listing every ignored folder of the repository.
TEST_F(ManyItems, GitIsAskedPerRepositoryNotPerItem) {
  constexpr std::size_t kItems = 200;
  make_mono(kItems);
  count_git();

  const Outcome run = this->run({"clean", "--yes"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  for (std::size_t i = 0; i < kItems; ++i) EXPECT_FALSE(fs::exists(modules(i))) << modules(i);
  std::size_t trashed = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(trash())) ++trashed;
  EXPECT_EQ(trashed, kItems);

  // The scan, the plan and the run each ask the one repository a few questions.
  expect_git_runs_at_most(40);
}

// Items spread over a few repositories, cleaned right after the scan: the plan takes git's word
// on the folders from the statuses the scan read, so the only git processes are the scan's (one
// settings listing for all, a status and a look at the commits for each repository). Before,
// planning listed the settings again and asked each repository two questions of its own.
TEST_F(ManyItems, APlanRightAfterTheScanTakesTheScansStatuses) {
  constexpr std::size_t kRepositories = 4, kPerRepository = 5;
  write_settings();
  std::vector<fs::path> folders;
  for (std::size_t r = 0; r < kRepositories; ++r) {
    testkit::GitRepo repo = testkit::GitRepo::init(projects / ("repo-" + std::to_string(r)));
    repo.write(".gitignore", "node_modules/\n");
    for (std::size_t i = 0; i < kPerRepository; ++i) {
      const fs::path package = repo.path() / ("pkg-" + std::to_string(i));
      repo.write(fs::relative(package / "package.json", repo.path()), "{}\n");
      folders.push_back(package / "node_modules");
      testkit::write_file(folders.back() / "left-pad/index.js", "module.exports = 1;\n");
    }
    repo.commit("packages");
  }
  // Every git run noted with its command.
  fs::create_directories(bin);
  testkit::write_file(bin / "git", "#!/bin/sh\nfor a; do case \"$a\" in -*|*=*) ;; *) echo \"$a\" >> '" +
                                       calls.string() + "'; break;; esac; done\nexec /usr/bin/git \"$@\"\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  env["PATH"] = bin.string() + ":/usr/bin:/bin";
  // What git reads for the folders lies behind the file system's clock step, as it does for
  // folders made before the clean was started: the check that it did not change since the scan
  // can tell.
  const auto changed_ns = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec : 0LL;
  };
  long long newest = 0;
  for (const fs::path& f : folders) {
    newest = std::max({newest, changed_ns(f.parent_path()), changed_ns(f.parent_path().parent_path()),
                       changed_ns(f.parent_path().parent_path() / ".gitignore")});
  }
  const auto now_ns = [] {
    struct timespec t {};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
  };
  while (now_ns() < newest + 200'000'000LL) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  const Outcome run = this->run({"clean", "--yes"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  for (const fs::path& f : folders) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_EQ(git_runs(), (std::map<std::string, std::size_t>{
                            {"config", 1}, {"status", kRepositories}, {"rev-list", kRepositories}}));
}

// A repository changed by another program while the run waits before its item 20 of 40: a commit
// that makes git track a file of one item, a file added to another, a third's folder replaced, a
// fourth no longer ignored.
// Each change is caught for the item it touches, exactly as when every item asked git itself;
// every other item goes to the Trash.
TEST_F(ManyItems, ChangesBetweenItemsAreCaughtForTheItemsTheyTouch) {
  constexpr std::size_t kItems = 40;
  const testkit::GitRepo mono = make_mono(kItems);
  const fs::path pause = base / "pause";
  fs::create_directories(pause);
  env["QUORVEL_TEST_PAUSE_BEFORE"] = "20:" + pause.string();

  struct Change {
    fs::path folder;
    std::string message;
  };
  std::vector<Change> changes;
  const auto change_the_rest = [&](pid_t, const std::string&) {
    if (!changes.empty() || !fs::exists(pause / "paused")) return;
    const std::set<std::string> checked = looked_at(pause / "paused");
    ASSERT_EQ(checked.size(), 20u);
    std::vector<fs::path> rest;
    for (std::size_t i = 0; i < kItems; ++i) {
      if (!checked.contains(modules(i).string())) rest.push_back(modules(i));
    }
    ASSERT_EQ(rest.size(), kItems - 20);
    // Git now tracks a file inside the first: a commit made by another program.
    const fs::path tracked = rest[0] / "left-pad/index.js";
    mono.git({"add", "-f", fs::relative(tracked, mono.path()).string()});
    mono.git({"commit", "-q", "-m", "track one"});
    changes.push_back({rest[0], "not done: it is now Blocked: "});
    // A file added to the second.
    testkit::write_file(rest[1] / "new.js", "x\n");
    changes.push_back({rest[1], "not done: it changed since the plan was made"});
    // The third replaced by another folder of the same name and contents.
    fs::rename(rest[2], rest[2].parent_path() / "node_modules.old");
    testkit::write_file(rest[2] / "left-pad/index.js", "module.exports = 0;\n");
    changes.push_back({rest[2], "not done: it changed since the plan was made"});
    // The fourth no longer ignored: its package's own .gitignore takes it back.
    testkit::write_file(rest[3].parent_path() / ".gitignore", "!node_modules/\n");
    changes.push_back({rest[3], "not done: it is now Review: "});
    testkit::write_file(pause / "go", "");
  };

  const Outcome run = this->run({"clean", "--yes"}, change_the_rest);
  ASSERT_EQ(changes.size(), 4u) << run.err;
  EXPECT_EQ(run.status, 4) << run.out << run.err;
  for (const Change& c : changes) {
    EXPECT_TRUE(fs::exists(c.folder)) << c.folder;
    EXPECT_TRUE(contains(run.out, "  not done " + c.folder.string() + "  " + c.message)) << run.out;
  }
  EXPECT_TRUE(contains(run.out, "git tracks files inside")) << run.out;
  EXPECT_TRUE(contains(run.out, "not ignored by git")) << run.out;
  std::size_t gone = 0;
  for (std::size_t i = 0; i < kItems; ++i) gone += fs::exists(modules(i)) ? 0 : 1;
  EXPECT_EQ(gone, kItems - changes.size());
}

// A `.gitignore` above every item saved again unchanged by another program while the run waits
// before its item 10 of 120, and a package's own `.gitignore` that takes its item back from git's
// ignored files: git is asked again once about the rest together, which still catches that item.
// Before, the first change sent every later item back to its own git questions (a few hundred
// git processes here, 3,876 for 3,000 items).
TEST_F(ManyItems, AGitignoreSavedMidRunAsksGitAgainOnce) {
  constexpr std::size_t kItems = 120;
  make_mono(kItems);
  count_git();
  const fs::path pause = base / "pause";
  fs::create_directories(pause);
  env["QUORVEL_TEST_PAUSE_BEFORE"] = "10:" + pause.string();
  fs::path taken_back;
  const auto save_while_paused = [&](pid_t, const std::string&) {
    if (!taken_back.empty() || !fs::exists(pause / "paused")) return;
    const fs::path ignore = projects / "mono/.gitignore";
    testkit::write_file(ignore, testkit::read_file(ignore));
    std::vector<fs::path> order;
    std::istringstream lines(testkit::read_file(pause / "planned"));
    for (std::string line; std::getline(lines, line);) order.push_back(line);
    ASSERT_EQ(order.size(), kItems);
    taken_back = order[60];
    testkit::write_file(taken_back.parent_path() / ".gitignore", "!node_modules/\n");
    testkit::write_file(pause / "go", "");
  };

  const Outcome run = this->run({"clean", "--yes"}, save_while_paused);
  ASSERT_FALSE(taken_back.empty()) << run.err;
  EXPECT_EQ(run.status, 4) << run.out << run.err;
  EXPECT_TRUE(contains(run.out, "  not done " + taken_back.string() + "  not done: it is now Review: ")) << run.out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < kItems; ++i) kept += fs::exists(modules(i)) ? 1 : 0;
  EXPECT_EQ(kept, 1u);
  expect_git_runs_at_most(40);
}

// Another program at work while a run goes on, paused before its item 10 of 170: in the three
// items after it, and in three far ahead, a file staged with `git add -f`, a file
// written, a program started in the folder. Each item is looked at right before it moves or is
// deleted, so every one of them is refused and stays whole, to the Trash as with --delete.
// Before, a run checked a group of items, wrote the journal once, then moved the group's folders
// one after another: a change to an item of the group after its check went unseen, and a program
// started less than a second before a check was not in the process snapshot the check used.
TEST_F(ManyItems, AnotherProgramActingDuringTheRunKeepsTheItemsItTouches) {
  constexpr std::size_t kItems = 170;
  constexpr std::size_t kPausedAt = 10;
  for (const bool delete_ : {false, true}) {
    SCOPED_TRACE(delete_ ? "--delete" : "to the Trash");
    fs::remove_all(projects);
    fs::remove_all(home / ".local/share/Trash");
    const testkit::GitRepo mono = make_mono(kItems);
    const fs::path pause = base / "pause";
    fs::remove_all(pause);
    fs::create_directories(pause);
    env["QUORVEL_TEST_PAUSE_BEFORE"] = std::to_string(kPausedAt) + ":" + pause.string();

    struct Change {
      fs::path folder;
      std::string message;
    };
    std::vector<Change> changes;
    std::vector<pid_t> started;
    const auto act_on = [&](const fs::path& folder, int what) {
      if (what == 0) {
        mono.git({"add", "-f", fs::relative(folder / "left-pad/index.js", mono.path()).string()});
        changes.push_back({folder, "not done: it is now Blocked: "});
      } else if (what == 1) {
        testkit::write_file(folder / "new.js", "x\n");
        changes.push_back({folder, "not done: it changed since the plan was made"});
      } else {
        const pid_t child = ::fork();
        if (child == 0) {
          if (::chdir(folder.c_str()) != 0) _exit(99);
          ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
          _exit(98);
        }
        started.push_back(child);
        changes.push_back({folder, "not done: it is now Blocked: "});
      }
    };
    const auto act_while_paused = [&](pid_t, const std::string&) {
      if (!changes.empty() || !fs::exists(pause / "paused")) return;
      const std::set<std::string> checked = looked_at(pause / "paused");
      ASSERT_EQ(checked.size(), kPausedAt);
      std::vector<fs::path> order;
      std::istringstream lines(testkit::read_file(pause / "planned"));
      for (std::string line; std::getline(lines, line);) order.push_back(line);
      ASSERT_EQ(order.size(), kItems);
      for (int what = 0; what < 3; ++what) {
        act_on(order[kPausedAt + 1 + what], what);
        act_on(order[kItems - 3 + what], what);
      }
      testkit::write_file(pause / "go", "");
    };

    std::vector<std::string> args = {"clean", "--yes"};
    if (delete_) args.push_back("--delete");
    const Outcome run = this->run(args, act_while_paused);
    for (const pid_t child : started) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    ASSERT_EQ(changes.size(), 6u) << run.err;
    EXPECT_EQ(run.status, 4) << run.out << run.err;
    std::size_t kept = 0;
    for (const Change& c : changes) {
      EXPECT_TRUE(fs::exists(c.folder / "left-pad/index.js")) << c.folder;
      EXPECT_TRUE(contains(run.out, "  not done " + c.folder.string() + "  " + c.message)) << c.folder << "\n" << run.out;
    }
    for (std::size_t i = 0; i < kItems; ++i) kept += fs::exists(modules(i)) ? 1 : 0;
    EXPECT_EQ(kept, changes.size());
  }
}

}  // namespace clean_many_test
}  // namespace quorvel::cli::testing
