// The scan digest: what enters `top`, the JSON text, and writing it privately and whole.
#include "quorvel/ops/summary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "testkit.h"

namespace quorvel::ops::summary {
namespace summary_test {

namespace fs = std::filesystem;
using testkit::TempDir;

// Builds a report entry that is safe unless told otherwise; the risk sits in the assessment, whose
// target repeats the entry's path.
scan::ItemEntry item(const std::string& path, std::string kind, std::uint64_t bytes,
                     core::RiskClass risk = core::RiskClass::safe) {
  scan::ItemEntry e;
  e.path = path;
  e.kind = std::move(kind);
  e.bytes = bytes;
  e.assessment.target = path;
  e.assessment.risk = risk;
  return e;
}

TEST(FromReport, CopiesTotalsWithoutSafeItems) {
  scan::ScanReport r;
  r.generated_at_ms = -5;
  r.roots = {"/h/Code"};
  // Each total is a pair of item count and bytes: {1, 10} must arrive as 1 ready item and 10 ready
  // bytes. All the numbers differ, so a swapped field shows.
  r.totals.safe = {1, 10};
  r.totals.review = {2, 20};
  r.totals.blocked = {3, 30};
  r.totals.unknown = {4, 40};
  r.artifacts = {item("/h/Code/a/target", "target", 999, core::RiskClass::review)};
  auto s = from_report(r);
  EXPECT_EQ(s.schema, 1u);
  EXPECT_EQ(s.at_ms, -5);
  EXPECT_EQ(s.roots, r.roots);
  EXPECT_EQ(s.ready_items, 1u);
  EXPECT_EQ(s.ready_bytes, 10u);
  EXPECT_EQ(s.review_items, 2u);
  EXPECT_EQ(s.review_bytes, 20u);
  EXPECT_EQ(s.blocked_bytes, 30u);
  EXPECT_EQ(s.unknown_bytes, 40u);
  EXPECT_TRUE(s.top.empty()) << "a review item is never ready, however large";
}

// The artifacts hold 10 to 17 bytes plus a tie of 100, the scratch items 5 each, the caches 1 to 8
// plus a tie of 100. The two ties lead, then 17, 16 and 15 bytes follow, which are /a/7, /a/6 and
// /a/5.
TEST(FromReport, TopFiveAreTheLargestSafeItemsInAStableOrder) {
  scan::ScanReport r;
  for (int i = 0; i < 8; ++i) r.artifacts.push_back(item("/a/" + std::to_string(i), "node_modules", 10 + i));
  r.artifacts.push_back(item("/a/tie", "target", 100));
  for (int i = 0; i < 8; ++i) r.scratch.push_back(item("/s/" + std::to_string(i), "scratch", 5));
  for (int i = 0; i < 8; ++i) r.caches.push_back(item("/c/" + std::to_string(i), "npm cache", 1 + i));
  r.caches.push_back(item("/c/tie", "npm cache", 100));
  r.caches.push_back(item("/c/review", "npm cache", 5000, core::RiskClass::review));
  // Both this and the device item are safe and larger than anything else, yet neither may enter
  // `top`: these two lists do not feed it.
  r.leftovers.push_back(item("/l/huge", "leftover", 1'000'000));
  r.device_items.push_back(item("/d/huge", "emulator", 1'000'000));
  auto s = from_report(r);
  ASSERT_EQ(s.top.size(), 5u);
  EXPECT_EQ(s.top[0], (Item{"/a/tie", "target", 100}));
  EXPECT_EQ(s.top[1], (Item{"/c/tie", "npm cache", 100})) << "equal sizes keep the artifact first";
  EXPECT_EQ(s.top[2].path, "/a/7");
  EXPECT_EQ(s.top[3].path, "/a/6");
  EXPECT_EQ(s.top[4].path, "/a/5");
}

// The fields left unset keep their defaults, which the expected JSON below spells out as schema 1
// and zeros.
Summary sample() {
  Summary s;
  s.at_ms = 1700000000000;
  s.roots = {"/h/Code"};
  s.ready_bytes = 3;
  s.ready_items = 1;
  s.top = {Item{"/h/Code/a/node_modules", "node_modules", 3}};
  return s;
}

TEST(SummaryJson, KeysInOrderIndentedByTwo) {
  auto text = to_json_text(sample());
  ASSERT_TRUE(text) << text.error().message();
  // Compared as a whole, so key order, indentation and the lack of a final newline are all fixed.
  EXPECT_EQ(*text, R"({
  "schema": 1,
  "at_ms": 1700000000000,
  "roots": [
    "/h/Code"
  ],
  "ready_bytes": 3,
  "ready_items": 1,
  "review_bytes": 0,
  "review_items": 0,
  "blocked_bytes": 0,
  "unknown_bytes": 0,
  "top": [
    {
      "path": "/h/Code/a/node_modules",
      "kind": "node_modules",
      "bytes": 3
    }
  ]
})");
}

TEST(SummaryJson, PathNotUtf8FailsTheWrite) {
  auto s = sample();
  s.top[0].path = "/h/\xff";
  TempDir dir;
  auto written = write(dir / "data", s);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), core::Error::Kind::serialization);
  // A summary that cannot be put into JSON must not leave a file under the final name.
  EXPECT_FALSE(fs::exists(dir / "data/summary.json"));
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // Drops the file type and keeps the permission bits along with set-user-ID, set-group-ID and
  // sticky, so an unexpected special bit fails the comparison too.
  return st.st_mode & 07777;
}

