// The tool inventory in one temporary root and home with stand-ins and real git repositories,
// git upkeep over its worker pool, and re-reading one item of every kind of action.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "git_fixture.h"
#include "quorvel/core/time.h"
#include "quorvel/tools/docker.h"
#include "quorvel/tools/inventory.h"
#include "tools_fixture.h"

namespace quorvel::tools {
namespace inventory_test {

using test::ids;

namespace fs = std::filesystem;
using devices::App;
using devices::Device;
using devices::DeviceKind;
using devices::DeviceReport;
using devices::Platform;
using test::ScopedEnv;
using test::ToolRoot;
using testkit::GitRepo;

// A repository cloned from nothing but pushed to its own bare origin, with `branches` local
// branches already merged into main and pushed: each is a git upkeep item.
fs::path merged_repo(const testkit::TempDir& dir, const std::string& name, int branches) {
  GitRepo repo = GitRepo::init(dir / name);
  repo.commit_file("a", name, "base");
  // The branches get no commits of their own, so each still points at a commit of main and counts
  // as merged.
  for (int i = 0; i < branches; ++i) repo.branch("b" + std::to_string(i));
  repo.add_origin(dir / (name + ".git"), "main");
  // `--all` sends every local branch, so each bN is on origin as well as merged.
  if (branches > 0) repo.git({"push", "-q", "origin", "--all"});
  return repo.path();
}

std::string branch_id(const fs::path& repo, std::string_view branch) {
  // Joins the raw bytes of the path. It matches real ids only for valid UTF-8 names;
  // OddRepositories has to spell its id out.
  return "git:branch:" + repo.native() + ":" + std::string(branch);
}

// Gives two items in the inventory, `simulator:delete:S1` and
// `phone:app:phone:P1:com.example.demo`. The phone adds none for itself, only for its app.
DeviceReport small_report() {
  DeviceReport report;
  Device sim;
  sim.id = "simulator:S1";
  sim.kind = DeviceKind::simulator;
  sim.name = "iPhone 15";
  sim.os = "iOS 17.2";
  sim.bytes = 1000;
  report.devices.push_back(sim);
  Device phone;
  phone.id = "phone:P1";
  phone.kind = DeviceKind::phone;
  phone.name = "Ann's iPhone";
  App app;
  app.id = "com.example.demo";
  app.project = devices::ProjectMatch{"/src/demo", "demo", std::nullopt, true};
  phone.apps.push_back(app);
  report.devices.push_back(phone);
  return report;
}

// ---------------------------------------------------------------------------------------------
// The whole inventory.

class InventoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.link_real("git", "/usr/bin/git");
    // Remembered because the expected list holds `go:cache` only on machines with go.
    have_go = fs::exists("/usr/bin/go");
    if (have_go) root.link_real("go", "/usr/bin/go");
    gocache = trees.dir("gocache");
    // Above the 1,000,000 bytes from which a build cache is offered.
    trees.file_of_size("gocache/00/a-d", 2'000'000);
    root.standin("docker");
    // Homebrew answers late, so the other checks finish while it still runs.
    root.standin("brew", "opt/homebrew/bin");
    auto reply = trees.file("dry-run.txt", "Would remove: /opt/homebrew/Cellar/git/2.40.0 (1,600 files, 1.5MB)\n");
    root.rule({"brew", "cleanup --dry-run", "0", "@" + reply.native(), "", "700"});
    backup = root.dir().dir("home/Library/Application Support/MobileSync/Backup/dev1");
    // An unreadable Info.plist does not hide the backup: its id is still expected in the full
    // list.
    testkit::write_file(backup / "Info.plist", "not a property list");
    // Unequal on purpose: twelve branches in the first repository and one in the second, so the
    // second is likely to be finished first.
    repos = {merged_repo(trees, "big", 12), merged_repo(trees, "small", 1)};
  }

  std::vector<std::string> found_ids(bool dev_caches) {
    auto inv = discover(repos, dev_caches, small_report(), token);
    // EXPECT and an early return, since ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(inv);
    if (!inv) return {};
    // Kept in the fixture so that a test can check the notes of its latest call next to the ids.
    notes = inv->notes;
    return ids(inv->entries);
  }

