// The real `quorvel` program as a child: arguments, streams, exit statuses, a terminal, and an
// interrupt in the middle of a scan.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "git_fixture.h"
#include "help.h"
#include "program_fixture.h"
#include "quorvel/core/json.h"
#include "quorvel/core/time.h"
#include "quorvel/ops/summary.h"
#include "testkit.h"
#include "quorvel/core/platform_words.h"

namespace quorvel::cli {
namespace program_test {

namespace fs = std::filesystem;
using testing::Program;
using testing::Outcome;

// A std::string so that the expected texts can be joined with `+`. Asking for help must print
// exactly this text, while a usage error puts a blank line before it and one more newline after
// it.
const std::string kHelpText(kHelp);

// Runs each case as its own child in `work` and compares both streams in full. Status 2 stands for
// a bad argument or a folder that isn't there, and 1 for a correct command that can't answer, such
// as `status` before a scan.
TEST_F(Program, ArgumentsToStreamsAndStatus) {
  // The case `mcp nowhere` must complain about `nowhere`. This folder keeps the first word from
  // being the one reported, should it be read as a folder too.
  fs::create_directories(work / "mcp");
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  };
  // The order of words matters here. After `--`, `-d` is a folder name; `compat` is a command in
  // first place only, so `x compat` fails on the folder `x`; and a help or version request wins
  // over a folder that doesn't exist. `status` and `compat` take no folders, so a stray word is an
  // unknown option to them. `clean` takes `--help` but not `-V`.
  const std::vector<Case> cases = {
      {{"--", "-d"}, "", "quorvel: not a folder: " + (work / "-d").string() + "\n", 2},
      {{"-x"}, "", "quorvel: unknown option: -x\n\n" + kHelpText + "\n", 2},
      {{"nowhere", "help"}, kHelpText, "", 0},
      {{"--help"}, kHelpText, "", 0},
      {{"-V"}, "quorvel 0.9.0\n", "", 0},
      {{"p", "--version"}, "quorvel 0.9.0\n", "", 0},
      {{"status", "x"}, "", "quorvel: unknown option: x\n\n" + kHelpText + "\n", 2},
      {{"status", "--json", "a", "b"}, "", "quorvel: unknown option: a\n\n" + kHelpText + "\n", 2},
      {{"compat", "--check", "--json", "--check"}, "[]\n", "", 0},
      {{"compat", "--verbose"}, "", "quorvel: unknown option: --verbose\n\n" + kHelpText + "\n", 2},
      {{"x", "compat"}, "", "quorvel: not a folder: " + (work / "x").string() + "\n", 2},
      {{"mcp", "nowhere"}, "", "quorvel: not a folder: " + (work / "nowhere").string() + "\n", 2},
      {{"clean", "--only"}, "", "quorvel: --only needs a path or a branch id\n\n" + kHelpText + "\n", 2},
      {{"clean", "-V"}, "", "quorvel: unknown option: -V\n\n" + kHelpText + "\n", 2},
      {{"clean", "--help"}, kHelpText, "", 0},
      {{"scan", "dir", "scan"}, "", "quorvel: not a folder: " + (work / "dir").string() + "\n", 2},
      {{"status"}, "", "quorvel: no scan yet: open Quorvel and let it scan once\n", 1},
  };
  // `shown` puts each argument in brackets, so that a failure names its case: `scan dir scan`
  // reads " [scan] [dir] [scan]".
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " [" + a + "]";
    const Outcome r = run(c.args);
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
    EXPECT_EQ(r.status, c.status) << shown;
  }
}

TEST_F(Program, HelpIsFortyThreeLinesWithLineNineIndented) {
  const Outcome r = run({"-h"});
  std::vector<std::string> lines;
  std::size_t from = 0;
  // Each turn stores the text between two newlines. Text after the last newline would not be
  // stored, so the 43 below is also the number of newlines in the output.
  for (std::size_t at = r.out.find('\n'); at != std::string::npos; at = r.out.find('\n', from = at + 1)) {
    lines.push_back(r.out.substr(from, at - from));
    from = at + 1;
  }
  ASSERT_EQ(lines.size(), 43u);
  EXPECT_EQ(lines[8], "    quorvel compat [--check] [--json]");
  EXPECT_EQ(lines[42], "  -V, --version     show the version");
}

TEST_F(Program, FreshEmptyHomeScansWithTheEmptyTexts) {
  // The scanned folder is the home itself, so the heading shortens it to `~`. The text searched
  // for below stops at "in " because the duration differs from run to run.
  const Outcome r = run({"scan", home.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Quorvel scan (read-only) ~ in "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  No coding agent data found.\n"), std::string::npos);
  EXPECT_NE(r.out.find("  Nothing to clean in these folders.\n"), std::string::npos);
  EXPECT_NE(r.out.find("  No abandoned agent processes found.\n"), std::string::npos);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  // The scan created nothing but its own data folder's files.
  EXPECT_FALSE(fs::exists(data / "settings.json"));
}

