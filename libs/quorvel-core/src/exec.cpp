#include "quorvel/core/fd.h"
#include "quorvel/core/exec.h"
#include "exec_programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/core/process_kernel.h"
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
// After a command ended by itself, how long a process it left behind may keep the output pipes
// open before we stop reading them and report how the command ended.
constexpr milliseconds kPipeGrace{150};
// Chunks read from one pipe before the clock and the token are looked at again (1 MiB).
constexpr int kReadsPerWake = 16;

// A command that may be stopped on a named pipe is first looked at after this long (most end
// sooner, without a look at all), then this often.
constexpr milliseconds kFirstPipeLook{300};
constexpr milliseconds kPipeLookEvery{250};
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

// Held while a command's output pipes have their writing ends open here, from their making until
// the command is started and ours are closed, and around every other start. A program started by
// another thread meanwhile would hold copies of those ends until it runs its own program (or
// closes them); on a loaded machine that can outlast the short grace a command's pipes get after
// it ended, and a complete output would be taken as cut short. The start itself waits for the
// child to run its program, so one start at a time costs nothing more.
std::mutex& start_lock() {
  static std::mutex lock;
  return lock;
}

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

// Without pidfds (kernels before 5.3) a child's end is learnt from SIGCHLD instead: a handler,
// installed once, writes a byte into the wake pipe of every slot. A run holds one slot while its
// child lives and polls the slot's read end. The pipes are made once and never closed, so the
// handler can never write into a descriptor number that has since gone to another file.
struct WakeSlot {
  std::atomic<bool> busy{false};
  int read = -1;
  std::atomic<int> write{-1};
};

class ExitWake {
  static constexpr std::size_t kSlots = 64;

 public:
  // A slot, or none when the handler can't be installed (SIGCHLD ignored by the program: its
  // children are then reaped by the kernel) or every slot is taken; the caller then looks at
  // the child every slice.
  static std::optional<ExitWake> acquire() {
    if (!install()) return std::nullopt;
    for (std::size_t i = 0; i < kSlots; ++i) {
      bool expected = false;
      if (!slots_[i].busy.compare_exchange_strong(expected, true)) continue;
      if (slots_[i].read < 0 && !make_pipe(slots_[i])) {
        slots_[i].busy.store(false);
        return std::nullopt;
      }
      ExitWake wake(i);
      wake.drain();
      return wake;
    }
    return std::nullopt;
  }
  ExitWake(ExitWake&& o) noexcept : slot_(std::exchange(o.slot_, kSlots)) {}
  ExitWake(const ExitWake&) = delete;
  ExitWake& operator=(const ExitWake&) = delete;
  ExitWake& operator=(ExitWake&&) = delete;
  ~ExitWake() {
    if (slot_ < kSlots) slots_[slot_].busy.store(false);
  }

  int fd() const { return slots_[slot_].read; }
  void drain() const {
    char buf[64];
    while (::read(fd(), buf, sizeof buf) > 0) {
    }
  }

 private:
  explicit ExitWake(std::size_t slot) : slot_(slot) {}

  static bool make_pipe(WakeSlot& slot) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    slot.read = fds[0];
    slot.write.store(fds[1]);
    return true;
  }

  static void on_child(int sig, siginfo_t* info, void* context) {
    int saved = errno;
    for (auto& slot : slots_) {
      int fd = slot.write.load();
      if (fd >= 0) [[maybe_unused]] auto n = ::write(fd, "", 1);
    }
    // Whoever handled SIGCHLD before us still hears of it.
    if (previous_.sa_flags & SA_SIGINFO) {
      if (previous_.sa_sigaction) previous_.sa_sigaction(sig, info, context);
    } else if (previous_.sa_handler != SIG_DFL && previous_.sa_handler != SIG_IGN) {
      previous_.sa_handler(sig);
    }
    errno = saved;
  }

  static bool install() {
    static const bool installed = [] {
      struct sigaction current {};
      if (::sigaction(SIGCHLD, nullptr, &current) != 0) return false;
      if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) return false;
      previous_ = current;
      struct sigaction ours {};
      ours.sa_sigaction = on_child;
      ours.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
      sigemptyset(&ours.sa_mask);
      return ::sigaction(SIGCHLD, &ours, nullptr) == 0;
    }();
    return installed;
  }

  static inline std::array<WakeSlot, kSlots> slots_;
  static inline struct sigaction previous_ {};
  std::size_t slot_;
};

