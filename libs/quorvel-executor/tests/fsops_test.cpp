// Opening against a recorded identity and deleting trees through descriptors, on real trees
// with hooks that change the tree while the deletion runs.

#include "quorvel/executor/fsops.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mount_namespace.h"
#include "testkit.h"

namespace quorvel::executor::fsops {
namespace fsops_test {

namespace fs = std::filesystem;
using testkit::TempDir;

// Uses lstat, so a link yields its own identity and not that of the folder it points at. A failed
// lstat marks the test as failed but carries on with the zeroed struct, giving {0, 0}.
core::FileId id_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Space taken on disk, not file length: st_blocks counts units of 512 bytes whatever block size
// the file system uses. The file must still exist, so tests add up their expected totals before
// they delete.
std::uint64_t allocated(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Each test gets a fresh temporary folder, an empty target and a canary file. Tests fill the
// target, usually install a hook or take an identity, run the deletion, then compare the report
// with what is left on disk.
class FsopsTest : public ::testing::Test {
 protected:
  // A tree below "target" and a canary folder beside it that no deletion may touch.
  fs::path target() const { return tmp_ / "target"; }
  fs::path canary() const { return tmp_ / "canary"; }

  void SetUp() override {
    tmp_.file("canary/keep.txt", "keep");
    tmp_.dir("target");
  }

  // Reads the identity immediately before the call, so it matches unless a hook changes the tree
  // during the run. Tests that need an outdated identity, a link as target or their own token call
  // remove_tree directly.
  Result<RemoveReport> remove(const Hooks& hooks = no_hooks()) {
    return remove_tree(target(), id_of(target()), core::CancellationToken(), hooks);
  }

  bool canary_intact() const { return testkit::read_file(canary() / "keep.txt") == "keep"; }

  TempDir tmp_{"quorvel-fsops"};
};

TEST_F(FsopsTest, OpenVerifiedRefusesWhatIsNotTheRecordedFolder) {
  // Taken before the link is created, so the link case below carries the identity of the very
  // folder the link leads to.
  const core::FileId recorded = id_of(target());
  tmp_.symlink("link-to-target", target());
  tmp_.file("plain", "x");
  // A blocking read-only open of a FIFO waits for a writer, so an implementation that opened it
  // that way would hang here and not return an error.
  ASSERT_EQ(::mkfifo((tmp_ / "fifo").c_str(), 0600), 0);
  tmp_.dir("recreated");
  const core::FileId old_recreated = id_of(tmp_ / "recreated");
  // The old folder stays, under another name, so the new one can't be given its inode number.
  fs::rename(tmp_ / "recreated", tmp_ / "recreated-old");
  tmp_.dir("recreated");

  // The plain file, FIFO and device cases pass their own correct identity, so only their type can
  // get them refused. "/" and "target/.." are real folders with a different identity, yet they
  // expect the "link or not a folder" text, not the "replaced" one. The explicit length 8 keeps
  // the NUL and the "b" after it in the path.
  struct Case {
    fs::path path;
    core::FileId id;
    std::string message;
  } cases[] = {
      {tmp_ / "link-to-target", recorded, "the target is a link or not a folder"},
      {tmp_ / "plain", id_of(tmp_ / "plain"), "the target is a link or not a folder"},
      {tmp_ / "fifo", id_of(tmp_ / "fifo"), "the target is a link or not a folder"},
      {"/dev/zero", id_of("/dev/zero"), "the target is a link or not a folder"},
      {"/", recorded, "the target is a link or not a folder"},
      {tmp_ / "target" / "..", recorded, "the target is a link or not a folder"},
      {tmp_ / "recreated", old_recreated, "the folder was replaced since it was checked"},
      {tmp_ / "missing" / "x", recorded, "No such file or directory (os error 2)"},
      {fs::path(std::string("/tmp/a\0b", 8)), recorded, "path contains NUL"},
  };
  for (const auto& c : cases) {
    auto opened = open_verified(c.path, c.id);
    ASSERT_FALSE(opened) << c.path;
    EXPECT_EQ(opened.error().message(), c.message) << c.path;
  }
  // The slash is appended to the raw string; std::filesystem would report an empty filename for
  // such a path, while the opened result must still carry "target" as its name.
  auto with_slash = open_verified(target().native() + "/", recorded);
  ASSERT_TRUE(with_slash);
  EXPECT_EQ(with_slash->name, "target");
}

TEST_F(FsopsTest, RemovesATreeCountingOnlyBytesItFrees) {
  const fs::path a = tmp_.file_of_size("target/a.bin", 64 * 1024);
  tmp_.file_of_size("target/sub/deeper/b.bin", 8192);
  // Both links must go as entries in their own right: one leads out to the canary, the other leads
  // nowhere, so following either would damage the canary or fail.
  tmp_.symlink("target/sub/to-canary", canary());
  tmp_.symlink("target/dangling", tmp_ / "nowhere");
  ASSERT_EQ(::mkfifo((target() / "sub/fifo").c_str(), 0600), 0);
  // One link of this file stays outside the tree, so deleting the inner one frees nothing.
  tmp_.file_of_size("canary/shared.bin", 32 * 1024);
  tmp_.hardlink("target/sub/shared.bin", canary() / "shared.bin");
  // Only the two singly linked regular files are summed. The shared file is left out because its
  // blocks survive through the canary name, and the blocks of folders are not part of the expected
  // figure either.
  const std::uint64_t expected = allocated(a) + allocated(target() / "sub/deeper/b.bin");

  auto report = remove();
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_TRUE(report->failures.empty());
  EXPECT_TRUE(report->root_removed);
  EXPECT_FALSE(report->cancelled);
  // a, dangling, sub, to-canary, fifo, shared, deeper, b, and the top folder.
  EXPECT_EQ(report->removed_entries, 9u);
  EXPECT_EQ(report->freed_bytes, expected);
  // symlink_status does not follow links, so even a dangling link left at the target path would
  // count as existing and fail the check.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target())));
  EXPECT_TRUE(canary_intact());
  EXPECT_EQ(fs::file_size(canary() / "shared.bin"), 32u * 1024);
}

TEST_F(FsopsTest, OddNamesAndEntriesGoneMidRunAreNoFailures) {
  tmp_.file("target/line\nfeed/inner", "x");
  // The bytes 0xff 0xfe are not valid UTF-8; a walk that converted names to text on the way could
  // no longer find this entry.
  tmp_.file("target/bytes-\xff\xfe", "x");
  tmp_.file("target/vanishing/a", "x");
  tmp_.file("target/vanishing/b", "x");
  Hooks hooks;
  hooks.before_entry = [&](const fs::path& entry) {
    // Another remover takes the folder's other file first.
    if (entry.parent_path() == target() / "vanishing") {
      // The hook may run again for the second name after the walk has deleted the first. That is
      // harmless, as fs::remove returns false for an absent file and does not throw.
      fs::remove(target() / "vanishing" / (entry.filename() == "a" ? "b" : "a"));
    }
  };
  auto report = remove(hooks);
  ASSERT_TRUE(report);
  // Seven entries existed at the start, counting the top folder. The one the hook took is neither
  // a failure nor a removal, which leaves six.
  EXPECT_TRUE(report->failures.empty());
  EXPECT_TRUE(report->root_removed);
  // line feed folder, its file, the odd bytes, the vanishing folder, one of its files, the top.
  EXPECT_EQ(report->removed_entries, 6u);
}

TEST_F(FsopsTest, ALinkAtTheTargetIsRefusedEvenWhenItPointsAtTheRecordedFolder) {
  tmp_.file("real/inside.txt", "x");
  const core::FileId recorded = id_of(tmp_ / "real");
  tmp_.symlink("via-link", tmp_ / "real");
  // Called directly because remove() would record the link's own identity. With the real folder's
  // identity, following the link would pass the identity check, so the link itself has to be what
  // is refused.
  auto report = remove_tree(tmp_ / "via-link", recorded, core::CancellationToken());
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), FsError::link_or_not_folder());
  EXPECT_TRUE(fs::exists(tmp_ / "real/inside.txt"));
}

TEST_F(FsopsTest, AFolderRecreatedAtThePathIsNotTouched) {
  const core::FileId recorded = id_of(target());
  // The old folder stays, under another name, so the new one can't be given its inode number.
  fs::rename(target(), tmp_ / "target-old");
  // Creates a new target folder along with the file. Its identity differs from the recorded one
  // because the renamed original still holds its inode.
  tmp_.file("target/new.txt", "new");
  auto report = remove_tree(target(), recorded, core::CancellationToken());
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), FsError::replaced());
  EXPECT_TRUE(fs::exists(target() / "new.txt"));
}