// Every path below `root`, folders and files alike.
std::vector<std::string> tree_of(const fs::path& root) {
  // Iteration order is unspecified, so the list is sorted to let two snapshots be compared with
  // `==`. It holds names only: a file whose content changed in place would not show.
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) out.push_back(entry.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A home that can't be used is refused by every command before it reads or makes anything, with
// the desktop program's texts. `quorvel scan` made a missing home with all its parents to keep
// its size cache there, and read a relative home as "HOME is not set".
TEST_F(Program, AnUnusableHomeIsRefusedByEveryCommand) {
  // A plain file serves two cases: as the home itself, and as the parent of a home. Both must be
  // reported as "not a folder", not as missing.
  const fs::path plain = base / "plain";
  testkit::write_file(plain, "x");
  // The parent is missing as well, so a command that made the home with its parents would add two
  // entries to the tree.
  const std::string missing = (base / "x-missing/y").string();
  // An empty optional means that the variable is absent, which must give another text than a
  // variable set to the empty string.
  const std::vector<std::pair<std::optional<std::string>, std::string>> homes = {
      {std::nullopt, "HOME is not set"},
      {"", "HOME is empty"},
      {"rel/home", "HOME is relative: rel/home"},
      {missing, "HOME does not exist: " + missing},
      {plain.string(), "HOME is not a folder: " + plain.string()},
      {plain.string() + "/home", "HOME is not a folder: " + plain.string() + "/home"},
  };
  const std::vector<std::vector<std::string>> commands = {
      {}, {"scan", "."}, {"--json", "."}, {"clean", "--dry-run"}, {"clean", "--yes"}, {"status"},
      {"status", "--json"}, {"compat"}, {"compat", "--check", "--json"}, {"mcp"}};
  // Taken after `plain` is written, so that the file belongs to the expected tree. `base` also
  // holds `work`, where a relative home such as `rel/home` would appear if a command made it.
  const std::vector<std::string> before = tree_of(base);
  // Six homes by ten commands make sixty runs. The tree is compared after each one, so a failure
  // names the very command that left something behind.
  for (const auto& [value, text] : homes) {
    // The child gets exactly the entries of `env`, so erasing one leaves the variable truly unset,
    // whatever the test's own environment holds.
    if (value) env["HOME"] = *value;
    else env.erase("HOME");
    for (const auto& args : commands) {
      const std::string named = (value ? *value : "(unset)") + " " + (args.empty() ? "" : args[0]);
      const Outcome r = run(args);
      EXPECT_EQ(r.status, 1) << named;
      EXPECT_EQ(r.err, "quorvel: " + text + "\n") << named;
      EXPECT_EQ(r.out, "") << named;
      EXPECT_EQ(tree_of(base), before) << named;
    }
  }
}

// Help, version and usage errors read nothing under the home: they answer without one.
TEST_F(Program, HelpVersionAndUsageNeedNoHome) {
  // The statuses tell the cases apart: a refused home would give 1, while these runs must give 0
  // for an answer and 2 for a usage error.
  env.erase("HOME");
  EXPECT_EQ(run({"--help"}).status, 0);
  EXPECT_EQ(run({"--version"}).status, 0);
  EXPECT_EQ(run({"--nope"}).status, 2);
}

TEST_F(Program, JsonIsTheWholeReportIndented) {
  fs::create_directories(work / "rel");
  // The folder is given relative to `work`, and the report must name it as an absolute path. The
  // options after it must not be taken for folders.
  const Outcome r = run({"scan", "rel", "--json", "-d"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Brace, newline and two spaces are four characters, so the first key starts at offset 4, which
  // is where `schema_version` is looked for below.
  ASSERT_EQ(r.out.substr(0, 4), "{\n  ");
  ASSERT_EQ(r.out.back(), '\n');
  auto doc = core::parse_strict(r.out);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["roots"], core::Json::array({(work / "rel").string()}));
  EXPECT_EQ(r.out.find("\"schema_version\""), 4u);  // the writer's order, not sorted keys
}

TEST_F(Program, UnreadableSettingsWarnAndTheScanGoesOn) {
  // A folder in the file's place can't be read by any user, root included, whereas taking away
  // permissions would not stop root. It opens the way to error 21, which is EISDIR on Linux.
  fs::create_directories(data / "settings.json");
  const Outcome r = run({"--json", "."});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "quorvel: the app's settings can't be read (" + (data / "settings.json").string() +
                       ": Is a directory (os error 21)); your protections are not applied\n");
}

TEST_F(Program, TimingLinesInOrderWhenTheVariableIsEmpty) {
  // An empty value is enough: the variable counts as on by being set.
  env["QUORVEL_TIMING"] = "";
  const Outcome r = run({"--json", "."});
  ASSERT_EQ(r.status, 0);
  // `at` moves to each line found and the next search starts there, so a stage printed too early
  // is not found and fails the test.
  std::size_t at = 0;
  for (const char* stage : {"Agents", "Repositories", "GitStatus", "Processes", "Measuring", "Assessing"}) {
    const std::size_t found = r.err.find(std::string("timing: ") + stage + " ", at);
    ASSERT_NE(found, std::string::npos) << stage << "\n" << r.err;
    at = found;
  }
  EXPECT_NE(r.err.find("timing: Devices ", at), std::string::npos);
  EXPECT_NE(r.err.find(" (total "), std::string::npos) << r.err;
  // Standard error is a pipe here, so the stage line with its clearing code must not be mixed into
  // the timing lines.
  EXPECT_EQ(r.err.find("\x1b[2K"), std::string::npos);
}

TEST_F(Program, ColourAndStageLineOnATerminal) {
  // On the pseudo-terminal both streams arrive in `err`, in the order they were written. That is
  // why one search can check that the stage line is cleared just before the report.
  const Outcome tty = run_tty({"."});
  EXPECT_EQ(tty.status, 0) << tty.err;
  EXPECT_NE(tty.err.find("\x1b[1mQuorvel scan\x1b[0m"), std::string::npos) << tty.err;
  EXPECT_NE(tty.err.find("\r\x1b[2K Reading agent data..."), std::string::npos);
  EXPECT_NE(tty.err.find("\r\x1b[2K Checking what is safe to clean..."), std::string::npos);
  // Cleared before the report.
  EXPECT_NE(tty.err.find("...\r\x1b[2K\x1b[1mQuorvel scan"), std::string::npos);

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{".", "--no-color"}}) {
    const Outcome plain = run_tty(args);
    EXPECT_EQ(plain.status, 0);
    // The clearing code comes straight before an unpainted title: `--no-color` drops the colours
    // but not the stage line.
    EXPECT_NE(plain.err.find("\x1b[2KQuorvel scan (read-only)"), std::string::npos) << plain.err;
    EXPECT_EQ(plain.err.find("\x1b[1m"), std::string::npos);
  }
  // As with the timing variable, set but empty already counts: colour goes, the stage line stays.
  env["NO_COLOR"] = "";
  const Outcome no_color = run_tty({"."});
  EXPECT_EQ(no_color.err.find("\x1b[1m"), std::string::npos);
  EXPECT_NE(no_color.err.find("\x1b[2K Measuring folders..."), std::string::npos);
  // Must be removed before the next run, or the missing colour there could come from the variable
  // and not from the pipe.
  env.erase("NO_COLOR");

  // Standard output a pipe: no colour there, the stage line still on the terminal.
  const Outcome piped = run_tty({"."}, true);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);
  EXPECT_NE(piped.out.find("Quorvel scan (read-only)"), std::string::npos);
  EXPECT_NE(piped.err.find("\x1b[2K Reading agent data..."), std::string::npos);

  // No stage line with --json.
  const Outcome json = run_tty({".", "--json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.err.find("\x1b[2K"), std::string::npos);
}

TEST_F(Program, StatusFromTheWriterAndByHand) {
  ops::Summary s;
  // Twenty seconds ago still shows as "0 minutes ago" and leaves some forty seconds for a slow run
  // before the text would change.
  s.at_ms = core::time::now_ms() - 20'000;
  s.roots = {"/r"};
  s.ready_bytes = 2'500'000'000;
  s.ready_items = 3;
  s.review_bytes = 1'234;
  s.blocked_bytes = 0;
  // The smaller entry comes first on purpose: `status` prints the list in its stored order and
  // doesn't sort it by size.
  s.top = {{"/r/a/node_modules", "node_modules", 1'234}, {"/r/b", "cache", 1'500'000'000}};
  // The fixture only names `data` and doesn't make it, so the write must succeed without the
  // folder being there. The files written by hand below replace this summary one after another.
  ASSERT_TRUE(ops::summary::write(data, s).has_value());
  const Outcome text = run({"status"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "2.5 GB ready to clean in 3 items (scanned 0 minutes ago)\n"
            "1 KB to review, 0 B blocked\n"
            "       1 KB  /r/a/node_modules\n"
            "     1.5 GB  /r/b\n");

  // Members out of order, an extra one, schema 1, dated in the future: the writer's order back.
  testkit::write_file(data / "summary.json",
                      R"({"top":[],"extra":true,"unknown_bytes":4,"blocked_bytes":3,"review_items":0,)"
                      R"("review_bytes":2,"ready_items":1,"ready_bytes":1,"roots":["/x"],"at_ms":99999999999999,"schema":1})");
  const Outcome json = run({"status", "--json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out,
            "{\n  \"schema\": 1,\n  \"at_ms\": 99999999999999,\n  \"roots\": [\n    \"/x\"\n  ],\n"
            "  \"ready_bytes\": 1,\n  \"ready_items\": 1,\n  \"review_bytes\": 2,\n  \"review_items\": 0,\n"
            "  \"blocked_bytes\": 3,\n  \"unknown_bytes\": 4,\n  \"top\": []\n}\n");
  // The stored time lies far ahead of the clock, and the age must stop at 0 minutes and not go
  // negative. The empty `top` adds no lines.
  const Outcome future = run({"status"});
  EXPECT_EQ(future.out, "1 B ready to clean in 1 items (scanned 0 minutes ago)\n2 B to review, 3 B blocked\n");

  // With fields missing as well, the first missing one is reported and not the newer schema. The
  // next file has every field, and only then does the schema number decide.
  testkit::write_file(data / "summary.json", R"({"schema":2})");
  const Outcome newer = run({"status"});
  EXPECT_EQ(newer.status, 1);
  EXPECT_EQ(newer.err, "quorvel: missing field `at_ms`\n");
  testkit::write_file(data / "summary.json",
                      R"({"schema":2,"at_ms":0,"roots":[],"ready_bytes":0,"ready_items":0,"review_bytes":0,)"
                      R"("review_items":0,"blocked_bytes":0,"unknown_bytes":0,"top":[]})");
  const Outcome newer_whole = run({"status", "--json"});
  EXPECT_EQ(newer_whole.status, 1);
  EXPECT_EQ(newer_whole.out, "");
  EXPECT_EQ(newer_whole.err, "quorvel: made by a newer Quorvel; update the command line tool\n");
  // Schema 1 with just `top` left out: the list is required even when it would be empty.
  testkit::write_file(data / "summary.json",
                      R"({"schema":1,"at_ms":0,"roots":[],"ready_bytes":0,"ready_items":0,"review_bytes":0,)"
                      R"("review_items":0,"blocked_bytes":0,"unknown_bytes":0})");
  const Outcome no_top = run({"status"});
  EXPECT_EQ(no_top.status, 1);
  EXPECT_EQ(no_top.err, "quorvel: missing field `top`\n");
}

// A second interrupt ending the process is `on_interrupt`'s own test (driver_test): here the
// first one already ends the scan too quickly for a second to arrive reliably.
TEST_F(Program, InterruptCancelsTheScan) {
  testkit::GitRepo::init(work / "app").commit("first");
  testkit::StandinFolder standins({"git"});
  env["PATH"] = standins.path().string() + ":/usr/bin:/bin";
  env["STANDIN_SLEEP_MS"] = "60000";  // holds the scan in its first git call
  env["QUORVEL_TIMING"] = "";         // shows where the scan is

  // Interrupts once the scan is inside its repositories stage.
  bool sent = false;
  // The callback runs whenever standard error grows and again every 200 ms while it is quiet, so
  // `sent` is needed to keep it to one signal.
  const Outcome once = run({"."}, [&sent](pid_t pid, const std::string& err) {
    if (sent || err.find("timing: Agents ") == std::string::npos) return;
    // The timing line shows that the agents stage is over. The pause gives the child time to start
    // its git call, so the signal arrives while that call is being held.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGINT);
    sent = true;
  });
  // 130 is 128 + 2, and `finish` would give the same number for a child killed by SIGINT. Only
  // `signaled` being false proves that the program caught the signal and exited by itself.
  EXPECT_EQ(once.status, 130);
  EXPECT_FALSE(once.signaled);
  EXPECT_EQ(once.out, "");
  EXPECT_NE(once.err.find("quorvel: scan cancelled; nothing was changed\n"), std::string::npos) << once.err;
}

TEST_F(Program, CompatOnFixtureAgentData) {
  // An empty home: nothing installed, nothing listed but the agents the table knows.
  const Outcome listing = run({"compat"});
  EXPECT_EQ(listing.status, 0) << listing.err;
  EXPECT_NE(listing.out.find("Claude Code  tested: "), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find(" here: not on " QUORVEL_THIS_COMPUTER "\n"), std::string::npos);
  EXPECT_NE(listing.out.find("\n             check: "), std::string::npos);
  // With nothing installed, the check prints nothing at all, while the same check with `--json`
  // prints an empty list.
  const Outcome none = run({"compat", "--check"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
}

}  // namespace
}  // namespace quorvel::cli
