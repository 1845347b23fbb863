/*
 * Checks the text that `render` makes from scan reports filled in by hand, so no scan, device or
 * real home is needed. Most tests start from `empty_report`, add entries made by the small
 * builders, and render them with the style from `plain` or `colored`. Short reports are compared
 * whole; for longer ones the tests search for lines with their exact spacing, because column
 * widths are part of what is checked. The pieces below the report, such as `size`, `shorten` and
 * `render_reasons`, are also called directly for their edge cases.
 */
#include "render/render.h"
#include "quorvel/core/platform_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::cli::render {
namespace render_test {

using core::RiskClass;

// The home and the scratch folder are fixed, so the expected texts don't depend on who runs the
// tests. The other members keep their defaults, and the tests rely on `color`, `all` and `details`
// being off.
Style plain() {
  Style s;
  s.home = "/home/u";
  s.claude_tmp = "/tmp/claude-501";
  return s;
}

// Differs from `plain` in colour alone, so any other difference between two rendered texts is a
// mistake in the painting.
Style colored() {
  Style s = plain();
  s.color = true;
  return s;
}

// The operation is left at its default; the worktree test sets it afterwards, because it chooses a
// word in the line.
core::Assessment assessed(const std::filesystem::path& target, RiskClass risk,
                          std::vector<core::Reason> reasons = {}) {
  core::Assessment a;
  a.target = target;
  a.risk = risk;
  a.reasons = std::move(reasons);
  return a;
}

core::Reason reason(core::ReasonCode code, core::ReasonEffect effect, std::string detail) {
  core::Reason r;
  r.code = code;
  r.effect = effect;
  r.detail = std::move(detail);
  return r;
}

// The path goes into both the entry and its assessment, as reasons are worded relative to the
// assessment's target. No agent is set, which the scratch test relies on.
scan::ItemEntry item(const std::string& path, std::uint64_t bytes, RiskClass risk = RiskClass::safe,
                     std::string kind = "node_modules") {
  scan::ItemEntry e;
  e.path = path;
  e.kind = std::move(kind);
  e.bytes = bytes;
  e.assessment = assessed(path, risk);
  return e;
}

// 1260 ms must show as "1.3s", rounded and not cut, and the root must show as `~/code`.
scan::ScanReport empty_report() {
  scan::ScanReport r;
  r.roots = {"/home/u/code"};
  r.duration_ms = 1260;
  return r;
}

// Moves on by one character after a match, so overlapping matches count: "aa" occurs twice in
// "aaa".
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Render, EmptyReportWithoutColour) {
  EXPECT_EQ(render(empty_report(), plain()),
            "Quorvel scan (read-only) ~/code in 1.3s\n"
            "\n"
            "Agent data on " QUORVEL_THIS_COMPUTER "\n"
            "  No coding agent data found.\n"
            "\n"
            "Cleanup potential\n"
            "  Nothing to clean in these folders.\n"
            "\n"
            "Processes\n"
            "  No abandoned agent processes found.\n"
            "\n"
            "Nothing was changed. --details shows every reason, --json prints the full report.\n");
}

TEST(Render, EmptyReportWithColour) {
  // Without the escape codes this is the same text as in the test above. In the first line only
  // the title is bold, and the rest of it is dim.
  EXPECT_EQ(render(empty_report(), colored()),
            "\x1b[1mQuorvel scan\x1b[0m \x1b[2m(read-only) ~/code in 1.3s\x1b[0m\n"
            "\n"
            "\x1b[1mAgent data on " QUORVEL_THIS_COMPUTER "\x1b[0m\n"
            "  No coding agent data found.\n"
            "\n"
            "\x1b[1mCleanup potential\x1b[0m\n"
            "  Nothing to clean in these folders.\n"
            "\n"
            "\x1b[1mProcesses\x1b[0m\n"
            "  No abandoned agent processes found.\n"
            "\n"
            "\x1b[2mNothing was changed. --details shows every reason, --json prints the full report.\x1b[0m\n");
}

