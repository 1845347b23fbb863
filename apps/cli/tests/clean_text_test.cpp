// The clean command's texts: plan, method and kind words, results, the JSON report and the
// progress lines.
#include <gtest/gtest.h>

#include <string>

#include "clean/plan_text.h"
#include "quorvel/core/json.h"
#include "quorvel/core/platform_words.h"

namespace quorvel::cli::clean {
namespace clean_text_test {

namespace fs = std::filesystem;
using executor::plan::Disposal;
using executor::plan::Method;
using executor::plan::Target;

// The fields are set by position: path, method, kind, bytes, so the method comes before the kind,
// while the JSON report prints the kind first. The fields after these, for ignored files and
// concerns, keep their defaults, which is why such a row prints as a single line.
Planned trash(const fs::path& path, std::uint64_t bytes) { return {path, "trash", "artifact", bytes}; }

// Sizes print as whole decimal units, so the total can't be rebuilt from printed rows. The bytes
// are added first, 2'000'000 + 500'000 = 2'500'000, and only that sum is formatted, as "2 MB".
TEST(CleanPlanText, SizesAreAddedBeforeFormatting) {
  Report report;
  report.dry_run = true;
  report.planned = {trash("/r/a/node_modules", 2'000'000), trash("/r/b/target", 500'000)};
  EXPECT_EQ(plan_text(report, 2'500'000, false),
            "Would clean 2 items, 2 MB:\n"
            "       2 MB  /r/a/node_modules  (move to the Trash)\n"
            "     500 KB  /r/b/target  (move to the Trash)\n");
  // The same report now gives "Will" in place of "Would". The last argument of plan_text picks
  // "delete for good" even though the rows still hold the method "trash".
  report.dry_run = false;
  EXPECT_EQ(plan_text(report, 2'500'000, true),
            "Will clean 2 items, 2 MB:\n"
            "       2 MB  /r/a/node_modules  (delete for good)\n"
            "     500 KB  /r/b/target  (delete for good)\n");
}

// The delete flag rewords folder rows only. A worktree goes through git under either setting, so
// its row must name the git command both times; wording about the Trash would promise a way back
// that git doesn't give.
TEST(CleanPlanText, WorktreeRemovalsNeverReadAsTrashMoves) {
  Report report;
  report.planned = {{"/w/one", "git worktree remove", "worktree", 10}, {"/w/two", "delete", "artifact", 20}};
  for (bool delete_ : {false, true}) {
    const std::string text = plan_text(report, 30, delete_);
    EXPECT_NE(text.find("/w/one  (git worktree remove)\n"), std::string::npos) << text;
  }
}

// With nothing planned, the heading has no count or size and the next section starts on the very
// next line. Each later section counts its own entries, and the review section shows an id where
// there is no plain path.
TEST(CleanPlanText, LeftOutFollowsTheEmptyPlanDirectly) {
  Report report;
  report.left_out = {{"/r/x", "not found in this scan"}, {"/r/y", "not Ready now: it has uncommitted changes"}};
  report.to_review = {{"git:branch:/r:agent/one", "not merged"}};
  EXPECT_EQ(plan_text(report, 0, false),
            "Nothing is ready to clean.\n"
            "Left out (2):\n"
            "  /r/x  (not found in this scan)\n"
            "  /r/y  (not Ready now: it has uncommitted changes)\n"
            "Worktrees and agent branches to review (1); add one with --include-review <path or id>:\n"
            "  git:branch:/r:agent/one  (not merged)\n");
}

TEST(CleanPlanText, WhatAWorktreeRemovalDeletesAndEveryConcern) {
  // After the bytes come the number of ignored files, some of their names, and the concerns. Here
  // the number equals the names given, 2 and 2, so the text ends without "...".
  Planned worktree{"/w/notes", "git worktree remove", "worktree", 4096, 2, {".env", "notes.local.md"},
                   {"ignored but likely valuable: .env (environment secrets)", "ignored files git would delete"}};
  Report report;
  report.planned = {worktree, trash("/r/a/node_modules", 1000)};
  // 4096 + 1000 = 5096 bytes prints as 5 KB. Each concern gets its own line below its row, ahead
  // of the next planned item.
  EXPECT_EQ(plan_text(report, 5096, false),
            "Will clean 2 items, 5 KB:\n"
            "       4 KB  /w/notes  (git worktree remove, which deletes 2 ignored files for good: .env, "
            "notes.local.md)\n"
            "             - ignored but likely valuable: .env (environment secrets)\n"
            "             - ignored files git would delete\n"
            "       1 KB  /r/a/node_modules  (move to the Trash)\n");
  // A plan that mixes folders and worktrees names both ways of removal in its question, and the
  // loss of ignored files is repeated there because git doesn't move them to the Trash.
  EXPECT_EQ(question_text(report, 5096, false),
            "Clean (folders to the Trash, the rest with git): 2 items, 5 KB and deletes 2 ignored files for good: "
            ".env, notes.local.md? [y/N] ");
  // The folder row has to go before the second worktree is added, so that two worktrees remain.
  // The first one's new method, with the unlock step, must still count as a git removal.
  report.planned.pop_back();
  report.planned[0].concerns.clear();
  report.planned[0].method = "git worktree unlock, then git worktree remove";
  report.planned.push_back({"/w/two", "git worktree remove", "worktree", 0, 40, {"a", "b", "c"}, {}});
  // Ignored files are summed over the plan, 2 + 40 = 42, but only the first three names are
  // listed: two from the first worktree and "a" from the second. The "..." stands for the rest.
  EXPECT_EQ(question_text(report, 4096, true),
            "Clean (folders deleted for good, the rest with git): 2 items, 4 KB and deletes 42 ignored files for good: "
            ".env, notes.local.md, a, ...? [y/N] ");
}

TEST(CleanPlanText, IgnoredAndQuestionTexts) {
  // The count and the names are separate inputs. More files than names, as 5 against 3, adds
  // "..."; no names at all leaves out the colon and the list; a count of 0 gives an empty text, so
  // callers can add it without a check.
  const struct {
    std::uint32_t count;
    std::vector<fs::path> names;
    std::string text;
  } cases[] = {
      {0, {}, ""},
      {1, {"node_modules/"}, "deletes 1 ignored file for good: node_modules/"},
      {5, {"a", "b", "c"}, "deletes 5 ignored files for good: a, b, c, ..."},
      {3, {}, "deletes 3 ignored files for good"},
      // A name can't start a line of its own in what the user confirms.
      {1, {"x\n  4 KB  /y  (move to the Trash)"}, "deletes 1 ignored file for good: \"x\\n  4 KB  /y  (move to the Trash)\""},
      {1, {"bad\xff"}, "deletes 1 ignored file for good: bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(ignored_text(c.count, c.names), c.text) << c.text;

  // When every row is a folder, the question drops the part about git, and the flag alone picks
  // the verb.
  Report trash_only;
  trash_only.planned = {trash("/r/a", 10)};
  EXPECT_EQ(question_text(trash_only, 10, false), "Move to the Trash: 1 items, 10 B? [y/N] ");
  EXPECT_EQ(question_text(trash_only, 10, true), "Delete for good: 1 items, 10 B? [y/N] ");
}

TEST(CleanWords, MethodWords) {
  // A command is shown by its program's file name, without "-C" and its folder and without "--". A
  // "-C" with nothing after it is dropped too, and "/" has no file name, so it stays whole. In a
  // chain, the follow-up command is the one shown.
  const struct {
    Method method;
    std::string word;
  } cases[] = {
      {{Method::RemoveFolder{Disposal::trash}}, "trash"},
      {{Method::RemoveFolder{Disposal::delete_}}, "delete"},
      {{Method::GitWorktreeRemove{"/r", std::nullopt}}, "git worktree remove"},
      {{Method::GitWorktreeRemove{"/r", "stale lock"}}, "git worktree unlock, then git worktree remove"},
      {{Method::GitWorktreePrune{"/r", {"a"}}}, "git worktree prune"},
      {{Method::GitWorktreeRepair{"/r"}}, "git worktree repair"},
      {{Method::OfficialCommand{{"/usr/bin/git", "-C", "/r", "branch", "-D", "--", "agent/x"}, {}}},
       "git branch -D agent/x"},
      // A branch's chain showed its first command, the keeping ref, as if that were the delete.
      {{Method::OfficialCommand{
           {"/usr/bin/git", "-C", "/r", "update-ref", "refs/quorvel/removed/branch/c0ffee", "c0ffee"},
           {{"/usr/bin/git", "-C", "/r", "update-ref", "--no-deref", "-d", "refs/heads/agent/x", "c0ffee"}}}},
       "git update-ref --no-deref -d refs/heads/agent/x c0ffee"},
      {{Method::OfficialCommand{{"/usr/bin/git", "-C", "/r", "update-ref", "refs/heads/agent/x", "c0ffee", "c0ffee"},
                                {{"/usr/bin/git", "-C", "/r", "branch", "-d", "--", "agent/x"}}}},
       "git branch -d agent/x"},
      {{Method::OfficialCommand{{"docker", "image", "rm", "-C"}, {}}}, "docker image rm"},
      {{Method::OfficialCommand{{"/", "x"}, {}}}, "/ x"},
      {{Method::StopProcess{42, 1700}}, "StopProcess { pid: 42, started_at_ms: 1700 }"},
      {{Method::ArchiveSessions{"/a \"b\""}}, "ArchiveSessions { archive_dir: \"/a \\\"b\\\"\" }"},
  };
  for (const auto& c : cases) EXPECT_EQ(method_word(c.method), c.word);
}

TEST(CleanWords, KindWords) {
  // The entry's id marks a branch, not the target's path: the same entry gives "branch" under the
  // path "/r", while an entry without an id gives "other".
  tools::ToolEntry branch;
  branch.id = "git:branch:/r:x";
  const struct {
    Target target;
    std::string word;
  } cases[] = {
      {{Target::Artifact{"/r/node_modules", std::nullopt}}, "artifact"},
      {{Target::Scratch{"/t/s"}}, "scratch"},
      {{Target::Worktree{}}, "worktree"},
      {{Target::Cache{"/c"}}, "cache"},
      {{Target::Tool{"git:branch:/r:x", branch}}, "branch"},
      // An agent branch resolved from the scan lies in its repository's folder.
      {{Target::Tool{"/r", branch}}, "branch"},
      {{Target::Tool{"/var/lib/docker", {}}}, "other"},
      {{Target::Leftover{"/l"}}, "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_word(c.target), c.word);
}

// A partial failure must read as "not done", or the user would believe that nothing was left
// behind. The second outcome is a copy, so only its target, status and message differ.
TEST(CleanResults, PartlyFailedIsNotDone) {
  executor::run::ActionOutcome done;
  done.target = "/r/a";
  done.status = core::OperationStatus::succeeded;
  done.message = "moved to the Trash";
  executor::run::ActionOutcome partly = done;
  partly.target = "/r/b";
  partly.status = core::OperationStatus::partially_failed;
  partly.message = "some files stayed";
  EXPECT_EQ(results_text({{"/r/a", "trash", "artifact"}, {"/r/b", "trash", "artifact"}}, {done, partly}),
            "  done     /r/a  moved to the Trash\n"
            "  not done /r/b  some files stayed\n"
            "History in " QUORVEL_DESKTOP_PROGRAM " shows this cleanup; items in the Trash can be put back there.\n");
}

// A branch's result line named its repository, which was not what the plan showed or removed.
TEST(CleanResults, BranchIsNamedAsThePlanNamedIt) {
  // The outcome's target is the repository "/r" while the plan's row holds the branch id. The two
  // are not equal, so a lookup by path would find no row; the line takes its name from the plan
  // and its message from the outcome.
  executor::run::ActionOutcome branch;
  branch.target = "/r";
  branch.status = core::OperationStatus::succeeded;
  branch.message = "2 commands completed";
  EXPECT_EQ(
      results_text({{"git:branch:/r:claude/x", "git update-ref --no-deref -d refs/heads/claude/x c0ffee", "branch"}},
                   {branch}),
      "  done     git:branch:/r:claude/x  2 commands completed\n"
      "History in " QUORVEL_DESKTOP_PROGRAM " shows this cleanup; items in the Trash can be put back there.\n");
}

// The whole text is compared because readers may rely on the order of keys, which isn't
// alphabetical. Empty lists are written as [] and not left out, and a byte that isn't valid UTF-8
// becomes U+FFFD, since JSON text can't hold it.
TEST(CleanReport, KeysInOrderAndPathsLossy) {
  Report report;
  report.roots = {"/r"};
  report.settings = "app";
  report.delete_allowed = false;
  report.planned = {{"/r/a", "trash", "artifact", 7}};
  report.left_out = {{fs::path("/r/bad\xff"), "not found in this scan"}};
  auto text = report_json(report);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text,
            "{\n"
            "  \"settings\": \"app\",\n"
            "  \"roots\": [\n    \"/r\"\n  ],\n"
            "  \"dry_run\": false,\n"
            "  \"delete_allowed\": false,\n"
            "  \"planned\": [\n    {\n      \"path\": \"/r/a\",\n      \"kind\": \"artifact\",\n"
            "      \"bytes\": 7,\n      \"method\": \"trash\"\n    }\n  ],\n"
            "  \"left_out\": [\n    {\n      \"path\": \"/r/bad\xef\xbf\xbd\",\n"
            "      \"why\": \"not found in this scan\"\n    }\n  ],\n"
            "  \"to_review\": [],\n"
            "  \"outcomes\": []\n"
            "}\n");
}

// Reading the captured text also ends the capture, so each call needs a new one started before it.
TEST(CleanProgress, LinesOnlyWhenAsked) {
  ::testing::internal::CaptureStderr();
  progress_line(false, {{"stage", "agents"}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::testing::internal::CaptureStderr();
  // The event is one compact line ending in a newline, so a reader can split the stream by lines.
  // Its keys come out sorted, whatever order they were given in.
  progress_line(true, {{"found", {{"total", 2}, {"path", "/x\xff"}, {"bytes", 1}}}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "{\"found\":{\"bytes\":1,\"path\":\"/x\xef\xbf\xbd\",\"total\":2}}\n");
}

}  // namespace
}  // namespace quorvel::cli::clean
