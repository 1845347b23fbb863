// The scheduled scan check over a generated developer home, with the real application state,
// the real unattended scan and an injected clock: what keeps it from scanning, when a missed
// slot is caught up (once), and the offer and notification it leaves. Each test runs in a
// child that sees only its own processes.
#include <gtest/gtest.h>

#include <set>
#include <stop_token>
#include <thread>

#include "desk_kit.h"
#include "generated_home.h"
#include "mount_namespace.h"
#include "quorvel/core/path.h"
#include "quorvel/core/time.h"
#include "quorvel/devhome/devhome.h"
#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/rules.h"
#include "quorvel/desktop/scheduler.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "quorvel/desktop/texts.h"
#include "quorvel/ops/applog.h"
#include "testkit.h"

namespace quorvel::desktop::background {
namespace scheduler_check_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 24 * kHourMs;
constexpr std::size_t kLogLines = 100'000;

// The desktop program over the generated home, onboarded, with a daily scan in UTC. Its clock
// is the real one moved by `shift`, since the scans it makes are dated by the real one: set
// to a fixed moment, it would fall behind them while the test runs, and a scan just made would
// then seem dated ahead of the clock.
struct Desk {
  Desk(const fs::path& home, const fs::path& data, std::vector<fs::path> roots) {
    state = desk_kit::start(app, home, data, std::move(roots), [](Settings& s) {
      s.onboarded = true;
      s.background.auto_scan = AutoScan::daily;
    });
    seams.zone = [] { return std::string("UTC"); };
    seams.now_ms = [this] { return now(); };
  }

  // Runs one check; gives how many scans it made. A scan that failed fails the test with the
  // error the application log holds, since a failed scan also counts as none.
  int check() {
    const auto before = scans();
    const auto logged = ops::applog::tail(state->context.home, kLogLines).size();
    run_if_due(app, retry, seams);
    app.run_pending();
    const auto lines = ops::applog::tail(state->context.home, kLogLines);
    for (auto i = std::min(logged, lines.size()); i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].find(R"("kind":"scan_failed")"), std::string::npos) << lines[i];
    }
    return scans() - before;
  }
  int scans() const { return count("report-changed", ""); }
  // Scans begun, whether they ended well or not.
  int tries() const { return count("scan-running", "true"); }
  int count(std::string_view event, std::string_view payload) const {
    int n = 0;
    for (const auto& e : app.events()) n += e.event == event && (payload.empty() || e.payload == payload);
    return n;
  }
  void change(const std::function<void(Settings&)>& f) { state->settings.with(f); }
  void set_last_scan(std::optional<std::int64_t> ms) {
    state->last_scan.with([&](std::optional<std::int64_t>& t) { t = ms; });
  }
  std::int64_t now() const { return core::time::now_ms() + shift; }
  // The daily slot at the minute that holds `ms` (UTC).
  void slot_at(std::int64_t ms) {
    const std::int64_t minute_of_day = (ms % kDayMs) / 60'000;
    change([&](Settings& s) { s.background.scan_at = static_cast<std::uint16_t>(minute_of_day); });
  }
  void add_preview(std::chrono::minutes age) {
    state->plans.with([&](std::map<std::uint64_t, KeptPlan>& plans) {
      plans.emplace(state->next_plan_id++, KeptPlan{std::chrono::steady_clock::now() - age, {}});
    });
  }
  std::optional<Offer> offer() {
    return state->offer.with([](const std::optional<Offer>& o) { return o; });
  }
  scan::ScanReport kept_report() {
    return state->scan.with([](const std::optional<scan::ScanOutput>& o) { return o ? o->report : scan::ScanReport{}; });
  }

  shell::FakeApp app{shell::test_config()};
  std::shared_ptr<AppState> state;
  Seams seams;
  Retry retry;
  std::int64_t shift = 0;
};

Rule ask_rule(std::string id, std::string name, RuleTarget target) {
  Rule r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.enabled = true;
  r.target = std::move(target);
  r.min_age_days = 30;
  return r;
}

