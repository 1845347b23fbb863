/*
 * Checks `Rule::validate` with a table of small changes to one valid rule, each expected either to
 * pass or to be refused with an exact text. Limits are tested on both sides, such as 3650 and 3651
 * days. Rows with two faults fix the order of the checks: id and name, days, size, kinds, folder,
 * and last the ban on automatic session rules. Only the first failure is reported, so moving a
 * check changes what the user is told.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "quorvel/desktop/rules.h"

namespace quorvel::desktop {
namespace rules_test {

constexpr const char* kIdAndName = "a rule needs a short id and name";
constexpr const char* kDays = "a rule's days must be 1 to 3650";
constexpr const char* kSize = "a rule's size must be at most 1,000,000 MB";
constexpr const char* kKinds = "too many or too long folder kinds";
constexpr const char* kFolder = "a rule's folder must be an absolute path";
constexpr const char* kSessions = "sessions are never cleaned without asking";

// Has to pass as it stands, since a refusal row proves something only when its own change is the
// sole fault. It fills in the kinds and the folder so that the rows can spoil them.
Rule valid_rule() {
  Rule r;
  r.id = "old-builds-1";
  r.name = "Old builds";
  r.enabled = true;
  r.target = RuleTarget::artifacts({"node_modules", "target"});
  r.min_age_days = 30;
  r.min_mb = 100;
  r.under = "/Users/me/dev";
  return r;
}

// `n` counts copies of `one`, not bytes: 32 copies of a two-byte letter make 64 bytes.
std::string chars(std::size_t n, const std::string& one = "x") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += one;
  return out;
}

std::vector<std::string> kinds(std::size_t n) { return std::vector<std::string>(n, "node_modules"); }

// Each case changes the valid rule; `refusal` is empty when the rule must pass.
struct Case {
  const char* what;
  std::function<void(Rule&)> change;
  std::string refusal;
};

TEST(RuleValidate, ChecksInOrderAndGivesTheFirstFailure) {
  // Lengths are counted in two ways. A name is measured in characters with its outer spaces
  // included, so one space, 58 letters and one space make 60 and pass, and 60 two-byte letters
  // pass although they take 120 bytes. A kind is measured in bytes, so 32 such letters reach its
  // limit of 64. The 40 kinds on a caches target pass because the kinds are checked for artifacts
  // alone.
  const std::vector<Case> cases = {
      {"the valid rule", [](Rule&) {}, ""},
      {"id of 32 characters", [](Rule& r) { r.id = chars(32); }, ""},
      {"id of 33 characters", [](Rule& r) { r.id = chars(33); }, kIdAndName},
      {"empty id", [](Rule& r) { r.id.clear(); }, kIdAndName},
      {"id with an underscore", [](Rule& r) { r.id = "old_builds"; }, kIdAndName},
      {"id with a letter outside ASCII", [](Rule& r) { r.id = "caf\xC3\xA9"; }, kIdAndName},
      {"id with a space", [](Rule& r) { r.id = "old builds"; }, kIdAndName},
      {"name of only spaces", [](Rule& r) { r.name = "   "; }, kIdAndName},
      {"name of only Unicode white space", [](Rule& r) { r.name = "\t\xE3\x80\x80\n"; }, kIdAndName},
      {"name of 60 with its spaces", [](Rule& r) { r.name = " " + chars(58) + " "; }, ""},
      {"name of 61 with its spaces", [](Rule& r) { r.name = " " + chars(59) + " "; }, kIdAndName},
      {"name of 60 two-byte characters", [](Rule& r) { r.name = chars(60, "\xC3\xA9"); }, ""},
      {"name of 61 two-byte characters", [](Rule& r) { r.name = chars(61, "\xC3\xA9"); }, kIdAndName},
      {"bad id before bad days", [](Rule& r) { r.id = ""; r.min_age_days = 0; }, kIdAndName},
      {"days 0", [](Rule& r) { r.min_age_days = 0; }, kDays},
      {"days 1", [](Rule& r) { r.min_age_days = 1; }, ""},
      {"days 3650", [](Rule& r) { r.min_age_days = 3650; }, ""},
      {"days 3651", [](Rule& r) { r.min_age_days = 3651; }, kDays},
      {"days 0 with a bad folder too", [](Rule& r) { r.min_age_days = 0; r.under = "dev"; }, kDays},
      {"days 3651 with too many kinds too", [](Rule& r) { r.min_age_days = 3651; r.target.kinds = kinds(33); }, kDays},
      {"size 1,000,000 MB", [](Rule& r) { r.min_mb = 1'000'000; }, ""},
      {"size 1,000,001 MB", [](Rule& r) { r.min_mb = 1'000'001; }, kSize},
      {"bad size before bad kinds and folder",
       [](Rule& r) { r.min_mb = 4'000'000'000u; r.target.kinds = {""}; r.under = ""; }, kSize},
      {"days before size", [](Rule& r) { r.min_age_days = 0; r.min_mb = 1'000'001; }, kDays},
      {"no kinds", [](Rule& r) { r.target.kinds.clear(); }, ""},
      {"32 kinds", [](Rule& r) { r.target.kinds = kinds(32); }, ""},
      {"33 kinds", [](Rule& r) { r.target.kinds = kinds(33); }, kKinds},
      {"an empty kind", [](Rule& r) { r.target.kinds = {"target", ""}; }, kKinds},
      {"a kind of 64 bytes", [](Rule& r) { r.target.kinds = {chars(32, "\xC3\xA9")}; }, ""},
      {"a kind of 65 bytes", [](Rule& r) { r.target.kinds = {chars(65)}; }, kKinds},
      {"bad kinds before a bad folder", [](Rule& r) { r.target.kinds = {""}; r.under = "dev"; }, kKinds},
      {"kinds are the artifacts' alone", [](Rule& r) { r.target = {RuleTarget::Kind::caches, kinds(40)}; }, ""},
      {"an empty folder", [](Rule& r) { r.under = ""; }, kFolder},
      {"a relative folder", [](Rule& r) { r.under = "dev/projects"; }, kFolder},
      {"no folder", [](Rule& r) { r.under.reset(); }, ""},
      {"the root folder", [](Rule& r) { r.under = "/"; }, ""},
      {"automatic builds", [](Rule& r) { r.mode = RuleMode::auto_; }, ""},
      {"gone sessions that ask", [](Rule& r) { r.target = RuleTarget::gone_sessions(); }, ""},
      {"gone sessions in auto",
       [](Rule& r) { r.target = RuleTarget::gone_sessions(); r.mode = RuleMode::auto_; }, kSessions},
      {"a bad folder before gone sessions in auto",
       [](Rule& r) { r.target = RuleTarget::gone_sessions(); r.mode = RuleMode::auto_; r.under = "x"; }, kFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row changes its own fresh copy, so the order of the rows doesn't matter.
    Rule rule = valid_rule();
    c.change(rule);
    auto checked = rule.validate();
    if (c.refusal.empty()) {
      // The text after `<<` is evaluated only when the expectation fails, so `error()` is not
      // called on a result that passed.
      EXPECT_TRUE(checked.has_value()) << checked.error();
    } else {
      // Stops the test at a rule that passed against expectation, before the next line reads an
      // error that isn't there.
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), c.refusal);
    }
  }
}

}  // namespace
}  // namespace quorvel::desktop
