/*
 * Checks the settings record in both directions: JSON text read into it, the limits on what may be
 * saved, and the record written back to text. Small builders make JSON fragments or ready-made
 * records, and tables of cases run them through a reader, then validate() or
 * keep_what_can_be_saved(). Of the two readers, read_settings refuses the text at a rule it cannot
 * read, while read_settings_file collects such rules in a list that keep_what_can_be_saved takes
 * along. That function edits the record in place and must leave one that validate() accepts.
 * Message wording, key order and indentation are compared exactly.
 */
#include "quorvel/desktop/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::desktop {
namespace settings_test {

// A settings text with the three required keys and `extra` keys after them.
std::string doc(const std::string& extra = "") {
  // The closing brace is left off so that more keys can follow.
  std::string text = R"({"roots":[],"protections":[],"onboarded":true)";
  // The comma comes from here, so `extra` must be bare members without one in front: "language":""
  // gives ..."onboarded":true,"language":""}. An empty `extra` adds nothing, which avoids a
  // trailing comma that JSON does not allow.
  if (!extra.empty()) text += "," + extra;
  return text + "}";
}

// The id goes into the text unescaped, so it must not hold quotes or backslashes. With the default
// of 30 days the rule passes the check; 0 days still reads, but fails it.
std::string rule_json(const std::string& id, int days = 30) {
  return R"({"id":")" + id + R"(","name":"Old builds","enabled":true,"target":{"kind":"caches"},"min_age_days":)" +
         std::to_string(days) + R"(,"mode":"ask"})";
}

// The rules have distinct ids r0, r1 and so on, but 0 days, so each one would fail its own check.
// That shows which check runs first: 21 of them are refused for their number, 20 for the days.
std::string rules_json(int count) {
  std::string text = R"("rules":[)";
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + rule_json("r" + std::to_string(i), 0);
  return text + "]";
}

// Keys are a0, a1 and so on, distinct so that the reader's duplicate-key refusal stays out of the
// way and the number of entries is what gets tested.
std::string keymap_json(int entries, const std::string& value = "k") {
  std::string text = R"("keymap":{)";
  // The inner parentheses are needed: they build a std::string first, which the comma can then be
  // joined to. Without them two character pointers would be added, which does not compile.
  for (int i = 0; i < entries; ++i) text += (i ? "," : "") + ("\"a" + std::to_string(i) + "\":\"" + value + "\"");
  return text + "}";
}

// Gives n0, n1 and so on, each a valid folder name, so a list of 65 can fail for its length alone.
std::string names_json(int count) {
  std::string text = R"("protected_names":[)";
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + ("\"n" + std::to_string(i) + "\"");
  return text + "]";
}

// Repeats whole pieces, not bytes: 16 times a two-byte character is 32 bytes but 16 characters.
// The length limits for shortcuts and kept names are tested with this difference.
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// What a text gives: refused by the reader with `read_error`, or read and then refused by the
// check with `check_error` ("" when it passes), and what the read record holds.
struct Case {
  const char* what;
  std::string text;
  std::string read_error;
  std::string check_error;
  // Runs on the record after the read and before the check, so it sees the values as they were
  // read. The default does nothing, for cases where the messages say enough.
  std::function<void(const Settings&)> expect = [](const Settings&) {};
};

// The table separates what the reader refuses from what the check refuses. A number that does not
// fit its field's type fails the read, as 65536 does for a u16; 1440 fits, so it reads, and
// validate() then refuses it because the last minute of a day is 1439 (23 * 60 + 59).
TEST(SettingsRead, TextsToRecordsOrMessages) {
  const std::string gone = R"(a rule needs a short id and name)";
  const std::vector<Case> cases = {
      {"only the three required keys", doc(), "", "",
       [](const Settings& s) {
         // Comparing with a default-built record shows that absent keys leave the defaults in
         // place. It would still pass if a default changed, so three of them are also compared
         // with literal values below.
         Settings expected;
         expected.onboarded = true;
         EXPECT_EQ(s, expected);
         EXPECT_EQ(s.language, "system");
         EXPECT_EQ(s.background.auto_scan, AutoScan::daily);
         EXPECT_EQ(s.background.scan_at, 750);
       }},
      {"onboarded missing", R"({"roots":[],"protections":[]})", "missing field `onboarded`", ""},
      {"roots missing", R"({"protections":[],"onboarded":true})", "missing field `roots`", ""},
      {"a key twice", R"({"roots":[],"roots":[],"protections":[],"onboarded":true})", "duplicate key \"roots\"", ""},
      {"a key twice inside background", doc(R"("background":{"notify":true,"notify":false})"),
       "duplicate key \"notify\"", ""},
      {"unknown keys are ignored", doc(R"("colour":"red","background":{"sound":1})"), "", ""},
      {"a partial background takes the other defaults", doc(R"("background":{"auto_scan":"weekly","scan_day":6})"),
       "", "",
       [](const Settings& s) {
         EXPECT_EQ(s.background.auto_scan, AutoScan::weekly);
         EXPECT_EQ(s.background.scan_day, 6);
         // These two keys are not in the text, so 750 and true must come from the defaults even
         // though the background object itself is present.
         EXPECT_EQ(s.background.scan_at, 750);
         EXPECT_TRUE(s.background.menu_bar);
       }},
      {"scan_at beyond 16 bits", doc(R"("background":{"scan_at":65536})"),
       "invalid value: integer `65536`, expected u16 for `background.scan_at`", ""},
      {"scan_at 1440 reads, then fails the check", doc(R"("background":{"scan_at":1440})"), "",
       "the scan time must be a time of day and a day of the week"},
      {"scan_day 7", doc(R"("background":{"scan_day":7})"), "",
       "the scan time must be a time of day and a day of the week"},
      {"the last minute of Sunday", doc(R"("background":{"scan_at":1439,"scan_day":6})"), "", ""},
      {"scan_day beyond 8 bits", doc(R"("background":{"scan_day":256})"),
       "invalid value: integer `256`, expected u8 for `background.scan_day`", ""},
      {"scan_at as a fraction", doc(R"("background":{"scan_at":750.0})"),
       "invalid type: floating point `750.0`, expected u16 for `background.scan_at`", ""},
      {"notify_gb -1", doc(R"("background":{"notify_gb":-1})"),
       "invalid value: integer `-1`, expected u32 for `background.notify_gb`", ""},
      {"notify_gb 0", doc(R"("background":{"notify_gb":0})"), "", "the reminder size must be between 1 and 1000 GB"},
      {"notify_gb 1", doc(R"("background":{"notify_gb":1})"), "", ""},
      {"notify_gb 1000", doc(R"("background":{"notify_gb":1000})"), "", ""},
      {"notify_gb 1001", doc(R"("background":{"notify_gb":1001})"), "",
       "the reminder size must be between 1 and 1000 GB"},
      {"low_disk_gb is not range-checked", doc(R"("background":{"low_disk_gb":0})"), "", ""},
      {"appearance blue", doc(R"("appearance":"blue")"),
       "unknown variant \"blue\", expected one of \"system\", \"light\", \"dark\" for `appearance`", ""},
      {"auto_scan hourly", doc(R"("background":{"auto_scan":"hourly"})"),
       "unknown variant \"hourly\", expected one of \"off\", \"daily\", \"weekly\" for `background.auto_scan`", ""},
      {"background of another type", doc(R"("background":[])"),
       "invalid type: sequence, expected struct Background for `background`", ""},
      {"onboarded of another type", R"({"roots":[],"protections":[],"onboarded":"yes"})",
       "invalid type: string \"yes\", expected a boolean for `onboarded`", ""},
      {"a root that is not text", R"({"roots":[1],"protections":[],"onboarded":true})",
       "invalid type: integer `1`, expected a string for `roots`", ""},
      {"trash after 14 days", doc(R"("background":{"trash_after_days":14})"), "",
       "the Trash can be emptied after 7 or 30 days"},
      {"trash after 30 days", doc(R"("background":{"trash_after_days":30})"), "", "",
       [](const Settings& s) { EXPECT_EQ(s.background.trash_after_days, 30u); }},
      {"trash never", doc(R"("background":{"trash_after_days":null})"), "", "",
       [](const Settings& s) { EXPECT_EQ(s.background.trash_after_days, std::nullopt); }},
      {"32 shortcuts", doc(keymap_json(32)), "", ""},
      {"33 shortcuts", doc(keymap_json(33)), "", "too many or too long shortcuts"},
      {"a shortcut of 17 characters", doc(keymap_json(1, repeat("k", 17))), "", "too many or too long shortcuts"},
      {"a shortcut of 16 two-byte characters", doc(keymap_json(1, repeat("\u00e9", 16))), "", ""},
      {"a shortcut key of 17 bytes", doc(R"("keymap":{")" + repeat("k", 17) + R"(":"x"})"), "",
       "too many or too long shortcuts"},
      {"a shortcut that is not text", doc(R"("keymap":{"scan":1})"),
       "invalid type: integer `1`, expected a string for `keymap`", ""},
      {"a kept name with spaces around it", doc(R"("protected_names":[" a "])"), "", "",
       [](const Settings& s) { EXPECT_EQ(s.protected_names, std::vector<std::string>{" a "}); }},
      {"a kept name with a slash", doc(R"("protected_names":["a/b"])"), "", "a kept name must be a single folder name"},
      {"an empty kept name", doc(R"("protected_names":[""])"), "", "a kept name must be a single folder name"},
      {"a kept name of spaces", doc(R"("protected_names":["   "])"), "", "a kept name must be a single folder name"},
      {"a kept name of no-break spaces", doc(R"("protected_names":["\u00a0\u3000"])"), "",
       "a kept name must be a single folder name"},
      {"a kept name ..", doc(R"("protected_names":[".."])"), "", "a kept name must be a single folder name"},
      {"a kept name .", doc(R"("protected_names":[" . "])"), "", "a kept name must be a single folder name"},
      {"a kept name of 255 characters", doc(R"("protected_names":[")" + repeat("\u00e9", 255) + "\"]"), "", ""},
      {"a kept name of 256 characters", doc(R"("protected_names":[")" + repeat("x", 256) + "\"]"), "",
       "a kept name must be a single folder name"},
      {"64 kept names", doc(names_json(64)), "", ""},
      {"65 kept names", doc(names_json(65)), "", "a kept name must be a single folder name"},
      {"language zh-hant", doc(R"("language":"zh-hant")"), "", ""},
      {"language pt-br", doc(R"("language":"pt-br")"), "", ""},
      {"an empty language", doc(R"("language":"")"), "", ""},
      {"language pt_BR", doc(R"("language":"pt_BR")"), "", "unknown language"},
      {"a language of 11 bytes", doc(R"("language":"abcdefghijk")"), "", "unknown language"},
      {"a language with a letter outside ASCII", doc(R"("language":"d\u00e9")"), "", "unknown language"},
      {"21 rules fail before any rule is checked, naming the 21st", doc(rules_json(21)), "",
       "rule “Old builds”: at most 20 rules"},
      {"20 rules are each checked", doc(rules_json(20)), "", "rule “Old builds”: a rule's days must be 1 to 3650"},
      {"two valid rules with one id", doc(R"("rules":[)" + rule_json("r1") + "," + rule_json("r1") + "]"), "",
       "rule “Old builds”: two rules have the same id"},
      {"a bad rule repeating an id is named by its own check",
       doc(R"("rules":[)" + rule_json("r1") + "," + rule_json("r1", 0) + "]"), "",
       "rule “Old builds”: a rule's days must be 1 to 3650"},
      {"a rule that does not read", doc(R"("rules":[{"id":"r1"}])"), "missing field `name`", ""},
      {"a root relative to the home folder comes before a bad protection",
       R"({"roots":["/ok","~/Code"],"protections":["rel"],"onboarded":true})", "", "not an absolute path: ~/Code"},
      {"a relative protection", R"({"roots":["/ok"],"protections":["rel"],"onboarded":true})", "",
       "not an absolute path: rel"},
      {"the path check comes first", R"({"roots":[],"protections":[""],"onboarded":true,"language":"pt_BR"})", "",
       "not an absolute path: "},
      {"a root nested a hundred thousand deep",
       R"({"roots":)" + repeat("[", 100'000) + repeat("]", 100'000) + R"(,"protections":[],"onboarded":true})",
       "invalid type: sequence, expected a string for `roots`", ""},
      {"a newer version reads here; the shared reader refuses it", doc(R"("settings_version":2)"), "", ""},
  };
  for (const auto& c : cases) {
    // The cases share the same assertion lines, so the title is what tells a failing one apart.
    SCOPED_TRACE(c.what);
    auto read = read_settings(c.text);
    // A refused read gives no record, so such a case ends here and neither its `expect` nor its
    // `check_error` is used.
    if (!c.read_error.empty()) {
      // ASSERT leaves the whole test function, so a failure here also skips the cases that follow.
      // It has to come before error(), which needs a result that holds an error.
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), c.read_error);
      continue;
    }
    ASSERT_TRUE(read.has_value()) << read.error();
    c.expect(*read);
    auto checked = read->validate();
    if (c.check_error.empty()) {
      // The message after << is evaluated only when the expectation fails, so error() is not
      // called on a passing result.
      EXPECT_TRUE(checked.has_value()) << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), c.check_error);
    }
  }
}

