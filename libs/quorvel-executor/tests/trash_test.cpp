// Moving folders into the FreeDesktop Trash and back: exclusive names, the .trashinfo records
// other programs read, and a target swapped just before the rename.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "fixture_command.h"
#include "quorvel/core/exec.h"
#include "quorvel/executor/fsops.h"
#include "testkit.h"

namespace quorvel::executor::fsops {
namespace trash_test {

namespace fs = std::filesystem;
using testkit::TempDir;

// A fixed clock reading in milliseconds. The entry names contain it, so the tests can spell names
// out in full, and two folders of one name moved under it collide on purpose.
constexpr std::int64_t kStamp = 1765000000123;

// Uses lstat, so a link yields its own identity and not that of the folder it points to. A failed
// lstat marks the test failed but lets it run on.
core::FileId id_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type, so a private
// folder compares equal to plain 0700.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A missing folder counts as 0 because directory_iterator would throw on it. Tests can therefore
// ask about a Trash folder that may not have been made yet. Direct entries are counted, not what
// lies below them.
std::size_t count(const fs::path& folder) {
  if (!fs::exists(folder)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class TrashTest : public ::testing::Test {
 protected:
  TrashTest() { hooks_.now_ms = [] { return kStamp; }; }

  // Moves are given the files folder alone; the records are expected in the info folder beside it.
  fs::path trash_files() const { return tmp_ / "data/Trash/files"; }
  fs::path trash_info() const { return tmp_ / "data/Trash/info"; }

  // Reads the identity right before the move, so it fits whatever lies at the path now. Tests
  // about a swapped target call move_to_trash themselves with an identity recorded earlier.
  Result<fs::path> trash(const fs::path& folder) { return move_to_trash(folder, id_of(folder), trash_files(), hooks_); }

  TempDir tmp_{"quorvel-trash"};
  // Tests set before_rename or after_rename here to change the disk in the middle of a move. Those
  // lambdas capture the test's locals by reference, so they must not be run after the test body
  // has ended.
  Hooks hooks_;
};

TEST_F(TrashTest, MovesIntoAFreshTrashWithItsRecord) {
  const fs::path item = tmp_.file("work/DerivedData/a.txt", "a").parent_path();
  auto moved = trash(item);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(*moved, trash_files() / "DerivedData (quorvel 1765000000123)");
  EXPECT_EQ(testkit::read_file(*moved / "a.txt"), "a");
  EXPECT_FALSE(fs::exists(item));
  EXPECT_EQ(mode_of(trash_files()), 0700u);
  EXPECT_EQ(mode_of(trash_info()), 0700u);
  // The record's name is the whole entry name plus ".trashinfo"; this shared name is what pairs
  // the two.
  const fs::path info = trash_info() / "DerivedData (quorvel 1765000000123).trashinfo";
  EXPECT_EQ(mode_of(info), 0600u);
  const std::string record = testkit::read_file(info);
  // The path can be compared as it stands because the temporary path holds nothing that the record
  // would percent-encode.
  EXPECT_TRUE(record.starts_with("[Trash Info]\nPath=" + item.native() + "\nDeletionDate=")) << record;
  // Checks the form of the date and not its value, and that the record ends with the newline after
  // it.
  EXPECT_TRUE(std::regex_search(record, std::regex("\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n$")))
      << record;
}

TEST_F(TrashTest, TakenNamesMoveOnToTheNextSuffix) {
  // Two folders of one name in one millisecond; then a third whose plain name only has a record.
  const fs::path first = tmp_.dir("a/cache");
  const fs::path second = tmp_.dir("b/cache");
  const fs::path third = tmp_.dir("c/cache");
  ASSERT_EQ(trash(first).value().filename(), "cache (quorvel 1765000000123)");
  ASSERT_EQ(trash(second).value().filename(), "cache (quorvel 1765000000123-1)");
  // A record without an entry: the name "-2" is free in the files folder, yet it must count as
  // taken, or the other program's record would be overwritten.
  testkit::write_file(trash_info() / "cache (quorvel 1765000000123-2).trashinfo", "someone else's");
  EXPECT_EQ(trash(third).value().filename(), "cache (quorvel 1765000000123-3)");
  EXPECT_EQ(testkit::read_file(trash_info() / "cache (quorvel 1765000000123-2).trashinfo"), "someone else's");
  // Three folders were moved, so there are three entries; the fourth record is the one written by
  // hand.
  EXPECT_EQ(count(trash_files()), 3u);
  EXPECT_EQ(count(trash_info()), 4u);
}

TEST_F(TrashTest, NoFreeNameAfterNinetyNineSuffixes) {
  testkit::write_file(trash_files() / "cache (quorvel 1765000000123)/x", "");
  // With the plain name above, the suffixes 1 to 99 make 100 taken names, so the next attempt
  // would need a suffix beyond the last one allowed.
  for (int n = 1; n <= 99; ++n) tmp_.dir(trash_files() / ("cache (quorvel 1765000000123-" + std::to_string(n) + ")"));
  const fs::path item = tmp_.dir("a/cache");
  auto moved = trash(item);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message(), "no free name in the Trash");
  EXPECT_TRUE(fs::exists(item));
  EXPECT_EQ(count(trash_info()), 0u) << "every record made for a taken name is removed again";
}

TEST_F(TrashTest, ATargetSwappedBeforeTheRenameIsPutBackAndRefused) {
  const fs::path item = tmp_.file("work/build/mine.txt", "mine").parent_path();
  // Recorded before the swap. The hook then puts another folder at the same path, so the path
  // still fits and the identity alone shows that the wrong folder was moved.
  const core::FileId recorded = id_of(item);
  hooks_.before_rename = [&] {
    fs::rename(item, tmp_ / "work/build-elsewhere");
    testkit::write_file(item / "theirs.txt", "theirs");
  };
  auto moved = move_to_trash(item, recorded, trash_files(), hooks_);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), FsError::replaced());
  // The other folder did reach the Trash for a moment; it must be back at the path it was taken
  // from, with its content, and leave neither entry nor record.
  EXPECT_EQ(testkit::read_file(item / "theirs.txt"), "theirs");
  EXPECT_EQ(count(trash_files()), 0u);
  EXPECT_EQ(count(trash_info()), 0u);
}

TEST_F(TrashTest, RefusalsMoveNothing) {
  const fs::path real = tmp_.dir("work/real");
  tmp_.symlink("work/link", real);
  // The identity given is that of the real folder behind the link, and the message shows that the
  // refusal is for the link itself.
  auto via_link = move_to_trash(tmp_ / "work/link", id_of(real), trash_files(), hooks_);
  ASSERT_FALSE(via_link);
  EXPECT_EQ(via_link.error().message(), "the target is a link or not a folder");

  // The second half needs two file systems, told apart by their device numbers. The link case
  // above has run by the time this skips.
  if (!fs::is_directory("/dev/shm") || id_of("/dev/shm").dev == id_of(tmp_.path()).dev) {
    GTEST_SKIP() << "no second volume at /dev/shm";
  }
  const fs::path other_trash = fs::path("/dev/shm") / tmp_.path().filename() / "Trash/files";
  auto elsewhere = move_to_trash(real, id_of(real), other_trash, hooks_);
  // Cleans up before the assertions, since a failed ASSERT returns at once and would leave the
  // folder in /dev/shm, outside the temporary folder.
  fs::remove_all(other_trash.parent_path().parent_path());
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().message(), "the Trash is on another volume; moving would copy the data");
  EXPECT_TRUE(fs::is_directory(real));
}

