// The whole scan over a temporary home and real git repositories: the stages and the observer,
// cancellation, the issues, the size cache file, the lists of the report and its JSON. Each test
// runs in a child that sees only its own processes: the devices stage would otherwise ask an adb
// server running on the machine, and its adb could start a server of its own and leave it.
#include "quorvel/scan/pipeline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <map>
#include <set>
#include <sstream>

#include "git_fixture.h"
#include "quorvel/core/path.h"
#include "quorvel/core/size_cache.h"
#include "quorvel/core/time.h"
#include "quorvel/scan/jobs.h"
#include "mount_namespace.h"
#include "testkit.h"

namespace quorvel::scan {
namespace pipeline_test {

namespace fs = std::filesystem;
using testkit::GitRepo;

constexpr const char* kUuid = "123e4567-e89b-12d3-a456-426614174000";

// Bytes that no file system keeps in fewer blocks than their length.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Collects what the observer is told, from any thread.
struct Recorder {
  std::mutex lock;
  std::vector<Stage> stages;
  std::vector<std::size_t> done;
  std::size_t total = 0;
  std::set<fs::path> items;
  std::function<void(const ScanEvent::Item&)> on_item;

  ScanObserver observer() {
    return [this](const ScanEvent& event) {
      std::lock_guard g(lock);
      if (const auto* s = std::get_if<ScanEvent::Stage>(&event.value)) {
        stages.push_back(s->stage);
        return;
      }
      const auto& item = std::get<ScanEvent::Item>(event.value);
      done.push_back(item.done);
      total = item.total;
      items.insert(item.entry.path);
      if (on_item) on_item(item);
    };
  }
};

struct Scan : ::testing::Test {
  Scan()
      : base(fs::canonical(tmp.path())),
        home(base / "home"),
        code(base / "Code"),
        context(adapters::Context::for_home(home)) {
    fs::create_directories(home);
    fs::create_directories(code);
  }

  // A repository under the roots with a node_modules, a dist and a build script.
  GitRepo project(const std::string& name, std::size_t bytes = 20000) {
    GitRepo repo = GitRepo::init(code / name);
    repo.write(".gitignore", "node_modules/\ndist/\n");
    repo.write("package.json", R"({"scripts":{"build":"tsc --outDir dist"}})");
    repo.commit("first");
    testkit::write_file(repo / "node_modules/pkg/index.js", noise(bytes, 1));
    testkit::write_file(repo / "dist/app.js", noise(bytes / 2, 2));
    return repo;
  }

  ScanOptions options() const {
    ScanOptions o;
    o.roots = {code};
    o.include_agent_roots = true;
    o.include_dev_caches = true;
    o.include_devices = true;
    return o;
  }

  core::Result<ScanOutput> run(const ScanOptions& o, Recorder* recorder = nullptr) {
    Recorder local;
    Recorder& r = recorder ? *recorder : local;
    return run_scan_observed(context, o, token, r.observer());
  }

