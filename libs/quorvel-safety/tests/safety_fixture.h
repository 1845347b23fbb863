#pragma once
// Small pieces shared by the safety tests: reasons in a compact text form, real stand-in child
// processes, and a context built over a real process-table snapshot.

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quorvel/adapters/activity.h"
#include "quorvel/adapters/claude.h"
#include "quorvel/core/process.h"
#include "quorvel/safety/context.h"
#include "fixture_command.h"
#include "testkit.h"

namespace quorvel::safety::testing {

namespace fs = std::filesystem;

// "code effect: detail" with " [unlock pid]" when the reason carries an unlock.
inline std::string describe(const core::Reason& r) {
  std::string out = std::string(core::json_name(r.code)) + " " + std::string(core::json_name(r.effect)) + ": " + r.detail;
  if (r.unlock) {
    out += " [" + std::string(r.unlock->kind_name());
    std::visit(
        [&](const auto& u) {
          using U = std::decay_t<decltype(u)>;
          if constexpr (std::is_same_v<U, core::Unlock::SessionEnds>) {
            out += " " + std::to_string(u.pid) + " " + u.agent.display_name();
          } else if constexpr (std::is_same_v<U, core::Unlock::ProcessExits>) {
            out += " " + std::to_string(u.pid) + " " + u.name;
          } else {
            out += " " + std::to_string(u.at_ms);
          }
        },
        r.unlock->alternative);
    out += "]";
  }
  return out;
}

inline std::vector<std::string> describe(const std::vector<core::Reason>& reasons) {
  std::vector<std::string> out;
  for (const core::Reason& r : reasons) out.push_back(describe(r));
  return out;
}

// Polls `ready` every 10 ms until it holds, for as long as a slow machine needs to start a child.
using testkit::wait_until;

// A child of this test, killed and reaped when the object goes away: the stand-in program
// working in `cwd` and holding `hold` open, or holding several files open.
class Child {
 public:
  static std::unique_ptr<Child> standin(const fs::path& program, const fs::path& cwd,
                                        const std::optional<fs::path>& hold = std::nullopt) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      quiet();
      ::setenv("STANDIN_SLEEP_MS", "60000", 1);
      ::setenv("STANDIN_STDOUT", "", 1);
      if (hold) ::setenv("STANDIN_HOLD", hold->c_str(), 1);
      std::string arg0 = program.string();
      char* argv[] = {arg0.data(), nullptr};
      ::execv(program.c_str(), argv);
      ::_exit(127);
    }
    auto child = std::unique_ptr<Child>(new Child(pid));
    if (hold) child->wait_holding(*hold);
    else child->wait_exec(program);
    return child;
  }

  // The files are opened before the stand-in starts and stay open in it: a process of its own,
  // not a copy of this test (which the program would take for itself).
  static std::unique_ptr<Child> holding(const std::vector<fs::path>& files) {
    const fs::path program = testkit::standin_program();
    std::string arg0 = program.string();
    pid_t pid = ::fork();
    if (pid == 0) {
      quiet();
      for (const fs::path& f : files) {
        if (::open(f.c_str(), O_RDONLY) < 0) ::_exit(126);
      }
      ::setenv("STANDIN_SLEEP_MS", "600000", 1);
      ::setenv("STANDIN_STDOUT", "", 1);
      char* argv[] = {arg0.data(), nullptr};
      ::execv(program.c_str(), argv);
      ::_exit(127);
    }
    auto child = std::unique_ptr<Child>(new Child(pid));
    child->wait_exec(program);
    for (const fs::path& f : files) child->wait_holding(f);
    return child;
  }

  ~Child() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  explicit Child(pid_t pid) : pid_(pid) {}

  static void quiet() {
    int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    ::close_range(3, ~0u, 0);
  }

  // Until the exec shows, so a process snapshot sees the program and not the forked test.
  void wait_exec(const fs::path& program) const {
    const fs::path exe = "/proc/" + std::to_string(pid_) + "/exe";
    const fs::path want = fs::weakly_canonical(program);
    wait_until([&] {
      std::error_code ec;
      const fs::path running = fs::read_symlink(exe, ec);
      return !ec && running == want;
    });
  }

  void wait_holding(const fs::path& file) const {
    fs::path want = fs::weakly_canonical(file);
    wait_until([&] {
      for (const fs::path& p : core::process::open_paths(pid_)) {
        if (p == want) return true;
      }
      return false;
    });
  }

  pid_t pid_;
};

// What a context stands on: a scope, protections, an agents' context for a temporary home, the
// real Claude Code adapter, and a process-table snapshot taken by `snapshot`.
class World {
 public:
  explicit World(const fs::path& home) : agents(adapters::Context::for_home(home)) {
    adapters.push_back(std::make_unique<adapters::ClaudeCode>());
  }

  // Records a running Claude Code session of process `pid` working in `cwd`, as the agent does.
  void claude_session(std::uint32_t pid, const fs::path& cwd) const {
    testkit::write_file(agents.home / ".claude/sessions" / (std::to_string(pid) + ".json"),
                        "{\"pid\":" + std::to_string(pid) + ",\"sessionId\":\"s" + std::to_string(pid) +
                            "\",\"cwd\":\"" + cwd.string() + "\"}");
  }

  // Takes the process table now and builds the activity index over it.
  void snapshot() {
    index.reset();
    table = std::make_unique<core::ProcessTable>(core::ProcessTable::snapshot(core::SnapshotOptions::defaults()));
    index.emplace(adapters::activity::ActivityIndex::make(agents, adapters, *table));
  }

  // Uses a table made by hand from `processes` and builds the activity index over it.
  void use(const std::vector<core::Process>& processes) {
    index.reset();
    std::map<std::uint32_t, core::Process> by_pid;
    for (const core::Process& p : processes) by_pid.emplace(p.pid, p);
    table = std::make_unique<core::ProcessTable>(core::ProcessTable::from_processes(std::move(by_pid), 1));
    index.emplace(adapters::activity::ActivityIndex::make(agents, adapters, *table));
  }

  SafetyContext context() const { return SafetyContext::make(scope, protections, *index); }

  core::ScanScope scope;
  core::ProtectionList protections;
  adapters::Context agents;
  adapters::AdapterList adapters;
  std::unique_ptr<core::ProcessTable> table;
  std::optional<adapters::activity::ActivityIndex> index;
};

}  // namespace quorvel::safety::testing
