/*
 * Pins down the names, numbers and JSON forms of the core model types, so that a change to any
 * value listed here shows up as a failed test. The enum tests tie each enumerator to its number
 * and to its JSON name, and in places to a second name for reports. The struct tests print a value
 * twice, directly as text in declared key order and through the generic value with sorted keys,
 * and compare both with literal strings. The last two tests cover refusals: text or paths that are
 * not UTF-8 when writing, and unknown or misshapen input when reading.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "quorvel/core/model.h"

using namespace quorvel::core;

namespace model_test {

// A failed write is recorded with its message and gives an empty string, so the calling test
// carries on and its comparison fails as well.
template <class T>
std::string text_of(const T& value) {
  auto r = to_json_text(value);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : std::string();
}

// The text printed from the generic value: keys sorted.
template <class T>
std::string sorted_text_of(const T& value) {
  auto v = to_json(value);
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().message());
  if (!v) return {};
  return to_text(*v).value();
}

// Adds the quotes but escapes nothing, which is enough for names made of lower-case letters and
// underscores.
std::string quoted_json(std::string_view name) { return "\"" + std::string(name) + "\""; }

}  // namespace
using namespace model_test;

// A name's position in the list is the number its code must have, so a code added in the middle
// shifts all those after it and this list has to follow.
TEST(ReasonCode, AllFortyFiveInDeclaredOrder) {
  const std::array<const char*, 45> names = {
      "protected",          "out_of_scope",           "main_worktree",        "locked",
      "active_session",     "active_process",         "modified_files",       "staged_files",
      "untracked_files",    "valuable_ignored_files", "conflicts",            "stashes",
      "no_upstream",        "local_only_commits",     "stale_remote_refs",    "detached_head",
      "broken_backlink",    "missing_repository",     "contains_links",       "contains_tracked_files",
      "nested_repository",  "incomplete_measurement", "unverified_format",    "changed_since_scan",
      "missing_directory",  "missing_evidence",       "unknown_ignored_files", "valuable_files",
      "unsupported_artifact", "unexpected_contents",  "is_link",              "contains_submodules",
      "contains_worktree",  "recently_modified",      "official_cleanup_only", "agent_managed",
      "maybe_unmounted_volume", "left_behind",        "used_from_terminal",   "network_listener",
      "costly_to_rebuild",  "agent_gone",             "project_config",       "unregistered",
      "all_checks_passed",
  };
  // This has to stop the test on a mismatch, because the loop indexes both arrays with the same i.
  ASSERT_EQ(kReasonCodes.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(static_cast<std::size_t>(kReasonCodes[i]), i);
    EXPECT_EQ(json_name(kReasonCodes[i]), names[i]);
    EXPECT_EQ(text_of(kReasonCodes[i]), quoted_json(names[i]));
    EXPECT_EQ(to_json(kReasonCodes[i]), Json(names[i]));
  }
  // The enumerator has a trailing underscore because protected is a C++ keyword; the JSON name has
  // none.
  EXPECT_EQ(json_name(ReasonCode::protected_), "protected");
  // These literal numbers hold even if the list above is edited along with the enum: a code
  // inserted before number 25 would move missing_evidence to 26 and fail here.
  EXPECT_EQ(json_name(static_cast<ReasonCode>(25)), "missing_evidence");
  EXPECT_EQ(json_name(static_cast<ReasonCode>(39)), "network_listener");
  EXPECT_EQ(json_name(static_cast<ReasonCode>(44)), "all_checks_passed");
}

// The enumerators callers write must name the value of the same number: two swapped
// enumerators would still pass a check by number alone.
TEST(Enumerators, EachNamesItsOwnValue) {
  using R = ReasonCode;
  const std::pair<ReasonCode, const char*> codes[] = {
      {R::protected_, "protected"}, {R::out_of_scope, "out_of_scope"}, {R::main_worktree, "main_worktree"},
      {R::locked, "locked"}, {R::active_session, "active_session"}, {R::active_process, "active_process"},
      {R::modified_files, "modified_files"}, {R::staged_files, "staged_files"},
      {R::untracked_files, "untracked_files"}, {R::valuable_ignored_files, "valuable_ignored_files"},
      {R::conflicts, "conflicts"}, {R::stashes, "stashes"}, {R::no_upstream, "no_upstream"},
      {R::local_only_commits, "local_only_commits"}, {R::stale_remote_refs, "stale_remote_refs"},
      {R::detached_head, "detached_head"}, {R::broken_backlink, "broken_backlink"},
      {R::missing_repository, "missing_repository"}, {R::contains_links, "contains_links"},
      {R::contains_tracked_files, "contains_tracked_files"}, {R::nested_repository, "nested_repository"},
      {R::incomplete_measurement, "incomplete_measurement"}, {R::unverified_format, "unverified_format"},
      {R::changed_since_scan, "changed_since_scan"}, {R::missing_directory, "missing_directory"},
      {R::missing_evidence, "missing_evidence"}, {R::unknown_ignored_files, "unknown_ignored_files"},
      {R::valuable_files, "valuable_files"}, {R::unsupported_artifact, "unsupported_artifact"},
      {R::unexpected_contents, "unexpected_contents"}, {R::is_link, "is_link"},
      {R::contains_submodules, "contains_submodules"}, {R::contains_worktree, "contains_worktree"},
      {R::recently_modified, "recently_modified"}, {R::official_cleanup_only, "official_cleanup_only"},
      {R::agent_managed, "agent_managed"}, {R::maybe_unmounted_volume, "maybe_unmounted_volume"},
      {R::left_behind, "left_behind"}, {R::used_from_terminal, "used_from_terminal"},
      {R::network_listener, "network_listener"}, {R::costly_to_rebuild, "costly_to_rebuild"},
      {R::agent_gone, "agent_gone"}, {R::project_config, "project_config"}, {R::unregistered, "unregistered"},
      {R::all_checks_passed, "all_checks_passed"},
  };
  // The loop sees only the pairs written above, so the count is what catches a new code that has
  // no pair yet.
  ASSERT_EQ(std::size(codes), kReasonCodeCount);
  for (const auto& [code, name] : codes) EXPECT_EQ(json_name(code), name);

  using K = OperationKind;
  const std::pair<OperationKind, const char*> kinds[] = {
      {K::clean_artifact, "clean_artifact"}, {K::remove_worktree, "remove_worktree"},
      {K::prune_worktree_metadata, "prune_worktree_metadata"}, {K::repair_worktree, "repair_worktree"},
      {K::delete_session, "delete_session"}, {K::terminate_process, "terminate_process"},
      {K::restore_from_trash, "restore_from_trash"}, {K::empty_from_trash, "empty_from_trash"},
      {K::run_tool_command, "run_tool_command"}, {K::archive_sessions, "archive_sessions"},
      {K::restore_archive, "restore_archive"},
  };
  // As with the reason codes, a new kind fails here until it gets its own pair.
  ASSERT_EQ(std::size(kinds), kOperationKindCount);
  for (const auto& [kind, name] : kinds) EXPECT_EQ(json_name(kind), name);

  using S = OperationStatus;
  const std::pair<OperationStatus, const char*> statuses[] = {
      {S::planned, "planned"}, {S::verifying, "verifying"}, {S::running, "running"},
      {S::succeeded, "succeeded"}, {S::partially_failed, "partially_failed"}, {S::failed, "failed"},
      {S::aborted, "aborted"},
  };
  // The same guard for the statuses; their numbers and finality are checked in a later test.
  ASSERT_EQ(std::size(statuses), kOperationStatusCount);
  for (const auto& [status, name] : statuses) EXPECT_EQ(json_name(status), name);
}

TEST(SmallEnums, NamesAndOrder) {
  struct Case {
    // Printed as a label when the comparison of names fails.
    int number;
    std::string_view name;
    std::string_view expected;
  };
  // Similar words belong to different enums with different numbers: unknown is 2 as an effect but
  // 3 as a risk, and number 3 as an effect is block, while blocked is risk 2. Risks also have a
  // capitalised report name.
  const std::vector<Case> cases = {
      {0, json_name(ReasonEffect::info), "info"},
      {1, json_name(ReasonEffect::review), "review"},
      {2, json_name(ReasonEffect::unknown), "unknown"},
      {3, json_name(ReasonEffect::block), "block"},
      {0, json_name(RiskClass::safe), "safe"},
      {1, json_name(RiskClass::review), "review"},
      {2, json_name(RiskClass::blocked), "blocked"},
      {3, json_name(RiskClass::unknown), "unknown"},
      {0, report_name(RiskClass::safe), "Safe"},
      {1, report_name(RiskClass::review), "Review"},
      {2, report_name(RiskClass::blocked), "Blocked"},
      {3, report_name(RiskClass::unknown), "Unknown"},
      {0, json_name(LinkState::healthy), "healthy"},
      {1, json_name(LinkState::missing_directory), "missing_directory"},
      {2, json_name(LinkState::broken_backlink), "broken_backlink"},
      {3, json_name(LinkState::missing_repository), "missing_repository"},
      {4, json_name(LinkState::unregistered), "unregistered"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.name, c.expected) << c.number;
  // The effect order is a weight: unknown sits between review and block.
  EXPECT_LT(ReasonEffect::review, ReasonEffect::unknown);
  // Together with the line before, this fixes review < unknown < block, so code that takes the
  // largest effect ranks unknown above review but lets block win.
  EXPECT_LT(ReasonEffect::unknown, ReasonEffect::block);
  // Risk 3 is unknown, not blocked.
  EXPECT_EQ(static_cast<RiskClass>(3), RiskClass::unknown);
  // The last link state is pinned by number, so inserting a state before it fails here.
  EXPECT_EQ(static_cast<int>(LinkState::unregistered), 4);
  EXPECT_EQ(text_of(RiskClass::blocked), "\"blocked\"");
  EXPECT_EQ(text_of(LinkState::broken_backlink), "\"broken_backlink\"");
  EXPECT_EQ(to_json(ReasonEffect::unknown), Json("unknown"));
}

// Each kind has two spellings: lower case with underscores for JSON, and joined capitalised words
// for reports. The row index is the expected number.
TEST(OperationKind, NamesInOrder) {
  // Keep the 11 in step with the rows: an extra row does not compile, but a missing one is filled
  // with null pointers and still counts towards size().
  const std::array<std::pair<const char*, const char*>, 11> table = {{
      {"clean_artifact", "CleanArtifact"},
      {"remove_worktree", "RemoveWorktree"},
      {"prune_worktree_metadata", "PruneWorktreeMetadata"},
      {"repair_worktree", "RepairWorktree"},
      {"delete_session", "DeleteSession"},
      {"terminate_process", "TerminateProcess"},
      {"restore_from_trash", "RestoreFromTrash"},
      {"empty_from_trash", "EmptyFromTrash"},
      {"run_tool_command", "RunToolCommand"},
      {"archive_sessions", "ArchiveSessions"},
      {"restore_archive", "RestoreArchive"},
  }};
  ASSERT_EQ(kOperationKinds.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto kind = kOperationKinds[i];
    SCOPED_TRACE(table[i].first);
    EXPECT_EQ(static_cast<std::size_t>(kind), i);
    EXPECT_EQ(json_name(kind), table[i].first);
    EXPECT_EQ(report_name(kind), table[i].second);
    EXPECT_EQ(text_of(kind), quoted_json(table[i].first));
    // A round trip: what the writer produces must be read back as the same kind.
    EXPECT_EQ(operation_kind_from_json(to_json(kind)).value(), kind);
  }
}

// Rows follow the enum's numbers. The first three statuses describe work still to be done or going
// on; the four after them are end states, and partially_failed is one of those.
TEST(OperationStatus, NamesOrderAndFinality) {
  struct Row {
    const char* json;
    const char* report;
    bool final;
  };
  const std::array<Row, 7> table = {{
      {"planned", "Planned", false},
      {"verifying", "Verifying", false},
      {"running", "Running", false},
      {"succeeded", "Succeeded", true},
      {"partially_failed", "PartiallyFailed", true},
      {"failed", "Failed", true},
      {"aborted", "Aborted", true},
  }};
  ASSERT_EQ(kOperationStatuses.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto status = kOperationStatuses[i];
    SCOPED_TRACE(table[i].json);
    EXPECT_EQ(static_cast<std::size_t>(status), i);
    EXPECT_EQ(json_name(status), table[i].json);
    EXPECT_EQ(report_name(status), table[i].report);
    // A new status needs a decision here too, since its row has to say whether an operation may
    // still leave it.
    EXPECT_EQ(is_final(status), table[i].final);
    EXPECT_EQ(text_of(status), quoted_json(table[i].json));
    // Reading back the written value must give the same status, so writer and reader can't drift
    // apart in their names.
    EXPECT_EQ(operation_status_from_json(to_json(status)).value(), status);
  }
}

// A fixed kind is written as a plain JSON string, while any other agent is a map with the single
// key "other" that holds its name. The display name is the carried name unchanged; the report name
// wraps it in Other("...") with quotes and line feeds escaped.
TEST(AgentKind, ThreeNamesOfEachKind) {
  struct Row {
    AgentKind agent;
    std::string json;
    std::string display;
    std::string report;
  };
  const std::vector<Row> table = {
      {AgentKind::claude_code(), R"("claude_code")", "Claude Code", "ClaudeCode"},
      {AgentKind::codex(), R"("codex")", "Codex", "Codex"},
      {AgentKind::cursor(), R"("cursor")", "Cursor", "Cursor"},
      {AgentKind::open_code(), R"("open_code")", "OpenCode", "OpenCode"},
      {AgentKind::orca(), R"("orca")", "Orca", "Orca"},
      {AgentKind::other("Copilot CLI"), R"({"other":"Copilot CLI"})", "Copilot CLI", R"(Other("Copilot CLI"))"},
      // A carried name equal to a fixed kind's display name is still another agent.
      {AgentKind::other("Codex"), R"({"other":"Codex"})", "Codex", R"(Other("Codex"))"},
      {AgentKind::other("codex"), R"({"other":"codex"})", "codex", R"(Other("codex"))"},
      {AgentKind::other(""), R"({"other":""})", "", R"(Other(""))"},
      {AgentKind::other("say \"hi\"\n"), R"({"other":"say \"hi\"\n"})", "say \"hi\"\n", R"(Other("say \"hi\"\n"))"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(text_of(row.agent), row.json);
    // The expected text is parsed before comparing, so this line checks the value, while the line
    // above checks the exact characters.
    EXPECT_EQ(to_json(row.agent).value(), parse_strict(row.json).value());
    EXPECT_EQ(row.agent.display_name(), row.display);
    EXPECT_EQ(row.agent.report_name(), row.report);
  }
  // A default-constructed kind is a real agent, claude_code, and not an empty or unknown state.
  EXPECT_EQ(AgentKind(), AgentKind::claude_code());
  // Equality looks at the kind before the name: an agent carried as "codex" differs from the fixed
  // one even though the text matches.
  EXPECT_NE(AgentKind::other("codex"), AgentKind::codex());
  EXPECT_NE(AgentKind::other("Codex"), AgentKind::codex());
  EXPECT_EQ(AgentKind::other("x"), AgentKind::other("x"));
  EXPECT_NE(AgentKind::other("x"), AgentKind::other("y"));
  // The tag of a carried agent is "other" whatever its name is.
  EXPECT_EQ(json_name(AgentKind::other("x").kind()), "other");
}

// An absent unlock leaves the key out altogether instead of writing null, whereas an empty detail
// is still written as "".
TEST(Reason, UnlockKeyOnlyWhenPresentAndLast) {
  struct Case {
    Reason reason;
    std::string text;
    std::string sorted;
  };
  // The rows cover each unlock form and the edges of its numbers. Pid 4294967295 is the largest
  // unsigned 32-bit value and would come out as -1 through a signed 32-bit type; at_ms is signed,
  // so -1500 must keep its sign.
  const std::vector<Case> cases = {
      {{ReasonCode::all_checks_passed, ReasonEffect::info, "", std::nullopt},
       R"({"code":"all_checks_passed","effect":"info","detail":""})",
       R"({"code":"all_checks_passed","detail":"","effect":"info"})"},
      {{ReasonCode::active_session, ReasonEffect::block, "a session is running",
        Unlock::session_ends(4242, AgentKind::claude_code())},
       R"({"code":"active_session","effect":"block","detail":"a session is running","unlock":{"kind":"session_ends","pid":4242,"agent":"claude_code"}})",
       R"({"code":"active_session","detail":"a session is running","effect":"block","unlock":{"agent":"claude_code","kind":"session_ends","pid":4242}})"},
      {{ReasonCode::active_session, ReasonEffect::block, "", Unlock::session_ends(4294967295u, AgentKind::other("Amp"))},
       R"({"code":"active_session","effect":"block","detail":"","unlock":{"kind":"session_ends","pid":4294967295,"agent":{"other":"Amp"}}})",
       R"({"code":"active_session","detail":"","effect":"block","unlock":{"agent":{"other":"Amp"},"kind":"session_ends","pid":4294967295}})"},
      {{ReasonCode::active_process, ReasonEffect::block, "node is running", Unlock::process_exits(7, "node")},
       R"({"code":"active_process","effect":"block","detail":"node is running","unlock":{"kind":"process_exits","pid":7,"name":"node"}})",
       R"({"code":"active_process","detail":"node is running","effect":"block","unlock":{"kind":"process_exits","name":"node","pid":7}})"},
      {{ReasonCode::recently_modified, ReasonEffect::review, "changed \"today\"", Unlock::time_passes(-1500)},
       R"({"code":"recently_modified","effect":"review","detail":"changed \"today\"","unlock":{"kind":"time_passes","at_ms":-1500}})",
       R"({"code":"recently_modified","detail":"changed \"today\"","effect":"review","unlock":{"at_ms":-1500,"kind":"time_passes"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_of(c.reason), c.text);
    // Sorting reaches nested objects too: an unlock written as kind, pid, agent comes out as
    // agent, kind, pid.
    EXPECT_EQ(sorted_text_of(c.reason), c.sorted);
  }
  EXPECT_EQ(Unlock::time_passes(1).kind_name(), "time_passes");
}

TEST(Assessment, TextKeepsDeclaredOrderValueSortsKeys) {
  Assessment a{"/Users/me/dev/app/node_modules",
               OperationKind::clean_artifact,
               RiskClass::review,
               {{ReasonCode::costly_to_rebuild, ReasonEffect::review, "takes a while", std::nullopt}},
               1700000000123};
  // Direct text follows the order of the fields in the initialiser above: target, operation, risk,
  // reasons, evidence_at_ms.
  EXPECT_EQ(text_of(a),
            R"({"target":"/Users/me/dev/app/node_modules","operation":"clean_artifact","risk":"review",)"
            R"("reasons":[{"code":"costly_to_rebuild","effect":"review","detail":"takes a while"}],)"
            R"("evidence_at_ms":1700000000123})");
  // Only the keys of objects are sorted; the elements of a list such as reasons keep their order.
  EXPECT_EQ(sorted_text_of(a),
            R"({"evidence_at_ms":1700000000123,"operation":"clean_artifact",)"
            R"("reasons":[{"code":"costly_to_rebuild","detail":"takes a while","effect":"review"}],)"
            R"("risk":"review","target":"/Users/me/dev/app/node_modules"})");
  // Both forms carry the same keys and values.
  EXPECT_EQ(parse_strict(text_of(a)).value(), to_json(a).value());

  // An assessment without reasons still writes the key with an empty list, and a negative time is
  // kept as it is.
  Assessment empty{"/x", OperationKind::restore_archive, RiskClass::unknown, {}, -5};
  EXPECT_EQ(text_of(empty),
            R"({"target":"/x","operation":"restore_archive","risk":"unknown","reasons":[],"evidence_at_ms":-5})");
  EXPECT_EQ(sorted_text_of(empty),
            R"({"evidence_at_ms":-5,"operation":"restore_archive","reasons":[],"risk":"unknown","target":"/x"})");
}

TEST(GitState, NullsForAbsentValuesEmptyListsAndOmittedNotInRepository) {
  // The default state shows three ways to be empty: counters print 0, unset optional values print
  // null and lists print []. Only not_in_repository disappears when it has no entries.
  GitState empty;
  EXPECT_EQ(text_of(empty),
            R"({"modified":0,"staged":0,"untracked":0,"ignored":0,"conflicted":0,"stashes":0,)"
            R"("valuable_ignored":[],"unknown_ignored":[],"regenerable_ignored":[],)"
            R"("upstream":null,"ahead":null,"behind":null,"local_only_commits":null,)"
            R"("remote_refs_fetched_at_ms":null,"last_commit_ms":null,"merged_into":null})");
  EXPECT_EQ(sorted_text_of(empty),
            R"({"ahead":null,"behind":null,"conflicted":0,"ignored":0,"last_commit_ms":null,)"
            R"("local_only_commits":null,"merged_into":null,"modified":0,"regenerable_ignored":[],)"
            R"("remote_refs_fetched_at_ms":null,"staged":0,"stashes":0,"unknown_ignored":[],)"
            R"("untracked":0,"upstream":null,"valuable_ignored":[]})");

  GitState full;
  full.modified = 1;
  full.staged = 2;
  full.untracked = 3;
  full.ignored = 4;
  full.conflicted = 5;
  // The largest unsigned 32-bit value again, to show that the counter is not narrowed or given a
  // sign on its way out.
  full.stashes = 4294967295u;
  full.valuable_ignored = {{".env", "environment file"}, {"secrets/key.pem", "key material"}};
  full.unknown_ignored = {"notes.txt"};
  full.regenerable_ignored = {"target", "node_modules"};
  full.upstream = "origin/main";
  // A known zero must print as 0 and not as null: null means the value is not known, as in the
  // empty state above.
  full.ahead = 0;
  full.behind = 12;
  full.local_only_commits = 3;
  full.remote_refs_fetched_at_ms = 1700000000000;
  // One below zero is a valid time and must not be taken for a missing value.
  full.last_commit_ms = -1;
  full.merged_into = MergedInto{"main", "squash merge"};
  full.not_in_repository = {"lost.c", "dir/änder.rs"};
  EXPECT_EQ(text_of(full),
            R"({"modified":1,"staged":2,"untracked":3,"ignored":4,"conflicted":5,"stashes":4294967295,)"
            R"("valuable_ignored":[{"path":".env","reason":"environment file"},{"path":"secrets/key.pem","reason":"key material"}],)"
            R"("unknown_ignored":["notes.txt"],"regenerable_ignored":["target","node_modules"],)"
            R"("upstream":"origin/main","ahead":0,"behind":12,"local_only_commits":3,)"
            R"("remote_refs_fetched_at_ms":1700000000000,"last_commit_ms":-1,)"
            R"("merged_into":{"branch":"main","how":"squash merge"},"not_in_repository":["lost.c","dir/änder.rs"]})");
  // Comparing parsed values ignores key order, so this shows that the two writers agree on content
  // even though their texts differ.
  EXPECT_EQ(parse_strict(text_of(full)).value(), to_json(full).value());
  // In the sorted value the key still sits among the others by name.
  auto sorted = sorted_text_of(full);
  EXPECT_LT(sorted.find("\"modified\""), sorted.find("\"not_in_repository\""));
  // This also catches a missing key: find would then return npos, the largest size, which is not
  // less than any position.
  EXPECT_LT(sorted.find("\"not_in_repository\""), sorted.find("\"regenerable_ignored\""));

  // A copy owns its lists: changing it leaves the original as it was.
  GitState copy = full;
  // One change goes into a list element and the next into an optional struct, the two kinds of
  // nested data that a shallow copy would share.
  copy.valuable_ignored[0].reason = "changed";
  copy.merged_into->branch = "other";
  EXPECT_EQ(full.valuable_ignored[0].reason, "environment file");
  EXPECT_EQ(full.merged_into->branch, "main");
}

TEST(Writers, PathNotValidUtf8FailsTheWholeWrite) {
  // Byte 0xE9 opens a three-byte sequence in UTF-8, but the string ends there. Linux accepts such
  // a file name, so a path like this can really turn up.
  const std::filesystem::path bad = "/Users/me/caf\xe9";
  GitState valuable;
  // The good entry comes first, so a writer that checks only the first element, or returns what it
  // has so far, does not pass.
  valuable.valuable_ignored = {{"ok", "fine"}, {"b\xff", "bad"}};
  GitState unknown;
  unknown.unknown_ignored = {bad};
  GitState regenerable;
  regenerable.regenerable_ignored = {bad};
  GitState lost;
  lost.not_in_repository = {"fine", bad};

  // Each row keeps the result of both writers, so the loop can require the same refusal from the
  // two of them.
  struct Case {
    const char* name;
    Result<std::string> text;
    Result<Json> value;
  };
  std::vector<Case> cases;
  // The empty braces stand for the enum value numbered 0 and an empty list of reasons, which
  // leaves the target as the only thing that can fail.
  cases.push_back({"assessment target", to_json_text(Assessment{bad, {}, {}, {}, 0}), to_json(Assessment{bad, {}, {}, {}, 0})});
  cases.push_back({"ignored entry", to_json_text(IgnoredEntry{bad, "r"}), to_json(IgnoredEntry{bad, "r"})});
  cases.push_back({"valuable_ignored", to_json_text(valuable), to_json(valuable)});
  cases.push_back({"unknown_ignored", to_json_text(unknown), to_json(unknown)});
  cases.push_back({"regenerable_ignored", to_json_text(regenerable), to_json(regenerable)});
  cases.push_back({"not_in_repository", to_json_text(lost), to_json(lost)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to stop the test, because the lines below read error(), which is there only after a
    // failure.
    ASSERT_FALSE(c.text.has_value());
    EXPECT_EQ(c.text.error().kind(), Error::Kind::serialization);
    EXPECT_EQ(c.text.error().text(), "path contains invalid UTF-8 characters");
    // message() is text() with the kind of error in front, so both are checked for their exact
    // wording.
    EXPECT_EQ(c.text.error().message(), "serialization error: path contains invalid UTF-8 characters");
    ASSERT_FALSE(c.value.has_value());
    // Neither writer may word the failure in its own way: the whole error has to be equal.
    EXPECT_EQ(c.value.error(), c.text.error());
  }

  // A text that is not UTF-8 fails both ways too rather than leaving a value that can't be printed.
  Reason reason{ReasonCode::locked, ReasonEffect::block, "bad \xc3", std::nullopt};
  // The message says text here and path above, which tells a reader which sort of field was bad.
  // Byte 0xC3 starts a two-byte sequence whose second byte is missing.
  EXPECT_EQ(to_json_text(reason).error().text(), "text contains invalid UTF-8 characters");
  EXPECT_EQ(to_json(reason).error().text(), "text contains invalid UTF-8 characters");
  EXPECT_FALSE(to_json(AgentKind::other("\xff")).has_value());
  // The bad byte sits in the process name inside the unlock, so the check has to reach nested
  // values as well.
  EXPECT_FALSE(to_json(Reason{{}, {}, "", Unlock::process_exits(1, "\xff")}).has_value());
}

// A status can be written as its name or as a map with that name as the only key and null as its
// value. Names must match exactly, with no change of case, trimming or report spelling.
TEST(OperationReaders, AcceptOnlyNamesAndUnitMaps) {
  struct Case {
    const char* json;
    std::optional<OperationStatus> status;  // none: refused
    const char* error_part;                 // a piece of the refusal's text
  };
  // Accepted rows leave the error text empty. Refused rows fall into four groups: an unknown name,
  // a value that is neither string nor map, a map without exactly one key, and a map whose value
  // is not null.
  const std::vector<Case> cases = {
      {R"("partially_failed")", OperationStatus::partially_failed, ""},
      {R"("planned")", OperationStatus::planned, ""},
      {R"({"aborted":null})", OperationStatus::aborted, ""},
      {R"("Partially_Failed")", std::nullopt, "unknown variant \"Partially_Failed\", expected one of \"planned\", "
                                              "\"verifying\", \"running\", \"succeeded\", \"partially_failed\", \"failed\", \"aborted\""},
      {R"("PartiallyFailed")", std::nullopt, "unknown variant \"PartiallyFailed\""},
      {R"("")", std::nullopt, "unknown variant \"\""},
      {R"(" planned")", std::nullopt, "unknown variant"},
      {"4", std::nullopt, "expected string or map"},
      {"-1", std::nullopt, "expected string or map"},
      {"4.0", std::nullopt, "expected string or map"},
      {"null", std::nullopt, "expected string or map"},
      {"true", std::nullopt, "expected string or map"},
      {R"(["aborted"])", std::nullopt, "expected string or map"},
      {"{}", std::nullopt, "exactly one key"},
      {R"({"aborted":null,"failed":null})", std::nullopt, "exactly one key"},
      {R"({"aborted":1})", std::nullopt, "expected null"},
      {R"({"aborted":{}})", std::nullopt, "expected null"},
      {R"({"aborted":""})", std::nullopt, "expected null"},
      {R"({"Aborted":null})", std::nullopt, "unknown variant \"Aborted\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Each input is valid JSON and must parse, so a refusal in this loop comes from the status
    // reader and not from the parser.
    auto r = operation_status_from_json(parse_strict(c.json).value());
    if (c.status) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, *c.status);
    } else {
      // Stops before error() is read on a result that holds a status.
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), Error::Kind::serialization);
      // Only a piece of the message is compared, so rows can stay short; one row spells out the
      // full list of expected names.
      EXPECT_NE(r.error().message().find(c.error_part), std::string::npos) << r.error().message();
    }
  }

  // The kinds' reader follows the same rules over its own names.
  EXPECT_EQ(operation_kind_from_json(Json("restore_from_trash")).value(), OperationKind::restore_from_trash);
  // The map form with null works for kinds just as it does for statuses.
  EXPECT_EQ(operation_kind_from_json(parse_strict(R"({"run_tool_command":null})").value()).value(),
            OperationKind::run_tool_command);
  // This is the report name of the kind. The reader takes only the JSON name, so report text can't
  // be fed back in.
  auto refused = operation_kind_from_json(Json("CleanArtifact"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("expected one of \"clean_artifact\", \"remove_worktree\""), std::string::npos);
  // The line above finds the first two kinds in the message and this one the last, which shows
  // that the list runs from one end to the other.
  EXPECT_NE(refused.error().message().find("\"restore_archive\""), std::string::npos);
  // A status name is not a kind: each reader knows only the names of its own enum.
  EXPECT_FALSE(operation_kind_from_json(Json("planned")).has_value());
  // Numbers are refused even when they match an enumerator, as 0 does for clean_artifact.
  EXPECT_FALSE(operation_kind_from_json(Json(0)).has_value());
}
