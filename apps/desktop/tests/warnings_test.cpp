// Disk warnings over a real journal: snapshots stored as scans store them, the free space and
// the clock injected. Covers the switches, the low-disk threshold, the filling trend's days,
// the growth threshold and its label, one notification per pass in the list's order, the
// repeat intervals, and a restart forgetting what was given.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "quorvel/desktop/warnings.h"
#include "testkit.h"

namespace quorvel::desktop::warnings {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kWeekMs = 7 * kDayMs;
constexpr std::int64_t kStart = 1'765'800'000'000;  // the first check's time
constexpr std::uint64_t kPlenty = 500'000'000'000;   // free bytes far above any threshold

std::atomic<std::int64_t> clock_ms{kStart};

// One desktop state with its journal in a temporary home, as the scheduler thread sees it.
struct Desk {
  explicit Desk(const fs::path& home) {
    adapters::Context context = adapters::Context::for_home(home);
    context.uid = ::getuid();
    StateSeams seams;
    seams.clock.now_ms = [] { return clock_ms.load(); };
    auto loaded = AppState::load(context, home / "data", seams);
    EXPECT_TRUE(loaded) << loaded.error();
    state = std::shared_ptr<AppState>(std::move(loaded).value());
    app.manage(state);
    state->settings.with([](Settings& s) {
      s.onboarded = true;
      s.language = "en";
    });
  }
  shell::FakeApp app{shell::test_config()};
  std::shared_ptr<AppState> state;
};

class DiskWarnings : public ::testing::Test {
 protected:
  DiskWarnings() { clock_ms = kStart; }

  fs::path home() const { return home_.home(); }

  void background(const std::function<void(Background&)>& change) {
    desk_->state->settings.with([&](Settings& s) { change(s.background); });
  }

  // Stores three snapshots a day apart ending now, the free space falling by `per_day` to
  // `free_now`.
  void filling(std::uint64_t free_now, std::uint64_t per_day) {
    for (int back = 2; back >= 0; --back) {
      core::Snapshot s;
      s.at = kStart - back * kDayMs;
      s.scope_json = "{}";
      s.free_bytes = free_now + static_cast<std::uint64_t>(back) * per_day;
      record(s);
    }
  }