TEST_F(FsopsTest, ASubfolderSwappedForALinkMidDeletionLeavesTheCanaryAlone) {
  for (int i = 0; i < 5; ++i) tmp_.file("target/a/f" + std::to_string(i), "x");
  tmp_.file("target/a/b/inner.txt", "x");
  Hooks hooks;
  bool swapped = false;
  hooks.before_entry = [&](const fs::path& entry) {
    // Swapped after the listing named it and just before it is handled.
    if (swapped || entry != target() / "a/b") return;
    // The real folder is moved out with its file inside, so the last check can tell whether the
    // walk went on to delete it under its new place.
    fs::rename(target() / "a/b", tmp_ / "b-moved");
    fs::create_directory_symlink(canary(), target() / "a/b");
    swapped = true;
  };
  auto report = remove(hooks);
  ASSERT_TRUE(report);
  // Without this the test could pass with the hook never having matched "a/b", proving nothing
  // about the swap.
  ASSERT_TRUE(swapped);
  // The link is deleted as a link; nothing behind it is entered.
  EXPECT_TRUE(report->failures.empty());
  EXPECT_TRUE(report->root_removed);
  EXPECT_TRUE(canary_intact());
  EXPECT_TRUE(fs::exists(tmp_ / "b-moved/inner.txt"));
}

