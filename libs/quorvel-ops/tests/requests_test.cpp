/*
 * Exercises the requests folder from both ends: submit writes one JSON record per request, and
 * take_all reads what waits there, drops what it cannot accept and deletes the files. Each test
 * gets its own temporary folder with a code root and a data folder, and passes a fixed time, so
 * ages can be checked to the millisecond. Records come either from submit, to test the round trip,
 * or from files written by hand, to give the reader content that submit would not write. Many take
 * tests check both the requests returned and the names left behind, because a dropped entry must
 * still be removed.
 */
#include "quorvel/ops/requests.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "quorvel/core/error.h"
#include "quorvel/core/json.h"
#include "mount_namespace.h"
#include "testkit.h"

namespace quorvel::ops::requests {
namespace requests_test {

namespace fs = std::filesystem;
using testkit::TempDir;

// Given as the current time to both submit and take_all, so limits can be tested one millisecond
// to either side without reading a clock.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Counts units, not bytes: 61 times a two-byte letter is 61 characters in 122 bytes, which the
// tests of cutting by characters rely on.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// A missing folder gives an empty list, so an empty result means "nothing waits" and does not
// prove that the folder exists. Hidden entries are included, and the names are sorted because
// directory iteration has no fixed order.
std::vector<std::string> entry_names(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().native());
  std::sort(out.begin(), out.end());
  return out;
}

// A data folder and one root holding project folders, all under a temporary folder.
class RequestsTest : public ::testing::Test {
 protected:
  // Only the code folder and its three projects are made. The data folder is just a path at this
  // point, so tests can check that a refused submit creates nothing.
  RequestsTest() : root(tmp.dir("code")), data(tmp / "data") {
    for (const char* name : {"a", "b", "c"}) tmp.dir(fs::path("code") / name);
  }

  fs::path project(std::string_view name) const { return root / name; }
  fs::path requests_dir() const { return folder(data); }

  // A waiting request file written by hand.
  fs::path waiting(std::string_view name, std::string_view content) const {
    // The path spelled here must stay the same as folder(data). Otherwise the files would land
    // where take_all does not look, and tests expecting an empty result would pass for the wrong
    // reason.
    return tmp.file(fs::path("data/requests") / name, content);
  }
  // Builds the record without any of submit's checks, so a test can choose an old time, another
  // schema, too many paths or paths outside the root.
  static std::string record(std::int64_t at_ms, const std::vector<fs::path>& paths, int schema = 1) {
    core::Json j = {{"schema", schema}, {"at_ms", at_ms}, {"client", "agent"}, {"reason", "why"}};
    // Set before the loop so that an empty list still gives a "paths" key.
    j["paths"] = core::Json::array();
    for (const auto& p : paths) j["paths"].push_back(p.native());
    return j.dump();
  }

  // Deletes entries as well as reading them, so a second call in the same test sees only what was
  // added or left over since the first.
  std::vector<Request> take(std::int64_t now = kNow) const { return take_all(data, {root}, now); }

