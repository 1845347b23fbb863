// Which rules run unattended, the plausibility guards as a table, and the size of a rule's
// previous run read from a real journal.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "quorvel/core/state/store.h"
#include "quorvel/desktop/auto_rules.h"
#include "testkit.h"

namespace quorvel::desktop::auto_ {
namespace auto_guards_test {
namespace {

namespace fs = std::filesystem;
using core::OperationKind;
using core::OperationStatus;

// Decimal gigabytes, 10^9 bytes and not 2^30, so the limits in the table are exact to the byte.
constexpr std::uint64_t kGB = 1'000'000'000;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// `count` safe matches sharing `bytes` as evenly as whole bytes allow, spread round-robin over
// `parents` folders.
std::vector<rules::Match> spread(std::size_t count, std::uint64_t bytes, std::size_t parents) {
  // A `count` of 0 gives an empty list: the loop never runs, so nothing divides by zero.
  std::vector<rules::Match> out;
  for (std::size_t i = 0; i < count; ++i) {
    rules::Match m;
    // The number of distinct parents is the smaller of `count` and `parents`: 101 matches over 15
    // give 15, while 5 over 1 all share `p0`.
    m.path = "/Users/me/dev/p" + std::to_string(i % parents) + "/m" + std::to_string(i);
    m.kind = "artifact";
    // The first `bytes % count` matches carry one byte more, so the sizes add up to exactly
    // `bytes`. For 50 GB + 1 over 10 matches the first gets 5,000,000,001 and the other nine
    // 5,000,000,000; plain division would lose the byte that the boundary rows depend on.
    m.bytes = bytes / count + (i < bytes % count ? 1 : 0);
    m.risk = core::RiskClass::safe;
    out.push_back(std::move(m));
  }
  return out;
}

// One match with its path taken as spelled, for rows that need an odd path or a size `spread`
// can't give.
rules::Match at(fs::path path, std::uint64_t bytes = 1) {
  rules::Match m;
  m.path = std::move(path);
  m.kind = "cache";
  m.bytes = bytes;
  m.risk = core::RiskClass::safe;
  return m;
}

TEST(AutoGuards, Table) {
  struct Case {
    const char* name;
    std::vector<rules::Match> kept;
    // No value means the rule has no earlier run; 0 means it ran and moved nothing. The two
    // differ: 50 GB passes on a first run, but after a run that moved nothing 5 GB is the most
    // that passes.
    std::optional<std::uint64_t> previous;
    bool runs;
  };
  std::vector<rules::Match> no_parent = spread(10, 10 * kGB, 15);
  for (const char* p : {"/", "relative"}) no_parent.push_back(at(p));
  const std::vector<rules::Match> one_parent_three_spellings = {at("/p/a"), at("/p//b"), at("/p/./c/")};
  // Each refused row breaks one limit and keeps within the others, so a failure points at a single
  // guard. 101 items weigh 1 GB over 15 parents, and 16 parents hold only 16 items. In the row
  // past the 64-bit limit each size is 2^63, so a plain sum would be exactly 0.
  const Case cases[] = {
      {"first run: 40 GB, 100 items, 15 parents", spread(100, 40 * kGB, 15), std::nullopt, true},
      {"first run: 50 GB exactly", spread(10, 50 * kGB, 2), std::nullopt, true},
      {"first run: one byte over 50 GB", spread(10, 50 * kGB + 1, 2), std::nullopt, false},
      {"101 items", spread(101, kGB, 15), std::nullopt, false},
      {"16 parents", spread(16, kGB, 16), std::nullopt, false},
      {"paths without a parent add none", no_parent, std::nullopt, true},
      {"parents compared by components", one_parent_three_spellings, std::nullopt, true},
      {"previous 2 GB: 5 GB is always allowed", spread(5, 5 * kGB, 1), 2 * kGB, true},
      {"previous 2 GB: 6 GB is three times", spread(6, 6 * kGB, 1), 2 * kGB, true},
      {"previous 2 GB: one byte over three times", spread(6, 6 * kGB + 1, 1), 2 * kGB, false},
      {"previous run moved nothing: 5 GB", spread(5, 5 * kGB, 1), 0, true},
      {"previous run moved nothing: over 5 GB", spread(5, 5 * kGB + 1, 1), 0, false},
      {"previous near the limit: three times saturates", spread(40, 40 * kGB, 4), kMax / 2, true},
      {"previous near the limit: 50 GB still caps", spread(40, 50 * kGB + 1, 4), kMax - 1, false},
      // Without saturation the sum would wrap round to a tiny figure and pass.
      {"sizes summing past the 64-bit limit", {at("/a/x", kMax / 2 + 1), at("/a/y", kMax / 2 + 1)}, std::nullopt,
       false},
      {"nothing kept", {}, std::nullopt, true},
  };
  for (const auto& c : cases) EXPECT_EQ(plausible(c.kept, c.previous), c.runs) << c.name;
}

// The base rule qualifies as it stands, and each refused row changes one condition, so that
// condition alone must be enough to keep the rule out.
TEST(AutoGuards, WhichRulesTakePart) {
  Rule base;
  base.id = "r1";
  base.name = "Old builds";
  base.enabled = true;
  base.target = RuleTarget::artifacts({});
  base.min_age_days = 30;
  base.mode = RuleMode::auto_;
  base.auto_since = 1;
  struct Case {
    const char* name;
    bool paused;
    std::function<void(Rule&)> change;
    bool takes_part;
  };
  const Case cases[] = {
      {"automatic since a time", false, [](Rule&) {}, true},
      {"rules paused", true, [](Rule&) {}, false},
      {"disabled", false, [](Rule& r) { r.enabled = false; }, false},
      {"asks first", false, [](Rule& r) { r.mode = RuleMode::ask; }, false},
      {"automatic without auto_since", false, [](Rule& r) { r.auto_since.reset(); }, false},
      {"gone sessions", false, [](Rule& r) { r.target = RuleTarget::gone_sessions(); }, false},
      {"caches", false, [](Rule& r) { r.target = RuleTarget::caches(); }, true},
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.rules_paused = c.paused;
    // A fresh copy for each row, so one row's change can't reach the next.
    Rule rule = base;
    c.change(rule);
    EXPECT_EQ(takes_part(settings, rule), c.takes_part) << c.name;
  }
  // The source is built from the rule's id, not its name; `previous_size` is asked with a string
  // of this form.
  EXPECT_EQ(batch_source(base), "rule:r1");
}

class PreviousSize : public ::testing::Test {
 protected:
  void SetUp() override { store_.emplace(core::Store::open(tmp_.path() / "state.sqlite").value()); }