  std::vector<std::string> upkeep_ids() const {
    std::vector<std::string> out;
    for (int i = 0; i < 12; ++i) out.push_back(branch_id(repos[0], "b" + std::to_string(i)));
    // Sorted as text this gives b0, b1, b10, b11, b2 and so on. The second repository is appended
    // after the sort, because the order of repositories comes before the order of names.
    std::sort(out.begin(), out.end());  // git lists branches by name
    out.push_back(branch_id(repos[1], "b0"));
    return out;
  }

  bool brew_ran() const {
    for (const auto& r : root.runs()) {
      if (r.name == "brew") return true;
    }
    return false;
  }

  ToolRoot root;
  // Must stand before the variables below, whose initialisers read it; members are built in the
  // order they are declared.
  testkit::TempDir trees{"quorvel-inventory"};
  ScopedEnv no_flags{"GOFLAGS", nullptr};
  ScopedEnv no_toolchain{"GOTOOLCHAIN", nullptr};
  ScopedEnv cache_env{"GOCACHE", (trees / "gocache").c_str()};
  ScopedEnv modcache_env{"GOMODCACHE", (trees / "no-modcache").c_str()};
  // A remote Docker host, so the Docker check gives its note about that and no items.
  ScopedEnv docker_host{"DOCKER_HOST", "tcp://10.0.0.5:2375"};
  // Unset so that timing lines appear only in the test that switches them on.
  ScopedEnv no_timing{"QUORVEL_TIMING", nullptr};
  bool have_go = false;
  fs::path gocache, backup;
  std::vector<fs::path> repos;
  std::vector<std::string> notes;
  core::CancellationToken token;
};

TEST_F(InventoryTest, OrderAcrossChecksWithHomebrewLast) {
  auto found = found_ids(true);
  std::vector<std::string> want = {"simulator:delete:S1", "phone:app:phone:P1:com.example.demo"};
  if (have_go) want.push_back("go:cache");
  want.push_back("backup:" + backup.native());
  // Homebrew answers last but keeps a fixed place, after the other checks and before git upkeep.
  want.push_back("brew:old:git");
  for (auto& id : upkeep_ids()) want.push_back(id);
  EXPECT_EQ(found, want);
  // Docker's is the one note; the backup with a broken Info.plist adds none.
  EXPECT_EQ(notes, std::vector<std::string>{std::string(docker::kRemoteHostNote)});
}