// A rule as a record: `id`, named `name`, kept `days` days.
Rule a_rule(std::string id, std::string name = "Old builds", std::uint32_t days = 30) {
  // The fields not set here, such as the target and the mode, keep the defaults of Rule. With 30
  // days the rule passes the check, so a test can spoil one field and know the reason for the
  // refusal.
  Rule rule;
  rule.id = std::move(id);
  rule.name = std::move(name);
  rule.enabled = true;
  rule.min_age_days = days;
  return rule;
}

std::vector<Rule> good_rules(int count, const std::string& prefix = "r") {
  std::vector<Rule> out;
  // Both id and name carry the index: r0 is "Rule 0". Ids are unique within one call, but two
  // calls with the same prefix give the same ids, which lets a test build the expected list
  // separately.
  for (int i = 0; i < count; ++i) out.push_back(a_rule(prefix + std::to_string(i), "Rule " + std::to_string(i)));
  return out;
}

// Keeps the order and any repeats, so comparing two results checks which rules stayed and also
// their sequence.
std::vector<std::string> ids(const std::vector<Rule>& rules) {
  std::vector<std::string> out;
  for (const Rule& r : rules) out.push_back(r.id);
  return out;
}

// The bug: a file the save check refuses (22 rules, one bad) loaded without a word, and every
// later save was refused, deleting a rule too. What the check refuses is set aside at the load,
// so what is left saves.
TEST(SettingsSetAside, WhatTheCheckRefusesIsSetAsideAndTheRestSaves) {
  // `arrange` changes a default record, `set_aside` lists the expected entries in order, and
  // `expect` looks at what is left. An entry holds a rule's label, or no label when a plain value
  // was reset, and the reason.
  struct SetAsideCase {
    const char* what;
    std::function<void(Settings&)> arrange;
    std::vector<SetAside> set_aside;
    std::function<void(const Settings&)> expect = [](const Settings&) {};
  };
  // Far over the limit for a name; its label is expected to be the first 60 characters and an
  // ellipsis. The rule using it also has 0 days, yet the reason given is the name, so a rule is
  // listed once, with the first check it fails.
  const std::string long_name(300, 'n');
  const SetAsideCase cases[] = {
      {"a record the check takes", [](Settings& s) { s.rules = good_rules(20); }, {}},
      {"22 rules, the third bad: the first 20 good ones stay",
       [](Settings& s) {
         // With the bad rule inserted at index 2 the list is r0, r1, bad, r2 to r21. The bad one
         // must not use up a place: r0 to r19 stay, and "Rule 20" and "Rule 21" are over the
         // limit. Counting before dropping it would lose r19 as well.
         s.rules = good_rules(22);
         s.rules.insert(s.rules.begin() + 2, a_rule("bad", "Bad days", 0));
       },
       {{"Bad days", "a rule's days must be 1 to 3650"}, {"Rule 20", "at most 20 rules"}, {"Rule 21", "at most 20 rules"}},
       [](const Settings& s) { EXPECT_EQ(ids(s.rules), ids(good_rules(20))); }},
      {"a repeated id: the later rule",
       [](Settings& s) { s.rules = {a_rule("r1", "First"), a_rule("r1", "Second"), a_rule("r2", "Third")}; },
       {{"Second", "two rules have the same id"}},
       [](const Settings& s) { EXPECT_EQ(ids(s.rules), (std::vector<std::string>{"r1", "r2"})); }},
      {"a blank name is shown by the id, a long one cut",
       [&](Settings& s) { s.rules = {a_rule("blank", "  ", 0), a_rule("long", long_name, 0)}; },
       {{"blank", "a rule needs a short id and name"},
        {std::string(60, 'n') + "\u2026", "a rule needs a short id and name"}}},
      {"values go back to their defaults",
       [](Settings& s) {
         // One root of two is bad, and it alone is dropped; "/ok" must stay.
         s.roots = {"/ok", "rel/root"};
         s.language = "pt_BR";
         // One entry over the limit of 32. The keymap is not trimmed to fit but goes back to its
         // default as a whole.
         for (int i = 0; i < 33; ++i) s.keymap["k" + std::to_string(i)] = "x";
         s.background.notify_gb = 0;
         s.background.trash_after_days = 14;
         s.background.scan_at = 1440;
         // Day 3 is valid by itself, but time and day are checked together under one message. The
         // bad time of 1440 therefore resets both, and the day is expected back at its default.
         s.background.scan_day = 3;
       },
       {{std::nullopt, "not an absolute path: rel/root"},
        {std::nullopt, "unknown language"},
        {std::nullopt, "too many or too long shortcuts"},
        {std::nullopt, "the reminder size must be between 1 and 1000 GB"},
        {std::nullopt, "the Trash can be emptied after 7 or 30 days"},
        {std::nullopt, "the scan time must be a time of day and a day of the week"}},
       [](const Settings& s) {
         // Expected values are taken from the defaults, so this case holds even if a default is
         // changed later.
         const Settings d = Settings::defaults();
         EXPECT_EQ(s.roots, std::vector<std::filesystem::path>{"/ok"});
         EXPECT_EQ(s.language, d.language);
         EXPECT_EQ(s.keymap, d.keymap);
         EXPECT_EQ(s.background.notify_gb, d.background.notify_gb);
         EXPECT_EQ(s.background.trash_after_days, d.background.trash_after_days);
         EXPECT_EQ(s.background.scan_at, d.background.scan_at);
         EXPECT_EQ(s.background.scan_day, d.background.scan_day);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Settings settings;
    c.arrange(settings);
    // Works on `settings` in place and returns what it took out, so the record must be looked at
    // after this call, not before.
    auto set_aside = keep_what_can_be_saved(settings);
    ASSERT_TRUE(set_aside) << set_aside.error();
    // Compares order as well as content: values come before rules, and rules follow their order in
    // the list.
    EXPECT_EQ(*set_aside, c.set_aside);
    c.expect(settings);
    // The purpose of setting things aside: whatever was arranged, the record left over must pass
    // the same check that a save makes.
    EXPECT_TRUE(settings.validate()) << settings.validate().error();
  }
}

// Protections are never set aside: a clean-up could take what the user protected.
TEST(SettingsSetAside, ProtectionsThatFailRefuseTheWholeRecord) {
  // The 22 rules could be cut to 20, but the relative protection decides the outcome: the call
  // returns an error, not a list of what was set aside.
  Settings relative;
  relative.protections = {"/kept", "rel"};
  relative.rules = good_rules(22);
  EXPECT_EQ(keep_what_can_be_saved(relative).error(), "not an absolute path: rel");
  Settings names;
  // Kept names protect folders too, so a bad one is treated like a bad protection and not dropped
  // like a bad root.
  names.protected_names = {"a/b"};
  EXPECT_EQ(keep_what_can_be_saved(names).error(), "a kept name must be a single folder name");
}

// The bug: one rule that did not read (a number written as a text, a target kind of a newer
// version) refused the whole file, so the roots, the language and every other rule went back to
// their defaults. The file's reader sets such a rule aside and reads the rest; the save
// command's reader still refuses it.
TEST(SettingsSetAside, ARuleThatDoesNotReadIsSetAsideAndTheRestReads) {
  // The number is in quotes, so this fails on its type although 30 would be a valid value.
  const std::string typed = R"({"id":"typed","name":"Typed days","enabled":true,"target":{"kind":"caches"},)"
                            R"("min_age_days":"30","mode":"ask"})";
  const std::string newer = R"({"id":"newer","name":"Downloads","enabled":true,"target":{"kind":"downloads"},)"
                            R"("min_age_days":30,"mode":"ask"})";
  // Has neither name nor id, so nothing can label it and its place in the list has to.
  const std::string nameless = R"({"enabled":true})";
  // The name is only spaces, so the label falls back to the id. The reason expected below is the
  // missing `enabled`, not the value of `mode`.
  const std::string blank = R"({"id":"blank-id","name":"  ","mode":"later"})";
  // Readable rules stand at both ends, so the test shows that reading goes on after a bad entry.
  // Counted from 1, the order is r1, typed, newer, the bare string, nameless, blank, r2.
  const std::string text = R"({"roots":["/code"],"protections":["/keep"],"onboarded":true,"language":"de",)"
                           R"("rules":[)" + rule_json("r1") + "," + typed + "," + newer + R"(,"not a rule",)" +
                           nameless + "," + blank + "," + rule_json("r2") + "]}";

  // The label is the name, or the id if the name is blank. With neither, it is empty and the
  // reason starts with the place: the bare string is the fourth entry, hence "rule 4". Field paths
  // start inside the rule, so they read `target.kind` with no `rules` in front.
  const std::vector<SetAside> unread = {
      {"Typed days", "invalid type: string \"30\", expected u32 for `min_age_days`"},
      {"Downloads",
       "unknown variant \"downloads\", expected one of \"artifacts\", \"caches\", \"scratch\", \"gone_sessions\" "
       "for `target.kind`"},
      {std::nullopt, "rule 4: invalid type: string \"not a rule\", expected struct Rule"},
      {std::nullopt, "rule 5: missing field `id`"},
      {"blank-id", "missing field `enabled`"},
  };
  // The result has two parts: the settings with the rules that were read, and `unread_rules` with
  // an entry for each one that was not.
  auto read = read_settings_file(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->settings.roots, std::vector<std::filesystem::path>{"/code"});
  EXPECT_EQ(read->settings.protections, std::vector<std::filesystem::path>{"/keep"});
  EXPECT_EQ(read->settings.language, "de");
  EXPECT_EQ(ids(read->settings.rules), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(read->unread_rules, unread);

  // Among what is set aside they come first of the rules, before those the check refuses.
  Settings settings = read->settings;
  // This rule is readable but repeats the id of r1, so it is the check that sets it aside. It
  // gives the list one entry from each source.
  settings.rules.push_back(a_rule("r1", "Twice"));
  // Passing the unread rules along gives one list for both stages; otherwise the entries from the
  // reading stage would be missing from it.
  auto set_aside = keep_what_can_be_saved(settings, read->unread_rules);
  ASSERT_TRUE(set_aside) << set_aside.error();
  std::vector<SetAside> all = unread;
  all.push_back({"Twice", "two rules have the same id"});
  EXPECT_EQ(*set_aside, all);

  // The same text fails as a whole here, with the message of the first bad rule, the one with "30"
  // in quotes.
  EXPECT_EQ(read_settings(text).error(), unread[0].reason);
  // What is not a rule still refuses the file.
  EXPECT_EQ(read_settings_file(doc(R"("rules":{})")).error(), "invalid type: map, expected a sequence for `rules`");
  // The leniency covers single rules only: a wrong type in another field still refuses the text.
  EXPECT_EQ(read_settings_file(doc(R"("language":7)")).error(), "invalid type: integer `7`, expected a string for `language`");
}

// The exact text expected for default settings: two spaces per level, empty lists and maps on one
// line, an unset value written as null, and no newline after the last brace. Keys are not in
// alphabetical order. A new field, a changed default or a moved key has to be reflected here.
constexpr std::string_view kDefaultFile = R"({
  "settings_version": 1,
  "roots": [],
  "protections": [],
  "protected_names": [],
  "onboarded": false,
  "appearance": "system",
  "language": "system",
  "keymap": {},
  "background": {
    "open_at_login": false,
    "menu_bar": true,
    "auto_scan": "daily",
    "scan_at": 750,
    "scan_day": 0,
    "notify": false,
    "notify_gb": 5,
    "trash_after_days": null,
    "trash_offer_shown": false,
    "warn_low_disk": true,
    "low_disk_gb": 15,
    "warn_growth": true
  },
  "cleaned_before": false,
  "dev_caches": true,
  "read_closed_emulators": false,
  "rescan_after_cleanup": true,
  "rules": [],
  "rules_paused": false
})";

// A record with every field away from its default, and texts holding what the layout must
// leave alone inside strings.
Settings everything_set() {
  Settings s;
  // The second root contains a comma, brackets, braces and a colon. A layout step that looked for
  // these without noticing quotes would break the path apart.
  s.roots = {"/Users/me/dev", "/Users/me/work, [x]: {y}"};
  s.protections = {"/Users/me/dev/keep"};
  // Outer spaces must survive, and the quote, backslash and tab need escaping in JSON, so these
  // names test writing and reading of escapes together.
  s.protected_names = {" vendor ", "a\"b\\c", "tab\there"};
  s.onboarded = true;
  s.appearance = Appearance::dark;
  s.language = "zh-hant";
  s.keymap = {{"scan", "Cmd+R"}, {"clean", "Cmd+K"}, {"a", "\u00e9"}};
  // The values are given by position, so they depend on the order in which the members are
  // declared. Moving a member or adding one in the middle means updating this line; neighbours of
  // the same type could swap without a compile error.
  s.background = {true, false, AutoScan::weekly, 1439, 6, true, 1000, 30, true, false, 0, false};
  s.cleaned_before = true;
  s.dev_caches = false;
  s.read_closed_emulators = true;
  s.rescan_after_cleanup = false;
  Rule rule;
  rule.id = "r1";
  rule.name = "Old builds";
  rule.enabled = true;
  rule.target = RuleTarget::artifacts({"target", "node_modules"});
  rule.min_age_days = 30;
  rule.under = "/Users/me/dev";
  rule.mode = RuleMode::auto_;
  // Larger than 32 bits can hold, so a narrower type anywhere on the way would change the value
  // and break the round trip.
  rule.auto_since = 1'700'000'000'000;
  s.rules = {rule};
  s.rules_paused = true;
  return s;
}

TEST(SettingsWrite, DefaultsAsTheFileHoldsThem) {
  auto text = to_file_text(Settings::defaults());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, kDefaultFile);
  auto compact = to_json_text(Settings::defaults());
  ASSERT_TRUE(compact.has_value());
  // Searching for whitespace works here because no default text contains a newline or ": ". The
  // fully set record has "]: {" inside a path and would match by accident.
  EXPECT_EQ(compact->find('\n'), std::string::npos);
  EXPECT_EQ(compact->find(": "), std::string::npos);
}

