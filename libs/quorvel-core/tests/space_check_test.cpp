/*
 * Pins the exact JSON text of SpaceCheck and LocalSnapshots. Whole strings are compared, so a
 * moved key, a missing null or a rounded number fails. The first test takes the text from
 * to_json_text, the second writes both types into a JsonWriter that the caller opened and
 * finishes.
 */
#include <gtest/gtest.h>

#include <limits>

#include "quorvel/core/space_check.h"

using namespace quorvel::core;

TEST(SpaceCheck, KeysInFixedOrder) {
  struct Case {
    SpaceCheck check;
    const char* text;
  };
  // A default value shows empty optionals written as null, not left out. The last case holds the
  // limits of both 64-bit types, whose digits would change if they passed through a double.
  const std::vector<Case> cases = {
      {SpaceCheck{},
       R"({"batch":null,"at_ms":0,"deleted_bytes":0,"trashed_bytes":0,"free_change":0,"short":false,"snapshots":null})"},
      {SpaceCheck{12, 1700000000000, 5000000000, 250, -4096, true, LocalSnapshots{2, 1, 0}},
       R"({"batch":12,"at_ms":1700000000000,"deleted_bytes":5000000000,"trashed_bytes":250,"free_change":-4096,)"
       R"("short":true,"snapshots":{"time_machine":2,"os_update":1,"other":0}})"},
      {SpaceCheck{-1, -1, std::numeric_limits<std::uint64_t>::max(), 1, std::numeric_limits<std::int64_t>::min(), true,
                  std::nullopt},
       R"({"batch":-1,"at_ms":-1,"deleted_bytes":18446744073709551615,"trashed_bytes":1,)"
       R"("free_change":-9223372036854775808,"short":true,"snapshots":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto text = to_json_text(c.check);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, c.text);
    // The journal keeps the text and hands it back parsed; it must read as JSON.
    EXPECT_TRUE(parse_strict(*text).has_value());
  }
}

TEST(SpaceCheck, WritesInsideAnEnclosingWriter) {
  // Neither write_json call may close the array or finish the writer, and the comma between the
  // two objects must appear.
  JsonWriter w;
  w.begin_array();
  write_json(w, SpaceCheck{1, 2, 3, 4, 5, false, std::nullopt});
  write_json(w, LocalSnapshots{7, 8, 9});
  w.end_array();
  EXPECT_EQ(std::move(w).finish().value(),
            R"([{"batch":1,"at_ms":2,"deleted_bytes":3,"trashed_bytes":4,"free_change":5,"short":false,"snapshots":null},)"
            R"({"time_machine":7,"os_update":8,"other":9}])");
}