class SchedulerCheck : public generated_home::GeneratedHomeSuite {
 protected:
  // Runs `body` in a child seeing only its own processes, with HOME the generated home, an
  // empty system root and a data folder of the test's own.
  void in_home(const std::function<void(Desk&)>& body) {
    in_child([&] {
      Desk desk(manifest_->home, data(), manifest_->roots);
      body(desk);
    });
  }

};

TEST_F(SchedulerCheck, NothingScansWhileSomethingStandsInTheWay) {
  in_home([](Desk& d) {
    struct Case {
      const char* what;
      std::function<void(Desk&)> arrange;
      std::function<void(Desk&)> undo;
    };
    const std::vector<Case> cases = {
        {"not onboarded", [](Desk& x) { x.change([](Settings& s) { s.onboarded = false; }); },
         [](Desk& x) { x.change([](Settings& s) { s.onboarded = true; }); }},
        {"no folders", [](Desk& x) { x.change([](Settings& s) { s.roots.clear(); }); }, {}},
        {"schedule off", [](Desk& x) { x.change([](Settings& s) { s.background.auto_scan = AutoScan::off; }); },
         [](Desk& x) { x.change([](Settings& s) { s.background.auto_scan = AutoScan::daily; }); }},
        {"scan_at 1440", [](Desk& x) { x.change([](Settings& s) { s.background.scan_at = 1440; }); },
         [](Desk& x) { x.change([](Settings& s) { s.background.scan_at = 750; }); }},
        {"the job slot held", [](Desk& x) { ASSERT_TRUE(x.state->begin(Job::Other)); },
         [](Desk& x) { x.state->end(); }},
        {"a preview 29 minutes old", [](Desk& x) { x.add_preview(29min); },
         [](Desk& x) { x.state->plans.with([](auto& p) { p.clear(); }); }},
    };
    const auto roots = d.state->settings.with([](const Settings& s) { return s.roots; });
    for (const auto& c : cases) {
      c.arrange(d);
      EXPECT_EQ(d.check(), 0) << c.what;
      if (c.undo) c.undo(d);
    }
    d.change([&](Settings& s) { s.roots = roots; });

    // Never scanned: the first check that meets nothing in the way scans, and drops the old
    // preview on the way.
    d.add_preview(31min);
    EXPECT_EQ(d.check(), 1);
    EXPECT_TRUE(d.state->plans.with([](const auto& p) { return p.empty(); }));
    EXPECT_EQ(d.check(), 0) << "the scan just made covers the slot";
  });
}

TEST_F(SchedulerCheck, AMissedSlotIsCaughtUpOnce) {
  in_home([](Desk& d) {
    // The machine woke now (no shift); it scanned just before going to sleep for nine hours,
    // and the slot fell in the sleep.
    const std::int64_t woke = d.now();
    d.set_last_scan(woke - 9 * kHourMs);
    d.slot_at(woke - 4 * kHourMs);
    d.shift = -9 * kHourMs + 60'000;
    EXPECT_EQ(d.check(), 0) << "before the sleep the slot had not come";
    d.shift = 0;
    EXPECT_EQ(d.check(), 1);
    EXPECT_EQ(d.check(), 0);
    d.shift = 15 * 60'000;
    EXPECT_EQ(d.check(), 0);
  });
}

TEST_F(SchedulerCheck, ALastScanAheadOfTheClockCountsAsUnknown) {
  in_home([](Desk& d) {
    // One reading of the running clock: two would differ on a loaded machine, putting `slot`
    // off the minute the setting can name and moving the bounds checked below.
    const std::int64_t now = d.now();
    const std::int64_t slot = now - kHourMs - now % 60'000;
    d.slot_at(slot);
    d.set_last_scan(d.now() + 365 * kDayMs);
    EXPECT_EQ(d.check(), 1);
    d.set_last_scan(slot + 1);  // after the slot: covered
    EXPECT_EQ(d.check(), 0);
    d.set_last_scan(slot - kCoverMs);  // exactly an hour before it: covered
    EXPECT_EQ(d.check(), 0);
    d.set_last_scan(slot - kCoverMs - 1);
    EXPECT_EQ(d.check(), 1);
  });
}