TEST(SettingsWrite, RoundTripsByteForByte) {
  // With each field away from its default, a field that the writer leaves out or the reader
  // ignores comes back as the default and makes the records differ.
  const Settings s = everything_set();
  auto file = to_file_text(s);
  ASSERT_TRUE(file.has_value());
  EXPECT_NE(file->back(), '\n');
  auto read = read_settings(*file);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, s);
  // Equal records are not enough: writing again must give the same bytes, so loading and saving an
  // unchanged file leaves it as it was.
  EXPECT_EQ(to_file_text(*read).value(), *file);

  auto compact = to_json_text(s);
  ASSERT_TRUE(compact.has_value());
  EXPECT_EQ(read_settings(*compact).value(), s);
  // The compact form must be just as stable, and it goes through the same reader as the indented
  // one.
  EXPECT_EQ(to_json_text(read_settings(*compact).value()).value(), *compact);
}

TEST(SettingsWrite, KeyOrderAndNestedLayout) {
  Settings s;
  // Given as z, m, a; the text must list a, m, z, so the output does not depend on the order in
  // which shortcuts were added.
  s.keymap = {{"z", "1"}, {"m", "2"}, {"a", "3"}};
  s.roots = {"/r"};
  s.background.trash_after_days = 7;
  const std::string file = to_file_text(s).value();
  // Entries are indented by four spaces and the closing bracket by two. The comma after the
  // bracket is part of the match, because more keys follow.
  EXPECT_NE(file.find("  \"roots\": [\n    \"/r\"\n  ],\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\"keymap\": {\n    \"a\": \"3\",\n    \"m\": \"2\",\n    \"z\": \"1\"\n  },"), std::string::npos)
      << file;
  // A set value is written as a plain number, where the default gives null.
  EXPECT_NE(file.find("    \"trash_after_days\": 7,\n"), std::string::npos) << file;
  EXPECT_LT(file.find("\"onboarded\""), file.find("\"appearance\""));
  // The closing quote in the first search matters: without it, the text would also match the start
  // of "rules_paused".
  EXPECT_LT(file.find("\"rules\""), file.find("\"rules_paused\""));
}

