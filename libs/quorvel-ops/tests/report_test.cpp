// The problem report as whole texts at a fixed time, and its dates.
#include "quorvel/ops/report.h"

#include <gtest/gtest.h>

#include <string>

#include "quorvel/core/platform_words.h"
#include "quorvel/ops/architecture.h"
#include "testkit.h"

namespace quorvel::ops::report {
namespace report_test {

constexpr std::int64_t kNow = 1700000000000;  // 2023-11-14 22:13:20 UTC

// The opening that build() gives for base(). The support address, the architecture and the
// platform words come from the same constants the program uses, so the text fits each platform.
// "unknown" stands there because base() sets no system version, and the 20 seconds of kNow are
// cut, not rounded.
std::string header() {
  return "Quorvel problem report, 2023-11-14 22:13 UTC\n"
         "Look through this file before you send it: it names folders on " QUORVEL_YOUR_COMPUTER ".\n"
         "Nothing was sent. Attach it to an email to " +
         std::string(kSupportAddress) +
         " if you want help.\n\n"
         "== System\n"
         "Quorvel 1.4.0 /Users/ann\n"
         QUORVEL_SYSTEM_VERSION_LABEL " unknown\n"
         "Architecture " +
         std::string(architecture()) + "\n\n";
}

// The smallest useful input: no scan, no operations and no log lines. Tests change a copy of it,
// so a new default here alters the expected text of several tests.
Input base() {
  Input in;
  in.now_ms = kNow;
  in.app_version = "1.4.0 /Users/ann";  // not masked: the version lines are shown as given
  in.home = "/Users/ann";
  in.settings = core::Json{{"roots", {"/Users/ann/Code"}}, {"language", "en"}};
  return in;
}

// Keys come out sorted, "language" before "roots", although base() gives them the other way round.
// The home folder is already shortened to "~".
const char* kSettings =
    "== Settings\n"
    "{\n"
    "  \"language\": \"en\",\n"
    "  \"roots\": [\n"
    "    \"~/Code\"\n"
    "  ]\n"
    "}\n\n";

TEST(ProblemReport, NoScanNoCleanupsNoLog) {
  // Empty sections keep their headings, with a count of 0 where they have one.
  EXPECT_EQ(build(base()), header() + kSettings +
                               "== Last scan\n"
                               "No scan in this session.\n\n"
                               "== Recent cleanups (0)\n\n"
                               "== Log, last 0 lines\n");
}

// Builds a journal record with a fixed creation time, so that the expected lines differ only in
// kind, status and texts. `plan` and `result` are raw text and need not be valid JSON.
core::OperationRecord operation(std::int64_t id, core::OperationKind kind, core::OperationStatus status,
                                std::string plan, std::optional<std::string> result) {
  core::OperationRecord op;
  op.id = id;
  op.kind = kind;
  op.status = status;
  op.plan_json = std::move(plan);
  op.result_json = std::move(result);
  // One day back from the epoch is 1969-12-31 00:00, and one more minute gives 23:59 on the 30th.
  op.created_at = -86'400'000 - 60'000;  // 1969-12-30 23:59 UTC
  return op;
}

TEST(ProblemReport, ScanWithAgentsIssuesAndOperations) {
  auto in = base();
  in.macos_version = "15.1";
  scan::ScanReport r;
  r.generated_at_ms = 951782400000;  // 2000-02-29 00:00 UTC
  // Shown in seconds with one decimal: 1234 ms becomes "1.2 s".
  r.duration_ms = 1234;
  // The counts on the Items line all differ, so two swapped numbers would show. The nines for
  // leftovers and device_items appear nowhere in the expected text, which pins that these lists
  // are not counted there.
  r.worktrees.resize(2);
  r.artifacts.resize(3);
  r.scratch.resize(1);
  r.caches.resize(4);
  r.leftovers.resize(9);
  r.device_items.resize(9);
  r.tools.resize(5);
  r.devices.devices.resize(6);
  r.totals.agent_data_bytes = 7;
  // One item of 2 bytes. The other groups stay at zero and are still written out.
  r.totals.safe = {1, 2};
  scan::AgentSummary claude;
  claude.agent = core::AgentKind::claude_code();
  claude.version = "2.0.1";
  claude.format_verified = true;
  claude.compat = adapters::compat::CompatStatus::Verified;
  claude.sessions = 12;
  // Leaves version, format_verified and sessions unset, to pin what the report shows for them:
  // "version unknown", false and 0.
  scan::AgentSummary other;
  other.agent = core::AgentKind::other("Zed Agent");
  other.compat = adapters::compat::CompatStatus::UnknownVersion;
  r.agents = {claude, other};
  r.issues = {"cannot scan /Users/ann/Private: Permission denied", "size cache not saved"};
  in.last_report = r;

  // The plan holds its target as an object with a path, the result holds it as a plain string.
  // Each record mixes present, missing and unusable texts in another way and gives one line, in
  // the same order.
  in.operations = {
      operation(1, core::OperationKind::clean_artifact, core::OperationStatus::succeeded,
                R"({"target":{"path":"/Users/ann/Code/a/node_modules"}})",
                R"({"target":"/Users/ann/Code/a/node_modules","message":"Moved to the Trash."})"),
      // Never finished: the target from the plan, the message empty after its separating space.
      operation(2, core::OperationKind::remove_worktree, core::OperationStatus::running,
                R"({"target":{"path":"/Users/ann/Code/wt"}})", std::nullopt),
      // A result target of another type gives an empty text, not the plan's.
      operation(3, core::OperationKind::run_tool_command, core::OperationStatus::failed,
                R"({"target":{"path":"/plan"}})", R"({"target":7,"message":"docker failed"})"),
      // Texts that are not JSON count as absent.
      operation(4, core::OperationKind::archive_sessions, core::OperationStatus::partially_failed, "not json",
                "{broken"),
  };
  // One line is JSON and one is not; the home folder is masked in both, and the rest stays as
  // given.
  in.log_lines = {R"({"at_ms":1,"kind":"scan","roots":["/Users/ann/Code"]})", "plain /Users/ann line"};

  // Each cleanup line joins date, kind, status, target and message with single spaces, and an
  // empty part keeps its space. So the second line ends in one space, the third has two before
  // "docker failed" and the fourth ends in two. These spaces are part of the expected text.
  EXPECT_EQ(build(in), "Quorvel problem report, 2023-11-14 22:13 UTC\n"
                       "Look through this file before you send it: it names folders on " QUORVEL_YOUR_COMPUTER ".\n"
                       "Nothing was sent. Attach it to an email to " +
                           std::string(kSupportAddress) +
                           " if you want help.\n\n"
                           "== System\n"
                           "Quorvel 1.4.0 /Users/ann\n"
                           QUORVEL_SYSTEM_VERSION_LABEL " 15.1\n"
                           "Architecture " +
                           std::string(architecture()) + "\n\n" + kSettings +
                           "== Last scan\n"
                           "At 2000-02-29 00:00 UTC, took 1.2 s\n"
                           "Totals: {\"agent_data_bytes\":7,\"safe\":{\"items\":1,\"bytes\":2},"
                           "\"review\":{\"items\":0,\"bytes\":0},\"blocked\":{\"items\":0,\"bytes\":0},"
                           "\"unknown\":{\"items\":0,\"bytes\":0}}\n"
                           "Items: 2 worktrees, 3 build folders, 1 scratch folders, 4 caches, 5 tool items, 6 devices\n"
                           "Agents:\n"
                           "  Claude Code 2.0.1 (format verified: true, Verified), 12 sessions\n"
                           "  Zed Agent version unknown (format verified: false, UnknownVersion), 0 sessions\n"
                           "Issues (2):\n"
                           "  cannot scan ~/Private: Permission denied\n"
                           "  size cache not saved\n"
                           "\n"
                           "== Recent cleanups (4)\n"
                           "  1969-12-30 23:59 UTC CleanArtifact Succeeded ~/Code/a/node_modules Moved to the Trash.\n"
                           "  1969-12-30 23:59 UTC RemoveWorktree Running ~/Code/wt \n"
                           "  1969-12-30 23:59 UTC RunToolCommand Failed  docker failed\n"
                           "  1969-12-30 23:59 UTC ArchiveSessions PartiallyFailed  \n"
                           "\n"
                           "== Log, last 2 lines\n"
                           "{\"at_ms\":1,\"kind\":\"scan\",\"roots\":[\"~/Code\"]}\n"
                           "plain ~ line\n");
}

TEST(ProblemReport, EmptyAgentsListKeepsItsLineAndSettingsThatCannotBeWrittenAreEmpty) {
  auto in = base();
  // The byte 0xff never occurs in valid UTF-8, so these settings can't be written as JSON. The
  // section then stays empty and the rest of the report is still built.
  in.settings = core::Json{{"roots", {"/Users/ann/\xff"}}};
  // A report with nothing filled in is not the same as no report: time 0 gives the 1970 date, and
  // "Agents:" appears with no lines under it.
  in.last_report = scan::ScanReport{};
  auto text = build(in);
  EXPECT_NE(text.find("== Settings\n\n\n== Last scan\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Agents:\nIssues (0):\n\n== Recent cleanups (0)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("At 1970-01-01 00:00 UTC, took 0.0 s\n"), std::string::npos) << text;
}

// The home was masked as plain text by the path it was given: an issue naming the home's
// resolved path kept the account name, and a neighbour's folder ("/Users/annex") lost part of it.
TEST(ProblemReport, MasksTheResolvedHomeAndOnlyWholeComponents) {
  testkit::TempDir dir;
  // The temporary folder may itself lie behind a link, as it does on macOS. Resolving it first
  // makes `real` the path that resolving the home leads to.
  const std::filesystem::path real = std::filesystem::canonical(dir.path()) / "Volumes/Data/ann";
  std::filesystem::create_directories(real);
  const std::filesystem::path link = std::filesystem::canonical(dir.path()) / "ann";
  std::filesystem::create_directory_symlink(real, link);
  Input in = base();
  // The home is given by its link, so build() has to find out for itself that `real` is the same
  // folder.
  in.home = link;
  in.settings = core::Json{{"roots", {(link / "Code").string()}}};
  scan::ScanReport r;
  // The first issue names the home by its resolved path and has to be masked. The second starts
  // with the same letters as the home but goes on to "annex", which is another folder and must
  // stay whole.
  r.issues = {"cannot scan " + (real / "Private").string() + ": Permission denied", link.string() + "ex/x: gone"};
  in.last_report = r;
  in.log_lines = {"plain " + real.string() + " line"};
  const std::string text = build(in);
  EXPECT_NE(text.find("    \"~/Code\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  cannot scan ~/Private: Permission denied\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  " + link.string() + "ex/x: gone\n"), std::string::npos) << text;
  EXPECT_NE(text.find("plain ~ line\n"), std::string::npos) << text;
  // A last sweep over the whole report: the resolved home may not remain in any section.
  EXPECT_EQ(text.find(real.string()), std::string::npos) << text;
}

TEST(DateText, ProlepticGregorianBothSidesOfTheEpoch) {
  EXPECT_EQ(date_text(0), "1970-01-01 00:00 UTC");
  // Times before the epoch round down to the minute. Cutting toward zero would turn -1 into
  // 1970-01-01 00:00. Likewise -60000 is exactly 23:59, and one millisecond less already belongs
  // to 23:58.
  EXPECT_EQ(date_text(-1), "1969-12-31 23:59 UTC");
  EXPECT_EQ(date_text(-60'000), "1969-12-31 23:59 UTC");
  EXPECT_EQ(date_text(-60'001), "1969-12-31 23:58 UTC");
  // 2000 is a leap year because it divides by 400, while 1900 divides by 100 only. A calendar with
  // a leap day in 1900 would give February 29 in the next check.
  EXPECT_EQ(date_text(951'782'400'000), "2000-02-29 00:00 UTC");
  EXPECT_EQ(date_text(-2'203'891'200'000), "1900-03-01 00:00 UTC") << "1900 is no leap year";
  // The year is padded to four digits. The check after it is the last millisecond of the year
  // 9999.
  EXPECT_EQ(date_text(-62'135'596'800'000), "0001-01-01 00:00 UTC");
  EXPECT_EQ(date_text(253'402'300'799'999), "9999-12-31 23:59 UTC");
  // The far ends of the range still give a date rather than overflowing.
  EXPECT_FALSE(date_text(INT64_MIN).empty());
  // Only asks for some text, as these times lie about 292 million years from the epoch and the
  // exact date is not pinned.
  EXPECT_FALSE(date_text(INT64_MAX).empty());
}

}  // namespace
}  // namespace quorvel::ops::report
