/*
 * Starts a program with pipes on its three standard streams and lets a test play the other end.
 * write feeds its input, while read_line and read_rest both draw on pending_, which fill tops up
 * from the output pipe. A test usually writes, reads the replies, calls close_input so the program
 * sees the end of its input, then calls wait. wait keeps the exit status in status_, which tells
 * the destructor whether a process is left to kill.
 */
#include "mcp_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace quorvel::cli::mcp::testing {

namespace {

// Close-on-exec keeps the test's ends out of the program: holding the write end of its own input,
// it would never see that input end. The copies dup2 makes on 0, 1 and 2 don't carry the flag.
void pipe_or_throw(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

}  // namespace

Child::Child(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env) {
  int in[2], out[2], err[2];
  pipe_or_throw(in);
  pipe_or_throw(out);
  pipe_or_throw(err);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // argv holds pointers into these strings, so the list must be complete before the first pointer
  // is taken.
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = env;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The program's ends are closed here as well, or reading its output would never reach an end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (rc != 0) throw std::runtime_error("spawn failed");
}

// Once status_ is set the process has been reaped and its number may belong to another one, so no
// signal is sent.
Child::~Child() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) ::close(fd);
  }
}

bool Child::write(std::string_view bytes) {
  // A test's own write to a server that went away must fail, not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  while (!bytes.empty()) {
    ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Child::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void Child::close_output() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
  out_closed_ = true;
}

// Does at most one read. False means time ran out, poll failed or the output ended; only an end or
// a failed read sets out_closed_.
bool Child::fill(std::chrono::milliseconds limit) {
  if (out_closed_) return false;
  pollfd p{out_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char buf[65536];
  ssize_t n = ::read(out_, buf, sizeof buf);
  if (n <= 0) {
    out_closed_ = true;
    return false;
  }
  pending_.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Lines already buffered go out first: after one read of "a\nb\nc", two calls return "a" and
    // "b" without polling, and "c" stays for later.
    auto nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !fill(left)) return std::nullopt;
  }
}

std::string Child::read_rest(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!out_closed_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    fill(left);
  }
  std::string rest = std::move(pending_);
  pending_.clear();
  return rest;
}

std::string Child::read_stderr() {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(err_, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // A process can be reaped only once, hence the stored result. An end by SIGKILL (9) gives
      // 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<long> Child::status_kb(std::string_view field) const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The added colon stops a field from matching a longer name; strtol skips the blanks and stops
    // before "kB".
    if (line.rfind(std::string(field) + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return std::nullopt;
}

std::vector<std::string> home_env(const std::filesystem::path& home) {
  const char* path = std::getenv("PATH");
  return {"HOME=" + home.string(), std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
}

}  // namespace quorvel::cli::mcp::testing
