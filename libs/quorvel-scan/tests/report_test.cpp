// The report's JSON form: every key in its place, null and [] for what is absent, records of
// other modules in their own form.
#include "quorvel/scan/report.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::scan {
namespace report_test {

namespace fs = std::filesystem;

// Fills report records by hand, turns them into JSON and compares the text with literals, so key
// order, null handling and enum spellings are all fixed. Single rows go through text_of, which
// runs write_json on a fresh JsonWriter; whole reports and totals go through to_json_text, which
// returns a result that may hold an error. Nothing is scanned and the paths are plain values that
// need not exist. The last test covers the failing side, where one unwritable path leaves no text
// at all.
core::Assessment safe_assessment(const fs::path& target, core::OperationKind operation) {
  return core::Assessment{target, operation, core::RiskClass::safe, {}, 5};
}

// Works for each record type that has a write_json overload. finish() is called on the moved
// writer, which must not be used afterwards.
std::string text_of(const auto& value) {
  core::JsonWriter w;
  write_json(w, value);
  auto text = std::move(w).finish();
  EXPECT_TRUE(text) << text.error().message();
  // After a failure the empty string goes back to the caller, so its comparison fails as well
  // instead of reading a value that isn't there.
  return text ? *text : std::string();
}

TEST(ScanReportJson, EmptyReportHasEveryKeyAndZeroTotals) {
  auto text = to_json_text(ScanReport{});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\"schema_version\":1,\"generated_at_ms\":0,\"duration_ms\":0,\"roots\":[],\"agents\":[],"
            "\"worktrees\":[],\"artifacts\":[],\"scratch\":[],\"caches\":[],\"leftovers\":[],\"tools\":[],"
            "\"devices\":{\"devices\":[],\"runtimes\":[]},\"device_items\":[],\"running_sessions\":[],"
            "\"projects\":[],\"orphans\":[],"
            "\"totals\":{\"agent_data_bytes\":0,\"safe\":{\"items\":0,\"bytes\":0},"
            "\"review\":{\"items\":0,\"bytes\":0},\"blocked\":{\"items\":0,\"bytes\":0},"
            "\"unknown\":{\"items\":0,\"bytes\":0}},"
            "\"issues\":[]}");
  auto parsed = core::parse_strict(*text);
  ASSERT_TRUE(parsed);
  // Counts top-level keys only: "runtimes" inside "devices" or "safe" inside "totals" add nothing.
  // A new report field changes both this number and the literal above.
  EXPECT_EQ(parsed->size(), 18u);
}

TEST(ScanReportJson, ItemWithoutAgentOrTimesWritesNulls) {
  // Fields are set by position: the first empty value is the agent, and the two after 4096 are the
  // modification and change times.
  ItemEntry item{"/p/target", "artifact", std::nullopt, 4096, std::nullopt, std::nullopt,
                 safe_assessment("/p/target", core::OperationKind::clean_artifact)};
  EXPECT_EQ(text_of(item),
            "{\"path\":\"/p/target\",\"kind\":\"artifact\",\"agent\":null,\"bytes\":4096,"
            "\"last_modified_ms\":null,\"last_ctime_ms\":null,"
            "\"assessment\":{\"target\":\"/p/target\",\"operation\":\"clean_artifact\",\"risk\":\"safe\","
            "\"reasons\":[],\"evidence_at_ms\":5}}");

  item.agent = core::AgentKind::codex();
  // Times are signed: a moment before 1970 is written as it is, neither clamped to 0 nor turned
  // into null.
  item.last_modified_ms = -1000;
  item.last_ctime_ms = 7;
  // The fragment spans four neighbouring keys, so it checks their order as well as their values.
  EXPECT_NE(text_of(item).find("\"agent\":\"codex\",\"bytes\":4096,\"last_modified_ms\":-1000,\"last_ctime_ms\":7"),
            std::string::npos);
}

