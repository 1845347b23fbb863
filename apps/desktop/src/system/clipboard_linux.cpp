// The clipboard through wl-copy or xclip, fed on a pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/core/error.h"
#include "quorvel/core/exec.h"
#include "quorvel/core/fd.h"
#include "quorvel/desktop/system.h"

namespace quorvel::desktop::commands {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLang = "en_US.UTF-8";

// A write or wait that ran past its limit, told apart from the system's error numbers.
constexpr int kTimedOut = -1;

// A started clipboard program: its process (the leader of its own group) and our end of its input.
struct Child {
  pid_t pid = -1;
  core::Fd input;
};

// Starts `program` with `args` on a new pipe, in a session of its own (so one kill reaches what
// it forks), writing nowhere, with LANG set for UTF-8; the system's error number otherwise.
Result<Child, int> start(const fs::path& program, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  core::Fd read_end(fds[0]);
  Child child{-1, core::Fd(fds[1])};
  auto spec = core::CommandSpec(program).args(args).env("LANG", kLang);
  auto pid = core::exec::start_detached(spec, read_end.get());
  if (!pid) return pid.error().os_error();
  child.pid = *pid;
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
