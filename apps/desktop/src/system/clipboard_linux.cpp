// The clipboard through wl-copy or xclip, fed on a pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/core/error.h"
#include "quorvel/core/fd.h"
#include "quorvel/desktop/system.h"

extern char** environ;

namespace quorvel::desktop::commands {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLang = "LANG=en_US.UTF-8";

// A write or wait that ran past its limit, told apart from the system's error numbers.
constexpr int kTimedOut = -1;

// A started clipboard program: its process (the leader of its own group) and our end of its input.
struct Child {
  pid_t pid = -1;
  core::Fd input;
};

// Owns the spawn attributes and file actions of one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A write into a pipe whose reader has gone must fail with EPIPE, not end the program; the
// command runner sets the same, and children get the default back at spawn.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Ours, with LANG replaced: the program needs DISPLAY or WAYLAND_DISPLAY, and reads UTF-8.
std::vector<std::string> child_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    if (std::string_view(*e).rfind("LANG=", 0) != 0) out.emplace_back(*e);
  }
  out.emplace_back(kLang);
  return out;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The child reads the pipe and writes nowhere, in a session of its own (so one kill reaches
// what it forks), with SIGPIPE at its default and no signal blocked.
void describe_child(SpawnSetup& s, int input) {
  posix_spawn_file_actions_adddup2(&s.actions, input, STDIN_FILENO);
  posix_spawn_file_actions_addopen(&s.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&s.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&s.actions, STDERR_FILENO + 1);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&s.attr, &defaults);
  posix_spawnattr_setsigmask(&s.attr, &empty);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

// Starts `program` with `args` on a new pipe; the system's error number otherwise.
Result<Child, int> start(const fs::path& program, std::vector<std::string> args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  core::Fd read_end(fds[0]);
  Child child{-1, core::Fd(fds[1])};
  SpawnSetup setup;
  describe_child(setup, read_end.get());
  args.insert(args.begin(), program.native());
  auto argv = c_strings(args);
  auto env = child_environment();
  auto envp = c_strings(env);
  if (int rc = ::posix_spawn(&child.pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data())) {
    return rc;
  }
  // Our end never blocks, so a program that stops reading can't hold this thread.
  ::fcntl(child.input.get(), F_SETFL, O_NONBLOCK);
  return child;
}

int ms_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

// Writes all of `text` to the non-blocking `fd` by `deadline`: 0, the error number, or kTimedOut.
int write_all(int fd, std::string_view text, Clock::time_point deadline) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n >= 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return errno;
    if (Clock::now() >= deadline) return kTimedOut;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, ms_until(deadline));
  }
  return 0;
}

// Reaps the child into `status` once it has exited, polled until `deadline`: 0, the error number
// of a failed wait, or kTimedOut (the child still running).
int wait_until(pid_t pid, Clock::time_point deadline, int& status) {
  while (true) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return 0;
    if (got < 0 && errno != EINTR) return errno;
    if (Clock::now() >= deadline) return kTimedOut;
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(10), deadline - Clock::now()));
  }
}

// Kills the child's whole group and reaps the child.
void stop(pid_t pid) {
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::string failure_text(int error) {
  return error == kTimedOut ? std::string(kCouldNotCopyText) : core::os_error_text(error);
}

}  // namespace

ops::TextResult<void> write_clipboard(std::string_view text, const SystemPrograms& programs,
                                      std::chrono::nanoseconds timeout) {
  ignore_sigpipe();
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  auto started = wayland ? start(programs.wl_copy, {})
                         : start(programs.xclip, {"-selection", "clipboard"});
  if (!started) return core::os_error_text(started.error());
  Child child = std::move(started).value();
  if (int error = write_all(child.input.get(), text, Clock::now() + timeout)) {
    stop(child.pid);
    return failure_text(error);
  }
  child.input.reset();
  int status = 0;
  if (int error = wait_until(child.pid, Clock::now() + timeout, status)) {
    // A failed wait leaves a child we can no longer watch: it is stopped like a hung one.
    stop(child.pid);
    return failure_text(error);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::string(kCouldNotCopyText);
  return {};
}

}  // namespace quorvel::desktop::commands
