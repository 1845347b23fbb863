#include "search/lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "quorvel/core/fd.h"
#include "testkit.h"

namespace quorvel::desktop::search {
namespace search_lines_test {

// The lines a source hands out for a file of `content`, with the given block and line limit.
std::vector<std::string> lines_of(const std::string& content, std::optional<std::string> needle, std::size_t block,
                                  std::size_t max_line = LineSource::kMaxLine) {
  testkit::TempDir dir;
  const auto path = dir.file("t.jsonl", content);
  core::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  LineSource source(fd.get(), std::move(needle), block, max_line);
  std::vector<std::string> lines;
  std::string_view line;
  while (source.next(line) == LineSource::Step::line) {
    EXPECT_GE(source.capacity(), line.size() + LineSource::kPadding);
    lines.emplace_back(line);
  }
  return lines;
}

struct Case {
  const char* name;
  std::string content;
  std::optional<std::string> needle;
  std::vector<std::string> expected;
};

// Every case runs with blocks from 1 byte up, so lines and needles fall across every read
// boundary.
TEST(SearchLines, SplitsAndFiltersAcrossReadBoundaries) {
  const std::vector<Case> cases = {
      {"all lines", "a\nbb\n\nccc", std::nullopt, {"a", "bb", "", "ccc"}},
      {"final line feed adds no line", "a\nb\n", std::nullopt, {"a", "b"}},
      {"carriage return stays", "a\r\nb", std::nullopt, {"a\r", "b"}},
      {"empty file", "", std::nullopt, {}},
      {"only matching lines", "one needle\ntwo\nNEEDLE three\nneedl\ne\n", "needle", {"one needle", "NEEDLE three"}},
      {"needle at both ends", "needle\nx\nneedle", "needle", {"needle", "needle"}},
      {"two on one line give it once", "x needle needle\ny", "needle", {"x needle needle"}},
      {"overlapping start", "nneedle\nneeneedle\n", "needle", {"nneedle", "neeneedle"}},
      {"non-ASCII bytes kept, only ASCII lowered", "\xC3\x89T\xC3\x89 x\nab\xC3\xA9t\xC3\xA9", "t\xc3\xa9",
       {"ab\xC3\xA9t\xC3\xA9"}},
      {"needle with a line feed matches nothing", "a\nb\n", "a\nb", {}},
      {"no match at all", "aaaa\nbbbb\n", "zz", {}},
  };
  for (const Case& c : cases) {
    for (std::size_t block : {1, 2, 3, 5, 8, 64, 8192}) {
      EXPECT_EQ(lines_of(c.content, c.needle, block), c.expected) << c.name << ", block " << block;
    }
  }
}

TEST(SearchLines, LinesOverTheLimitArePassedOverWithoutBeingHeld) {
  const std::string content = "short needle\n" + std::string(100, 'n') + "needle\nend needle";
  for (std::size_t block : {4, 16}) {
    EXPECT_EQ(lines_of(content, std::nullopt, block, 32), (std::vector<std::string>{"short needle", "end needle"}));
    EXPECT_EQ(lines_of(content, "needle", block, 32), (std::vector<std::string>{"short needle", "end needle"}));
  }
  EXPECT_EQ(lines_of(std::string(100, 'x'), std::nullopt, 8, 32), std::vector<std::string>{});
}

TEST(SearchLines, ALineWithinTheLimitGrowsTheBuffer) {
  const std::string longline = std::string(5000, 'x') + "needle" + std::string(5000, 'y');
  EXPECT_EQ(lines_of("a\n" + longline + "\nb", "needle", 16, 1 << 20), std::vector<std::string>{longline});
  EXPECT_EQ(lines_of("a\n" + longline, std::nullopt, 16, 1 << 20), (std::vector<std::string>{"a", longline}));
}

// The bug: the zeros of a sparse file's holes were read one by one. Each hole is held as one
// zero byte now, inside the line it falls in; the data around it reads as before.
TEST(SearchLines, AHoleIsHeldAsOneZeroByte) {
  testkit::TempDir dir;
  const auto path = dir.file("t.jsonl", "a\nb");
  core::Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  const off_t hole_end = off_t{64} << 20;
  ASSERT_EQ(::pwrite(fd.get(), "c\nd\n", 4, hole_end), 4);
  ASSERT_EQ(::ftruncate(fd.get(), 2 * hole_end), 0);
  for (const std::optional<std::string>& needle : {std::optional<std::string>(), std::optional<std::string>("c")}) {
    for (std::size_t block : {3, 8192}) {
      LineSource source(fd.get(), needle, block);
      std::vector<std::string> lines;
      std::string_view line;
      while (source.next(line) == LineSource::Step::line) lines.emplace_back(line);
      ASSERT_EQ(lines.size(), needle ? 1u : 4u) << block;
      // The block that holds "a\nb" reads as data up to its end, zeros included.
      const std::string& middle = lines[needle ? 0 : 1];
      EXPECT_EQ(middle.substr(0, 1), "b");
      EXPECT_EQ(middle.substr(middle.size() - 1), "c");
      EXPECT_LT(middle.size(), std::size_t{1} << 20) << block;
      EXPECT_EQ(middle.find_first_not_of('\0', 1), middle.size() - 1);
      if (!needle) {
        EXPECT_EQ(lines[0], "a");
        EXPECT_EQ(lines[2], "d");
        // The zeros up to the end of the last block of data, and the hole that runs to the end.
        EXPECT_LT(lines[3].size(), std::size_t{1} << 20);
        EXPECT_EQ(lines[3].find_first_not_of('\0'), std::string::npos);
      }
    }
  }
}

TEST(SearchLines, StopIsAskedBeforeEveryRead) {
  testkit::TempDir dir;
  const auto path = dir.file("t.jsonl", "one\n" + std::string(64, 'x') + "\ntwo\n");
  core::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  int asked = 0;
  LineSource source(fd.get(), std::nullopt, 4, LineSource::kMaxLine, [&] { return ++asked > 2; });
  std::string_view line;
  ASSERT_EQ(source.next(line), LineSource::Step::line);
  EXPECT_EQ(line, "one");
  EXPECT_EQ(source.next(line), LineSource::Step::stopped);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(source.next(line), LineSource::Step::stopped);
}

}  // namespace
}  // namespace quorvel::desktop::search