  testkit::TempDir tmp;
  fs::path base;
  fs::path home;
  fs::path code;
  adapters::Context context;
  core::CancellationToken token;
};

std::vector<fs::path> paths_of(const std::vector<ItemEntry>& items) {
  std::vector<fs::path> out;
  for (const ItemEntry& item : items) out.push_back(item.path);
  return out;
}

const ItemEntry* find(const std::vector<ItemEntry>& items, const fs::path& path) {
  for (const ItemEntry& item : items) {
    if (item.path == path) return &item;
  }
  return nullptr;
}

TEST_F(Scan, AHomeWithProjectsAgentsCachesAndDevices) {
  testkit::check_with_own_processes([&] {
    GitRepo app = project("app", 40000);
    GitRepo linked = app.add_worktree(code / "app-feature", "feature");
    testkit::write_file(linked / "node_modules/pkg/index.js", noise(30000, 3));
    GitRepo gone = app.add_worktree(code / "app-gone", "gone");
    fs::remove_all(gone.path());
    // Claude Code with a scratch folder, and the desktop app's data without the app.
    fs::create_directories(home / ".claude/projects");
    testkit::write_file(home / "tmp/claude-501/-proj" / kUuid / "notes.txt", noise(5000, 4));
    ASSERT_EQ(::chown((home / "tmp/claude-501").c_str(), 501, 501), 0);  // the context's user
    testkit::write_file(home / ".config/Claude/claude_desktop_config.json", "{}");
    // An npm cache beside a versioned cache nothing uses, and a tiny one that is not offered.
    testkit::write_file(home / ".npm/_cacache/index", noise(1'200'000, 5));
    // Of two old Gradle distributions the newer counts as in use; the older one is offered.
    const std::int64_t old = core::time::now_ms() / 1000 - 90 * 86400;
    for (const char* name : {"gradle-8.4-bin", "gradle-8.5-bin"}) {
      const fs::path dist = home / ".gradle/wrapper/dists" / name;
      testkit::write_file(dist / "g.zip", noise(1'100'000, 6));
      testkit::set_times(dist / "g.zip", old, old);
      testkit::set_times(dist, old, old);
    }
    testkit::write_file(home / ".cargo/registry/cache/x", "tiny");
    // An Android virtual device with a quick-boot snapshot.
    const fs::path avd = home / ".android/avd/Pixel.avd";
    testkit::write_file(avd / "config.ini", "");
    testkit::write_file(avd / "userdata.img", noise(8000, 7));
    testkit::write_file(avd / "snapshots/default_boot/ram.img", noise(8000, 8));
    testkit::write_file(home / ".android/avd/Pixel.ini", "path=" + avd.string() + "\n");

    // Every switch on: the tool checks find no program under an empty system root.
    testkit::ScopedEnv home_env("HOME", home.c_str());
    const fs::path system_root = core::path::system_root();
    fs::create_directories(base / "sysroot");
    core::path::set_system_root(base / "sysroot");
    Recorder recorder;
    ScanOptions o = options();
    o.full_tool_inventory = true;
    o.size_cache = base / "state/size-cache.json";
    o.devices_file = base / "state/devices.json";
    auto out = run(o, &recorder);
    core::path::set_system_root(system_root);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    const ScanReport& report = out->report;

    EXPECT_EQ(recorder.stages, (std::vector<Stage>{Stage::Agents, Stage::Repositories, Stage::GitStatus,
                                                    Stage::Processes, Stage::Measuring, Stage::Assessing,
                                                    Stage::Devices}));
    std::vector<std::size_t> done = recorder.done;
    std::sort(done.begin(), done.end());
    ASSERT_FALSE(done.empty());
    for (std::size_t i = 0; i < done.size(); ++i) EXPECT_EQ(done[i], i + 1);
    EXPECT_EQ(recorder.total, done.size());

    EXPECT_EQ(report.roots, std::vector<fs::path>{code});
    // Build outputs of both worktrees, largest first.
    const std::vector<fs::path> artifacts = paths_of(report.artifacts);
    EXPECT_EQ(std::set<fs::path>(artifacts.begin(), artifacts.end()),
              (std::set<fs::path>{app / "node_modules", app / "dist", linked / "node_modules"}));
    EXPECT_EQ(artifacts.front(), app / "node_modules");
    EXPECT_EQ(find(report.artifacts, app / "node_modules")->kind, "node_modules");
    EXPECT_EQ(find(report.artifacts, app / "dist")->kind, "dist");
    // Worktrees with their link state and operation.
    ASSERT_EQ(report.worktrees.size(), 3u);
    for (const WorktreeEntry& w : report.worktrees) {
      if (w.path == gone.path()) {
        EXPECT_EQ(w.link_state, core::LinkState::missing_directory);
        EXPECT_EQ(w.assessment.operation, core::OperationKind::prune_worktree_metadata);
        EXPECT_FALSE(w.bytes.has_value());
      } else {
        EXPECT_EQ(w.link_state, core::LinkState::healthy) << w.path;
        EXPECT_EQ(w.assessment.operation, core::OperationKind::remove_worktree);
        EXPECT_TRUE(w.bytes.has_value());
      }
    }
    // The scratch folder, the leftover, both large caches and the two device items.
    EXPECT_EQ(paths_of(report.scratch), std::vector<fs::path>{home / "tmp/claude-501/-proj" / kUuid});
    EXPECT_EQ(paths_of(report.leftovers), std::vector<fs::path>{home / ".config/Claude"});
    ASSERT_EQ(report.leftovers.size(), 1u);
    EXPECT_EQ(report.leftovers[0].kind, "Agent leftovers");
    const std::vector<fs::path> caches = paths_of(report.caches);
    EXPECT_EQ(std::set<fs::path>(caches.begin(), caches.end()),
              (std::set<fs::path>{home / ".npm/_cacache", home / ".gradle/wrapper/dists/gradle-8.4-bin"}));
    ASSERT_EQ(report.device_items.size(), 2u);
    EXPECT_EQ(report.device_items[0].kind, "emulator");
    EXPECT_EQ(report.device_items[1].kind, "quick-boot");
    // Claude Code's row counts its scratch store from the scratch items.
    ASSERT_FALSE(report.agents.empty());
    EXPECT_EQ(report.agents[0].agent, core::AgentKind::claude_code());

    // Totals add up over the four lists.
    Totals expected;
    for (const auto* list : {&report.artifacts, &report.scratch, &report.caches, &report.leftovers}) {
      for (const ItemEntry& item : *list) {
        RiskTotal& t = item.assessment.risk == core::RiskClass::safe     ? expected.safe
                       : item.assessment.risk == core::RiskClass::review ? expected.review
                       : item.assessment.risk == core::RiskClass::blocked ? expected.blocked
                                                                           : expected.unknown;
        ++t.items;
        t.bytes += item.bytes;
      }
    }
    for (const AgentSummary& a : report.agents) expected.agent_data_bytes += a.total_bytes;
    EXPECT_EQ(report.totals, expected);

    // The output, and a report that writes.
    EXPECT_EQ(out->worktrees.size(), 3u);
    EXPECT_TRUE(std::is_sorted(out->known_git_dirs.begin(), out->known_git_dirs.end()));
    EXPECT_NE(std::find(out->known_git_dirs.begin(), out->known_git_dirs.end(), app.path()), out->known_git_dirs.end());
    auto text = to_json_text(report);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_TRUE(fs::exists(*o.size_cache));
  });
}

TEST_F(Scan, DevicesOffSixStagesAndOldCacheEntriesStay) {
  testkit::check_with_own_processes([&] {
    project("app");
    // An earlier scan measured a folder this one does not report.
    fs::create_directories(base / "old");
    testkit::write_file(base / "old/f", "x");
    const fs::path file = base / "size-cache.json";
    {
      ScanOptions o;
      o.roots = {base / "old"};
      o.size_cache = file;
      o.include_devices = true;
      GitRepo::init(base / "old/repo").write("a", "b");
      ASSERT_TRUE(run(o).has_value());
    }
    const std::string before = testkit::read_file(file);
    ASSERT_NE(before.find((base / "old/repo").string()), std::string::npos);

    Recorder recorder;
    ScanOptions o = options();
    o.include_devices = false;
    o.size_cache = file;
    auto out = run(o, &recorder);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(recorder.stages.size(), 6u);
    EXPECT_EQ(std::count(recorder.stages.begin(), recorder.stages.end(), Stage::Devices), 0);
    EXPECT_TRUE(out->report.devices.devices.empty());
    EXPECT_TRUE(out->report.devices.runtimes.empty());
    EXPECT_TRUE(out->report.device_items.empty());
    const std::string after = testkit::read_file(file);
    EXPECT_NE(after.find((base / "old/repo").string()), std::string::npos);
    EXPECT_NE(after.find((code / "app/node_modules").string()), std::string::npos);
  });
}

TEST_F(Scan, CancellingInTheFirstItemLeavesTheSizeCacheFileAlone) {
  testkit::check_with_own_processes([&] {
    project("app");
    const fs::path file = base / "size-cache.json";
    testkit::write_file(file, "{\"not\": \"touched\"}");
    Recorder recorder;
    recorder.on_item = [&](const ScanEvent::Item&) { token.cancel(); };
    ScanOptions o = options();
    o.size_cache = file;
    auto out = run(o, &recorder);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind(), core::Error::Kind::cancelled);
    EXPECT_EQ(testkit::read_file(file), "{\"not\": \"touched\"}");
    EXPECT_EQ(recorder.stages.back(), Stage::Assessing);
  });
}

// A cancel during the tool checks, after the last check of the token, gave a report with its
// tool list cut short and no word of it; the scan is now cancelled and saves nothing.
TEST_F(Scan, CancellingDuringTheToolChecksCancelsTheScan) {
  testkit::check_with_own_processes([&] {
    project("app");
    const fs::path file = base / "size-cache.json";
    testkit::write_file(file, "{\"not\": \"touched\"}");
    // A rustup that notes its start, then waits until the scan's cancel kills it.
    fs::create_directories(home / ".cargo/bin");
    fs::copy_file(testkit::standin_program(), home / ".cargo/bin/rustup");
    const fs::path started = base / "rustup-started";
    testkit::ScopedEnv home_env("HOME", home.c_str());
    testkit::ScopedEnv log("STANDIN_LOG", started.c_str());
    testkit::ScopedEnv sleep("STANDIN_SLEEP_MS", "60000");
    std::thread canceller([&] {
      for (int i = 0; i < 600 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      token.cancel();
    });
    ScanOptions o = options();
    o.size_cache = file;
    o.full_tool_inventory = true;
    auto out = run(o);
    canceller.join();
    ASSERT_TRUE(fs::exists(started));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind(), core::Error::Kind::cancelled);
    EXPECT_EQ(testkit::read_file(file), "{\"not\": \"touched\"}");
  });
}

TEST_F(Scan, ASizeCacheReadOnlyIsNotWritten) {
  testkit::check_with_own_processes([&] {
    project("app");
    const fs::path file = base / "size-cache.json";
    testkit::write_file(file, "{}");
    ScanOptions o = options();
    o.size_cache = file;
    o.save_size_cache = false;
    auto out = run(o);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_FALSE(out->report.artifacts.empty());
    EXPECT_EQ(testkit::read_file(file), "{}");
  });
}

TEST_F(Scan, MissingRootAndBadKeptNameAreIssues) {
  testkit::check_with_own_processes([&] {
    project("app");
    ScanOptions o = options();
    o.roots = {base / "missing", code};
    o.kept_names = {"a/b", "keep"};
    auto out = run(o);
    ASSERT_TRUE(out.has_value());
    const auto& issues = out->report.issues;
    EXPECT_EQ(std::count_if(issues.begin(), issues.end(),
                            [](const std::string& i) { return i.starts_with("cannot scan "); }),
              1);
    EXPECT_TRUE(issues.front().starts_with("cannot scan " + (base / "missing").string() + ": ")) << issues.front();
    EXPECT_NE(std::find(issues.begin(), issues.end(), "not a folder name, ignored: \"a/b\""), issues.end());
    EXPECT_EQ(out->report.roots, o.roots);
    EXPECT_EQ(out->report.artifacts.size(), 2u);
  });
}

TEST_F(Scan, WithoutASizeCacheNoFileIsTouched) {
  testkit::check_with_own_processes([&] {
    project("app");
    ScanOptions o = options();
    auto out = run(o);
    ASSERT_TRUE(out.has_value());
    std::set<fs::path> after;
    for (const auto& e : fs::recursive_directory_iterator(base)) after.insert(e.path());
    for (const fs::path& p : after) EXPECT_EQ(p.filename().string().find("size-cache"), std::string::npos) << p;
  });
}

// Each worktree's status answers what its build folders need of git: a scan that asked
// `ls-files` or `check-ignore` again for them reported the same, at a git start each.
TEST_F(Scan, EachWorktreeAsksGitForItsStatusOnceAndItsBuildFoldersAskNothingMore) {
  testkit::check_with_own_processes([&] {
    for (const char* name : {"app", "web", "api"}) project(name);
    // Every git start logs its command, then hands over to the real git.
    const fs::path log = base / "git.log";
    testkit::write_file(base / "bin/git", "#!/bin/sh\nskip=0\nfor a in \"$@\"; do\n"
                                          "  if [ $skip = 1 ]; then skip=0; continue; fi\n"
                                          "  case \"$a\" in -c|-C) skip=1 ;; -*) ;; *) echo \"$a\" >>'" +
                                              log.native() + "'; break ;; esac\ndone\nexec /usr/bin/git \"$@\"\n");
    fs::permissions(base / "bin/git", fs::perms::owner_all);
    const testkit::ScopedEnv path("PATH", (base / "bin").native() + ":" + std::getenv("PATH"));
    auto out = run(options());
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->report.worktrees.size(), 3u);
    EXPECT_EQ(out->report.artifacts.size(), 6u) << ::testing::PrintToString(out->report.issues);
    std::map<std::string, int> started;
    std::istringstream in(testkit::read_file(log));
    for (std::string command; std::getline(in, command);) ++started[command];
    EXPECT_EQ(started["status"], 3) << ::testing::PrintToString(started);
    EXPECT_EQ(started.count("ls-files"), 0u) << ::testing::PrintToString(started);
    EXPECT_EQ(started.count("check-ignore"), 0u) << ::testing::PrintToString(started);
  });
}

