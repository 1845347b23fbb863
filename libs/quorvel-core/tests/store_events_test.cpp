// An operation's events read back: its own only, in the order written, details as stored.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state_fixture.h"

using namespace quorvel::core;

namespace store_events_test {

// Each test writes through the fixture's store and reads back with `events(id)`; `steps` flattens
// the result to "step|detail" strings, so one vector comparison checks names, details and order
// together. Creating an operation already writes a "planned" event, so the expected lists begin
// with it.
class StoreEventsTest : public quorvel::testkit::StoreTest {
 protected:
  std::vector<std::string> steps(std::int64_t id) {
    auto events = store().events(id);
    EXPECT_TRUE(events) << events.error().message();
    std::vector<std::string> out;
    // A failed read has already failed the test above; the empty fallback only lets the loop
    // finish without touching a missing value.
    for (const auto& e : events.value_or(std::vector<OperationEvent>{})) out.push_back(e.step + "|" + e.detail_json);
    return out;
  }
};

TEST_F(StoreEventsTest, EventsOfOneOperationInWrittenOrder) {
  auto ids = store().create_operations_in({{OperationKind::clean_artifact, Json{{"target", "/a"}}},
                                           {OperationKind::clean_artifact, Json{{"target", "/b"}}}},
                                          std::nullopt);
  ASSERT_TRUE(ids);
  const auto a = (*ids)[0];
  const auto b = (*ids)[1];
  ASSERT_TRUE(store().set_operation_status(a, OperationStatus::running, std::nullopt));
  // Written between a's events, so a read that ignored the operation id would show up in both
  // lists below.
  ASSERT_TRUE(store().append_event(b, "trash:start", Json{{"path", "/b"}}));
  ASSERT_TRUE(store().append_event(a, "trash:start", Json{{"path", "/a"}, {"trash", "/t"}}));
  ASSERT_TRUE(store().append_event(a, "trash:moved", Json{{"to", "/t/a"}}));
  // The result passed here is not copied into the event: its detail is expected to be null, like
  // that of the running status.
  ASSERT_TRUE(store().set_operation_status(a, OperationStatus::succeeded, Json{{"ok", true}}));

  EXPECT_EQ(steps(a), (std::vector<std::string>{"planned|null", "status:running|null",
                                                 R"(trash:start|{"path":"/a","trash":"/t"})",
                                                 R"(trash:moved|{"to":"/t/a"})", "status:succeeded|null"}));
  EXPECT_EQ(steps(b), (std::vector<std::string>{"planned|null", R"(trash:start|{"path":"/b"})"}));

  auto events = store().events(a);
  ASSERT_TRUE(events);
  // Ids must rise strictly, while times may be equal, since two events can fall on the same clock
  // reading.
  for (std::size_t i = 1; i < events->size(); ++i) {
    EXPECT_LT((*events)[i - 1].id, (*events)[i].id);
    EXPECT_LE((*events)[i - 1].at, (*events)[i].at);
  }
}

TEST_F(StoreEventsTest, UnknownOperationHasNoEvents) { EXPECT_TRUE(steps(4242).empty()); }

TEST_F(StoreEventsTest, DetailIsGivenAsStoredEvenWhenItIsNotJson) {
  // Rows written by hand or by an older program are read, not judged; the caller parses.
  auto id = store().create_operation_in(OperationKind::clean_artifact, Json::object(), std::nullopt);
  ASSERT_TRUE(id);
  // Plain SQL is used because `append_event` takes a Json value and could not store this broken
  // text.
  exec("INSERT INTO operation_events (operation_id, at, step, detail_json) VALUES (" + std::to_string(*id) +
       ", 5, 'odd', '{not json')");
  EXPECT_EQ(steps(*id), (std::vector<std::string>{"planned|null", "odd|{not json"}));
}

TEST_F(StoreEventsTest, ReadOnlyJournalStillReadsEvents) {
  auto id = store().create_operation_in(OperationKind::clean_artifact, Json::object(), std::nullopt);
  ASSERT_TRUE(id);
  ASSERT_TRUE(store().append_event(*id, "delete:start", Json{{"path", "/x"}}));
  auto ro = sqlite::Connection::open(path_, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(ro);
  // The store takes over the read-only connection, so `init` has to succeed without writing to the
  // database.
  auto s = Store::init(std::move(*ro));
  ASSERT_TRUE(s) << s.error().message();
  auto events = s->events(*id);
  ASSERT_TRUE(events) << events.error().message();
  // The planned event and the appended one; stopping here on another count keeps the index below
  // in range.
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[1].step, "delete:start");
}

}  // namespace
