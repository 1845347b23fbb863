// Looking inside a found folder: the listing's limit, the order of the largest entries, links
// counted as themselves, the watchdog's cut-off on a clock the test moves, the known-path check
// and two looks overlapping.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "quorvel/desktop/app_state.h"
#include "quorvel/desktop/inside.h"
#include "quorvel/desktop/shell/fake_app.h"
#include "testkit.h"

namespace quorvel::desktop::commands {
namespace inside_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Passes a fresh token that nothing here cancels, so an incomplete listing in the tests built on
// this comes from the entry limit or the watchdog's deadline.
ops::TextResult<Inside> look(const fs::path& folder, const InsideSeams& seams = {}) {
  return inside(folder, core::CancellationToken{}, seams);
}

std::vector<std::string> names_of(const Inside& in) {
  std::vector<std::string> out;
  for (const auto& e : in.entries) out.push_back(e.name);
  return out;
}

TEST(Inside, AnEmptyFolderIsCompleteAndEmpty) {
  testkit::TempDir dir;
  auto in = look(dir.path());
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(*in, (Inside{{}, 0, 0, true}));
}

TEST(Inside, TheListingStopsAtItsLimit) {
  testkit::TempDir dir;
  // The bound is inclusive: f0 to f5000 makes 5001 files, one more than the listing takes. The
  // count therefore stops at 5000 and complete turns false, while the entries handed back are cut
  // further, to the 12 largest.
  for (int i = 0; i <= 5000; ++i) dir.file("f" + std::to_string(i));
  auto in = look(dir.path());
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(in->total, 5000u);
  EXPECT_EQ(in->items, 5000u);
  EXPECT_FALSE(in->complete);
  EXPECT_EQ(in->entries.size(), 12u);
}

TEST(Inside, TheLargestComeFirstAndEqualSizesGoByNameBytes) {
  // Fourteen entries compete for twelve places. "big" wins by size, then the equal files fill the
  // other eleven in byte order, so "l" and "m" drop out although "m" was created first.
  testkit::TempDir dir;
  // Thirteen equal files and one folder holding more: "B" sorts before "a" by bytes.
  for (const char* name : {"m", "a", "B", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}) {
    dir.file_of_size(name, 8192);
  }
  dir.file_of_size("big/one", 65536);
  dir.file_of_size("big/two", 65536);
  auto in = look(dir.path());
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(in->total, 14u);
  EXPECT_EQ(in->items, 13u + 3u);  // the folder counts itself and its two files
  EXPECT_TRUE(in->complete);
  EXPECT_EQ(names_of(*in), (std::vector<std::string>{"big", "B", "a", "c", "d", "e", "f", "g", "h", "i", "j", "k"}));
  EXPECT_TRUE(in->entries[0].is_dir);
  EXPECT_FALSE(in->entries[1].is_dir);
  // Equal bytes at both ends of the run of files show that their names alone decided the order.
  EXPECT_EQ(in->entries[1].bytes, in->entries[11].bytes);
}

TEST(Inside, ALinkToALargeFolderCountsAsTheLinkAlone) {
  testkit::TempDir outside;
  // The 4 MiB blob lies far above the 4096-byte bound checked below, so following the link even
  // once would fail the test.
  outside.file_of_size("large/blob", 4 << 20);
  testkit::TempDir dir;
  dir.symlink("link", outside / "large");
  auto in = look(dir.path());
  ASSERT_TRUE(in) << in.error();
  ASSERT_EQ(in->entries.size(), 1u);
  EXPECT_FALSE(in->entries[0].is_dir);
  EXPECT_LT(in->entries[0].bytes, 4096u);
  EXPECT_EQ(in->items, 1u);
  EXPECT_TRUE(in->complete);
}

// A folder of everything but plain folders and files: nothing is opened that could block, no
// link is followed, and a chain deeper than the path limit is measured whole.
TEST(Inside, TheZooIsMeasuredWithoutFollowingOrWaiting) {
  testkit::TempDir dir;
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
  // measuring pass that opened it would hang.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  dir.symlink("dangling", dir / "nowhere");
  dir.symlink("self", dir / "self");
  dir.file_of_size("file", 4096);
  dir.hardlink("again", dir / "file");
  int fd = ::open(dir.dir("deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Each level is made and opened relative to its parent's descriptor, because 2500 nested "/d"
  // parts add 5000 bytes, too long for one path string. Closing the parent at once keeps at most
  // two descriptors open. A failed openat leaves fd negative, which ends the loop and is caught by
  // the check after it.
  for (int i = 0; i < 2500 && fd >= 0; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  ::close(fd);
  auto in = look(dir.path());
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(in->total, 6u);
  EXPECT_TRUE(in->complete);
  // Five entries count one each: the fifo, two links, the file and its hard link. "deep" adds
  // itself and its 2500 nested folders, 2501.
  EXPECT_EQ(in->items, 5u + 2501u);
  EXPECT_EQ(in->entries.at(0).name, "deep");
}

TEST(Inside, ANameThatIsNotUtf8IsShownReplaced) {
  testkit::TempDir dir;
  dir.file(std::string("bad\xff"), "x");
  auto in = look(dir.path());
  ASSERT_TRUE(in) << in.error();
  ASSERT_EQ(in->entries.size(), 1u);
  // The byte 0xFF can't occur in UTF-8. It is shown as one U+FFFD, which takes the three bytes EF
  // BF BD.
  EXPECT_EQ(in->entries[0].name, "bad\xEF\xBF\xBD");
}

TEST(Inside, WhatCantBeListedGivesTheSystemsText) {
  testkit::TempDir dir;
  dir.dir("real");
  dir.symlink("link", dir / "real");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* text;
  };
  // The link points at a real folder and is still refused as not a directory: a link given as the
  // folder itself isn't followed either.
  for (const Case& c : {Case{"missing", "No such file or directory (os error 2)"},
                        Case{"fifo", "Not a directory (os error 20)"},
                        Case{"link", "Not a directory (os error 20)"}}) {
    auto in = look(dir / c.name);
    ASSERT_FALSE(in) << c.name;
    EXPECT_EQ(in.error(), c.text) << c.name;
  }
}

// A clock that stands still at its first reading and then jumps a second on: the watchdog's
// first look already finds its 1 ms deadline passed, before any entry is measured.
InsideSeams passed_at_first_look() {
  // The count sits behind a shared pointer so that copies of the clock go on with one sequence of
  // readings, and it is atomic so that readings from different threads can't both be the first.
  auto calls = std::make_shared<std::atomic<int>>(0);
  InsideSeams seams;
  seams.deadline = 1ms;
  seams.clock = [calls] {
    const auto start = std::chrono::steady_clock::time_point(10s);
    // The first reading gives 10 s and later ones 11 s, so 1000 ms seem to have passed against a
    // deadline of 1 ms.
    return (*calls)++ == 0 ? start : start + 1s;
  };
  return seams;
}

TEST(Inside, TheWatchdogCutsTheMeasuringShort) {
  testkit::TempDir dir;
  for (int i = 0; i < 20; ++i) dir.file_of_size("d" + std::to_string(i) + "/f", 8192);
  auto in = look(dir.path(), passed_at_first_look());
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(in->total, 20u);
  // The listing itself survives the cut-off: the 20 folders are counted as themselves, but none of
  // the 20 files beneath them, and their sizes stay 0. A finished look would count 40 items.
  EXPECT_EQ(in->items, 20u);
  EXPECT_FALSE(in->complete);
  for (const auto& e : in->entries) EXPECT_EQ(e.bytes, 0u) << e.name;
}

TEST(Inside, TheReplyWritesItsKeysInOrder) {
  core::JsonWriter w;
  write_json(w, Inside{{{"a", true, 4096}}, 1, 3, true});
  // Comparing the raw text pins the order of the keys, which a comparison of parsed JSON would let
  // slip.
  EXPECT_EQ(std::move(w).finish().value(),
            R"({"entries":[{"name":"a","is_dir":true,"bytes":4096}],"total":1,"items":3,"complete":true})");
}

class LookInside : public ::testing::Test {
 protected:
  LookInside() {
    auto loaded = AppState::load(adapters::Context::for_home(home_.home()), home_ / "data");
    // EXPECT stands here because the ASSERT macros return from the function, which a constructor
    // doesn't allow.
    EXPECT_TRUE(loaded) << loaded.error();
    state_ = std::shared_ptr<AppState>(std::move(loaded).value());
    artifact_ = home_.dir("code/app/node_modules");
    testkit::write_file(artifact_ / "left-pad/index.js", "x");
  }

  // Stores a last scan with one path in each of four lists. The artifact lies inside the
  // worktree's folder, so a test can tell a path that may be looked into from its parent, which is
  // reported too but refused.
  void keep_report() {
    scan::ScanOutput out;
    scan::ItemEntry item;
    item.path = artifact_;
    out.report.artifacts.push_back(item);
    item.path = home_ / "code/scratch";
    out.report.scratch.push_back(item);
    item.path = home_ / ".old-agent";
    out.report.leftovers.push_back(item);
    scan::WorktreeEntry worktree;
    worktree.path = home_ / "code/app";
    out.report.worktrees.push_back(worktree);
    state_->scan.with([&](auto& kept) { kept = std::move(out); });
  }

  // Blocks the test's thread until the look has ended and passes on its error or its listing, so a
  // refusal and a listing are read the same way.
  ops::TextResult<Inside> run(const fs::path& path, InsideSeams seams = {}) {
    auto outcome = app_.runtime().block_on(look_inside(state_, path, std::move(seams)));
    if (!outcome) return std::move(outcome).error();
    return std::move(outcome).value();
  }

  // Members are destroyed in reverse order, so the temporary home outlives the state and the app
  // that work on it.
  testkit::TempHome home_;
  shell::FakeApp app_{shell::test_config()};
  std::shared_ptr<AppState> state_;
  fs::path artifact_;
};

TEST_F(LookInside, OnlyTheLastScansFoldersAreLookedInto) {
  EXPECT_EQ(run(artifact_).error(), "Unknown path.");  // no scan yet
  keep_report();
  // A reported worktree, a reported leftover, the home and a child of the known artifact are all
  // refused: being in the report isn't enough, and the artifact's path must match exactly, not as
  // a prefix.
  for (const fs::path& p : {home_ / "code/app", home_ / ".old-agent", home_.home(), artifact_ / "left-pad"}) {
    auto in = run(p);
    ASSERT_FALSE(in) << p;
    EXPECT_EQ(in.error(), "Unknown path.") << p;
  }
  auto in = run(artifact_);
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(names_of(*in), std::vector<std::string>{"left-pad"});
  EXPECT_TRUE(in->complete);
}

TEST_F(LookInside, ANewerLookStopsTheOlderOne) {
  keep_report();
  // The older look waits at its watchdog's first reading of the clock until the newer one has
  // started, so it measures only after its token was cancelled.
  std::mutex mutex;
  std::condition_variable changed;
  bool waiting = false;
  bool released = false;
  InsideSeams held;
  held.clock = [&] {
    std::unique_lock lock(mutex);
    // Only the first reading blocks. `waiting` stays true afterwards, so later readings return the
    // real time at once. The wait gives up the mutex, which lets the test's thread see the flag.
    if (!waiting) {
      waiting = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    }
    return std::chrono::steady_clock::now();
  };
  auto older = app_.runtime().spawn(look_inside(state_, artifact_, held));
  {
    std::unique_lock lock(mutex);
    // Without this wait the newer look could start first, and the older one would then be the one
    // to cancel it.
    changed.wait(lock, [&] { return waiting; });
  }
  auto newer = run(artifact_);
  {
    // The flag changes under the mutex; otherwise the notification could fall between the older
    // look's check of the flag and its sleep, and be lost.
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  // The clock refers to locals of this test, so the older look must end before they go. The check
  // of `newer` comes after this, since returning early would leave the older look waiting for
  // good.
  auto old_reply = std::move(older).wait();
  ASSERT_TRUE(old_reply && *old_reply);
  ASSERT_TRUE(newer) << newer.error();
  EXPECT_TRUE(newer->complete);
  EXPECT_GT(newer->entries.at(0).bytes, 0u);
  // A cancelled look still answers without an error: its entry is listed, unmeasured at 0 bytes,
  // and the reply is marked incomplete.
  EXPECT_FALSE((*old_reply)->complete);
  EXPECT_EQ((*old_reply)->entries.at(0).bytes, 0u);
}

}  // namespace inside_test
}  // namespace quorvel::desktop::commands
