// Disk snapshots (storing, reading back, thinning) and the usage cache.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "state_fixture.h"

using namespace quorvel::core;

namespace state_snapshots_test {

// Records snapshots and cached usage rows through the store, then reads them back through it or
// counts rows with plain SQL. Thinning is checked from a table of cases, each a list of times and
// the labels that should survive. Triggers that raise an error on one chosen row make a call fail
// halfway, which shows whether it takes back its earlier work. Fallbacks given to value_or are
// picked to differ from the expected answer, so that an error can't pass for a result.
constexpr std::int64_t kHour = 3'600'000;
// Snapshot times are milliseconds since 1970, so a day is 86,400,000.
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

class SnapshotTest : public quorvel::testkit::StoreTest {
 protected:
  // A snapshot at `at` whose scope text is `label`, so that equal times can be told apart.
  std::int64_t snap(std::int64_t at, const std::string& label) {
    // The label goes in as scope_json although it isn't JSON; the store hands the text back as it
    // was given.
    auto id = store().record_snapshot(Snapshot{.at = at, .scope_json = label, .free_bytes = 1, .items = {}});
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(-1);
  }
  std::vector<std::string> labels_left() {
    std::vector<std::string> out;
    // The lower bound is inclusive, so the smallest 64-bit value fetches everything, times before
    // 1970 included. Snapshots come oldest first, and equal times in the order they were recorded.
    auto all = store().snapshots_since(kI64Min);
    EXPECT_TRUE(all) << all.error().message();
    for (const auto& s : all.value_or(std::vector<Snapshot>{})) out.push_back(s.scope_json);
    return out;
  }
};

}  // namespace
using namespace state_snapshots_test;

TEST_F(SnapshotTest, SnapshotsComeBackWithTheirItemsOldestFirst) {
  const Snapshot a{.at = 2000, .scope_json = R"({"roots":["/a"]})", .free_bytes = 123,
                   .items = {{"npm", "cache", std::nullopt, std::nullopt, 10},
                             {"wt1", "worktree", "claude_code", "/p/app", 20},
                             {"s", "session", "codex", std::nullopt, 0}}};
  // An unknown free size here and a free size of 0 in the next snapshot must come back as two
  // different things.
  const Snapshot b{.at = 1000, .scope_json = "{}", .free_bytes = std::nullopt, .items = {}};
  const Snapshot c{.at = 2000, .scope_json = "[]", .free_bytes = 0, .items = {{"k", "kind", std::nullopt, "p", 1}}};
  ASSERT_TRUE(store().record_snapshot(a));
  ASSERT_TRUE(store().record_snapshot(b));
  ASSERT_TRUE(store().record_snapshot(c));

  auto all = store().snapshots_since(0);
  ASSERT_TRUE(all);
  // Recorded as a, b, c but returned by time: b at 1000 first, then a and c, which share 2000 and
  // keep their recording order.
  EXPECT_EQ(*all, (std::vector<Snapshot>{b, a, c}));
  auto recent = store().snapshots_since(2000);
  ASSERT_TRUE(recent);
  EXPECT_EQ(*recent, (std::vector<Snapshot>{a, c}));
  // The fallback holds one snapshot, so an error gives size 1 and fails the check.
  EXPECT_EQ(store().snapshots_since(2001).value_or(std::vector<Snapshot>{b}).size(), 0u);
}