TEST_F(FsopsTest, AFolderMovedAwayMidWalkIsFollowedByDescriptorNotByName) {
  tmp_.file("target/a/b/f1", "x");
  tmp_.file("target/a/b/f2", "x");
  Hooks hooks;
  bool swapped = false;
  hooks.before_entry = [&](const fs::path& entry) {
    // Matches the first of f1 and f2 to be handled. By then the walk is already inside "a/b", so
    // the rename above it pulls away both levels that are in progress.
    if (swapped || entry.parent_path() != target() / "a/b") return;
    // The folder being walked goes elsewhere; a link to the canary takes its name.
    fs::rename(target() / "a", tmp_ / "a-moved");
    fs::create_directory_symlink(canary(), target() / "a");
    swapped = true;
  };
  auto report = remove(hooks);
  ASSERT_TRUE(report);
  ASSERT_TRUE(swapped);
  // A walk that looked names up again from the top would now pass through the link at "a" into the
  // canary.
  EXPECT_TRUE(canary_intact());
  // The walk emptied the moved folder through its descriptors, then found a link at "a".
  EXPECT_TRUE(fs::is_empty(tmp_ / "a-moved"));
  ASSERT_EQ(report->failures.size(), 1u);
  EXPECT_EQ(report->failures[0].first, target() / "a");
  // Removing "a" as a folder meets the link that took its name, which gives ENOTDIR, 20 on Linux.
  // The link stays, so the target is not empty and the top folder is kept too.
  EXPECT_EQ(report->failures[0].second, "Not a directory (os error 20)");
  EXPECT_FALSE(report->root_removed);
}

TEST_F(FsopsTest, TopFolderReplacedAfterItsContentsWentIsAFailureNotNothingChanged) {
  tmp_.file("target/one", "1");
  tmp_.file("target/two", "2");
  Hooks hooks;
  int seen = 0;
  hooks.before_entry = [&](const fs::path&) {
    // Acts on the second of the two files, when one is already deleted. The second is still
    // removed from the moved folder, hence two removed entries below.
    if (++seen != 2) return;
    fs::rename(target(), tmp_ / "target-moved");
    tmp_.file("target/newer.txt", "someone else's");
  };
  auto report = remove(hooks);
  // Refusal before any deletion comes back as an error, as in the test of a recreated folder. Once
  // files are gone the call must succeed and put the replacement among the failures, or the caller
  // would lose the count.
  ASSERT_TRUE(report) << "deleted files must be reported, never 'nothing was changed'";
  EXPECT_EQ(report->removed_entries, 2u);
  EXPECT_FALSE(report->root_removed);
  ASSERT_EQ(report->failures.size(), 1u);
  EXPECT_EQ(report->failures[0].first, target());
  EXPECT_EQ(report->failures[0].second, "the folder was replaced since it was checked");
  EXPECT_EQ(testkit::read_file(target() / "newer.txt"), "someone else's");
}

