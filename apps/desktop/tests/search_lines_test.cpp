#include "search/lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quorvel::desktop::search
