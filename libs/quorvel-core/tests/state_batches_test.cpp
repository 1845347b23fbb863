// Batches of clean-up runs: sources, acknowledgement and the free-space check kept with them.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "quorvel/core/time.h"
#include "state_fixture.h"

using namespace quorvel::core;

namespace state_batches_test {

// Adds helpers to the store fixture. Reading through raw_ shows what a row holds without relying
// on the store's own readers.
class BatchTest : public quorvel::testkit::StoreTest {
 protected:
  // Gives nullopt when the column is NULL and "?" when reading it fails, so a failed read can't
  // pass for a batch without a check.
  std::optional<std::string> space_text(std::int64_t id) {
    auto s = raw_->prepare("SELECT space_json FROM batches WHERE id = " + std::to_string(id));
    EXPECT_TRUE(s && s->step().value_or(false));
    return s->optional_text(0).value_or("?");
  }
  // A failed creation is recorded but doesn't stop the test, which goes on with id -1.
  std::int64_t batch(std::string_view source = "manual") {
    auto id = store().create_batch_from(source);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(-1);
  }
};

// Short means that less space came free than the 30 bytes deleted and trashed together: -7 and 5
// give true, 100 gives false.
SpaceCheck check(std::int64_t batch, std::int64_t free_change) {
  return SpaceCheck{.batch = batch, .at_ms = 1'700'000'000'000, .deleted_bytes = 10, .trashed_bytes = 20,
                    .free_change = free_change, .short_ = free_change < 30,
                    .snapshots = LocalSnapshots{.time_machine = 1, .os_update = 0, .other = 2}};
}

}  // namespace
using namespace state_batches_test;

TEST_F(BatchTest, BatchesRememberTheirSourceAndTheNewestIsFound) {
  const auto before = time::now_ms();
  auto first = store().create_batch();
  auto second = store().create_batch();
  ASSERT_TRUE(first && second);
  EXPECT_LT(*first, *second);
  auto rule = batch("rule:old-builds");

  // Two batches are "manual", so the later one must win, though the rule's batch is newer still.
  EXPECT_EQ(store().last_batch_from("manual").value_or(std::nullopt), *second);
  // The fallback 123 differs from the expected nullopt, so a failed call can't look like "no such
  // batch". The unknown id below uses BatchInfo{} for the same reason.
  EXPECT_EQ(store().last_batch_from("cli").value_or(123), std::nullopt);
  EXPECT_EQ(store().last_batch_from("rule:old-builds").value_or(std::nullopt), rule);

  auto info = store().batch_info(*first);
  ASSERT_TRUE(info && info->has_value());
  EXPECT_EQ(**info, (BatchInfo{"manual", std::nullopt}));
  EXPECT_EQ(store().batch_info(999).value_or(BatchInfo{}), std::nullopt);

  // If the oldest created_at is no earlier than the start of the test, no row's is. A failed read
  // gives 0, which fails too.
  auto s = raw_->prepare("SELECT min(created_at) FROM batches");
  ASSERT_TRUE(s && s->step().value_or(false));
  EXPECT_GE(s->integer(0).value_or(0), before);
}

TEST_F(BatchTest, FirstAcknowledgementStays) {
  auto id = batch();
  auto other = batch("cli");
  ASSERT_TRUE(store().acknowledge_batch(id));
  auto info = store().batch_info(id);
  ASSERT_TRUE(info && info->has_value() && (*info)->acknowledged_at.has_value());
  // Pretend that acknowledgement was long ago: a later one must not move it.
  exec("UPDATE batches SET acknowledged_at = 5 WHERE id = " + std::to_string(id));
  ASSERT_TRUE(store().acknowledge_batch(id));
  // 5 lies far from any current time, so a second acknowledgement that overwrote it would show
  // here.
  EXPECT_EQ(store().batch_info(id).value_or(BatchInfo{})->acknowledged_at, 5);
  ASSERT_TRUE(store().acknowledge_batch(4242));  // unknown: no row, no error

  auto seen = store().batches_seen();
  ASSERT_TRUE(seen);
  // Vectors compare in order, so the batches must also come in the order they were created.
  EXPECT_EQ(*seen, (std::vector<BatchSeen>{{id, "manual", 5}, {other, "cli", std::nullopt}}));
}

TEST_F(BatchTest, SpaceCheckIsKeptAsItsTextAndTheLaterOneWins) {
  auto id = batch();
  auto other = batch();
  ASSERT_TRUE(store().set_batch_space(id, check(id, 5)));
  ASSERT_TRUE(store().set_batch_space(id, check(id, -7)));
  ASSERT_TRUE(store().set_batch_space(777, check(777, 1)));  // unknown: no row, no error
  EXPECT_EQ(space_text(id), to_json_text(check(id, -7)).value());
  // Spelled out as well, so that a change in to_json_text can't alter both sides unnoticed. The
  // literal "batch":1 relies on this being the first batch in a new store.
  EXPECT_EQ(space_text(id),
            R"({"batch":1,"at_ms":1700000000000,"deleted_bytes":10,"trashed_bytes":20,"free_change":-7,)"
            R"("short":true,"snapshots":{"time_machine":1,"os_update":0,"other":2}})");
  EXPECT_EQ(space_text(other), std::nullopt);

  auto spaces = store().batch_spaces();
  ASSERT_TRUE(spaces);
  // Neither the batch without a check nor the unknown id 777 gets an entry.
  ASSERT_EQ(spaces->size(), 1u);
  EXPECT_EQ(spaces->at(id).at("free_change"), -7);
}

TEST_F(BatchTest, SpaceRecordThatDoesNotParseIsLeftOut) {
  auto good = batch();
  auto broken = batch();
  ASSERT_TRUE(store().set_batch_space(good, check(good, 100)));
  // set_batch_space takes a SpaceCheck, so the cut-off text has to be put in with SQL.
  exec("UPDATE batches SET space_json = '{\"batch\":' WHERE id = " + std::to_string(broken));
  auto spaces = store().batch_spaces();
  ASSERT_TRUE(spaces) << spaces.error().message();
  EXPECT_EQ(spaces->size(), 1u);
  EXPECT_TRUE(spaces->count(good));

  // Read one by one: the same record, the broken one without it, an unknown id as none.
  auto one = store().batch_seen(good);
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((*one)->first.id, good);
  EXPECT_EQ((*one)->second, spaces->at(good));
  auto other = store().batch_seen(broken);
  ASSERT_TRUE(other && *other);
  // The outer optional tells whether the batch exists, the inner one whether it has a readable
  // space record.
  EXPECT_EQ((*other)->second, std::nullopt);
  auto unknown = store().batch_seen(broken + 1000);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->has_value());
}