TEST_F(FsopsTest, CancellingAfterNEntriesKeepsTheRestAndTheTopFolder) {
  for (int i = 0; i < 10; ++i) tmp_.file("target/f" + std::to_string(i), "x");
  core::CancellationToken token;
  Hooks hooks;
  int seen = 0;
  hooks.before_entry = [&](const fs::path&) {
    // The token is cancelled just before the fourth entry is handled. That entry is still deleted
    // and the walk stops before the fifth, so 4 of 10 files go and 6 remain.
    if (++seen == 4) token.cancel();
  };
  auto report = remove_tree(target(), id_of(target()), token, hooks);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->cancelled);
  EXPECT_EQ(report->removed_entries, 4u);
  EXPECT_FALSE(report->root_removed);
  EXPECT_EQ(std::distance(fs::directory_iterator(target()), fs::directory_iterator()), 6);
}

TEST_F(FsopsTest, AChainDeeperThanTheLimitStopsAtTheLimitAndKeepsEverythingAbove) {
  // Built through descriptors: 600 levels exceed what a path may spell out.
  int fd = ::open(target().c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 600; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0700), 0);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    // The parent is closed once its child is open, so building the chain holds no more than two
    // descriptors at a time.
    fd = next;
  }
  ::close(fd);
  auto report = remove();
  ASSERT_TRUE(report);
  // The folders above the limit cannot be removed because each still holds the next one, but they
  // are not reported separately: one cause gives one failure.
  ASSERT_EQ(report->failures.size(), 1u);
  EXPECT_EQ(report->failures[0].second, "nested too deeply");
  // The 513th "d" is met while listing the folder at depth 512.
  EXPECT_EQ(std::count(report->failures[0].first.begin(), report->failures[0].first.end(), fs::path("d")), 513);
  // The chain has no side branches, so every folder on it contains the part that was refused and
  // nothing at all can be deleted.
  EXPECT_EQ(report->removed_entries, 0u);
  EXPECT_TRUE(fs::exists(target() / "d"));
}

TEST_F(FsopsTest, MountsInsideAreLeftInPlaceWithEverythingAboveThem) {
  tmp_.file("target/plain.txt", "x");
  tmp_.dir("target/mnt/tmpfs");
  tmp_.dir("target/other/bind");
  // The callback returns its findings as one string, and the expectations run on that string
  // afterwards. A mount error is returned the same way, so it shows up in the failure output of
  // the checks below.
  auto result = testkit::run_in_private_mounts([&]() -> std::string {
    if (auto e = testkit::tmpfs_mount(target() / "mnt/tmpfs"); !e.empty()) return e;
    testkit::write_file(target() / "mnt/tmpfs/on-tmpfs.txt", "t");
    // A bind mount keeps the device number of the file system it shows.
    if (auto e = testkit::bind_mount(canary(), target() / "other/bind"); !e.empty()) return e;
    auto report = remove();
    if (!report) return report.error().message();
    std::string out;
    // Paths relative to the target keep the temporary folder's name out of the string being
    // compared.
    for (const auto& m : report->skipped_mounts) out += m.lexically_relative(target()).native() + ";";
    out += report->root_removed ? "root removed;" : "root kept;";
    out += std::to_string(report->failures.size()) + " failures;";
    out += fs::exists(target() / "plain.txt") ? "plain kept;" : "plain gone;";
    out += fs::exists(target() / "mnt/tmpfs/on-tmpfs.txt") ? "tmpfs intact;" : "tmpfs touched;";
    out += canary_intact() ? "canary intact" : "canary touched";
    return out;
  });
  // An empty result means the private namespace could not be set up, so the test is skipped and
  // not failed.
  if (!result) GTEST_SKIP() << "needs a private mount namespace (root)";
  // Listing order decides which mount comes first; both must be there.
  EXPECT_NE(result->find("mnt/tmpfs;"), std::string::npos) << *result;
  EXPECT_NE(result->find("other/bind;"), std::string::npos) << *result;
  // A mount left in place is listed as skipped and not as a failure, so the failure count is 0
  // although the root is kept. The plain file beside the mounts still goes.
  EXPECT_NE(result->find("root kept;0 failures;plain gone;tmpfs intact;canary intact"), std::string::npos) << *result;
}