  // Must stay declared before root and data: members are initialised in declaration order, and
  // both are built from it.
  TempDir tmp;
  fs::path root;
  fs::path data;
};

// --- inside_roots ---

TEST_F(RequestsTest, InsideRootsTable) {
  tmp.symlink("code/link-inside", project("b"));  // a link below the root pointing inside it
  tmp.dir("elsewhere");
  struct Case {
    std::string path;
    std::optional<fs::path> want;
  };
  const std::string r = root.native();
  // The first two rows are accepted and give the same clean path; the rest are refused. A path
  // with "." or ".." is refused even where it would lead to a real project, as /a/../b would lead
  // to b.
  const std::vector<Case> cases = {
      {r + "/a", project("a")},
      {"/" + r + "//a/", project("a")},  // repeated and trailing separators
      {r, std::nullopt},                  // the root itself
      {r + "/", std::nullopt},
      {r + "/missing", std::nullopt},
      {r + "/a/../b", std::nullopt},
      {r + "/./a", std::nullopt},
      {"code/a", std::nullopt},  // relative
      {r + "/link-inside", std::nullopt},
      {(tmp / "elsewhere").native(), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(inside_roots(c.path, {root}), c.want) << c.path;
}

TEST_F(RequestsTest, PathThroughALinkBelowARootIsRefusedEvenWhenItPointsInside) {
  tmp.dir("code/b/deep");
  tmp.symlink("code/a/to-b", project("b"));
  // Resolved, this path is code/b/deep, which is inside the root. The next check accepts that
  // folder under its direct spelling, so the link on the way is the only reason for the refusal.
  EXPECT_EQ(inside_roots((project("a") / "to-b/deep").native(), {root}), std::nullopt);
  EXPECT_EQ(inside_roots((project("b") / "deep").native(), {root}), project("b") / "deep");
}

TEST_F(RequestsTest, RootReachedThroughALinkAcceptsBothSpellings) {
  auto link = tmp.symlink("code-link", root);
  // Links are refused below a root, but the root itself may be one. The answer is the resolved
  // path, so both spellings of project a compare equal to the one under the real folder.
  EXPECT_EQ(inside_roots((link / "a").native(), {link}), project("a"));
  EXPECT_EQ(inside_roots(project("a").native(), {link}), project("a"));
  // The root is refused as a request under its link name too, just as it is under its real name.
  EXPECT_EQ(inside_roots(link.native(), {link}), std::nullopt);
}

TEST_F(RequestsTest, UnresolvableRootsAreSkipped) {
  // The missing and the relative root come before the good one, which shows that they are passed
  // over and do not end the search.
  EXPECT_EQ(inside_roots(project("a").native(), {tmp / "gone", "relative", root}), project("a"));
  // An empty list of roots accepts nothing; it does not mean "no restriction".
  EXPECT_EQ(inside_roots(project("a").native(), {}), std::nullopt);
}

// --- submit ---

TEST_F(RequestsTest, SubmitWritesOneCompactRecordPrivately) {
  // Project b is given twice and out of order on purpose: the record keeps the list as it was
  // asked, b, a, b. Sorting and dropping repeats happen only when the request is taken.
  auto written = submit(data, {root}, "claude", {project("b").native(), project("a").native(), project("b").native()},
                        "tidy up", kNow);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->parent_path(), requests_dir());
  // The name starts with the time and the process id. What follows the second dash has to tell
  // apart requests that share both.
  EXPECT_TRUE(written->filename().native().starts_with(std::to_string(kNow) + "-" + std::to_string(::getpid()) + "-"));
  EXPECT_TRUE(written->filename().native().ends_with(".json"));
  const std::string b = project("b").native(), a = project("a").native();
  // Compares the whole text, so the order of the keys and the absence of blanks are fixed as well
  // as the values.
  EXPECT_EQ(testkit::read_file(*written), R"({"schema":1,"at_ms":)" + std::to_string(kNow) +
                                              R"(,"client":"claude","paths":[")" + b + R"(",")" + a + R"(",")" +
                                              b + R"("],"reason":"tidy up"})");
  struct stat st {};
  ASSERT_EQ(::stat(written->c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits along with the permissions, so the mode must be
  // exactly 0600, whatever the umask would have given.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(entry_names(requests_dir()).size(), 1u);  // no temporary file left
}

TEST_F(RequestsTest, SubmitCutsClientAndReasonByCharacters) {
  struct Case {
    std::string client, reason, want_client, want_reason;
  };
  // The limits are 60 characters for the client and 500 for the reason. In the second row the
  // reason takes 2000 bytes and stays whole, while the client loses just its 61st letter; a cut by
  // bytes would shorten both and could split a character.
  const std::vector<Case> cases = {
      {repeat("c", 70), repeat("r", 501), repeat("c", 60), repeat("r", 500)},
      {repeat("é", 61), repeat("🧹", 500), repeat("é", 60), repeat("🧹", 500)},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    auto written = submit(data, {root}, c.client, {project("a").native()}, c.reason, kNow);
    ASSERT_TRUE(written) << written.error();
    // Taking also empties the folder, so each row starts fresh and finds exactly one request.
    auto taken = take();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].client, c.want_client);
    EXPECT_EQ(taken[0].reason, c.want_reason);
  }
}

