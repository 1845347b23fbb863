// The agent offer built from asked paths and a report, its label, and what counts as a waiting
// request.
#include <gtest/gtest.h>

#include "quorvel/desktop/agent_requests.h"
#include "testkit.h"

namespace quorvel::desktop::agent_requests {
namespace agent_requests_offer_test {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

// Sets the path and the size alone; the other fields of the entry keep their defaults.
scan::ItemEntry item(const char* path, std::uint64_t bytes) {
  scan::ItemEntry e;
  e.path = path;
  e.bytes = bytes;
  return e;
}

// An empty `bytes` makes a worktree whose size the scan could not tell; such an entry can still be
// offered and then adds 0 to the total.
scan::WorktreeEntry worktree(const char* path, std::optional<std::uint64_t> bytes) {
  scan::WorktreeEntry e;
  e.path = path;
  e.bytes = bytes;
  return e;
}

// Sizes differ from entry to entry, so a total shows which entries were counted. `/c/both` stands
// in two lists, with 1 byte as an artifact and 1000 as a worktree, so the total also shows which
// of the two was taken.
scan::ScanReport report() {
  scan::ScanReport r;
  r.generated_at_ms = 777;
  r.artifacts = {item("/c/app/node_modules", 10), item("/c/both", 1)};
  r.scratch = {item("/c/scratch", 20)};
  r.caches = {item("/h/.cache/pip", 30)};
  r.worktrees = {worktree("/c/wt", 100), worktree("/c/moved", std::nullopt), worktree("/c/both", 1000)};
  return r;
}

// Asked paths are matched by their components against all four lists of the report, and the offer
// carries the report's spelling: `/h//.cache/pip/` comes out as `/h/.cache/pip`.
TEST(AgentOffer, KeepsWhatTheReportListsOnceInAskedOrder) {
  struct Case {
    const char* name;
    Paths asked;
    Paths paths;
    Paths worktrees;
    std::uint64_t bytes;
  };
  // Worktrees go to a list of their own, so the asked order holds within each list and not between
  // them. In the case with four paths the total is 100 + 30 + 20 + 10 = 160.
  const std::vector<Case> cases = {
      {"one item", {"/c/app/node_modules"}, {"/c/app/node_modules"}, {}, 10},
      {"asked twice, counted once", {"/h/.cache/pip", "/h/.cache/pip"}, {"/h/.cache/pip"}, {}, 30},
      {"other spelling, same components", {"/h//.cache/pip/"}, {"/h/.cache/pip"}, {}, 30},
      {"asked order kept",
       {"/c/wt", "/h/.cache/pip", "/c/scratch", "/c/app/node_modules"},
       {"/h/.cache/pip", "/c/scratch", "/c/app/node_modules"},
       {"/c/wt"},
       160},
      {"worktree asked twice", {"/c/wt", "/c/wt"}, {}, {"/c/wt"}, 100},
      {"worktree of unknown size", {"/c/moved"}, {}, {"/c/moved"}, 0},
      {"an item before a worktree of the same path", {"/c/both"}, {"/c/both"}, {}, 1},
      {"unknown paths dropped", {"/c/nothing", "/c/scratch", "/c"}, {"/c/scratch"}, {}, 20},
      {"a name differing in case is another path", {"/C/scratch", "/c/Scratch", "/c/scratch"}, {"/c/scratch"}, {}, 20},
  };
  const auto r = report();
  for (const auto& c : cases) {
    // The 42 is the time of the offer and must stay apart from the report's 777, which comes back
    // as `scan_at_ms`.
    const auto offer = offer_of(c.asked, r, "a-agent", 42);
    ASSERT_TRUE(offer) << c.name;
    EXPECT_EQ(offer->source, OfferSource::agent) << c.name;
    EXPECT_EQ(offer->label, "a-agent") << c.name;
    EXPECT_EQ(offer->paths, c.paths) << c.name;
    EXPECT_EQ(offer->worktrees, c.worktrees) << c.name;
    EXPECT_EQ(offer->bytes, c.bytes) << c.name;
    EXPECT_EQ(offer->at_ms, 42) << c.name;
    EXPECT_EQ(offer->scan_at_ms, 777) << c.name;
    EXPECT_TRUE(offer->sessions.empty() && offer->batches.empty()) << c.name;
  }
}

// Only a whole path matches: `/c/app` is the parent of a listed folder and `relative/scratch`
// merely ends like a listed one, so neither makes an offer.
TEST(AgentOffer, NoneWhenNothingAskedIsInTheReport) {
  const auto r = report();
  for (const Paths& asked : {Paths{}, Paths{"/c/nothing"}, Paths{"/c/app"}, Paths{"relative/scratch"}}) {
    EXPECT_FALSE(offer_of(asked, r, "a", 1)) << (asked.empty() ? "" : asked[0].string());
  }
}

// The sum stops at the largest value. Plain 64-bit addition would wrap, and UINT64_MAX - 1 plus 5
// would give 3.
TEST(AgentOffer, BytesHoldAtTheLimit) {
  scan::ScanReport r;
  r.artifacts = {item("/a", UINT64_MAX - 1), item("/b", 5)};
  EXPECT_EQ(offer_of({"/a", "/b"}, r, "x", 1)->bytes, UINT64_MAX);
}

// Names are sorted by their bytes, without regard to language or case: `C` (0x43) comes before `c`
// (0x63), and `z` (0x7a) before the first byte of `é` (0xc3).
TEST(AgentOffer, LabelNamesEachAgentOnceInByteOrder) {
  struct Case {
    std::vector<std::string> clients;
    std::string label;
  };
  const std::vector<Case> cases = {
      {{"b-agent", "a-agent", "b-agent"}, "a-agent, b-agent"},
      {{"claude", "Codex"}, "Codex, claude"},
      {{"\xc3\xa9t\xc3\xa9", "zed"}, "zed, \xc3\xa9t\xc3\xa9"},
      {{""}, ""},
  };
  for (const auto& c : cases) {
    std::vector<ops::requests::Request> requests;
    for (const auto& name : c.clients) {
      ops::requests::Request r;
      r.client = name;
      requests.push_back(std::move(r));
    }
    EXPECT_EQ(label_of(requests), c.label);
  }
}

// Neither the kind of an entry nor its content matters, just the first character of its name. The
// folder is removed before the last check, so that the file with the invalid name is the only
// visible entry left to be found.
TEST(AgentOffer, OnlyEntriesNotBeginningWithADotAreWaiting) {
  testkit::TempDir tmp("quorvel-agent-waiting");
  const fs::path data = tmp.path();
  EXPECT_FALSE(waiting(data)) << "no requests folder";
  fs::create_directories(data / "requests");
  EXPECT_FALSE(waiting(data)) << "empty";
  testkit::write_file(data / "requests/.DS_Store", "x");
  testkit::write_file(data / "requests/.1.json.tmp", "x");
  EXPECT_FALSE(waiting(data)) << "hidden only";
  fs::create_directories(data / "requests/folder");
  EXPECT_TRUE(waiting(data)) << "a folder";
  fs::remove(data / "requests/folder");
  testkit::write_file(data / "requests/\xff.json", "x");
  EXPECT_TRUE(waiting(data)) << "a name that is not UTF-8";
}

}  // namespace
}  // namespace agent_requests_offer_test
}  // namespace quorvel::desktop::agent_requests