TEST_F(FsopsTest, AnUnreadableFolderStaysWithEverythingAboveIt) {
  tmp_.file("target/locked/secret.txt", "x");
  tmp_.file("target/free.txt", "x");
  ::chmod((target() / "locked").c_str(), 0);
  // A process with CAP_DAC_OVERRIDE, such as root, can read a folder of mode 0, so the deletion
  // has to run without it for the refusal to occur.
  const std::string result = testkit::run_without_dac_override([&] {
    auto report = remove();
    if (!report) return report.error().message();
    std::string out;
    for (const auto& [path, text] : report->failures) out += path.filename().native() + ": " + text + ";";
    return out + (report->root_removed ? "root removed" : "root kept");
  });
  ::chmod((target() / "locked").c_str(), 0700);
  // Only the locked folder is named; the top folder, kept because of it, adds no failure of its
  // own. The mode was restored first so that the file inside can be looked up again.
  EXPECT_EQ(result, "locked: Permission denied (os error 13);root kept");
  EXPECT_TRUE(fs::exists(target() / "locked/secret.txt"));
}

TEST(RemoveReportJson, KeysInOrderWithPairsOfPathAndText) {
  RemoveReport report;
  report.freed_bytes = 4096;
  report.removed_entries = 3;
  report.failures = {{"/t/a", "nested too deeply"}};
  report.skipped_mounts = {"/t/m"};
  report.cancelled = true;
  core::JsonWriter w;
  write_json(w, report);
  // finish() is called on an rvalue and uses up the writer, so the second report gets a writer of
  // its own.
  EXPECT_EQ(std::move(w).finish().value(),
            R"({"freed_bytes":4096,"removed_entries":3,"failures":[["/t/a","nested too deeply"]],)"
            R"("skipped_mounts":["/t/m"],"root_removed":false,"cancelled":true})");

  RemoveReport bad;
  // A lone 0xff byte is not valid UTF-8 and cannot stand in a JSON string. The error surfaces at
  // finish(), not at write_json().
  bad.skipped_mounts = {fs::path("/t/\xff")};
  core::JsonWriter w2;
  write_json(w2, bad);
  EXPECT_FALSE(std::move(w2).finish());
}

// Entries (files, links, folders) at and below `root`, the root not included.
std::uint64_t entries_below(const fs::path& root) {
  std::uint64_t n = 0;
  // The iterator does not follow links to folders by default, so a link to the canary counts as
  // one entry and the canary's files are not counted.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) ++n;
  return n;
}

// Many sibling folders are emptied side by side; the joined report must read as one walk's.
TEST_F(FsopsTest, SiblingFoldersEmptiedTogetherAddUpToOneReport) {
  std::uint64_t expected = 0;
  for (int d = 0; d < 12; ++d) {
    const std::string folder = "target/d" + std::to_string(d);
    for (int f = 0; f < 5; ++f) {
      expected += allocated(tmp_.file_of_size(folder + "/f" + std::to_string(f), 4096 * (f + 1)));
    }
    expected += allocated(tmp_.file_of_size(folder + "/inner/deep/g", 8192));
    tmp_.symlink(folder + "/to-canary", canary());
  }
  expected += allocated(tmp_.file_of_size("target/top.bin", 16384));
  // Linked from outside as well: deleting the inner name frees nothing.
  tmp_.file_of_size("canary/shared.bin", 32 * 1024);
  tmp_.hardlink("target/d3/shared.bin", canary() / "shared.bin");
  // Each of the 12 folders gives 10 entries: itself, five files, inner, deep, g and the link. With
  // top.bin and the hard link that makes 122, and the top folder brings the removed count to 123.
  const std::uint64_t entries = entries_below(target());

  auto report = remove();
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_TRUE(report->failures.empty());
  EXPECT_TRUE(report->failure_errors.empty());
  EXPECT_TRUE(report->root_removed);
  EXPECT_FALSE(report->cancelled);
  EXPECT_EQ(report->removed_entries, entries + 1);
  EXPECT_EQ(report->freed_bytes, expected);
  EXPECT_FALSE(fs::exists(fs::symlink_status(target())));
  EXPECT_TRUE(canary_intact());
  EXPECT_EQ(fs::file_size(canary() / "shared.bin"), 32u * 1024);
}