TEST(ScanReportJson, WorktreeAgentsArePairsAndAbsentValuesAreNull) {
  WorktreeEntry worktree;
  worktree.path = "/r/wt";
  worktree.link_state = core::LinkState::missing_directory;
  worktree.in_scope = true;
  // Each pair becomes a two-element array. A known agent is a plain string, while another one is
  // an object that keeps the case of its name, {"other":"Aider"}.
  worktree.agents = {{core::AgentKind::claude_code(), core::Confidence::confirmed},
                     {core::AgentKind::other("Aider"), core::Confidence::possible}};
  worktree.assessment = safe_assessment("/r/wt", core::OperationKind::prune_worktree_metadata);
  EXPECT_EQ(text_of(worktree),
            "{\"path\":\"/r/wt\",\"repository\":null,\"branch\":null,\"detached\":false,"
            "\"link_state\":\"missing_directory\",\"in_scope\":true,"
            "\"agents\":[[\"claude_code\",\"confirmed\"],[{\"other\":\"Aider\"},\"possible\"]],"
            "\"git\":null,\"bytes\":null,"
            "\"assessment\":{\"target\":\"/r/wt\",\"operation\":\"prune_worktree_metadata\",\"risk\":\"safe\","
            "\"reasons\":[],\"evidence_at_ms\":5}}");

  worktree.repository = "/r";
  worktree.branch = "feature";
  // A default GitState is present though all its counts are zero, so it must come out as an object
  // and not as the null seen above.
  worktree.git = core::GitState{};
  worktree.bytes = 12;
  std::string text = text_of(worktree);
  EXPECT_NE(text.find("\"repository\":\"/r\",\"branch\":\"feature\""), std::string::npos);
  EXPECT_NE(text.find("\"git\":{\"modified\":0"), std::string::npos);
  // Naming the next key as well shows that 12 is the worktree's own size, directly before its
  // assessment.
  EXPECT_NE(text.find("\"bytes\":12,\"assessment\""), std::string::npos);
}

TEST(ScanReportJson, ProcessEntryIsOneFlatObject) {
  adapters::OrphanCandidate candidate;
  // The executable, resident size, seen_before, near_live_session and terminal flag stay unset, so
  // the text below also shows their defaults: null for the first two and false for the flags.
  candidate.pid = 4242;
  candidate.name = "node";
  candidate.started_at_ms = 1000;
  candidate.cwd = "/w";
  candidate.agent = core::AgentKind::claude_code();
  candidate.confidence = core::Confidence::likely;
  candidate.reasons = {"works inside an agent worktree"};
  candidate.children = 2;
  candidate.ports = {3000, 8080};
  ProcessEntry entry{candidate, core::Assessment{"/w", core::OperationKind::terminate_process,
                                                 core::RiskClass::review, {}, 9}};
  // The candidate's fields stand directly in the outer object, without a key around them; only the
  // assessment is nested.
  EXPECT_EQ(text_of(entry),
            "{\"pid\":4242,\"name\":\"node\",\"started_at_ms\":1000,\"cwd\":\"/w\",\"executable\":null,"
            "\"resident_bytes\":null,\"agent\":\"claude_code\",\"confidence\":\"likely\","
            "\"reasons\":[\"works inside an agent worktree\"],\"seen_before\":false,\"near_live_session\":false,"
            "\"has_terminal\":false,\"children\":2,\"ports\":[3000,8080],"
            "\"assessment\":{\"target\":\"/w\",\"operation\":\"terminate_process\",\"risk\":\"review\","
            "\"reasons\":[],\"evidence_at_ms\":9}}");
}

TEST(ScanReportJson, AgentStoreSessionAndProjectRows) {
  AgentSummary agent;
  agent.agent = core::AgentKind::other("Aider");
  agent.version = "1.2.3";
  agent.format_verified = true;
  // The enumerator UntestedVersion is written in snake case. Only tested_max is set, so tested_min
  // stays null: the two bounds are independent.
  agent.compat = adapters::compat::CompatStatus::UntestedVersion;
  agent.tested_max = "2.0";
  // The policy becomes an object with its kind and description, so the reason given to candidate()
  // reaches the reader of the report.
  agent.stores = {StoreSummary{"Caches", adapters::StoreCategory::plugin_cache, "/h/.aider/cache", 10,
                               adapters::CleanupPolicy::candidate("Re-downloaded when needed")}};
  agent.total_bytes = 10;
  agent.sessions = 3;
  agent.sessions_without_folder = 1;
  EXPECT_EQ(text_of(agent),
            "{\"agent\":{\"other\":\"Aider\"},\"version\":\"1.2.3\",\"format_verified\":true,"
            "\"compat\":\"untested_version\",\"tested_min\":null,\"tested_max\":\"2.0\","
            "\"stores\":[{\"label\":\"Caches\",\"category\":\"plugin_cache\",\"path\":\"/h/.aider/cache\","
            "\"bytes\":10,\"policy\":{\"kind\":\"candidate\",\"description\":\"Re-downloaded when needed\"}}],"
            "\"total_bytes\":10,\"sessions\":3,\"sessions_without_folder\":1}");

  // Unlike a process entry, the live session keeps its own object under "session", with the
  // process count 3 and the 900 resident bytes beside it.
  SessionSummary session{adapters::LiveSession{core::AgentKind::codex(), 77, "s1", std::nullopt, 5, true}, 3, 900};
  EXPECT_EQ(text_of(session),
            "{\"session\":{\"agent\":\"codex\",\"pid\":77,\"session_id\":\"s1\",\"cwd\":null,"
            "\"started_at_ms\":5,\"alive\":true},\"processes\":3,\"resident_bytes\":900}");

  // Set by position, with false for folder_exists and then for running. The empty values are
  // last_used_ms and history, and both are still written, as null.
  ProjectSessions project{core::AgentKind::claude_code(), "/gone/app", false, "/code/app", 2, 300,
                          std::nullopt, false, std::nullopt};
  EXPECT_EQ(text_of(project),
            "{\"agent\":\"claude_code\",\"folder\":\"/gone/app\",\"folder_exists\":false,"
            "\"possibly_moved_to\":\"/code/app\",\"sessions\":2,\"bytes\":300,\"last_used_ms\":null,"
            "\"running\":false,\"history\":null}");
}

