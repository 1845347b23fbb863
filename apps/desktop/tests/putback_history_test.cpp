// The history command over a real journal: each row joined with its batch's facts, the row
// limit, what a failing journal gives; acknowledging batches and handing out the operations
// settled after an interruption.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "putback_fixture.h"
#include "quorvel/core/space_check.h"

namespace quorvel::desktop::commands {
namespace putback_history_test {

namespace fs = std::filesystem;
using core::Json;
using core::OperationKind;
using core::OperationStatus;

// Sets up journal rows directly, then checks what the commands make of them. The fixture's state
// and this class's own store are two connections to the same file: batch() and operation() write
// through the second, while the commands answer through the first. Tests that need a broken or
// unusual journal change it with sql(), over a third connection. A fresh journal numbers its rows
// from 1, and some expectations rely on that.
class History : public putback_testing::DesktopHome {
 protected:
  core::Store& store() { return *store_; }

  // Gives 0 after a recorded failure, so the calling test goes on with an id that stands for no
  // batch.
  std::int64_t batch(std::string_view source) {
    auto id = store().create_batch_from(source);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }

  // A finished clean-up of `target` (in `batch` when given).
  std::int64_t operation(const std::string& target, std::optional<std::int64_t> in_batch = std::nullopt) {
    // Created first and settled in a second step, as the journal stores an operation before its
    // result is known.
    auto id = store().create_operation_in(OperationKind::clean_artifact, Json{{"target", target}}, in_batch);
    EXPECT_TRUE(id) << id.error().message();
    EXPECT_TRUE(store().set_operation_status(*id, OperationStatus::succeeded, Json{{"freed_bytes", 10}}));
    return *id;
  }

  // The reply's entry for operation `id`.
  static Json entry(const Json& reply, std::int64_t id) {
    for (const auto& e : reply) {
      if (e["id"] == id) return e;
    }
    ADD_FAILURE() << "no entry " << id;
    return Json();
  }

