// The insights and thinning commands over a real journal and a stand-in tmutil: the local year's
// start under two time zones, the journal's failure text, and thinning inside the job slot
// that the `cancel` command does not stop.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <time.h>

#include <fstream>
#include <string>
#include <thread>

#include "feature_desk.h"
#include "quorvel/core/json.h"
#include "quorvel/core/state/sqlite.h"
#include "quorvel/desktop/insight_commands.h"
#include "quorvel/desktop/scan.h"
#include "testkit.h"

namespace quorvel::desktop::commands {
namespace insight_commands_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using feature_desk::Desk;

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kJan2026Utc = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
constexpr std::int64_t kJan2027Utc = kJan2026Utc + 365 * kDay;
constexpr std::int64_t kMidJune = kJan2026Utc + 165 * kDay;  // 2026-06-15T00:00:00Z
constexpr std::int64_t kHour = 3'600'000;

// Sets TZ for a scope; the C library reads it again on the way in and after it is put back.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) : env_("TZ", zone) { ::tzset(); }

 private:
  struct Reread {
    ~Reread() { ::tzset(); }
  } reread_;  // destroyed after `env_` has put the variable back
  testkit::ScopedEnv env_;
};

TEST(LocalYearStart, MidnightOfTheFirstOfJanuaryInTheZone) {
  struct Case {
    const char* zone;
    std::int64_t now;
    std::int64_t start;
  };
  const Case cases[] = {
      {"UTC", kMidJune, kJan2026Utc},
      // New Zealand keeps summer time in January: 13 hours ahead.
      {"Pacific/Auckland", kMidJune, kJan2026Utc - 13 * kHour},
      // Noon of the last day of 2026 in UTC is already 2027 in Auckland.
      {"UTC", kJan2027Utc - 12 * kHour, kJan2026Utc},
      {"Pacific/Auckland", kJan2027Utc - 12 * kHour, kJan2027Utc - 13 * kHour},
      {"America/Los_Angeles", kJan2026Utc + 1 * kHour, kJan2026Utc - 365 * kDay + 8 * kHour},
      // Before the epoch: the millisecond just before it lies in 1969.
      {"UTC", -1, -365 * kDay},
  };
  for (const Case& c : cases) {
    ScopedZone zone(c.zone);
    EXPECT_EQ(local_year_start_ms(c.now), c.start) << c.zone << " " << c.now;
  }
}

class InsightCommandsTest : public ::testing::Test {
 protected:
  static InsightSeams seams_at(std::int64_t now) {
    InsightSeams seams;
    seams.now_ms = [now] { return now; };
    return seams;
  }

  void snapshot(std::int64_t at, std::uint64_t bytes, std::uint64_t free) {
    core::Snapshot s{at, R"({"roots":["/r"]})", free, {{"/r/app/target", "artifact", std::nullopt, "/r/app", bytes}}};
    ASSERT_TRUE(desk_.state->store.with([&](core::Store& store) { return store.record_snapshot(s).has_value(); }));
  }

  // A clean-up of `bytes` that succeeded, its last change moved to `at` in the journal file.
  void cleanup(std::uint64_t bytes, std::int64_t at) {
    desk_.state->store.with([&](core::Store& store) {
      auto id = store.create_operation_in(core::OperationKind::clean_artifact,
                                          Json{{"target", "/r/app/target"}, {"estimated_bytes", bytes}}, std::nullopt);
      ASSERT_TRUE(id) << id.error().message();
      ASSERT_TRUE(store.set_operation_status(*id, core::OperationStatus::succeeded, Json{{"freed_bytes", bytes}}));
    });
    sql("UPDATE operations SET updated_at = " + std::to_string(at));
  }