TEST_F(RequestsTest, SubmitRefusals) {
  std::vector<std::string> twenty_one(21, project("a").native());
  const std::string outside = (tmp / "elsewhere").native();
  tmp.dir("elsewhere");
  struct Case {
    std::vector<std::string> paths;
    std::string want;
  };
  // Both ends of the count are refused, 0 and 21. In the third row the first path is good and two
  // are bad: the text names the first bad one, and one bad path refuses the whole request.
  const std::vector<Case> cases = {
      {{}, "ask for 1 to 20 paths"},
      {twenty_one, "ask for 1 to 20 paths"},
      {{project("a").native(), outside, "/nowhere"},
       outside + " is not inside the folders Quorvel looks after (or is a link)"},
      {{root.native()}, root.native() + " is not inside the folders Quorvel looks after (or is a link)"},
  };
  for (const auto& c : cases) {
    auto written = submit(data, {root}, "agent", c.paths, "", kNow);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.want);
  }
  // Checked after all the rows: a refusal comes before the requests folder is made.
  EXPECT_FALSE(fs::exists(requests_dir()));
}

// Fixed: a record over the reader's limit was written, deleted unread, and the agent told it was
// sent. It is refused before anything is made.
TEST_F(RequestsTest, RecordTooLongForTheReaderIsRefusedWithoutAFile) {
  // Four names of 250 bytes make a path of over 1000 bytes, while each name stays under the usual
  // limit of 255. Twenty copies pass the check on the number of paths but add up to more than
  // 20,000 bytes, so it is the length of the record that refuses them.
  auto deep = tmp.dir(fs::path("code/a") / repeat("w", 250) / repeat("x", 250) / repeat("y", 250) / repeat("z", 250));
  std::vector<std::string> paths(20, deep.native());
  auto written = submit(data, {root}, "agent", paths, repeat("r", 500), kNow);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), kTooLong);
  EXPECT_FALSE(fs::exists(requests_dir()));

  // The same request with fewer folders goes through and is read back whole.
  paths.resize(5);
  ASSERT_TRUE(submit(data, {root}, "agent", paths, repeat("r", 500), kNow));
  auto taken = take();
  ASSERT_EQ(taken.size(), 1u);
  // The five equal paths come back as one, because repeats are dropped on taking.
  EXPECT_EQ(taken[0].paths, std::vector<fs::path>{deep});
}

TEST_F(RequestsTest, FiftyWaitingEntriesRefuseAnother) {
  // With the hidden file this makes 49 entries. One submit fits and brings the folder to 50, and
  // the next is refused. The content "{}" is no valid record, yet it counts: the limit is on
  // entries, not on usable requests.
  for (int i = 0; i < 48; ++i) waiting(std::to_string(i) + ".json", "{}");
  waiting(".left-behind.tmp", "");  // hidden entries count
  ASSERT_TRUE(submit(data, {root}, "agent", {project("a").native()}, "", kNow));  // 49 waiting
  auto refused = submit(data, {root}, "agent", {project("a").native()}, "", kNow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kTooManyWaiting);
  EXPECT_EQ(entry_names(requests_dir()).size(), 50u);
}

TEST_F(RequestsTest, PathThatIsNotUtf8GivesTheWritersTextAndNoFile) {
  auto odd = tmp.dir(fs::path("code") / "bad\xff\nname");
  auto written = submit(data, {root}, "agent", {odd.native()}, "", kNow);
  ASSERT_FALSE(written);
  // The folder exists inside the root, so the path check lets it through. The refusal comes later,
  // when the record is turned into JSON, which must be valid UTF-8.
  EXPECT_NE(written.error().find("invalid UTF-8"), std::string::npos) << written.error();
  EXPECT_TRUE(entry_names(requests_dir()).empty());
}

