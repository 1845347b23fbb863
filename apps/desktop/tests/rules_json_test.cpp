/*
 * Checks the JSON form of a rule in both directions: `read_rule` turns text into a `Rule` or a
 * refusal, and `to_json_text` turns a `Rule` into text or an error. Most tests are tables whose
 * rows start from one small caches rule, built as text by `with` and as a value by `usual`; the
 * two have to stay in step. Refusals are compared as whole strings, so a change of wording in the
 * reader fails here. The write tests also feed the result back to the reader, which ties the two
 * halves together, and a last test fixes the key order of a match summary.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "quorvel/desktop/rules.h"

namespace quorvel::desktop {
namespace rules_json_test {

std::string rule_text() {
  return R"({"id":"r1","name":"Old builds","enabled":true,"target":{"kind":"artifacts","kinds":["target"]},)"
         R"("min_age_days":30,"min_mb":100,"under":"/src/dev","mode":"ask","auto_since":null})";
}

// The usual fields of a caches rule after `head`, which gives its days and more.
std::string with(const std::string& head) {
  // `head` is pasted in front of the other keys, so it has to end with a comma. It also must not
  // repeat a key given here, since the reader refuses duplicates; that is why the cases with
  // another target or mode spell out the whole object.
  return "{" + head + R"("id":"r1","name":"n","enabled":true,"target":{"kind":"caches"},"mode":"ask"})";
}

// The value that `with` yields when its head gives only 7 days. Fields not set here keep the
// defaults of `Rule`, which the first write case below shows as 0 MB, no folder, mode ask and no
// `auto_since`.
Rule usual() {
  Rule r;
  r.id = "r1";
  r.name = "n";
  r.enabled = true;
  r.target = RuleTarget::caches();
  r.min_age_days = 7;
  return r;
}

// `mode` and `auto_since` are not set on the expected rule because the text gives them as ask and
// null, which equal the defaults.
TEST(RuleRead, ReadsEveryField) {
  auto rule = read_rule(rule_text());
  ASSERT_TRUE(rule.has_value()) << rule.error();
  Rule expected;
  expected.id = "r1";
  expected.name = "Old builds";
  expected.enabled = true;
  expected.target = RuleTarget::artifacts({"target"});
  expected.min_age_days = 30;
  expected.min_mb = 100;
  expected.under = "/src/dev";
  EXPECT_EQ(*rule, expected);
}

// `expect` changes a copy of the usual rule into what the row should read as. An empty function
// therefore says that the text adds nothing to the defaults.
TEST(RuleRead, DefaultsAndTolerances) {
  struct Case {
    const char* what;
    std::string text;
    std::function<void(Rule&)> expect;
  };
  // Tolerance has limits worth knowing before changing the reader. `kinds` is read for artifacts
  // alone, so the number 7 under a caches target passes as an unknown key. Keys may come in any
  // order, as where `kinds` precedes `kind`. Range rules belong to the later check: an empty
  // folder, a negative time and 4294967295 days are all read as given, because they fit their
  // types. An empty `under` stays distinct from an absent one.
  const std::vector<Case> cases = {
      {"no min_mb: any size", with(R"("min_age_days":7,)"), [](Rule&) {}},
      {"no under and no auto_since", with(R"("min_age_days":7,"min_mb":0,)"), [](Rule&) {}},
      {"null under and auto_since", with(R"("min_age_days":7,"under":null,"auto_since":null,)"), [](Rule&) {}},
      {"an unknown key", with(R"("min_age_days":7,"colour":"red","under":null,)"), [](Rule&) {}},
      {"an unknown key in the target",
       R"({"id":"r1","name":"n","enabled":true,"target":{"kind":"caches","kinds":7},"mode":"ask","min_age_days":7})",
       [](Rule&) {}},
      {"an empty folder is kept for the check", with(R"("min_age_days":7,"under":"",)"),
       [](Rule& r) { r.under = ""; }},
      {"auto since a time", with(R"("min_age_days":7,"auto_since":-5,)"), [](Rule& r) { r.auto_since = -5; }},
      {"largest auto since", with(R"("min_age_days":7,"auto_since":9223372036854775807,)"),
       [](Rule& r) { r.auto_since = INT64_MAX; }},
      {"largest u32 days (the check refuses it later)", with(R"("min_age_days":4294967295,)"),
       [](Rule& r) { r.min_age_days = 4294967295u; }},
      {"mode auto",
       R"({"id":"r1","name":"n","enabled":true,"target":{"kind":"caches"},"mode":"auto","min_age_days":7})",
       [](Rule& r) { r.mode = RuleMode::auto_; }},
      {"artifacts with an empty list of kinds",
       R"({"id":"r1","name":"n","enabled":true,"target":{"kinds":[],"kind":"artifacts","x":1},"mode":"ask")"
       R"(,"min_age_days":7})",
       [](Rule& r) { r.target = RuleTarget::artifacts({}); }},
      {"scratch", R"({"id":"r1","name":"n","enabled":true,"target":{"kind":"scratch"},"mode":"ask","min_age_days":7})",
       [](Rule& r) { r.target = RuleTarget::scratch(); }},
      {"gone sessions",
       R"({"id":"r1","name":"n","enabled":true,"target":{"kind":"gone_sessions"},"mode":"ask","min_age_days":7})",
       [](Rule& r) { r.target = RuleTarget::gone_sessions(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto rule = read_rule(c.text);
    ASSERT_TRUE(rule.has_value()) << rule.error();
    // Built afresh for each row, so one row's change can't leak into the next.
    Rule expected = usual();
    c.expect(expected);
    EXPECT_EQ(*rule, expected);
  }
}

TEST(RuleRead, RefusesWithATextNamingTheField) {
  // The number rows separate two refusals: a wrong type and a value out of range. 4294967296 is
  // one more than a u32 holds and -1 is below it, so both are invalid values, while 7.0 is a wrong
  // type although it is whole. The floating number is printed in normal form, so 1e3 comes back as
  // `1000.0`. An absent `min_mb` means any size but a null one is refused, unlike `under` and
  // `auto_since`. Names of variants are case-sensitive, and fields inside the target are reported
  // with their path, as in `target.kind`.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"id":"r1","name":"n","target":{"kind":"caches"},"min_age_days":7,"mode":"ask"})",
       "missing field `enabled`"},
      {R"({"name":"n","enabled":true,"target":{"kind":"caches"},"min_age_days":7,"mode":"ask"})", "missing field `id`"},
      {R"({"id":"r1","name":"n","enabled":true,"target":{"kind":"caches"},"mode":"ask"})",
       "missing field `min_age_days`"},
      {R"({"id":"r1","name":"n","enabled":true,"target":{"kind":"caches"},"min_age_days":7})", "missing field `mode`"},
      {R"({"id":"r1","name":"n","enabled":true,"min_age_days":7,"mode":"ask"})", "missing field `target`"},
      {with(R"("min_age_days":7,"min_mb":1,"min_mb":2,)"), "duplicate key \"min_mb\""},
      {R"({"id":"r1","name":"n","enabled":true,"target":{"kind":"caches","kind":"scratch"})"
       R"(,"min_age_days":7,"mode":"ask"})",
       "duplicate key \"kind\""},
      {with(R"("min_age_days":1e3,)"), "invalid type: floating point `1000.0`, expected u32 for `min_age_days`"},
      {with(R"("min_age_days":7.0,)"), "invalid type: floating point `7.0`, expected u32 for `min_age_days`"},
      {with(R"("min_age_days":"7",)"), "invalid type: string \"7\", expected u32 for `min_age_days`"},
      {with(R"("min_age_days":null,)"), "invalid type: null, expected u32 for `min_age_days`"},
      {with(R"("min_age_days":4294967296,)"), "invalid value: integer `4294967296`, expected u32 for `min_age_days`"},
      {with(R"("min_age_days":-1,)"), "invalid value: integer `-1`, expected u32 for `min_age_days`"},
      {with(R"("min_age_days":7,"min_mb":4294967296,)"),
       "invalid value: integer `4294967296`, expected u32 for `min_mb`"},
      {with(R"("min_age_days":7,"min_mb":null,)"), "invalid type: null, expected u32 for `min_mb`"},
      {with(R"("min_age_days":7,"auto_since":9223372036854775808,)"),
       "invalid value: integer `9223372036854775808`, expected i64 for `auto_since`"},
      {with(R"("min_age_days":7,"auto_since":"now",)"), "invalid type: string \"now\", expected i64 for `auto_since`"},
      {with(R"("min_age_days":7,"under":5,)"), "invalid type: integer `5`, expected a path for `under`"},
      {R"({"id":"r1","name":"n","enabled":1,"target":{"kind":"caches"},"min_age_days":7,"mode":"ask"})",
       "invalid type: integer `1`, expected a boolean for `enabled`"},
      {R"({"id":7,"name":"n","enabled":true,"target":{"kind":"caches"},"min_age_days":7,"mode":"ask"})",
       "invalid type: integer `7`, expected a string for `id`"},
      {R"({"id":"r1","name":"n","enabled":true,"target":{"kind":"builds"},"min_age_days":7,"mode":"ask"})",
       "unknown variant \"builds\", expected one of \"artifacts\", \"caches\", \"scratch\", \"gone_sessions\" for "
       "`target.kind`"},
      {R"({"id":"r1","name":"n","enabled":true,"target":{"kinds":[]},"min_age_days":7,"mode":"ask"})",
       "missing field `target.kind`"},
      {R"({"id":"r1","name":"n","enabled":true,"target":{"kind":"artifacts"},"min_age_days":7,"mode":"ask"})",
       "missing field `target.kinds`"},
      {R"({"id":"r1","name":"n","enabled":true,"target":{"kind":"artifacts","kinds":"target"})"
       R"(,"min_age_days":7,"mode":"ask"})",
       "invalid type: string \"target\", expected a sequence for `target.kinds`"},
      {R"({"id":"r1","name":"n","enabled":true,"target":{"kind":"artifacts","kinds":["a",1]})"
       R"(,"min_age_days":7,"mode":"ask"})",
       "invalid type: integer `1`, expected a string for `target.kinds`"},
      {R"({"id":"r1","name":"n","enabled":true,"target":"caches","min_age_days":7,"mode":"ask"})",
       "invalid type: string \"caches\", expected a map for `target`"},
      {R"({"id":"r1","name":"n","enabled":true,"target":{"kind":"caches"},"min_age_days":7,"mode":"Auto"})",
       "unknown variant \"Auto\", expected one of \"ask\", \"auto\" for `mode`"},
      {R"(["r1"])", "invalid type: sequence, expected struct Rule"},
  };
  for (const auto& [text, refusal] : cases) {
    SCOPED_TRACE(text);
    auto rule = read_rule(text);
    // The fatal form is needed here: `error()` may be read only when there is no value.
    ASSERT_FALSE(rule.has_value());
    EXPECT_EQ(rule.error(), refusal);
  }
}

// The expected texts are compared character by character, so both the order of the keys and the
// explicit nulls are part of what is fixed.
TEST(RuleWrite, KeysInTheRecordsOrderAbsentAsNull) {
  struct Case {
    Rule rule;
    const char* text;
  };
  // Gives the fields that are null or zero by default a real value, so the row shows how each is
  // written when present. Two kinds show that the list keeps its order.
  Rule full = usual();
  full.target = RuleTarget::artifacts({"target", "node_modules"});
  full.min_mb = 250;
  full.under = "/src/dev";
  full.mode = RuleMode::auto_;
  full.auto_since = 1700000000000;
  Rule gone = usual();
  gone.id = "gone";
  gone.name = "Gone \xE2\x80\x9Cprojects\xE2\x80\x9D";
  gone.enabled = false;
  gone.target = RuleTarget::gone_sessions();
  const std::vector<Case> cases = {
      {usual(),
       R"({"id":"r1","name":"n","enabled":true,"target":{"kind":"caches"},"min_age_days":7,"min_mb":0,)"
       R"("under":null,"mode":"ask","auto_since":null})"},
      {full,
       R"({"id":"r1","name":"n","enabled":true,"target":{"kind":"artifacts","kinds":["target","node_modules"]},)"
       R"("min_age_days":7,"min_mb":250,"under":"/src/dev","mode":"auto","auto_since":1700000000000})"},
      {gone,
       R"({"id":"gone","name":"Gone “projects”","enabled":false,"target":{"kind":"gone_sessions"},)"
       R"("min_age_days":7,)"
       R"("min_mb":0,"under":null,"mode":"ask","auto_since":null})"},
  };
  for (const auto& c : cases) {
    auto text = to_json_text(c.rule);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.text);
    // What the writer gives, the reader takes back unchanged.
    auto back = read_rule(*text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, c.rule);
  }
}

TEST(RuleWrite, AFolderThatIsNotUtf8FailsTheWrite) {
  Rule rule = usual();
  // The byte 0xFF can't occur in UTF-8, yet a POSIX path may contain it. The write has to fail as
  // a whole: replacing the byte would save a rule that points at a different folder.
  rule.under = "/src/\xFF";
  auto text = to_json_text(rule);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(), "serialization error: path contains invalid UTF-8 characters");
}

TEST(RuleWrite, MatchSummaryKeysInOrder) {
  core::JsonWriter w;
  // The five numbers all differ, so two counts written under each other's keys would show.
  // `finish` is called on a moved writer, which must not be used after that.
  write_json(w, RuleMatchSummary{5, 12'000'000, 2, 7'000'000, 3});
  EXPECT_EQ(std::move(w).finish().value(),
            R"({"items":5,"bytes":12000000,"ready":2,"ready_bytes":7000000,"review":3})");
}

}  // namespace
}  // namespace quorvel::desktop
