#pragma once
// Runs the real `quorvel` program (its path is QUORVEL_BINARY) as a child in a temporary home
// and working folder: through pipes, or on a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testkit.h"

namespace quorvel::cli::testing {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + the signal that ended it
  bool signaled = false;
};

inline std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

inline std::vector<std::string> env_lines(const Env& env) {
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

inline void finish(Outcome& run, int wstatus) {
  if (WIFSIGNALED(wstatus)) {
    run.signaled = true;
    run.status = 128 + WTERMSIG(wstatus);
  } else {
    run.status = WEXITSTATUS(wstatus);
  }
}

// Reads both pipes until they close; `on_err` sees standard error as it grows, and again every
// 200 ms while nothing comes.
inline void drain(int out_fd, int err_fd, Outcome& run, const std::function<void(const std::string&)>& on_err = {}) {
  std::vector<pollfd> fds = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds.data(), fds.size(), 200) == 0 && on_err) on_err(run.err);
    for (std::size_t i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        continue;
      }
      (i == 0 ? run.out : run.err).append(buf, static_cast<std::size_t>(n));
      if (i == 1 && on_err) on_err(run.err);
    }
  }
}

// Where a run's standard output goes.
enum class Stdout { pipe, full_device, closed };

class Program : public ::testing::Test {
 protected:
  Program() {
    fs::create_directories(home);
    fs::create_directories(work);
    env = {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}, {"TMPDIR", (base / "tmp").string()}};
    fs::create_directories(base / "tmp");
  }

  // Runs the program with `args` in `work` and the environment `env`; `on_err` may signal it.
  // With `limit_s`, SIGALRM ends the program after that many seconds.
  Outcome run(std::vector<std::string> args, const std::function<void(pid_t, const std::string&)>& on_err = {},
              unsigned limit_s = 0) const {
    args.insert(args.begin(), QUORVEL_BINARY);
    std::vector<std::string> envs = env_lines(env);
    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      if (stdout_to == Stdout::full_device) ::dup2(::open("/dev/full", O_WRONLY), 1);
      if (stdout_to == Stdout::closed) ::close(1);
      if (::chdir(work.c_str()) != 0) _exit(99);
      ::signal(SIGINT, SIG_DFL);
      if (limit_s > 0) {
        ::signal(SIGALRM, SIG_DFL);
        ::alarm(limit_s);  // kept across execve
      }
      ::execve(args[0].c_str(), c_strings(args).data(), c_strings(envs).data());
      _exit(98);
    }
    ::close(out[1]);
    ::close(err[1]);
    Outcome r;
    drain(out[0], err[0], r, [&](const std::string& e) {
      if (on_err) on_err(pid, e);
    });
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    finish(r, wstatus);
    return r;
  }

  // Runs the program on a pseudo-terminal: what the terminal showed (both streams), and, when
  // `stdout_pipe`, standard output apart through a pipe.
  Outcome run_tty(std::vector<std::string> args, bool stdout_pipe = false) const {
    args.insert(args.begin(), QUORVEL_BINARY);
    std::vector<std::string> envs = env_lines(env);
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      if (stdout_pipe) ::dup2(out[1], 1);
      if (::chdir(work.c_str()) != 0) _exit(99);
      ::execve(args[0].c_str(), c_strings(args).data(), c_strings(envs).data());
      _exit(98);
    }
    ::close(out[1]);
    Outcome r;
    // The terminal is the "error" side here; a closed terminal reads as EIO.
    drain(out[0], master, r);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    finish(r, wstatus);
    return r;
  }

  Stdout stdout_to = Stdout::pipe;  // for `run`
  testkit::TempDir tmp;
  fs::path base = fs::canonical(tmp.path());
  fs::path home = base / "home";
  fs::path work = base / "work";
  fs::path data = home / ".local/share/quorvel";
  Env env;
};

}  // namespace quorvel::cli::testing
