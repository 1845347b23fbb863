// The journal of operations and events: what is written, what is refused, and what is read back.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "state_fixture.h"

using namespace quorvel::core;

namespace state_operations_test {

// Checks how operations and their events are journalled, by writing through the store and reading
// back through two paths: the store's own reads, and the fixture's raw connection, which sees the
// rows as they lie in the file. A test gets a new journal from the fixture, so row counts start
// from zero and exact totals can be expected. The usual path is to plan operations, move or
// annotate them through the store, then compare the record and the event list with what was
// expected. The refusal tests compare the same two views before and after a failed call, or count
// rows, to show that nothing of it stayed.
class JournalTest : public quorvel::testkit::StoreTest {
 protected:
  // Journals `n` clean_artifact operations with plans {"n": i}; returns their ids.
  std::vector<std::int64_t> plan(int n, std::optional<std::int64_t> batch = std::nullopt) {
    std::vector<std::pair<OperationKind, Json>> items;
    for (int i = 0; i < n; ++i) items.emplace_back(OperationKind::clean_artifact, Json{{"n", i}});
    // The whole list goes in with one call, so the returned ids line up with the items: the id at
    // index 2 belongs to the plan {"n":2}.
    auto ids = store().create_operations_in(items, batch);
    // EXPECT and not ASSERT, since ASSERT returns without a value and can't be used in a function
    // that returns one. A failed call therefore carries on and gives an empty list.
    EXPECT_TRUE(ids) << ids.error().message();
    return ids.value_or(std::vector<std::int64_t>{});
  }

  // "step|detail" of each event of operation `id`, in order.
  std::vector<std::string> events(std::int64_t id) {
    std::vector<std::string> out;
    // Ordered by id and not by time, because events written together can share one time and would
    // then have no fixed order.
    auto s = raw_->prepare("SELECT step, detail_json FROM operation_events WHERE operation_id = " +
                           std::to_string(id) + " ORDER BY id");
    EXPECT_TRUE(s);
    while (s->step().value_or(false)) out.push_back(s->text(0).value_or("?") + "|" + s->text(1).value_or("?"));
    return out;
  }

  OperationRecord record(std::int64_t id) {
    // The answer has two layers: the outer one fails when the read itself fails, the inner one is
    // empty when there is no such row. Both must hold before the record is unwrapped with the
    // double dereference.
    auto r = store().operation(id);
    EXPECT_TRUE(r && r->has_value()) << id;
    return r && r->has_value() ? **r : OperationRecord{};
  }

};

// Keeps the order of the rows, so comparing its result with a list of ids checks the order as well
// as the membership.
std::vector<std::int64_t> ids_of(const std::vector<OperationRecord>& rows) {
  std::vector<std::int64_t> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

}  // namespace
using namespace state_operations_test;

TEST_F(JournalTest, PlanIsJournalledWithOneTimeAndAPlannedEventEach) {
  auto ids = plan(3);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_LT(ids[0], ids[1]);
  EXPECT_LT(ids[1], ids[2]);
  // The first record's creation time serves as the reference for the other rows and, further down,
  // for the events.
  const auto first = record(ids[0]);
  for (int i = 0; i < 3; ++i) {
    auto r = record(ids[i]);
    EXPECT_EQ(r.kind, OperationKind::clean_artifact);
    EXPECT_EQ(r.status, OperationStatus::planned);
    EXPECT_EQ(r.plan_json, "{\"n\":" + std::to_string(i) + "}");
    EXPECT_EQ(r.result_json, std::nullopt);
    EXPECT_EQ(r.batch_id, std::nullopt);
    EXPECT_EQ(r.created_at, first.created_at);
    EXPECT_EQ(r.updated_at, first.created_at);
    // A JSON null detail is stored as the four letters null, so it reads as text here. A column
    // that gives no text would show as "?" instead.
    EXPECT_EQ(events(ids[i]), std::vector<std::string>{"planned|null"});
  }
  // Counts the events whose time differs from the operations' time; zero means the plan and its
  // events were stamped with a single time, not one reading per row.
  EXPECT_EQ(integer("SELECT count(*) FROM operation_events WHERE at != " + std::to_string(first.created_at)), 0);
}

TEST_F(JournalTest, PlanJsonIsCompactWithSortedKeys) {
  // The keys are given with zeta first and must come out with alpha first, so the stored text
  // doesn't depend on the order in which a caller built the object.
  auto id = store().create_operation_in(OperationKind::archive_sessions,
                                        Json{{"zeta", 1}, {"alpha", Json::array({"x", nullptr})}}, std::nullopt);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(record(*id).plan_json, R"({"alpha":["x",null],"zeta":1})");
  EXPECT_EQ(record(*id).kind, OperationKind::archive_sessions);
}

TEST_F(JournalTest, EmptyPlanWritesNothing) {
  // An empty list is a success with no ids, not an error, so callers needn't test for it
  // beforehand.
  auto ids = store().create_operations_in({}, std::nullopt);
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->empty());
  EXPECT_EQ(integer("SELECT count(*) FROM operations"), 0);
}