  // A connection of the test's own, so the state's store stays free for the commands.
  std::optional<core::Store> store_ = [this] {
    // Runs after the base class's constructor, so the state has already loaded the journal in this
    // folder when the second connection opens.
    auto opened = core::Store::open(data() / "state.sqlite");
    EXPECT_TRUE(opened) << opened.error().message();
    return opened ? std::optional<core::Store>(std::move(*opened)) : std::nullopt;
  }();
};

TEST_F(History, EachRowGetsTheFactsOfItsBatch) {
  const auto manual = batch(core::kBatchSourceManual);
  const auto rule = batch("rule:x");
  const auto acknowledged = batch("rule:y");
  // Acknowledged through the store, before any operation is in the batch; the row added later must
  // still come out as seen.
  ASSERT_TRUE(store().acknowledge_batch(acknowledged));
  core::SpaceCheck check;
  check.batch = manual;
  check.at_ms = 1'700'000'000'000;
  check.deleted_bytes = 5;
  check.free_change = 1234;
  ASSERT_TRUE(store().set_batch_space(manual, check));

  const auto alone = operation("/a");
  const auto by_hand = operation("/b", manual);
  const auto by_rule = operation("/c", rule);
  const auto seen_rule = operation("/d", acknowledged);

  auto reply = history_reply();
  ASSERT_EQ(reply.size(), 4u);
  EXPECT_EQ(reply[0]["id"], seen_rule);  // newest first
  EXPECT_EQ(reply[3]["id"], alone);

  struct Case {
    std::int64_t id;
    Json source;
    bool seen;
  };
  // "seen" is false only for the rule's batch that nobody acknowledged. A row without a batch has
  // a null source and counts as seen, and a manual batch counts as seen without being
  // acknowledged.
  for (const Case& c : {Case{alone, nullptr, true}, Case{by_hand, "manual", true}, Case{by_rule, "rule:x", false},
                        Case{seen_rule, "rule:y", true}}) {
    const Json e = entry(reply, c.id);
    EXPECT_EQ(e["source"], c.source) << c.id;
    EXPECT_EQ(e["seen"], c.seen) << c.id;
  }
  const Json space = entry(reply, by_hand)["space"];
  EXPECT_EQ(space["free_change"], 1234);
  EXPECT_EQ(space["batch"], manual);
  // The space check was stored for the manual batch alone, so the rule's row must not pick it up.
  EXPECT_EQ(entry(reply, by_rule)["space"], nullptr);

  // The user looks at the rule's batch: from now on it counts as seen.
  EXPECT_EQ(call("acknowledge_batches", "{\"batches\":[" + std::to_string(rule) + "]}").text(), "null");
  EXPECT_EQ(entry(history_reply(), by_rule)["seen"], true);
}

TEST_F(History, ABatchTheJournalDoesNotListLeavesTheRowUnattributed) {
  const auto b = batch("rule:x");
  const auto id = operation("/a", b);
  // Another program's journal without the batch row (foreign keys are per connection).
  sql("PRAGMA foreign_keys = OFF; DELETE FROM batches WHERE id = " + std::to_string(b) + ";");
  const Json e = entry(history_reply(), id);
  // The batch id comes from the operation's own row, so it survives; source and seen fall back to
  // the values of a row without a batch.
  EXPECT_EQ(e["batch"], b);
  EXPECT_EQ(e["source"], nullptr);
  EXPECT_EQ(e["seen"], true);
}

TEST_F(History, TheLimitIs200UnlessGiven) {
  // Ids run from 1 to 205. The newest 200 are 205 down to 6, so rows 1 to 5 are cut off.
  for (int i = 0; i < 205; ++i) operation("/t" + std::to_string(i));
  auto all = history_reply();
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all[0]["id"], 205);
  EXPECT_EQ(all[199]["id"], 6);
  // An explicit null means the same as no limit given, while 0 is taken literally and gives an
  // empty list. A limit above 200 is honoured: 1000 returns all 205 rows.
  EXPECT_EQ(history_reply(R"({"limit":null})").size(), 200u);
  EXPECT_EQ(history_reply(R"({"limit":0})"), Json::array());
  EXPECT_EQ(history_reply(R"({"limit":3})").size(), 3u);
  EXPECT_EQ(history_reply(R"({"limit":1000})").size(), 205u);
}

TEST_F(History, AFailingOperationQueryIsTheReplyAndFailingBatchQueriesAreIgnored) {
  const auto id = operation("/a", batch("rule:x"));
  // Renaming the table makes each query on batches fail while operations stays readable, so the
  // row is still listed, without its batch's facts.
  sql("ALTER TABLE batches RENAME TO batches_gone;");
  const Json e = entry(history_reply(), id);
  EXPECT_EQ(e["source"], nullptr);
  EXPECT_EQ(e["space"], nullptr);
  EXPECT_EQ(e["seen"], true);

  // Without this table there are no rows to show, so the command fails and passes on SQLite's
  // message.
  sql("ALTER TABLE operations RENAME TO operations_gone;");
  auto reply = call("history");
  ASSERT_FALSE(reply.ok());
  EXPECT_NE(reply.text().find("no such table: operations"), std::string::npos) << reply.text();
}

TEST_F(History, AcknowledgingStopsAfter1000Ids) {
  // Inserts ids 1 to 1500 explicitly in one statement, so the check below can tell by the id alone
  // which batches were reached.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
      "INSERT INTO batches (id, created_at, source) SELECT i, 0, 'rule:x' FROM n;");
  std::string ids;
  for (int i = 1; i <= 1500; ++i) ids += (i > 1 ? "," : "") + std::to_string(i);
  // The ids beyond the first 1000 are dropped silently: the reply is the same "null" as for a
  // complete success.
  EXPECT_EQ(call("acknowledge_batches", "{\"batches\":[" + ids + "]}").text(), "null");

  auto seen = store().batches_seen();
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->size(), 1500u);
  // Batch 1000 is the last one acknowledged and 1001 the first one left alone.
  for (const auto& b : *seen) EXPECT_EQ(b.acknowledged_at.has_value(), b.id <= 1000) << b.id;
}

TEST_F(History, AcknowledgingKeepsTheFirstTimeAndStopsAtTheFirstFailure) {
  const auto a = batch("rule:x");
  const auto b = batch("rule:x");
  const auto c = batch("rule:x");
  // A time no real clock would give now, so overwriting it would show.
  sql("UPDATE batches SET acknowledged_at = 7 WHERE id = " + std::to_string(a));
  // The trigger aborts the update for b alone, which puts the failure in the middle of the three
  // ids.
  sql("CREATE TRIGGER full BEFORE UPDATE OF acknowledged_at ON batches WHEN NEW.id = " + std::to_string(b) +
      " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");

  auto reply = call("acknowledge_batches", "{\"batches\":[" + std::to_string(a) + "," + std::to_string(b) + "," +
                                              std::to_string(c) + "]}");
  ASSERT_FALSE(reply.ok());
  EXPECT_NE(reply.text().find("database or disk is full"), std::string::npos) << reply.text();
  auto info = [&](std::int64_t id) { return store().batch_info(id).value().value(); };
  // The command accepted a, which was already acknowledged, without changing its time. It then
  // failed at b and never reached c, whose time is still unset.
  EXPECT_EQ(info(a).acknowledged_at, 7);
  EXPECT_EQ(info(c).acknowledged_at, std::nullopt);
}

