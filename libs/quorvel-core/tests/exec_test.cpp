#include "quorvel/core/exec.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "git_fixture.h"
#include "quorvel/core/fd.h"
#include "testkit.h"

namespace quorvel::core {
namespace exec_test {

using namespace std::chrono_literals;
using testkit::TempDir;
using Clock = std::chrono::steady_clock;

CommandOutput run_ok(const CommandSpec& spec, const CancellationToken& token = CancellationToken()) {
  auto out = spec.run(token);
  EXPECT_TRUE(out) << out.error().message();
  return out ? std::move(out).value() : CommandOutput{};
}

CommandSpec shell(std::string_view script) { return CommandSpec("sh").args({"-c", script}); }

// Whether the process is gone (or only a zombie waiting for its reaper). A SIGKILLed process
// may need a moment before the kernel shows it dead, so look a few times.
bool process_dead(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

using quorvel::testkit::ScopedEnv;

// ---- building a description ----

TEST(CommandSpecBuild, EndOfOptionsIsAddedOnce) {
  struct Case {
    const char* name;
    CommandSpec spec;
    std::vector<std::string> expected;
  };
  Case cases[] = {
      {"paths add the separator", CommandSpec("p").arg("-x").paths({"-rf"}), {"-x", "--", "-rf"}},
      {"caller's -- is reused", CommandSpec("p").arg("--").paths({"-a"}), {"--", "-a"}},
      {"two paths calls, one --", CommandSpec("p").paths({"a"}).paths({"b", "c"}), {"--", "a", "b", "c"}},
      {"args after paths stay after --", CommandSpec("p").paths({"a"}).arg("b"), {"--", "a", "b"}},
      {"args list in order", CommandSpec("p").args({"1", "2"}).args(std::vector<std::string>{"3"}), {"1", "2", "3"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.spec.arguments, c.expected) << c.name;
  }
  auto copy = CommandSpec("p").arg("--");
  auto again = copy;
  again.paths({"x"});
  EXPECT_EQ(again.arguments, (std::vector<std::string>{"--", "x"})) << "the copy keeps the end-of-options mark";
}

TEST(CommandSpecBuild, Defaults) {
  CommandSpec spec("p");
  EXPECT_EQ(spec.timeout, 30s);
  EXPECT_EQ(spec.max_output, 8388608u);
  EXPECT_FALSE(spec.stdin);
  EXPECT_FALSE(spec.cwd);
  EXPECT_FALSE(spec.end_of_options);
}

// ---- running ----

TEST(ExecRun, ExitCodeAndOutputs) {
  auto out = run_ok(shell("printf out; printf err >&2; exit 3"));
  EXPECT_EQ(out.stdout, "out");
  EXPECT_EQ(out.stderr, "err");
  EXPECT_EQ(out.code, 3);
  EXPECT_FALSE(out.signal);
  EXPECT_FALSE(out.timed_out);
  EXPECT_FALSE(out.succeeded());
  EXPECT_TRUE(out.exited_normally());
  EXPECT_GT(out.elapsed.count(), 0);
}

TEST(ExecRun, AlreadyCancelledStartsNothing) {
  TempDir tmp;
  testkit::StandinFolder bin({"tool"});
  auto log = tmp / "log";
  CancellationToken token;
  token.cancel();
  auto out = CommandSpec(bin.program("tool")).env("STANDIN_LOG", log.native()).run(token);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "operation was cancelled");
  EXPECT_FALSE(std::filesystem::exists(log));

  // The token can also travel inside the description.
  auto spec = CommandSpec(bin.program("tool")).env("STANDIN_LOG", log.native());
  spec.cancel = token;
  EXPECT_FALSE(spec.run());
  spec.cancel.reset();
  EXPECT_TRUE(spec.run());
  EXPECT_TRUE(std::filesystem::exists(log));
}

TEST(ExecRun, SpawnFailuresNameTheProgram) {
  TempDir tmp;
  auto plain = tmp.file("not-executable", "#!/bin/sh\n");
  struct Case {
    CommandSpec spec;
    std::string message;
  };
  Case cases[] = {
      {CommandSpec("quorvel-no-such-program"),
       "failed to start `quorvel-no-such-program`: No such file or directory (os error 2)"},
      {CommandSpec(plain), "failed to start `" + plain.native() + "`: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    auto out = c.spec.run(CancellationToken());
    ASSERT_FALSE(out) << c.message;
    EXPECT_EQ(out.error().kind(), Error::Kind::spawn);
    EXPECT_EQ(out.error().message(), c.message);  // even root may not run a file without an execute bit
  }
}

TEST(ExecRun, OutputCaps) {
  struct Case {
    const char* name;
    std::string script;
    std::size_t cap;
    std::size_t kept;
    bool truncated;
  };
  Case cases[] = {
      {"exactly the cap", "head -c 1000 /dev/zero", 1000, 1000, false},
      {"one byte over", "head -c 1001 /dev/zero", 1000, 1000, true},
      {"zero cap", "echo x", 0, 0, true},
      {"nothing written", "true", 10, 0, false},
      {"far beyond the cap is never blocked", "head -c 50000000 /dev/zero", 65536, 65536, true},
      {"cap above a pipe buffer", "head -c 300000 /dev/zero", 300000, 300000, false},
  };
  for (const auto& c : cases) {
    for (bool on_stderr : {false, true}) {
      auto spec = shell(on_stderr ? "(" + c.script + ") >&2" : c.script);
      spec.max_output = c.cap;
      auto out = run_ok(spec);
      const auto& kept = on_stderr ? out.stderr : out.stdout;
      EXPECT_EQ(kept.size(), c.kept) << c.name << (on_stderr ? " (stderr)" : "");
      EXPECT_EQ(on_stderr ? out.stderr_truncated : out.stdout_truncated, c.truncated) << c.name;
      EXPECT_EQ(on_stderr ? out.stdout_truncated : out.stderr_truncated, false) << c.name;
      EXPECT_EQ(out.code, 0) << c.name;
    }
  }
}

TEST(ExecRun, ReadCappedKeepsTheFirstBytes) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "abcdefghij", 10), 10);
  ::close(fds[1]);
  auto kept = exec::read_capped(fds[0], 4);
  EXPECT_EQ(kept.bytes, "abcd");
  EXPECT_TRUE(kept.truncated);
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1) << "the stream is closed";
}