// JSON text has to be UTF-8, while paths and strings in the record can hold other bytes. The
// writer must then return an error and no text at all, not replace or drop the bytes.
TEST(SettingsWrite, TextThatIsNotUtf8CannotBeWritten) {
  struct WriteCase {
    const char* what;
    std::function<void(Settings&)> change;
    std::string error;
  };
  // The bytes 0xff and 0xfe never occur in UTF-8. Paths have a message of their own, while kept
  // names and shortcut keys share the one for text.
  const std::vector<WriteCase> cases = {
      {"a root", [](Settings& s) { s.roots = {"/bad\xff"}; }, "serialization error: path contains invalid UTF-8 characters"},
      {"a kept name", [](Settings& s) { s.protected_names = {"n\xfe"}; },
       "serialization error: text contains invalid UTF-8 characters"},
      {"a shortcut's key", [](Settings& s) { s.keymap = {{"k\xff", "v"}}; },
       "serialization error: text contains invalid UTF-8 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Settings s;
    c.change(s);
    auto text = to_file_text(s);
    ASSERT_FALSE(text.has_value());
    // The writer's error is an object with a message(), unlike the readers' errors, which are
    // compared as strings directly.
    EXPECT_EQ(text.error().message(), c.error);
  }
}

}  // namespace settings_test
}  // namespace quorvel::desktop
