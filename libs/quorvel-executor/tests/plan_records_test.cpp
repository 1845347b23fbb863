// Plan records: the method equality that decides whether an action is still the planned one,
// and the journal documents that put-back and recovery read back later.

#include <gtest/gtest.h>

#include <string>

#include "quorvel/executor/outcome.h"
#include "quorvel/executor/plan.h"

namespace quorvel::executor::plan {
namespace plan_records_test {

namespace fs = std::filesystem;
using core::Json;

// Builds a verdict with fixed values and no reasons. The evidence time is a constant, not the
// clock, because the journal test compares whole documents that contain it.
core::Assessment assessment(const fs::path& target, core::OperationKind kind) {
  core::Assessment a;
  a.target = target;
  a.operation = kind;
  a.risk = core::RiskClass::safe;
  a.evidence_at_ms = 1700000000000;
  return a;
}

PlannedAction action(Target target, Method method, core::OperationKind kind) {
  PlannedAction a;
  // Read the path before the next line moves the target away. With the two lines swapped, the
  // assessment would be built from a moved-from target.
  a.assessment = assessment(target.path(), kind);
  a.target = std::move(target);
  a.method = std::move(method);
  // These numbers reappear in the expected journal text as "id":{"dev":7,"ino":42} and
  // "content":99. The two empty values are written as null unless a test fills them in.
  a.fingerprint = {core::FileId{7, 42}, 99, std::nullopt, std::nullopt};
  a.estimated_bytes = 4096;
  return a;
}

// A record that can't be made is reported here with its error and comes back as empty text. The
// failure is already counted at that point, so a later check that some text is absent can't hide
// it by passing on the empty string.
std::string record_text(const PlannedAction& a) {
  auto record = a.journal_record();
  // This has to be EXPECT: the fatal ASSERT form returns without a value, which doesn't compile in
  // a function returning a string.
  EXPECT_TRUE(record) << record.error().message();
  return record ? core::to_text(*record).value() : std::string();
}

// Two methods are equal when their kind and all compared fields match. Paths match despite extra
// separators or a "." part, so "/r" equals "/r//" and "/a/b" equals "/a/./b". Lists match only in
// the same order, and a missing unlock text differs from a present one. A process is its pid
// together with its start time: pid 12 started at 1000 is not pid 12 started at 2000.
TEST(MethodEquality, ComparesKindAndFields) {
  using M = Method;
  struct Case {
    const char* what;
    Method a, b;
    bool equal;
  } cases[] = {
      {"same disposal", {M::RemoveFolder{Disposal::trash}}, {M::RemoveFolder{Disposal::trash}}, true},
      {"other disposal", {M::RemoveFolder{Disposal::trash}}, {M::RemoveFolder{Disposal::delete_}}, false},
      {"trailing separator", {M::GitWorktreeRemove{"/r", std::nullopt}}, {M::GitWorktreeRemove{"/r/", std::nullopt}}, true},
      {"unlock on one side", {M::GitWorktreeRemove{"/r", "stale"}}, {M::GitWorktreeRemove{"/r", std::nullopt}}, false},
      {"other unlock text", {M::GitWorktreeRemove{"/r", "a"}}, {M::GitWorktreeRemove{"/r", "b"}}, false},
      {"same admin ids", {M::GitWorktreePrune{"/r", {"a", "b"}}}, {M::GitWorktreePrune{"/r//", {"a", "b"}}}, true},
      {"admin ids in another order", {M::GitWorktreePrune{"/r", {"a", "b"}}}, {M::GitWorktreePrune{"/r", {"b", "a"}}}, false},
      {"repair elsewhere", {M::GitWorktreeRepair{"/r"}}, {M::GitWorktreeRepair{"/s"}}, false},
      {"same commands", {M::OfficialCommand{{"go", "clean"}, {{"x"}}}}, {M::OfficialCommand{{"go", "clean"}, {{"x"}}}}, true},
      {"other follow-up", {M::OfficialCommand{{"go", "clean"}, {{"x"}}}}, {M::OfficialCommand{{"go", "clean"}, {}}}, false},
      {"same process", {M::StopProcess{12, 1000}}, {M::StopProcess{12, 1000}}, true},
      {"pid reused later", {M::StopProcess{12, 1000}}, {M::StopProcess{12, 2000}}, false},
      {"archive folder", {M::ArchiveSessions{"/a/b"}}, {M::ArchiveSessions{"/a/./b"}}, true},
      {"other kind, same repository", {M::GitWorktreeRepair{"/r"}}, {M::GitWorktreeRemove{"/r", std::nullopt}}, false},
  };
  for (const auto& c : cases) {
    // Both directions are checked, so a comparison that looks at an optional field on one side
    // only would be caught.
    EXPECT_EQ(c.a == c.b, c.equal) << c.what;
    EXPECT_EQ(c.b == c.a, c.equal) << c.what;
  }
}

// The expected texts are compared character for character, so key order counts: keys come out
// alphabetically, not in field order. An absent unlock text or an empty list of follow-up commands
// drops its key instead of writing null or []. The raw strings with a j delimiter hold a bracket
// followed by a quote, which would end a plain raw string early.
TEST(MethodJson, EachKindWithOptionalKeysLeftOut) {
  using M = Method;
  struct Case {
    Method method;
    const char* json;
  } cases[] = {
      {{M::RemoveFolder{Disposal::delete_}}, R"({"disposal":"delete","kind":"remove_folder"})"},
      {{M::GitWorktreeRemove{"/r", std::nullopt}}, R"({"kind":"git_worktree_remove","repository":"/r"})"},
      {{M::GitWorktreeRemove{"/r", "claude agent (123)"}},
       R"j({"kind":"git_worktree_remove","repository":"/r","unlock":"claude agent (123)"})j"},
      {{M::GitWorktreePrune{"/r", {"wt1"}}}, R"({"admin_ids":["wt1"],"kind":"git_worktree_prune","repository":"/r"})"},
      {{M::GitWorktreeRepair{"/r"}}, R"({"kind":"git_worktree_repair","repository":"/r"})"},
      {{M::OfficialCommand{{"brew", "cleanup"}, {}}}, R"({"argv":["brew","cleanup"],"kind":"official_command"})"},
      {{M::OfficialCommand{{"a"}, {{"b", "c"}}}}, R"({"argv":["a"],"kind":"official_command","then":[["b","c"]]})"},
      {{M::StopProcess{4242, 1700000000001}}, R"({"kind":"stop_process","pid":4242,"started_at_ms":1700000000001})"},
      {{M::ArchiveSessions{"/h/archives"}}, R"({"archive_dir":"/h/archives","kind":"archive_sessions"})"},
  };
  for (const auto& c : cases) {
    auto json = to_json(c.method);
    ASSERT_TRUE(json);
    EXPECT_EQ(core::to_text(*json).value(), c.json);
  }
  // The byte 0xff can't occur in UTF-8. The conversion itself must fail here, before any text is
  // produced, and say why.
  auto bad = to_json(Method{M::GitWorktreeRepair{fs::path("/r/\xff")}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "serialization error: path contains invalid UTF-8 characters");
}

// Reading is strict. An unknown name gives an error that quotes it and lists the accepted ones,
// and a value that isn't a string, such as 1, is an error too rather than being read as an enum
// number.
TEST(DisposalJson, ReadsTheTwoNamesOnly) {
  EXPECT_EQ(disposal_from_json(Json("trash")).value(), Disposal::trash);
  EXPECT_EQ(disposal_from_json(Json("delete")).value(), Disposal::delete_);
  auto other = disposal_from_json(Json("shred"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), R"(serialization error: unknown variant "shred", expected one of "trash", "delete")");
  EXPECT_FALSE(disposal_from_json(Json(1)));
}

// The worktree record is compared as a whole document, while the other targets are checked only
// for the keys in which they differ.
TEST(JournalRecord, GoldenDocumentsByTarget) {
  core::DiscoveredWorktree detached;
  detached.worktree.path = "/repo/wt";
  detached.worktree.repository = "/repo";
  // No branch is set on this worktree, so the record must hold "branch":null; the key stays in
  // place when there is no value.
  auto worktree = action({Target::Worktree{detached}}, {Method::GitWorktreeRemove{"/repo", std::nullopt}},
                         core::OperationKind::remove_worktree);
  // The head is set by hand because the helper leaves it empty; it must come out inside the
  // fingerprint, next to the locked key.
  worktree.fingerprint.head = "abc123";
  EXPECT_EQ(record_text(worktree),
            R"({"acknowledged_review":false,"assessment":{"evidence_at_ms":1700000000000,"operation":"remove_worktree",)"
            R"("reasons":[],"risk":"safe","target":"/repo/wt"},"branch":null,"estimated_bytes":4096,)"
            R"("fingerprint":{"content":99,"head":"abc123","id":{"dev":7,"ino":42},"locked":null},)"
            R"("method":{"kind":"git_worktree_remove","repository":"/repo"},"target":"/repo/wt"})");

  detached.worktree.branch = "feature/x";
  worktree.target = {Target::Worktree{detached}};
  EXPECT_NE(record_text(worktree).find(R"("branch":"feature/x")"), std::string::npos);

  auto emulator = action({Target::Emulator{"/h/.android/avd/P.avd", std::nullopt}},
                         {Method::RemoveFolder{Disposal::trash}}, core::OperationKind::clean_artifact);
  // Unlike the branch of a worktree, an emulator's companion file that isn't there leaves no key
  // at all, not even a null one.
  EXPECT_EQ(record_text(emulator).find("companion"), std::string::npos);
  emulator.target = {Target::Emulator{"/h/.android/avd/P.avd", fs::path("/h/.android/avd/P.ini")}};
  EXPECT_NE(record_text(emulator).find(R"("companion":"/h/.android/avd/P.ini")"), std::string::npos);

  auto archive = action({Target::ClaudeArchive{"/p", "/h/.claude/projects/-p"}}, {Method::ArchiveSessions{"/h/a"}},
                        core::OperationKind::archive_sessions);
  EXPECT_NE(record_text(archive).find(R"("history":"/h/.claude/projects/-p")"), std::string::npos);

  tools::ToolEntry entry;
  entry.label = "golang cache";
  auto tool = action({Target::Tool{"/h/go", entry}}, {Method::OfficialCommand{{"go", "clean", "-cache"}, {}}},
                     core::OperationKind::run_tool_command);
  tool.acknowledged_review = true;
  // The preview belongs to the action but not to its journal record; the last check of this test
  // looks for this text and must not find it.
  tool.preview = {"not written"};
  const std::string text = record_text(tool);
  // Keys are sorted, so the acknowledgement comes first and the target last. That lets the start
  // and end of the text be checked without spelling out the whole tool entry in between.
  EXPECT_TRUE(text.starts_with(R"({"acknowledged_review":true,)")) << text;
  EXPECT_TRUE(text.ends_with(R"("target":"/h/go"})")) << text;
  EXPECT_NE(text.find(R"("label":"golang cache")"), std::string::npos);
  EXPECT_EQ(text.find("not written"), std::string::npos);
}

TEST(JournalRecord, TextsThatAreNotUtf8CannotBeJournalled) {
  auto bad_path = action({Target::Cache{fs::path("/h/\xff")}}, {Method::RemoveFolder{}}, core::OperationKind::clean_artifact);
  // The helper copied the bad path into the assessment as well. Replacing it there leaves the
  // target as the only source of the error.
  bad_path.assessment.target = "/h/x";
  auto record = bad_path.journal_record();
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().message(), "serialization error: path contains invalid UTF-8 characters");

  core::DiscoveredWorktree wt;
  wt.worktree.path = "/repo/wt";
  // The paths of this worktree are plain ASCII, so the record can fail only because of the branch
  // name.
  wt.worktree.branch = std::string("br\xff");
  auto bad_branch = action({Target::Worktree{wt}}, {Method::GitWorktreeRemove{"/repo", std::nullopt}},
                           core::OperationKind::remove_worktree);
  EXPECT_FALSE(bad_branch.journal_record());
}

TEST(PlanRecords, TargetPathAndEstimate) {
  core::DiscoveredWorktree wt;
  wt.worktree.path = "/repo/wt";
  EXPECT_EQ(Target{Target::Worktree{wt}}.path(), "/repo/wt");
  // The path of an artifact is its own folder, not that of the worktree it lies in. The extra
  // parentheses keep the macro from splitting its argument at the comma inside the braces.
  EXPECT_EQ((Target{Target::Artifact{"/repo/wt/target", wt}}.path()), "/repo/wt/target");
  Plan plan;
  plan.actions.push_back(action({Target::Cache{"/a"}}, {Method::RemoveFolder{}}, core::OperationKind::clean_artifact));
  plan.actions.push_back(plan.actions.back());
  // The sum must stop at the maximum. Plain unsigned addition would wrap round: 4096 + UINT64_MAX
  // gives 4095, a tiny estimate for a huge plan.
  plan.actions.back().estimated_bytes = UINT64_MAX;
  EXPECT_EQ(plan.estimated_bytes(), UINT64_MAX);
  plan.actions.pop_back();
  EXPECT_EQ(plan.estimated_bytes(), 4096u);
}

}  // namespace
using namespace plan_records_test;
}  // namespace quorvel::executor::plan

