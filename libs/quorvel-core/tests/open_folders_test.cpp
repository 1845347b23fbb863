#include "../src/open_folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testkit.h"

using namespace quorvel::core;
using namespace quorvel::testkit;

namespace open_folders_test {

FileId id_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Opens `name` below `parent` the way a walk does: announced first, then opened.
walk::Opened child(walk::OpenFolders& folders, const walk::FolderPtr& parent, const std::string& name,
                   std::optional<FileId> expect = std::nullopt) {
  walk::OpenFolders::will_open(*parent);
  return folders.open_child(parent, name, expect);
}

}  // namespace
using namespace open_folders_test;

// A depth-first walk of a chain with a waiting sibling at every level: the open count stays at
// the bound, and every folder reopened on the way back up is the one first opened.
TEST(OpenFolders, DeepWalkStaysWithinTheBound) {
  TempDir t;
  std::string rel;
  for (int i = 0; i < 40; ++i) {
    rel += (i ? "/" : "") + std::string("d");
    t.dir(rel + "/s");
  }
  walk::OpenFolders folders(4);
  auto root = folders.open_root(t.path(), id_of(t.path()));
  ASSERT_TRUE(root.folder);
  struct Pending {
    walk::FolderPtr parent;
    std::string name;
    FileId id;
  };
  std::vector<Pending> stack{{root.folder, "d", id_of(t / "d")}};
  walk::OpenFolders::will_open(*root.folder);
  std::size_t opened = 1, most_open = 0;
  fs::path at = t.path();
  while (!stack.empty()) {
    Pending p = stack.back();
    stack.pop_back();
    auto got = folders.open_child(p.parent, p.name, p.id);
    ASSERT_TRUE(got.folder) << p.name << ": error " << got.error;
    ++opened;
    most_open = std::max(most_open, folders.open_count());
    if (p.name != "d") continue;
    // Its sibling first, so that it waits while the chain goes on below.
    at /= "d";
    for (const char* name : {"s", "d"}) {
      if (std::string(name) == "d" && !fs::exists(at / "d")) continue;
      walk::OpenFolders::will_open(*got.folder);
      stack.push_back(Pending{got.folder, name, id_of(at / name)});
    }
  }
  EXPECT_EQ(opened, 81u);
  EXPECT_LE(most_open, 4u);
}

// A folder moved or replaced between a walk's look at it and its opening is never taken for
// the one that was seen.
TEST(OpenFolders, ReplacedFolderIsRefused) {
  TempDir t;
  auto a = t.dir("r/a");
  t.dir("r/a/x/d1");
  t.dir("r/a/x/d2");
  t.dir("r/a/y");
  t.dir("r/b");
  walk::OpenFolders folders(2);
  auto r = folders.open_root(t / "r", id_of(t / "r"));
  ASSERT_TRUE(r.folder);

  // Replaced right after the listing saw it: refused as gone.
  const FileId b_seen = id_of(t / "r/b");
  fs::rename(t / "r/b", t / "b-old");
  fs::create_directory(t / "r/b");
  EXPECT_EQ(child(folders, r.folder, "b", b_seen).error, ENOENT);

  // a, then x with two waiting children: a is closed to stay within the bound of two.
  walk::OpenFolders::will_open(*r.folder);  // b's second chance, opened last
  auto fa = child(folders, r.folder, "a", id_of(a));
  ASSERT_TRUE(fa.folder);
  walk::OpenFolders::will_open(*fa.folder);  // y waits
  auto fx = child(folders, fa.folder, "x");
  ASSERT_TRUE(fx.folder);
  walk::OpenFolders::will_open(*fx.folder);
  ASSERT_TRUE(child(folders, fx.folder, "d1").folder);
  ASSERT_TRUE(child(folders, fx.folder, "d2").folder);
  EXPECT_FALSE(fa.folder->fd);

  // Climbing back from d2 finds a again, and y in it.
  ASSERT_TRUE(folders.open_child(fa.folder, "y", std::nullopt).folder);

  // r closed in turn. With a moved out of r (climbing from x leads elsewhere) and r replaced at
  // its path (no reopening by name), nothing leads back to r.
  ASSERT_TRUE(child(folders, fa.folder, "x").folder);
  EXPECT_FALSE(r.folder->fd);
  fs::rename(t / "r/a", t / "a-moved");
  fs::rename(t / "r", t / "r-old");
  fs::create_directory(t / "r");
  fs::create_directory(t / "r/b");
  auto lost = folders.open_child(r.folder, "b", std::nullopt);
  EXPECT_FALSE(lost.folder);
  EXPECT_EQ(lost.error, ENOENT);
}
