// Unpacking an update and putting it in place of the install folder: a good archive lands whole,
// and archives that would write or point outside, or are cut short, change nothing outside the
// new folder and leave the install folder as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "quorvel/core/fd.h"
#include "quorvel/desktop/updater/unpack.h"
#include "testkit.h"
#include "updater/signing.h"

namespace quorvel::desktop::updater {
namespace updater_unpack_test {

namespace fs = std::filesystem;
using testkit::TarEntry;

// Every path below `root`, relative, with a mark for links and their targets.
std::set<std::string> tree_of(const fs::path& root) {
  // A set makes the compare independent of the order in which the folder is read. The iterator
  // doesn't go into folders behind links, so a link shows up as one entry of its own.
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) rel += " -> " + fs::read_symlink(it->path()).string();
    out.insert(rel);
  }
  return out;
}

// Enough for unpack(), but replace_folder() also asks for kStarted, so an install from kProgram
// alone is refused.
const TarEntry kProgram{TarEntry::file, "quorvel-desktop", "#!/bin/sh\nnew\n", 0755};
const TarEntry kStarted{TarEntry::file, "quorvel-desktop-app", "#!/bin/sh\nnew program\n", 0755};

// Every test works below a temporary folder of its own. Archives lie at its top, unpack_into()
// uses `box/out` and installed() builds under `prefix`, so a test can compare one part without
// seeing the others.
class UnpackTest : public ::testing::Test {
 protected:
  // Writes the archive and opens it.
  core::Fd archive(const std::vector<TarEntry>& entries) {
    // The counter gives each archive a new name, so a loop over cases adds exactly one file per
    // pass. The refusal test counts on that.
    const auto path = dir_ / ("a" + std::to_string(count_++) + ".tar.gz");
    testkit::write_tar_gz(path, entries);
    return core::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  }

