// A scheduled scan whose automatic rules move something: the notice of the runs, the rescan,
// and the offer left with the runs' batches, over a temporary home of old projects with the
// real unattended scans, a real journal and the real Trash.
#include <gtest/gtest.h>

#include "auto_home.h"
#include "mount_namespace.h"
#include "quorvel/core/path.h"
#include "quorvel/desktop/scheduler.h"
#include "quorvel/desktop/texts.h"

namespace quorvel::desktop::background {
namespace scheduler_rules_test {
namespace {

namespace fs = std::filesystem;
using auto_::auto_home::kAhead;

class SchedulerRules : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.path() / "sysroot");
    fs::create_directories(tmp_.path() / "tmpdir");
    fs::create_directories(home());
    modules_ = auto_::auto_home::make_projects(code(), 2);
  }

  fs::path home() const { return tmp_.path() / "home"; }
  fs::path code() const { return home() / "Code"; }
  fs::path data() const { return home() / "Library/Application Support/Quorvel"; }

  // Runs `body` in a child seeing only its own processes, on a desk with the automatic rule,
  // onboarded, a daily scan never made yet, and scheduler seams whose clock runs `kAhead` in
  // the future (the projects' files can't be dated back far enough for the rule otherwise).
  void in_home(const std::function<void(auto_::auto_home::Desk&, Seams&)>& body) {
    testkit::check_with_own_processes([&] {
      testkit::ScopedEnv home_env("HOME", home().c_str());
      testkit::ScopedEnv xdg_env("XDG_DATA_HOME", nullptr);
      testkit::ScopedEnv tmp_env("TMPDIR", (tmp_.path() / "tmpdir").c_str());
      const fs::path system_root = core::path::system_root();
      core::path::set_system_root(tmp_.path() / "sysroot");
      {
        auto_::auto_home::Desk desk(home(), data(), {code()}, {auto_::auto_home::auto_rule()});
        desk.change_settings([](Settings& s) { s.onboarded = true; });
        Seams seams;
        seams.rules = desk.seams;
        seams.now_ms = [] { return core::time::now_ms() + kAhead; };
        seams.zone = [] { return std::string("UTC"); };
        body(desk, seams);
      }
      core::path::set_system_root(system_root);
    });
  }

  std::optional<Offer> offer(auto_::auto_home::Desk& d) {
    return d.state->offer.with([](const std::optional<Offer>& o) { return o; });
  }
  std::vector<std::int64_t> rule_batches(auto_::auto_home::Desk& d) {
    return d.with_store([](core::Store& s) {
      std::vector<std::int64_t> out;
      if (auto last = s.last_batch_from("rule:old-builds").value()) out.push_back(*last);
      return out;
    });
  }

  testkit::TempDir tmp_{"quorvel-scheduler-rules"};
  std::vector<fs::path> modules_;
};

TEST_F(SchedulerRules, MovedAndNoRuleLeftGivesAReadyOfferWithTheBatches) {
  in_home([&](auto_::auto_home::Desk& d, Seams& seams) {
    Retry retry;
    run_if_due(d.app, retry, seams);
    d.app.run_pending();
    for (const auto& m : modules_) EXPECT_FALSE(fs::exists(m)) << m;
    const auto got = offer(d);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->source, OfferSource::ready);
    EXPECT_EQ(got->batches, rule_batches(d));
    EXPECT_EQ(got->batches.size(), 1u);
    // Made from the rescan, which no longer holds the moved folders.
    const auto kept = d.state->scan.with([](const std::optional<scan::ScanOutput>& o) { return o->report.generated_at_ms; });
    EXPECT_EQ(got->scan_at_ms, kept);
    for (const auto& m : modules_) EXPECT_EQ(std::count(got->paths.begin(), got->paths.end(), m), 0) << m;
    // Only the runs' notice: notify is off and the ready notification is not sent besides.
    const auto sent = d.app.notifications();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].body.find(" moved to the Trash\nRule: Old builds"), std::string::npos) << sent[0].body;
  });
}

TEST_F(SchedulerRules, ARescanThatFailsLeavesOnlyTheBatches) {
  in_home([&](auto_::auto_home::Desk& d, Seams& seams) {
    // The folders go away from the settings while the rule runs, so the rescan has nothing to
    // scan and fails.
    seams.rules.before_action = [&](std::size_t, const executor::plan::PlannedAction&) {
      d.change_settings([](Settings& s) { s.roots.clear(); });
    };
    d.change_settings([](Settings& s) {
      s.background.notify = true;
      s.background.notify_gb = 0;
    });
    Retry retry;
    run_if_due(d.app, retry, seams);
    d.app.run_pending();
    for (const auto& m : modules_) EXPECT_FALSE(fs::exists(m)) << m;
    const auto got = offer(d);
    ASSERT_TRUE(got);
    Offer expected;
    expected.source = OfferSource::rules;
    expected.batches = rule_batches(d);
    expected.at_ms = got->at_ms;
    EXPECT_EQ(*got, expected);
    EXPECT_EQ(got->batches.size(), 1u);
    EXPECT_GT(got->at_ms, core::time::now_ms());  // the scheduler's clock
    EXPECT_EQ(d.app.notifications().size(), 1u) << "no notification after the runs' notice";
  });
}

}  // namespace
}  // namespace scheduler_rules_test
}  // namespace quorvel::desktop::background