  // Stores three snapshots a week apart ending now, each item of `weekly` (key, bytes a week)
  // growing steadily; the free space, when given, falls by `free_per_week` to `free_now`.
  void growing(const std::vector<std::pair<std::string, std::uint64_t>>& weekly, std::uint64_t free_now = 0,
               std::uint64_t free_per_week = 0) {
    for (int back = 2; back >= 0; --back) {
      core::Snapshot s;
      s.at = kStart - back * kWeekMs;
      s.scope_json = "{}";
      if (free_per_week > 0) s.free_bytes = free_now + static_cast<std::uint64_t>(back) * free_per_week;
      for (const auto& [key, rate] : weekly) {
        s.items.push_back({key, "artifact", std::nullopt, std::nullopt,
                           1'000'000'000 + static_cast<std::uint64_t>(2 - back) * rate});
      }
      record(s);
    }
  }

  void record(const core::Snapshot& s) {
    ASSERT_TRUE(desk_->state->store.with([&](core::Store& store) { return store.record_snapshot(s); }));
  }

  // Runs one check with `free` bytes free; gives the body it notified, if any.
  std::optional<std::string> pass(std::optional<std::uint64_t> free = kPlenty) {
    const std::size_t before = desk_->app.notifications().size();
    Seams seams;
    seams.free_bytes = [&, free](const fs::path& asked) {
      ++free_reads_;
      EXPECT_EQ(asked, home());
      return free;
    };
    check(desk_->app, seams);
    const auto sent = desk_->app.notifications();
    if (sent.size() == before) return std::nullopt;
    EXPECT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().title, "Quorvel");
    return sent.back().body;
  }

  testkit::TempHome home_;
  std::unique_ptr<Desk> desk_ = std::make_unique<Desk>(home_.home());
  int free_reads_ = 0;
};

TEST_F(DiskWarnings, NothingIsReadOrSentBeforeOnboardingOrWithBothSwitchesOff) {
  filling(1'000'000, 1'000'000'000);
  desk_->state->settings.with([](Settings& s) { s.onboarded = false; });
  EXPECT_EQ(pass(1), std::nullopt);
  desk_->state->settings.with([](Settings& s) { s.onboarded = true; });
  background([](Background& b) {
    b.warn_low_disk = false;
    b.warn_growth = false;
  });
  EXPECT_EQ(pass(1), std::nullopt);
  EXPECT_EQ(free_reads_, 0);
}

TEST_F(DiskWarnings, LowDiskWarnsBelowTheThresholdOnly) {
  struct Case {
    std::optional<std::uint64_t> free;
    std::uint32_t gb;
    std::optional<std::string> body;
  };
  const std::vector<Case> cases = {
      {14'999'999'999, 15, "Only 15.0 GB left free on your disk\nClick to see what is safe to clean"},
      {15'000'000'000, 15, std::nullopt},
      {std::nullopt, 15, std::nullopt},
      {49'000'000'000, 50, "Only 49.0 GB left free on your disk\nClick to see what is safe to clean"},
      {1, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gb);
    desk_->state->warned.with([](auto& warned) { warned.clear(); });
    background([&](Background& b) { b.low_disk_gb = c.gb; });
    EXPECT_EQ(pass(c.free), c.body);
  }
}

TEST_F(DiskWarnings, FillingNamesTheWholeDaysLeftUpToTwoWeeks) {
  // 864 GB a day keeps the trend's arithmetic exact: days left = free / 864 GB.
  constexpr std::uint64_t kPerDay = 864'000'000'000;
  struct Case {
    std::uint64_t free_now;
    std::optional<std::string> days;
  };
  const std::vector<Case> cases = {
      {8'035'200'000'000, "10"},      // 9.3 days
      {172'800'000'000, "1"},         // 0.2 days
      {12'096'000'000'000, "14"},     // 14.0 days
      {12'104'640'000'000, std::nullopt},  // 14.01 days
  };
  std::vector<std::unique_ptr<testkit::TempHome>> homes;  // a journal of its own for each case
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free_now);
    homes.push_back(std::make_unique<testkit::TempHome>());
    desk_ = std::make_unique<Desk>(homes.back()->home());
    background([](Background& b) { b.warn_low_disk = false; });
    filling(c.free_now, kPerDay);
    Seams seams;
    seams.free_bytes = [](const fs::path&) { return std::optional<std::uint64_t>(1); };
    check(desk_->app, seams);
    const auto sent = desk_->app.notifications();
    if (!c.days) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "At this pace your disk is full in about " + *c.days +
                                " days\nClick to see what grows fastest");
  }
  desk_.reset();
}

TEST_F(DiskWarnings, GrowthOfFiveGigabytesAWeekWarnsAndIsNamedFromHome) {
  const std::string inside = (home() / "code/app/node_modules").string();
  growing({{inside, 5'000'000'000}, {"/srv/cache", 6'000'000'000}, {(home() / "slow").string(), 4'999'999'999}});
  EXPECT_EQ(pass(), "/srv/cache grows about 6.0 GB a week\nClick to see it in Analytics");
  EXPECT_EQ(pass(), "~/code/app/node_modules grows about 5.0 GB a week\nClick to see it in Analytics");
  EXPECT_EQ(pass(), std::nullopt);
  const auto warned = desk_->state->warned.with([](const auto& w) { return w; });
  EXPECT_EQ(warned, (std::map<std::string, std::int64_t>{{"grows:/srv/cache", kStart}, {"grows:" + inside, kStart}}));
}

TEST_F(DiskWarnings, DueWarningsComeOnePerPassAndRepeatAfterTheirInterval) {
  const std::string fast = (home() / "fast").string();
  const std::string slow = (home() / "slow").string();
  // 11.5 days left.
  growing({{fast, 9'000'000'000}, {slow, 7'000'000'000}}, 11'500'000'000, 7'000'000'000);
  const std::string low = "Only 11.5 GB left free on your disk\nClick to see what is safe to clean";
  const std::string full = "At this pace your disk is full in about 12 days\nClick to see what grows fastest";
  const std::string fast_text = "~/fast grows about 9.0 GB a week\nClick to see it in Analytics";
  const std::string slow_text = "~/slow grows about 7.0 GB a week\nClick to see it in Analytics";
  const std::uint64_t free = 11'500'000'000;

  EXPECT_EQ(pass(free), low);
  EXPECT_EQ(pass(free), full);
  EXPECT_EQ(pass(free), fast_text);
  EXPECT_EQ(pass(free), slow_text);
  EXPECT_EQ(pass(free), std::nullopt);

  clock_ms = kStart + kDayMs - 1;
  EXPECT_EQ(pass(free), std::nullopt);
  clock_ms = kStart + kDayMs;
  EXPECT_EQ(pass(free), low);
  EXPECT_EQ(pass(free), full);
  EXPECT_EQ(pass(free), std::nullopt);

  clock_ms = kStart + kWeekMs;
  EXPECT_EQ(pass(free), low);
  EXPECT_EQ(pass(free), full);
  EXPECT_EQ(pass(free), fast_text);
  EXPECT_EQ(pass(free), slow_text);

  // A new run of the program has forgotten every time.
  desk_ = std::make_unique<Desk>(home());
  EXPECT_EQ(pass(free), low);
}

TEST_F(DiskWarnings, TheNotificationSpeaksTheSettingsLanguage) {
  desk_->state->settings.with([](Settings& s) { s.language = "de"; });
  const auto body = pass(1'500'000'000);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, warnings::body(Warning{LowDisk{1'500'000'000}}, "de"));
  EXPECT_NE(*body, warnings::body(Warning{LowDisk{1'500'000'000}}, "en"));
  EXPECT_NE(body->find("1,5 GB"), std::string::npos) << *body;
}

}  // namespace
}  // namespace quorvel::desktop::warnings