TEST_F(TrashTest, PutBackRestoresTheFolderAndDropsItsRecord) {
  const fs::path item = tmp_.file("work/cache/a.txt", "a").parent_path();
  const core::FileId recorded = id_of(item);
  const fs::path entry = trash(item).value();
  // A rename within one volume keeps the inode number, so the identity recorded before the first
  // move still fits the entry in the Trash.
  ASSERT_TRUE(move_back(entry, recorded, item));
  EXPECT_EQ(testkit::read_file(item / "a.txt"), "a");
  EXPECT_EQ(count(trash_files()), 0u);
  EXPECT_EQ(count(trash_info()), 0u);
}

TEST_F(TrashTest, PutBackOntoATakenNameMovesNothing) {
  const fs::path item = tmp_.file("work/cache/a.txt", "a").parent_path();
  const core::FileId recorded = id_of(item);
  const fs::path entry = trash(item).value();
  tmp_.file("work/cache/new.txt", "new");
  auto back = move_back(entry, recorded, item);
  ASSERT_FALSE(back);
  // The way back must not replace or merge: the folder now at the old path keeps its one file, and
  // the entry stays in the Trash with its record.
  EXPECT_EQ(back.error(), FsError::io(EEXIST));
  EXPECT_EQ(back.error().message(), "File exists (os error 17)");
  EXPECT_TRUE(fs::exists(entry / "a.txt"));
  EXPECT_EQ(count(trash_info()), 1u);
  EXPECT_EQ(count(item), 1u);
}