TEST(ExecRun, TimeoutKillsTheGroup) {
  // The shell starts a sleeper in its group, prints its pid and waits.
  auto spec = shell("sleep 60 & echo $!; wait");
  spec.timeout = 1s;
  auto started = Clock::now();
  auto out = run_ok(spec);
  auto took = Clock::now() - started;
  std::printf("time-out run took %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.signal, SIGKILL);
  EXPECT_FALSE(out.code);
  EXPECT_FALSE(out.succeeded());
  EXPECT_LT(took, 10s);
  EXPECT_GE(out.elapsed, 1s);
  ASSERT_FALSE(out.stdout.empty()) << "output up to the kill stays in the result";
  EXPECT_TRUE(process_dead(std::stoi(out.stdout)));
}

TEST(ExecRun, OneSecondTimeout) {
  struct Case {
    const char* name;
    CommandSpec spec;
  };
  Case cases[] = {
      {"sleeps for a minute", CommandSpec("sleep").arg("60")},
      {"writes without pause", CommandSpec("yes")},
  };
  for (auto& c : cases) {
    c.spec.timeout = 1s;
    auto out = run_ok(c.spec);
    EXPECT_TRUE(out.timed_out) << c.name;
    EXPECT_EQ(out.signal, SIGKILL) << c.name;
    EXPECT_FALSE(out.code) << c.name;
    EXPECT_LT(out.elapsed, 10s) << c.name;
  }
}

// Was: a time-out too long to add to the clock overflowed it (undefined behaviour, and a
// deadline in the past that killed the command at once).
TEST(ExecRun, EndlessTimeout) {
  auto spec = CommandSpec("echo").arg("ran");
  spec.timeout = std::chrono::nanoseconds::max();
  auto out = run_ok(spec);
  EXPECT_EQ(out.stdout, "ran\n");
  EXPECT_FALSE(out.timed_out);
}

// A program (or one it started) that opens a named pipe nobody writes waits for ever; with a
// limit on that wait it is stopped then, long before its time-out. A pipe a writer opens in time,
// and a program that only sleeps, are no such wait.
TEST(ExecRun, AWaitOnANamedPipeEndsAtItsLimit) {
  TempDir dir;
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string quoted = "'" + fifo.native() + "'";
  struct Case {
    const char* name;
    CommandSpec spec;
    std::optional<std::chrono::nanoseconds> limit;
    bool stopped;
    bool timed_out;
  };
  Case cases[] = {
      {"cat of the pipe", CommandSpec("cat").arg(fifo), 300ms, true, false},
      {"a shell's child reading the pipe", shell("cat " + quoted + "; echo never"), 300ms, true, false},
      {"a reader in the shell's grandchild", shell("sh -c 'cat " + quoted + "' & wait"), 300ms, true, false},
      {"without a limit: at its time-out", CommandSpec("cat").arg(fifo), std::nullopt, false, true},
      {"a sleeper is no wait on a pipe", CommandSpec("sleep").arg("60"), 300ms, false, true},
  };
  for (auto& c : cases) {
    c.spec.named_pipe_wait = c.limit;
    c.spec.timeout = c.stopped ? 60s : 2s;
    auto out = run_ok(c.spec);
    EXPECT_EQ(out.stopped_on_named_pipe, c.stopped) << c.name;
    EXPECT_EQ(out.timed_out, c.timed_out) << c.name;
    EXPECT_FALSE(out.succeeded()) << c.name;
    EXPECT_EQ(out.stdout, "") << c.name;
    if (c.stopped) {
      EXPECT_GE(out.elapsed, 300ms) << c.name;
      EXPECT_LT(out.elapsed, 30s) << c.name;
    }
  }

  // A writer that comes: the reader gets its line and ends well.
  std::thread writer([&] {
    Fd fd(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd) (void)!::write(fd.get(), "line\n", 5);
  });
  auto spec = CommandSpec("cat").arg(fifo);
  spec.named_pipe_wait = 10s;
  auto out = run_ok(spec);
  writer.join();
  EXPECT_TRUE(out.succeeded());
  EXPECT_FALSE(out.stopped_on_named_pipe);
  EXPECT_EQ(out.stdout, "line\n");
}

// Was: once the command itself had ended, the runner read its pipes with no limit, so a daemon
// it started (which keeps the pipes open) held the run forever; later it held the run until the
// time-out and reported a command that had exited 0 as timed out.
TEST(ExecRun, GrandchildHoldingThePipesCannotHoldTheRun) {
  auto spec = shell("sleep 60 & echo $!");
  spec.timeout = 60s;
  auto out = run_ok(spec);
  EXPECT_LT(out.elapsed, 30s) << "the run ends a short grace after the command";
  EXPECT_EQ(out.code, 0) << "the shell exited by itself";
  EXPECT_TRUE(out.succeeded());
  EXPECT_FALSE(out.timed_out);
  EXPECT_TRUE(out.stdout_truncated) << "the pipes were given up while still open";
  EXPECT_TRUE(out.stderr_truncated);
  ASSERT_FALSE(out.stdout.empty());
  EXPECT_TRUE(process_dead(std::stoi(out.stdout))) << "the group was killed again";
}

// Reads a process id a script wrote to `file`, waiting for the script to get there.
pid_t pid_from(const std::filesystem::path& file) {
  for (int i = 0; i < 500; ++i) {
    auto text = std::filesystem::exists(file) ? testkit::read_file(file) : std::string();
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stoi(text));
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

void kill_started(pid_t pid) {
  if (pid > 0) ::kill(pid, SIGKILL);
}

// A daemon that left the command's group (setsid) holds the output pipes; no kill of the group
// reaches it, yet the run ends with what was read: at the time-out when the command still runs,
// a short grace after the command when it ended by itself.
TEST(ExecRun, DaemonOutsideTheGroupCannotHoldTheRun) {
  struct Case {
    const char* name;
    const char* then;  // what the command does after starting the daemon
    std::optional<int> code;
    std::optional<int> signal;
    bool timed_out;
  };
  Case cases[] = {
      {"still running at its time-out", "sleep 60", std::nullopt, SIGKILL, true},
      {"ended by itself", "exit 0", 0, std::nullopt, false},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    auto daemon_file = tmp / "daemon";
    auto spec = shell("setsid sh -c 'echo $$ > \"$0\"; exec sleep 60' '" + daemon_file.native() + "' & " + c.then);
    spec.timeout = c.timed_out ? 1s : 60s;
    auto out = run_ok(spec);
    pid_t daemon = pid_from(daemon_file);
    EXPECT_GT(daemon, 0) << c.name;
    EXPECT_EQ(::kill(daemon, 0), 0) << c.name << ": the daemon left the group and lives on";
    kill_started(daemon);
    EXPECT_EQ(out.timed_out, c.timed_out) << c.name;
    EXPECT_EQ(out.code, c.code) << c.name;
    EXPECT_EQ(out.signal, c.signal) << c.name;
    EXPECT_TRUE(out.stdout_truncated && out.stderr_truncated) << c.name;
    EXPECT_LT(out.elapsed, 10s) << c.name;
  }
}

// Was: the child was reaped as soon as it ended, yet the group was killed again later, when a
// daemon it left behind still held the pipes at the cancellation. By then its process id could
// belong to a new process leading a group of its own, and that kill hit it.
TEST(ExecRun, SecondKillNeverReachesAProcessThatTookTheId) {
  TempDir tmp;
  auto child_file = tmp / "child";
  auto daemon_file = tmp / "daemon";
  CancellationToken token;
  std::optional<Result<CommandOutput>> result;
  std::thread runner([&] {
    result = shell("echo $$ > '" + child_file.native() + "'; setsid sh -c 'echo $$ > \"$0\"; exec sleep 60' '" +
                   daemon_file.native() + "' & exit 0")
                 .run(token);
  });
  struct Join {
    CancellationToken& token;
    std::thread& thread;
    ~Join() {
      token.cancel();
      if (thread.joinable()) thread.join();
    }
  } join_on_any_exit{token, runner};
  pid_t child = pid_from(child_file);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(process_dead(child)) << "the command ends by itself";
  // A runner that reaps the child at once frees its id within a poll or two.
  for (int i = 0; i < 20 && std::filesystem::exists("/proc/" + std::to_string(child)); ++i) {
    std::this_thread::sleep_for(10ms);
  }

  // Ask the kernel to give that id to the next process, which leads a group of its own.
  bool steered = static_cast<bool>(std::ofstream("/proc/sys/kernel/ns_last_pid") << (child - 1) << std::flush);
  char sleep_name[] = "sleep";
  char sixty[] = "60";
  char* argv[] = {sleep_name, sixty, nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t bystander = -1;
  int rc = ::posix_spawnp(&bystander, "sleep", nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);

  token.cancel();
  runner.join();
  kill_started(pid_from(daemon_file));
  ASSERT_EQ(rc, 0);
  int status = 0;
  EXPECT_EQ(::waitpid(bystander, &status, WNOHANG), 0) << "the bystander was killed";
  kill_started(bystander);
  ::waitpid(bystander, &status, 0);
  ASSERT_TRUE(result && *result) << "the command ended by itself and is reported";
  EXPECT_EQ((*result)->code, 0);
  if (!steered) GTEST_SKIP() << "process ids cannot be steered here, so the id was not offered to another process";
}

// Was: running out of descriptors for the output pipes was an I/O error at a path "pipe",
// although the program simply could not be started.
TEST(ExecRun, NoDescriptorsLeftIsASpawnError) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (!CommandSpec("true").run(CancellationToken())) ::_exit(2);  // the sanitizers' type checks see every type once
    int last = -1;
    for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::dup(fd)) last = fd;
    ::close(last);  // one descriptor is left: a pipe needs two
    auto out = CommandSpec("true").run(CancellationToken());
    bool as_expected = !out && out.error().kind() == Error::Kind::spawn &&
                       out.error().message() == "failed to start `true`: Too many open files (os error 24)";
    if (!as_expected) std::fprintf(stderr, "%s\n", out ? "ran" : out.error().message().c_str());
    ::_exit(as_expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The runner ignores SIGPIPE for itself and blocks nothing; a child starts with SIGPIPE at its
// default and no signal blocked, whatever the calling thread had.
TEST(ExecRun, ChildStartsWithDefaultSignals) {
  ASSERT_TRUE(run_ok(CommandSpec("true")).succeeded());  // the runner has set SIGPIPE aside now
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  auto out = run_ok(CommandSpec("cat").arg("/proc/self/status"));
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  auto mask = [&](const std::string& key) {
    auto at = out.stdout.find("\n" + key + ":\t");
    return at == std::string::npos ? ~0ull : std::stoull(out.stdout.substr(at + key.size() + 3), nullptr, 16);
  };
  EXPECT_EQ(mask("SigIgn") & (1ull << (SIGPIPE - 1)), 0u) << "SIGPIPE is at its default";
  EXPECT_EQ(mask("SigBlk"), 0u);
}

TEST(ExecRun, CancellationFromAnotherThread) {
  CancellationToken token;
  Clock::time_point cancelled_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancelled_at = Clock::now();
    token.cancel();
  });
  auto out = shell("sleep 60 & echo $!; wait").run(token);
  auto returned_at = Clock::now();
  canceller.join();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(returned_at - cancelled_at).count();
  std::printf("returned %lld ms after the cancellation\n", static_cast<long long>(ms));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), Error::Kind::cancelled);
  EXPECT_LT(ms, 1000);
}