// The working folder, opened before the start so that a folder that can't be entered is told
// apart from a program that can't be started.
Result<Fd> open_working_folder(const std::filesystem::path& cwd) {
  Fd fd(::open(cwd.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Error::io(cwd, errno);
  return fd;
}

// Why the start failed with `rc`: the working folder when it can't be searched (the child's
// fchdir is what failed), else the program.
Error start_failure(const CommandSpec& spec, int cwd_fd, int rc) {
  if (cwd_fd >= 0 && ::faccessat(cwd_fd, ".", X_OK, AT_EACCESS) != 0) return Error::io(*spec.cwd, errno);
  return Error::spawn(text::lossy(spec.program), rc);
}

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

// The child gets the three standard streams, the working folder, and nothing else the program
// holds: descriptors a host left without close-on-exec are closed. It starts a session of its
// own (so it has no controlling terminal, and its process group, whose id is its process id, is
// the one a kill reaches), with SIGPIPE at its default and no signal blocked.
void describe_child(SpawnSetup& s, int in_read, int out_write, int err_write, int cwd_fd) {
  if (in_read >= 0) {
    posix_spawn_file_actions_adddup2(&s.actions, in_read, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&s.actions, out_write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&s.actions, err_write, STDERR_FILENO);
  if (cwd_fd >= 0) posix_spawn_file_actions_addfchdir_np(&s.actions, cwd_fd);
  posix_spawn_file_actions_addclosefrom_np(&s.actions, STDERR_FILENO + 1);

  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&s.attr, &defaults);
  posix_spawnattr_setsigmask(&s.attr, &empty);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

// Feeds a child's standard input without blocking.
struct Input {
  Fd fd;
  const std::string* data = nullptr;
  std::size_t sent = 0;

  void write_available() {
    while (fd.valid() && sent < data->size()) {
      std::size_t len = std::min(kChunk, data->size() - sent);
      ssize_t w = ::write(fd.get(), data->data() + sent, len);
      if (w > 0) {
        sent += static_cast<std::size_t>(w);
      } else if (w < 0 && errno == EINTR) {
        continue;
      } else if (w < 0 && errno == EAGAIN) {
        return;
      } else {
        // The child closed its input early: stop feeding it, quietly.
        fd.reset();
      }
    }
    fd.reset();
  }
};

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

namespace {

// One started command: its process, the pipes, and how it is waited for.
class Running {
 public:
  Running(const CommandSpec& spec, pid_t pid, Fd out, Fd err, Fd in, Clock::time_point start)
      : spec_(spec), pid_(pid), pidfd_(pidfd_open(pid)), start_(start), scratch_(kChunk, '\0'),
        streams_{Stream{std::move(out), CappedBuffer(spec.max_output), scratch_.data()},
                 Stream{std::move(err), CappedBuffer(spec.max_output), scratch_.data()}} {
    // A time-out too long to add to the clock means no time-out at all.
    deadline_ = spec.timeout >= Clock::time_point::max() - start ? Clock::time_point::max() : start + spec.timeout;
    if (spec.named_pipe_wait) next_pipe_look_ = start + kFirstPipeLook;
    for (auto& s : streams_) set_nonblocking(s.fd.get());
    input_.fd = std::move(in);
    if (input_.fd) {
      input_.data = &*spec.stdin;
      set_nonblocking(input_.fd.get());
      if (spec.stdin->empty()) input_.fd.reset();
    }
    // Without a pidfd the child's end is heard through SIGCHLD. Should it have ended before the
    // slot was taken, the first look at the child sees it.
    if (!pidfd_) {
      if (auto wake = ExitWake::acquire()) wake_.emplace(std::move(*wake));
    }
  }

  Result<CommandOutput> wait(const CancellationToken& token) {
    for (;;) {
      if (!ended()) TRY(look_at_child());
      if (ended() && !streams_open()) break;
      if (auto done = TRY(decide(token))) {
        if (*done) break;
        continue;
      }
      wait_for_events();
    }
    if (!status_) status_ = TRY(reap());
    return result();
  }

 private:
  bool ended() const { return exited_ || status_.has_value(); }
  bool streams_open() const { return streams_[0].fd.valid() || streams_[1].fd.valid(); }
  void kill_group() const { ::kill(-pid_, SIGKILL); }

  Result<int> reap() {
    int st = 0;
    if (int e = wait_blocking(pid_, &st); e != 0) return Error::io(spec_.program, e);
    return st;
  }

  // A child that ended by itself stays unreaped (a zombie) until the pipes are done with: while
  // it exists its process id, which is also the group id, cannot go to another process, so a
  // second kill of the group can never reach a stranger.
  Result<void> look_at_child() {
    siginfo_t info{};
    int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid_) {
      exited_ = true;
      input_.fd.reset();
      grace_end_ = Clock::now() + kPipeGrace;
    } else if (r < 0 && errno != EINTR) {
      int e = errno;
      kill_group();
      int st = 0;
      wait_blocking(pid_, &st);
      return Error::io(spec_.program, e);
    }
    return {};
  }

  // Whether the run is over (true), goes on at once (false), or waits for events (none).
  Result<std::optional<bool>> decide(const CancellationToken& token) {
    if (!ended()) {
      // The child has not ended: its time-out, the token and a wait on a named pipe decide.
      const auto now = Clock::now();
      const bool cancelled = token.is_cancelled();
      if (!cancelled && now < deadline_ && !stuck_on_named_pipe(now)) return std::optional<bool>();
      timed_out_ = !cancelled && now >= deadline_;
      on_named_pipe_ = !cancelled && !timed_out_;
      kill_group();
      int st = TRY(reap());
      // It may have ended by itself in the instant before the kill: then it is reported as a
      // command that ran, not as a cancelled, timed-out or stopped one.
      bool by_itself = !(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
      if (by_itself) timed_out_ = on_named_pipe_ = false;
      if (!timed_out_ && !on_named_pipe_ && !by_itself) return Error::cancelled();
      status_ = st;
      input_.fd.reset();
      grace_end_ = Clock::now() + kKillGrace;
      return std::optional<bool>(false);
    }
    // The child has ended (by itself or by our kill), yet something it started still holds an
    // output pipe. It gets a short grace, bounded by the time-out and the token; then the group
    // is killed again and what was read is returned, the unfinished streams marked truncated.
    bool cancelled = !status_ && token.is_cancelled();
    bool past_deadline = !status_ && Clock::now() >= deadline_;
    if (Clock::now() < grace_end_ && !cancelled && !past_deadline) return std::optional<bool>();
    // Given up before the kill: the killed leftover would close the pipes, and a stream cut
    // short would read as complete.
    for (auto& s : streams_) s.abandon();
    if (!status_) kill_group();
    timed_out_ = timed_out_ || past_deadline;
    return std::optional<bool>(true);
  }

  // Whether the command has waited on a named pipe for longer than it may, looked at every
  // `kPipeLookEvery` from `kFirstPipeLook` on; a look that finds no such wait starts the count
  // again.
  bool stuck_on_named_pipe(Clock::time_point now) {
    if (!next_pipe_look_ || now < *next_pipe_look_) return false;
    next_pipe_look_ = now + kPipeLookEvery;
    if (!process::kernel::waits_on_named_pipe(static_cast<std::uint32_t>(pid_))) {
      pipe_wait_since_.reset();
      return false;
    }
    if (!pipe_wait_since_) pipe_wait_since_ = now;
    return now - *pipe_wait_since_ >= *spec_.named_pipe_wait;
  }

  // Sleeps until output, room for input, the child's end, or the next look at the clock and the
  // token.
  void wait_for_events() {
    pollfd fds[4];
    nfds_t n = 0;
    int stream_slot[2] = {-1, -1};
    int input_slot = -1;
    if (!ended() && pidfd_) fds[n++] = {pidfd_.get(), POLLIN, 0};
    if (!ended() && wake_) fds[n++] = {wake_->fd(), POLLIN, 0};
    for (int i = 0; i < 2; ++i) {
      if (streams_[i].fd.valid()) {
        stream_slot[i] = static_cast<int>(n);
        fds[n++] = {streams_[i].fd.get(), POLLIN, 0};
      }
    }
    if (input_.fd) {
      input_slot = static_cast<int>(n);
      fds[n++] = {input_.fd.get(), POLLOUT, 0};
    }
    // A killed command's grace ignores the deadline it has passed already.
    auto until = !ended() ? deadline_ : status_ ? grace_end_ : std::min(grace_end_, deadline_);
    int wait_ms = slice_until(until);
    if (::poll(fds, n, wait_ms) < 0) return;
    if (wake_) wake_->drain();
    for (int i = 0; i < 2; ++i) {
      if (stream_slot[i] >= 0 && fds[stream_slot[i]].revents) streams_[i].read_available();
    }
    if (input_slot >= 0 && fds[input_slot].revents) input_.write_available();
  }

  CommandOutput result() {
    CommandOutput out;
    auto o = streams_[0].buf.take();
    auto e = streams_[1].buf.take();
    out.stdout = std::move(o.bytes);
    out.stdout_truncated = o.truncated;
    out.stderr = std::move(e.bytes);
    out.stderr_truncated = e.truncated;
    if (WIFEXITED(*status_)) out.code = WEXITSTATUS(*status_);
    if (WIFSIGNALED(*status_)) out.signal = WTERMSIG(*status_);
    out.timed_out = timed_out_;
    out.stopped_on_named_pipe = on_named_pipe_;
    out.elapsed = Clock::now() - start_;
    return out;
  }

  const CommandSpec& spec_;
  pid_t pid_;
  Fd pidfd_;
  std::optional<ExitWake> wake_;
  Clock::time_point start_;
  Clock::time_point deadline_;
  Clock::time_point grace_end_ = Clock::time_point::max();
  std::string scratch_;
  Stream streams_[2];
  Input input_;
  bool exited_ = false;
  std::optional<int> status_;  // the wait status, once reaped
  bool timed_out_ = false;
  std::optional<Clock::time_point> next_pipe_look_;   // none: never looked for
  std::optional<Clock::time_point> pipe_wait_since_;  // the first of the looks that found one
  bool on_named_pipe_ = false;
};

// Starts `program`: the file remembered for it while a program cache lives, else (or when that
// file can't be started) the first one PATH gives. The error of the last try.
int spawn(pid_t& pid, const std::string& program, const SpawnSetup& s, char* const* argv, char* const* envp) {
  if (auto path = exec::remembered_program(program)) {
    int rc = ::posix_spawn(&pid, path->c_str(), &s.actions, &s.attr, argv, envp);
    if (rc == 0) return 0;
    exec::forget_program(program);
  }
  return ::posix_spawnp(&pid, program.c_str(), &s.actions, &s.attr, argv, envp);
}

}  // namespace

Result<CommandOutput> exec::run(const CommandSpec& spec, const CancellationToken& token) {
  if (token.is_cancelled()) return Error::cancelled();
  ignore_sigpipe();

  Fd cwd;
  if (spec.cwd) cwd = TRY(open_working_folder(*spec.cwd));

  std::vector<std::string> argv_strings;
  argv_strings.reserve(spec.arguments.size() + 1);
  argv_strings.push_back(spec.program);
  argv_strings.insert(argv_strings.end(), spec.arguments.begin(), spec.arguments.end());
  auto argv = c_strings(argv_strings);
  auto env_strings = child_environment(spec);
  auto envp = c_strings(env_strings);

  Pipe out;
  Pipe err;
  Pipe in;
  Clock::time_point start;
  pid_t pid = -1;
  int rc = 0;
  {
    std::lock_guard one_start(start_lock());
    out = TRY(make_pipe(spec.program));
    err = TRY(make_pipe(spec.program));
    if (spec.stdin) in = TRY(make_pipe(spec.program));

    SpawnSetup setup;
    describe_child(setup, spec.stdin ? in.read.get() : -1, out.write.get(), err.write.get(), cwd.get());
    start = Clock::now();
    rc = spawn(pid, spec.program, setup, argv.data(), envp.data());
    // The child holds its own copies now; ours would keep the pipes from ever reaching end of file.
    out.write.reset();
    err.write.reset();
    in.read.reset();
  }
  if (rc != 0) return start_failure(spec, cwd.get(), rc);

  Running running(spec, pid, std::move(out.read), std::move(err.read), std::move(in.write), start);
  return running.wait(token);
}

namespace {

// A started program's outputs are the null device and its input `input` (-1: the null device);
// otherwise as `describe_child`.
void describe_detached(SpawnSetup& s, int input) {
  if (input >= 0) {
    posix_spawn_file_actions_adddup2(&s.actions, input, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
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

// Whether `pid` ended within `wait`, its status in `status` when it did.
bool ended_within(pid_t pid, std::chrono::nanoseconds wait, int* status) {
  const auto deadline = Clock::now() + wait;
  Fd pidfd(pidfd_open(pid));
  for (;;) {
    pid_t r = ::waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return true;  // not ours to wait for any more
    if (Clock::now() >= deadline) return false;
    if (pidfd) {
      pollfd p{pidfd.get(), POLLIN, 0};
      ::poll(&p, 1, slice_until(deadline));
    } else {
      ::usleep(10'000);
    }
  }
}

}  // namespace

Result<pid_t> exec::start_detached(const CommandSpec& spec, int input) {
  ignore_sigpipe();
  SpawnSetup setup;
  describe_detached(setup, input);
  std::vector<std::string> argv_strings{spec.program};
  argv_strings.insert(argv_strings.end(), spec.arguments.begin(), spec.arguments.end());
  auto argv = c_strings(argv_strings);
  auto env_strings = child_environment(spec);
  auto envp = c_strings(env_strings);
  pid_t pid = -1;
  int rc = 0;
  {
    std::lock_guard one_start(start_lock());
    rc = spawn(pid, spec.program, setup, argv.data(), envp.data());
  }
  if (rc != 0) return Error::spawn(text::lossy(spec.program), rc);
  return pid;
}

Result<std::optional<int>> exec::launch(const CommandSpec& spec, std::chrono::nanoseconds wait) {
  const pid_t pid = TRY(start_detached(spec));
  int status = 0;
  if (ended_within(pid, wait, &status)) {
    if (WIFEXITED(status)) return std::optional<int>(WEXITSTATUS(status));
    return std::optional<int>();
  }
  std::thread([pid] {
    int ignored = 0;
    wait_blocking(pid, &ignored);
  }).detach();
  return std::optional<int>();
}

}  // namespace quorvel::core