TEST_F(RequestsTest, FolderThatCannotBeWrittenGivesTheSystemsText) {
  // The folder is made first so that its write permission can be taken away. Mode 0500 still
  // allows listing, so counting the waiting entries works and only creating the file fails.
  fs::create_directories(requests_dir());
  ::chmod(requests_dir().c_str(), 0500);
  // Root may ignore permission bits through this capability. Without dropping it, submit would
  // succeed when the tests run as root.
  auto text = testkit::run_without_dac_override([&] {
    auto written = submit(data, {root}, "agent", {project("a").native()}, "", kNow);
    return written ? std::string("written") : written.error();
  });
  ::chmod(requests_dir().c_str(), 0700);
  EXPECT_EQ(text, core::os_error_text(EACCES));
  EXPECT_TRUE(entry_names(requests_dir()).empty());
}

TEST_F(RequestsTest, TwoRequestsOfOneMillisecondInOneProcessAreBothKept) {
  // Time and process id are the same for both, so only the last part of the name can keep the
  // second file from replacing the first. The projects differ so that taking does not fold the two
  // into one.
  auto first = submit(data, {root}, "agent", {project("a").native()}, "", kNow);
  auto second = submit(data, {root}, "agent", {project("b").native()}, "", kNow);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  auto taken = take();
  ASSERT_EQ(taken.size(), 2u);
}

TEST_F(RequestsTest, TwoProcessesSubmittingInOneMillisecondLoseNothing) {
  // Two children with 20 requests each make 40 files, which stays under the limit of 50 waiting
  // entries.
  constexpr int kEach = 20;
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child reports through its exit status, which holds 8 bits; at most 20 failures fit. It
      // leaves with _exit so that the copied test process runs no destructors or exit handlers of
      // its parent.
      int failed = 0;
      for (int i = 0; i < kEach; ++i) {
        if (!submit(data, {root}, "agent", {project(child == 0 ? "a" : "b").native()}, std::to_string(i), kNow))
          ++failed;
      }
      ::_exit(failed);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The files are read directly, not taken: take_all would fold the 40 records into two, since
  // they name only two different path lists.
  auto names = entry_names(requests_dir());
  ASSERT_EQ(names.size(), 2u * kEach);
  std::set<std::string> reasons;
  for (const auto& n : names) {
    auto j = core::parse_strict(testkit::read_file(requests_dir() / n));
    ASSERT_TRUE(j);
    // Project and loop number together are different for each request, so 40 distinct strings mean
    // that no record was overwritten or written twice.
    reasons.insert((*j)["paths"][0].get<std::string>() + " " + (*j)["reason"].get<std::string>());
  }
  EXPECT_EQ(reasons.size(), 2u * kEach);
}

// --- take_all ---

TEST_F(RequestsTest, WrittenRequestIsTakenOnceAndTheFileDeleted) {
  ASSERT_TRUE(submit(data, {root}, "claude", {project("a").native()}, "why", kNow - 5));
  auto taken = take();
  ASSERT_EQ(taken.size(), 1u);
  // The time is the one stored at submit, 5 ms before the take, not the time of taking.
  EXPECT_EQ(taken[0], (Request{1, kNow - 5, "claude", {project("a")}, "why"}));
  EXPECT_TRUE(entry_names(requests_dir()).empty());
  EXPECT_TRUE(take().empty());
}

