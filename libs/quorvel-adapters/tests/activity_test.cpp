#include "quorvel/adapters/activity.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>

#include "activity_fixture.h"
#include "quorvel/core/text.h"
#include "testkit.h"

namespace quorvel::adapters::activity {
namespace activity_test {

namespace fs = std::filesystem;
using core::AgentKind;
using core::OpenFiles;
using testing::live_session;
using testing::process;
using testing::table_of;
using testing::TestAdapter;

const AgentKind kCopilot = AgentKind::other("Copilot CLI");

class ActivityIndexTest : public ::testing::Test {
 protected:
  ActivityIndexTest() : context_(Context::for_home(home_.home())) {}

  TestAdapter& add(AgentKind agent) {
    adapters_.push_back(std::make_unique<TestAdapter>(std::move(agent)));
    return static_cast<TestAdapter&>(*adapters_.back());
  }
  ActivityIndex index(const core::ProcessTable& table) { return ActivityIndex::make(context_, adapters_, table); }

  // The kinds, pids and texts of the signals, for compact comparison.
  struct Brief {
    SignalKind kind;
    std::optional<std::uint32_t> pid;
    std::optional<AgentKind> agent;
    std::string detail;
    bool operator==(const Brief&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Brief& b) {
      return os << static_cast<int>(b.kind) << " " << b.pid.value_or(0) << " "
                << (b.agent ? b.agent->display_name() : "-") << " " << b.detail;
    }
  };
  static std::vector<Brief> brief(const std::vector<ActivitySignal>& signals) {
    std::vector<Brief> out;
    for (const ActivitySignal& s : signals) out.push_back({s.kind, s.pid, s.agent, s.detail});
    return out;
  }

