// Reading the shared part of settings.json: defaults, the version gate, and the reader's refusals.
#include "quorvel/ops/settings.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::ops::settings {
namespace settings_test {

CoreSettings defaults() { return CoreSettings{}; }

// Starts from the defaults and lets `change` overwrite single fields, so a case states only what
// its text alters and the comparison still covers every other field.
CoreSettings with(auto change) {
  CoreSettings s;
  change(s);
  return s;
}

struct Case {
  const char* name;
  const char* text;
  // When this holds a value the parse must succeed with exactly it, and `error_part` is not looked
  // at; when it is none, `error_part` must occur somewhere in the error.
  std::optional<CoreSettings> want;  // none: refused
  std::string error_part;
};

class SettingsTable : public ::testing::TestWithParam<Case> {};

TEST_P(SettingsTable, ParsesOrRefuses) {
  const auto& c = GetParam();
  auto got = parse(c.text);
  if (c.want) {
    // The fatal form matters here: a failed parse ends the test before the next line dereferences
    // `got`.
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, *c.want);
  } else {
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find(c.error_part), std::string::npos) << got.error();
  }
}

// Some rows work as pairs. VersionOne expects only `dev_caches` to differ from the defaults, which
// also pins the default version at 1. VersionTwo is otherwise valid, so nothing but the version
// can refuse it. 4294967296 is 2^32, one more than a u32 holds.
INSTANTIATE_TEST_SUITE_P(
    Texts, SettingsTable,
    ::testing::Values(
        Case{"EmptyObject", "{}", defaults(), ""},
        Case{"VersionZero", R"({"settings_version":0})", with([](auto& s) { s.settings_version = 0; }), ""},
        Case{"VersionOne", R"({"settings_version":1,"dev_caches":false})",
             with([](auto& s) { s.dev_caches = false; }), ""},
        Case{"VersionTwoEvenWhenAllElseIsValid",
             R"({"settings_version":2,"roots":["/Users/a/Code"],"dev_caches":true})", std::nullopt,
             "written by a newer Quorvel (settings version 2); update Quorvel"},
        Case{"DesktopKeysIgnored",
             R"({"settings_version":1,"roots":["/h/Code","/h/Work"],"protections":["/h/Code/keep"],
                 "protected_names":["node_modules"],"appearance":"dark","language":"de",
                 "rules":[{"kind":"artifact","older_than_days":30}],"schedule":{"every":"day"}})",
             with([](auto& s) {
               // Only these three lists may differ from the defaults: the text's appearance,
               // language, rules and schedule must neither fail the parse nor show up in the
               // result.
               s.roots = {"/h/Code", "/h/Work"};
               s.protections = {"/h/Code/keep"};
               s.protected_names = {"node_modules"};
             }),
             ""},
        Case{"RootsNotAList", R"({"roots":"/h/Code"})", std::nullopt, "expected a sequence for `roots`"},
        Case{"RootsNotTexts", R"({"roots":["/h/Code",7]})", std::nullopt, "expected a string for `roots`"},
        Case{"NamesNotTexts", R"({"protected_names":[null]})", std::nullopt, "for `protected_names`"},
        Case{"DevCachesNotBoolean", R"({"dev_caches":"yes"})", std::nullopt, "for `dev_caches`"},
        Case{"VersionNegative", R"({"settings_version":-1})", std::nullopt, "for `settings_version`"},
        Case{"VersionPastU32", R"({"settings_version":4294967296})", std::nullopt, "expected u32"},
        Case{"KeyTwice", R"({"roots":[],"roots":["/x"]})", std::nullopt, "duplicate key \"roots\""},
        Case{"NotJson", "{", std::nullopt, "parse error"},
        Case{"NotAnObject", "[]", std::nullopt, "expected struct CoreSettings"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::ops::settings
