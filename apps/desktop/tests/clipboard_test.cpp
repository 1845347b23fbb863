// The clipboard: which program gets the text and with what environment, the size limits, the
// failures of a program that exits badly, stops reading or never ends (each answered, none left
// running), and one real round trip through xclip on a virtual display.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_command.h"
#include "quorvel/core/exec.h"
#include "system_desk.h"
#include "testkit.h"

extern char** environ;

namespace quorvel::desktop::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using systemtest::Desk;

// `n` bytes of valid UTF-8 text: two-byte letters, line feeds and a final ASCII letter when `n`
// is odd.
std::string text_of(std::size_t n) {
  std::string out;
  while (out.size() + 2 <= n) out += out.size() % 64 == 0 ? "\n\n" : "\xC3\xA9";
  if (out.size() < n) out += 'x';
  return out;
}

// The names of the children of this process still in the process table (zombies too).
std::vector<std::string> children() {
  std::vector<std::string> out;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const auto close = stat.rfind(')');
    const auto open = stat.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    // After the name: state, then the parent's id.
    std::istringstream rest(stat.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == self) out.push_back(stat.substr(open + 1, close - open - 1));
  }
  return out;
}

bool runs_a_clipboard_program() {
  for (const auto& name : children()) {
    if (name == "xclip" || name == "wl-copy") return true;
  }
  return false;
}

// Clipboard programs in a temporary folder: recording scripts (the input's bytes, the arguments
// and LANG go to files) and the test kit's stand-in for the ones that fail or hang.
class ClipboardTest : public ::testing::Test {
 protected:
  ClipboardTest() {
    for (const char* name : {"xclip", "wl-copy"}) {
      const fs::path script = scripts_ / name;
      testkit::write_file(script, "#!/bin/sh\ncat > '" + (dir_ / "input").native() + "'\nprintf '%s|%s|%s' \"$0\" \"$*\" \"$LANG\" > '" +
                                      (dir_ / "call").native() + "'\n");
      fs::permissions(script, fs::perms::owner_all);
    }
    recording_.wl_copy = scripts_ / "wl-copy";
    recording_.xclip = scripts_ / "xclip";
    standin_.wl_copy = standins_.program("wl-copy");
    standin_.xclip = standins_.program("xclip");
  }

  // The program's call as the script saw it: "program|arguments|LANG".
  std::string call() const { return fs::exists(dir_ / "call") ? testkit::read_file(dir_ / "call") : std::string(); }
  std::string input() const { return testkit::read_file(dir_ / "input"); }

  testkit::TempDir dir_;
  fs::path scripts_ = dir_.dir("scripts");
  testkit::StandinFolder standins_{{"xclip", "wl-copy"}};
  SystemPrograms recording_;
  SystemPrograms standin_;
  testkit::ScopedEnv no_wayland_{"WAYLAND_DISPLAY", nullptr};
  testkit::ScopedEnv lang_{"LANG", "C"};
};

TEST_F(ClipboardTest, TheTextReachesXclipWithItsBytesUnchangedAndAUtf8Lang) {
  SystemSeams seams;
  seams.programs = recording_;
  Desk desk(seams);
  const std::string text = text_of(kMaxClipboardBytes);
  EXPECT_EQ(desk.call("copy_text", R"({"text":)" + core::json_quote(text) + "}").value(), "null");
  EXPECT_EQ(call(), recording_.xclip.native() + "|-selection clipboard|en_US.UTF-8");
  EXPECT_EQ(input(), text);
}

TEST_F(ClipboardTest, AWaylandSessionUsesWlCopy) {
  testkit::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
  ASSERT_TRUE(write_clipboard("tab\there\n", recording_, 10s));
  EXPECT_EQ(call(), recording_.wl_copy.native() + "||en_US.UTF-8");
  EXPECT_EQ(input(), "tab\there\n");
}