TEST_F(RequestsTest, AgeLimits) {
  struct Case {
    std::int64_t at_ms;
    bool accepted;
  };
  // Both ends are accepted: an age of 0 and an age of exactly kMaxAgeMs. One millisecond older, or
  // one in the future, is refused. With INT64_MIN, a plain now minus at_ms would overflow a signed
  // 64-bit number, so the age check has to cope with that.
  const std::vector<Case> cases = {
      {kNow, true},
      {kNow - kMaxAgeMs, true},
      {kNow - kMaxAgeMs - 1, false},
      {kNow + 1, false},
      {INT64_MIN, false},
  };
  for (const auto& c : cases) {
    waiting("r.json", record(c.at_ms, {project("a")}));
    EXPECT_EQ(take().size(), c.accepted ? 1u : 0u) << c.at_ms;
    // A refused record is deleted like an accepted one, which also lets the next row reuse the
    // name.
    EXPECT_TRUE(entry_names(requests_dir()).empty());
  }
}

TEST_F(RequestsTest, FileSizeLimit) {
  const std::string body = record(kNow, {project("a")});
  // The limit itself is still accepted; one byte more is not, although the record inside is the
  // same.
  for (std::size_t size : {kMaxFileBytes, kMaxFileBytes + 1}) {
    // JSON allows blanks after the object: pad to the exact size.
    waiting("r.json", body + std::string(size - body.size(), ' '));
    EXPECT_EQ(take().size(), size <= kMaxFileBytes ? 1u : 0u) << size;
    EXPECT_TRUE(entry_names(requests_dir()).empty());
  }
}

TEST_F(RequestsTest, TwoHundredEntriesPerCall) {
  // 201 equal records: the first call handles 200 of them and leaves one. The second call returns
  // that one as a request, because repeats are found only within a call and nothing is remembered
  // between calls.
  for (int i = 0; i < 201; ++i) waiting(std::to_string(i) + ".json", record(kNow, {project("a")}));
  EXPECT_EQ(take().size(), 1u);  // the others repeat its paths
  EXPECT_EQ(entry_names(requests_dir()).size(), 1u);
  EXPECT_EQ(take().size(), 1u);
  EXPECT_TRUE(entry_names(requests_dir()).empty());
}

TEST_F(RequestsTest, OnlyTheFirstTwentyPathsCountSortedWithoutRepeats) {
  std::vector<fs::path> paths;
  paths.push_back(project("c"));
  paths.push_back(tmp / "outside");
  // Brings the list to 19: c, the outside folder, then c and b in turn. The outside folder is
  // dropped but still uses up one of the twenty places.
  for (int i = 0; i < 17; ++i) paths.push_back(project(i % 2 ? "b" : "c"));
  paths.push_back(project("c"));   // 20th
  paths.push_back(project("a"));   // 21st: not looked at
  for (int i = 0; i < 4; ++i) paths.push_back(project("a"));
  ASSERT_EQ(paths.size(), 25u);
  waiting("r.json", record(kNow, paths));
  auto taken = take();
  ASSERT_EQ(taken.size(), 1u);
  // Project a appears from place 21 on only, so its absence shows that the rest of the list was
  // not looked at.
  EXPECT_EQ(taken[0].paths, (std::vector<fs::path>{project("b"), project("c")}));
}

TEST_F(RequestsTest, ReorderedDuplicatesGiveOneRequest) {
  // The first two records both become the list a, b once sorted and without repeats, so they count
  // as one request. The third differs and stays.
  waiting("1.json", record(kNow, {project("b"), project("a")}));
  waiting("2.json", record(kNow, {project("a"), project("b"), project("a")}));
  waiting("3.json", record(kNow, {project("c"), project("a")}));
  auto taken = take();
  ASSERT_EQ(taken.size(), 2u);
  // Held in a set because files may be read in any order, so either request can come first.
  std::set<std::vector<fs::path>> lists = {taken[0].paths, taken[1].paths};
  EXPECT_EQ(lists, (std::set<std::vector<fs::path>>{{project("a"), project("b")}, {project("a"), project("c")}}));
}

TEST_F(RequestsTest, RequestWithNoPathLeftInsideTheRootsIsDropped) {
  tmp.dir("elsewhere");
  // Each path fails in its own way: outside the root, the root itself, and a folder that does not
  // exist.
  waiting("r.json", record(kNow, {tmp / "elsewhere", root, tmp / "code/gone"}));
  EXPECT_TRUE(take().empty());
  EXPECT_TRUE(entry_names(requests_dir()).empty());
}