  testkit::TempHome home_;
  Context context_;
  AdapterList adapters_;
};

TEST_F(ActivityIndexTest, SessionsAreCheckedListedOncePerPidAndOwnPathsOnlyWhileRunning) {
  fs::path data = home_.dir(".agent/sessions/a");
  fs::path linked = home_.root().symlink("linked-data", data);
  auto& claude = add(AgentKind::claude_code());
  claude.live = {live_session(AgentKind::claude_code(), 100, std::nullopt, 1'000),   // started 4 s later: running
                 live_session(AgentKind::claude_code(), 101, std::nullopt, 1'000),   // 6 s later: reused
                 live_session(AgentKind::claude_code(), 102, std::nullopt, 1'000)};  // not in the table: gone
  claude.owned = {{100, {linked, "/no/such/folder/../x"}}, {101, {"/never"}}, {102, {"/never"}}};
  auto& copilot = add(kCopilot);
  copilot.from_table = [](const core::ProcessTable&) {
    LiveSession dup = live_session(kCopilot, 100);
    dup.session_id = "from the table";
    // 101 is recorded in Claude Code's files, but that process is gone and a later one, which
    // Copilot recognises, took its pid: listed as the running session it is.
    return std::vector<LiveSession>{dup, live_session(kCopilot, 101), live_session(kCopilot, 103)};
  };
  copilot.owned = {{103, {"/copilot/103"}}};
  // Another agent of kind other, by another name: never asked for Copilot's sessions.
  auto& stranger = add(AgentKind::other("Stranger"));
  stranger.owned = {{103, {"/stranger/103"}}};

  auto p100 = process(100, 1), p101 = process(101, 1), p103 = process(103, 1);
  p100.started_at_ms = 5'000;
  p101.started_at_ms = 7'000;
  auto table = table_of({p100, p101, p103});
  auto idx = index(table);

  std::vector<std::pair<std::uint32_t, PidCheck>> checks;
  for (const VerifiedSession& v : idx.sessions()) checks.emplace_back(v.session.pid, v.check);
  EXPECT_EQ(checks, (std::vector<std::pair<std::uint32_t, PidCheck>>{
                        {100, PidCheck::running},
                        {101, PidCheck::reused},
                        {102, PidCheck::gone},
                        {101, PidCheck::running},
                        {103, PidCheck::running}}));
  EXPECT_EQ(idx.sessions()[0].session.agent, AgentKind::claude_code());
  EXPECT_EQ(idx.sessions()[0].session.session_id, std::nullopt);  // the adapter's own files win
  EXPECT_EQ(idx.sessions()[3].session.agent, kCopilot);
  EXPECT_EQ(idx.agent_of(101), kCopilot);

  std::vector<std::pair<fs::path, std::uint32_t>> paths;
  for (const SessionPath& e : idx.session_paths()) paths.emplace_back(e.path, e.session.pid);
  EXPECT_EQ(paths, (std::vector<std::pair<fs::path, std::uint32_t>>{
                       {fs::canonical(data), 100}, {"/no/such/folder/../x", 100}, {"/copilot/103", 103}}));
  EXPECT_EQ(stranger.paths_asked, 0);
  EXPECT_EQ(&idx.context(), &context_);
  EXPECT_EQ(&idx.table(), &table);
}

// A small world: a Claude Code session working in a project (pid 100, with a child 110), a
// Copilot CLI session in the home folder, one at the root, a reused and a gone session in the
// project, an unrelated tool, and this test's own process, all in or around the project.
class SignalsTest : public ActivityIndexTest {
 protected:
  SignalsTest() {
    project_ = fs::canonical(home_.dir("code/project"));
    sub_ = home_.dir("code/project/sub");
    data_ = home_.dir(".agent/sessions/s1");
    home_.root().symlink("project-link", project_);

    auto& claude = add(AgentKind::claude_code());
    // Recorded through a link: compared in its resolved form.
    claude.live = {live_session(AgentKind::claude_code(), 100, home_.root() / "project-link"),
                   live_session(AgentKind::claude_code(), 101, project_, 1'000),
                   live_session(AgentKind::claude_code(), 102, project_)};
    claude.owned = {{100, {data_}}};
    add(kCopilot).live = {live_session(kCopilot, 103, home_.home()), live_session(kCopilot, 104, "/")};

    auto agent = process(100, 1, "claude");
    agent.cwd = project_;
    agent.executable = "/opt/agent/bin/claude";
    auto child = process(110, 100, "node");
    child.cwd = sub_;
    auto tool = process(200, 1, "tool");
    tool.cwd = sub_;
    tool.executable = project_ / "bin/tool";
    auto reused = process(101, 1, "late");
    reused.started_at_ms = 9'000;
    auto self = process(static_cast<std::uint32_t>(::getpid()), 1, "self");
    self.cwd = sub_;
    self.executable = sub_ / "self";
    table_ = table_of({agent, child, tool, reused, self, process(103, 1, "copilot"), process(104, 1, "rooted")});
  }

  fs::path project_, sub_, data_;
  core::ProcessTable table_ = table_of({});
};

TEST_F(SignalsTest, SessionsInsideAndAboveThenProcessesInIdOrder) {
  auto idx = index(table_);
  std::string claude = "Claude Code";
  EXPECT_EQ(brief(idx.signals_for(sub_, OpenFiles::skip)),
            (std::vector<Brief>{
                {SignalKind::SessionInParent, 100, AgentKind::claude_code(),
                 claude + " session is working in parent folder " + project_.string()},
                {SignalKind::ProcessCwd, 110, AgentKind::claude_code(), "node (110) runs here"},
                {SignalKind::ProcessCwd, 200, std::nullopt, "tool (200) runs here"},
            }));
  EXPECT_EQ(brief(idx.signals_for(project_, OpenFiles::skip)),
            (std::vector<Brief>{
                {SignalKind::SessionInside, 100, AgentKind::claude_code(),
                 claude + " session is working in " + project_.string()},
                {SignalKind::ProcessCwd, 100, AgentKind::claude_code(), "claude (100) runs here"},
                {SignalKind::ProcessCwd, 110, AgentKind::claude_code(), "node (110) runs here"},
                {SignalKind::ProcessCwd, 200, std::nullopt, "tool (200) runs here"},
                {SignalKind::ProcessProgram, 200, std::nullopt, "tool (200) runs a program from here"},
            }));
  auto first = idx.signals_for(project_, OpenFiles::skip).front();
  EXPECT_EQ(first.process_name, std::nullopt);
  auto process_signal = idx.signals_for(project_, OpenFiles::skip)[1];
  EXPECT_EQ(process_signal.process_name, "claude");
}

TEST_F(SignalsTest, HomeAndRootSessionsHoldNoParentSignal) {
  auto idx = index(table_);
  // Copilot works in the home folder (and another session at "/"): neither makes a parent
  // signal for a folder in the home folder, but the home folder itself is theirs.
  for (const ActivitySignal& s : idx.signals_for(project_, OpenFiles::skip)) EXPECT_NE(s.agent, kCopilot) << s.detail;
  auto at_home = brief(idx.signals_for(home_.home(), OpenFiles::skip));
  ASSERT_GE(at_home.size(), 2u);
  EXPECT_EQ(at_home[0], (Brief{SignalKind::SessionInside, 100, AgentKind::claude_code(),
                               "Claude Code session is working in " + project_.string()}));
  EXPECT_EQ(at_home[1], (Brief{SignalKind::SessionInside, 103, kCopilot,
                               "Copilot CLI session is working in " + fs::canonical(home_.home()).string()}));
}

TEST_F(SignalsTest, SessionDataInEitherDirection) {
  auto idx = index(table_);
  std::string text = "holds data of the running Claude Code session in " + fs::canonical(data_).string();
  for (const fs::path& p : {data_.parent_path(), data_, data_ / "transcript.jsonl"}) {
    EXPECT_EQ(brief(idx.signals_for(p, OpenFiles::skip)),
              (std::vector<Brief>{{SignalKind::SessionData, 100, AgentKind::claude_code(), text}}))
        << p;
  }
  EXPECT_TRUE(idx.signals_for(home_.dir(".agent/other"), OpenFiles::skip).empty());
}

TEST_F(SignalsTest, MissingPathIsComparedWithoutDotDot) {
  auto idx = index(table_);
  fs::path missing = project_ / "gone" / ".." / "sub";
  ASSERT_FALSE(fs::exists(project_ / "gone"));
  EXPECT_EQ(brief(idx.signals_for(missing, OpenFiles::skip)), brief(idx.signals_for(sub_, OpenFiles::skip)));
  // A sibling whose name starts like the folder is not inside it.
  EXPECT_TRUE(idx.signals_for(home_ / "code/project-old/x", OpenFiles::skip).empty());
}

TEST_F(SignalsTest, AgentOfFollowsAncestorsToRunningSessionsOnly) {
  auto idx = index(table_);
  EXPECT_EQ(idx.agent_of(100), AgentKind::claude_code());
  EXPECT_EQ(idx.agent_of(110), AgentKind::claude_code());  // a child of the session's process
  EXPECT_EQ(idx.agent_of(103), kCopilot);
  EXPECT_EQ(idx.agent_of(200), std::nullopt);
  EXPECT_EQ(idx.agent_of(101), std::nullopt);  // the pid was reused
  EXPECT_EQ(idx.agent_of(102), std::nullopt);  // gone
  EXPECT_EQ(idx.agent_of(999), std::nullopt);  // not in the table
}

TEST_F(SignalsTest, NoSessionsNoProcessesNoSignals) {
  auto empty = table_of({});
  AdapterList none;
  auto idx = ActivityIndex::make(context_, none, empty);
  EXPECT_TRUE(idx.sessions().empty());
  EXPECT_TRUE(idx.signals_for(project_, OpenFiles::read).empty());
  EXPECT_TRUE(idx.signals_for("relative/path", OpenFiles::read).empty());
}

TEST_F(ActivityIndexTest, OddFolderNamesMatchByBytesAndShowAsValidText) {
  fs::path odd = home_.dir("code/line\nfeed-\xff");
  add(AgentKind::claude_code()).live = {live_session(AgentKind::claude_code(), 100, odd)};
  auto table = table_of({process(100, 1, "claude")});
  auto idx = index(table);
  auto signals = idx.signals_for(odd / "inner", OpenFiles::read);
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].kind, SignalKind::SessionInParent);
  EXPECT_TRUE(core::text::is_valid_utf8(signals[0].detail));
  EXPECT_NE(signals[0].detail.find("line\nfeed-\uFFFD"), std::string::npos) << signals[0].detail;
}

// The real adapter list over an empty home and this machine's processes: nothing works in a
// new folder, whatever else runs (an agent of this machine may work in a folder above it).
TEST_F(ActivityIndexTest, DefaultAdaptersOverAnEmptyHome) {
  AdapterList real = default_adapters();
  auto table = core::ProcessTable::snapshot(core::SnapshotOptions::defaults());
  auto idx = ActivityIndex::make(context_, real, table);
  fs::path folder = home_.dir("code/project");
  for (const ActivitySignal& s : idx.signals_for(folder, OpenFiles::read))
    EXPECT_EQ(s.kind, SignalKind::SessionInParent) << s.detail;
}

// A real stand-in child working in a temporary folder and holding a file there open; this test
// holds a file there open too, and is never named.
TEST_F(ActivityIndexTest, RealChildWorkingInAFolderWithAFileOpen) {
  testkit::StandinFolder standins({"qv-agent"});
  testkit::TempDir work("quorvel-activity");
  fs::path folder = fs::canonical(work.path());
  fs::path held = folder / "held.txt";
  fs::path program = standins.program("qv-agent");
  testing::Child child(program, folder, {{"STANDIN_HOLD", held.string()}});
  ASSERT_TRUE(testing::wait_until([&] {
    auto p = core::process::read(static_cast<std::int32_t>(child.pid()));
    return p && p->executable == program && std::ranges::count(core::process::open_paths(child.pid()), held) > 0;
  }));
  int mine = ::open((folder / "mine.txt").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(mine, 0);

  // An agent that recognises its process by name in the table.
  add(AgentKind::codex()).from_table = [](const core::ProcessTable& table) {
    std::vector<LiveSession> found;
    for (const auto& [pid, p] : table.processes()) {
      if (p.name == "qv-agent") found.push_back(live_session(AgentKind::codex(), pid, p.cwd));
    }
    return found;
  };
  auto table = core::ProcessTable::snapshot(core::SnapshotOptions::defaults());
  auto idx = index(table);
  std::uint32_t pid = child.pid();
  std::string who = "qv-agent (" + std::to_string(pid) + ")";
  const std::vector<Brief> with_files{
      {SignalKind::SessionInside, pid, AgentKind::codex(), "Codex session is working in " + folder.string()},
      {SignalKind::ProcessCwd, pid, AgentKind::codex(), who + " runs here"},
      {SignalKind::ProcessOpenFile, pid, AgentKind::codex(), who + " has " + held.string() + " open"},
  };
  EXPECT_EQ(brief(idx.signals_for(folder, OpenFiles::skip)),
            (std::vector<Brief>{with_files[0], with_files[1]}));

  // Every assessment worker asks at once; the open files are read once for all of them.
  std::vector<std::future<std::vector<ActivitySignal>>> answers;
  for (int i = 0; i < 8; ++i)
    answers.push_back(std::async(std::launch::async, [&] { return idx.signals_for(folder, OpenFiles::read); }));
  for (auto& answer : answers) EXPECT_EQ(brief(answer.get()), with_files);
  EXPECT_EQ(brief(idx.signals_for(held, OpenFiles::read)),
            (std::vector<Brief>{{SignalKind::SessionInParent, pid, AgentKind::codex(),
                                 "Codex session is working in parent folder " + folder.string()},
                                with_files[2]}));
  ::close(mine);
}

// A scan reads git in the worktrees it judges: the git it started is not someone at work there,
// while any other child of the program is.
TEST_F(ActivityIndexTest, TheGitThisProgramStartedHoldsNoFolder) {
  testkit::StandinFolder standins({"git", "qv-tool"});
  testkit::TempDir work("quorvel-activity");
  const fs::path folder = fs::canonical(work.path());
  testing::Child git(standins.program("git"), folder);
  testing::Child tool(standins.program("qv-tool"), folder);
  // A child caught after it moved into the folder and before it runs its program: still this
  // program's own file.
  const pid_t starting = ::fork();
  ASSERT_GE(starting, 0);
  if (starting == 0) {
    if (::chdir(folder.c_str()) == 0) ::pause();
    ::_exit(1);
  }
  struct Reaped {
    pid_t pid;
    ~Reaped() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaped{starting};
  ASSERT_TRUE(testing::wait_until([&] {
    auto a = core::process::read(static_cast<std::int32_t>(git.pid()));
    auto b = core::process::read(static_cast<std::int32_t>(tool.pid()));
    auto c = core::process::read(starting);
    return a && a->cwd == folder && a->name == "git" && b && b->cwd == folder && b->name == "qv-tool" && c &&
           c->cwd == folder;
  }));
  auto table = core::ProcessTable::snapshot(core::SnapshotOptions::defaults());
  auto idx = index(table);
  EXPECT_EQ(brief(idx.signals_for(folder, OpenFiles::read)),
            (std::vector<Brief>{{SignalKind::ProcessCwd, tool.pid(), std::nullopt,
                                 "qv-tool (" + std::to_string(tool.pid()) + ") runs here"}}));
}

// The same rule over records as a read of /proc may leave them: a child read as it runs git may
// show the name of the thread that started it beside git's program, or no program at all.
TEST_F(ActivityIndexTest, ChildrenOfThisProgramReadMidStartAreJudgedByNameOrProgram) {
  const auto self_pid = static_cast<std::uint32_t>(::getpid());
  const fs::path folder = home_.dir("code/app");
  auto self = process(self_pid, 1, "scan_tests");
  self.executable = "/opt/quorvel/bin/scan_tests";
  struct Case {
    const char* what;
    std::string name;
    std::optional<fs::path> executable;
    bool held;
  };
  const std::vector<Case> cases = {
      {"git read whole", "git", fs::path("/usr/bin/git"), false},
      {"git read after its name, before its program", "git-reader", fs::path("/usr/lib/git-core/git"), false},
      {"git whose program link could not be read", "git", std::nullopt, false},
      {"a child not yet running its program", "git-reader", self.executable, false},
      {"another program", "git-reader", fs::path("/opt/tools/qv-tool"), true},
      {"another program whose name starts like git's", "github", fs::path("/opt/tools/github"), true},
  };
  for (const Case& c : cases) {
    auto child = process(self_pid + 100000, self_pid, c.name);
    child.cwd = folder;
    child.executable = c.executable;
    auto table = table_of({self, child});
    auto idx = index(table);
    EXPECT_EQ(idx.signals_for(folder, OpenFiles::skip).size(), c.held ? 1u : 0u) << c.what;
  }
}

}  // namespace
}  // namespace quorvel::adapters::activity