TEST_F(SnapshotTest, SizesAreHeldToTheSignedRange) {
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  ASSERT_TRUE(store().record_snapshot(
      Snapshot{.at = 1, .scope_json = "{}", .free_bytes = huge, .items = {{"k", "cache", {}, {}, huge}}}));
  // SQLite integers are signed 64-bit. The largest unsigned value is held at the largest signed
  // one; a plain cast would have stored -1.
  EXPECT_EQ(integer("SELECT free_bytes FROM snapshots"), kI64Max);
  EXPECT_EQ(integer("SELECT bytes FROM snapshot_items"), kI64Max);
  auto back = store().snapshots_since(0);
  ASSERT_TRUE(back && back->size() == 1);
  EXPECT_EQ((*back)[0].free_bytes, static_cast<std::uint64_t>(kI64Max));

  // Negative values written by someone else read as 0.
  exec("UPDATE snapshots SET free_bytes = -5");
  exec("UPDATE snapshot_items SET bytes = -1");
  back = store().snapshots_since(0);
  ASSERT_TRUE(back && back->size() == 1);
  EXPECT_EQ((*back)[0].free_bytes, 0u);
  EXPECT_EQ((*back)[0].items[0].bytes, 0u);
}

TEST_F(SnapshotTest, FailedItemTakesTheWholeSnapshotBack) {
  // Only the third item below trips this trigger, after the snapshot row and two items have gone
  // in.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON snapshot_items WHEN NEW.key = 'boom' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  ASSERT_TRUE(store().record_snapshot(Snapshot{.at = 1, .scope_json = "{}", .free_bytes = {}, .items = {}}));
  auto r = store().record_snapshot(Snapshot{
      .at = 2, .scope_json = "{}", .free_bytes = {},
      .items = {{"a", "k", {}, {}, 1}, {"b", "k", {}, {}, 2}, {"boom", "k", {}, {}, 3}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "state database error: refused");
  // The one row is the earlier snapshot, which has no items, so a count of 0 items means that "a"
  // and "b" were taken back.
  EXPECT_EQ(integer("SELECT count(*) FROM snapshots"), 1);
  EXPECT_EQ(integer("SELECT count(*) FROM snapshot_items"), 0);
  // A transaction left open by the failure would make this next call fail.
  EXPECT_TRUE(store().record_snapshot(Snapshot{.at = 3, .scope_json = "{}", .free_bytes = {}, .items = {}}));
}

// Everything of the last 48 hours stays; then the newest per day up to 90 days, per week up
// to 365 days and per 30 days beyond, in slots counted from 1970 (floored before it).
TEST_F(SnapshotTest, ThinningKeepsTheNewestPerSlot) {
  // 23:00 UTC on day 200: 49 and 60 hours back are both on day 198.
  const std::int64_t now = 200 * kDay + 23 * kHour;
  struct Snap {
    std::int64_t at;
    std::string label;
  };
  struct Case {
    std::string name;
    std::int64_t now;
    std::vector<Snap> snaps;  // recorded in this order, so later ones have larger ids
    // Expected labels in the order labels_left() gives them: by time, then by recording order.
    std::vector<std::string> left;
  };
  // Most cases follow from dividing the time by the slot length. Days 30 and 59 both fall in
  // 30-day slot 1 and day 60 in slot 2, so d59 and d60 stay. Before 1970, -1 ms divided by a day
  // floors to slot -1 and shares it with the start of day -1; cut toward zero it would land in
  // slot 0 and lose to "day 0 later". The slot number alone isn't enough as a key, since a daily
  // and a weekly slot can both be -1.
  const Case cases[] = {
      {"recent ones all stay; of two on one day the newer stays",
       now,
       {{now - 60 * kHour, "60h"}, {now - 49 * kHour, "49h"}, {now - 47 * kHour, "47h"}, {now - kHour, "1h"}},
       {"49h", "47h", "1h"}},
      {"exactly 48 hours is no longer recent",
       now,
       {{now - 48 * kHour - 1, "older"}, {now - 48 * kHour, "48h"}, {now - 48 * kHour + 1, "recent"}},
       {"48h", "recent"}},
      {"equal times: the larger id stays",
       now,
       {{now - 10 * kDay, "first"}, {now - 10 * kDay, "second"}},
       {"second"}},
      {"equal recent times both stay",
       now,
       {{now - kHour, "first"}, {now - kHour, "second"}},
       {"first", "second"}},
      {"snapshots from the future stay",
       now,
       {{now + kDay, "a"}, {now + kDay, "b"}},
       {"a", "b"}},
      {"weekly slots between 90 and 365 days",
       // Day 98 starts a 7-day block (14 * 7), so days 98..104 share a slot.
       300 * kDay,
       {{98 * kDay, "d98"}, {104 * kDay + 5, "d104"}, {105 * kDay, "d105"}},
       {"d104", "d105"}},
      {"30-day slots beyond 365 days",
       900 * kDay,
       {{30 * kDay, "d30"}, {59 * kDay, "d59"}, {60 * kDay, "d60"}},
       {"d59", "d60"}},
      {"before 1970 the slot is floored, not cut toward zero",
       10 * kDay,
       {{-kDay, "day -1 start"}, {-1, "day -1 end"}, {0, "day 0 start"}, {5, "day 0 later"}},
       {"day -1 end", "day 0 later"}},
      {"slots of different periods never coincide",
       // Day -1 is a daily slot -1 (84 days old); day -7 falls in weekly slot -1 (90 days old).
       83 * kDay,
       {{-7 * kDay, "week -1"}, {-kDay, "day -1"}},
       {"week -1", "day -1"}},
      // A difference beyond the 64-bit range once wrapped round: the oldest looked recent and
      // the newest looked old.
      {"times beyond the 64-bit difference: oldest thinned",
       10 * kDay,
       {{kI64Min, "oldest"}, {kI64Min + 1, "oldest but one"}},
       {"oldest but one"}},
      {"times beyond the 64-bit difference: newest kept",
       -10 * kDay,
       {{kI64Max, "a"}, {kI64Max, "b"}},
       {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty table, because leftovers would compete for the same slots.
    exec("DELETE FROM snapshots");
    for (const auto& s : c.snaps) snap(s.at, s.label);
    auto deleted = store().thin_snapshots(c.now);
    ASSERT_TRUE(deleted) << deleted.error().message();
    // The return value counts the snapshots deleted: in the first case four are recorded and three
    // stay, so 1.
    EXPECT_EQ(*deleted, c.snaps.size() - c.left.size());
    EXPECT_EQ(labels_left(), c.left);
    EXPECT_EQ(store().thin_snapshots(c.now).value_or(99), 0u) << "a second run deletes nothing";
  }
}

TEST_F(SnapshotTest, ThinnedSnapshotsTakeTheirItems) {
  const std::int64_t now = 400 * kDay;
  for (int i = 0; i < 3; ++i) {
    // All three lie about 390 days back, in 30-day slot 0, a millisecond apart, so only the last
    // one stays.
    ASSERT_TRUE(store().record_snapshot(Snapshot{.at = 10 * kDay + i, .scope_json = "{}", .free_bytes = {},
                                                 .items = {{"k", "cache", {}, {}, 1}, {"l", "cache", {}, {}, 2}}}));
  }
  EXPECT_EQ(store().thin_snapshots(now).value_or(0), 2u);
  EXPECT_EQ(integer("SELECT count(*) FROM snapshot_items"), 2);
  // Two of the six items are left, and both belong to the same snapshot.
  EXPECT_EQ(integer("SELECT count(DISTINCT snapshot_id) FROM snapshot_items"), 1);
}

// Thinning and usage pruning are each one transaction: a deletion that fails ends the call with
// its error and takes back the deletions before it.
TEST_F(SnapshotTest, FailedPruningDeletesNothing) {
  const std::int64_t now = 400 * kDay;
  // Four snapshots at one time share a slot, and the last recorded has the largest id and stays.
  // "boom" sits between "a" and "c", so whether deletion runs up or down the ids, one row goes
  // before the trigger stops it.
  for (const char* label : {"a", "boom", "c", "newest"}) snap(10 * kDay, label);
  exec("CREATE TRIGGER keep_boom BEFORE DELETE ON snapshots WHEN OLD.scope_json = 'boom' "
       "BEGIN SELECT RAISE(ABORT, 'kept'); END");
  auto thinned = store().thin_snapshots(now);
  ASSERT_FALSE(thinned);
  EXPECT_EQ(thinned.error().message(), "state database error: kept");
  EXPECT_EQ(labels_left(), (std::vector<std::string>{"a", "boom", "c", "newest"}));  // "c" came back

  for (const char* p : {"/a", "/b", "/c"}) ASSERT_TRUE(store().put_usage_file(p, 1, 1, "{}"));
  exec("CREATE TRIGGER keep_b BEFORE DELETE ON usage_files WHEN OLD.path = '/b' "
       "BEGIN SELECT RAISE(ABORT, 'kept'); END");
  // An empty list asks for every row to go, and "/b" again stands between two others.
  auto kept = store().keep_usage_files({});
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().message(), "state database error: kept");
  EXPECT_EQ(integer("SELECT count(*) FROM usage_files"), 3);

  // Nothing of the failed calls is left open: the store writes again, and pruning works once the
  // obstacle is gone.
  exec("DROP TRIGGER keep_boom");
  exec("DROP TRIGGER keep_b");
  // The same call now deletes "a", "boom" and "c".
  EXPECT_EQ(store().thin_snapshots(now).value_or(0), 3u);
  EXPECT_EQ(labels_left(), (std::vector<std::string>{"newest"}));
  EXPECT_EQ(store().keep_usage_files({"/b"}).value_or(0), 2u);
}

TEST_F(SnapshotTest, UsageCacheMatchesPathSizeAndTime) {
  const std::filesystem::path t = "/Users/ann/.codex/sessions/a.jsonl";
  // The result holds an optional: no value inside is a plain miss, while an error would turn into
  // "?" and fail.
  EXPECT_EQ(store().usage_file(t, 10, 500).value_or("?"), std::nullopt);
  ASSERT_TRUE(store().put_usage_file(t, 10, 500, R"({"input":1})"));
  EXPECT_EQ(store().usage_file(t, 10, 500).value_or(std::nullopt), R"({"input":1})");
  // A row counts only if both size and time match exactly; one millisecond or one byte off is a
  // miss, so a changed file is never answered from old data.
  EXPECT_EQ(store().usage_file(t, 10, 501).value_or("?"), std::nullopt);
  EXPECT_EQ(store().usage_file(t, 11, 500).value_or("?"), std::nullopt);
  // Storing a path again replaces its row. The old size and time then miss, and the count below
  // stays at 1.
  ASSERT_TRUE(store().put_usage_file(t, 12, 501, R"({"input":2})"));
  EXPECT_EQ(store().usage_file(t, 12, 501).value_or(std::nullopt), R"({"input":2})");
  EXPECT_EQ(store().usage_file(t, 10, 500).value_or("?"), std::nullopt);
  EXPECT_EQ(integer("SELECT count(*) FROM usage_files"), 1);
}

TEST_F(SnapshotTest, AllUsageRowsInOneRead) {
  // The fallback has one row, so a failed read isn't taken for an empty table.
  ASSERT_TRUE(store().usage_files().value_or(std::vector<state::UsageFileRow>{{"x", 0, 0, ""}}).empty());
  ASSERT_TRUE(store().put_usage_files({{"/b.jsonl", 2, 20, "{}"}, {"/a.jsonl", 1, 10, R"({"entries":[]})"}}));
  ASSERT_TRUE(store().put_usage_file("/b.jsonl", 3, 30, "[]"));
  auto rows = store().usage_files();
  ASSERT_TRUE(rows) << rows.error().message();
  std::vector<std::string> seen;
  for (const state::UsageFileRow& r : *rows) {
    seen.push_back(r.path.native() + " " + std::to_string(r.size) + " " + std::to_string(r.mtime_ms) + " " + r.data);
  }
  // Sorted because the test makes no claim about the order in which usage_files() returns rows.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{R"(/a.jsonl 1 10 {"entries":[]})", "/b.jsonl 3 30 []"}));
}

TEST_F(SnapshotTest, UsageBatchIsWrittenWholeOrNotAtAll) {
  ASSERT_TRUE(store().put_usage_files({{"/a", 1, 1, "{}"}, {"/b", 2, 2, "{}"}}));
  EXPECT_EQ(integer("SELECT count(*) FROM usage_files"), 2);
  exec("CREATE TRIGGER refuse BEFORE INSERT ON usage_files WHEN NEW.path = '/boom' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // "/c" goes in before the trigger stops "/boom" and has to come out again; "/a" and "/b" from
  // the earlier batch stay.
  EXPECT_FALSE(store().put_usage_files({{"/c", 3, 3, "{}"}, {"/boom", 4, 4, "{}"}, {"/d", 5, 5, "{}"}}));
  EXPECT_EQ(integer("SELECT count(*) FROM usage_files"), 2);
  EXPECT_EQ(store().usage_file("/c", 3, 3).value_or("?"), std::nullopt);
}

TEST_F(SnapshotTest, UsagePathsAreKeptAsLossyText) {
  // The byte 0xff can't occur in UTF-8. It is stored as the replacement character U+FFFD, whose
  // three bytes are spelled out in the next line.
  const std::filesystem::path odd = std::string("/t/a\xff.jsonl");
  const std::string shown = "/t/a\xEF\xBF\xBD.jsonl";
  ASSERT_TRUE(store().put_usage_file(odd, 1, 2, "x"));
  EXPECT_EQ(store().usage_file(std::filesystem::path(shown), 1, 2).value_or(std::nullopt), "x");
  // The kept paths are compared in the stored form, so the shown name protects the row. The raw
  // name still finds it too, since it is converted the same way on lookup.
  EXPECT_EQ(store().keep_usage_files({shown}).value_or(99), 0u);
  EXPECT_EQ(store().usage_file(odd, 1, 2).value_or(std::nullopt), "x");
}

TEST_F(SnapshotTest, KeepingUsageFilesDeletesTheRest) {
  for (const char* p : {"/a", "/b", "/c", "/d"}) ASSERT_TRUE(store().put_usage_file(p, 1, 1, "{}"));
  // The list names what stays. "/not-there" has no row and is passed over without an error,
  // leaving "/a" and "/c" to be deleted.
  EXPECT_EQ(store().keep_usage_files({"/b", "/d", "/not-there"}).value_or(0), 2u);
  EXPECT_TRUE(store().usage_file("/b", 1, 1).value_or(std::nullopt).has_value());
  EXPECT_FALSE(store().usage_file("/a", 1, 1).value_or("?").has_value());
  // An empty list keeps nothing, so the two remaining rows go.
  EXPECT_EQ(store().keep_usage_files({}).value_or(0), 2u);
  EXPECT_EQ(integer("SELECT count(*) FROM usage_files"), 0);
}

// A report that finds every cached transcript again prunes nothing and takes no write lock, so
// another program writing meanwhile does not hold it up.
TEST_F(SnapshotTest, KeepingEveryUsageRowTakesNoWriteLock) {
  for (const char* p : {"/a", "/b"}) ASSERT_TRUE(store().put_usage_file(p, 1, 1, "{}"));
  // This holds the database's write lock during the next call. Had that call tried to write, it
  // would have failed and shown 99.
  exec("BEGIN IMMEDIATE");
  EXPECT_EQ(store().keep_usage_files({"/a", "/b", "/c"}).value_or(99), 0u);
  exec("ROLLBACK");
  // With the lock released, a call that does have something to delete removes "/b".
  EXPECT_EQ(store().keep_usage_files({"/a"}).value_or(0), 1u);
  EXPECT_EQ(integer("SELECT count(*) FROM usage_files"), 1);
}