// A Docker look made beforehand takes the check's place: its items and notes, in Docker's
// place in the order, and no docker started.
TEST_F(InventoryTest, ALookAtDockerMadeBeforeIsUsed) {
  // The entry handed in must come out unchanged in place, so any id that the other checks can't
  // produce will do.
  auto image = shown_entry("docker:image:x", "docker", "x", std::nullopt, 1, {}, 0);
  const struct {
    docker::DockerOutcome looked;
    std::vector<std::string> ids;
    std::vector<std::string> notes;
  } cases[] = {
      {docker::DockerOutcome::with_note(docker::kNotRunningNote), {}, {std::string(docker::kNotRunningNote)}},
      {docker::DockerOutcome::with_entries({image}), {"docker:image:x"}, {}},
      {docker::DockerOutcome::missing(), {}, {}},
  };
  for (const auto& c : cases) {
    auto inv = discover(repos, true, small_report(), token, c.looked);
    ASSERT_TRUE(inv);
    auto found = ids(inv->entries);
    std::vector<std::string> want = {"simulator:delete:S1", "phone:app:phone:P1:com.example.demo"};
    // Docker's items come straight after those of the devices.
    want.insert(want.end(), c.ids.begin(), c.ids.end());
    ASSERT_GE(found.size(), want.size());
    // Only the front of the list is compared: what follows, such as the Go cache, depends on the
    // machine and is covered by the order test.
    EXPECT_EQ(std::vector<std::string>(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
    // DOCKER_HOST still names a remote host, so the absence of that note shows the check itself
    // was not run.
    EXPECT_EQ(inv->notes, c.notes);
  }
  // The record covers all three calls above, so one start of docker in any of them would show.
  for (const auto& r : root.runs()) EXPECT_NE(r.name, "docker");
}

TEST_F(InventoryTest, DeveloperCachesOff) {
  // The backup disappears along with the caches, while device items and git upkeep stay.
  auto found = found_ids(false);
  std::vector<std::string> want = {"simulator:delete:S1", "phone:app:phone:P1:com.example.demo"};
  for (auto& id : upkeep_ids()) want.push_back(id);
  EXPECT_EQ(found, want);
  EXPECT_TRUE(notes.empty());
  EXPECT_TRUE(root.runs().empty()) << "neither Docker nor Homebrew is asked";
}

TEST_F(InventoryTest, WithoutAUsableHomeOnlyDockerAndRustupRun) {
  // Unset, relative and empty must all count as no home. The cast gives the list one element type,
  // which a bare nullptr among string literals would prevent.
  for (const char* home : {static_cast<const char*>(nullptr), "relative/home", ""}) {
    ScopedEnv env("HOME", home);
    auto found = found_ids(true);
    // Even `go:cache` is missing, although GOCACHE names an absolute folder: without a home the Go
    // check is not made at all.
    std::vector<std::string> want = {"simulator:delete:S1", "phone:app:phone:P1:com.example.demo"};
    for (auto& id : upkeep_ids()) want.push_back(id);
    EXPECT_EQ(found, want) << (home ? home : "(unset)");
    EXPECT_EQ(notes, std::vector<std::string>{std::string(docker::kRemoteHostNote)});
    // The ids alone would not show this, since a Homebrew run whose answer was dropped would give
    // the same list.
    EXPECT_FALSE(brew_ran()) << "no Homebrew thread without a home folder";
  }
}

TEST_F(InventoryTest, NotesOfDockerAndOfUnreadableBackups) {
  auto folder = backup.parent_path();
  // Takes away every right on the folder that holds the backups, not on the backup itself, so
  // listing it fails.
  ASSERT_EQ(::chmod(folder.c_str(), 0), 0);
  // Root would read the folder in spite of its mode. The lambda returns one string, so an error
  // and the notes can both be compared outside it.
  auto out = testkit::run_without_dac_override([&] {
    auto inv = discover(repos, true, DeviceReport{}, token);
    if (!inv) return "error: " + inv.error().message;
    std::string text;
    for (const auto& n : inv->notes) text += n + "\n";
    return text;
  });
  ::chmod(folder.c_str(), 0755);
  // Docker's note comes first, in the order of the checks, and the backup note begins with the
  // folder that could not be read.
  EXPECT_EQ(out, std::string(docker::kRemoteHostNote) + "\n" + folder.native() +
                     ": iPhone and iPad backups can't be read without Full Disk Access\n");
}

TEST_F(InventoryTest, TimingLinesWithAnEmptySwitch) {
  // Being set is what counts: an empty value switches timing on, and only removing the variable
  // switches it off.
  ScopedEnv timing("QUORVEL_TIMING", "");
  ::testing::internal::CaptureStderr();
  auto inv = discover(repos, true, DeviceReport{}, token);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(inv);

  // Group 2 takes the label of a check and group 3 a repository, whose line is indented by two
  // spaces after the colon. `timing: tools brew wait 1.25s` gives the label `brew wait`, because
  // the last space must leave a number and a unit behind it.
  const std::regex line_form(R"(timing: (tools (.+)|  git (.+)) [0-9]+(\.[0-9]+)?(s|ms|µs|ns))");
  std::vector<std::string> tools_labels;
  std::vector<std::string> git_repos;
  std::size_t start = 0;
  while (start < err.size()) {
    // On a last line without a line feed, find gives npos; substr then takes the rest and `start`
    // moves to the end, which stops the loop.
    auto end = err.find('\n', start);
    std::string line = err.substr(start, end - start);
    start = end == std::string::npos ? err.size() : end + 1;
    // Other output on stderr is passed over, but a line that starts like a timing line must fit
    // the form in full.
    if (!line.starts_with("timing:")) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, line_form)) << line;
    if (m[2].matched) tools_labels.push_back(m[2]);
    if (m[3].matched) git_repos.push_back(m[3]);
  }
  // Compared unsorted, so this also fixes the order in which the checks report.
  EXPECT_EQ(tools_labels, (std::vector<std::string>{"docker", "rustup", "docker disk", "go", "conda", "ollama", "xcode",
                                                    "shown", "agents", "brew wait", "git 2 repos"}));
  // Workers finish in no fixed order, so the repository lines are sorted before the comparison;
  // `big` sorts before `small`, as in `repos`.
  std::sort(git_repos.begin(), git_repos.end());
  EXPECT_EQ(git_repos, (std::vector<std::string>{repos[0].native(), repos[1].native()}));

  // Overrides the empty value for the rest of the test, and the second look must then print no
  // timing line.
  ScopedEnv off("QUORVEL_TIMING", nullptr);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(discover(repos, true, DeviceReport{}, token));
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("timing:"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Git upkeep.

class UpkeepTest : public ::testing::Test {
 protected:
  void SetUp() override { root.link_real("git", "/usr/bin/git"); }

  ToolRoot root;
  testkit::TempDir trees{"quorvel-upkeep"};
  core::CancellationToken token;
};

TEST_F(UpkeepTest, RepositoryOrderWhateverTheWorkers) {
  // Forty branches against one, none and two, so with several workers the later repositories tend
  // to finish before the first.
  std::vector<fs::path> repos = {merged_repo(trees, "large", 40), merged_repo(trees, "one", 1),
                                 merged_repo(trees, "none", 0), merged_repo(trees, "two", 2)};
  std::vector<std::string> want;
  // The first four in text order, where b10 and b11 come before b2.
  for (auto& id : std::vector<std::string>{"b0", "b1", "b10", "b11"}) want.push_back(branch_id(repos[0], id));
  auto run = [&](std::size_t workers) {
    auto items = git_upkeep(repos, token, core::time::now_ms(), workers);
    EXPECT_TRUE(items);
    return items ? ids(*items) : std::vector<std::string>{};
  };
  auto pooled = run(0);
  // 40 + 1 + 0 + 2 branches.
  ASSERT_EQ(pooled.size(), 43u);
  EXPECT_EQ(std::vector<std::string>(pooled.begin(), pooled.begin() + 4), want);
  // The repository without branches leaves no gap: `one` is followed directly by `two`.
  EXPECT_EQ(std::vector<std::string>(pooled.end() - 3, pooled.end()),
            (std::vector<std::string>{branch_id(repos[1], "b0"), branch_id(repos[3], "b0"),
                                      branch_id(repos[3], "b1")}));
  // A single worker takes the repositories one after another, so equality with it shows that the
  // pool does not disturb the order.
  EXPECT_EQ(run(1), pooled);
  EXPECT_EQ(run(8), pooled);
  // The second way into git upkeep must give the same list.
  auto only = git_only(repos, token);
  ASSERT_TRUE(only);
  EXPECT_EQ(ids(*only), pooled);
}

// A repository removed after discovery found it, and a FIFO in place of one, give nothing and
// hold up none of the others; a folder named with a line feed and invalid UTF-8 is a repository
// like any other.
TEST_F(UpkeepTest, OddRepositories) {
  auto kept = merged_repo(trees, "kept\nname\xff", 1);
  auto gone = merged_repo(trees, "gone", 1);
  // Built in full and then removed, so the path was a valid repository when it was listed.
  fs::remove_all(gone);
  auto fifo = trees / "fifo";
  // A FIFO without a writer blocks whoever opens it for reading, which would stall a worker for
  // good.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  auto items = git_upkeep({gone, fifo, kept}, token, core::time::now_ms());
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  // The id shows the name with a replacement character; the action keeps the exact folder.
  EXPECT_EQ((*items)[0].id, "git:branch:" + (trees / "kept\nname\uFFFD").native() + ":b0");
  // Deleting needs the real folder: a path rebuilt from the id, with its replaced byte, would name
  // another one.
  EXPECT_EQ(std::get<GitBranchDelete>((*items)[0].action->value).repo, kept);
}

TEST_F(UpkeepTest, ZeroRepositories) {
  auto items = git_upkeep({}, token, 0);
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->empty());
  // At least one worker even for no repositories, which SpawnFailureIsAnError relies on to see a
  // thread being started for an empty list.
  EXPECT_EQ(upkeep_workers(0), 1u);
  EXPECT_EQ(upkeep_workers(1), 1u);
  EXPECT_LE(upkeep_workers(100), kMaxUpkeepWorkers);
}

// git for the second repository (git runs in the repository's folder) stops and waits when its
// second branch is asked about; the test cancels once it started there. The first repository is
// finished; the second, cut short after one of its branches was read, once gave that branch
// alone as though it had no other; the third is never begun.
TEST_F(UpkeepTest, CancelledMidwayKeepsOnlyTheFinishedRepositories) {
  // Three branches in the second repository, so that stopping at its second leaves one read and
  // one never asked about.
  std::vector<fs::path> repos = {merged_repo(trees, "first", 2), merged_repo(trees, "second", 3),
                                 merged_repo(trees, "third", 2)};
  const fs::path marker = trees / "second-started";
  const fs::path asked = trees / "second-asked";
  // The link has to go first, because writing through it would overwrite the real git program.
  fs::remove(root.bin() / "git");
  // Each `merge-base` call in the second repository adds a line to `second-asked`. The first call
  // finds one line and goes on to the real git; the second finds two, creates the marker and
  // sleeps. All other calls go straight to the real git. `pwd -P` prints the path with links
  // resolved, so the script compares it with the canonical one.
  testkit::write_file(root.bin() / "git",
                      "#!/bin/sh\ncase \"$(pwd -P)\" in \"" + fs::canonical(repos[1]).native() +
                          "\") case \"$*\" in *merge-base*) echo x >> '" + asked.native() +
                          "'; if [ \"$(wc -l < '" + asked.native() + "')\" -ge 2 ]; then : > '" + marker.native() +
                          "'; sleep 30; fi;; esac;; esac\nexec /usr/bin/git \"$@\"\n");
  fs::permissions(root.bin() / "git", fs::perms::owner_all);
  std::thread canceller([&] {
    // Waits at most 3,000 times 10 ms, about 30 seconds, and then cancels anyway, so the test ends
    // even if the marker never appears.
    for (int i = 0; i < 3000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    token.cancel();
  });
  // One worker, so the repositories are taken strictly in order and the third can't have been
  // started when the second is cut short.
  auto items = git_upkeep(repos, token, core::time::now_ms(), 1);
  // Joined before the first ASSERT: a failed one returns from the test, and destroying a thread
  // that is still joinable ends the whole program.
  canceller.join();
  // Shows that the cancellation came at the intended moment and not from the canceller's time
  // running out.
  ASSERT_TRUE(fs::exists(marker)) << "the second repository's second branch was asked about";
  ASSERT_TRUE(items);
  // b0 of the second repository had been read, yet it is left out with the rest of that
  // repository.
  EXPECT_EQ(ids(*items), (std::vector<std::string>{branch_id(repos[0], "b0"), branch_id(repos[0], "b1")}));
}

// A thread that can't be started ends git upkeep with the fatal error. The child becomes a user
// that may run no more processes, so no worker can start.
TEST(UpkeepThreads, SpawnFailureIsAnError) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change users";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The limits are set in a child because a process that has given up root can't take it back. The
  // child sends its result through the pipe and leaves with _exit, so it never returns into the
  // test runner.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    // Sent as it is if any step below fails, so a failed preparation can't pass for the expected
    // error.
    std::string out = "setup failed";
    rlimit none{0, 0};
    // The group is changed first, since after setuid the process no longer has the right to do so.
    // The limit counts only for an ordinary user, as root is exempt from it.
    if (::setgid(65534) == 0 && ::setuid(65534) == 0 && ::setrlimit(RLIMIT_NPROC, &none) == 0) {
      // Even an empty list starts one worker, so no repository is needed to reach the failure.
      auto r = git_upkeep({}, core::CancellationToken(), 0);
      out = r ? "no error" : r.error().message;
    }
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // Read until the end of the pipe, which comes only because the parent has closed its own writing
  // end; otherwise the loop would wait forever.
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(got, "failed to spawn thread");
}

// ---------------------------------------------------------------------------------------------
// Re-reading one item.

enum class Expect { same, changed, none };

// One row: the entry as a scan recorded it, the world as it is now, and what a re-read gives.
struct RefreshRow {
  std::string what;
  ToolEntry entry;
  // Run just before the re-read; rows that share a repository or folder also inherit what earlier
  // rows did to it.
  std::function<void()> world;
  Expect expect;
};

// Builds an entry from what the rows vary. The label, size and time are fillers, and the checks
// below compare only the id and the fingerprint.
ToolEntry recorded(std::string id, ToolAction action, std::string fingerprint) {
  return command_entry(std::move(id), "x", "x", std::nullopt, 0, std::move(action), std::move(fingerprint), {}, 0);
}

// Every row sets up a state of the world, re-reads its entry with refresh() and expects one of
// three results: the same fingerprint, another fingerprint, or no entry because there is nothing
// left to remove.
TEST(Refresh, EveryKindOfAction) {
  ToolRoot root;
  testkit::TempDir trees{"quorvel-refresh"};
  ScopedEnv no_flags{"GOFLAGS", nullptr};
  ScopedEnv no_toolchain{"GOTOOLCHAIN", nullptr};
  ScopedEnv cache_env{"GOCACHE", (trees / "gocache").c_str()};
  ScopedEnv modcache_env{"GOMODCACHE", (trees / "no-modcache").c_str()};
  root.link_real("git", "/usr/bin/git");
  const bool have_go = fs::exists("/usr/bin/go");
  if (have_go) root.link_real("go", "/usr/bin/go");
  root.standin("brew", "opt/homebrew/bin");
  root.standin("xcrun");
  auto adb = root.standin("adb", "sdk/platform-tools");

  // Empties the rules before adding new ones, so each call replaces all earlier answers instead of
  // adding to them.
  auto rules = [&](const std::vector<std::vector<std::string>>& lines) {
    testkit::write_file(root.dir() / "rules.tsv", "");
    for (const auto& l : lines) root.rule(l);
  };
  // Puts an answer into a file and returns its path, for rules that name a file instead of holding
  // the text.
  auto reply = [&](const std::string& name, const std::string& text) { return trees.file(name, text).native(); };

  // git: a merged branch on the remote; its commit is the fingerprint.
  GitRepo repo = GitRepo::init(trees / "repo");
  // Two commits on main, so that the branch can later be moved to the older one. It is still
  // merged there, and only its fingerprint differs.
  const std::string first = repo.commit_file("a", "1", "one");
  const std::string second = repo.commit_file("a", "2", "two");
  repo.branch("done");
  repo.add_origin(trees / "origin.git", "main");
  repo.push("done");
  const ToolEntry branch =
      recorded(branch_id(repo.path(), "done"), GitBranchDelete{repo.path(), "done", second, false}, second);

  // brew: the bytes of the old versions are the fingerprint (Homebrew's units are binary).
  const ToolEntry brewed = recorded("brew:old:git", BrewCleanup{"git"}, "1572864");
  // 1.5MB is 1.5 × 1,048,576 = 1,572,864 bytes, the recorded fingerprint; 2MB is 2,097,152 and
  // counts as changed.
  auto brew_says = [&](const std::string& text) {
    rules({{"brew", "cleanup --dry-run", "0", "@" + reply("dry-run.txt", text)}});
  };

  // simulators: simctl's device list.
  const ToolEntry sim = recorded("simulator:delete:U1", SimctlDelete{"U1"}, "Off|");
  // Without `present` the runtime stays in the list with no devices, which stands for a deleted
  // simulator. `Shutdown` matches the recorded `Off|`, and `Booted` does not.
  auto simctl_lists = [&](const std::string& state, bool present = true) {
    std::string device = R"({"udid":"U1","name":"iPhone 15","state":")" + state + R"(","isAvailable":true})";
    std::string list = R"({"devices":{"com.apple.CoreSimulator.SimRuntime.iOS-17-2":[)" +
                       (present ? device : std::string()) + "]}}";
    // The runtime list is answered too, with an empty object, so the row about a runtime finds it
    // gone.
    rules({{"xcrun", "simctl list devices -j", "0", "@" + reply("devices.json", list)},
           {"xcrun", "simctl runtime list -j", "0", "{}"}});
  };

  // phones: the device's own app list.
  const ToolEntry apple = recorded("phone:app:phone:D1:com.example.a", DevicectlUninstall{"D1", "com.example.a"}, "1.2");
  // The list goes into the rule's last field and not into its output, because devicectl writes its
  // JSON to the file named after `--json-output`; the `*` stands for that path.
  auto device_lists = [&](const std::string& bundle, const std::string& exit = "0") {
    auto json = reply("apps.json", R"({"result":{"apps":[{"bundleIdentifier":")" + bundle +
                                       R"(","name":"A","version":"1.2"}]}})");
    rules({{"xcrun", "devicectl device info apps --device D1 --json-output *", exit, "", "", "", json}});
  };
  const ToolEntry android =
      recorded("phone:app:phone:android:R5:com.example.a", AdbUninstall{adb, "R5", "com.example.a"}, "1.2");
  // An exit code other than 0 plays an unplugged phone, as it does in device_lists.
  auto adb_lists = [&](const std::string& package, const std::string& exit = "0") {
    rules({{"adb", "-s R5 shell pm list packages -3", exit, "package:" + package + "\\n"}});
  };

  // The order matters for git: the branch is read unchanged, then moved, then deleted, all in one
  // repository. A phone that can't be asked keeps its entry, since silence does not prove the app
  // is gone, while a simulator list that fails gives none. The last rows name programs that are
  // not there, and an entry that is merely shown has no action to re-read.
  std::vector<RefreshRow> rows = {
      {"git branch unchanged", branch, [] {}, Expect::same},
      {"git branch moved", branch, [&] { repo.git({"branch", "-f", "done", first}); }, Expect::changed},
      {"git branch deleted", branch, [&] { repo.git({"branch", "-D", "done"}); }, Expect::none},
      {"git lfs without objects", recorded("git:lfs:" + repo.path().native(), GitLfsPrune{repo.path(), "/usr/bin"}, "1"),
       [] {}, Expect::none},
      {"brew unchanged", brewed, [&] { brew_says("Would remove: /opt/homebrew/Cellar/git/2.40.0 (1 file, 1.5MB)\n"); }, Expect::same},
      {"brew grown", brewed, [&] { brew_says("Would remove: /opt/homebrew/Cellar/git/2.40.0 (1 file, 2MB)\n"); }, Expect::changed},
      {"brew cleaned", brewed, [&] { brew_says(""); }, Expect::none},
      {"simulator unchanged", sim, [&] { simctl_lists("Shutdown"); }, Expect::same},
      {"simulator booted", sim, [&] { simctl_lists("Booted"); }, Expect::changed},
      {"simulator deleted", sim, [&] { simctl_lists("Shutdown", false); }, Expect::none},
      {"simulator list fails", sim, [&] { rules({{"xcrun", "*", "1", ""}}); }, Expect::none},
      {"unavailable simulators gone", recorded("simulator:unavailable", SimctlDeleteUnavailable{}, "U9"),
       [&] { simctl_lists("Shutdown"); }, Expect::none},
      {"runtime gone", recorded("simulator:runtime:R", SimctlRuntimeDelete{"R"}, "x"),
       [&] { simctl_lists("Shutdown"); }, Expect::none},
      {"device app listed", apple, [&] { device_lists("com.example.a"); }, Expect::same},
      {"device app gone", apple, [&] { device_lists("com.example.b"); }, Expect::none},
      {"device unplugged", apple, [&] { device_lists("com.example.b", "1"); }, Expect::same},
      {"android app listed", android, [&] { adb_lists("com.example.a"); }, Expect::same},
      {"android app gone", android, [&] { adb_lists("com.example.b"); }, Expect::none},
      {"android unplugged", android, [&] { adb_lists("com.example.b", "1"); }, Expect::same},
      {"shown only", shown_entry("vm:x", "vm", "x", std::nullopt, 1, {}, 0), [] {}, Expect::none},
      {"docker missing", recorded("docker:image:x", DockerImageRm{"sha256:x"}, "x"), [] {}, Expect::none},
      {"docker cache missing", recorded("docker:build-cache", DockerBuilderPrune{}, "x"), [] {}, Expect::none},
      {"docker volume missing", recorded("docker:volume:v", DockerVolumeRm{"v"}, "x"), [] {}, Expect::none},
      {"rustup missing", recorded("rustup:toolchain:x", RustupUninstall{"x", {}}, "x"), [] {}, Expect::none},
      {"ollama model missing", recorded("ollama:model:m", OllamaRm{"m"}, "x"), [] {}, Expect::none},
  };
  if (have_go) {
    const ToolEntry go = recorded("go:cache", GoCleanCache{}, (trees / "gocache").native());
    // The fingerprint is the folder's path, so the entry is the same whatever its size, as long as
    // it reaches the limit.
    rows.push_back({"go cache unchanged", go, [&] { trees.file_of_size("gocache/00/a-d", 2'000'000); },
                    Expect::same});
    // Has to follow the row above, whose file it removes; what is left is below the limit.
    rows.push_back({"go cache emptied", go, [&] { fs::remove_all(trees / "gocache/00"); }, Expect::none});
    rows.push_back({"go module cache missing", recorded("go:modcache", GoCleanModcache{}, "x"), [] {}, Expect::none});
  }

  for (const auto& row : rows) {
    // Clears the answers of the row before, so a row that sets none can't be answered by an older
    // rule.
    rules({});
    row.world();
    auto fresh = refresh(row.entry, core::CancellationToken());
    SCOPED_TRACE(row.what);
    switch (row.expect) {
      case Expect::none:
        EXPECT_FALSE(fresh);
        break;
      case Expect::same:
        // EXPECT with a break instead of ASSERT, so that one failing row does not keep the others
        // from running.
        EXPECT_TRUE(fresh);
        if (!fresh) break;
        EXPECT_EQ(fresh->id, row.entry.id);
        EXPECT_EQ(fresh->fingerprint, row.entry.fingerprint);
        EXPECT_TRUE(fresh->action);
        break;
      case Expect::changed:
        EXPECT_TRUE(fresh);
        if (!fresh) break;
        EXPECT_EQ(fresh->id, row.entry.id);
        // The id stays while the fingerprint differs, which is how a caller can tell a changed
        // item from a missing one.
        EXPECT_NE(fresh->fingerprint, row.entry.fingerprint);
        break;
    }
  }
}