// Was: a command that had ended by itself was reported as cancelled when the token was set
// before its output was collected, so a caller could not know that a clean-up command ran.
TEST(ExecRun, CommandThatEndedByItselfIsReportedDespiteCancellation) {
  CancellationToken token;
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    token.cancel();
  });
  // The shell exits at once; its sleeper keeps the output pipes open until the cancellation.
  auto out = shell("sleep 60 & echo $!; echo done >&2").run(token);
  canceller.join();
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->code, 0);
  EXPECT_FALSE(out->timed_out);
  EXPECT_EQ(out->stderr, "done\n");
  ASSERT_FALSE(out->stdout.empty());
  EXPECT_TRUE(process_dead(std::stoi(out->stdout)));
}

TEST(ExecRun, Input) {
  struct Case {
    const char* name;
    CommandSpec spec;
    std::optional<std::string> input;
    std::string expected;
  };
  std::string big(1 << 20, 'i');
  Case cases[] = {
      {"fed to the child", CommandSpec("cat"), "hello", "hello"},
      {"more than a pipe holds", CommandSpec("wc").arg("-c"), big, std::to_string(big.size()) + "\n"},
      {"empty input is end of file at once", CommandSpec("cat"), "", ""},
      {"no input is the null device", CommandSpec("cat"), std::nullopt, ""},
      {"a child that never reads", CommandSpec("true"), big, ""},
      {"a child that closes its input early", shell("exec 0<&-; sleep 0.1; echo ok"), big, "ok\n"},
  };
  for (auto& c : cases) {
    c.spec.stdin = c.input;
    auto out = run_ok(c.spec);
    EXPECT_EQ(out.stdout, c.expected) << c.name;
    EXPECT_EQ(out.code, 0) << c.name;
  }
}

