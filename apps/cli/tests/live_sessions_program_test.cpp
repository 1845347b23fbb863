// The real `quorvel` program on a temporary home where agent sessions run as stand-in processes
// of this test: a Copilot CLI session resumed long after it was created, and a Codex installed in
// ~/.local/bin. Both must be listed as running, so their folders are treated as in use.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "quorvel/core/json.h"
#include "quorvel/core/process.h"
#include "testkit.h"

namespace quorvel::cli {
namespace live_sessions_program_test {

namespace fs = std::filesystem;

// A stand-in copied to `program`, run sleeping in `cwd` until the object goes away.
class Sleeper {
 public:
  Sleeper(const fs::path& program, const fs::path& cwd) {
    fs::create_directories(program.parent_path());
    fs::copy_file(testkit::standin_program(), program, fs::copy_options::overwrite_existing);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::setenv("STANDIN_SLEEP_MS", "120000", 1);
      ::setenv("STANDIN_STDOUT", "", 1);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 500; ++i) {
      auto p = core::process::read(pid_);
      if (p && p->executable == program) break;
      ::usleep(10'000);
    }
  }
  ~Sleeper() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  pid_t pid_ = -1;
};

// A resumed Copilot session counted as dead (its `created_at` was compared with its process's
// start), and Codex outside an npm installation was not seen at all.
class LiveSessionsProgram : public testing::Program {};

TEST_F(LiveSessionsProgram, ResumedCopilotAndCodexFromLocalBinAreRunning) {
  const fs::path project = home / "project";
  fs::create_directories(project);
  const fs::path session = home / ".copilot/session-state/s1";
  testkit::write_file(session / "workspace.yaml",
                      "id: s1\ncwd: " + project.string() + "\ncreated_at: 2020-01-01T00:00:00Z\n");
  Sleeper copilot(base / "bin/copilot", project);
  testkit::write_file(session / ("inuse." + std::to_string(copilot.pid()) + ".lock"), "");
  fs::create_directories(home / ".codex");
  Sleeper codex(home / ".local/bin/codex", project);

  const testing::Outcome r = run({"scan", home.string(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = core::parse_strict(r.out);
  ASSERT_TRUE(doc.has_value()) << r.out.substr(0, 400);
  std::vector<std::string> running;
  for (const core::Json& s : (*doc)["running_sessions"]) {
    const core::Json& live = s["session"];
    if (live["pid"] == copilot.pid() || live["pid"] == codex.pid()) running.push_back(live["agent"].dump());
  }
  std::sort(running.begin(), running.end());
  EXPECT_EQ(running, (std::vector<std::string>{"\"codex\"", "{\"other\":\"Copilot CLI\"}"}));
}

}  // namespace live_sessions_program_test
}  // namespace quorvel::cli