TEST_F(RequestsTest, WithoutRootsEverythingIsOnlyDeleted) {
  waiting("r.json", record(kNow, {project("a")}));
  EXPECT_TRUE(take_all(data, {}, kNow).empty());
  EXPECT_TRUE(entry_names(requests_dir()).empty());
}

TEST_F(RequestsTest, MissingOrUnlistableFolderGivesNothing) {
  EXPECT_TRUE(take().empty());
  // Written as a file at the place of the folder, with a record that would be good if it were
  // read. It must be neither used nor removed.
  tmp.file("data/requests", record(kNow, {project("a")}));  // a file where the folder should be
  EXPECT_TRUE(take().empty());
  EXPECT_TRUE(fs::is_regular_file(requests_dir()));
}

TEST_F(RequestsTest, MalformedRecordsAreDeletedUnused) {
  // The last record has a fresh time and a path inside the root, so its schema number 2 is the
  // only thing that refuses it.
  const std::vector<std::string> bad = {
      "",
      "not json",
      "[]",
      R"({"schema":1,"at_ms":1,"client":"a","paths":[]})",                          // no reason
      R"({"schema":"1","at_ms":1,"client":"a","paths":[],"reason":""})",            // schema text
      R"({"schema":1,"at_ms":1.5,"client":"a","paths":[],"reason":""})",            // fractional time
      R"({"schema":1,"at_ms":1,"client":"a","paths":[3],"reason":""})",             // path number
      R"({"schema":1,"schema":1,"at_ms":1,"client":"a","paths":[],"reason":""})",  // key twice
      record(kNow, {project("a")}, 2),
  };
  for (std::size_t i = 0; i < bad.size(); ++i) waiting(std::to_string(i) + ".json", bad[i]);
  EXPECT_TRUE(take().empty());
  EXPECT_TRUE(entry_names(requests_dir()).empty());
}

TEST_F(RequestsTest, UnknownKeysAreIgnoredAndNamesAreNotRead) {
  core::Json j = core::parse_strict(record(kNow, {project("a")})).value();
  j["extra"] = {1, 2};
  // The name has a line feed, a byte that is not UTF-8 and no .json ending, yet the record counts:
  // only the content decides.
  waiting("line\nfeed\xff and not json at all", j.dump());
  auto taken = take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].paths, std::vector<fs::path>{project("a")});
}

// Fixed: the reader looked at an entry's metadata and then opened it by name, so a FIFO swapped
// in blocked the watcher for good and a link was followed. Entries that are not regular files
// are never read, only removed.
TEST_F(RequestsTest, EntriesThatAreNotRequestFilesAreDeletedWithoutHanging) {
  // Each trap holds something that would show if it were used: the link leads to a good record for
  // b, the hidden file and the inner file name c, /dev/zero has no end, and opening a FIFO for
  // reading waits for a writer. Only project a may come back.
  auto outside_record = tmp.file("outside.json", record(kNow, {project("b")}));
  waiting("good.json", record(kNow, {project("a")}));
  waiting(".hidden.json", record(kNow, {project("c")}));
  ASSERT_EQ(::mkfifo((requests_dir() / "fifo.json").c_str(), 0600), 0);
  tmp.symlink("data/requests/link.json", outside_record);
  tmp.symlink("data/requests/zero.json", "/dev/zero");
  tmp.dir("data/requests/empty.json");
  tmp.file("data/requests/full.json/inside.json", record(kNow, {project("c")}));

  auto taken = take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].paths, std::vector<fs::path>{project("a")});
  EXPECT_EQ(entry_names(requests_dir()), std::vector<std::string>{});
  // Removing the link must leave its target in place.
  EXPECT_TRUE(fs::exists(outside_record));
}