TEST_F(TrashTest, PutBackOfASwappedEntryIsUndone) {
  const fs::path item = tmp_.file("work/cache/a.txt", "a").parent_path();
  const core::FileId recorded = id_of(item);
  const fs::path entry = trash(item).value();
  hooks_.before_rename = [&] {
    fs::rename(entry, tmp_ / "stolen");
    testkit::write_file(entry / "planted.txt", "planted");
  };
  auto back = move_back(entry, recorded, item, hooks_);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error(), FsError::replaced());
  // The planted folder was renamed to the old path before its identity was found wrong, so undoing
  // means that path is empty again and the folder is back under the entry's name.
  EXPECT_FALSE(fs::exists(item));
  EXPECT_EQ(testkit::read_file(entry / "planted.txt"), "planted");
}

// A Trash whose new entry could not be examined after the rename (here its folder lost its
// search permission) was reported as a move that changed nothing, and the entry lost its record.
TEST_F(TrashTest, AMoveThatCannotBeReadBackIsNotNothing) {
  const fs::path item = tmp_.file("work/build/a.txt", "a").parent_path();
  const core::FileId recorded = id_of(item);
  // A process with the DAC override capability, such as root, ignores mode bits, and the chmod
  // below would then have no effect. The outcome comes back as text: the number of the error kind,
  // then its message.
  const std::string seen = testkit::run_without_dac_override([&] {
    hooks_.after_rename = [&] { ::chmod(trash_files().c_str(), 0); };
    auto moved = move_to_trash(item, recorded, trash_files(), hooks_);
    ::chmod(trash_files().c_str(), 0700);
    if (moved) return std::string("moved");
    return std::to_string(static_cast<int>(moved.error().kind())) + " " + moved.error().message();
  });
  const fs::path entry = trash_files() / "build (quorvel 1765000000123)";
  EXPECT_EQ(seen, std::to_string(static_cast<int>(FsError::Kind::Unconfirmed)) + " moved to " + entry.string() +
                      ", but it could not be read back there: Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(item));
  EXPECT_EQ(testkit::read_file(entry / "a.txt"), "a");
  EXPECT_EQ(count(trash_info()), 1u) << "the entry keeps its record";

  // The same for the way back.
  hooks_.after_rename = [&] { fs::rename(item, tmp_ / "work/taken-away"); };
  auto back = move_back(entry, recorded, item, hooks_);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().kind(), FsError::Kind::Unconfirmed);
  EXPECT_EQ(back.error().moved_to(), item);
  EXPECT_EQ(count(trash_info()), 1u);
}

// Another program that reads the Trash must name where each entry came from.
TEST_F(TrashTest, TrashListNamesTheOriginalPaths) {
  if (::access("/usr/bin/trash-list", X_OK) != 0) GTEST_SKIP() << "trash-cli is not installed";
  hooks_.now_ms = {};
  // Blanks, a percent sign and bytes that are not valid UTF-8: three kinds of name that would come
  // back wrong if the record held them unencoded or decoded them twice.
  const std::string names[] = {"with blanks here", "100% done", std::string("bytes-\xff\xfe-x")};
  for (const auto& name : names) ASSERT_TRUE(trash(tmp_.dir(fs::path("work") / name)));
  // XDG_DATA_HOME leads the program to the Trash under the temporary folder, so it does not list
  // the real one of whoever runs the test.
  auto out = testkit::run_fixture(core::CommandSpec("/usr/bin/trash-list")
                                      .env("XDG_DATA_HOME", (tmp_ / "data").native())
                                      .env("HOME", tmp_.path().native()));
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->succeeded()) << out->stderr;
  // The newline in the search text makes sure the listed path ends there and is not just the start
  // of a longer one.
  for (const auto& name : {"with blanks here", "100% done"}) {
    EXPECT_NE(out->stdout.find((tmp_ / "work" / name).native() + "\n"), std::string::npos) << out->stdout;
  }
  // The record keeps the exact bytes; trash-list shows the undecodable ones as U+FFFD.
  bool encoded = false;
  // Directory order is unspecified, so the matches are gathered over the records instead of
  // picking one by position.
  for (const auto& info : fs::directory_iterator(trash_info())) {
    encoded |= testkit::read_file(info.path()).find("/work/bytes-%FF%FE-x\n") != std::string::npos;
  }
  EXPECT_TRUE(encoded);
  EXPECT_NE(out->stdout.find("/work/100% done\n"), std::string::npos);
  // The middle of this name is shown altered, so the parts before and after the undecodable bytes
  // are looked for separately.
  EXPECT_NE(out->stdout.find((tmp_ / "work/bytes-").native()), std::string::npos) << out->stdout;
  EXPECT_NE(out->stdout.find("-x\n"), std::string::npos) << out->stdout;
}

}  // namespace
}  // namespace quorvel::executor::fsops
