// What a session archive holds and what it is called, on real history folders.

#include "quorvel/executor/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testkit.h"

namespace quorvel::executor {
namespace archive_test {

namespace fs = std::filesystem;
using testkit::TempDir;
using Strings = std::vector<std::string>;

// The listing has two stages: the top-level names are chosen first, then expanded into the files
// below them. The empty folder therefore adds nothing to the file list.
TEST(ArchiveListing, EntriesAndFilesSortedWithoutMemoryOrHiddenNames) {
  TempDir history;
  history.file("b-session.jsonl", "bb");
  history.file("a-session/sub/x.json", "x");
  history.file("a-session/tool.txt", "t");
  history.dir("a-session/empty");
  history.file("memory/notes.md", "m");
  history.file(".hidden", "h");
  history.dir(".cache");
  auto entries = archive::entries(history.path());
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, (Strings{"a-session", "b-session.jsonl"}));
  auto files = archive::files(history.path(), *entries);
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, (Strings{"a-session/sub/x.json", "a-session/tool.txt", "b-session.jsonl"}));

  // The state keeps whole milliseconds: 1700000000 s and 5000000 ns become 1700000000005.
  testkit::set_mtime(history / "b-session.jsonl", 1700000000, 5000000);
  const auto state = plan::archive_state(history.path());
  ASSERT_EQ(state.size(), 3u);
  EXPECT_EQ(state[2], (plan::ArchivedFile{"b-session.jsonl", 2, 1700000000005}));
}

TEST(ArchiveListing, OnlyMemoryAndHiddenNamesGiveNothing) {
  TempDir history;
  history.file("memory/notes.md", "m");
  history.file(".DS_Store", "");
  EXPECT_EQ(archive::entries(history.path()).value(), Strings{});
  EXPECT_TRUE(plan::archive_state(history.path()).empty());
}

// One link fails the whole listing, even though it leads to a plain file in the same folder. The
// archive state reports that failure as empty, just as it does for a folder with nothing to
// archive.
TEST(ArchiveListing, AnythingButFilesAndFoldersFailsTheListing) {
  TempDir history;
  history.file("s/ok.jsonl", "x");
  history.symlink("s/link.jsonl", history / "s/ok.jsonl");
  auto files = archive::files(history.path(), {"s"});
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().message(), "s/link.jsonl is not a plain file or folder");
  EXPECT_TRUE(plan::archive_state(history.path()).empty());

  TempDir fifo_history;
  ASSERT_EQ(::mkfifo((fifo_history / "pipe").c_str(), 0600), 0);
  // The pipe is passed as a top-level name, so the check covers the given entries themselves and
  // not only what lies below them.
  EXPECT_EQ(archive::files(fifo_history.path(), {"pipe"}).error().message(), "pipe is not a plain file or folder");

  auto missing = archive::entries(history / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

// Each unsuitable character becomes one dash, and another dash joins the number: "My Project!"
// turns into "My-Project-", then "-42". Letters such as é and 日 stay, while an invalid byte
// becomes a dash. A path without a folder name falls back to "project", and 70 characters are cut
// to 60 before the number is added.
TEST(ArchiveName, FolderNameMadeSafe) {
  struct Case {
    fs::path project;
    std::int64_t number;
    std::string name;
  } cases[] = {
      {"/Users/me/My Project!", 42, "My-Project--42.tar.gz"},
      {"/", 42, "project-42.tar.gz"},
      {"/work/app/", 7, "app-7.tar.gz"},
      {"/w/Café_2 ☃", 1, "Café_2---1.tar.gz"},
      {"/w/日本語", 3, "日本語-3.tar.gz"},
      {fs::path("/w/a\xff" "b"), 5, "a-b-5.tar.gz"},
      {"/w/" + std::string(70, 'x'), -1, std::string(60, 'x') + "--1.tar.gz"},
  };
  for (const auto& c : cases) EXPECT_EQ(plan::archive_name(c.project, c.number), c.name) << c.project;
}

}  // namespace
}  // namespace quorvel::executor