TEST_F(JournalTest, PlanIsAllOrNothing) {
  struct Case {
    std::string name;
    std::vector<std::pair<OperationKind, Json>> items;
    std::optional<std::int64_t> batch;
    Error::Kind kind;
    std::string message;
  };
  // In the first case no batch has been created, so 77 breaks the foreign key. In the second, the
  // first item is fine and the byte 0xff in the next one is not valid UTF-8, so its JSON can't be
  // written as text; the good first item must not stay behind.
  const Case cases[] = {
      {"batch that doesn't exist",
       {{OperationKind::clean_artifact, Json::object()}, {OperationKind::clean_artifact, Json::object()}},
       77,
       Error::Kind::sqlite,
       "state database error: FOREIGN KEY constraint failed"},
      {"second plan can't be written",
       {{OperationKind::clean_artifact, Json{{"p", "ok"}}},
        {OperationKind::delete_session, Json{{"p", std::string("bad\xff")}}}},
       std::nullopt,
       Error::Kind::serialization,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ids = store().create_operations_in(c.items, c.batch);
    ASSERT_FALSE(ids);
    EXPECT_EQ(ids.error().kind(), c.kind);
    // An empty message in a case means that only the kind of error is compared, so the wording is
    // not pinned down there.
    if (!c.message.empty()) {
      EXPECT_EQ(ids.error().message(), c.message);
    }
    EXPECT_EQ(integer("SELECT count(*) FROM operations"), 0);
    EXPECT_EQ(integer("SELECT count(*) FROM operation_events"), 0);
  }
  // The connection is usable afterwards: nothing was left half-open.
  EXPECT_EQ(plan(1).size(), 1u);
}

TEST_F(JournalTest, OperationsOfABatchAreReadBackInOrder) {
  auto batch = store().create_batch();
  ASSERT_TRUE(batch);
  // An operation outside the batch, which must not turn up in the batch's list.
  plan(1);
  auto ids = plan(2, *batch);
  auto rows = store().batch_operations(*batch);
  ASSERT_TRUE(rows);
  EXPECT_EQ(ids_of(*rows), ids);
  for (const auto& r : *rows) EXPECT_EQ(r.batch_id, *batch);
}

TEST_F(JournalTest, StatusChangeKeepsOrReplacesTheResultAndRecordsAnEvent) {
  auto id = plan(1)[0];
  ASSERT_TRUE(store().set_operation_status(id, OperationStatus::verifying, Json{{"checked", true}}));
  // No result given means keep the one stored: {"checked":true} survives this change and the next,
  // until the succeeded step replaces it with {"freed":10}.
  ASSERT_TRUE(store().set_operation_status(id, OperationStatus::running, std::nullopt));
  EXPECT_EQ(record(id).status, OperationStatus::running);
  EXPECT_EQ(record(id).result_json, R"({"checked":true})");
  ASSERT_TRUE(store().set_operation_status(id, OperationStatus::running, std::nullopt));  // same status is fine
  ASSERT_TRUE(store().set_operation_status(id, OperationStatus::succeeded, Json{{"freed", 10}}));
  auto r = record(id);
  EXPECT_EQ(r.status, OperationStatus::succeeded);
  EXPECT_EQ(r.result_json, R"({"freed":10})");
  // Not a strict comparison, since the changes can fall within the same tick of the clock as the
  // creation.
  EXPECT_GE(r.updated_at, r.created_at);
  // Four changes give four events after the planned one, including the change from running to
  // running. The result goes into the operation's row only, so the detail of a status event stays
  // null.
  EXPECT_EQ(events(id), (std::vector<std::string>{"planned|null", "status:verifying|null", "status:running|null",
                                                   "status:running|null", "status:succeeded|null"}));
}

TEST_F(JournalTest, FinalStatusIsNeverChanged) {
  for (auto final_status : {OperationStatus::succeeded, OperationStatus::partially_failed, OperationStatus::failed,
                            OperationStatus::aborted}) {
    SCOPED_TRACE(std::string(json_name(final_status)));
    // A new operation for each final status, because the one from the round before can't be moved
    // any more.
    auto id = plan(1)[0];
    ASSERT_TRUE(store().set_operation_status(id, final_status, Json{{"r", 1}}));
    // The whole record is kept, not just the status, so a refused change that still touched the
    // result or the update time would show.
    const auto before = record(id);
    const auto events_before = events(id);
    auto again = store().set_operation_status(id, OperationStatus::running, Json{{"r", 2}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), Error::Kind::invalid_state);
    EXPECT_EQ(again.error().message(), "invalid state: operation " + std::to_string(id) + " already finished");
    EXPECT_EQ(record(id), before);
    EXPECT_EQ(events(id), events_before);
  }
}

TEST_F(JournalTest, StatusChangeOfAMissingOperationWritesNothing) {
  // The journal is empty, so 42 matches no row. The count below shows that no event was written
  // for an operation that isn't there.
  auto r = store().set_operation_status(42, OperationStatus::running, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid state: operation 42 does not exist");
  EXPECT_EQ(integer("SELECT count(*) FROM operation_events"), 0);
}

TEST_F(JournalTest, ResultThatCantBeWrittenLeavesTheOperationAsItWas) {
  auto id = plan(1)[0];
  // The byte 0xfe can't occur in UTF-8, so the result has no JSON text. The status must not move
  // to failed without it, and no event may claim that it did.
  auto r = store().set_operation_status(id, OperationStatus::failed, Json{{"path", std::string("/a\xfe")}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::serialization);
  EXPECT_EQ(record(id).status, OperationStatus::planned);
  EXPECT_EQ(events(id), std::vector<std::string>{"planned|null"});
}

// The status row is updated before its event is written: an event that fails must take the
// new status and result back with it.
TEST_F(JournalTest, StatusEventThatFailsTakesTheStatusChangeBack) {
  auto id = plan(1)[0];
  ASSERT_TRUE(store().set_operation_status(id, OperationStatus::running, Json{{"r", 1}}));
  const auto before = record(id);
  // A trigger belongs to the database file, so one created over the raw connection also acts on
  // the store's inserts. RAISE(ABORT) undoes only the statement that failed and leaves earlier
  // ones in the transaction standing, so the status update goes away only if the store rolls back.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON operation_events WHEN NEW.step = 'status:failed' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto r = store().set_operation_status(id, OperationStatus::failed, Json{{"r", 2}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "state database error: refused");
  EXPECT_EQ(record(id), before);
  EXPECT_EQ(events(id), (std::vector<std::string>{"planned|null", "status:running|null"}));

  exec("DROP TRIGGER refuse");
  // The same change goes through once the trigger is gone. It passes no result, so {"r":1} is
  // still there, which also shows that the refused {"r":2} left nothing.
  ASSERT_TRUE(store().set_operation_status(id, OperationStatus::failed, std::nullopt));
  EXPECT_EQ(record(id).status, OperationStatus::failed);
  EXPECT_EQ(record(id).result_json, R"({"r":1})");
}

TEST_F(JournalTest, EventsKeepTheirDetailAsJsonText) {
  auto id = plan(1)[0];
  ASSERT_TRUE(store().append_event(id, "verify:ok", Json(nullptr)));
  ASSERT_TRUE(store().append_event(id, "moved", Json{{"to", "/Trash/a"}, {"bytes", 5}}));
  // 0xc3 opens a two-byte UTF-8 character whose second byte is missing. Only this event is
  // refused; the two appended before it stay, as each call stands on its own.
  auto bad = store().append_event(id, "moved", Json{{"to", std::string("\xc3")}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Error::Kind::serialization);
  EXPECT_EQ(events(id), (std::vector<std::string>{"planned|null", "verify:ok|null",
                                                   R"(moved|{"bytes":5,"to":"/Trash/a"})"}));
}

TEST_F(JournalTest, ListsComeInTheirOrder) {
  auto ids = plan(6);
  ASSERT_TRUE(store().set_operation_status(ids[0], OperationStatus::verifying, std::nullopt));
  ASSERT_TRUE(store().set_operation_status(ids[1], OperationStatus::succeeded, std::nullopt));
  ASSERT_TRUE(store().set_operation_status(ids[2], OperationStatus::running, std::nullopt));
  ASSERT_TRUE(store().set_operation_status(ids[3], OperationStatus::aborted, std::nullopt));
  ASSERT_TRUE(store().set_operation_status(ids[4], OperationStatus::partially_failed, std::nullopt));

  auto unfinished = store().unfinished_operations();
  ASSERT_TRUE(unfinished);
  // Verifying, running and still planned count as unfinished, and they come oldest first; the
  // lists of recent operations below run the other way.
  EXPECT_EQ(ids_of(*unfinished), (std::vector<std::int64_t>{ids[0], ids[2], ids[5]}));

  struct Case {
    std::uint64_t limit;
    std::vector<std::int64_t> expected;
  };
  // A limit of 0 gives an empty list and not everything. The largest unsigned value doesn't fit
  // SQLite's signed 64-bit integers, yet it must work as a limit and give all six rows.
  const Case cases[] = {
      {0, {}},
      {2, {ids[5], ids[4]}},
      {6, {ids[5], ids[4], ids[3], ids[2], ids[1], ids[0]}},
      {std::numeric_limits<std::uint64_t>::max(), {ids[5], ids[4], ids[3], ids[2], ids[1], ids[0]}},
  };
  for (const auto& c : cases) {
    auto recent = store().recent_operations(c.limit);
    ASSERT_TRUE(recent) << c.limit << ": " << recent.error().message();
    EXPECT_EQ(ids_of(*recent), c.expected) << c.limit;
  }
}

TEST_F(JournalTest, ReferringOperationsMatchANumberUnderTheKeyAndTheKind) {
  std::vector<std::pair<OperationKind, Json>> items = {
      {OperationKind::empty_from_trash, Json{{"empties", 12}}},
      {OperationKind::empty_from_trash, Json{{"empties", "12"}}},
      {OperationKind::archive_sessions, Json{{"empties", 12}}},
      {OperationKind::empty_from_trash, Json{{"other", 12}}},
      {OperationKind::empty_from_trash, Json{{"empties", 13}}},
      {OperationKind::empty_from_trash, Json{{"empties", 12}, {"x", 1}}},
      {OperationKind::restore_from_trash, Json{{"restores", 12}}},
  };
  auto ids = store().create_operations_in(items, std::nullopt);
  ASSERT_TRUE(ids);
  auto found = store().operations_referring_to(OperationKind::empty_from_trash, "empties", 12);
  ASSERT_TRUE(found);
  // Only items 0 and 5 match. The others fail on one point each: "12" is a string, the kind
  // differs, the key differs, or the number is 13. Item 5 shows that further keys in the plan do
  // no harm.
  EXPECT_EQ(ids_of(*found), (std::vector<std::int64_t>{(*ids)[0], (*ids)[5]}));
  auto restores = store().operations_referring_to(OperationKind::restore_from_trash, "restores", 12);
  ASSERT_TRUE(restores);
  EXPECT_EQ(ids_of(*restores), std::vector<std::int64_t>{(*ids)[6]});
}

TEST_F(JournalTest, MissingOperationReadsAsNone) {
  auto r = store().operation(9);
  // The read succeeds and holds nothing, which lets a caller tell a missing operation from a
  // failed read.
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

// Rows written by something else: an unknown name is a serialization error, a value of the
// wrong type a database error, and a list query gives no partial list.
TEST_F(JournalTest, DamagedRowsFailTheirReads) {
  auto good = plan(1)[0];
  struct Case {
    std::string insert;
    Error::Kind kind;
  };
  // The first two rows carry names that aren't known, and 'Planned' shows that case matters. The
  // last two hold the wrong type: text where a time belongs, and a blob where the plan's text
  // belongs.
  const Case cases[] = {
      {"INSERT INTO operations (kind, status, plan_json, created_at, updated_at) "
       "VALUES ('clean_everything', 'planned', '{}', 1, 1)",
       Error::Kind::serialization},
      {"INSERT INTO operations (kind, status, plan_json, created_at, updated_at) "
       "VALUES ('clean_artifact', 'Planned', '{}', 1, 1)",
       Error::Kind::serialization},
      {"INSERT INTO operations (kind, status, plan_json, created_at, updated_at) "
       "VALUES ('clean_artifact', 'planned', '{}', 'soon', 1)",
       Error::Kind::sqlite},
      {"INSERT INTO operations (kind, status, plan_json, created_at, updated_at) "
       "VALUES ('clean_artifact', 'planned', X'7B7D', 1, 1)",
       Error::Kind::sqlite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.insert);
    exec(c.insert);
    // The last row id is kept per connection, so it has to be asked of the raw one that did the
    // insert.
    const std::int64_t bad = raw_->last_insert_rowid();
    auto one = store().operation(bad);
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().kind(), c.kind);
    // The good row is within the limit too, but the list fails as a whole instead of leaving the
    // bad row out unnoticed.
    auto all = store().recent_operations(100);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().kind(), c.kind);
    EXPECT_TRUE(store().operation(good));
    // Removed before the next case, or the next list read could fail because of this row and not
    // its own.
    exec("DELETE FROM operations WHERE id = " + std::to_string(bad));
  }
  // A change has to know the present status to tell whether it is final. With 'done' it can't, so
  // it is refused and no event is added.
  exec("UPDATE operations SET status = 'done' WHERE id = " + std::to_string(good));
  auto change = store().set_operation_status(good, OperationStatus::running, std::nullopt);
  ASSERT_FALSE(change);
  EXPECT_EQ(change.error().kind(), Error::Kind::serialization);
  EXPECT_EQ(events(good), std::vector<std::string>{"planned|null"});
}

// The steps of many operations written together: in their order, with their own times, all in
// one transaction, and nothing at all when one of them can't be written.
TEST_F(JournalTest, StepsOfManyOperationsAreWrittenTogetherOrNotAtAll) {
  const auto ids = plan(2);
  // An event step carries a name and a detail and leaves status and result empty.
  const auto event = [](std::int64_t id, std::int64_t at, const char* step) {
    return OperationStep{id, at, step, Json{{"at", at}}, {}, {}};
  };
  // A status step leaves the name empty and sets the status; the journal then writes the event
  // name itself, such as "status:running".
  const auto status = [](std::int64_t id, std::int64_t at, OperationStatus s, std::optional<Json> result) {
    return OperationStep{id, at, {}, Json(nullptr), s, std::move(result)};
  };
  // The steps of the two operations are interleaved on purpose: each operation's events must still
  // come back in list order, with ids[1] getting only its own.
  ASSERT_TRUE(store().record_steps({status(ids[0], 10, OperationStatus::running, std::nullopt),
                                    event(ids[0], 11, "trash:start"), status(ids[1], 12, OperationStatus::running, std::nullopt),
                                    event(ids[0], 13, "trash:moved"),
                                    status(ids[0], 14, OperationStatus::succeeded, Json{{"done", true}})}));
  EXPECT_EQ(events(ids[0]), (std::vector<std::string>{"planned|null", "status:running|null", R"(trash:start|{"at":11})",
                                                       R"(trash:moved|{"at":13})", "status:succeeded|null"}));
  EXPECT_EQ(record(ids[0]).status, OperationStatus::succeeded);
  EXPECT_EQ(record(ids[0]).result_json, R"({"done":true})");
  // The time comes from the step and not from the clock: the last step of this operation has 14.
  EXPECT_EQ(record(ids[0]).updated_at, 14);
  EXPECT_EQ(integer("SELECT at FROM operation_events WHERE step = 'trash:moved'"), 13);
  EXPECT_EQ(record(ids[1]).status, OperationStatus::running);

  // A final status changed again fails the whole list: the other operation's steps go too.
  const auto before = events(ids[1]);
  // The valid step comes first, so it has been accepted by the time the second one is refused;
  // finding ids[1] unchanged shows that it was taken back.
  auto refused = store().record_steps({event(ids[1], 20, "trash:start"), status(ids[0], 21, OperationStatus::running, std::nullopt)});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid state: operation " + std::to_string(ids[0]) + " already finished");
  EXPECT_EQ(events(ids[1]), before);
  // An empty list of steps is a success, as with an empty plan.
  EXPECT_TRUE(store().record_steps({}));
}