TEST_F(ClipboardTest, AnEmptyOrTooLongTextIsRefusedBeforeAnythingRuns) {
  SystemSeams seams;
  seams.programs = recording_;
  Desk desk(seams);
  for (std::size_t n : {std::size_t{0}, kMaxClipboardBytes + 1}) {
    auto reply = desk.call("copy_text", R"({"text":)" + core::json_quote(text_of(n)) + "}");
    ASSERT_FALSE(reply) << n;
    EXPECT_EQ(reply.error(), "Nothing to copy, or too much.") << n;
  }
  EXPECT_EQ(call(), "");
}

TEST_F(ClipboardTest, AProgramThatFailsOrIsMissingIsReported) {
  SystemSeams seams;
  seams.programs = standin_;
  Desk desk(seams);
  {
    testkit::ScopedEnv exit("STANDIN_EXIT", "1");
    auto reply = desk.call("copy_text", R"({"text":"x"})");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Could not copy.");
  }
  SystemPrograms missing;
  missing.xclip = dir_ / "nowhere/xclip";
  auto written = write_clipboard("x", missing, 10s);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(runs_a_clipboard_program());
}

// Before, a program that never ended held a blocking thread and the command never answered.
TEST_F(ClipboardTest, AProgramStillRunningAfterItsInputClosedIsKilledAndReaped) {
  testkit::ScopedEnv sleep("STANDIN_SLEEP_MS", "600000");
  SystemSeams seams;
  seams.programs = standin_;
  seams.clipboard_timeout = 200ms;
  Desk desk(seams);
  auto reply = desk.call("copy_text", R"({"text":)" + core::json_quote(text_of(kMaxClipboardBytes)) + "}");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Could not copy.");
  EXPECT_FALSE(runs_a_clipboard_program());
}

// Before, a failed write left the program unwaited for.
TEST_F(ClipboardTest, AProgramThatStopsReadingIsKilledAndReaped) {
  const std::string large = text_of(4 << 20);
  // Ends without reading: the write fails with the system's text.
  auto ended = write_clipboard(large, standin_, 30s);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "Broken pipe (os error 32)");
  EXPECT_FALSE(runs_a_clipboard_program());
  // Neither reads nor ends: the write runs out of time.
  testkit::ScopedEnv sleep("STANDIN_SLEEP_MS", "600000");
  auto hung = write_clipboard(large, standin_, 200ms);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), "Could not copy.");
  EXPECT_FALSE(runs_a_clipboard_program());
}

// A virtual X display for the length of a test; `display` is empty when none could be started.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    core::Fd read_end(fds[0]), write_end(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 3);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "64x64x24"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return;
    write_end.reset();
    display_ = ":" + read_line(read_end.get());
    if (display_ == ":") display_.clear();
  }
  ~VirtualDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& display() const { return display_; }

 private:
  // The display number the server writes once it listens; empty when it ends first.
  static std::string read_line(int fd) {
    std::string out;
    char c;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 60'000) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') out += c;
    return out;
  }

  pid_t pid_ = -1;
  std::string display_;
};

TEST(Clipboard, ARealXclipHoldsTheTextForTheNextPaste) {
  if (!fs::exists("/usr/bin/xclip")) GTEST_SKIP() << "xclip is not installed";
  VirtualDisplay x;
  if (x.display().empty()) GTEST_SKIP() << "no virtual display could be started";
  testkit::ScopedEnv display("DISPLAY", x.display().c_str());
  testkit::ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
  const std::string text = "caf\xC3\xA9 \xE2\x9C\x93\nsecond line\t$(not run)\n";
  ASSERT_TRUE(write_clipboard(text, SystemPrograms{}, 10s));
  auto pasted = testkit::run_fixture(
      core::CommandSpec("/usr/bin/xclip").args({"-selection", "clipboard", "-o", "-t", "UTF8_STRING"}));
  ASSERT_TRUE(pasted) << pasted.error().message();
  EXPECT_TRUE(pasted->succeeded()) << pasted->stderr_lossy();
  EXPECT_EQ(pasted->stdout, text);
}

}  // namespace
}  // namespace quorvel::desktop::commands