TEST_F(Scan, ARootBehindALinkIsWalked) {
  testkit::check_with_own_processes([&] {
    const fs::path disk = base / "disk";
    fs::create_directories(disk);
    GitRepo repo = GitRepo::init(disk / "Code/app");
    repo.write(".gitignore", "node_modules/\n");
    repo.write("package.json", "{}");
    repo.commit("first");
    testkit::write_file(repo / "node_modules/pkg/index.js", noise(9000, 9));
    fs::create_directory_symlink(disk / "Code", home / "Code");
    // A vanished Claude Code project whose folder now lives under the linked root.
    testkit::write_file(home / ".claude/projects/-gone/s.jsonl",
                        "{\"sessionId\":\"s\",\"cwd\":\"" + (base / "old/app").string() + "\"}\n");
    ScanOptions o = options();
    o.roots = {home / "Code"};
    auto out = run(o);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->report.roots, std::vector<fs::path>{home / "Code"});
    EXPECT_EQ(paths_of(out->report.artifacts), std::vector<fs::path>{disk / "Code/app/node_modules"});
    ASSERT_EQ(out->report.projects.size(), 1u);
    EXPECT_EQ(out->report.projects[0].possibly_moved_to, disk / "Code/app");
  });
}

TEST_F(Scan, NamesThatAreNotUtf8AreLeftOutAndTheReportWrites) {
  testkit::check_with_own_processes([&] {
    // A scratch folder named with byte 0xFF, and a node_modules below such a folder in a project.
    fs::create_directories(home / ".claude/projects");
    fs::create_directories(home / "tmp/claude-501/-\xff" / kUuid);
    testkit::write_file(home / "tmp/claude-501/-\xff" / kUuid / "f", "x");
    testkit::write_file(home / "tmp/claude-501/-proj" / kUuid / "f", "y");
    ASSERT_EQ(::chown((home / "tmp/claude-501").c_str(), 501, 501), 0);  // the context's user
    GitRepo repo = GitRepo::init(code / "app");
    repo.write(".gitignore", "node_modules/\n");
    repo.write("package.json", "{}");
    repo.commit("first");
    repo.commit_file("\xff/keep.txt", "kept", "odd folder");
    testkit::write_file(repo / "\xff/node_modules/x.js", noise(3000, 10));
    testkit::write_file(repo / "node_modules/x.js", noise(3000, 11));
    auto out = run(options());
    ASSERT_TRUE(out.has_value()) << out.error().message();
    const ScanReport& report = out->report;
    EXPECT_EQ(paths_of(report.artifacts), std::vector<fs::path>{repo / "node_modules"});
    EXPECT_EQ(paths_of(report.scratch), std::vector<fs::path>{home / "tmp/claude-501/-proj" / kUuid});
    const std::string lossy = "\xef\xbf\xbd";
    auto has = [&](const std::string& issue) {
      return std::find(report.issues.begin(), report.issues.end(), issue) != report.issues.end();
    };
    const std::string unread = " can't be read: its name is not valid UTF-8";
    EXPECT_TRUE(has((home / "tmp/claude-501").string() + "/-" + lossy + unread))
        << ::testing::PrintToString(report.issues);
    EXPECT_TRUE(has(repo.path().string() + "/" + lossy + unread)) << ::testing::PrintToString(report.issues);
    auto text = to_json_text(report);
    EXPECT_TRUE(text.has_value()) << text.error().message();
  });
}