TEST_F(SchedulerCheck, ReadyOfferAndNotificationOnlyWhenAskedFor) {
  in_home([](Desk& d) {
    EXPECT_EQ(d.check(), 1);
    EXPECT_FALSE(d.offer()) << "notify off leaves no offer";
    EXPECT_TRUE(d.app.notifications().empty());

    d.set_last_scan(std::nullopt);
    d.change([](Settings& s) {
      s.background.notify = true;
      s.background.notify_gb = 0;
      s.background.auto_scan = AutoScan::weekly;
    });
    EXPECT_EQ(d.check(), 1);
    const auto report = d.kept_report();
    const auto offer = d.offer();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->source, OfferSource::ready);
    EXPECT_EQ(offer->scan_at_ms, report.generated_at_ms);
    EXPECT_LE(offer->at_ms, d.now());
    EXPECT_GE(offer->at_ms, report.generated_at_ms);
    std::vector<fs::path> safe;
    for (const auto* list : {&report.artifacts, &report.scratch, &report.caches}) {
      for (const auto& item : *list) {
        if (item.assessment.risk == core::RiskClass::safe) safe.push_back(item.path);
      }
    }
    EXPECT_FALSE(safe.empty());
    EXPECT_EQ(offer->paths, safe);
    ASSERT_EQ(d.app.notifications().size(), 1u);
    EXPECT_EQ(d.app.notifications()[0].title, "Quorvel");
    EXPECT_EQ(d.app.notifications()[0].body, texts::size("en", report.totals.safe.bytes) +
                                                 " is ready to clean\nFound by your weekly scan · click to clean");
  });
}

TEST_F(SchedulerCheck, RulesOfferAFolderAndAGoneProjectEachOnce) {
  const auto folder = ask_rule("builds", "Old builds", RuleTarget::artifacts({"node_modules"}));
  const auto more = ask_rule("more", "Old outputs", RuleTarget::artifacts({"node_modules", "target", "dist"}));
  const auto gone = ask_rule("gone", "Gone projects", RuleTarget::gone_sessions());
  std::set<fs::path> gone_folders;
  for (const auto& p : manifest_->projects) {
    if (p.agent == "claude_code" && !p.folder_exists) gone_folders.insert(p.folder);
  }
  ASSERT_FALSE(gone_folders.empty());
  in_home([&](Desk& d) {
    d.shift = 400 * kDayMs;  // everything generated is old by then
    d.change([&](Settings& s) { s.rules = {folder, ask_rule("off", "Switched off", RuleTarget::caches()), more, gone}; });
    d.change([](Settings& s) { s.rules[1].enabled = false; });
    EXPECT_EQ(d.check(), 1);
    const auto report = d.kept_report();
    const auto offer = d.offer();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->source, OfferSource::rules);
    EXPECT_EQ(offer->label, "Old builds, Old outputs, Gone projects");
    EXPECT_EQ(offer->scan_at_ms, report.generated_at_ms);
    EXPECT_TRUE(offer->batches.empty());

    // The two folder rules overlap: every folder once, its bytes once.
    std::vector<fs::path> paths;
    std::uint64_t bytes = 0;
    for (const auto& rule : {folder, more}) {
      for (const auto& m : rules::matches(rule, report, offer->at_ms)) {
        if (std::find(paths.begin(), paths.end(), m.path) != paths.end()) continue;
        paths.push_back(m.path);
        bytes += m.bytes;
      }
    }
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(offer->paths, paths);
    std::uint64_t gone_bytes = 0;
    for (const auto& p : report.projects) {
      if (gone_folders.count(p.folder)) gone_bytes += p.bytes;
    }
    EXPECT_EQ(std::set<fs::path>(offer->sessions.begin(), offer->sessions.end()), gone_folders);
    EXPECT_EQ(offer->bytes, bytes + gone_bytes);

    // Sent whatever `notify` says.
    ASSERT_EQ(d.app.notifications().size(), 1u);
    EXPECT_EQ(d.app.notifications()[0].body,
              texts::size("en", offer->bytes) + " · " + texts::items("en", paths.size() + gone_folders.size()) +
                  " found\nRule: Old builds, Old outputs, Gone projects · click to clean");

    // Paused rules offer nothing; the ready path takes over (notify off: nothing at all).
    d.state->offer.with([](std::optional<Offer>& o) { o.reset(); });
    d.set_last_scan(std::nullopt);
    d.change([](Settings& s) { s.rules_paused = true; });
    EXPECT_EQ(d.check(), 1);
    EXPECT_FALSE(d.offer());
    EXPECT_EQ(d.app.notifications().size(), 1u);
  });
}