namespace quorvel::executor::run {
namespace plan_records_test {

namespace fs = std::filesystem;

// The assessment's target is left unset, so the path expected in the outcome texts below can come
// only from the action's own target.
plan::PlannedAction trash_action() {
  plan::PlannedAction a;
  a.target = {plan::Target::Cache{"/h/Library/Caches/x"}};
  a.method = {plan::Method::RemoveFolder{plan::Disposal::trash}};
  a.assessment.operation = core::OperationKind::clean_artifact;
  return a;
}

// Finishing uses up the writer, hence the move. This helper is for outcomes that can be written;
// the case with a bad path below keeps its own writer so it can look at the error.
std::string text_of(const ActionOutcome& outcome) {
  core::JsonWriter w;
  write_json(w, outcome);
  return std::move(w).finish().value();
}

// Outcome keys keep the order in which they are written, not the alphabetical order of journal
// records. Values not known yet are null and the failures are an empty list, but an archive that
// isn't set has no key.
TEST(ActionOutcomeJson, StartsPlannedWithNullsAndNoArchive) {
  const auto outcome = ActionOutcome::start(trash_action(), {JournalEntry::NotJournalled{}});
  EXPECT_EQ(text_of(outcome),
            R"({"target":"/h/Library/Caches/x","operation":"clean_artifact","operation_id":null,"status":"planned",)"
            R"("message":"","freed_bytes":0,"trashed_to":null,"recovery_ref":null,"free_space_change":null,"failures":[]})");
  // A journal entry that failed gives no operation id, just like an action that was not
  // journalled.
  EXPECT_EQ(ActionOutcome::start(trash_action(), {JournalEntry::Failed{"disk full"}}).operation_id, std::nullopt);
}

TEST(ActionOutcomeJson, EveryFieldFilled) {
  // The id 17 of the journal entry must reappear as "operation_id":17.
  auto outcome = ActionOutcome::start(trash_action(), {JournalEntry::Journalled{17}});
  outcome.status = core::OperationStatus::partially_failed;
  outcome.message = "Moved to the Trash.";
  outcome.freed_bytes = 5;
  outcome.trashed_to = "/h/.local/share/Trash/files/x (quorvel 1)";
  outcome.recovery_ref = "refs/quorvel/removed/1";
  // The change in free space is signed: space can shrink during an action, and -3 must not turn
  // into a large positive number.
  outcome.free_space_change = -3;
  outcome.failures = {"a: nested too deeply"};
  outcome.archive = "/h/a.tar.gz";
  EXPECT_EQ(text_of(outcome),
            R"({"target":"/h/Library/Caches/x","operation":"clean_artifact","operation_id":17,)"
            R"("status":"partially_failed","message":"Moved to the Trash.","freed_bytes":5,)"
            R"j("trashed_to":"/h/.local/share/Trash/files/x (quorvel 1)","recovery_ref":"refs/quorvel/removed/1",)j"
            R"("free_space_change":-3,"failures":["a: nested too deeply"],"archive":"/h/a.tar.gz"})");
  outcome.trashed_to = fs::path("/h/\xff");
  core::JsonWriter w;
  // Writing reports nothing by itself. The writer holds on to the path error, and it comes out
  // only when the text is finished.
  write_json(w, outcome);
  auto failed = std::move(w).finish();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "serialization error: path contains invalid UTF-8 characters");
}

// A replaced folder or a link means the target is no longer what was checked, so the action counts
// as aborted. System and text errors count as failed. Both kinds get the same opening words,
// followed by the error's own text; EACCES, for example, ends in "Permission denied (os error
// 13)".
TEST(FailBeforeChange, StatusByErrorAndOneMessageForm) {
  struct Case {
    fsops::FsError error;
    core::OperationStatus status;
    const char* message;
  } cases[] = {
      {fsops::FsError::replaced(), core::OperationStatus::aborted,
       "nothing was changed: the folder was replaced since it was checked"},
      {fsops::FsError::link_or_not_folder(), core::OperationStatus::aborted,
       "nothing was changed: the target is a link or not a folder"},
      {fsops::FsError::io(EACCES), core::OperationStatus::failed, "nothing was changed: Permission denied (os error 13)"},
      {fsops::FsError::io_text("no free name in the Trash"), core::OperationStatus::failed,
       "nothing was changed: no free name in the Trash"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh planned outcome, so no status or message carries over from the
    // case before.
    auto outcome = ActionOutcome::start(trash_action(), {JournalEntry::Journalled{1}});
    fail_before_change(outcome, c.error);
    EXPECT_EQ(outcome.status, c.status) << c.message;
    EXPECT_EQ(outcome.message, c.message);
  }
}

}  // namespace
}  // namespace quorvel::executor::run
