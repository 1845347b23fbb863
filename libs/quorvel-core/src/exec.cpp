#include "quorvel/core/fd.h"
#include "quorvel/core/exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include "quorvel/core/text.h"

extern char** environ;

namespace quorvel::core {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kChunk = 64 * 1024;
// How often a running command's clock and token are looked at when nothing else wakes us.
constexpr milliseconds kPollSlice{10};
// After a kill, how long the dying group gets to let go of the output pipes.
constexpr milliseconds kKillGrace{100};
// Chunks read from one pipe before the clock and the token are looked at again (1 MiB).
constexpr int kReadsPerWake = 16;

struct Pipe {
  Fd read;
  Fd write;
};

// The pipes are part of starting the program: without them it cannot be started.
Result<Pipe> make_pipe(const std::string& program) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error::spawn(text::lossy(program), errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Keeps the first `cap` bytes of a stream and counts the rest as dropped.
class CappedBuffer {
 public:
  explicit CappedBuffer(std::size_t cap) : cap_(cap) {}
  void append(const char* data, std::size_t n) {
    std::size_t room = cap_ > out_.bytes.size() ? cap_ - out_.bytes.size() : 0;
    out_.bytes.append(data, std::min(n, room));
    if (room < n) out_.truncated = true;
  }
  void mark_truncated() { out_.truncated = true; }
  CappedOutput take() { return std::move(out_); }

 private:
  std::size_t cap_;
  CappedOutput out_;
};

// One output pipe of a running command, read without blocking.
struct Stream {
  Fd fd;
  CappedBuffer buf;
  char* scratch;

  // Reads what is there now, at most `max_reads` chunks so that a command writing without pause
  // cannot keep us from looking at the clock. Closes the stream at end of file or on an error.
  void read_available(int max_reads = kReadsPerWake) {
    for (int i = 0; i < max_reads && fd.valid(); ++i) {
      ssize_t n = ::read(fd.get(), scratch, kChunk);
      if (n > 0) {
        buf.append(scratch, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      fd.reset();
    }
  }
  // Gives up on a stream a leftover process still holds open.
  void abandon() {
    read_available();
    if (fd.valid()) {
      fd.reset();
      buf.mark_truncated();
    }
  }
};

// The program ignores SIGPIPE, so a write into a pipe whose reader has gone fails with EPIPE
// instead of ending the program; children get the default back at spawn.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The inherited environment minus the removed names, then the set pairs (a later value wins).
std::vector<std::string> child_environment(const CommandSpec& spec) {
  std::set<std::string_view> dropped(spec.env_unset.begin(), spec.env_unset.end());
  for (const auto& [name, value] : spec.env_set) dropped.insert(name);
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    if (!dropped.count(env_name(*e))) out.emplace_back(*e);
  }
  for (std::size_t i = 0; i < spec.env_set.size(); ++i) {
    const auto& [name, value] = spec.env_set[i];
    bool overridden = std::any_of(spec.env_set.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                  spec.env_set.end(), [&](const auto& p) { return p.first == name; });
    if (!overridden) out.push_back(name + "=" + value);
  }
  return out;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

int wait_blocking(pid_t pid, int* status) {
  for (;;) {
    pid_t r = ::waitpid(pid, status, 0);
    if (r == pid) return 0;
    if (r < 0 && errno == EINTR) continue;
    return errno ? errno : ECHILD;
  }
}

// Milliseconds poll may sleep before the clock or the token must be looked at again.
int slice_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp(left, milliseconds(0), kPollSlice).count());
}

}  // namespace

CommandSpec::CommandSpec(std::string prog) : program(std::move(prog)) {}

CommandSpec& CommandSpec::arg(std::string_view a) & {
  if (a == "--") end_of_options = true;
  arguments.emplace_back(a);
  return *this;
}

void CommandSpec::mark_end_of_options() {
  if (!end_of_options) arg("--");
}

CommandSpec& CommandSpec::env(std::string_view name, std::string_view value) & {
  env_set.emplace_back(std::string(name), std::string(value));
  return *this;
}

CommandSpec& CommandSpec::env_remove(std::string_view name) & {
  env_unset.emplace_back(name);
  return *this;
}

Result<CommandOutput> CommandSpec::run(const CancellationToken& token) const {
  return exec::run(*this, token);
}

Result<CommandOutput> CommandSpec::run() const {
  return exec::run(*this, cancel ? *cancel : CancellationToken());
}

std::string CommandOutput::stdout_lossy() const { return text::lossy(stdout); }
std::string CommandOutput::stderr_lossy() const { return text::lossy(stderr); }

CappedOutput exec::read_capped(int fd, std::size_t cap) {
  Fd owned(fd);
  CappedBuffer buf(cap);
  std::string scratch(kChunk, '\0');
  for (;;) {
    ssize_t n = ::read(owned.get(), scratch.data(), kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(scratch.data(), static_cast<std::size_t>(n));
  }
  return buf.take();
}

Result<CommandOutput> exec::run(const CommandSpec& spec, const CancellationToken& token) {
  if (token.is_cancelled()) return Error::cancelled();
  ignore_sigpipe();

  Pipe out = TRY(make_pipe(spec.program));
  Pipe err = TRY(make_pipe(spec.program));
  Pipe in;
  if (spec.stdin) in = TRY(make_pipe(spec.program));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (spec.stdin) {
    posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_strings;
  argv_strings.reserve(spec.arguments.size() + 1);
  argv_strings.push_back(spec.program);
  argv_strings.insert(argv_strings.end(), spec.arguments.begin(), spec.arguments.end());
  auto argv = c_strings(argv_strings);
  auto env_strings = child_environment(spec);
  auto envp = c_strings(env_strings);

  const auto start = Clock::now();
  // A time-out too long to add to the clock means no time-out at all.
  const auto deadline = spec.timeout >= Clock::time_point::max() - start ? Clock::time_point::max()
                                                                          : start + spec.timeout;
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The child holds its own copies now; ours would keep the pipes from ever reaching end of file.
  out.write.reset();
  err.write.reset();
  in.read.reset();
  if (rc != 0) return Error::spawn(text::lossy(spec.program), rc);

  Fd pidfd(pidfd_open(pid));
  std::string scratch(kChunk, '\0');
  Stream streams[2] = {{std::move(out.read), CappedBuffer(spec.max_output), scratch.data()},
                       {std::move(err.read), CappedBuffer(spec.max_output), scratch.data()}};
  for (auto& s : streams) set_nonblocking(s.fd.get());
  Fd input = std::move(in.write);
  std::size_t input_sent = 0;
  if (input.valid()) {
    set_nonblocking(input.get());
    if (spec.stdin->empty()) input.reset();
  }

  // A child that ended by itself stays unreaped (a zombie) until the pipes are done with: while
  // it exists its process id, which is also the group id, cannot go to another process, so a
  // second kill of the group can never reach a stranger.
  bool exited = false;
  std::optional<int> status;  // the wait status, once reaped
  bool timed_out = false;
  bool killed = false;
  auto kill_group = [&] { ::kill(-pid, SIGKILL); };
  auto grace_end = Clock::time_point::max();

  for (;;) {
    if (!exited && !status) {
      siginfo_t info{};
      int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
      if (r == 0 && info.si_pid == pid) {
        exited = true;
        input.reset();
      } else if (r < 0 && errno != EINTR) {
        int e = errno;
        kill_group();
        int st = 0;
        wait_blocking(pid, &st);
        return Error::io(spec.program, e);
      }
    }
    const bool ended = exited || status;
    bool open_streams = streams[0].fd.valid() || streams[1].fd.valid();
    if (ended && !open_streams) break;

    if (!ended) {
      // The child has not ended: its time-out and the token decide.
      bool cancelled = token.is_cancelled();
      if (cancelled || Clock::now() >= deadline) {
        timed_out = !token.is_cancelled();
        kill_group();
        int st = 0;
        if (int e = wait_blocking(pid, &st); e != 0) return Error::io(spec.program, e);
        // It may have ended by itself in the instant before the kill: then it is reported as a
        // command that ran, not as a cancelled or timed-out one.
        bool by_itself = !(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
        if (by_itself) timed_out = false;
        if (!timed_out && !by_itself) return Error::cancelled();
        status = st;
        killed = true;
        input.reset();
        grace_end = Clock::now() + kKillGrace;
        continue;
      }
    } else if (killed) {
      if (Clock::now() >= grace_end) {
        for (auto& s : streams) s.abandon();
        break;
      }
    } else {
      // The child ended by itself, yet something it started still holds an output pipe. The
      // command's time-out and the token still apply: past them, the group is killed again and
      // what was read is returned.
      bool cancelled = token.is_cancelled();
      if (cancelled || Clock::now() >= deadline) {
        timed_out = !cancelled;
        kill_group();
        for (auto& s : streams) s.abandon();
        break;
      }
    }

    pollfd fds[4];
    nfds_t n = 0;
    int stream_slot[2] = {-1, -1};
    int input_slot = -1;
    if (!ended && pidfd.valid()) fds[n++] = {pidfd.get(), POLLIN, 0};
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd.valid()) {
        stream_slot[i] = static_cast<int>(n);
        fds[n++] = {streams[i].fd.get(), POLLIN, 0};
      }
    }
    if (input.valid()) {
      input_slot = static_cast<int>(n);
      fds[n++] = {input.get(), POLLOUT, 0};
    }
    int wait_ms = slice_until(killed ? grace_end : deadline);
    if (::poll(fds, n, wait_ms) < 0) {
      if (errno == EINTR) continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (stream_slot[i] >= 0 && fds[stream_slot[i]].revents) streams[i].read_available();
    }
    if (input_slot >= 0 && fds[input_slot].revents) {
      const std::string& data = *spec.stdin;
      while (input.valid() && input_sent < data.size()) {
        std::size_t len = std::min(kChunk, data.size() - input_sent);
        ssize_t w = ::write(input.get(), data.data() + input_sent, len);
        if (w > 0) {
          input_sent += static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EINTR) {
          continue;
        } else if (w < 0 && errno == EAGAIN) {
          break;
        } else {
          // The child closed its input early: stop feeding it, quietly.
          input.reset();
        }
      }
      if (input_sent >= data.size()) input.reset();
    }
  }

  if (!status) {
    int st = 0;
    if (int e = wait_blocking(pid, &st); e != 0) return Error::io(spec.program, e);
    status = st;
  }

  CommandOutput result;
  auto o = streams[0].buf.take();
  auto e = streams[1].buf.take();
  result.stdout = std::move(o.bytes);
  result.stdout_truncated = o.truncated;
  result.stderr = std::move(e.bytes);
  result.stderr_truncated = e.truncated;
  if (WIFEXITED(*status)) result.code = WEXITSTATUS(*status);
  if (WIFSIGNALED(*status)) result.signal = WTERMSIG(*status);
  result.timed_out = timed_out;
  result.elapsed = Clock::now() - start;
  return result;
}

}  // namespace quorvel::core
