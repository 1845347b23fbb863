#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "quorvel/core/home.h"
#include "testkit.h"

using quorvel::core::home_problem;
using quorvel::core::HomeUse;
using quorvel::core::make_folder_chain;
using quorvel::testkit::ScopedEnv;
using quorvel::testkit::TempDir;
namespace fs = std::filesystem;

TEST(HomeProblem, NamesWhatIsWrong) {
  TempDir tmp;
  const fs::path home = tmp.dir("home");
  const fs::path file = tmp.file("file");
  tmp.symlink("link", home);
  const std::string missing = (tmp / "x-missing/y").string();
  struct Case {
    const char* home;
    std::optional<std::string> problem;
  };
  const std::string home_s = home.string(), file_s = file.string(), link_s = (tmp / "link").string();
  const std::string under_file = file_s + "/home";
  const Case cases[] = {
      {nullptr, "HOME is not set"},
      {"", "HOME is empty"},
      {"rel/home", "HOME is relative: rel/home"},
      {"~/home", "HOME is relative: ~/home"},
      {missing.c_str(), "HOME does not exist: " + missing},
      {file_s.c_str(), "HOME is not a folder: " + file_s},
      {under_file.c_str(), "HOME is not a folder: " + under_file},
      {home_s.c_str(), std::nullopt},
      {link_s.c_str(), std::nullopt},
  };
  for (const Case& c : cases) {
    for (HomeUse use : {HomeUse::read, HomeUse::write}) {
      EXPECT_EQ(home_problem(c.home, use), c.problem) << (c.home ? c.home : "(unset)");
    }
  }
}

// A home the process may only read is refused where the program keeps its files there, and
// serves where it only reads.
TEST(HomeProblem, ReadOnlyCountsOnlyForWriting) {
  TempDir tmp;
  const fs::path home = tmp.dir("home");
  ::chmod(home.c_str(), 0555);
  const std::string seen = quorvel::testkit::run_without_dac_override([&] {
    auto read = home_problem(home.c_str(), HomeUse::read);
    auto write = home_problem(home.c_str(), HomeUse::write);
    return (read ? *read : std::string("none")) + " | " + (write ? *write : std::string("none"));
  });
  EXPECT_EQ(seen, "none | HOME is read-only: " + home.string());
}

TEST(MakeFolderChain, MakesWhatIsMissingBelowTheHome) {
  TempDir tmp;
  const fs::path home = tmp.dir("home");
  ScopedEnv env("HOME", home.c_str());
  const fs::path data = home / ".local/share/quorvel";
  EXPECT_EQ(make_folder_chain(data, 0700), 0);
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_EQ(make_folder_chain(data, 0700), 0) << "a folder already there is fine";
  tmp.file("home/plain");
  EXPECT_EQ(make_folder_chain(home / "plain", 0700), EEXIST);
  EXPECT_EQ(make_folder_chain(home / "plain/below", 0700), ENOTDIR);
}

// The size cache's save made a missing home with all its parents (at the root of the file
// system for a home of /x-missing/y), and a home removed while a program ran came back empty.
TEST(MakeFolderChain, NeverMakesTheHomeOrAboveIt) {
  TempDir tmp;
  for (const char* spelled : {"x-missing/y", "x-missing/y/", "x-missing/./y"}) {
    const std::string home = (tmp.path() / spelled).string();
    ScopedEnv env("HOME", home.c_str());
    EXPECT_EQ(make_folder_chain(tmp / "x-missing/y/.local/share/quorvel", 0700), ENOENT) << spelled;
    EXPECT_EQ(make_folder_chain(tmp / "x-missing/y", 0700), ENOENT) << spelled;
    EXPECT_EQ(make_folder_chain(tmp / "x-missing", 0700), ENOENT) << spelled;
    EXPECT_FALSE(fs::exists(tmp / "x-missing")) << spelled;
  }
  // Beside the home, and without one, folders are made as asked.
  ScopedEnv env("HOME", (tmp / "x-missing/y").c_str());
  EXPECT_EQ(make_folder_chain(tmp / "elsewhere/data", 0700), 0);
  ScopedEnv unset("HOME", nullptr);
  EXPECT_EQ(make_folder_chain(tmp / "x-missing/y/data", 0700), 0);
}