TEST(ExecRun, InvalidUtf8OutputIsKeptAsBytes) {
  auto out = run_ok(shell("printf 'a\\377b'; printf '\\300' >&2"));
  EXPECT_EQ(out.stdout, "a\xff" "b");
  EXPECT_EQ(out.stdout_lossy(), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(out.stderr_lossy(), "\xEF\xBF\xBD");
}

TEST(ExecRun, Environment) {
  ScopedEnv inherited("QUORVEL_TEST_INHERITED", "from-parent");
  ScopedEnv removed("QUORVEL_TEST_REMOVED", "should-go");
  auto spec = shell("echo ${QUORVEL_TEST_INHERITED-unset} ${QUORVEL_TEST_REMOVED-unset} ${A-unset} ${B-unset}")
                  .env_remove("QUORVEL_TEST_REMOVED")
                  .env_remove("A")
                  .env("A", "set-after-removal")
                  .env("B", "first")
                  .env("B", "second");
  EXPECT_EQ(run_ok(spec).stdout, "from-parent unset set-after-removal second\n");
}

TEST(ExecRun, WorkingFolderAndRepeatedRuns) {
  TempDir tmp;
  auto spec = CommandSpec("pwd");
  spec.cwd = tmp.path();
  EXPECT_EQ(run_ok(spec).stdout, tmp.path().native() + "\n");
  EXPECT_EQ(run_ok(spec).stdout, tmp.path().native() + "\n") << "a description runs again unchanged";
}

// Was: a descriptor the host left without close-on-exec reached every child.
TEST(ExecRun, ChildInheritsOnlyTheStandardStreams) {
  int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(leaked, 0);
  ASSERT_GE(::dup2(leaked, 100), 0);
  auto out = run_ok(CommandSpec("ls").arg("/proc/self/fd"));
  ::close(100);
  ::close(leaked);
  EXPECT_EQ(out.stdout, "0\n1\n2\n3\n") << "3 is the folder ls itself reads";
}

// Was: children shared the caller's session, so a prompt on the terminal stopped them.
TEST(ExecRun, ChildLeadsItsOwnSessionWithoutTerminal) {
  auto out = run_ok(CommandSpec("cat").arg("/proc/self/stat"));
  auto close = out.stdout.rfind(')');
  ASSERT_NE(close, std::string::npos);
  // After the name: state, parent, group, session, terminal.
  std::istringstream fields(out.stdout.substr(close + 2));
  std::string state;
  long parent = 0, group = 0, session = 0, terminal = -1;
  fields >> state >> parent >> group >> session >> terminal;
  long pid = std::stol(out.stdout);
  EXPECT_EQ(session, pid);
  EXPECT_EQ(group, pid);
  EXPECT_EQ(terminal, 0);
}

// Was: a working folder that could not be entered failed as "failed to start `git`", so a
// caller could not tell a vanished repository from a missing program.
TEST(ExecRun, WorkingFolderThatCannotBeEnteredIsItsOwnFailure) {
  TempDir tmp;
  auto file = tmp.file("file", "x");
  auto fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::filesystem::path cwd;
    int error;
  };
  const Case cases[] = {
      {"gone", tmp / "missing", ENOENT},
      {"a file", file, ENOTDIR},
      {"a fifo nobody writes", fifo, ENOTDIR},
  };
  for (const auto& c : cases) {
    auto spec = CommandSpec("true");
    spec.cwd = c.cwd;
    auto out = spec.run(CancellationToken());
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error(), Error::io(c.cwd, c.error)) << c.name << ": " << out.error().message();
  }

  auto locked = tmp / "locked";
  std::filesystem::create_directory(locked);
  ::chmod(locked.c_str(), 0600);  // readable, not searchable
  auto message = testkit::run_without_dac_override([&] {
    auto spec = CommandSpec("true");
    spec.cwd = locked;
    auto out = spec.run(CancellationToken());
    return out ? std::string("ran") : out.error().message();
  });
  ::chmod(locked.c_str(), 0700);
  EXPECT_EQ(message, Error::io(locked, EACCES).message());
}

