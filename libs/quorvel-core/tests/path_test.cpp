/*
 * Checks the path helpers, from those that work on text alone to those that ask the disk. Lexical
 * normalising and the case-insensitive containment test get tables of plain strings that need not
 * exist. CanonicalPath resolves links and reports failures, so its tests build real folders in a
 * TempDir and compare whole error messages. The last test changes HOME for the whole process and
 * has to put it back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "quorvel/core/path.h"
#include "testkit.h"

using namespace quorvel::core;
using quorvel::testkit::TempDir;
namespace fs = std::filesystem;

TEST(NormalizeLexically, ResolvesDotsWithoutTheDisk) {
  // At the root ".." has nowhere to go and is dropped, so "/../../x" becomes "/x". Three dots are
  // an ordinary name and stay.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/./b/../c/", "/a/c"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {"/", "/"},
      {"//a//b//", "/a/b"},
      {"/a/b/../../..", "/"},
      {"/no/such/place/..", "/no/such"},
      {"/a/.../b", "/a/.../b"},
  };
  for (const auto& [in, out] : cases) {
    auto r = path::normalize_lexically(in);
    ASSERT_TRUE(r) << in;
    // Compared as text, because path equality goes by component and would take "/a//b" for "/a/b".
    EXPECT_EQ(r->native(), out) << in;
  }
}

TEST(NormalizeLexically, RelativePathIsRefused) {
  for (const char* relative : {"a/b", "", "./a", "../a"}) {
    auto r = path::normalize_lexically(relative);
    ASSERT_FALSE(r) << relative;
    EXPECT_EQ(r.error().kind(), Error::Kind::not_absolute);
    // The message ends with the input as it was given, so for the empty path nothing follows the
    // colon.
    EXPECT_EQ(r.error().message(), std::string("path must be absolute: ") + relative);
  }
}

TEST(IsWithinCaseInsensitive, ComponentByComponent) {
  struct Case {
    const char* path;
    const char* base;
    bool within;
  };
  const Case cases[] = {
      {"/Users/Me/Project", "/users/me", true},
      {"/users/me", "/Users/Me/Project", false},
      {"/users/me", "/users/me", true},
      {"/", "/", true},
      {"/anything", "/", true},
      {"/users/meadow", "/users/me", false},  // components, not prefixes of text
      {"/users/me/", "/users/me", true},
      {"/ÄRGER/Straße", "/ärger", true},       // full Unicode lower case
      {"/ΣΟΦΙΑ/x", "/σοφια", true},
      {"a/b/c", "a/b", true},
      {"a/b", "/a/b", false},                  // the root is a component of its own
      {"/a/../b", "/b", false},                // no normalising here
      {"/x/caf\xc3\xa9", "/x/CAF\xc3\x89", true},
      {"/x/\xff", "/x/\xff", true},             // not UTF-8: equal bytes still match
      {"/x/A\xff", "/x/a\xff", false},          // not UTF-8: no case folding
  };
  for (const auto& c : cases)
    EXPECT_EQ(path::is_within_case_insensitive(c.path, c.base), c.within) << c.path << " in " << c.base;
}

TEST(CanonicalPath, ResolvesLinksAndDots) {
  TempDir t;
  const auto real = t.dir("real/inner");
  t.symlink("link", t / "real");
  auto c = CanonicalPath::make(t / "link/./inner/../inner");
  ASSERT_TRUE(c) << c.error().message();
  // The expected path goes through make as well, since the temporary folder may itself lie below a
  // link.
  auto expected = CanonicalPath::make(real);
  ASSERT_TRUE(expected);
  EXPECT_EQ(c->path(), expected->path());
  EXPECT_EQ(c->path(), fs::canonical(real));
}

TEST(CanonicalPath, Failures) {
  TempDir t;
  const auto file = t.file("file", "x");
  struct Case {
    fs::path path;
    std::string message;
  };
  // Each message names the path as the caller gave it, even where a parent is what failed. A
  // missing parent gives error 2, a plain file used as a folder gives error 20.
  const Case cases[] = {
      {"rel/x", "path must be absolute: rel/x"},
      {t / "missing/x", "I/O error at " + (t / "missing/x").string() + ": No such file or directory (os error 2)"},
      {file / "under", "I/O error at " + (file / "under").string() + ": Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto r = CanonicalPath::make(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // A NUL byte would cut the path short and resolve some other place.
  std::string with_nul = t.path().string() + std::string("\0/x", 3);
  // The length of 3 given above keeps the NUL and the "/x" after it; without it the literal would
  // end at its first byte and add nothing.
  EXPECT_FALSE(CanonicalPath::make(with_nul));
}

TEST(CanonicalPath, UnsearchableFolderIsAnIoError) {
  TempDir t;
  const auto inner = t.dir("locked/inner");
  ::chmod((t / "locked").c_str(), 0);
  // A process that may override file permissions would walk straight through a folder of mode 0,
  // so the lookup runs without that right and hands its outcome back as text.
  const std::string seen = quorvel::testkit::run_without_dac_override([&] {
    auto r = CanonicalPath::make(inner);
    return r ? std::string("resolved") : r.error().message();
  });
  ::chmod((t / "locked").c_str(), 0700);
  // Checked only once the mode is back at 0700, so a failure here does not leave the folder
  // locked.
  EXPECT_EQ(seen, "I/O error at " + inner.string() + ": Permission denied (os error 13)");
}

// Empty or relative HOME used to count as a home folder: the home-relative protections then
// failed the absolute test and silently dropped out, and data files landed in the current folder.
TEST(HomeDir, EmptyOrRelativeHomeIsUnset) {
  const char* saved = std::getenv("HOME");
  // Copied because setenv and unsetenv below may invalidate the pointer from getenv. After the
  // loop, saved only tells whether HOME was set at all.
  const std::string kept = saved ? saved : "";
  struct Case {
    const char* value;  // null: unset
    std::optional<fs::path> home;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"relative/home", std::nullopt},
      {"./home", std::nullopt},
      {"/Users/me", fs::path("/Users/me")},
  };
  for (const auto& c : cases) {
    if (c.value) ::setenv("HOME", c.value, 1);
    else ::unsetenv("HOME");
    EXPECT_EQ(path::home_dir(), c.home) << (c.value ? c.value : "(unset)");
  }
  if (saved) ::setenv("HOME", kept.c_str(), 1);
  else ::unsetenv("HOME");
}