TEST_F(FsopsTest, SiblingFoldersThatFailOrAreCancelledAreEachReportedOnce) {
  for (int d = 0; d < 10; ++d) {
    for (int f = 0; f < 20; ++f) tmp_.file("target/d" + std::to_string(d) + "/f" + std::to_string(f), "x");
  }
  ::chmod((target() / "d2").c_str(), 0);
  ::chmod((target() / "d7").c_str(), 0);
  const std::string failed = testkit::run_without_dac_override([&] {
    auto report = remove();
    if (!report) return report.error().message();
    std::vector<std::string> names;
    for (const auto& [path, text] : report->failures) names.push_back(path.filename().native() + ": " + text);
    // Folders emptied side by side can fail in either order, so the lines are sorted before they
    // are compared.
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += n + ";";
    out += std::to_string(report->failure_errors.size()) + " errors;";
    out += std::to_string(report->removed_entries) + " removed;";
    return out + (report->root_removed ? "root removed" : "root kept");
  });
  ::chmod((target() / "d2").c_str(), 0700);
  ::chmod((target() / "d7").c_str(), 0700);
  // Eight folders of twenty files went; the two locked ones stay whole, and so the top.
  EXPECT_EQ(failed,
            "d2: Permission denied (os error 13);d7: Permission denied (os error 13);2 errors;168 removed;root kept");
  // The two locked folders and their 40 files. Counting has to wait until the modes are restored,
  // since the iterator would throw on a folder it may not read.
  EXPECT_EQ(entries_below(target()), 2u + 40u);

  // Cancelled part way through the side-by-side walk: what the report counts is what went.
  for (int d = 0; d < 10; ++d) {
    for (int f = 0; f < 20; ++f) tmp_.file("target/d" + std::to_string(d) + "/f" + std::to_string(f), "x");
  }
  // The loop above fills all ten folders again, so this is 10 folders plus 200 files, 210 entries.
  const std::uint64_t before = entries_below(target());
  core::CancellationToken token;
  Hooks hooks;
  int seen = 0;
  hooks.before_entry = [&](const fs::path&) {
    if (++seen == 50) token.cancel();
  };
  auto report = remove_tree(target(), id_of(target()), token, hooks);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->cancelled);
  EXPECT_FALSE(report->root_removed);
  EXPECT_TRUE(report->failures.empty());
  EXPECT_GT(report->removed_entries, 0u);
  // The exact number is left open, as entries already under way in other folders may still finish
  // after the cancel. Whatever it is must match the disk: if 160 of the 210 were left, the report
  // would have to say 50.
  EXPECT_EQ(report->removed_entries, before - entries_below(target()));
}

TEST(VolumeSpace, ReadsTheVolumeOrNothing) {
  TempDir tmp;
  auto space = volume_space(tmp.path());
  ASSERT_TRUE(space);
  EXPECT_GT(space->second, 0u);
  // The first value of the pair may not exceed the second, and the second must be above zero.
  EXPECT_LE(space->first, space->second);
  EXPECT_TRUE(free_bytes(tmp.path()));
  EXPECT_FALSE(volume_space(tmp / "missing"));
  // The length 6 keeps the NUL and the "x". Cut off at the NUL the path would read "/tmp", which
  // normally exists, so a lookup that ignored the rest would wrongly succeed.
  EXPECT_FALSE(free_bytes(fs::path(std::string("/tmp\0x", 6))));
}

}  // namespace
}  // namespace quorvel::executor::fsops