// Installs a filter that makes pidfd_open fail as on a kernel without it.
bool refuse_pidfd_open() {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Without pidfds the runner learns of a child's end from SIGCHLD; everything else holds.
TEST(ExecRun, WithoutPidfds) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto check = [](bool ok, const char* what) {
      if (!ok) std::fprintf(stderr, "without pidfds: %s\n", what);
      return ok;
    };
    if (!refuse_pidfd_open() || ::syscall(SYS_pidfd_open, ::getpid(), 0) >= 0) ::_exit(3);
    bool good = true;
    auto plain = shell("printf out; printf err >&2; exit 3").run(CancellationToken());
    good &= check(plain && plain->stdout == "out" && plain->stderr == "err" && plain->code == 3, "plain run");
    auto input = CommandSpec("cat");
    input.stdin = std::string(300000, 'x');
    auto fed = input.run(CancellationToken());
    good &= check(fed && fed->stdout.size() == 300000, "input");
    auto slow = CommandSpec("sleep").arg("60");
    slow.timeout = 1s;
    auto timed = slow.run(CancellationToken());
    good &= check(timed && timed->timed_out && timed->signal == SIGKILL, "time-out");
    auto held = shell("sleep 60 & echo $!");
    held.timeout = 60s;
    auto left = held.run(CancellationToken());
    good &= check(left && left->code == 0 && !left->timed_out && left->stdout_truncated && left->elapsed < 30s,
                  "a grandchild holding the pipes");
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 10; ++i) ok += CommandSpec("true").run(CancellationToken()) ? 1 : 0;
      });
    }
    for (auto& th : threads) th.join();
    good &= check(ok == 40, "threads at once");
    ::_exit(good ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "pidfd_open cannot be refused here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ExecRun, ManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        auto out = CommandSpec("echo").arg(std::to_string(t * 100 + i)).run(CancellationToken());
        if (out && out->stdout == std::to_string(t * 100 + i) + "\n") ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, 80);
}

