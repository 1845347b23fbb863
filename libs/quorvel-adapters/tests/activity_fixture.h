#pragma once
// Small pieces shared by the activity and orphan tests: an adapter whose answers a test sets,
// process records and tables, and a stand-in child process.

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "quorvel/adapters/adapter.h"
#include "quorvel/core/process.h"
#include "fixture_command.h"

namespace quorvel::adapters::testing {

namespace fs = std::filesystem;

// An adapter whose answers a test sets. Session paths are given per session pid.
class TestAdapter : public AgentAdapter {
 public:
  explicit TestAdapter(core::AgentKind agent) : agent_(std::move(agent)) {}
  core::AgentKind agent() const override { return agent_; }
  std::optional<core::AgentInstallation> detect(const Context& context) const override {
    if (!installed) return std::nullopt;
    return core::AgentInstallation{context.home, std::nullopt, agent_, true};
  }
  std::vector<StoreLocation> stores(const Context&) const override { return store_list; }
  std::vector<ProtectedPath> protected_paths(const Context&) const override { return {}; }
  std::optional<core::AgentAttribution> attribute(const Context&, const core::DiscoveredWorktree&) const override {
    return std::nullopt;
  }
  std::vector<LiveSession> live_sessions(const Context&) const override { return live; }
  std::vector<LiveSession> live_sessions_from_processes(const Context&, const core::ProcessTable& table) const override {
    return from_table ? from_table(table) : std::vector<LiveSession>{};
  }
  std::vector<fs::path> session_paths(const Context&, const LiveSession& session) const override {
    ++paths_asked;
    auto it = owned.find(session.pid);
    return it == owned.end() ? std::vector<fs::path>{} : it->second;
  }

  bool installed = true;
  std::vector<StoreLocation> store_list;
  std::vector<LiveSession> live;
  std::function<std::vector<LiveSession>(const core::ProcessTable&)> from_table;
  std::map<std::uint32_t, std::vector<fs::path>> owned;
  mutable int paths_asked = 0;

 private:
  core::AgentKind agent_;
};

inline LiveSession live_session(core::AgentKind agent, std::uint32_t pid, std::optional<fs::path> cwd = std::nullopt,
                                std::optional<std::int64_t> started_at_ms = std::nullopt) {
  LiveSession s;
  s.agent = std::move(agent);
  s.pid = pid;
  s.cwd = std::move(cwd);
  s.started_at_ms = started_at_ms;
  s.alive = true;
  return s;
}

// A process of this user in its own group, child of `ppid`.
inline core::Process process(std::uint32_t pid, std::uint32_t ppid, std::string name = "proc") {
  core::Process p;
  p.pid = pid;
  p.ppid = ppid;
  p.pgid = pid;
  p.uid = core::process::current_uid();
  p.name = std::move(name);
  return p;
}

inline core::ProcessTable table_of(const std::vector<core::Process>& list) {
  std::map<std::uint32_t, core::Process> m;
  for (const core::Process& p : list) m.emplace(p.pid, p);
  return core::ProcessTable::from_processes(std::move(m), 1);
}

// Polls `ready` every 10 ms until it holds, for as long as a slow machine needs to start a child.
using testkit::wait_until;

// Replaces the calling (forked) process with the stand-in, working in `cwd`, its standard
// streams on the null device, sleeping a minute; never returns.
[[noreturn]] inline void exec_standin(const fs::path& program, const fs::path& cwd,
                                      const std::vector<std::pair<std::string, std::string>>& env) {
  if (::chdir(cwd.c_str()) != 0) ::_exit(126);
  int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  ::close_range(3, ~0u, 0);
  ::setenv("STANDIN_SLEEP_MS", "60000", 1);
  ::setenv("STANDIN_STDOUT", "", 1);
  for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
  std::string arg0 = program.string();
  char* argv[] = {arg0.data(), nullptr};
  ::execv(program.c_str(), argv);
  ::_exit(127);
}

// A stand-in child of this test, killed and reaped when the object goes away.
class Child {
 public:
  Child(const fs::path& program, const fs::path& cwd, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    pid_ = ::fork();
    if (pid_ == 0) exec_standin(program, cwd, env);
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  pid_t pid_ = -1;
};

}  // namespace quorvel::adapters::testing
