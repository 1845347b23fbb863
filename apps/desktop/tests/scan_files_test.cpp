// The small files and texts a scan keeps beside its report: the scope text of its snapshot and
// the remembered left-behind processes, read back from whatever the data folder holds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "quorvel/desktop/scan.h"
#include "testkit.h"

namespace quorvel::desktop::commands {
namespace scan_files_test {

namespace fs = std::filesystem;
using adapters::ProcessKey;

TEST(ScopeText, RootsInAnyOrderGiveOneText) {
  // Roots are sorted folder by folder, not byte by byte: '-' (0x2D) comes before '/' (0x2F), so
  // comparing plain strings would put "/a-b" ahead of "/a/b".
  EXPECT_EQ(scope_text({"/b", "/a/b", "/a-b"}, true), R"({"dev_caches":true,"roots":["/a/b","/a-b","/b"]})");
  EXPECT_EQ(scope_text({"/a-b", "/b", "/a/b"}, true), scope_text({"/b", "/a/b", "/a-b"}, true));
  EXPECT_EQ(scope_text({}, false), R"({"dev_caches":false,"roots":[]})");
  // The byte 0xFF is never valid UTF-8 and turns into U+FFFD, whose bytes are EF BF BD.
  EXPECT_EQ(scope_text({std::string("/x\xff")}, false), "{\"dev_caches\":false,\"roots\":[\"/x\xEF\xBF\xBD\"]}");
}

TEST(Orphans, WhatTheFileHoldsDecidesTheList) {
  struct Case {
    const char* text;
    std::vector<ProcessKey> keys;
  };
  const std::vector<ProcessKey> none;
  // An entry is an object, whose extra keys are ignored, or a pair of pid and start time. One bad
  // entry empties the whole list instead of being skipped. A repeated key, a fraction, a string,
  // or a pid that does not fit 32 unsigned bits (4294967296 is 2^32) all count as bad.
  const std::vector<Case> cases = {
      {R"([{"pid":12,"started_at_ms":1700000000000},[13,-5]])", {{12, 1'700'000'000'000}, {13, -5}}},
      {R"([{"started_at_ms":7,"pid":3,"name":"node"}])", {{3, 7}}},
      {"[]", none},
      {"this is not JSON", none},
      {R"({"pid":1,"started_at_ms":2})", none},
      {R"([{"pid":1,"started_at_ms":2},{"pid":3}])", none},
      {R"([{"pid":1,"pid":1,"started_at_ms":2}])", none},
      {R"([[1,2,3]])", none},
      {R"([{"pid":-1,"started_at_ms":2}])", none},
      {R"([{"pid":4294967296,"started_at_ms":2}])", none},
      {R"([{"pid":1,"started_at_ms":1.5}])", none},
      {R"([{"pid":"1","started_at_ms":2}])", none},
  };
  testkit::TempDir data;
  for (const Case& c : cases) {
    testkit::write_file(data / "orphans.json", c.text);
    EXPECT_EQ(read_orphans(data.path()), c.keys) << c.text;
  }
}

TEST(Orphans, NoFileOrOneThatIsNoFileGivesNone) {
  testkit::TempDir data;
  EXPECT_TRUE(read_orphans(data.path()).empty());
  // A plain blocking open of a FIFO that has no writer would hang, so the reader must not open it
  // that way.
  ASSERT_EQ(::mkfifo((data / "orphans.json").c_str(), 0600), 0);  // never waited on
  EXPECT_TRUE(read_orphans(data.path()).empty());
  // The FIFO has to go first, since create_directory does not replace an existing file of another
  // kind.
  fs::remove(data / "orphans.json");
  fs::create_directory(data / "orphans.json");
  EXPECT_TRUE(read_orphans(data.path()).empty());
}

TEST(Orphans, WrittenInPlaceAndReadBack) {
  testkit::TempDir data;
  // Much longer than the text written next, so any old bytes left behind the new end would show in
  // the comparison.
  testkit::write_file(data / "orphans.json", std::string(10'000, ' '));
  std::vector<scan::ProcessEntry> orphans(2);
  orphans[0].candidate.pid = 41;
  orphans[0].candidate.started_at_ms = 1'700'000'000'123;
  orphans[1].candidate.pid = 42;
  // The name is set to show that it is not written, and the start time is left unset to show that
  // it is written as 0.
  orphans[1].candidate.name = "esbuild";
  ASSERT_EQ(write_orphans(data.path(), orphans), 0);
  EXPECT_EQ(testkit::read_file(data / "orphans.json"),
            R"([{"pid":41,"started_at_ms":1700000000123},{"pid":42,"started_at_ms":0}])");
  EXPECT_EQ(read_orphans(data.path()), (std::vector<ProcessKey>{{41, 1'700'000'000'123}, {42, 0}}));
  // An empty list still replaces the file, so the earlier entries do not come back on the next
  // read.
  ASSERT_EQ(write_orphans(data.path(), {}), 0);
  EXPECT_EQ(testkit::read_file(data / "orphans.json"), "[]");
}

}  // namespace scan_files_test
}  // namespace quorvel::desktop::commands