TEST(Render, AgentsTotalsAndAnEmptyDimTextStillPainted) {
  scan::ScanReport r = empty_report();
  r.duration_ms = 800;
  scan::AgentSummary claude;
  claude.agent = core::AgentKind::claude_code();
  claude.version = "2.1.3";
  claude.format_verified = true;
  claude.total_bytes = 1'500'000'000;
  claude.sessions = 12;
  claude.sessions_without_folder = 2;
  // 999'999 bytes must show as "999 KB": kilobytes are cut, not rounded up to 1 MB. This line
  // appears because the style below asks for details.
  claude.stores = {{"transcripts", adapters::StoreCategory::transcripts, "/home/u/.claude/projects", 999'999, {}}};
  scan::AgentSummary cursor;
  cursor.agent = core::AgentKind::cursor();
  cursor.format_verified = true;  // no details at all: an empty dim text
  cursor.total_bytes = 999;
  r.agents = {claude, cursor};
  scan::SessionSummary running;
  // The same agent as `claude`, which is what adds "1 running" to that agent's line.
  running.session.agent = core::AgentKind::claude_code();
  running.session.pid = 4242;
  running.session.cwd = "/home/u/code/app";
  // The line shows one more than this number: 2 here is printed as "3 processes".
  running.processes = 2;
  running.resident_bytes = 300'000'000;
  r.running_sessions = {running};
  // The count comes first, then the bytes. The classes left at zero, review and blocked, must have
  // no line in the expected text.
  r.totals.safe = {3, 2'000'000'000};
  r.totals.unknown = {1, 5};

  Style s = plain();
  s.details = true;
  EXPECT_EQ(render(r, s),
            "Quorvel scan (read-only) ~/code in 0.8s\n"
            "\n"
            "Agent data on " QUORVEL_THIS_COMPUTER "\n"
            "  Claude Code 2.1.3          1.5 GB  12 sessions, 2 for folders that no longer exist, 1 running\n"
            "         999 KB  transcripts\n"
            "  Cursor                      999 B  \n"
            "\n"
            "Cleanup potential\n"
            "  SAFE       2.0 GB    3 items  every check passed\n"
            "  UNKNOWN       5 B    1 items  not enough evidence to decide\n"
            "\n"
            "Processes\n"
            "  Claude Code  pid 4242    ~/code/app  3 processes, 300 MB\n"
            "  No abandoned agent processes found.\n"
            "\n"
            "Nothing was changed. --details shows every reason, --json prints the full report.\n");
  const std::string painted = render(r, colored());
  // The dim codes stand around nothing: an empty text is still painted, so the line keeps its two
  // closing spaces in both styles.
  EXPECT_NE(painted.find("  Cursor                      999 B  \x1b[2m\x1b[0m\n"), std::string::npos) << painted;
  // The padding to eight characters is inside the colour codes. Padding after painting would count
  // the invisible codes and shift the columns.
  EXPECT_NE(painted.find("\x1b[32mSAFE    \x1b[0m"), std::string::npos);
  EXPECT_NE(painted.find("\x1b[35mUNKNOWN \x1b[0m"), std::string::npos);
  EXPECT_EQ(render(r, plain()).find('\x1b'), std::string::npos);
}

TEST(Render, SixteenLargeItemsShowFifteenAndSmallOnesOnlyWithAll) {
  scan::ScanReport r = empty_report();
  // Sixteen items of equal size keep their order, so p0 to p14 fill the fifteen places and p15 is
  // the one left out.
  for (int i = 0; i < 16; ++i) r.artifacts.push_back(item("/home/u/code/p" + std::to_string(i) + "/dist", 20'000'000));
  // One byte below 10 MB, so it is listed only with `all`, though the heading counts it: 16 + 1 =
  // 17. Its size is cut to "9 MB".
  r.caches.push_back(item("/home/u/.cache/x", 9'999'999, RiskClass::review, "cache"));
  const std::string text = render(r, plain());
  EXPECT_NE(text.find("Largest items (15 of 17; --all for everything)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  SAFE        20 MB  node_modules         ~/code/p0/dist\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("p15/dist"), std::string::npos);
  EXPECT_EQ(text.find(".cache/x"), std::string::npos);

  Style all = plain();
  all.all = true;
  const std::string every = render(r, all);
  EXPECT_NE(every.find("Cleanable items (17)\n"), std::string::npos);
  EXPECT_NE(every.find("  REVIEW       9 MB  cache                ~/.cache/x\n"), std::string::npos) << every;

  scan::ScanReport small = empty_report();
  // A single item below the limit must leave out the heading too, not show an empty list.
  small.artifacts.push_back(item("/home/u/a", 9'999'999));
  EXPECT_EQ(render(small, plain()).find("items ("), std::string::npos);
}

TEST(Render, LargerItemsComeFirstAndEqualSizesKeepListOrder) {
  scan::ScanReport r = empty_report();
  // `/a` has exactly 10 MB and must still be listed. The heading without "of" proves it, since it
  // is used when no item is left out.
  r.artifacts = {item("/a", 10'000'000), item("/b", 30'000'000)};
  // `/c` ties with `/b` and belongs to a later list, so it must come second; a sort that isn't
  // stable could swap them.
  r.caches = {item("/c", 30'000'000, RiskClass::safe, "cache")};
  const std::string text = render(r, plain());
  EXPECT_NE(text.find("Cleanable items (3)\n"), std::string::npos);
  EXPECT_LT(text.find(" /b\n"), text.find(" /c\n"));
  EXPECT_LT(text.find(" /c\n"), text.find(" /a\n"));
}

TEST(Render, ReasonsNameThisFolderAndFilesInsideIt) {
  // Without details one reason is shown: the first that is not merely informational. So "passed"
  // is skipped, and "second" is left out although it blocks. In the text, the target followed by a
  // slash is dropped, and the target alone becomes "this folder".
  core::Assessment a = assessed(
      "/home/u/code/app/dist", RiskClass::review,
      {reason(core::ReasonCode::all_checks_passed, core::ReasonEffect::info, "passed"),
       reason(core::ReasonCode{}, core::ReasonEffect::review,
              "/home/u/code/app/dist/index.html changed after /home/u/code/app/dist was built"),
       reason(core::ReasonCode{}, core::ReasonEffect::block, "second")});
  std::string out;
  render_reasons(out, a, plain());
  EXPECT_EQ(out, std::string(13, ' ') + "index.html changed after this folder was built\n");

  Style details = plain();
  details.details = true;
  out.clear();
  render_reasons(out, a, details);
  EXPECT_EQ(out, std::string(13, ' ') + "passed\n" + std::string(13, ' ') +
                     "index.html changed after this folder was built\n" + std::string(13, ' ') + "second\n");

  // Only informational reasons: the first that is not "every check passed"; none when that is all.
  core::Assessment info = assessed("/x", RiskClass::safe,
                                   {reason(core::ReasonCode::all_checks_passed, core::ReasonEffect::info, "ok"),
                                    reason(core::ReasonCode{}, core::ReasonEffect::info, "ignored by git at ~")});
  // `ReasonCode{}` is the code with the value zero. If that were `all_checks_passed`, the two
  // reasons could not be told apart and the checks below would prove nothing, so the test stops
  // here.
  if (info.reasons[1].code == core::ReasonCode::all_checks_passed) GTEST_SKIP();
  out.clear();
  render_reasons(out, info, plain());
  EXPECT_EQ(out, std::string(13, ' ') + "ignored by git at ~\n");
  // Only the "every check passed" reason is left, and it must print nothing, not even an indented
  // empty line.
  info.reasons.pop_back();
  out.clear();
  render_reasons(out, info, plain());
  EXPECT_EQ(out, "");
}

TEST(Render, SizeBoundaries) {
  // Units go by thousands. Bytes, KB and MB are whole numbers cut down, so 999'999'999 is "999
  // MB"; GB is rounded to one decimal, so 1'960'000'000 is "2.0 GB". There is no unit above GB,
  // even for the largest value.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 B"},           {999, "999 B"},          {1'000, "1 KB"},           {999'999, "999 KB"},
      {1'000'000, "1 MB"},  {999'999'999, "999 MB"}, {1'000'000'000, "1.0 GB"}, {1'500'000'000, "1.5 GB"},
      {1'960'000'000, "2.0 GB"}, {UINT64_MAX, "18446744073.7 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size(bytes), text) << bytes;
}

TEST(Render, ShorteningTheClaudeScratchFolderAndHome) {
  const Style s = plain();
  // Inside the scratch folder the project is reduced to its last part, `-home-u-code-app` to
  // `app`, and the session to eight characters; a shorter one such as `abc` stays whole. A doubled
  // slash is accepted, the folder alone keeps a closing slash, and the text around a path is left
  // as it is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/tmp/claude-501/-home-u-code-app/0123456789abcdef/tasks/x.output done",
       "claude-tmp/app/01234567/tasks/x.output done"},
      {"see /tmp/claude-501//-home-u-web/abc and /tmp/claude-501", "see claude-tmp/web/abc and claude-tmp/"},
      {"/home/u/code and /home/u", "~/code and ~"},
      {"nothing here", "nothing here"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(s.shorten(in), out) << in;
  // The byte 0xFF can't occur in UTF-8 and is replaced by the three bytes of U+FFFD, so the output
  // stays valid.
  EXPECT_EQ(s.path(std::filesystem::path("/home/u/bad\xff")), "~/bad\xEF\xBF\xBD");
}

TEST(Render, ClaudeScratchItemsShowProjectAndSession) {
  scan::ScanReport r = empty_report();
  // Only Claude Code's scratch path is split into project and session; the Codex entry below shows
  // its plain path. Each size is above 10 MB, so all three are listed without `all`.
  scan::ItemEntry scratch = item("/tmp/claude-501/-home-u-code-app/0123456789abcdef", 50'000'000);
  scratch.kind = "scratch";
  scratch.agent = core::AgentKind::claude_code();
  scan::ItemEntry other = item("/home/u/.codex/tmp/s1", 40'000'000);
  other.kind = "scratch";
  other.agent = core::AgentKind::codex();
  // With no agent the name is empty but the space after it stays, hence the extra space before
  // "scratch" in the expected line.
  scan::ItemEntry nobody = item("/home/u/tmp", 30'000'000);
  nobody.kind = "scratch";
  r.scratch = {scratch, other, nobody};
  const std::string text = render(r, plain());
  EXPECT_NE(text.find("  SAFE        50 MB  Claude Code scratch  app / session 01234567\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  SAFE        40 MB  Codex scratch        ~/.codex/tmp/s1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  SAFE        30 MB   scratch             ~/tmp\n"), std::string::npos) << text;
}

TEST(Render, WorktreesWithTheirAgent) {
  scan::ScanReport r = empty_report();
  scan::WorktreeEntry w;
  w.path = "/home/u/code/app-wt";
  // A `possible` match is shown with a question mark, as "Codex?".
  w.agents = {{core::AgentKind::codex(), core::Confidence::possible}};
  w.assessment = assessed(w.path, RiskClass::blocked,
                          {reason(core::ReasonCode{}, core::ReasonEffect::block, "3 files in this worktree are not committed")});
  w.assessment.operation = core::OperationKind::remove_worktree;
  scan::WorktreeEntry bare;
  bare.path = "/w2";
  bare.assessment = assessed("/w2", RiskClass::safe);
  // The operation picks the word after the risk: "prune" here, "remove" for the other worktree.
  // Without agents the line ends in the two spaces that would come before their names.
  bare.assessment.operation = core::OperationKind::prune_worktree_metadata;
  r.worktrees = {w, bare};
  const std::string text = render(r, plain());
  EXPECT_NE(text.find("Worktrees (2)\n"
                      "  BLOCKED remove  ~/code/app-wt  Codex?\n"
                      "             3 files in this worktree are not committed\n"
                      "  SAFE    prune   /w2  \n"
                      "\n"),
            std::string::npos)
      << text;
}

// Starts with an app list that was read and is empty, which shows as "no apps". Tests replace
// `apps_read` to get the other wordings.
devices::Device device(std::string name, std::uint64_t bytes) {
  devices::Device d;
  d.name = std::move(name);
  d.os = "Android 14";
  d.bytes = bytes;
  d.apps_read = devices::apps_read::Disk{};
  return d;
}

TEST(Render, DevicesWidenToTheLongestNameInCharacters) {
  scan::ScanReport r = empty_report();
  // `µ` takes two bytes in UTF-8, so the name has 31 bytes but 30 characters. Padding the other
  // names by bytes would put their columns one place too far right.
  devices::Device big = device("Pixel µ 30 characters long ...", 2'000'000'000);  // 30 characters
  ASSERT_EQ(width(big.name), 30u);
  big.state = devices::DeviceState::running;
  devices::App a;
  a.id = "com.x.app";
  a.project = devices::ProjectMatch{"/gone", "shop", std::nullopt, false};
  // Two apps of the same project must name it once, so the line has "shop" a single time.
  devices::App b = a;
  devices::App c;
  c.id = "com.tool";
  c.tool = "Expo Go";
  big.apps = {a, b, c};
  big.apps_read = devices::apps_read::Earlier{1, false};
  devices::Device small = device("S", 20'000'000);
  devices::Device never = device("N", 30'000'000);
  never.apps_read = devices::apps_read::Never{};
  devices::Device broken = device("B", 40'000'000);
  broken.apps_read = devices::apps_read::Unreadable{"adb is missing"};
  broken.state = devices::DeviceState::unavailable;
  // Also without apps, but far smaller than `S`, which is listed: this one is only counted in "1
  // more with no apps". The heading still includes it in the 5 devices and in the sum of
  // 2'090'001'000 bytes, shown as 2.1 GB.
  devices::Device hidden = device("H", 1'000);
  // Given out of order on purpose; the lines must come out by size, largest first.
  r.devices.devices = {small, hidden, big, never, broken};
  tools::ToolEntry runtime;
  runtime.id = "simulator:runtime:ios-17";
  runtime.label = "iOS 17.0";
  runtime.bytes = 7'000'000'000;
  runtime.action = tools::ToolAction(tools::SimctlRuntimeDelete{"ios-17"});
  runtime.assessment = assessed("/rt", RiskClass::safe);
  // A copy, so what keeps it out of the text is the missing action. The expected block ends in an
  // empty line right after the first runtime, where a second line would break the match.
  tools::ToolEntry shown_only = runtime;
  shown_only.id = "simulator:runtime:ios-16";
  shown_only.action.reset();
  r.tools = {runtime, shown_only};
  const std::string text = render(r, plain());
  // The one-letter names need 29 spaces to reach the 30 characters of the longest name.
  const std::string pad30 = std::string(29, ' ');
  EXPECT_NE(text.find("Devices (5, 2.1 GB)\n"
                      "  Pixel µ 30 characters long ...  Android 14     2.0 GB  shop (folder gone), Expo Go "
                      "(last read) running\n"
                      "  B" + pad30 + "  Android 14      40 MB  apps unknown: adb is missing unavailable\n"
                      "  N" + pad30 + "  Android 14      30 MB  apps not read yet; start it once or read it in the app\n"
                      "  S" + pad30 + "  Android 14      20 MB  no apps\n"
                      "  1 more with no apps; --all lists them\n"
                      "  SAFE    runtime iOS 17.0 7.0 GB  no simulator uses it\n"
                      "\n"),
            std::string::npos)
      << text;
}

TEST(Render, OrphansAndAtMostFiveIssues) {
  scan::ScanReport r = empty_report();
  scan::ProcessEntry orphan;
  orphan.candidate.pid = 77;
  orphan.candidate.name = "node";
  // Each port gets its own colon, and the reasons are joined with a semicolon.
  orphan.candidate.ports = {3000, 9229};
  orphan.candidate.reasons = {"parent agent exited", "idle for 3 days"};
  orphan.assessment = assessed("/", RiskClass::review);
  r.orphans = {orphan};
  // One more than the five shown without `all`. The searches below also check that an empty line
  // follows the fifth, so no sixth line can slip in.
  for (int i = 1; i <= 6; ++i) r.issues.push_back("/home/u/issue " + std::to_string(i));
  const std::string text = render(r, plain());
  EXPECT_NE(text.find("Processes\n  REVIEW   pid 77 node :3000 :9229 parent agent exited; idle for 3 days\n\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("No abandoned"), std::string::npos);
  EXPECT_NE(text.find("Could not read\n  ~/issue 1\n"), std::string::npos);
  EXPECT_NE(text.find("  ~/issue 5\n\nNothing was changed."), std::string::npos);
  EXPECT_EQ(count(text, "~/issue"), 5u);
  Style all = plain();
  all.all = true;
  EXPECT_EQ(count(render(r, all), "~/issue"), 6u);
}

}  // namespace
}  // namespace quorvel::cli::render