// Fixed: a folder that was not empty was never removed, so it was listed again at every take.
// It goes with what it holds; what its links and hard links reach outside stays.
TEST_F(RequestsTest, APlantedFolderGoesWithItsContentsAndNothingOutside) {
  const fs::path outside = tmp.dir("outside");
  const fs::path kept = tmp.file("outside/kept.txt", "keep me");
  tmp.file("outside/folder/file.txt", "keep me too");
  tmp.file("data/requests/planted/a/b/c/deep.json", record(kNow, {project("a")}));
  tmp.symlink("data/requests/planted/to-folder", outside / "folder");
  tmp.symlink("data/requests/planted/a/to-file", kept);
  // A hard link shares its content with the file outside, so emptying or overwriting it before
  // removal would destroy kept.txt. Only this name may go.
  tmp.hardlink("data/requests/planted/a/b/hard.txt", kept);
  ASSERT_EQ(::mkfifo((requests_dir() / "planted/a/fifo").c_str(), 0600), 0);
  waiting("good.json", record(kNow, {project("b")}));

  auto taken = take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].paths, std::vector<fs::path>{project("b")});
  EXPECT_EQ(entry_names(requests_dir()), std::vector<std::string>{});
  EXPECT_EQ(testkit::read_file(kept), "keep me");
  EXPECT_EQ(testkit::read_file(outside / "folder/file.txt"), "keep me too");
  EXPECT_EQ(entry_names(outside), (std::vector<std::string>{"folder", "kept.txt"}));
  // The folder is really gone, so a second take finds nothing to work on.
  EXPECT_TRUE(take().empty());
}

// A folder mounted into the requests folder (a bind mount of a folder elsewhere, or another
// volume) is not the program's to empty: it stays whole, and so does a mount inside a planted
// folder, which goes without it only as far as it can.
TEST_F(RequestsTest, MountsInTheRequestsFolderAreLeftWhole) {
  const fs::path elsewhere = tmp.dir("elsewhere");
  tmp.file("elsewhere/precious.txt", "mine");
  const fs::path bound = tmp.dir("data/requests/bound"), tmpfs = tmp.dir("data/requests/planted/tmpfs");
  tmp.file("data/requests/planted/junk.txt", "x");
  // The names are collected inside the function because the mounts exist only in its private
  // namespace; from outside, tmpfs would look empty. A failed mount returns its reason as the
  // text, which then shows up in the comparison below.
  const auto seen = testkit::run_in_private_mounts([&]() -> std::string {
    if (auto why = testkit::bind_mount(elsewhere, bound); !why.empty()) return why;
    if (auto why = testkit::tmpfs_mount(tmpfs); !why.empty()) return why;
    testkit::write_file(tmpfs / "on-tmpfs.txt", "y");
    (void)take();
    std::string out;
    for (const auto& name : entry_names(requests_dir())) out += name + " ";
    for (const auto& name : entry_names(requests_dir() / "planted")) out += "planted/" + name + " ";
    for (const auto& name : entry_names(tmpfs)) out += "tmpfs/" + name + " ";
    return out;
  });
  if (!seen) GTEST_SKIP() << "no private mount namespace here (needs root)";
  // junk.txt is gone, so the planted folder was emptied around the mount. The folder itself
  // remains because the mount point is still inside it.
  EXPECT_EQ(*seen, "bound planted planted/tmpfs tmpfs/on-tmpfs.txt ");
  EXPECT_EQ(testkit::read_file(elsewhere / "precious.txt"), "mine");
}

TEST_F(RequestsTest, FolderRemovedBetweenCallsIsNoFailure) {
  ASSERT_TRUE(submit(data, {root}, "agent", {project("a").native()}, "", kNow));
  fs::remove_all(requests_dir());
  EXPECT_TRUE(take().empty());
  // Submit makes the folder again when it is missing.
  ASSERT_TRUE(submit(data, {root}, "agent", {project("a").native()}, "", kNow));
  EXPECT_EQ(take().size(), 1u);
}

}  // namespace
}  // namespace quorvel::ops::requests