TEST(SchedulerRetry, WaitsDoubleFromAQuarterOfAnHourToADay) {
  const std::pair<std::uint32_t, std::int64_t> cases[] = {
      {1, 15}, {2, 30}, {3, 60}, {4, 120}, {7, 960}, {8, 1440}, {9, 1440}, {UINT32_MAX, 1440}};
  for (const auto& [failures, minutes] : cases) EXPECT_EQ(retry_wait_ms(failures), minutes * 60'000) << failures;
}

// Fixed: a scheduled scan that kept failing was tried again at every tick, every 15 minutes for
// ever. Each failure in a row now doubles the wait before the next try, up to a day, and the log
// says why; a scan that succeeds clears the count.
TEST_F(SchedulerCheck, AScanThatKeepsFailingIsTriedLessAndLessOften) {
  in_home([](Desk& d) {
    // The user stops every scan as soon as it runs (a look every millisecond), so each fails.
    std::jthread stopper([&d](std::stop_token stop) {
      while (!stop.stop_requested()) {
        d.state->cancel_scans();
        std::this_thread::sleep_for(1ms);
      }
    });
    auto try_at = [&d](std::int64_t ms) {
      d.shift = ms - core::time::now_ms();
      const int before = d.tries();
      run_if_due(d.app, d.retry, d.seams);
      d.app.run_pending();
      return d.tries() - before;
    };
    const std::int64_t start = d.now();
    EXPECT_EQ(try_at(start), 1);
    std::int64_t failed_at = start;
    std::vector<std::int64_t> waits;
    for (std::uint32_t failures = 1; failures <= 9; ++failures) {
      const std::int64_t wait = retry_wait_ms(failures);
      waits.push_back(wait);
      EXPECT_EQ(try_at(failed_at + wait - 60'000), 0) << "a minute early after " << failures << " failures";
      failed_at += wait + 60'000;
      EXPECT_EQ(try_at(failed_at), 1) << "a minute late after " << failures << " failures";
      EXPECT_EQ(d.retry.failures, failures + 1);
    }
    EXPECT_EQ(waits.back(), kRetryMostMs);

    std::vector<std::int64_t> logged;
    for (const std::string& line : ops::applog::tail(d.state->context.home, kLogLines)) {
      const auto json = core::Json::parse(line, nullptr, false);
      if (!json.is_object() || json.value("kind", "") != "scan_retry_later") continue;
      EXPECT_EQ(json["error"], "operation was cancelled") << line;
      EXPECT_EQ(json["failures"], logged.size() + 1) << line;
      logged.push_back(json["wait_ms"].get<std::int64_t>());
    }
    waits.push_back(kRetryMostMs);
    EXPECT_EQ(logged, waits);

    // A clock set back leaves a next try more than a day ahead: it holds nothing.
    stopper.request_stop();
    stopper.join();
    EXPECT_EQ(try_at(failed_at - 2 * kDayMs), 1);
    EXPECT_EQ(d.scans(), 1);
    EXPECT_EQ(d.retry.failures, 0u) << "a scan that succeeds clears the count";
  });
}

}  // namespace
}  // namespace scheduler_check_test
}  // namespace quorvel::desktop::background
