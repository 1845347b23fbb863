// The program cache: which file a command of a given name starts while a cache lives, across
// programs installed and removed, PATH changed, and relative PATH entries.
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "quorvel/core/exec.h"
#include "testkit.h"

namespace quorvel::core {
namespace {

namespace fs = std::filesystem;
using testkit::ScopedEnv;
using testkit::TempDir;

constexpr const char* kName = "qv-probe-tool";

// Folders a, b and c, each able to hold a script named `kName` that prints the folder's letter.
class ProgramCacheTest : public ::testing::Test {
 protected:
  void install(const char* folder) const {
    auto file = tmp.file(fs::path(folder) / kName, std::string("#!/bin/sh\necho ") + folder + "\n");
    ::chmod(file.c_str(), 0755);
  }
  void remove(const char* folder) const { fs::remove(tmp / folder / kName); }
  // A PATH of the named folders below the temporary one, in order.
  std::string search(std::initializer_list<const char*> folders) const {
    std::string out;
    for (const char* f : folders) out += (out.empty() ? "" : ":") + (tmp / f).string();
    return out;
  }
  // What the command printed, or "spawn" when it could not be started.
  static std::string which(const std::optional<fs::path>& cwd = std::nullopt) {
    CommandSpec spec(kName);
    spec.cwd = cwd;
    auto out = spec.run();
    if (!out) return out.error().kind() == Error::Kind::spawn ? "spawn" : out.error().message();
    std::string text = out->stdout;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  TempDir tmp{"quorvel-programs"};
};

TEST_F(ProgramCacheTest, FoundOnceWhileTheCacheLivesAndAfreshWithTheNext) {
  tmp.dir("a");
  install("b");
  ScopedEnv search_path("PATH", search({"a", "b"}));
  {
    exec::ProgramCache cache;
    EXPECT_EQ(which(), "b");
    // A copy put earlier in PATH mid-scan is not looked for: the path was found once.
    install("a");
    EXPECT_EQ(which(), "b");
  }
  exec::ProgramCache next;
  EXPECT_EQ(which(), "a");
}

TEST_F(ProgramCacheTest, WithoutACacheEveryStartSearches) {
  tmp.dir("a");
  install("b");
  ScopedEnv search_path("PATH", search({"a", "b"}));
  EXPECT_EQ(which(), "b");
  install("a");
  EXPECT_EQ(which(), "a");
}

TEST_F(ProgramCacheTest, AChangedPathIsSearchedAgain) {
  install("a");
  install("b");
  exec::ProgramCache cache;
  {
    ScopedEnv search_path("PATH", search({"a", "b"}));
    EXPECT_EQ(which(), "a");
  }
  ScopedEnv search_path("PATH", search({"b", "a"}));
  EXPECT_EQ(which(), "b");
}

TEST_F(ProgramCacheTest, NotFoundFailsAsAlwaysAndIsLookedForAgain) {
  tmp.dir("a");
  ScopedEnv search_path("PATH", search({"a"}));
  exec::ProgramCache cache;
  EXPECT_EQ(which(), "spawn");
  install("a");
  EXPECT_EQ(which(), "a");
}

TEST_F(ProgramCacheTest, ARemovedFileFallsBackToTheSearch) {
  install("a");
  install("b");
  ScopedEnv search_path("PATH", search({"a", "b"}));
  exec::ProgramCache cache;
  EXPECT_EQ(which(), "a");
  remove("a");
  EXPECT_EQ(which(), "b");
  remove("b");
  EXPECT_EQ(which(), "spawn");
}

// A relative entry is read in each command's own working folder, so nothing is remembered.
TEST_F(ProgramCacheTest, RelativeEntriesAreLeftToEachStart) {
  install("a");
  install("b");
  tmp.dir("c");
  for (const char* relative : {".", ""}) {
    ScopedEnv search_path("PATH", std::string(relative) + ":" + search({"b"}));
    exec::ProgramCache cache;
    EXPECT_EQ(which(tmp / "a"), "a") << "entry '" << relative << "'";
    EXPECT_EQ(which(tmp / "c"), "b") << "entry '" << relative << "'";
  }
}

TEST_F(ProgramCacheTest, SharedByThreads) {
  install("b");
  ScopedEnv search_path("PATH", search({"a", "b"}));
  exec::ProgramCache cache;
  std::vector<std::string> seen(8);
  {
    std::vector<std::jthread> pool;
    for (std::size_t i = 0; i < seen.size(); ++i) pool.emplace_back([&, i] { seen[i] = which(); });
  }
  EXPECT_EQ(seen, std::vector<std::string>(8, "b"));
}

}  // namespace
}  // namespace quorvel::core
