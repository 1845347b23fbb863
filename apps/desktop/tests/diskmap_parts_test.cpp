// The disk map's pieces: found items from a report, the inside lists, progress percentages,
// the system volumes as diskutil tells them (a stand-in prints property lists), and the JSON.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/core/plist.h"
#include "quorvel/desktop/diskmap.h"
#include "testkit.h"

namespace quorvel::desktop::diskmap {
namespace diskmap_parts_test {

namespace fs = std::filesystem;
namespace plist = core::plist;
using testkit::ScopedEnv;
using testkit::StandinFolder;
using testkit::TempDir;

scan::ItemEntry item(const char* path, std::uint64_t bytes) {
  scan::ItemEntry e;
  e.path = path;
  e.bytes = bytes;
  return e;
}

// Each list holds a path that competes with one from another list, so the result depends on
// merging them all before nested paths are dropped. Sorting by components rather than by bytes
// matters: as plain text "/x/a-b" sorts before "/x/a/c", because '-' is below '/', which would put
// a stranger between a folder and its contents.
TEST(DiskMapFound, OutermostItemsOfEveryListSortedByComponents) {
  scan::ScanReport report;
  report.artifacts = {item("/x/cache/inner", 5), item("/x/cache-2", 7)};
  report.scratch = {item("/x/cache", 100)};
  // The same path comes from two lists with different sizes, 100 in scratch and 90 here. The
  // result has one entry of 90, and the 5 bytes of "/x/cache/inner" are not added to it.
  report.caches = {item("/x/cache", 90), item("/y/a", 1)};
  report.leftovers = {item("/x/a-b", 3)};
  report.device_items = {item("/x/a/c", 2), item("/x/a", 4)};
  scan::WorktreeEntry measured, unmeasured;
  measured.path = "/w/tree";
  measured.bytes = 11;
  // No size is set on this worktree, and "/w/other" is absent from the result: an unmeasured entry
  // is left out rather than listed with zero bytes.
  unmeasured.path = "/w/other";
  report.worktrees = {measured, unmeasured};
  tools::ToolEntry with_path, without_path;
  with_path.path = "/w/tree/inside";
  with_path.bytes = 50;
  with_path.id = "a";
  // A tool without a path has no place on the map, so its 1000 bytes appear nowhere in the result.
  // The tool with a path is dropped for another reason: it lies inside "/w/tree", which already
  // stands for it.
  without_path.bytes = 1000;
  without_path.id = "b";
  report.tools = {with_path, without_path};
  devices::SimRuntime r1, r2;
  r1.bytes = 1000;
  // Runtimes are summed apart from the items: 1000 + 234 gives the 1234 expected in runtime_bytes.
  r2.bytes = 234;
  report.devices.runtimes = {r1, r2};

  const Found found = found_in(report);
  // Equal paths keep the smaller first; "/x/cache-2" is no part of "/x/cache".
  EXPECT_EQ(found.items, (std::vector<FoundItem>{{"/w/tree", 11},
                                                 {"/x/a", 4},
                                                 {"/x/a-b", 3},
                                                 {"/x/cache", 90},
                                                 {"/x/cache-2", 7},
                                                 {"/y/a", 1}}));
  EXPECT_EQ(found.runtime_bytes, 1234u);
}

// A node without a parent is a top-level entry of its part; otherwise `parent` is the index of
// another node in the same vector. Positions therefore matter, and inserting a node before a
// parent would shift what its children refer to.
diskwalk::Node node(std::optional<std::size_t> parent, std::string path, std::uint64_t bytes, std::size_t part = 0) {
  return diskwalk::Node{parent, std::move(path), part, bytes};
}

std::vector<std::string> paths_of(const std::vector<DiskNode>& nodes) {
  std::vector<std::string> out;
  for (const DiskNode& n : nodes) out.push_back(n.path.native());
  return out;
}

TEST(DiskMapInside, ThresholdsOrderAndCuts) {
  constexpr std::uint64_t M = 1'000'000;
  std::vector<diskwalk::Node> nodes = {
      node(std::nullopt, "/h/just-under", 49'999'999),
      node(std::nullopt, "/h/just-at", 50 * M),
      node(std::nullopt, "/h/found-only", 0),
      node(std::nullopt, "/h/other-part", 900 * M, 1),
      node(std::nullopt, "/h/big", 800 * M),
  };
  // The index of "/h/big", which is 4. It serves as the parent of the seven children below and
  // later as the new length that cuts off "/h/big" and everything after it.
  const std::size_t big = nodes.size() - 1;
  // Sizes run from 61 to 67 million, so all seven pass the threshold and only the limit of six can
  // remove one.
  for (int c = 1; c <= 7; ++c) nodes.push_back(node(big, "/h/big/c" + std::to_string(c), (60 + c) * M));
  // Odd numbers get 101 million and even ones 100 million. These ties show that the sort is
  // stable: n1, n3, n5, n7 come first, then n2, n4, n6.
  for (int i = 1; i <= 7; ++i) nodes.push_back(node(std::nullopt, "/h/n" + std::to_string(i), (100 + (i % 2)) * M));
  Found found;
  // Found bytes count for each folder above the item, so the 40 million under c1 are credited to
  // both c1 and "/h/big". "/h/found-only2" shares only leading letters with "/h/found-only" and
  // must add nothing to it; otherwise that node would show 560 million instead of 60.
  found.items = {{"/h/big/c1/x", 40 * M}, {"/h/found-only/cache", 60 * M}, {"/h/found-only2", 500 * M}};

  const std::vector<DiskNode> inside = inside_of(nodes, found, 0);
  // Ten qualify, eight are kept; equal sums keep the order they were met in.
  EXPECT_EQ(paths_of(inside), (std::vector<std::string>{"/h/big", "/h/n1", "/h/n3", "/h/n5", "/h/n7", "/h/n2",
                                                        "/h/n4", "/h/n6"}));
  ASSERT_FALSE(inside.empty());
  EXPECT_EQ(inside[0].found_bytes, 40 * M);
  // c1 leads although it is the smallest by counted bytes: 61 + 40 found makes 101 million, ahead
  // of c7 with 67. The one cut is c2, with 62.
  EXPECT_EQ(paths_of(inside[0].inside),
            (std::vector<std::string>{"/h/big/c1", "/h/big/c7", "/h/big/c6", "/h/big/c5", "/h/big/c4", "/h/big/c3"}));
  EXPECT_EQ(inside[0].inside[0].found_bytes, 40 * M);
  for (const DiskNode& child : inside[0].inside) EXPECT_TRUE(child.inside.empty());

  // With fewer nodes the threshold shows: 50,000,000 counted or found is in, one byte less is out.
  nodes.resize(big);
  // Only the first four nodes remain. "/h/found-only" has nothing counted but 60 million found, so
  // it passes and precedes "/h/just-at" with 50 million. The node of part 1 stays out despite its
  // 900 million.
  EXPECT_EQ(paths_of(inside_of(nodes, found, 0)), (std::vector<std::string>{"/h/found-only", "/h/just-at"}));
  EXPECT_EQ(inside_of(nodes, found, 0)[0].found_bytes, 60 * M);
  EXPECT_EQ(paths_of(inside_of(nodes, found, 1)), (std::vector<std::string>{"/h/other-part"}));
  EXPECT_TRUE(inside_of(nodes, found, 2).empty());
}

// The result is rounded down (1 of 3 is 33) and capped at 99, even when the count passes the
// estimate. With an estimate of zero, any count gives 99 and no count gives 0. The last row
// catches overflow: the count is just under 2 percent of the maximum, so 1 is right, while
// multiplying it by 100 in 64 bits would wrap and give 0.
TEST(DiskMapProgress, PercentTable) {
  struct Case {
    std::uint64_t counted, expected;
    unsigned pct;
  };
  const Case cases[] = {{0, 100, 0},         {1, 100, 1},           {99, 100, 99},  {100, 100, 99},
                        {5000, 100, 99},     {7, 0, 99},            {0, 0, 0},      {1, 3, 33},
                        {UINT64_MAX, 1, 99}, {UINT64_MAX / 50, UINT64_MAX, 1}};
  for (const Case& c : cases) EXPECT_EQ(percent(c.counted, c.expected), c.pct) << c.counted << "/" << c.expected;
}

TEST(DiskMapProgress, SendsEachChangeOnceAndNever100) {
  std::vector<unsigned> sent;
  ProgressSender progress([&](unsigned pct) { sent.push_back(pct); });
  // The first 0 must be sent, so "nothing sent yet" has to differ from "0 sent". From 99 on, the
  // counts 100, 150 and 1000 all map to 99 and add no further event.
  for (std::uint64_t counted : {0, 0, 4, 5, 5, 50, 99, 100, 150, 1000}) progress(counted, 100);
  EXPECT_EQ(sent, (std::vector<unsigned>{0, 4, 5, 50, 99}));
}

// Threads of one measurement report counts they read at different moments: a value read before a
// larger one was sent is stale. Fixed: the stale value was sent after the larger one, so the window
// went back and the last event of a fresh run could read 32 rather than 99.
TEST(DiskMapProgress, AStaleValueFromAnotherThreadIsNotSent) {
  std::vector<unsigned> sent;
  ProgressSender progress([&](unsigned pct) { sent.push_back(pct); });
  // 32 arrives after 50 and 98 after 99, so both are dropped: a value is sent only when it exceeds
  // the last one sent.
  for (std::uint64_t counted : {10, 50, 32, 99, 98}) progress(counted, 100);
  EXPECT_EQ(sent, (std::vector<unsigned>{10, 50, 99}));

  // This mutex only protects the vector. It can't put values in order, so the ordering checked
  // below has to come from the sender comparing and sending as one step.
  std::mutex m;
  std::vector<unsigned> many;
  ProgressSender shared([&](unsigned pct) {
    const std::lock_guard hold(m);
    many.push_back(pct);
  });
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop changes it while threads run. As 37 and 100 share
    // no factor, the 100 steps visit every value from 0 to 99 once, so each thread reports 99 at
    // some point.
    threads.emplace_back([&shared, t] {
      // Each thread walks the values in its own order, from its own start.
      for (unsigned i = 0; i < 100; ++i) shared((i * 37 + t * 11) % 100, 100);
    });
  }
  // All threads must be joined before `many` is read, since the checks below don't take the mutex.
  for (auto& thread : threads) thread.join();
  ASSERT_FALSE(many.empty());
  // Sorted with no equal neighbours means strictly rising: no step back and no repeat, whatever
  // the interleaving.
  EXPECT_TRUE(std::is_sorted(many.begin(), many.end()) &&
              std::adjacent_find(many.begin(), many.end()) == many.end());
  EXPECT_EQ(many.back(), 99u);
}

// ---- the system volumes ----

plist::Value text(std::string s) {
  plist::Value v;
  v.type = plist::Type::string;
  v.text = std::move(s);
  return v;
}

plist::Value integer(std::int64_t n) {
  plist::Value v;
  v.type = plist::Type::integer;
  v.integer = n;
  return v;
}

plist::Value array(std::vector<plist::Value> items) {
  plist::Value v;
  v.type = plist::Type::array;
  v.items = std::move(items);
  return v;
}

plist::Value dict(std::vector<std::pair<std::string, plist::Value>> entries) {
  plist::Value v;
  v.type = plist::Type::dict;
  v.entries = std::move(entries);
  return v;
}

// Without `used` the "CapacityInUse" key is left out altogether, which is a different case from a
// size of zero or of the wrong type.
plist::Value volume(std::vector<std::string> roles, std::optional<plist::Value> used) {
  std::vector<plist::Value> r;
  for (auto& role : roles) r.push_back(text(role));
  std::vector<std::pair<std::string, plist::Value>> entries = {{"Roles", array(std::move(r))}};
  if (used) entries.emplace_back("CapacityInUse", *used);
  return dict(std::move(entries));
}

// A second container with a System volume of 999 bytes is always appended. Expected sums never
// include it, so a reader that went past the first container would fail in every case, including
// those that expect no answer.
std::string apfs_list(std::vector<plist::Value> volumes) {
  plist::Value other = dict({{"Volumes", array({volume({"System"}, integer(999))})}});
  return plist::write(dict({{"Containers", array({dict({{"Volumes", array(std::move(volumes))}}), other})}}),
                      plist::Format::xml);
}

// Accepted is "disk" followed by one or more ASCII digits and nothing else. A slice such as
// "disk3s1", a capital letter, a non-ASCII digit, a value that isn't a string and a missing key
// all give no container.
TEST(DiskMapSystem, ContainerReferenceTable) {
  const std::pair<std::optional<plist::Value>, std::optional<std::string>> cases[] = {
      {text("disk3"), "disk3"},   {text("disk12"), "disk12"}, {text("disk"), std::nullopt},
      {text("disk3s1"), std::nullopt}, {text("Disk3"), std::nullopt}, {text("disk٣"), std::nullopt},
      {integer(3), std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    std::vector<std::pair<std::string, plist::Value>> entries = {{"VolumeName", text("Data")}};
    if (value) entries.emplace_back("APFSContainerReference", *value);
    EXPECT_EQ(container_of(plist::write(dict(entries), plist::Format::xml)), expected);
  }
  EXPECT_EQ(container_of("not a property list"), std::nullopt);
  EXPECT_EQ(container_of(""), std::nullopt);
}

// A known size of 0 differs from an unknown one: a system volume without a usable size still gives
// 0, while a list with no system volume gives nullopt. In the first case 1 + 10 + 7 billion plus
// 100 + 1 makes 18 billion and 101; the Data volume and the one without roles are left out.
TEST(DiskMapSystem, SystemRolesCountOnceEach) {
  const std::uint64_t G = 1'000'000'000;
  struct Case {
    const char* what;
    std::vector<plist::Value> volumes;
    std::optional<std::uint64_t> bytes;
  };
  const std::vector<Case> cases = {
      {"every system role",
       {volume({"VM"}, integer(1 * G)), volume({"System"}, integer(10 * G)), volume({"Update"}, integer(100)),
        volume({"Preboot"}, integer(7 * G)), volume({"Recovery"}, integer(1)), volume({"Data"}, integer(400 * G)),
        volume({}, integer(5))},
       18 * G + 101},
      {"two roles, one volume", {volume({"System", "Preboot"}, integer(3 * G))}, 3 * G},
      {"a missing size still makes it known", {volume({"VM"}, std::nullopt)}, 0},
      {"a size of another type", {volume({"VM"}, text("12")), volume({"System"}, integer(2))}, 2},
      {"a negative size", {volume({"VM"}, integer(-5)), volume({"System"}, integer(2))}, 2},
      {"only data", {volume({"Data"}, integer(400 * G))}, std::nullopt},
      {"no volumes", {}, std::nullopt},
      {"a volume that is not a dictionary", {text("System")}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(system_volume_bytes(apfs_list(c.volumes)), c.bytes) << c.what;
  EXPECT_EQ(system_volume_bytes(plist::write(dict({{"Containers", array({})}}), plist::Format::xml)), std::nullopt);
  EXPECT_EQ(system_volume_bytes("<plist"), std::nullopt);
}

// diskutil is a stand-in that prints one property list holding both answers: the container
// reference its "info" run is read for and the containers its "apfs list" run is read for.
class DiskMapDiskutil : public ::testing::Test {
 protected:
  DiskMapDiskutil() {
    outside.data_volume = t.dir("Data");
    outside.diskutil.program = bin.program("diskutil");
    outside.diskutil.timeout = std::chrono::seconds(20);
  }

  std::string answer(std::optional<std::string> container) {
    std::vector<std::pair<std::string, plist::Value>> entries;
    if (container) entries.emplace_back("APFSContainerReference", text(*container));
    const plist::Value volumes =
        array({volume({"System"}, integer(12'000'000'000)), volume({"VM"}, integer(2'000'000'000))});
    entries.emplace_back("Containers", array({dict({{"Volumes", volumes}})}));
    return plist::write(dict(std::move(entries)), plist::Format::xml);
  }

  std::string runs() { return fs::exists(log) ? testkit::read_file(log) : ""; }

  // Declaration order matters from here on: `home` and `log` are built from `t`, and `log_env`
  // reads `log`. The constructor body runs after all of them and then replaces the data volume,
  // program and timeout in `outside`.
  TempDir t{"quorvel-diskutil"};
  StandinFolder bin{{"diskutil"}};
  fs::path home = t.dir("home");
  fs::path log = t / "log";
  Outside outside = Outside::this_mac();
  ScopedEnv log_env{"STANDIN_LOG", log.c_str()};
};

TEST_F(DiskMapDiskutil, BothRunsAnswer) {
  ScopedEnv out("STANDIN_STDOUT", answer("disk3").c_str());
  EXPECT_EQ(system_bytes(home, outside), 14'000'000'000u);
  // The order is part of the check: "disk3" in the second command can only come from the answer to
  // the first.
  EXPECT_EQ(runs(), "diskutil info -plist " + outside.data_volume.native() + "\ndiskutil apfs list -plist disk3\n");
}

// Each failure happens at the first run, so the log must hold the "info" line alone: without a
// valid container the "apfs list" run isn't started.
TEST_F(DiskMapDiskutil, FailuresLeaveItUnknown) {
  struct Case {
    const char* what;
    std::optional<std::string> container;
    std::vector<std::pair<const char*, const char*>> env;
    std::string runs;
  };
  const std::string info = "diskutil info -plist " + outside.data_volume.native() + "\n";
  const std::vector<Case> cases = {
      {"a bad container reference", "disk3s5", {}, info},
      {"no container reference", std::nullopt, {}, info},
      {"a failing run", "disk3", {{"STANDIN_EXIT", "1"}}, info},
      {"output that is no property list", "disk3", {{"STANDIN_STDOUT", "Could not find disk"}}, info},
  };
  for (const Case& c : cases) {
    fs::remove(log);
    ScopedEnv out("STANDIN_STDOUT", answer(c.container).c_str());
    std::vector<std::unique_ptr<ScopedEnv>> env;
    // These are set after `out`, so a case can replace the standard answer with its own text.
    // Keeping them in the vector makes them last until the end of the case rather than of this
    // inner loop.
    for (const auto& [name, value] : c.env) env.push_back(std::make_unique<ScopedEnv>(name, value));
    EXPECT_EQ(system_bytes(home, outside), std::nullopt) << c.what;
    EXPECT_EQ(runs(), c.runs) << c.what;
  }
}

TEST_F(DiskMapDiskutil, TooSlowMissingOrAnotherVolume) {
  ScopedEnv out("STANDIN_STDOUT", answer("disk3").c_str());
  {
    // The inner scope ends the delay before the later checks, which would otherwise wait as well.
    // The program sleeps 10 seconds against a limit of 200 milliseconds, so the answer it would
    // print is never used.
    ScopedEnv slow("STANDIN_SLEEP_MS", "10000");
    Outside quick = outside;
    quick.diskutil.timeout = std::chrono::milliseconds(200);
    EXPECT_EQ(system_bytes(home, quick), std::nullopt);
  }
  Outside missing = outside;
  missing.diskutil.program = t / "no-such-program";
  EXPECT_EQ(system_bytes(home, missing), std::nullopt);
  Outside elsewhere = outside;
  elsewhere.data_volume = "/proc";  // another file system than the home folder's
  // Clears what earlier runs may have logged. The log isn't cleared again, so the two empty checks
  // below show that neither a volume on another file system nor an absent one starts diskutil.
  fs::remove(log);
  EXPECT_EQ(system_bytes(home, elsewhere), std::nullopt);
  EXPECT_EQ(runs(), "");
  Outside absent = outside;
  absent.data_volume = t / "System/Volumes/Data";
  EXPECT_EQ(system_bytes(home, absent), std::nullopt);
  EXPECT_EQ(runs(), "");
}

// ---- JSON ----

TEST(DiskMapJson, KeysInOrderAndOddPathsLossy) {
  DiskMap map;
  map.total_bytes = 1000;
  map.free_bytes = 400;
  map.found_bytes = 7;
  // The byte 0xFF is valid in a Linux file name but never in UTF-8. The text must still be valid
  // JSON, so the byte comes out as the replacement character, EF BF BD.
  DiskNode child{fs::path(std::string("/h/a/\xff")), 5, 0, {}};
  map.parts = {DiskPart{"home", "/h", 30, false, {DiskNode{"/h/a", 20, 3, {child}}}}};
  map.other_bytes = 563;
  map.not_opened = {"desktop", "downloads"};
  map.measured_at_ms = 1700000000000;
  map.complete = false;
  // The comparison is on the exact text because key order counts. `system_bytes` was never set and
  // is written as null rather than left out, and a node without children still gets an empty
  // "inside" list.
  EXPECT_EQ(to_json_text(map),
            "{\"total_bytes\":1000,\"free_bytes\":400,\"system_bytes\":null,\"found_bytes\":7,\"parts\":[{\"key\":"
            "\"home\",\"path\":\"/h\",\"bytes\":30,\"complete\":false,\"inside\":[{\"path\":\"/h/a\",\"bytes\":20,"
            "\"found_bytes\":3,\"inside\":[{\"path\":\"/h/a/\xef\xbf\xbd\",\"bytes\":5,\"found_bytes\":0,\"inside\":[]}]}]}]"
            ",\"other_bytes\":563,\"not_opened\":[\"desktop\",\"downloads\"],\"measured_at_ms\":1700000000000,"
            "\"complete\":false}");
}

}  // namespace
}  // namespace quorvel::desktop::diskmap
