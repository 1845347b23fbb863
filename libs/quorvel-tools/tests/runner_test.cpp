// The tool runner with real stand-in processes, the program lookup in a temporary system root,
// measuring, reading tool sizes, and the assessment of tool items.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "quorvel/core/size.h"
#include "quorvel/tools/ollama.h"
#include "quorvel/tools/runner.h"
#include "tools_fixture.h"

namespace quorvel::tools {
namespace runner_test {

using test::ScopedEnv;
using test::ToolRoot;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ToolRunTest : public ::testing::Test {
 protected:
  ToolRoot root;
  fs::path tool = root.standin("tool");
  core::CancellationToken token;
};

// A rule holds the program, its arguments, the exit status, standard output and standard error, in
// that order.
TEST_F(ToolRunTest, OutputOnlyForStatusZero) {
  root.rule({"tool", "ok", "0", "fine\\n", "noise"});
  root.rule({"tool", "fail", "1", "printed anyway\\n"});
  EXPECT_EQ(run(tool, {"ok"}, token), "fine\n");  // standard error ignored
  EXPECT_EQ(run(tool, {"fail"}, token), std::nullopt);
  // A program that can't be started gives the same empty result as one that fails, with no
  // exception.
  EXPECT_EQ(run(root.bin() / "missing", {}, token), std::nullopt);
}

// The byte ff is never valid in UTF-8, and c3 opens a two-byte sequence that the end of the output
// cuts short. Each turns into U+FFFD, whose bytes are EF BF BD.
TEST_F(ToolRunTest, InvalidUtf8IsReplaced) {
  root.rule({"tool", "*", "0", "a\\xffb\\xc3"});
  // The literal is split before the b because a hex escape takes every hex digit that follows, and
  // b is one.
  EXPECT_EQ(run(tool, {}, token), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

// Death by a signal counts as failure, so the half line already printed is dropped.
TEST_F(ToolRunTest, KilledGivesNoneEvenWithOutput) {
  root.rule({"tool", "*", "signal:9", "half a line"});
  EXPECT_EQ(run(tool, {}, token), std::nullopt);
}

TEST_F(ToolRunTest, OutlivingTheTimeOutGivesNone) {
  Limits short_limits;
  short_limits.run = 200ms;
  set_limits(short_limits);
  root.rule({"tool", "*", "0", "early output", "", "20000"});
  EXPECT_EQ(run(tool, {}, token), std::nullopt);
}

// Covers a token cancelled during the run and one cancelled before it starts.
TEST_F(ToolRunTest, CancelledGivesNone) {
  root.rule({"tool", "*", "0", "x", "", "20000"});
  std::thread canceller([this] {
    // Wait until the child has recorded its start, so the run is under way when cancelled.
    while (root.runs().empty()) std::this_thread::sleep_for(5ms);
    token.cancel();
  });
  EXPECT_EQ(run(tool, {}, token), std::nullopt);
  // Joined before the test ends, since destroying a thread that is still joinable terminates the
  // program.
  canceller.join();
  core::CancellationToken before;
  before.cancel();
  EXPECT_EQ(run(tool, {}, before), std::nullopt);
}

// run sets LC_ALL to C over the caller's German locale but passes other variables on, as KEEP_ME
// shows.
TEST_F(ToolRunTest, ChildSeesLcAllCAndArgumentsInOrder) {
  ScopedEnv lang("LC_ALL", "de_DE.UTF-8");
  ScopedEnv vars("STANDIN_RECORD_VARS", "LC_ALL,KEEP_ME");
  ScopedEnv keep("KEEP_ME", "1");
  ASSERT_TRUE(run(tool, {"b", "a b", "", "--x"}, token));
  auto runs = root.runs();
  ASSERT_EQ(runs.size(), 1u);
  // The empty argument and the one with a blank arrive whole, so no shell splits or drops them.
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"b", "a b", "", "--x"}));
  EXPECT_EQ(runs[0].vars, (std::vector<std::string>{"LC_ALL=C", "KEEP_ME=1"}));
}

class ToolProgramTest : public ::testing::Test {
 protected:
  ToolRoot root;
  testkit::TempDir home{"quorvel-tools-home"};
  // Declared after home because it needs its path; being destroyed first, it also puts HOME back
  // before the folder goes away.
  ScopedEnv home_env{"HOME", home.path().native()};
  fs::path file(const fs::path& rel) const { return root.dir().file(fs::path("root") / rel, "x"); }
};

// Files are added from the folder searched last to the one searched first, and each must win over
// those already there. The order is thus usr/bin, opt/homebrew/bin, usr/local/bin,
// usr/local/go/bin, usr/sbin.
TEST_F(ToolProgramTest, FoldersInOrderFirstWins) {
  file("usr/sbin/tool");
  EXPECT_EQ(program("tool"), root.root() / "usr/sbin/tool");
  file("usr/local/go/bin/tool");
  EXPECT_EQ(program("tool"), root.root() / "usr/local/go/bin/tool");
  file("usr/local/bin/tool");
  EXPECT_EQ(program("tool"), root.root() / "usr/local/bin/tool");
  file("opt/homebrew/bin/tool");
  EXPECT_EQ(program("tool"), root.root() / "opt/homebrew/bin/tool");
  file("usr/bin/tool");
  EXPECT_EQ(program("tool"), root.root() / "usr/bin/tool");
}

// In the home folder .cargo/bin comes before go/bin, and even the last system folder, usr/sbin,
// comes before both.
TEST_F(ToolProgramTest, HomeFoldersOnlyWithHomeAndAfterTheSystem) {
  home.file(".orbstack/bin/orb", "x");
  home.file("go/bin/gopls", "x");
  EXPECT_EQ(program("orb"), home / ".orbstack/bin/orb");
  EXPECT_EQ(program("gopls"), home / "go/bin/gopls");
  home.file(".cargo/bin/gopls", "x");
  EXPECT_EQ(program("gopls"), home / ".cargo/bin/gopls");
  file("usr/sbin/gopls");
  EXPECT_EQ(program("gopls"), root.root() / "usr/sbin/gopls");
  // An unset, an empty and a relative HOME all switch the home folders off, so orb, which exists
  // only there, is no longer found.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>(""),
                                           std::optional<std::string>("relative/home")}) {
    ScopedEnv no_home("HOME", value);
    EXPECT_EQ(program("orb"), std::nullopt) << value.value_or("(unset)");
  }
}