// The journal's files deleted under the running program, then a clean-up: it starts a new
// journal, and the history answers from that one, not from the deleted file the program opened
// at start. The same when another journal is moved into the old one's place.
TEST_F(History, AJournalDeletedOrReplacedIsFollowed) {
  operation("/old");
  ASSERT_EQ(history_reply().size(), 1u);
  // Closes the test's own connection before the files go, so it neither holds on to the deleted
  // journal nor touches the new one.
  store_.reset();
  const fs::path journal = data() / "state.sqlite";
  const auto remove_journal = [&] {
    // The -wal and -shm files belong to the database beside them and must go with it; left behind,
    // they could be matched with the next journal of that name.
    for (const char* end : {"", "-wal", "-shm"}) fs::remove(journal.string() + end);
  };
  remove_journal();

  // Writes through the state's store, not the test's, because it is the program that has to notice
  // the missing file. The result is nested: the outer one is for getting the store, the inner one
  // for the write.
  auto written = state_->with_lock([](core::Store& store) {
    return store.create_operation_in(OperationKind::clean_artifact, Json{{"target", "/new"}}, std::nullopt);
  });
  ASSERT_TRUE(written && *written);
  auto reply = history_reply();
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0]["target"], "/new");

  {
    // The block closes this store before the move. Closing the last connection brings any
    // write-ahead log into the main file, so moving that one file is enough.
    auto other = core::Store::open(home() / "kept/state.sqlite");
    ASSERT_TRUE(other) << other.error().message();
    ASSERT_TRUE(other->create_operation_in(OperationKind::clean_artifact, Json{{"target", "/kept"}}, std::nullopt));
  }
  // The rename would replace the main file by itself, but not the -wal and -shm files next to it.
  remove_journal();
  fs::rename(home() / "kept/state.sqlite", journal);
  reply = history_reply();
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0]["target"], "/kept");
}

// An operation a crashed clean-up left running, found when the state is loaded: handed out
// once, then the list is empty.
TEST(RecoveryNotices, AreHandedOutOnce) {
  testkit::TempHome home;
  testkit::ScopedEnv home_env("HOME", home.home().string());
  const fs::path data = home.home() / "data";
  {
    auto store = core::Store::open(data / "state.sqlite");
    ASSERT_TRUE(store) << store.error().message();
    auto id = store->create_operation_in(OperationKind::clean_artifact, Json{{"target", "/gone"}}, std::nullopt);
    ASSERT_TRUE(id);
    // The store closes right after this, leaving the row as an interrupted run would: marked
    // running, with no one working on it.
    ASSERT_TRUE(store->set_operation_status(*id, OperationStatus::running, std::nullopt));
  }
  auto loaded = AppState::load(adapters::Context::for_home(home.home()), data);
  ASSERT_TRUE(loaded) << loaded.error();
  std::shared_ptr<AppState> state(std::move(loaded).value());
  shell::FakeApp app{shell::test_config()};
  app.manage(state);
  dispatch::Dispatcher dispatcher{app};
  bind_putback_commands(dispatcher);

  std::vector<std::string> replies;
  // The replies are read straight after dispatch, without running the app's loop, so this command
  // has to answer within the call.
  for (int i = 0; i < 2; ++i) {
    dispatcher.dispatch("recovery_notices", "{}", "main",
                        dispatch::Resolver([&](dispatch::Reply r) { replies.push_back(r.text()); }));
  }
  ASSERT_EQ(replies.size(), 2u);
  // Compared as text, which also fixes the order of the keys. The id is 1 because the journal was
  // new; nothing exists at "/gone", and the operation found running is settled as failed.
  EXPECT_EQ(replies[0],
            R"([{"operation_id":1,"kind":"clean_artifact","target":"/gone","was":"running","target_exists":false,)"
            R"("status":"failed"}])");
  EXPECT_EQ(replies[1], "[]");
}

}  // namespace putback_history_test
}  // namespace quorvel::desktop::commands