// With a umask of 0 the system takes no permission bits away, so the private modes seen by these
// tests must come from `write` itself. Under a mask such as 077 a file requested with 0666 would
// end up 0600 anyway and prove nothing.
class UmaskZero : public ::testing::Test {
 protected:
  void SetUp() override { old_ = ::umask(0); }
  // The umask belongs to the whole process, so it is put back for the tests that run later.
  void TearDown() override { ::umask(old_); }
  mode_t old_ = 022;
  TempDir dir_;
};

TEST_F(UmaskZero, NewDataFolderIsPrivateAndTheFileIs0600) {
  // The parent folders are missing as well, so `write` has to create the whole chain.
  auto data = dir_ / ".local/share/quorvel";
  ASSERT_TRUE(write(data, sample()));
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "summary.json"), 0600u);
  EXPECT_FALSE(fs::exists(data / "summary.json.tmp"));
  auto parsed = core::parse_strict(testkit::read_file(data / "summary.json"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["ready_bytes"], 3);
}

TEST_F(UmaskZero, LeftoverTemporaryFileLosesItsModeAndContent) {
  auto data = dir_.dir("data");
  // Far longer than the sample's JSON: if the old content were overwritten without being cut, its
  // tail would show in the final comparison.
  auto tmp = dir_.file("data/summary.json.tmp", std::string(10000, 'x'));
  ASSERT_EQ(::chmod(tmp.c_str(), 0644), 0);
  dir_.file("data/summary.json", "old");
  ASSERT_TRUE(write(data, sample()));
  EXPECT_EQ(mode_of(data / "summary.json"), 0600u);
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(testkit::read_file(data / "summary.json"), *to_json_text(sample()));
}

// What a hostile leftover can't do: make the write hang, or send the text elsewhere.
TEST_F(UmaskZero, LeftoverThatIsNoPlainFileFailsAndKeepsTheOldSummary) {
  auto data = dir_.dir("data");
  dir_.file("data/summary.json", "old");
  auto elsewhere = dir_.file("elsewhere", "mine");
  // Following this link would replace the text of `elsewhere`. ELOOP is what an open that refuses
  // links reports for one.
  dir_.symlink("data/summary.json.tmp", elsewhere);
  auto linked = write(data, sample());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().os_error(), ELOOP);
  EXPECT_EQ(testkit::read_file(elsewhere), "mine");

  // Removes the link, not its target, and frees the name, since `mkfifo` fails on an existing one.
  fs::remove(data / "summary.json.tmp");
  // A plain open for writing would wait here for a reader that never comes; `write` must return
  // with a failure and leave the old summary in place.
  ASSERT_EQ(::mkfifo((data / "summary.json.tmp").c_str(), 0600), 0);
  EXPECT_FALSE(write(data, sample()));
  EXPECT_EQ(testkit::read_file(data / "summary.json"), "old");
}

TEST(SummaryWrite, DataFolderThatIsAFileFails) {
  TempDir dir;
  auto file = dir.file("data", "x");
  auto written = write(file, sample());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), core::Error::Kind::io);
}

}  // namespace
}  // namespace quorvel::ops::summary
