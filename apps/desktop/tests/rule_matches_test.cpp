// What one rule would match in the last report, through the dispatcher: the rule's own check
// comes first, then the report, then the counts, where only safe matches are ready and only
// review matches are to review.
#include <gtest/gtest.h>

#include <memory>

#include "command_call.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/panel.h"
#include "testkit.h"

namespace quorvel::desktop::commands {
namespace rule_matches_test {
namespace {

// All ages here are in milliseconds, so a day count has to be multiplied by this before it is
// taken from `kNow`.
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kNow = 1'800'000'000'000;
// Forty days back is past the 30-day limit that `rule_json` gives by default, so an entry made by
// `cache` is old enough unless the test passes a later time.
constexpr std::int64_t kOld = kNow - 40 * kDay;

// Both times get the same value because a rule looks at the change time as well as the
// modification time, and an entry with one recent time would not match.
scan::ItemEntry cache(std::string path, std::uint64_t bytes, core::RiskClass risk, std::int64_t touched = kOld) {
  scan::ItemEntry e;
  e.path = std::move(path);
  e.kind = "npm";
  e.bytes = bytes;
  e.last_modified_ms = touched;
  e.last_ctime_ms = touched;
  e.assessment.risk = risk;
  return e;
}

// A 30-day rule on caches, in the form the interface sends.
core::Json rule_json(std::uint32_t days = 30) {
  // A `min_mb` of 0 sets no size limit and a null `under` sets no folder, so age alone decides
  // which caches match.
  return {{"id", "old-caches"},  {"name", "Old caches"},  {"enabled", true}, {"target", {{"kind", "caches"}}},
          {"min_age_days", days}, {"min_mb", 0},           {"under", nullptr}, {"mode", "ask"},
          {"auto_since", nullptr}};
}

class RuleMatchesCommand : public ::testing::Test {
 protected:
  // The clock seam has to be filled before `load`, which takes the seams; with the real clock the
  // ages would shift from run to run. The fixture keeps its own pointer to the state handed to the
  // app, so `report` can change what the command reads.
  void SetUp() override {
    StateSeams seams;
    seams.clock.now_ms = [] { return kNow; };
    auto loaded = AppState::load(adapters::Context::for_home(tmp_.dir("home")), tmp_ / "data", seams);
    ASSERT_TRUE(loaded) << loaded.error();
    state_ = std::shared_ptr<AppState>(std::move(loaded).value());
    app_.manage(state_);
    bind_panel_commands(dispatcher_);
  }
  // Puts a finished scan straight into the state. A test that doesn't call this runs with no
  // report held.
  void report(std::vector<scan::ItemEntry> caches) {
    scan::ScanOutput output;
    output.report.caches = std::move(caches);
    state_->scan.with([&](std::optional<scan::ScanOutput>& held) { held = std::move(output); });
  }
  dispatch::Reply matches(const core::Json& rule) {
    return command_call::call(app_, dispatcher_, "rule_matches", core::Json{{"rule", rule}}.dump());
  }

  // Members are built in this order and destroyed in reverse: `dispatcher_` is constructed from
  // `app_`, so it has to stay below it.
  testkit::TempDir tmp_{"quorvel-rule-matches"};
  shell::FakeApp app_{shell::test_config()};
  dispatch::Dispatcher dispatcher_{app_};
  std::shared_ptr<AppState> state_;
};

// No report is stored, so the first call has two reasons to fail and shows that the days are
// checked first. The second differs only in its valid days and gets as far as the lack of a
// report.
TEST_F(RuleMatchesCommand, TheRuleIsCheckedBeforeTheReport) {
  EXPECT_EQ(command_call::error(matches(rule_json(0))), "a rule's days must be 1 to 3650");
  EXPECT_EQ(command_call::error(matches(rule_json())), "Scan first.");
}

TEST_F(RuleMatchesCommand, ARuleThatDoesNotReadIsTheReadersError) {
  core::Json rule = rule_json();
  rule.erase("mode");
  const std::string refused = command_call::error(matches(rule));
  EXPECT_TRUE(refused.starts_with("invalid args `rule` for command `rule_matches`: ")) << refused;
}

TEST_F(RuleMatchesCommand, OnlySafeIsReadyAndOnlyReviewIsToReview) {
  // Each size has its one non-zero digit in a different decimal place, so the total shows which
  // entries were counted: 1,000 + 20,000 + 300,000 + 4,000,000 = 4,321,000. The 50,000,000 of the
  // one-day-old entry is absent.
  report({
      cache("/c/safe", 1'000, core::RiskClass::safe),
      cache("/c/review", 20'000, core::RiskClass::review),
      cache("/c/blocked", 300'000, core::RiskClass::blocked),
      cache("/c/unknown", 4'000'000, core::RiskClass::unknown),
      cache("/c/young", 50'000'000, core::RiskClass::safe, kNow - kDay),
  });
  auto got = matches(rule_json());
  ASSERT_TRUE(got.ok()) << got.text();
  // Comparing the text, not parsed JSON, also fixes the order of the keys.
  EXPECT_EQ(got.text(), R"({"items":4,"bytes":4321000,"ready":1,"ready_bytes":1000,"review":1})");
}

TEST_F(RuleMatchesCommand, NothingMatchedIsAllZero) {
  report({cache("/c/young", 1'000, core::RiskClass::safe, kNow - kDay)});
  const core::Json zero = {{"items", 0}, {"bytes", 0}, {"ready", 0}, {"ready_bytes", 0}, {"review", 0}};
  EXPECT_EQ(command_call::ok(matches(rule_json())), zero);
}

}  // namespace
}  // namespace rule_matches_test
}  // namespace quorvel::desktop::commands