// The fault: the store's name in the shared temporary folder, made first by another user as a
// link to the transcripts, was listed after resolving it, and a session's folder offered as scratch.
TEST_F(Scan, AScratchStoreThatIsALinkOrAnotherUsersListsNothing) {
  testkit::check_with_own_processes([&] {
    testkit::write_file(home / ".claude/projects/-proj" / kUuid / "tool-results.txt", "work");
    testkit::write_file(home / ".claude/projects/-proj" / (std::string(kUuid) + ".jsonl"), "{}\n");
    fs::create_directories(home / "tmp");
    fs::create_directory_symlink(home / ".claude/projects", home / "tmp/claude-501");
    const std::string store = (home / "tmp/claude-501").string();
    auto has_issue = [&](const ScanReport& report, const std::string& issue) {
      return std::find(report.issues.begin(), report.issues.end(), issue) != report.issues.end();
    };
    auto out = run(options());
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_TRUE(out->report.scratch.empty());
    EXPECT_TRUE(has_issue(out->report, store + ": the scratch store is a link; nothing in it is listed"))
        << ::testing::PrintToString(out->report.issues);

    // A real folder, but another user's.
    fs::remove(home / "tmp/claude-501");
    fs::create_directories(home / "tmp/claude-501/-proj" / kUuid);
    ASSERT_EQ(::chown((home / "tmp/claude-501").c_str(), 4242, 4242), 0);
    out = run(options());
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_TRUE(out->report.scratch.empty());
    EXPECT_TRUE(has_issue(out->report, store + ": the scratch store belongs to another user; nothing in it is listed"))
        << ::testing::PrintToString(out->report.issues);
  });
}