TEST(ScanReportJson, TotalsWrittenAlone) {
  // Each pair is items, then bytes, in the order safe, review, blocked, unknown. The numbers 1 to
  // 8 all differ, so two swapped fields would change the text.
  Totals totals{100, {1, 2}, {3, 4}, {5, 6}, {7, 8}};
  auto text = to_json_text(totals);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\"agent_data_bytes\":100,\"safe\":{\"items\":1,\"bytes\":2},\"review\":{\"items\":3,\"bytes\":4},"
            "\"blocked\":{\"items\":5,\"bytes\":6},\"unknown\":{\"items\":7,\"bytes\":8}}");

  // As a value inside another object, the way a progress event carries it.
  core::JsonWriter w;
  w.begin_object().key("found");
  // Supplies the one value the open key waits for, with its own braces; the end_object below
  // closes only the outer object.
  write_json(w, totals);
  w.end_object();
  auto event = std::move(w).finish();
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, "{\"found\":" + *text + "}");
}

TEST(ScanReportJson, PathNotValidUtf8FailsTheWholeReport) {
  // In UTF-8 the byte 0xE9 opens a three-byte sequence, and here nothing follows it, so the path
  // is valid on Linux but can't be written as text.
  const fs::path bad(std::string("/p/caf\xe9"));
  struct Case {
    const char* where;
    // The lambdas below capture nothing, so they convert to this plain function pointer; the bad
    // path has to be passed in.
    void (*place)(ScanReport&, const fs::path&);
  };
  const Case cases[] = {
      {"root", [](ScanReport& r, const fs::path& p) { r.roots.push_back(p); }},
      {"cache item", [](ScanReport& r, const fs::path& p) {
         r.caches.push_back(ItemEntry{p, "npm", std::nullopt, 1, std::nullopt, std::nullopt, {}});
       }},
      {"project history", [](ScanReport& r, const fs::path& p) {
         // The bad path goes last, as the history, while the folder is a valid "/ok", so only the
         // optional field can cause the error.
         r.projects.push_back(ProjectSessions{core::AgentKind::claude_code(), "/ok", true, std::nullopt, 1, 1,
                                              std::nullopt, false, p});
       }},
      {"orphan cwd", [](ScanReport& r, const fs::path& p) {
         adapters::OrphanCandidate c;
         c.cwd = p;
         r.orphans.push_back(ProcessEntry{c, {}});
       }},
      {"worktree assessment", [](ScanReport& r, const fs::path& p) {
         WorktreeEntry wt;
         wt.path = "/ok";
         // The worktree's own path is valid; the fault sits one level down, in the nested
         // assessment, and must still fail the whole report.
         wt.assessment.target = p;
         r.worktrees.push_back(wt);
       }},
  };
  for (const Case& c : cases) {
    // A fresh report for each case, so the bad path sits in one place only and an earlier case
    // can't cause the error.
    ScanReport report;
    c.place(report, bad);
    auto text = to_json_text(report);
    // Must stop here if text came back, since the checks below read the error.
    ASSERT_FALSE(text) << c.where;
    EXPECT_EQ(text.error().kind(), core::Error::Kind::serialization) << c.where;
    EXPECT_EQ(text.error().text(), core::kInvalidUtf8Path) << c.where;
  }
}

}  // namespace
}  // namespace quorvel::scan