  // Unpacks into a fresh folder `out` inside a folder of its own, and gives the refusal or "".
  std::string unpack_into(const std::vector<TarEntry>& entries) {
    auto file = archive(entries);
    // `out` sits one level down in `box`, so that something written to "../x" lands in `box`,
    // where the test can still see it.
    core::Fd out(::open(dir_.dir("box/out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // unpack() is handed bare descriptors, while `file` and `out` own them and must live until it
    // returns.
    auto done = unpack(file.get(), out.get());
    return done ? "" : done.error();
  }

  // An install folder holding the old program and a file the update does not have.
  fs::path installed() {
    // The two files tell the outcomes apart: the program's text shows whether it was replaced, and
    // `only-old` shows whether the folder was swapped whole or merged.
    dir_.file("prefix/lib/quorvel/quorvel-desktop", "old");
    dir_.file("prefix/lib/quorvel/only-old", "old");
    return dir_ / "prefix/lib/quorvel";
  }

  testkit::TempDir dir_;
  int count_ = 0;
};

TEST_F(UnpackTest, AGoodArchiveLandsWholeWithItsModesAndLinks) {
  // No entry makes `share/data`, so the file in it needs its parents made. The entry for `share`
  // comes last, when the folder already exists, and its 0750 must still take effect. The symlink
  // `share/data/up` is read from its own folder, where two steps up is still inside, while the
  // hard link's target is named from the top of the archive.
  const auto error = unpack_into({
      {TarEntry::folder, "./", "", 0755},
      kProgram,
      {TarEntry::file, "./quorvel", "cli", 0755},
      {TarEntry::file, "share/data/one.txt", "1", 0600},
      {TarEntry::symlink, "share/current", "data"},
      {TarEntry::symlink, "share/data/up", "../../quorvel"},
      {TarEntry::hardlink, "share/again.txt", "share/data/one.txt"},
      {TarEntry::folder, "share", "", 0750},
  });
  ASSERT_EQ(error, "");
  const auto out = dir_ / "box/out";
  // The "./" entry stands for the folder itself and adds no name, and "./quorvel" lands as plain
  // "quorvel".
  EXPECT_EQ(tree_of(out), (std::set<std::string>{"quorvel-desktop", "quorvel", "share", "share/data",
                                                 "share/data/one.txt", "share/current -> data",
                                                 "share/data/up -> ../../quorvel", "share/again.txt"}));
  EXPECT_EQ(testkit::read_file(out / "quorvel-desktop"), kProgram.data);
  // The mask keeps the nine permission bits and drops the set-id and sticky bits from the compare.
  EXPECT_EQ(fs::status(out / "quorvel").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(out / "share/data/one.txt").permissions() & fs::perms::all, static_cast<fs::perms>(0600));
  EXPECT_EQ(fs::status(out / "share").permissions() & fs::perms::all, static_cast<fs::perms>(0750));
  // True only if both names reach the same inode, so a copy with equal bytes would fail here.
  EXPECT_TRUE(fs::equivalent(out / "share/again.txt", out / "share/data/one.txt"));
}

// Each archive would write, or leave a link pointing, outside the folder it is unpacked into.
TEST_F(UnpackTest, NamesAndLinksLeadingOutAreRefusedAndNothingLandsOutside) {
  // 257 folders and then a file make 258 parts. The reason for this case doesn't repeat the name,
  // unlike the others.
  std::string deep;
  for (int i = 0; i < 257; ++i) deep += "d/";
  deep += "f";
  // "here/.." looks harmless as text, since the two parts cancel out, but `here` is a link to the
  // folder itself, so the step up from it leaves the folder. "l/f" would stay inside, yet a link
  // is not accepted as a folder on the way to a file. The doubled program shows that a later entry
  // can't overwrite an earlier one.
  const std::vector<std::pair<std::vector<TarEntry>, std::string>> cases = {
      {{{TarEntry::file, "../x", "evil"}}, "it holds the name \"../x\""},
      {{{TarEntry::file, "a/../../x", "evil"}}, "it holds the name \"a/../../x\""},
      {{{TarEntry::file, "/tmp/quorvel-evil", "evil"}}, "it holds the name \"/tmp/quorvel-evil\""},
      {{{TarEntry::symlink, "etc", "/etc"}}, "\"etc\" is a link that leads out"},
      {{{TarEntry::symlink, "a/b", "../../x"}}, "\"a/b\" is a link that leads out"},
      {{{TarEntry::symlink, "here", "."}, {TarEntry::symlink, "up", "here/.."}}, "\"up\" is a link that leads out"},
      {{{TarEntry::hardlink, "h", "../x"}}, "\"h\" is a link that leads out"},
      {{{TarEntry::symlink, "l", "."}, {TarEntry::file, "l/f", "x"}}, "\"l/f\": Not a directory (os error 20)"},
      {{{TarEntry::fifo, "pipe", ""}}, "\"pipe\" is neither a folder, a file nor a link"},
      {{kProgram, kProgram}, "\"quorvel-desktop\": File exists (os error 17)"},
      {{{TarEntry::file, deep, "x"}}, "it holds a name nested too deeply"},
  };
  dir_.file("x", "outside");
  for (const auto& [entries, why] : cases) {
    // `box` must be gone before the count, so that `before` holds just `x` and the archives of
    // earlier passes.
    fs::remove_all(dir_ / "box");
    const auto before = tree_of(dir_.path());
    EXPECT_EQ(unpack_into(entries), "the update can't be unpacked: " + why);
    // What was unpacked before the refusal may remain inside `out`, so it is taken away. `box`
    // stays, because a file that escaped by one step would be in it.
    fs::remove_all(dir_ / "box/out");
    auto after = tree_of(dir_.path());
    after.erase("box");
    // In the first pass `before` is {x}, size 1, and `after` is {x, a0.tar.gz}, size 2. A stray
    // `box/x` would make it 3.
    EXPECT_EQ(after.size(), before.size() + 1) << why;  // the archive itself, nothing else
    EXPECT_EQ(testkit::read_file(dir_ / "x"), "outside");
  }
  // The absolute name lies outside the temporary folder, so the counts above can't notice it.
  EXPECT_FALSE(fs::exists("/tmp/quorvel-evil"));
}

TEST_F(UnpackTest, AnArchiveCutShortIsRefused) {
  const auto whole = dir_ / "whole.tar.gz";
  testkit::write_tar_gz(whole, {kProgram, {TarEntry::file, "big", testkit::noise(300000, 2)}});
  // Half of the bytes leaves the gzip stream without its end, where its checksum and length are
  // kept.
  const auto cut = testkit::read_file(whole);
  const auto path = dir_.file("cut.tar.gz", cut.substr(0, cut.size() / 2));
  core::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  core::Fd out(::open(dir_.dir("out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto done = unpack(file.get(), out.get());
  ASSERT_FALSE(done);
  // rfind() from position 0 matches at the very start or not at all. The rest of the message is
  // left open.
  EXPECT_EQ(done.error().rfind("the update can't be unpacked: ", 0), 0u) << done.error();
}

TEST_F(UnpackTest, TheInstallFolderTakesTheArchiveExactlyAndNoSiblingStays) {
  const auto folder = installed();
  ::chmod(folder.c_str(), 0751);
  // The archive has no entry for the folder itself, so the 0751 expected below can't come from it
  // and must be carried over from the old folder.
  auto file = archive({kProgram, kStarted, {TarEntry::file, "quorvel", "cli", 0755}});
  auto done = replace_folder(folder, file.get());
  ASSERT_TRUE(done) << done.error();
  // `only-old` is gone: the old content is replaced, not merged with the new.
  EXPECT_EQ(tree_of(folder), (std::set<std::string>{"quorvel-desktop", "quorvel-desktop-app", "quorvel"}));
  EXPECT_EQ(testkit::read_file(folder / "quorvel-desktop"), kProgram.data);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, static_cast<fs::perms>(0751));
  EXPECT_EQ(tree_of(folder.parent_path()).size(), 4u);  // the folder and its three files
}

TEST_F(UnpackTest, AFailedInstallLeavesTheFolderAsItWasAndNoSibling) {
  const auto folder = installed();
  // Taken from `prefix` rather than the install folder, so that a half-made sibling left in
  // `prefix/lib` would show as well.
  const auto before = tree_of(dir_ / "prefix");
  // A program has to be there as a regular file that can be executed: 0644 is refused, and so is a
  // link, even to an executable in the same archive.
  const std::vector<std::pair<std::vector<TarEntry>, std::string>> cases = {
      {{kProgram, {TarEntry::file, "../escape", "x"}}, "the update can't be unpacked: it holds the name \"../escape\""},
      {{{TarEntry::file, "quorvel", "cli", 0755}}, "the update holds no program quorvel-desktop"},
      {{{TarEntry::file, "quorvel-desktop", "not executable", 0644}}, "the update holds no program quorvel-desktop"},
      {{{TarEntry::symlink, "quorvel-desktop", "quorvel"}, {TarEntry::file, "quorvel", "x", 0755}},
       "the update holds no program quorvel-desktop"},
      // The launcher alone would start nothing after the install.
      {{kProgram, {TarEntry::file, "quorvel", "cli", 0755}}, "the update holds no program quorvel-desktop-app"},
      {{kProgram, {TarEntry::file, "quorvel-desktop-app", "not executable", 0644}},
       "the update holds no program quorvel-desktop-app"},
  };
  for (const auto& [entries, why] : cases) {
    auto file = archive(entries);
    auto done = replace_folder(folder, file.get());
    ASSERT_FALSE(done) << why;
    EXPECT_EQ(done.error(), "cannot install the update: " + why);
    // The same folder serves all cases, so each must leave it whole for the next. tree_of()
    // compares names and not content, hence the read that follows.
    EXPECT_EQ(tree_of(dir_ / "prefix"), before) << why;
    EXPECT_EQ(testkit::read_file(folder / "quorvel-desktop"), "old");
  }
}

TEST_F(UnpackTest, AnInstallFolderThatIsALinkOrMissingIsNotReplaced) {
  const auto folder = installed();
  const auto link = dir_.symlink("prefix/lib/linked", folder);
  // This archive lacks kStarted, yet the answers below speak of the folder, so the folder is
  // judged before the programs are.
  auto file = archive({kProgram});
  EXPECT_EQ(replace_folder(link, file.get()).error(), "cannot install the update: " + link.string() + " is not a folder");
  EXPECT_EQ(replace_folder(dir_ / "prefix/lib/gone", file.get()).error(),
            "cannot install the update: " + (dir_ / "prefix/lib/gone").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(testkit::read_file(folder / "quorvel-desktop"), "old");
}

// Without the right to write beside the install folder nothing can be made, and nothing changes.
TEST_F(UnpackTest, AnInstallPlaceThatCantBeWrittenChangesNothing) {
  const auto folder = installed();
  auto file = archive({kProgram});
  ::chmod(folder.parent_path().c_str(), 0555);
  // A process with CAP_DAC_OVERRIDE, as root normally has, ignores mode bits, and the 0555 on the
  // parent would not stop it.
  const auto answer = testkit::run_without_dac_override([&] {
    auto done = replace_folder(folder, file.get());
    return done ? std::string("installed") : done.error();
  });
  ::chmod(folder.parent_path().c_str(), 0755);
  // The path in the message is the new sibling's, so the failure came while making it, before the
  // install folder was touched. What follows the dash is not compared.
  EXPECT_EQ(answer.rfind("cannot install the update: " + folder.parent_path().string() + "/.quorvel.update-", 0), 0u)
      << answer;
  EXPECT_NE(answer.find("Permission denied (os error 13)"), std::string::npos) << answer;
  EXPECT_EQ(tree_of(folder.parent_path()), (std::set<std::string>{"quorvel", "quorvel/quorvel-desktop", "quorvel/only-old"}));
}

}  // namespace updater_unpack_test
}  // namespace quorvel::desktop::updater
