/*
 * Pins down how file identities, private byte counts and mount roots are told on Linux, using real
 * files where possible and hand-built `stat` records where a real file could not easily show the
 * value. Real entries live in a temporary folder, on a loop-mounted btrfs or in a private mount
 * namespace, and tests whose surroundings are lacking skip instead of failing. Identity tests go
 * through `must_identify`, arithmetic tests through `stat_with` and `Identity::from_metadata`.
 * Tests that measure private bytes of files holding data on disk call `flush` between writing and
 * asking. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <fcntl.h>
#include <unistd.h>
#include <linux/magic.h>

#include <cerrno>
#include <limits>
#include <unordered_set>

#include "loop_mount.h"
#include "mount_namespace.h"
#include "quorvel/core/fs_identity.h"
#include "quorvel/core/json.h"
#include "testkit.h"

using namespace quorvel::core;
using quorvel::testkit::TempDir;
namespace fs = std::filesystem;

namespace fs_identity_test {

// Uses EXPECT, not ASSERT, because a function that returns a value cannot hold a fatal assertion.
// On failure the test is marked failed and goes on with a default `Identity`, so later mismatches
// may only be consequences.
Identity must_identify(const fs::path& p) {
  auto r = fs_identity::identify(p);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : Identity{};
}

// Builds a regular file's record with everything not passed in left at zero, including `st_size`.
// `blocks` counts units of 512 bytes, as `st_blocks` does, whatever the file system's own block
// size.
struct stat stat_with(std::int64_t blocks, std::int64_t mtime_s, std::int64_t ctime_s, long ctime_ns = 0) {
  struct stat st {};
  st.st_mode = S_IFREG | 0644;
  st.st_blocks = blocks;
  st.st_mtim.tv_sec = mtime_s;
  st.st_ctim.tv_sec = ctime_s;
  st.st_ctim.tv_nsec = ctime_ns;
  return st;
}

// Writes the file's data out, so its extents are placed rather than delayed.
void flush(const fs::path& p) {
  // A read-only descriptor is enough for `fsync` on Linux, so the data goes out without the file
  // being opened for writing.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  // A fatal assertion leaves only this helper. The calling test is marked failed but carries on
  // with its next line.
  ASSERT_GE(fd, 0) << p;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace
using namespace fs_identity_test;

TEST(Identify, LinkIsItselfAndFolderIsAnotherFile) {
  TempDir t;
  const auto folder = t.dir("folder");
  const auto link = t.symlink("link", folder);
  const Identity of_link = must_identify(link);
  const Identity of_folder = must_identify(folder);
  EXPECT_EQ(of_link.kind, FileKind::Symlink);
  EXPECT_EQ(of_folder.kind, FileKind::Directory);
  EXPECT_NE(of_link.id, of_folder.id);
  // A trailing slash asks for the folder behind the link.
  EXPECT_EQ(must_identify(link.string() + "/").id, of_folder.id);
}

TEST(Identify, DifferentPathsToOneFolderGiveOneId) {
  TempDir t;
  const auto inner = t.dir("a/b/inner");
  // Only a link in last place is identified as itself; here the link stands in the middle of the
  // path and must be followed.
  t.symlink("via", t / "a/b");
  const FileId id = must_identify(inner).id;
  EXPECT_EQ(must_identify(t / "via/inner").id, id);
  // Joining with `/` does not normalise, so the dots reach the call under test. `b` is a real
  // folder, so `b/..` leads back to `a`.
  EXPECT_EQ(must_identify(t / "a/./b/../b/inner").id, id);
  EXPECT_EQ(must_identify(t.path().string() + "//a/b//inner").id, id);
}

TEST(Identify, KindsSizesAndLinksOfRealEntries) {
  TempDir t;
  const auto file = t.file("f", "hello");
  const auto twin = t.hardlink("twin", file);
  const auto fifo = t / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto empty = t.file("empty");

  const Identity f = must_identify(file);
  EXPECT_EQ(f.kind, FileKind::File);
  EXPECT_EQ(f.size, 5u);
  // The second link was made before `f` was identified, so the count already includes it: `f` plus
  // `twin` gives 2.
  EXPECT_EQ(f.nlink, 2u);
  EXPECT_EQ(must_identify(twin).id, f.id);
  EXPECT_EQ(must_identify(fifo).kind, FileKind::Other);
  const Identity e = must_identify(empty);
  EXPECT_EQ(e.size, 0u);
  EXPECT_EQ(e.allocated, 0u);
  EXPECT_TRUE(e.modified_ms.has_value());
  EXPECT_TRUE(e.ctime_ms.has_value());
}

TEST(Identify, EveryCallReadsTheFileSystemAgain) {
  TempDir t;
  const auto file = t.file("f", "ab");
  EXPECT_EQ(must_identify(file).size, 2u);
  quorvel::testkit::write_file(file, "abcdef");
  EXPECT_EQ(must_identify(file).size, 6u);
}

// The system call stops at a NUL byte, so such a path used to describe the folder before it.
TEST(Identify, PathWithNulIsRefusedNotCutShort) {
  TempDir t;
  // The explicit length 3 keeps the NUL, the slash and the `x`. Without it the literal would end
  // at its first byte and the path would be the plain folder.
  const std::string with_nul = t.path().string() + std::string("\0/x", 3);
  auto cut = fs_identity::identify(with_nul);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind(), Error::Kind::io);
  EXPECT_EQ(cut.error().os_error(), EINVAL);
  // Compares the full text, NUL included, so an error that carried a shortened path would fail
  // here.
  EXPECT_EQ(cut.error().path().native(), with_nul);
}

TEST(Identify, FailureNamesTheCallersPathUnchanged) {
  auto missing = fs_identity::identify("no/such/./thing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Error::Kind::io);
  // `native()` compares the exact characters, whereas comparing `fs::path` values goes by
  // component and would overlook differences such as doubled slashes.
  EXPECT_EQ(missing.error().path().native(), "no/such/./thing");
  EXPECT_EQ(missing.error().message(), "I/O error at no/such/./thing: No such file or directory (os error 2)");

  TempDir t;
  const auto inside = t.file("locked/secret", "x");
  ::chmod((t / "locked").c_str(), 0);
  // A process holding CAP_DAC_OVERRIDE, as root usually does, enters a folder of mode 0
  // regardless, so the refusal can only be seen without it. The outcome is carried out as text and
  // checked after the mode is restored, which leaves the folder usable again for clean-up.
  const std::string seen = quorvel::testkit::run_without_dac_override([&] {
    auto r = fs_identity::identify(inside);
    return r ? std::string("read") : r.error().message();
  });
  ::chmod((t / "locked").c_str(), 0700);
  EXPECT_EQ(seen, "I/O error at " + inside.string() + ": Permission denied (os error 13)");
}

TEST(Identify, ModificationBefore1970IsAbsentOnARealFile) {
  TempDir t;
  const auto file = t.file("old", "x");
  // One day before the epoch. Setting the modification time makes the kernel stamp ctime with the
  // current time, so ctime stays present and `latest_change_ms` has only that to return.
  quorvel::testkit::set_mtime(file, -86400);
  const Identity i = must_identify(file);
  EXPECT_FALSE(i.modified_ms.has_value());
  ASSERT_TRUE(i.ctime_ms.has_value());
  EXPECT_EQ(i.latest_change_ms(), i.ctime_ms);
}

// Allocation is `st_blocks` times 512 and sticks at the largest 64-bit value: (2^55 - 1) * 512 is
// 2^64 - 512 and fits, while 2^55 * 512 is 2^64 and gives `kMax`.
TEST(FromMetadata, AllocatedBytesAndTimes) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* what;
    struct stat st;
    std::uint64_t allocated;
    std::optional<std::int64_t> modified_ms;
    // Unlike the modification time, ctime may be negative: -2 s plus 500,000,000 ns is -1500 ms.
    // It is absent only when the milliseconds overflow, as with max / 100 seconds, which times
    // 1000 is ten times too large. 999,999 ns is short of one millisecond and adds nothing.
    std::optional<std::int64_t> ctime_ms;
  };
  struct stat big_size = stat_with(8, 2, 1);
  // One MiB of length against 8 blocks: the expected 4096 shows that allocation is taken from the
  // blocks and not from the size.
  big_size.st_size = 1 << 20;
  const Case cases[] = {
      {"8 blocks whatever the size", big_size, 4096, 2000, 1000},
      {"largest block count that fits", stat_with((1LL << 55) - 1, 0, 0), ((1ULL << 55) - 1) * 512, 0, 0},
      {"block count that would overflow", stat_with(1LL << 55, 0, 0), kMax, 0, 0},
      {"both times before 1970", stat_with(0, -2, -2, 500'000'000), 0, std::nullopt, -1500},
      {"ctime that does not fit in ms", stat_with(0, 1, std::numeric_limits<std::int64_t>::max() / 100),
       0, 1000, std::nullopt},
      {"ctime nanoseconds truncated", stat_with(0, 3, 3, 999'999), 0, 3000, 3000},
  };
  for (const auto& c : cases) {
    // All rows fail on the same source lines, so the trace is what tells which row it was.
    SCOPED_TRACE(c.what);
    const Identity i = Identity::from_metadata(c.st);
    EXPECT_EQ(i.allocated, c.allocated);
    EXPECT_EQ(i.modified_ms, c.modified_ms);
    EXPECT_EQ(i.ctime_ms, c.ctime_ms);
  }
}

TEST(FromMetadata, KindFromTypeBits) {
  const std::pair<mode_t, FileKind> cases[] = {
      {S_IFREG, FileKind::File},   {S_IFDIR, FileKind::Directory}, {S_IFLNK, FileKind::Symlink},
      {S_IFIFO, FileKind::Other},  {S_IFSOCK, FileKind::Other},    {S_IFCHR, FileKind::Other},
      {S_IFBLK, FileKind::Other},
  };
  for (const auto& [mode, kind] : cases) {
    struct stat st {};
    // Permission bits are mixed in so that the kind has to come from the type bits alone, not from
    // comparing the whole mode.
    st.st_mode = mode | 0755;
    EXPECT_EQ(Identity::from_metadata(st).kind, kind) << std::oct << mode;
  }
}

TEST(LatestChange, LaterOfTheTwoOrTheOnePresent) {
  struct Case {
    std::optional<std::int64_t> modified, ctime, latest;
  };
  // An absent time must not count as zero: with only -1500 present the answer is -1500, where a
  // zero default would win as the later time. With both absent the answer is absent too.
  const Case cases[] = {
      {2000, 1500, 2000},
      {1500, 2000, 2000},
      {1500, 1500, 1500},
      {std::nullopt, 1500, 1500},
      {1500, std::nullopt, 1500},
      {std::nullopt, -1500, -1500},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Identity i;
    i.modified_ms = c.modified;
    i.ctime_ms = c.ctime;
    EXPECT_EQ(i.latest_change_ms(), c.latest);
  }
}

TEST(FileIdJson, WrittenWithSortedKeysAndReadBack) {
  // Initialised as device, then inode. The largest unsigned value lies beyond the signed 64-bit
  // range, so a round trip through a signed integer or a double would not return it.
  const FileId ids[] = {{1, 5}, {0, 0}, {std::numeric_limits<std::uint64_t>::max(), 42}};
  for (const FileId& id : ids) {
    auto text = to_text(file_id_json(id));
    ASSERT_TRUE(text);
    // Comparing the text fixes the key order and the lack of spaces, which reading the value back
    // would not notice.
    EXPECT_EQ(*text, "{\"dev\":" + std::to_string(id.dev) + ",\"ino\":" + std::to_string(id.ino) + "}");
    auto parsed = parse_strict(*text);
    ASSERT_TRUE(parsed);
    auto back = file_id_from_json(*parsed);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, id);
  }
}

TEST(FileIdJson, AcceptedAndRefusedForms) {
  struct Case {
    const char* text;
    std::optional<FileId> id;  // none: refused
    // Accepted rows leave this empty, since it is compared only when `id` is absent.
    const char* message = "";
  };
  // An object is read by member name, in any order and with unknown members ignored; an array is
  // read by position, device first, and must have exactly two elements. So `[1,null]` is refused
  // with a message about `ino`, the second position.
  const Case cases[] = {
      {R"({"ino":5,"dev":1})", FileId{1, 5}},
      {R"({"dev":1,"ino":5,"extra":[true]})", FileId{1, 5}},
      {"[1,5]", FileId{1, 5}},
      {R"({"dev":1})", std::nullopt, "serialization error: missing field `ino`"},
      {R"({"ino":1})", std::nullopt, "serialization error: missing field `dev`"},
      {"[1]", std::nullopt, "serialization error: invalid length 1, expected struct FileId with 2 elements"},
      {"[1,2,3]", std::nullopt, "serialization error: invalid length 3, expected struct FileId with 2 elements"},
      {R"("1:5")", std::nullopt, "serialization error: invalid type: string \"1:5\", expected struct FileId"},
      {"null", std::nullopt, "serialization error: invalid type: null, expected struct FileId"},
      {"7", std::nullopt, "serialization error: invalid type: integer `7`, expected struct FileId"},
      {R"({"dev":-1,"ino":5})", std::nullopt, "serialization error: invalid type: integer `-1`, expected u64 for `dev`"},
      {R"({"dev":1,"ino":5.5})", std::nullopt,
       "serialization error: invalid type: floating point `5.5`, expected u64 for `ino`"},
      {R"({"dev":"1","ino":5})", std::nullopt, "serialization error: invalid type: string \"1\", expected u64 for `dev`"},
      {"[1,null]", std::nullopt, "serialization error: invalid type: null, expected u64 for `ino`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_strict(c.text);
    // Each text in the table is valid JSON, so a refusal below comes from `file_id_from_json` and
    // not from the parser.
    ASSERT_TRUE(parsed);
    auto r = file_id_from_json(*parsed);
    if (c.id) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, *c.id);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
  // A repeated member never reaches the reader: the strict parse refuses it.
  EXPECT_FALSE(parse_strict(R"({"dev":1,"dev":2,"ino":3})"));
}

TEST(FileIdHash, EqualIdsHashAlikeAndDistinctOnesAreKeptApart) {
  // Four entries with one repeated leave three. {1, 2} and {2, 1} hold the same numbers swapped
  // and must remain two members.
  std::unordered_set<FileId> set{{1, 2}, {2, 1}, {1, 2}, {0, 0}};
  EXPECT_EQ(set.size(), 3u);
  EXPECT_EQ(set.count(FileId{2, 1}), 1u);
}

TEST(PrivateSize, AbsentWhereThereIsNoAnswer) {
  TempDir t;
  const auto file = t.file("f", "data");
  const auto link = t.symlink("link", file);
  ::mkfifo((t / "fifo").c_str(), 0600);
  std::string with_nul = file.string();
  // Puts the NUL just before the last character, turning `.../f` into `.../`, NUL, `f`. Cut at the
  // NUL, the path would name the folder instead of the file.
  with_nul.insert(with_nul.size() - 1, 1, '\0');
  // The link points to a regular file with data, so its lack of an answer shows that a link in
  // last place is not followed.
  const fs::path cases[] = {with_nul, t / "missing", link, t.path(), t / "fifo"};
  for (const auto& p : cases) EXPECT_FALSE(fs_identity::private_size(p).has_value()) << p;
}

TEST(PrivateSize, FileSystemWithoutExtentMapGivesAbsent) {
  struct statfs sf {};
  if (::statfs("/dev/shm", &sf) != 0 || sf.f_type != TMPFS_MAGIC) GTEST_SKIP() << "/dev/shm is not tmpfs here";
  // This file lies outside any `TempDir`, so the process id keeps simultaneous runs apart and the
  // test removes it itself, before checking the result.
  const fs::path file = fs::path("/dev/shm") / ("quorvel-private-" + std::to_string(::getpid()));
  quorvel::testkit::write_file(file, "some bytes");
  const auto size = fs_identity::private_size(file);
  fs::remove(file);
  // Absent means that the question could not be answered, which callers must keep apart from 0, a
  // file with no bytes of its own.
  EXPECT_FALSE(size.has_value());
}

TEST(PrivateSize, UnsharedFileIsAllItsOwn) {
  TempDir t;
  // tmpfs keeps no extents (Fedora and Arch mount /tmp so); the btrfs case below still runs.
  struct statfs sf {};
  if (::statfs(t.path().c_str(), &sf) == 0 && sf.f_type == TMPFS_MAGIC)
    GTEST_SKIP() << "the temporary folder is on tmpfs, which has no extent map";
  const auto file = t.file_of_size("f", 1 << 20);
  flush(file);
  const auto size = fs_identity::private_size(file);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(*size, 1u << 20);
  // An empty file still gets an answer, namely 0, because having no extents is not the same as
  // having no extent map.
  EXPECT_EQ(fs_identity::private_size(t.file("empty")), 0u);
}

TEST(PrivateSize, ReflinkedCopiesShareTheirBytes) {
  std::string why;
  auto mount = quorvel::testkit::LoopMount::btrfs(&why);
  if (!mount) GTEST_SKIP() << "cannot loop-mount btrfs: " << why;
  const fs::path original = *mount / "original";
  const fs::path clone = *mount / "clone";
  quorvel::testkit::write_file(original, std::string(1 << 20, 'q'));
  flush(original);
  // Establishes that the whole MiB is private first, so the 0 further down can only come from the
  // cloning.
  ASSERT_EQ(fs_identity::private_size(original), 1u << 20);

  // With `--reflink=always` `cp` fails rather than falling back to copying the data, so exit
  // status 0 means the extents are shared.
  ASSERT_EQ(quorvel::testkit::run_quietly({"cp", "--reflink=always", original.string(), clone.string()}), 0);
  flush(clone);
  // The original was not written to, yet drops from 1 MiB to 0: private size depends on what other
  // files share, not just on the file itself.
  EXPECT_EQ(fs_identity::private_size(original), 0u);
  EXPECT_EQ(fs_identity::private_size(clone), 0u);

  // Writing into the clone gives it a private extent of its own.
  {
    // Opened without O_TRUNC, so the part not overwritten stays shared. Rewriting the first 65,536
    // of 1,048,576 bytes leaves 983,040 shared, and only the 65,536 count as the clone's own.
    const int fd = ::open(clone.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string block(64 << 10, 'z');
    ASSERT_EQ(::pwrite(fd, block.data(), block.size(), 0), static_cast<ssize_t>(block.size()));
    ::fsync(fd);
    ::close(fd);
  }
  EXPECT_EQ(fs_identity::private_size(clone), 64u << 10);
}

// Asked through an open folder, a file answers as it does by path; only btrfs (here) of the file
// systems at hand can share extents, so only there does a walk ask at all.
TEST(PrivateSize, ThroughTheFolderOnlyWhereExtentsCanBeShared) {
  std::string why;
  auto mount = quorvel::testkit::LoopMount::btrfs(&why);
  if (!mount) GTEST_SKIP() << "cannot loop-mount btrfs: " << why;
  quorvel::testkit::write_file(*mount / "original", std::string(1 << 20, 'q'));
  flush(*mount / "original");
  ASSERT_EQ(quorvel::testkit::run_quietly({"cp", "--reflink=always", (*mount / "original").string(),
                                           (*mount / "clone").string()}),
            0);
  quorvel::testkit::write_file(*mount / "own", std::string(8192, 'o'));
  flush(*mount / "clone");
  flush(*mount / "own");
  ::mkfifo((*mount / "fifo").c_str(), 0600);
  fs::create_directories(*mount / "sub");

  const int dir = ::open(mount->mount_point().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  EXPECT_TRUE(fs_identity::may_share_extents(dir));
  // Agreement alone would also hold if both calls gave nothing, which is why fixed values for
  // `clone` and `own` are checked afterwards.
  for (const char* name : {"original", "clone", "own"}) {
    EXPECT_EQ(fs_identity::private_size_at(dir, name), fs_identity::private_size(*mount / name)) << name;
  }
  EXPECT_EQ(fs_identity::private_size_at(dir, "clone"), 0u);
  EXPECT_EQ(fs_identity::private_size_at(dir, "own"), 8192u);
  // The last name would lead to `own`, which has an answer under its plain name. It gets none here
  // because the name must be a single entry of the open folder, not a path.
  for (const char* name : {"fifo", "sub", "missing", "sub/../own"}) {
    EXPECT_FALSE(fs_identity::private_size_at(dir, name).has_value()) << name;
  }
  ::close(dir);

  quorvel::testkit::TempDir t;
  for (const fs::path& where : {t.path(), fs::path("/dev/shm"), fs::path("/proc")}) {
    struct statfs sf {};
    // Places that cannot be queried are passed over, as are btrfs and XFS, since both can share
    // extents and the expected answer of false would not apply.
    if (::statfs(where.c_str(), &sf) != 0 || sf.f_type == BTRFS_SUPER_MAGIC || sf.f_type == XFS_SUPER_MAGIC) continue;
    const int fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << where;
    EXPECT_FALSE(fs_identity::may_share_extents(fd)) << where;
    ::close(fd);
  }
}

// Mount roots are told by the kernel's mount data, not by device: a bind mount of the same file
// system has the parent's device number. Entries are read without following a link.
TEST(IsMountRootAt, TellsMountRootsFromEverythingElse) {
  TempDir t;
  const auto top = t.dir("top");
  // `self` is later bound onto itself, so its device and inode numbers are the same before and
  // after; neither can reveal that it is a mount root.
  for (auto name : {"tmpfs", "bind", "self", "plain"}) t.dir(fs::path("top") / name);
  t.file("top/file", "x");
  t.dir("source/sub");
  // The relative target resolves to `top/tmpfs`, a mount root, yet the expected answer for the
  // link is no.
  t.symlink("top/link-to-mount", "tmpfs");
  struct Case {
    fs::path dir;
    const char* name;
    bool mount_root;
  };
  const Case cases[] = {
      {top, "tmpfs", true},      {top, "bind", true},          {top, "self", true},
      {top, "plain", false},     {top, "file", false},         {top, "link-to-mount", false},
      {top, "missing", false},   {top / "bind", "sub", false}, {top / "tmpfs", "inner", false},
  };
  auto seen = quorvel::testkit::run_in_private_mounts([&] {
    // An empty string means that the mount succeeded. Otherwise the reason is returned as the
    // result, so the final comparison fails and shows it.
    for (auto why : {quorvel::testkit::tmpfs_mount(top / "tmpfs"), quorvel::testkit::bind_mount(t / "source", top / "bind"),
                     quorvel::testkit::bind_mount(top / "self", top / "self")}) {
      if (!why.empty()) return why;
    }
    // Has to come after the mount: a folder made earlier would be hidden beneath the tmpfs.
    fs::create_directory(top / "tmpfs/inner");
    std::string out;
    for (const auto& c : cases) {
      // Opened only once the mounts are in place, so that `top/bind` and `top/tmpfs` lead into the
      // mounted trees and not to the folders they cover.
      const int fd = ::open(c.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      out += std::string(c.name) + "=" + (fs_identity::is_mount_root_at(fd, c.name) ? "yes" : "no") + " ";
      ::close(fd);
    }
    return out;
  });
  if (!seen) GTEST_SKIP() << "no private mount namespace here (needs root)";
  // Built from the same table in the same format, for instance `tmpfs=yes bind=yes self=yes
  // plain=no`, so one mismatch shows the answers for all entries together.
  std::string expected;
  for (const auto& c : cases) expected += std::string(c.name) + "=" + (c.mount_root ? "yes" : "no") + " ";
  EXPECT_EQ(*seen, expected);
}