// A regular file counts, also through a link, whatever its mode bits. The path given back for a
// link is the link itself and not its target.
TEST_F(ToolProgramTest, WhatCountsAsTheProgram) {
  auto target = file("elsewhere/real");
  ::chmod(target.c_str(), 0644);  // no execute bit needed
  root.dir().symlink("root/usr/bin/linked", target);
  root.dir().symlink("root/usr/bin/dangling", root.root() / "nowhere");
  root.dir().dir("root/usr/bin/folder");
  root.dir().symlink("root/usr/bin/to_folder", root.root() / "usr");
  ::mkfifo((root.bin() / "fifo").c_str(), 0644);
  file("usr/bin/plain");
  ::chmod((root.bin() / "plain").c_str(), 0600);
  EXPECT_EQ(program("linked"), root.bin() / "linked");
  EXPECT_EQ(program("plain"), root.bin() / "plain");
  for (const char* name : {"dangling", "folder", "to_folder", "fifo", "absent"}) {
    EXPECT_EQ(program(name), std::nullopt) << name;
  }
}

// The first names have files behind them, so it is the dot or the slash that rules them out and
// not a missing file. "onpath" can be reached only through PATH.
TEST_F(ToolProgramTest, BadNamesAndPathNeverUsed) {
  file("usr/bin/.hidden");
  file("usr/bin/sub/tool");
  ScopedEnv path("PATH", root.root().native() + "/usr/bin/sub:" + home.path().native());
  home.file("onpath", "x");
  for (const char* name : {"", ".hidden", "sub/tool", "/usr/bin/tool", "..", "onpath"}) {
    EXPECT_EQ(program(name), std::nullopt) << name;
  }
}

// The copy in the app bundle is a last resort: as soon as a usual folder has an ollama, that one
// is taken.
TEST_F(ToolProgramTest, OllamaFallsBackToTheAppBundle) {
  EXPECT_EQ(ollama::program(), std::nullopt);
  auto bundled = file("Applications/Ollama.app/Contents/Resources/ollama");
  EXPECT_EQ(ollama::program(), bundled);
  auto brewed = file("opt/homebrew/bin/ollama");
  EXPECT_EQ(ollama::program(), brewed);
}

// Bytes shared with a hard link outside the folder would stay on disk after a removal, so they are
// taken off the total.
TEST(ToolMeasure, AllocatedLessOutsideLinksAndZeroWhenUnmeasurable) {
  testkit::TempDir dir;
  dir.file_of_size("item/a", 100000);
  auto shared = dir.file_of_size("item/b", 50000);
  core::CancellationToken token;
  auto whole = core::size::measure(dir / "item", token).value();
  EXPECT_EQ(measure(dir / "item", token), whole.allocated_bytes);
  // From here on b has a second name outside item, so its blocks count as externally linked while
  // those of a do not.
  dir.hardlink("outside", shared);
  auto linked = core::size::measure(dir / "item", token).value();
  ASSERT_GT(linked.externally_linked_bytes, 0u);
  EXPECT_EQ(measure(dir / "item", token), linked.allocated_bytes - linked.externally_linked_bytes);
  EXPECT_EQ(measure(dir / "missing", token), 0u);
  core::CancellationToken cancelled;
  cancelled.cancel();
  EXPECT_EQ(measure(dir / "item", cancelled), 0u);
}