  // A batch of `source` holding one operation per (status, plan) pair.
  std::int64_t batch(std::string_view source, const std::vector<std::pair<OperationStatus, core::Json>>& ops) {
    const std::int64_t id = store_->create_batch_from(source).value();
    for (const auto& [status, plan] : ops) {
      const std::int64_t op = store_->create_operation_in(OperationKind::clean_artifact, plan, id).value();
      if (status != OperationStatus::planned) {
        EXPECT_TRUE(store_->set_operation_status(op, status, std::nullopt));
      }
    }
    return id;
  }
  // Takes any JSON value, not just a number, so that a test can journal a negative or text
  // estimate.
  static core::Json estimate(core::Json bytes) { return core::Json{{"estimated_bytes", std::move(bytes)}}; }

  // Declared before `store_`, so it is destroyed after it: the database closes before its folder
  // goes.
  testkit::TempDir tmp_{"quorvel-auto-guards"};
  std::optional<core::Store> store_;
};

// The newest `rule:a` batch counts 2 GB + 1 GB = 3 GB. Its failed and aborted operations, the
// negative and text estimates and the plan that isn't an object add nothing, and the older batch's
// 7 GB is ignored.
TEST_F(PreviousSize, SucceededEstimatesOfTheNewestBatchOfTheRule) {
  EXPECT_EQ(previous_size(*store_, "rule:a"), std::nullopt);
  batch("rule:a", {{OperationStatus::succeeded, estimate(7 * kGB)}});
  batch("rule:a", {
                      {OperationStatus::succeeded, estimate(2 * kGB)},
                      {OperationStatus::succeeded, estimate(kGB)},
                      {OperationStatus::failed, estimate(5 * kGB)},
                      {OperationStatus::aborted, estimate(5 * kGB)},
                      {OperationStatus::succeeded, estimate(-3)},
                      {OperationStatus::succeeded, estimate("12")},
                      {OperationStatus::succeeded, core::Json::array()},
                  });
  // Other sources and rules whose ids share a beginning are not this rule's.
  batch("rule:ab", {{OperationStatus::succeeded, estimate(9 * kGB)}});
  batch("manual", {{OperationStatus::succeeded, estimate(9 * kGB)}});
  EXPECT_EQ(previous_size(*store_, "rule:a"), 3 * kGB);
}

// The answer must be 0, neither the older batch's 40 GB nor no value, which would put the rule
// back under the wider first-run limit.
TEST_F(PreviousSize, ABatchThatMovedNothingStillCounts) {
  batch("rule:a", {{OperationStatus::succeeded, estimate(40 * kGB)}});
  batch("rule:a", {{OperationStatus::failed, estimate(kGB)}});
  EXPECT_EQ(previous_size(*store_, "rule:a"), 0u);
}

// A wrapped sum would be `kMax - 1`, so the exact comparison tells the two apart.
TEST_F(PreviousSize, EstimatesSumSaturating) {
  batch("rule:a", {{OperationStatus::succeeded, estimate(kMax)}, {OperationStatus::succeeded, estimate(kMax)}});
  EXPECT_EQ(previous_size(*store_, "rule:a"), kMax);
}

}  // namespace
}  // namespace auto_guards_test
}  // namespace quorvel::desktop::auto_
