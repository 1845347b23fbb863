/*
 * Runs the embed tool as a child process on a small temporary web folder and judges it by exit
 * code, error text and the table it writes. One test plants a fault and expects failure with no
 * output file; the other checks name escaping and when the table is rewritten.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixture_command.h"
#include "quorvel/core/exec.h"
#include "testkit.h"

namespace quorvel::desktop {
namespace embed_interface_test {

namespace fs = std::filesystem;

struct Run {
  // Stays -1 when the tool could not be run or gave no exit code, so it matches neither the 0 nor
  // the 1 that the tests expect.
  int code = -1;
  std::string error;
};

Run embed(const fs::path& dist, const fs::path& out) {
  auto got = testkit::run_fixture(core::CommandSpec(std::string(QUORVEL_EMBED_TOOL)).arg(dist).arg(out));
  if (!got || !got->code) return {};
  return {*got->code, got->stderr_lossy()};
}

// An octal-escaped literal of `bytes`, as the tool writes paths and contents.
std::string escaped(std::string_view bytes) {
  std::string out;
  // Room for a backslash, three octal digits and the closing null; a double quote, byte 34,
  // becomes \042.
  char escape[5];
  // Unsigned, since a negative char would widen to a large number and print more than three
  // digits.
  for (unsigned char c : bytes) {
    std::snprintf(escape, sizeof escape, "\\%03o", c);
    out += escape;
  }
  return out;
}

TEST(EmbedInterface, WhatIsNotAPlainFileOrLacksAPageStopsTheBuild) {
  struct Case {
    const char* what;
    void (*plant)(const testkit::TempDir&);
    std::string error;
  };
  const Case cases[] = {
      {"a FIFO (reading it would hang the build)",
       [](const testkit::TempDir& t) { ASSERT_EQ(mkfifo((t / "dist/assets/x.js").c_str(), 0600), 0); },
       "not a plain file"},
      {"a link out of the folder",
       [](const testkit::TempDir& t) { t.symlink("dist/assets/passwd.js", "/etc/passwd"); }, "not a plain file"},
      {"no page", [](const testkit::TempDir& t) { fs::remove(t / "dist/index.html"); }, "no index.html in"},
      {"no folder", [](const testkit::TempDir& t) { fs::remove_all(t / "dist"); }, "cannot read"},
  };
  // Each case starts from a fresh, valid folder, so the planted fault is the sole reason to fail.
  for (const auto& c : cases) {
    testkit::TempDir t("quorvel-embed");
    t.file("dist/index.html", "<!doctype html>");
    t.dir("dist/assets");
    c.plant(t);
    auto run = embed(t / "dist", t / "table.cpp");
    EXPECT_EQ(run.code, 1) << c.what;
    EXPECT_NE(run.error.find(c.error), std::string::npos) << c.what << ": " << run.error;
    EXPECT_FALSE(fs::exists(t / "table.cpp")) << c.what;
  }
}

TEST(EmbedInterface, EveryNameIsEscapedAndAnUnchangedTableIsNotWrittenAgain) {
  testkit::TempDir t("quorvel-embed");
  t.file("dist/index.html", "<!doctype html>");
  // A quote, a backslash and a line break would each break or change a C++ literal if copied as
  // they are.
  const std::string hostile = "a\"b\\c\nd?.js";
  t.file("dist/assets/" + hostile, "x");
  auto out = t / "table.cpp";
  ASSERT_EQ(embed(t / "dist", out).code, 0);
  auto text = testkit::read_file(out);
  EXPECT_NE(text.find(escaped("/assets/" + hostile)), std::string::npos);
  EXPECT_EQ(text.find(hostile), std::string::npos);

  // Sets the file's time far back, so a rewrite shows: an unchanged table keeps 1000, and changed
  // content moves it.
  testkit::set_mtime(out, 1000);
  ASSERT_EQ(embed(t / "dist", out).code, 0);
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000);

  t.file("dist/index.html", "<!doctype html><title>changed</title>");
  ASSERT_EQ(embed(t / "dist", out).code, 0);
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_NE(st.st_mtim.tv_sec, 1000);
}

}  // namespace embed_interface_test
}  // namespace quorvel::desktop