// Units are powers of 1000 in either case, so 1.5 GB is 1500000000 and KiB is refused. Negative
// sizes give 0, and too large ones the largest value. 18446744073.709551616 GB is exactly 2^64,
// one above that limit.
TEST(ToolParseSize, Table) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const struct {
    const char* text;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"1.5 GB", 1500000000},
      {"512 B", 512},
      {"512B", 512},
      {" 2.5kB ", 2500},
      {"\t3 mb\n", 3000000},
      {"1 TB", 1000000000000},
      {"0.5 B", 1},  // halves away from zero
      {"0.4 B", 0},
      {"2.5 b", 3},
      {".5 kB", 500},
      {"5. kB", 5000},
      {"+1 kB", 1000},
      {"-2 GB", 0},
      {"-0.4 B", 0},
      {"0 GB", 0},
      {"18446744073709551615 B", kMax},
      {"18446744073.709551616 GB", kMax},
      {"20000000000 GB", kMax},  // beyond 2^64: held at the largest value
      {"99999999999999999999999999999999999999 TB", kMax},
      {"10 KiB", std::nullopt},
      {"1 k", std::nullopt},
      {"1 kilobytes", std::nullopt},
      {"GB", std::nullopt},
      {"12", std::nullopt},
      {"", std::nullopt},
      {"1,5 GB", std::nullopt},
      {"inf GB", std::nullopt},
      {"nan GB", std::nullopt},
      {"1e3 MB", std::nullopt},
      {"1 2 MB", std::nullopt},
      {"+-1 MB", std::nullopt},
      {"0x10 B", std::nullopt},
      {"1.2.3 MB", std::nullopt},
      {"- MB", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_size(c.text), c.bytes) << c.text;
  }
}

// 400 nines lie above the largest double and the second number lies below the smallest, yet both
// are read as numbers: one is held at the maximum, the other rounds to 0.
TEST(ToolParseSize, BeyondADoublesRange) {
  EXPECT_EQ(parse_size(std::string(400, '9') + " TB"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_size("0." + std::string(400, '0') + "1 GB"), 0u);
}

// The same findings ask for a review when the item has an action and block it when it has none.
TEST(ToolVerdict, ActionDecidesTheEffect) {
  using core::ReasonCode;
  std::vector<Finding> two = {{ReasonCode::official_cleanup_only, "one"}, {ReasonCode::missing_evidence, "two"}};
  auto with_action = verdict("git:branch:/r:x", true, two, 42);
  EXPECT_EQ(with_action.risk, core::RiskClass::review);
  // The target is simply the item's id, even where that is no path on disk.
  EXPECT_EQ(with_action.target, fs::path("git:branch:/r:x"));
  EXPECT_EQ(with_action.operation, core::OperationKind::run_tool_command);
  EXPECT_EQ(with_action.evidence_at_ms, 42);
  ASSERT_EQ(with_action.reasons.size(), 2u);
  EXPECT_EQ(with_action.reasons[0].detail, "one");
  EXPECT_EQ(with_action.reasons[1].effect, core::ReasonEffect::review);

  auto shown = verdict("x", false, two, 42);
  EXPECT_EQ(shown.risk, core::RiskClass::blocked);
  EXPECT_EQ(shown.reasons[0].effect, core::ReasonEffect::block);

  // With an action and no findings the reasons are still not empty: one entry says that all checks
  // passed.
  auto none = verdict("x", true, {}, 42);
  EXPECT_EQ(none.risk, core::RiskClass::safe);
  ASSERT_EQ(none.reasons.size(), 1u);
  EXPECT_EQ(none.reasons[0].code, ReasonCode::all_checks_passed);

  // Both builders take their assessment from verdict, called with the entry's id: command_entry
  // passes true for the action, shown_entry passes false.
  auto entry = command_entry("id", "git", "l", std::nullopt, 3, GoCleanCache{}, "fp", two, 42);
  EXPECT_EQ(entry.assessment, verdict("id", true, two, 42));
  EXPECT_EQ(entry.fingerprint, "fp");
  EXPECT_FALSE(entry.last_used_ms);
  auto shown_only = shown_entry("id", "git", "l", fs::path("/p"), 3, two, 42);
  EXPECT_FALSE(shown_only.action);
  EXPECT_EQ(shown_only.assessment, verdict("id", false, two, 42));
}

}  // namespace
}  // namespace quorvel::tools
