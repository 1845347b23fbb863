/*
 * Tests process inspection on two levels. Parsers and table queries get fixed text or hand-made
 * tables, so their answers can be worked out on paper; the live tests start real processes and
 * compare what is read about them with what was set up. Tests that use a Child call wait_ready
 * before they look, because until its exec the child still appears as the test program. Start
 * times run through many of the checks, since a process id alone may have been reused.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include "quorvel/core/process.h"
#include "quorvel/core/process_kernel.h"
#include "quorvel/core/time.h"
#include "testkit.h"

using namespace quorvel::core;
namespace fs = std::filesystem;
using quorvel::testkit::StandinFolder;
using quorvel::testkit::TempDir;

namespace process_test {

// A stand-in process started in a given working folder with given arguments, killed and reaped
// when the object goes away.
class Child {
 public:
  Child(const fs::path& program, const fs::path& cwd, const std::vector<std::string>& args,
        const std::vector<std::pair<std::string, std::string>>& env = {}) {
    // Built before the fork; the raw pointers handed to execv point into these strings. The
    // program's path comes first, so it also leads the arguments that a snapshot reports.
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      // The child leaves by _exit when a step fails, so it doesn't run the test program's exit
      // handlers or flush its copied buffers.
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      // A known set of descriptors: the standard streams on the null device and nothing else.
      int null = ::open("/dev/null", O_RDWR);
      // Descriptors 0 to 2 all become the null device, then everything from 3 up is closed. The
      // open-file tests depend on this: a held file comes fourth, after three /dev/null entries,
      // and nothing inherited appears.
      for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
      ::close_range(3, ~0u, 0);
      ::setenv("STANDIN_SLEEP_MS", "60000", 1);
      ::setenv("STANDIN_STDOUT", "", 1);
      // Applied last and with overwrite on, so a test's own entries win over the two settings
      // above.
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execv(program.c_str(), raw.data());
      ::_exit(127);
    }
  }
  ~Child() {
    // Both conditions guard the kill. After a failed fork pid_ is -1, and kill would take that as
    // every process it may signal; after wait_exit the id is free and may belong to another
    // process.
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      wait_exit();
    }
  }
  pid_t pid() const { return pid_; }
  // Waits until the process has exec'd the stand-in and, if given, holds `file` open.
  void wait_ready(const fs::path& program, const fs::path& file = {}) const {
    // Up to 500 tries with pauses of 10 ms, about five seconds. The executable's path shows that
    // the exec took place, the open file that the program got as far as opening it.
    for (int i = 0; i < 500; ++i) {
      auto p = process::read(pid_);
      bool execd = p && p->executable == program;
      bool holds = file.empty() || std::ranges::count(process::open_paths(pid_), file) > 0;
      if (execd && holds) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // FAIL returns from the function it stands in, so it needs one that returns void.
    FAIL() << "stand-in did not start";
  }
  int wait_exit() {
    // Blocks until the process ends, so something must have ended it or be about to. The result is
    // the raw wait status, to be taken apart with WIFSIGNALED and its relatives.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // From here the id is no longer this object's, and the destructor leaves it alone.
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

Process proc(std::uint32_t pid, std::uint32_t ppid) {
  Process p;
  p.pid = pid;
  p.ppid = ppid;
  return p;
}

ProcessTable table_of(std::initializer_list<Process> list) {
  std::map<std::uint32_t, Process> m;
  // The map orders by id whatever the order of the list, and emplace keeps the first of two
  // entries with one id.
  for (const auto& p : list) m.emplace(p.pid, p);
  return ProcessTable::from_processes(std::move(m), 1);
}

// Keeps the order of the query's result, because the tests check order as well as membership.
std::vector<std::uint32_t> ids(const std::vector<const Process*>& ps) {
  std::vector<std::uint32_t> out;
  for (const auto* p : ps) out.push_back(p->pid);
  return out;
}

}  // namespace
using namespace process_test;

TEST(LsofPorts, ParsesFieldOutput) {
  struct Case {
    const char* name;
    std::string output;
    ListeningPorts expected;
  };
  // A p line sets the process for the n lines after it, and the port is what follows the last
  // colon, so `[::1]:8080` and `*:8080` are one port. 70000 is above 65,535 and is dropped;
  // process 3 then has no port left and gets no entry.
  const Case cases[] = {
      {"ipv4 and ipv6 of one port count once, sorted",
       "p812\nn*:8080\nn[::1]:8080\nn127.0.0.1:3000\np90\nn*:22\n",
       {{90, {22}}, {812, {3000, 8080}}}},
      {"a p line that is not a number drops the n lines after it",
       "pabc\nn*:1\np7\nn*:2\np-1\nn*:3\n", {{7, {2}}}},
      {"carriage returns and a plus sign", "p+5\r\nn*:+443\r\n", {{5, {443}}}},
      {"n lines without a process, without a port or out of range are ignored",
       "n*:80\np3\nnlocalhost\nn*:70000\nn*:\nf12\n", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(process::parse_lsof_ports(c.output), c.expected) << c.name;
}

TEST(ProcFs, StatCountsFieldsFromTheLastParenthesis) {
  // After the name come the state, parent 10, group 11, session 12 and terminal 34816. The start
  // time is field 22 of the whole line and the resident pages field 24, so one field too many or
  // too few would shift both.
  std::string tail = " S 10 11 12 34816 0 0 0 0 0 0 0 0 0 0 20 0 1 0 98765 1000 42 0\n";
  auto s = process::procfs::parse_stat("77 (a) (b c)" + tail);
  ASSERT_TRUE(s);
  // The name runs from the first opening to the last closing parenthesis. Ending it at the first
  // closing one would give "a" and misplace the fields after it.
  EXPECT_EQ(s->comm, "a) (b c");
  EXPECT_EQ(s->ppid, 10u);
  EXPECT_EQ(s->pgid, 11u);
  EXPECT_EQ(s->tty_nr, 34816);
  EXPECT_EQ(s->start_ticks, 98765u);
  EXPECT_EQ(s->rss_pages, 42);
  // A line that stops early gives no result, not one with the rest left at zero.
  EXPECT_FALSE(process::procfs::parse_stat("77 (a) S 10 11"));
  EXPECT_FALSE(process::procfs::parse_stat("no parentheses"));
}

TEST(ProcFs, NetTcpKeepsListeningSocketsOnly) {
  // State 0A is a listening socket, 01 an established connection. Ports are hexadecimal: 1F90 is
  // 8080 and 0016 is 22. Row 2 has shorter columns, so the inode has to be found as the tenth
  // field, not at a fixed position. Row 3 listens on port 80 but has inode 0 and is left out.
  std::string text =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 5551 1 0\n"
      "   1: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 5552 1 0\n"
      "   2: 00000000000000000000000000000000:0016 00000000000000000000000000000000:0000 0A 0:0 0:0 0 0 0 5553\n"
      "   3: 0100007F:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 0 1 0\n";
  using Pairs = std::vector<std::pair<std::uint64_t, std::uint16_t>>;
  EXPECT_EQ(process::procfs::parse_net_tcp(text), (Pairs{{5551, 8080}, {5553, 22}}));
}

TEST(ProcessTableQueries, DescendantsStopAtSelfParentAndNeverListTheRoot) {
  // Process 1 is its own parent, which must not make it its own descendant. From 1 the result goes
  // level by level: 10 and 20, then 11 and 12, then 13.
  auto t = table_of({proc(1, 1), proc(10, 1), proc(11, 10), proc(12, 10), proc(13, 12), proc(20, 1)});
  EXPECT_EQ(ids(t.descendants(10)), (std::vector<std::uint32_t>{11, 12, 13}));
  EXPECT_EQ(ids(t.descendants(1)), (std::vector<std::uint32_t>{10, 20, 11, 12, 13}));
  EXPECT_TRUE(t.descendants(13).empty());
  // A cycle through the root (a reused id as a parent) still ends and leaves the root out.
  auto cyc = table_of({proc(5, 6), proc(6, 5)});
  EXPECT_EQ(ids(cyc.descendants(5)), (std::vector<std::uint32_t>{6}));
}

TEST(ProcessTableQueries, AncestorsNearestFirstAndEndWhereTheTableEnds) {
  auto t = table_of({proc(1, 1), proc(10, 1), proc(11, 10), proc(30, 99)});
  // 11 leads to 10 and 10 to 1, which names itself as parent and so ends the walk.
  EXPECT_EQ(ids(t.ancestors(11)), (std::vector<std::uint32_t>{10, 1}));
  EXPECT_TRUE(t.ancestors(30).empty());  // parent not in the table
  EXPECT_TRUE(t.ancestors(99).empty());  // not in the table itself
  // 5 leads to 6, 6 to 7 and 7 back to 5. The walk stops there without listing its starting point.
  auto cyc = table_of({proc(5, 6), proc(6, 7), proc(7, 5)});
  EXPECT_EQ(ids(cyc.ancestors(5)), (std::vector<std::uint32_t>{6, 7}));
}

TEST(ProcessTableQueries, CheckPidToleratesFiveSecondsOfLateStart) {
  Process p = proc(40, 1);
  p.started_at_ms = 100'000;
  auto t = table_of({p});
  struct Case {
    std::optional<std::int64_t> given;
    std::optional<bool> expected;
  };
  // True means that the process started more than 5,000 ms after the given time. INT64_MIN is an
  // edge of its own: 100,000 minus that value doesn't fit in a signed 64-bit number, yet the
  // answer must still be true.
  const Case cases[] = {
      {95'000, false},  // started 5,000 ms after: same process
      {94'999, true},   // 5,001 ms after: the id was reused
      {110'000, false}, // started 10 s earlier: not taken as reuse
      {std::nullopt, false},
      {INT64_MIN, true},
  };
  for (const auto& c : cases) EXPECT_EQ(t.check_pid(40, c.given), c.expected) << c.given.value_or(-1);
  // An id that is not in the table gives no answer, which is different from false.
  EXPECT_EQ(t.check_pid(41, 100'000), std::nullopt);
}

TEST(ProcessTableQueries, UsingComparesWholeComponents) {
  // "/work/project" begins with the characters of "/work/proj" but is another folder, so process 3
  // counts for its program alone. The trailing slash of process 2 makes no difference. Results
  // come by id, though 3 is listed first, and within one process the folder comes before the
  // program.
  Process a = proc(3, 1);
  a.cwd = "/work/project";
  a.executable = "/work/proj/bin/tool";
  Process b = proc(2, 1);
  b.cwd = "/work/proj/";
  Process c = proc(4, 1);
  c.cwd = "/work/proj/sub";
  c.executable = "/work/proj/sub/run";
  auto t = table_of({a, b, c});
  using K = ProcessUse::Kind;
  EXPECT_EQ(t.using_path("/work/proj", OpenFiles::skip),
            (std::vector<ProcessUse>{{2, K::Cwd, {}}, {3, K::Executable, {}}, {4, K::Cwd, {}}, {4, K::Executable, {}}}));
  EXPECT_EQ(t.using_path("/work/proj/", OpenFiles::skip).size(), 4u);
  EXPECT_TRUE(t.using_path("/work/pro", OpenFiles::skip).empty());
}

class LiveProcess : public ::testing::Test {
 protected:
  LiveProcess() : standins({"qv-agent", "quorvel-long-agent-name", "odd) (name"}) {}
  StandinFolder standins;
  TempDir work{"quorvel-proc"};
  // The system reports working folders with symlinks resolved, so the expected paths must be
  // resolved too or they could compare unequal.
  fs::path cwd() const { return fs::canonical(work.path()); }
};

TEST_F(LiveProcess, SnapshotReadsArgumentsFolderAndHeldFile) {
  fs::path held = cwd() / "held.txt";
  auto program = standins.program("qv-agent");
  std::int64_t before = time::now_ms();
  // The argument with a blank must stay in one piece, and the empty one at the end must not get
  // lost.
  Child child(program, cwd(), {"--alpha", "b c", ""}, {{"STANDIN_HOLD", held.string()}});
  child.wait_ready(program, held);

  auto options = SnapshotOptions::defaults();
  EXPECT_EQ(options.uid, process::current_uid());
  EXPECT_EQ(SnapshotOptions{}.uid, options.uid);
  options.with_args = true;
  auto table = ProcessTable::snapshot(options);
  const Process* p = table.get(child.pid());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->name, "qv-agent");
  EXPECT_EQ(p->args, (std::vector<std::string>{program.string(), "--alpha", "b c", ""}));
  EXPECT_EQ(p->cwd, cwd());
  EXPECT_EQ(p->executable, program);
  EXPECT_EQ(p->ppid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(p->pgid, static_cast<std::uint32_t>(::getpgrp()));
  EXPECT_EQ(p->uid, process::current_uid());
  EXPECT_TRUE(p->resident_bytes && *p->resident_bytes > 0);
  // Boot time and ticks are coarse (whole seconds, 10 ms); the start lies within that of the fork.
  EXPECT_GE(p->started_at_ms, before - 1'100);
  EXPECT_LE(p->started_at_ms, time::now_ms() + 1'100);
  EXPECT_GE(table.taken_at_ms(), p->started_at_ms - 1'100);
  for (const auto& [pid, q] : table.processes()) EXPECT_EQ(q.uid, process::current_uid());

  using K = ProcessUse::Kind;
  EXPECT_EQ(table.using_path(cwd(), OpenFiles::read),
            (std::vector<ProcessUse>{{p->pid, K::Cwd, {}}, {p->pid, K::OpenFile, held}}));
  EXPECT_EQ(table.using_path(cwd(), OpenFiles::skip), (std::vector<ProcessUse>{{p->pid, K::Cwd, {}}}));
  EXPECT_EQ(table.using_path(standins.path(), OpenFiles::skip),
            (std::vector<ProcessUse>{{p->pid, K::Executable, {}}}));

  const auto& index = table.open_files();
  auto it = std::ranges::find_if(index, [&](const auto& e) { return e.first == p->pid; });
  ASSERT_NE(it, index.end());
  EXPECT_EQ(it->second, (std::vector<fs::path>{"/dev/null", "/dev/null", "/dev/null", held}));
  // The same address both times: the table hands out one stored index and doesn't build another.
  EXPECT_EQ(&table.open_files(), &index);

  auto me = static_cast<std::uint32_t>(::getpid());
  // The test forked the child, so it is the nearest ancestor; it runs as the same user, so the
  // default snapshot holds it.
  EXPECT_EQ(table.ancestors(p->pid).front()->pid, me);
  EXPECT_EQ(std::ranges::count(ids(table.descendants(me)), p->pid), 1);
  EXPECT_EQ(table.check_pid(p->pid, p->started_at_ms), false);
  EXPECT_EQ(table.check_pid(p->pid, p->started_at_ms - 5'001), true);

  auto plain = ProcessTable::snapshot(SnapshotOptions::defaults());
  ASSERT_NE(plain.get(child.pid()), nullptr);
  EXPECT_TRUE(plain.get(child.pid())->args.empty());
}

// What a table taken a moment ago misses: a program started since in the folder, with the file
// it holds open there, and a process the table knew that moved its working folder there since.
// A program started elsewhere is no use of the folder.
TEST_F(LiveProcess, LookAgainFindsWhatStartedOrMovedInSinceTheTable) {
  const fs::path inside = cwd() / "item";
  const fs::path elsewhere = cwd() / "elsewhere";
  fs::create_directories(inside / "deep");
  fs::create_directories(elsewhere);
  auto program = standins.program("qv-agent");
  Child known(program, elsewhere, {});
  known.wait_ready(program);
  const auto table = ProcessTable::snapshot(SnapshotOptions::defaults());
  ASSERT_NE(table.get(known.pid()), nullptr);
  // Nothing has changed yet: `known` runs elsewhere and the test has not moved. What the second
  // look finds is therefore due to the steps below.
  EXPECT_TRUE(table.look_again(inside).uses.empty());

  const fs::path held = inside / "deep/held.txt";
  Child started(program, inside / "deep", {}, {{"STANDIN_HOLD", held.string()}});
  started.wait_ready(program, held);
  Child away(program, elsewhere, {});
  away.wait_ready(program);
  // The table's own process moves in: this test's, which the table holds too.
  const fs::path was = fs::current_path();
  fs::current_path(inside);
  const FreshLook fresh = table.look_again(inside);
  // The working folder belongs to the whole test program, so it is put back before an assertion
  // can leave the test early.
  fs::current_path(was);

  using K = ProcessUse::Kind;
  const auto me = static_cast<std::uint32_t>(::getpid());
  const auto pid = static_cast<std::uint32_t>(started.pid());
  std::vector<ProcessUse> expected{{me, K::Cwd, {}}, {pid, K::Cwd, {}}, {pid, K::OpenFile, held}};
  // Process ids wrap around, so the child's may be lower than the test's own; the expected order
  // is settled by id.
  std::sort(expected.begin(), expected.end(), [](const ProcessUse& a, const ProcessUse& b) { return a.pid < b.pid; });
  EXPECT_EQ(fresh.uses, expected);
  ASSERT_TRUE(fresh.started.contains(pid));
  EXPECT_EQ(fresh.started.at(pid).name, "qv-agent");
  // `away` started after the table was taken but uses nothing in the folder, so it appears in
  // `started` and not in `uses`.
  EXPECT_TRUE(fresh.started.contains(static_cast<std::uint32_t>(away.pid())));
  EXPECT_FALSE(fresh.started.contains(static_cast<std::uint32_t>(known.pid())));
}

TEST_F(LiveProcess, ReadIsRunningAndOpenPathsOfOneProcess) {
  auto program = standins.program("qv-agent");
  fs::path held = cwd() / "h";
  Child child(program, cwd(), {"x"}, {{"STANDIN_HOLD", held.string()}});
  child.wait_ready(program, held);
  auto p = process::read(child.pid());
  ASSERT_TRUE(p);
  // The child was given an argument, but reading a single process doesn't fetch arguments.
  EXPECT_TRUE(p->args.empty());
  EXPECT_EQ(p->cwd, cwd());
  // The start time is the same on every read: the tolerance below depends on it.
  EXPECT_EQ(process::read(child.pid())->started_at_ms, p->started_at_ms);
  // The tolerance goes both ways here: 5,000 ms off in either direction is accepted, 5,001 is not.
  // check_pid differs, as it doesn't take an earlier start as reuse.
  EXPECT_TRUE(process::is_running(child.pid(), p->started_at_ms + 5'000));
  EXPECT_TRUE(process::is_running(child.pid(), p->started_at_ms - 5'000));
  EXPECT_FALSE(process::is_running(child.pid(), p->started_at_ms + 5'001));
  EXPECT_FALSE(process::is_running(child.pid(), p->started_at_ms - 5'001));
  EXPECT_EQ(process::open_paths(child.pid()), (std::vector<fs::path>{"/dev/null", "/dev/null", "/dev/null", held}));
  EXPECT_FALSE(process::read(-1));
  EXPECT_FALSE(process::is_running(-1, p->started_at_ms));
  EXPECT_TRUE(process::open_paths(-5).empty());

  ::kill(child.pid(), SIGKILL);
  // An ended process keeps its /proc folder until it is reaped, so the checks that it is gone come
  // after the wait.
  child.wait_exit();
  EXPECT_FALSE(process::read(child.pid()));
  EXPECT_FALSE(process::is_running(child.pid(), p->started_at_ms));
}

TEST_F(LiveProcess, NamesLongerThanTheKernelKeepsAndWithParentheses) {
  // The kernel's short name holds 15 characters, so taken from there the first would read
  // "quorvel-long-ag". The second contains the very characters that mark off the name in a stat
  // line.
  for (const char* name : {"quorvel-long-agent-name", "odd) (name"}) {
    auto program = standins.program(name);
    Child child(program, cwd(), {});
    child.wait_ready(program);
    auto p = process::read(child.pid());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, name);
  }
}

TEST_F(LiveProcess, DeletedWorkingFolderIsNoFolder) {
  auto program = standins.program("qv-agent");
  fs::path gone = work.dir("gone");
  Child child(program, gone, {});
  child.wait_ready(program);
  // Shows that the folder is reported while it exists; canonical also needs it to be there still.
  ASSERT_EQ(process::read(child.pid())->cwd, fs::canonical(gone));
  fs::remove(gone);
  auto p = process::read(child.pid());
  ASSERT_TRUE(p);
  // For a removed folder the kernel gives the old path with a deleted mark. That text must not
  // pass for a path, while the process itself is still found.
  EXPECT_EQ(p->cwd, std::nullopt);
}

TEST_F(LiveProcess, RequestQuitSignalsOnlyTheProcessItWasMeantFor) {
  struct Refused {
    std::int32_t pid;
    int err;
  };
  // To kill, -1 means every process the caller may signal and 0 its own group, so these must be
  // refused before a signal goes out, or the test would hit itself. Process 1 is refused as well.
  for (auto r : {Refused{-1, ESRCH}, Refused{0, EPERM}, Refused{1, EPERM}}) {
    auto res = process::request_quit(r.pid);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().os_error(), r.err) << r.pid;
  }

  auto program = standins.program("qv-agent");
  Child child(program, cwd(), {});
  child.wait_ready(program);
  auto start = process::read(child.pid())->started_at_ms;

  // A start time that doesn't match stands for a process that has gone and whose id was reused.
  auto reused = process::request_quit(child.pid(), start - 10'000);
  ASSERT_FALSE(reused);
  EXPECT_EQ(reused.error().os_error(), ESRCH);
  // The refusal must be without effect: the given start is 10,000 ms off, beyond the tolerance,
  // and the child runs on.
  EXPECT_TRUE(process::is_running(child.pid(), start));

  ASSERT_TRUE(process::request_quit(child.pid(), start));
  // The status shows which signal ended the child. The wait also reaps it, so the request below
  // meets an id without a process.
  int status = child.wait_exit();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  auto after = process::request_quit(child.pid(), start);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().os_error(), ESRCH);
}

TEST(ListeningPorts, FindsThisProcessListeningSocket) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0 from the zeroed structure, so the kernel picks a free one at bind;
  // getsockname then tells which.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(s, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  std::uint16_t port = ntohs(addr.sin_port);

  auto ports = process::listening_ports(CancellationToken());
  auto me = static_cast<std::uint32_t>(::getpid());
  ASSERT_TRUE(ports.count(me));
  EXPECT_EQ(std::ranges::count(ports[me], port), 1);
  EXPECT_TRUE(std::ranges::is_sorted(ports[me]));

  CancellationToken cancelled;
  // Cancelled before the call, so the result is empty although the socket is still listening.
  cancelled.cancel();
  EXPECT_TRUE(process::listening_ports(cancelled).empty());
  ::close(s);
}

TEST(ProcessSnapshot, KeepsOnlyTheProcessesOfTheUserAsked) {
  // As root the child becomes "nobody", so the default snapshot (root's own) must leave it out.
  const bool root = ::geteuid() == 0;
  // Without root the child can't change its user, so `other` is the current user and the wait
  // below ends as soon as the child can be read.
  const std::uint32_t other = root ? 65534u : process::current_uid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first: once the user id is given up, the process no longer has the right to
    // change its group.
    if (root && (::setresgid(other, other, other) != 0 || ::setresuid(other, other, other) != 0)) ::_exit(125);
    while (true) ::pause();
  }
  ASSERT_GT(pid, 0);
  bool changed = false;
  // The child changes its ids in its own time, so a snapshot right after the fork could still show
  // the old user.
  for (int i = 0; i < 500 && !changed; ++i) {
    auto p = process::read(pid);
    changed = p && p->uid == other;
    if (!changed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto has_child = [&](std::optional<std::uint32_t> uid) {
    return ProcessTable::snapshot(SnapshotOptions{uid, false}).get(static_cast<std::uint32_t>(pid)) != nullptr;
  };
  // EXPECT and not ASSERT from here on: the child pauses without end, so the test has to reach the
  // kill and the wait at the bottom.
  EXPECT_TRUE(changed);
  EXPECT_TRUE(has_child(other));
  EXPECT_FALSE(has_child(other + 1));
  // Without a uid the snapshot takes the processes of every user.
  EXPECT_TRUE(has_child(std::nullopt));
  if (root) {
    EXPECT_FALSE(has_child(process::current_uid()));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// A process of another user is alive: asking it to quit is refused with EPERM, not reported as
// gone because the check of its start time could not signal it either.
TEST_F(LiveProcess, RequestQuitOfAnotherUsersProcessIsNotPermitted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
  auto program = standins.program("qv-agent");
  Child target(program, cwd(), {});
  target.wait_ready(program);
  auto start = process::read(target.pid())->started_at_ms;
  pid_t asker = ::fork();
  if (asker == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(125);
    // Assertions in a forked child don't reach the parent's results, so the verdict travels in the
    // exit status. 124 means that a request went through, 125 that the ids could not be changed,
    // and 3 that both errors were wrong.
    auto with_start = process::request_quit(target.pid(), start);
    auto without = process::request_quit(target.pid());
    ::_exit(with_start || without ? 124 : (with_start.error().os_error() == EPERM ? 0 : 1) +
                                              (without.error().os_error() == EPERM ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(asker, &status, 0), asker);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // 1: the start-time path said ESRCH; 2: the plain one did
  EXPECT_TRUE(process::is_running(target.pid(), start));
}

// Neither a child that ended but was not reaped nor a thread's id is a live process: /proc has a
// folder for both, and a zombie keeps its id and start time until its parent reaps it.
TEST(ProcessLiveness, ZombiesAndThreadIdsAreNoProcesses) {
  pid_t zombie = ::fork();
  // GE and not GT, because the child passes this line too, with 0, before it exits.
  ASSERT_GE(zombie, 0);
  if (zombie == 0) ::_exit(0);
  // Wait for it to end without reaping it.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
  {
    std::string stat = quorvel::testkit::read_file("/proc/" + std::to_string(zombie) + "/stat");
    auto parsed = process::procfs::parse_stat(stat);
    ASSERT_TRUE(parsed);
    // Z is the state field right after the name. It confirms that the checks below have a zombie
    // to look at.
    ASSERT_NE(stat.find(") Z "), std::string::npos) << stat;
  }

  std::promise<pid_t> tid_promise;
  std::promise<void> release;
  // The thread hands out its id and then blocks until `release` is set, so the id stays in use
  // during the checks.
  std::thread thread([&] {
    tid_promise.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
    release.get_future().wait();
  });
  const pid_t tid = tid_promise.get_future().get();
  // The main thread's id equals the process id, so the test needs that of another thread.
  ASSERT_NE(tid, ::getpid());
  ASSERT_TRUE(fs::exists("/proc/" + std::to_string(tid)));

  auto me = process::read(::getpid());
  ASSERT_TRUE(me) << "this process itself stays readable";
  // Used for both ids below. It lies within the 5,000 ms tolerance of each, so a mismatch in start
  // time can't be what makes is_running say no.
  const std::int64_t start = me->started_at_ms;
  // No user filter, so an id missing from this table was not left out because of its owner.
  auto table = ProcessTable::snapshot(SnapshotOptions{std::nullopt, true});
  ASSERT_NE(table.get(static_cast<std::uint32_t>(::getpid())), nullptr);
  for (pid_t id : {zombie, tid}) {
    SCOPED_TRACE(id == zombie ? "zombie" : "thread");
    EXPECT_FALSE(process::read(id));
    // The thread started with this process; the zombie within a second of it.
    EXPECT_FALSE(process::is_running(id, start));
    EXPECT_EQ(table.get(static_cast<std::uint32_t>(id)), nullptr);
    EXPECT_EQ(table.check_pid(static_cast<std::uint32_t>(id), start), std::nullopt);
    EXPECT_EQ(std::ranges::count(ids(table.descendants(static_cast<std::uint32_t>(::getpid()))),
                                 static_cast<std::uint32_t>(id)),
              0);
  }

  // Has to come before the join, which would otherwise wait for a thread that is itself waiting.
  release.set_value();
  thread.join();
  int status = 0;
  ASSERT_EQ(::waitpid(zombie, &status, 0), zombie);
}

// A table reads each process's open files once: every `using_path` of the table answers from
// the same reading, even after the process let go of the file (here: ended).
TEST_F(LiveProcess, UsingReadsOpenFilesOncePerTable) {
  fs::path held = cwd() / "held.txt";
  auto program = standins.program("qv-agent");
  Child child(program, cwd(), {}, {{"STANDIN_HOLD", held.string()}});
  child.wait_ready(program, held);
  auto table = ProcessTable::snapshot(SnapshotOptions::defaults());
  const auto pid = static_cast<std::uint32_t>(child.pid());
  using K = ProcessUse::Kind;
  const std::vector<ProcessUse> expected{{pid, K::Cwd, {}}, {pid, K::OpenFile, held}};
  // This call has to come before the kill: it makes sure that the open files were read while the
  // process still held one.
  EXPECT_EQ(table.using_path(cwd(), OpenFiles::read), expected);

  ::kill(child.pid(), SIGKILL);
  child.wait_exit();
  EXPECT_FALSE(process::read(child.pid()));
  EXPECT_EQ(table.using_path(cwd(), OpenFiles::read), expected);
  // The path asked about may be the file itself. The working folder is not listed this time, since
  // it lies above the file and not within it.
  EXPECT_EQ(table.using_path(held, OpenFiles::read), (std::vector<ProcessUse>{{pid, K::OpenFile, held}}));
  EXPECT_TRUE(table.using_path(cwd() / "other", OpenFiles::read).empty());
}
