/*
 * Pins the exact JSON text of the adapter records, including key order, nulls and escaping.
 * text_of serializes a complete value, while entries_of gives an OrphanCandidate an enclosing
 * object first, because its writer adds keys without braces of its own. The expected strings are
 * compared byte for byte, so a renamed, moved or dropped key fails here. The last test checks that
 * text which is not UTF-8 gives an error and no partial output.
 */
#include <gtest/gtest.h>

#include "quorvel/adapters/adapter.h"
#include "quorvel/adapters/orphan.h"

namespace quorvel::adapters {
namespace records_test {

namespace fs = std::filesystem;
using core::AgentKind;

template <class T>
std::string text_of(const T& value) {
  // A failure is recorded with its message and an empty string comes back, so the caller's
  // comparison fails as well and the test goes on.
  auto text = core::to_json_text(value);
  EXPECT_TRUE(text) << text.error().message();
  return text ? *text : std::string();
}

std::string entries_of(const OrphanCandidate& c) {
  core::JsonWriter w;
  w.begin_object();
  write_json_entries(w, c);
  // A further key after the entries shows that they leave the object open and the commas right.
  w.key("assessment").null();  // the report row's own entries follow
  w.end_object();
  // Gives either the finished text or the error message, so a test can compare a failure the same
  // way as a success.
  auto text = std::move(w).finish();
  return text ? *text : text.error().message();
}

TEST(LiveSessionJson, FullAndEmpty) {
  LiveSession full{AgentKind::claude_code(), 42, "abc", fs::path("/w"), 1'700'000'000'000, true};
  EXPECT_EQ(text_of(full),
            R"({"agent":"claude_code","pid":42,"session_id":"abc","cwd":"/w","started_at_ms":1700000000000,"alive":true})");
  // Absent values are written as null, not left out. An agent without a fixed name becomes an
  // object holding that name.
  LiveSession bare{AgentKind::other("Copilot CLI"), 7, std::nullopt, std::nullopt, std::nullopt, false};
  EXPECT_EQ(text_of(bare),
            R"({"agent":{"other":"Copilot CLI"},"pid":7,"session_id":null,"cwd":null,"started_at_ms":null,"alive":false})");
  // The largest 32-bit pid must not come out negative, while a start time before 1970 keeps its
  // sign.
  LiveSession negative{AgentKind::codex(), 4'294'967'295u, std::nullopt, std::nullopt, -5, true};
  EXPECT_EQ(text_of(negative),
            R"({"agent":"codex","pid":4294967295,"session_id":null,"cwd":null,"started_at_ms":-5,"alive":true})");
}

TEST(CleanupPolicyJson, EachAlternative) {
  struct Case {
    CleanupPolicy policy;
    const char* json;
  };
  // An empty command is still written, as []. In the last case the raw string holds backslashes
  // literally, so quotes and the line break are expected in escaped form.
  for (const Case& c : std::vector<Case>{
           {CleanupPolicy::never("holds your login"), R"({"kind":"never","reason":"holds your login"})"},
           {CleanupPolicy::official_only({}, "type /clear inside the agent"),
            R"({"kind":"official_only","command":[],"description":"type /clear inside the agent"})"},
           {CleanupPolicy::official_only({"codex", "cache", "clean"}, "run it"),
            R"({"kind":"official_only","command":["codex","cache","clean"],"description":"run it"})"},
           {CleanupPolicy::agent_managed("pruned after 30 days"),
            R"({"kind":"agent_managed","description":"pruned after 30 days"})"},
           {CleanupPolicy::candidate("\"quoted\"\n"), R"({"kind":"candidate","description":"\"quoted\"\n"})"},
       }) {
    EXPECT_EQ(text_of(c.policy), c.json);
  }
}

TEST(StoreCategoryJson, NamesInOrderWithBothWriters) {
  const char* names[] = {"transcripts", "scratch",  "worktrees", "plugin_cache", "cache", "logs",   "database",
                         "binaries",    "snapshots", "app_data", "legacy",       "trash", "unknown"};
  ASSERT_EQ(kStoreCategories.size(), std::size(names));
  for (std::size_t i = 0; i < kStoreCategories.size(); ++i) {
    // Each enum value equals its index, so a category inserted in the middle shifts the ones after
    // it and fails here.
    EXPECT_EQ(static_cast<std::size_t>(kStoreCategories[i]), i);
    // The streaming writer and the Json value are produced by separate functions and have to agree
    // on the name.
    EXPECT_EQ(text_of(kStoreCategories[i]), "\"" + std::string(names[i]) + "\"");
    EXPECT_EQ(to_json(kStoreCategories[i]), core::Json(names[i]));
  }
  EXPECT_EQ(kStoreCategories[8], StoreCategory::snapshots);
}

TEST(ProcessKeyJson, PidFirst) {
  EXPECT_EQ(text_of(ProcessKey{12, 1'700'000'000'123}), R"({"pid":12,"started_at_ms":1700000000123})");
}

TEST(OrphanCandidateJson, EntriesGoIntoTheEnclosingObject) {
  OrphanCandidate full;
  full.pid = 99;
  full.name = "node";
  full.started_at_ms = 1'000;
  full.cwd = "/w/tree";
  full.executable = "/usr/bin/node";
  full.resident_bytes = 1'048'576;
  full.agent = AgentKind::codex();
  full.confidence = core::Confidence::likely;
  full.reasons = {"runs in an agent worktree", "also seen in an earlier scan"};
  full.seen_before = true;
  full.near_live_session = false;
  full.has_terminal = true;
  full.children = 3;
  // 65535 is the highest port number there is.
  full.ports = {3000, 65535};
  EXPECT_EQ(entries_of(full),
            R"({"pid":99,"name":"node","started_at_ms":1000,"cwd":"/w/tree","executable":"/usr/bin/node",)"
            R"("resident_bytes":1048576,"agent":"codex","confidence":"likely","reasons":["runs in an agent worktree",)"
            R"("also seen in an earlier scan"],"seen_before":true,"near_live_session":false,"has_terminal":true,)"
            R"("children":3,"ports":[3000,65535],"assessment":null})");
  // With only a name set, the rest shows the defaults: zero numbers, null for absent values, empty
  // lists and confidence "possible".
  OrphanCandidate bare;
  bare.name = "x";
  EXPECT_EQ(entries_of(bare),
            R"({"pid":0,"name":"x","started_at_ms":0,"cwd":null,"executable":null,"resident_bytes":null,)"
            R"("agent":null,"confidence":"possible","reasons":[],"seen_before":false,"near_live_session":false,)"
            R"("has_terminal":false,"children":0,"ports":[],"assessment":null})");
  // The copy owns its reasons, so clearing the original's list leaves both entries in it.
  OrphanCandidate copy = full;
  full.reasons.clear();
  EXPECT_EQ(copy.reasons.size(), 2u);
}

TEST(RecordsJson, NonUtf8PathFailsTheWholeWrite) {
  // A file name may hold bytes that are not UTF-8, but JSON text cannot carry them.
  LiveSession s{AgentKind::claude_code(), 1, std::nullopt, fs::path("/w/\xff"), std::nullopt, true};
  auto text = core::to_json_text(s);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "serialization error: path contains invalid UTF-8 characters");
  OrphanCandidate c;
  c.executable = fs::path("/bin/\xfe");
  // The bad path comes after pid and name have been written, yet the result is the error alone.
  EXPECT_EQ(entries_of(c), "serialization error: path contains invalid UTF-8 characters");
  // Plain strings are held to the same rule as paths.
  EXPECT_FALSE(core::to_json_text(CleanupPolicy::never("\xff")));
}

}  // namespace
}  // namespace quorvel::adapters
