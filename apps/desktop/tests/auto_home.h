#pragma once
// A temporary home with projects whose `node_modules` were last touched long ago, and the
// desktop program over it for the automatic-rule tests: the recording back end, the state over
// the home's data folder, the real unattended scan and `auto_::run`. Times: the files are dated
// 90 days back, and runs look at them from `kNowAhead` in the future, since a folder's change
// time can't be set back and the rules hold it against their age too.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desk_kit.h"
#include "quorvel/core/state/store.h"
#include "quorvel/core/time.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/auto_rules.h"
#include "quorvel/desktop/scan.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "quorvel/desktop/tray.h"
#include "git_fixture.h"
#include "testkit.h"

namespace quorvel::desktop::auto_::auto_home {

namespace fs = std::filesystem;

inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr std::int64_t kAhead = 45 * kDayMs;
inline constexpr std::string_view kRuleId = "old-builds";
inline constexpr std::string_view kRuleName = "Old builds";

// Makes `count` git projects `app0`, `app1`... under `code`, each with a manifest and a lock
// file committed and an ignored `node_modules` of about `bytes`, the files dated 90 days back.
// Gives the `node_modules`.
inline std::vector<fs::path> make_projects(const fs::path& code, int count, std::size_t bytes = 64 * 1024) {
  const std::int64_t old = core::time::now_ms() / 1000 - 90 * 86'400;
  std::vector<fs::path> made;
  for (int i = 0; i < count; ++i) {
    const fs::path project = code / ("app" + std::to_string(i));
    testkit::write_file(project / ".gitignore", "node_modules/\n");
    testkit::write_file(project / "package.json", R"({"name":"app","version":"1.0.0"})");
    testkit::write_file(project / "package-lock.json", R"({"lockfileVersion":3})");
    testkit::run_git(project, {"init", "-q", "-b", "main"});
    testkit::run_git(project, {"add", "-A"});
    testkit::run_git(project, {"commit", "-q", "-m", "start"});
    const fs::path modules = project / "node_modules";
    testkit::write_file(modules / "left-pad/index.js", testkit::noise(bytes, static_cast<unsigned>(i + 1)));
    testkit::write_file(modules / "left-pad/package.json", R"({"name":"left-pad"})");
    for (const fs::path& p : {modules / "left-pad/index.js", modules / "left-pad/package.json", modules / "left-pad",
                              modules, project / "package.json", project / "package-lock.json", project}) {
      testkit::set_mtime(p, old);
    }
    made.push_back(modules);
  }
  return made;
}

// The rule the tests run: `node_modules` untouched for 30 days, moved without asking.
inline Rule auto_rule() {
  Rule r;
  r.id = std::string(kRuleId);
  r.name = std::string(kRuleName);
  r.enabled = true;
  r.target = RuleTarget::artifacts({"node_modules"});
  r.min_age_days = 30;
  r.mode = RuleMode::auto_;
  r.auto_since = 1;
  return r;
}

// The desktop program over `home` with data folder `data`, scanning `roots`.
class Desk {
 public:
  Desk(const fs::path& home, const fs::path& data, std::vector<fs::path> roots, std::vector<Rule> rules) {
    state = desk_kit::start(app, home, data, std::move(roots), [&](Settings& s) {
      s.rules = std::move(rules);
    });
    seams.cleanup.space.first_wait = std::chrono::nanoseconds(0);
    seams.cleanup.space.second_wait = std::chrono::nanoseconds(0);
  }

  // Waits for the free-space checks' thread, which holds the state while it lives.
  ~Desk() {
    for (int i = 0; i < 6000 && state.use_count() > 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_LE(state.use_count(), 2) << "the space checks did not end";
  }

  // The real unattended scan; fails the test when it fails.
  scan::ScanReport scan() {
    auto report = commands::scan(app, true);
    EXPECT_TRUE(report) << (report ? "" : report.error());
    app.run_pending();
    return report ? std::move(report).value() : scan::ScanReport{};
  }

  std::vector<RuleRun> run(const scan::ScanReport& report) {
    auto runs = auto_::run(app, report, core::time::now_ms() + kAhead, seams);
    app.run_pending();
    return runs;
  }

  void change_settings(const std::function<void(Settings&)>& change) { state->settings.with(change); }

  bool has_scan() {
    return state->scan.with([](const std::optional<scan::ScanOutput>& o) { return o.has_value(); });
  }

  template <class F>
  auto with_store(F&& f) {
    return state->store.with([&](core::Store& s) { return f(s); });
  }

  shell::FakeApp app{shell::test_config()};
  std::shared_ptr<AppState> state;
  Seams seams;
};

#ifdef QUORVEL_AUTO_CHILD
// A running `auto_child` (see auto_child.cpp) with pipes to its standard input and output.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int in[2];
    int out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    args.insert(args.begin(), QUORVEL_AUTO_CHILD);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Child() {
    close_input();
    if (pid_ > 0) (void)wait();
    if (from_ >= 0) ::close(from_);
  }

  // What it printed up to the next line feed (without it), or up to its end.
  std::string line() {
    std::string text;
    char c;
    while (::read(from_, &c, 1) == 1 && c != '\n') text += c;
    return text;
  }
  void close_input() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
  }
  // Its wait status, once it ended.
  int wait() {
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};
#endif

}  // namespace quorvel::desktop::auto_::auto_home
