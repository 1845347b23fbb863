// The JSON forms of tool entries and actions: the fixed key order, null for an absent path or
// action, a left-out last use, and refusal of paths and texts that are not UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "quorvel/core/json.h"
#include "quorvel/tools/entry.h"
#include "quorvel/tools/runner.h"

namespace quorvel::tools {
namespace entry_test {

// Checks two ways of turning entries and actions into JSON against each other and against literal
// text. Each action, and each entry built by a helper or filled by hand, goes through
// core::to_json_text, whose exact bytes or fragments are compared. In several tests to_json gives
// a generic value that must equal the same text parsed. The failure cases expect both ways to
// return an error. The tests share only this helper, the action table's row type and one
// assessment literal.
std::string text(const ToolAction& a) { return core::to_json_text(a).value(); }

struct ActionCase {
  ToolAction action;
  // Serves three times: as the exact text expected, as the input parsed for the generic
  // comparison, and as the trace that names the failing row.
  const char* golden;
};

TEST(ToolActionJson, EveryKindInOrderWithItsFields) {
  const ActionCase cases[] = {
      {DockerImageRm{"sha256:ab"}, R"({"kind":"docker_image_rm","id":"sha256:ab"})"},
      {DockerBuilderPrune{}, R"({"kind":"docker_builder_prune"})"},
      {SimctlDeleteUnavailable{}, R"({"kind":"simctl_delete_unavailable"})"},
      {SimctlDelete{"U-1"}, R"({"kind":"simctl_delete","udid":"U-1"})"},
      {SimctlErase{"U-2"}, R"({"kind":"simctl_erase","udid":"U-2"})"},
      {SimctlRuntimeDelete{"R"}, R"({"kind":"simctl_runtime_delete","id":"R"})"},
      {RustupUninstall{"stable", {"/p/a", "/p/b"}},
       R"({"kind":"rustup_uninstall","toolchain":"stable","repos":["/p/a","/p/b"]})"},
      {GitBranchDelete{"/r", "claude/x", "abc", false},
       R"({"kind":"git_branch_delete","repo":"/r","branch":"claude/x","sha":"abc","force":false})"},
      {DockerVolumeRm{"vol"}, R"({"kind":"docker_volume_rm","name":"vol"})"},
      {GitLfsPrune{"/r", "/usr/bin"}, R"({"kind":"git_lfs_prune","repo":"/r","lfs":"/usr/bin"})"},
      {GoCleanModcache{}, R"({"kind":"go_clean_modcache"})"},
      {GoCleanCache{}, R"({"kind":"go_clean_cache"})"},
      {BrewCleanup{"python@3.12"}, R"({"kind":"brew_cleanup","formula":"python@3.12"})"},
      {CondaClean{"/c"}, R"({"kind":"conda_clean","root":"/c"})"},
      {CondaEnvRemove{"/c", "/c/envs/e", {}},
       R"({"kind":"conda_env_remove","root":"/c","env":"/c/envs/e","repos":[]})"},
      {OllamaRm{"llama3:8b"}, R"({"kind":"ollama_rm","model":"llama3:8b"})"},
      {SimctlSetDeleteAll{"testing"}, R"({"kind":"simctl_set_delete_all","set":"testing"})"},
      {TrashApp{"/A/X.app", {}}, R"({"kind":"trash_app","app":"/A/X.app","repos":[]})"},
      {CodexDelete{"/bin/codex", {}}, R"({"kind":"codex_delete","codex":"/bin/codex","ids":[]})"},
      {OpenCodeDelete{"/bin/oc", {"a", "b"}}, R"({"kind":"open_code_delete","opencode":"/bin/oc","ids":["a","b"]})"},
      {DevicectlUninstall{"D1", "com.x"}, R"({"kind":"devicectl_uninstall","device":"D1","bundle":"com.x"})"},
      {AdbUninstall{"/sdk/adb", "emulator-5554", "com.y"},
       R"({"kind":"adb_uninstall","adb":"/sdk/adb","serial":"emulator-5554","package":"com.y"})"},
  };
  // A row dropped from the end would leave every index check below passing, so the count is pinned
  // separately.
  ASSERT_EQ(std::size(cases), 22u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].golden);
    // Rows can't be reordered freely: SimctlErase sits in row 4, so its alternative must have
    // index 4 in the variant.
    EXPECT_EQ(cases[i].action.value.index(), i);  // declaration order is the kinds' order
    // Comparing bytes is what pins the key order; the parsed comparison after it can't see order.
    EXPECT_EQ(text(cases[i].action), cases[i].golden);
    // The generic value holds the same keys and values (printed sorted).
    EXPECT_EQ(to_json(cases[i].action).value(), core::parse_strict(cases[i].golden).value());
  }
}

// Matches an entry with id git:size:/r, since the target repeats the id, and a final argument of
// 5, which comes back as evidence_at_ms.
constexpr const char* kSafeAssessment =
    R"({"target":"git:size:/r","operation":"run_tool_command","risk":"safe","reasons":[{"code":"all_checks_passed",)"
    R"("effect":"info","detail":"every check for this operation passed"}],"evidence_at_ms":5})";