// The checks that read the home folder give nothing while HOME is unset or relative, even when
// their items would otherwise be found.
TEST(Refresh, HomeKindsNeedAnAbsoluteHome) {
  ToolRoot root;
  // The last two parts of the path, `m` and `latest`, form the model's name `m:latest`.
  root.dir().file("home/.ollama/models/manifests/registry.ollama.ai/library/m/latest",
                  R"({"layers":[{"digest":"sha256:l1","size":4000}]})");
  const ToolEntry model = recorded("ollama:model:m:latest", OllamaRm{"m:latest"}, "x");
  // The control for the loop below: this model is found with a good HOME, so its absence later is
  // due to HOME alone.
  auto found = refresh(model, core::CancellationToken());
  ASSERT_TRUE(found) << "found while HOME is the home folder";
  EXPECT_EQ(found->id, model.id);
  const std::vector<ToolEntry> entries = {
      recorded("conda:pkgs:/c", CondaClean{"/c"}, "x"),
      recorded("conda:env:/c/envs/e", CondaEnvRemove{"/c", "/c/envs/e", {}}, "x"),
      model,
      recorded("xcode:set:previews", SimctlSetDeleteAll{"previews"}, ""),
      recorded("xcode:app:/Applications/Xcode.app", TrashApp{"/Applications/Xcode.app", {}}, "16.2"),
      recorded("codex:folder:/gone", CodexDelete{"/usr/bin/codex", {"a"}}, "x"),
      recorded("opencode:folder:/gone", OpenCodeDelete{"/usr/bin/opencode", {"a"}}, "x"),
  };
  // An unset and a relative HOME, each tried with all seven entries.
  for (const char* home : {static_cast<const char*>(nullptr), "relative"}) {
    ScopedEnv env("HOME", home);
    for (const auto& e : entries) EXPECT_FALSE(refresh(e, core::CancellationToken())) << e.id;
  }
}

TEST(TimingDurations, LargestUnitNotAbove) {
  using std::chrono::nanoseconds;
  // The unit is the largest one that the value reaches, and zeros at the end of the fraction are
  // dropped: 12,034,000 ns becomes 12.034ms. Nothing goes beyond seconds, so an hour reads 3600s,
  // and a negative duration is shown as 0ns.
  const struct {
    std::int64_t ns;
    const char* text;
  } cases[] = {
      {0, "0ns"},           {7, "7ns"},
      {999, "999ns"},       {1'000, "1µs"},
      {1'500, "1.5µs"},     {12'034'000, "12.034ms"},
      {1'250'000'000, "1.25s"}, {1'000'000'001, "1.000000001s"},
      {3'600'000'000'000, "3600s"}, {-5, "0ns"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_duration(nanoseconds(c.ns)), c.text) << c.ns;
}

}  // namespace
}  // namespace quorvel::tools