  // Runs `statement` on the journal through a connection of its own.
  void sql(const std::string& statement) {
    auto db = core::sqlite::Connection::open(desk_.home / "data/state.sqlite", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_TRUE(db->exec(statement)) << statement;
  }

  Desk desk_{[](dispatch::Dispatcher& d) { bind_insight_commands(d, seams_at(kMidJune)); }};
};

// One clean-up on the last evening of 2025 in UTC, which is already 2026 in Auckland: it counts
// in Auckland's year only.
TEST_F(InsightCommandsTest, TheYearOfTheGainsStartsInTheLocalZone) {
  snapshot(kMidJune - 10 * kDay, 3'000'000'000, 50'000'000'000);
  snapshot(kMidJune - 3 * kDay, 4'000'000'000, 49'000'000'000);
  cleanup(5'000'000'000, kJan2026Utc - 4 * kHour);
  struct Case {
    const char* zone;
    std::int64_t year_start;
    std::uint64_t year;
  };
  for (const Case& c : {Case{"UTC", kJan2026Utc, 0}, Case{"Pacific/Auckland", kJan2026Utc - 13 * kHour, 5'000'000'000}}) {
    ScopedZone zone(c.zone);
    const dispatch::Reply reply = desk_.call("insights");
    ASSERT_TRUE(reply.ok()) << reply.text();
    EXPECT_EQ(reply.text().rfind(R"({"snapshots":2,"first_at_ms":)" + std::to_string(kMidJune - 10 * kDay) +
                                     R"(,"intervals":[)",
                                 0),
              0u)
        << reply.text();
    const Json got = Json::parse(reply.text());
    EXPECT_EQ(got["points"].size(), 2u);
    EXPECT_EQ(got["intervals"].size(), 1u);
    EXPECT_EQ(got["intervals"][0]["produced"], 1'000'000'000);
    EXPECT_EQ(got["gains"]["year_start_ms"], c.year_start) << c.zone;
    EXPECT_EQ(got["gains"]["year"], c.year) << c.zone;
    EXPECT_EQ(got["gains"]["all"], 5'000'000'000u);
  }
}

TEST_F(InsightCommandsTest, AnEmptyJournalStillAnswers) {
  const dispatch::Reply reply = desk_.call("insights");
  ASSERT_TRUE(reply.ok()) << reply.text();
  const Json got = Json::parse(reply.text());
  EXPECT_EQ(got["snapshots"], 0);
  EXPECT_TRUE(got["first_at_ms"].is_null());
  EXPECT_TRUE(got["free_trend"].is_null());
}

TEST_F(InsightCommandsTest, AJournalThatCantBeReadGivesItsText) {
  snapshot(kMidJune - kDay, 3'000'000'000, 1);
  sql("DROP TABLE snapshot_items");
  const dispatch::Reply reply = desk_.call("insights");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.text(), "state database error: no such table: snapshot_items");
}

// --- Thinning ---

class ThinCommandTest : public ::testing::Test {
 protected:
  static std::string read(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  bool slot_held() {
    return desk_.state->busy.with([](const std::optional<SlotHolder>& h) { return h.has_value(); });
  }

  testkit::StandinFolder programs_{{"tmutil"}};
  testkit::TempDir logs_;
  fs::path log_ = logs_ / "calls.log";
  // What the stand-in tmutil does: note its call, then take a while.
  testkit::ScopedEnv log_env_{"STANDIN_LOG", log_.c_str()};
  testkit::ScopedEnv sleep_env_{"STANDIN_SLEEP_MS", "300"};
  Desk desk_{[this](dispatch::Dispatcher& d) {
    InsightSeams seams;
    seams.space.tmutil = programs_.program("tmutil");
    seams.space.thin_settle = 0ns;
    seams.space.free_bytes = [n = std::make_shared<std::uint64_t>(1'000)](const fs::path&) {
      return std::optional<std::uint64_t>(*n += 4'096);
    };
    bind_insight_commands(d, seams);
    bind_scan_commands(d);
  }};
};

// Asked for 0 bytes, tmutil is asked for 1. The `cancel` command while it runs changes nothing,
// and the slot is free again once it has ended.
TEST_F(ThinCommandTest, ZeroBytesAsksForOneAndCancelDoesntStopIt) {
  const feature_desk::Pending thinning = desk_.send("thin_snapshots", R"({"bytes":0})");
  for (int i = 0; i < 3000 && !slot_held(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(slot_held());
  EXPECT_EQ(desk_.call("cancel").text(), "null");
  const dispatch::Reply reply = desk_.wait(thinning);
  ASSERT_TRUE(reply.ok()) << reply.text();
  EXPECT_EQ(reply.text(), R"({"ok":true,"message":"thinlocalsnapshots / 1 4","free_change":4096})");
  EXPECT_EQ(read(log_), "tmutil thinlocalsnapshots / 1 4\n");
  EXPECT_FALSE(slot_held());
}

TEST_F(ThinCommandTest, AFailedThinningStillLetsTheSlotGo) {
  fs::remove(programs_.program("tmutil"));
  const dispatch::Reply reply = desk_.call("thin_snapshots", R"({"bytes":5})");
  ASSERT_TRUE(reply.ok()) << reply.text();
  const Json got = Json::parse(reply.text());
  EXPECT_EQ(got["ok"], false);
  EXPECT_FALSE(got["message"].get<std::string>().empty());
  EXPECT_FALSE(slot_held());
}

TEST_F(ThinCommandTest, ASlotHeldPastTheWaitRefusesWithoutThinning) {
  StateSeams short_wait;
  short_wait.slot.look = 1ms;
  short_wait.slot.deadline = 20ms;
  Desk quick([this](dispatch::Dispatcher& d) {
    InsightSeams seams;
    seams.space.tmutil = programs_.program("tmutil");
    bind_insight_commands(d, seams);
  }, {}, short_wait);
  ASSERT_TRUE(quick.state->begin(Job::Other));
  const dispatch::Reply reply = quick.call("thin_snapshots", R"({"bytes":5})");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.text(), "Another scan or cleanup is still running.");
  EXPECT_FALSE(fs::exists(log_));
}

}  // namespace insight_commands_test
}  // namespace quorvel::desktop::commands