TEST(ToolEntryJson, ShownOnlyHasNullActionAndNoLastUse) {
  auto entry = shown_entry("git:size:/r", "git", "r .git", std::nullopt, 7, {}, 5);
  auto written = core::to_json_text(entry).value();
  // Check the assessment's own form first so a change there points at the right place.
  ASSERT_NE(written.find(kSafeAssessment), std::string::npos) << written;
  // The whole text is compared, so an unset last use must leave no key at all between fingerprint
  // and assessment, while an empty fingerprint is still written.
  EXPECT_EQ(written, std::string(R"({"id":"git:size:/r","tool":"git","label":"r .git","path":null,"bytes":7,)"
                                 R"("action":null,"fingerprint":"","assessment":)") +
                         kSafeAssessment + "}");
  EXPECT_EQ(to_json(entry).value(), core::parse_strict(written).value());
}

TEST(ToolEntryJson, LastUseZeroAndNegativeAreWritten) {
  // Both are real values; a writer that took zero or anything below it for "unset" would drop the
  // key and fail here.
  for (std::int64_t when : {std::int64_t{0}, std::int64_t{-3}}) {
    auto entry = command_entry("git:size:/r", "git", "l", std::filesystem::path("/r/.git"), 0, GoCleanCache{}, "fp", {}, 5);
    entry.last_used_ms = when;
    auto written = core::to_json_text(entry).value();
    // The fragment includes both neighbouring keys, so it fixes the position as well as the
    // number, as in "last_used_ms":-3,"assessment":.
    EXPECT_NE(written.find(R"("fingerprint":"fp","last_used_ms":)" + std::to_string(when) + R"(,"assessment":)"),
              std::string::npos)
        << written;
    EXPECT_EQ(to_json(entry).value()["last_used_ms"], when);
  }
}

TEST(ToolEntryJson, KeyOrderDoesNotFollowFillOrder) {
  ToolEntry entry;
  // Fields are set from last to first, in the branch action too, so output that followed
  // assignment order would come out reversed.
  entry.assessment = verdict("i", true, {}, 5);
  entry.last_used_ms = 9;
  entry.fingerprint = "f";
  GitBranchDelete branch;
  branch.force = true;
  branch.sha = "s";
  branch.branch = "b";
  branch.repo = "/r";
  entry.action = branch;
  entry.bytes = 1;
  entry.path = "/p";
  entry.label = "l";
  entry.tool = "t";
  entry.id = "i";
  auto written = core::to_json_text(entry).value();
  std::vector<std::size_t> at;
  for (const char* key : {"\"id\"", "\"tool\"", "\"label\"", "\"path\"", "\"bytes\"", "\"action\"", "\"fingerprint\"",
                          "\"last_used_ms\"", "\"assessment\""}) {
    // Finds the first occurrence; none of the values or the action's inner keys equals a quoted
    // key searched for here, so each offset is the entry's own key.
    at.push_back(written.find(key));
    // npos is the largest size_t, so a missing last key would still look sorted without this
    // check.
    ASSERT_NE(at.back(), std::string::npos) << key;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << written;
  EXPECT_NE(written.find(R"({"kind":"git_branch_delete","repo":"/r","branch":"b","sha":"s","force":true})"),
            std::string::npos);
}

TEST(ToolEntryJson, PathsAndTextsThatAreNotUtf8Fail) {
  // The byte 0xFF occurs in no UTF-8 sequence, yet a POSIX path may hold it.
  std::string bad = "/r/\xff";
  auto entry = shown_entry("i", "t", "l", std::filesystem::path(bad), 0, {}, 5);
  EXPECT_EQ(core::to_json_text(entry).error().message(), "serialization error: path contains invalid UTF-8 characters");
  EXPECT_FALSE(to_json(entry));

  // A path inside an action, and one inside a list of an action.
  for (const ToolAction& action : {ToolAction(CondaClean{bad}), ToolAction(TrashApp{"/a", {"/ok", bad}})}) {
    // The entry's own path is absent and its texts are valid, so the error can only come from the
    // action.
    auto with_action = command_entry("i", "t", "l", std::nullopt, 0, action, "", {}, 5);
    EXPECT_EQ(core::to_json_text(with_action).error().message(),
              "serialization error: path contains invalid UTF-8 characters");
    EXPECT_EQ(to_json(with_action).error().message(), "serialization error: path contains invalid UTF-8 characters");
  }
  // 0xC3 begins a two-byte sequence that ends here, so the label is cut short; for texts only the
  // failure is checked, not its message.
  auto bad_label = shown_entry("i", "t", "\xc3", std::nullopt, 0, {}, 5);
  EXPECT_FALSE(core::to_json_text(bad_label));
  EXPECT_FALSE(to_json(bad_label));
}

}  // namespace
}  // namespace quorvel::tools