// ---- the git prefix ----

TEST(ExecGit, LeadingArgumentsAndVariables) {
  TempDir tmp;
  auto spec = exec::git(tmp.path()).arg("status").paths({"-weird"});
  EXPECT_EQ(spec.program, "git");
  EXPECT_EQ(spec.arguments, (std::vector<std::string>{"--no-optional-locks", "-c", "core.fsmonitor=false", "-c",
                                                      "core.quotepath=off", "status", "--", "-weird"}));
  EXPECT_EQ(spec.cwd, tmp.path());
  EXPECT_EQ(spec.timeout, 30s);
  EXPECT_EQ(spec.max_output, 8388608u);
  EXPECT_FALSE(spec.stdin);

  // What the child really sees: run `env` with the prefix's environment.
  ScopedEnv dir("GIT_DIR", "/elsewhere");
  ScopedEnv count("GIT_CONFIG_COUNT", "1");
  ScopedEnv key("GIT_CONFIG_KEY_0", "status.showUntrackedFiles");
  ScopedEnv value("GIT_CONFIG_VALUE_0", "no");
  ScopedEnv params("GIT_CONFIG_PARAMETERS", "'core.bare'='true'");
  ScopedEnv ssh("GIT_SSH_COMMAND", "ssh-of-someone-else");
  ScopedEnv askpass("GIT_ASKPASS", "askpass-of-someone-else");
  ScopedEnv ssh_askpass("SSH_ASKPASS", "askpass-of-someone-else");
  auto env_spec = exec::git(tmp.path()).env("GIT_INDEX_FILE", "/mine");
  env_spec.program = "env";
  env_spec.arguments.clear();
  auto out = run_ok(env_spec).stdout;
  for (auto line : {"GIT_OPTIONAL_LOCKS=0\n", "GIT_TERMINAL_PROMPT=0\n", "LC_ALL=C\n", "GIT_INDEX_FILE=/mine\n",
                    "GIT_NO_LAZY_FETCH=1\n", "GIT_CONFIG_COUNT=3\n", "GIT_CONFIG_KEY_0=protocol.allow\n",
                    "GIT_CONFIG_VALUE_0=never\n", "GIT_CONFIG_KEY_1=log.showSignature\n", "GIT_CONFIG_VALUE_1=false\n",
                    "GIT_CONFIG_KEY_2=core.fsmonitor\n", "GIT_CONFIG_VALUE_2=false\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }
  for (auto name : {"GIT_DIR=", "=status.showUntrackedFiles", "GIT_CONFIG_VALUE_0=no", "GIT_CONFIG_PARAMETERS=",
                    "GIT_SSH_COMMAND=", "GIT_ASKPASS=", "SSH_ASKPASS="}) {
    EXPECT_EQ(out.find(name), std::string::npos) << name;
  }
}

// Was: GIT_DIR, GIT_WORK_TREE or injected configuration inherited from our own environment
// pointed git at another repository (or hid untracked files), so a dirty worktree looked clean.
TEST(ExecGit, InheritedVariablesCannotRelocateGit) {
  TempDir tmp;
  auto mine = testkit::GitRepo::init(tmp / "mine");
  mine.commit_file("a.txt", "a", "first");
  mine.write("untracked.txt", "work in progress");
  auto other = testkit::GitRepo::init(tmp / "other");
  other.commit_file("b.txt", "b", "first");

  ScopedEnv dir("GIT_DIR", (other / ".git").c_str());
  ScopedEnv work("GIT_WORK_TREE", other.path().c_str());
  ScopedEnv count("GIT_CONFIG_COUNT", "1");
  ScopedEnv key("GIT_CONFIG_KEY_0", "status.showUntrackedFiles");
  ScopedEnv value("GIT_CONFIG_VALUE_0", "no");
  EXPECT_EQ(run_ok(exec::git(mine.path()).args({"rev-parse", "--show-toplevel"})).stdout,
            mine.path().native() + "\n");
  EXPECT_EQ(run_ok(exec::git(mine.path()).args({"status", "--porcelain"})).stdout, "?? untracked.txt\n");
}

// Was: GIT_CONFIG_GLOBAL, GIT_CONFIG_SYSTEM and GIT_CONFIG_NOSYSTEM reached git, so a global file
// that ignores everything showed untracked work as ignored. Our own HOME has no such file.
TEST(ExecGit, InheritedConfigurationFilesNeverReachGit) {
  TempDir tmp;
  auto mine = testkit::GitRepo::init(tmp / "mine");
  mine.commit_file("a.txt", "a", "first");
  mine.write("untracked.txt", "work in progress");
  testkit::write_file(tmp / "ignore-all", "*\n");
  testkit::write_file(tmp / "ignoring.gitconfig",
                      "[core]\n\texcludesFile = " + (tmp / "ignore-all").native() + "\n[status]\n\tshowUntrackedFiles = no\n");
  ScopedEnv home("HOME", (tmp / "home").c_str());
  const std::string ignoring = (tmp / "ignoring.gitconfig").native();
  const struct {
    const char* name;
    std::vector<std::pair<const char*, std::string>> vars;
  } cases[] = {
      {"a global file", {{"GIT_CONFIG_GLOBAL", ignoring}}},
      {"a system file read in place of the real one", {{"GIT_CONFIG_SYSTEM", ignoring}, {"GIT_CONFIG_NOSYSTEM", "0"}}},
      {"numbered pairs", {{"GIT_CONFIG_COUNT", "2"}, {"GIT_CONFIG_KEY_0", "core.excludesFile"},
                          {"GIT_CONFIG_VALUE_0", (tmp / "ignore-all").native()}, {"GIT_CONFIG_KEY_1", "include.path"},
                          {"GIT_CONFIG_VALUE_1", ignoring}}},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<ScopedEnv>> set;
    for (const auto& [name, value] : c.vars) set.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
    auto spec = exec::git(mine.path()).args({"status", "--porcelain", "--ignored"});
    EXPECT_EQ(run_ok(spec).stdout, "?? untracked.txt\n") << c.name;
    spec.program = "env";
    spec.arguments.clear();
    const auto env = run_ok(spec).stdout;
    for (auto name : {"GIT_CONFIG_GLOBAL=", "GIT_CONFIG_SYSTEM=", "GIT_CONFIG_NOSYSTEM="}) {
      EXPECT_EQ(env.find(name), std::string::npos) << c.name << ": " << name;
    }
  }
}

TEST(ExecGit, CallersOwnIndexFileApplies) {
  TempDir tmp;
  auto repo = testkit::GitRepo::init(tmp / "repo");
  repo.commit_file("a.txt", "a", "first");
  EXPECT_EQ(run_ok(exec::git(repo.path()).arg("ls-files")).stdout, "a.txt\n");
  auto spec = exec::git(repo.path()).arg("ls-files").env("GIT_INDEX_FILE", (tmp / "empty-index").native());
  EXPECT_EQ(run_ok(spec).stdout, "") << "a missing index file reads as empty";
}

TEST(ExecGit, NonAsciiNamesComeBackUnquoted) {
  TempDir tmp;
  auto repo = testkit::GitRepo::init(tmp / "dépôt");
  repo.write("café/naïve.txt", "x");
  auto out = run_ok(exec::git(repo.path()).args({"status", "--porcelain", "-uall"}));
  EXPECT_EQ(out.stdout, "?? café/naïve.txt\n");
  EXPECT_EQ(run_ok(exec::git(repo.path()).args({"rev-parse", "--show-toplevel"})).stdout,
            (tmp / "dépôt").native() + "\n");
}

TEST(ExecGit, MissingGitIsASpawnError) {
  TempDir empty;
  ScopedEnv path("PATH", empty.path().c_str());
  auto out = exec::git(empty.path()).arg("status").run(CancellationToken());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "failed to start `git`: No such file or directory (os error 2)");
}

TEST(ExecGit, CredentialsAreNeverAskedFor) {
  TempDir tmp;
  auto repo = testkit::GitRepo::init(tmp / "repo");
  // A helper that would answer with nothing makes git fall back to the terminal prompt.
  auto spec = exec::git(repo.path()).args({"credential", "fill"});
  spec.stdin = "protocol=https\nhost=example.invalid\n\n";
  spec.timeout = 20s;
  auto out = run_ok(spec);
  EXPECT_FALSE(out.timed_out);
  EXPECT_NE(out.code, 0);
  EXPECT_NE(out.stderr_lossy().find("terminal prompts disabled"), std::string::npos) << out.stderr_lossy();
}

// A launched program hands the user's request on (xdg-open starting a mail program): what it
// started lives on after it ends, outside the program's session, with none of its streams.
TEST(ExecLaunch, WhatTheProgramStartedLivesOnAndTheCodeIsGiven) {
  TempDir tmp;
  auto started = tmp / "started";
  auto spec = shell("sleep 60 & echo $! > \"$0\"; ls -l /proc/self/fd/ > \"$0.fds\"; exit 3").arg(started);
  auto out = exec::launch(spec, 20s);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, 3);
  pid_t child = pid_from(started);
  ASSERT_GT(child, 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(::kill(child, 0), 0) << "nothing was killed after the program ended";
  EXPECT_NE(::getsid(child), ::getsid(0)) << "a session of its own";
  auto fds = testkit::read_file(tmp / "started.fds");
  EXPECT_EQ(fds.find("pipe:"), std::string::npos) << fds;
  kill_started(child);
}

// One still running at the end of the wait is left running and reaped once it ends: no zombie.
TEST(ExecLaunch, AProgramStillRunningIsLeftAndReapedLater) {
  TempDir tmp;
  auto pid_file = tmp / "pid";
  auto out = exec::launch(shell("echo $$ > \"$0\"; exec sleep 60").arg(pid_file), 300ms);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, std::nullopt);
  pid_t pid = pid_from(pid_file);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), 0) << "not killed at the end of the wait";
  kill_started(pid);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !std::filesystem::exists("/proc/" + std::to_string(pid));
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "reaped in the background";
}

TEST(ExecLaunch, ASignalGivesNoCodeAndAMissingProgramIsASpawnError) {
  auto killed = exec::launch(shell("kill -9 $$"), 20s);
  ASSERT_TRUE(killed) << killed.error().message();
  EXPECT_EQ(*killed, std::nullopt);
  auto missing = exec::launch(CommandSpec("/nonexistent/xdg-open"), 1s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to start `/nonexistent/xdg-open`: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quorvel::core