TEST_F(Scan, TimingLinesForTheDeviceItemsAndTheSave) {
  testkit::check_with_own_processes([&] {
    project("app");
    testkit::ScopedEnv timing("QUORVEL_TIMING", "");
    ScanOptions o = options();
    o.size_cache = base / "size-cache.json";
    ::testing::internal::CaptureStderr();
    auto out = run(o);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(out.has_value());
    EXPECT_NE(err.find("timing: devices emulator items "), std::string::npos) << err;
    EXPECT_NE(err.find("timing: size cache save "), std::string::npos) << err;
  });
}

TEST_F(Scan, TwoScansAtOnceOverOddFilesShareOneSizeCacheFile) {
  testkit::check_with_own_processes([&] {
    GitRepo app = project("app");
    // A FIFO and a link to /dev/zero inside a build output: measured, never read.
    ASSERT_EQ(::mkfifo((app / "node_modules/pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", app / "dist/zero");
    ScanOptions o = options();
    o.size_cache = base / "size-cache.json";
    core::Result<ScanOutput> first = core::Error::cancelled();
    core::Result<ScanOutput> second = core::Error::cancelled();
    {
      std::thread a([&] { first = run_scan_observed(context, o, token, {}); });
      std::thread b([&] { second = run_scan_observed(context, o, token, {}); });
      a.join();
      b.join();
    }
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(first->report.artifacts.size(), 2u);
    EXPECT_EQ(paths_of(first->report.artifacts), paths_of(second->report.artifacts));
    const std::vector<fs::path> cached = core::SizeCache::load(*o.size_cache).paths();
    EXPECT_NE(std::find(cached.begin(), cached.end(), app / "node_modules"), cached.end());
  });
}

}  // namespace
}  // namespace quorvel::scan
