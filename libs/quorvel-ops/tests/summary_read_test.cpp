/*
 * Checks how `read` turns the `summary.json` of a folder into one of three results: a summary, an
 * empty optional when there is no file, or an error text. The fixture gives each test its own
 * temporary folder, and apart from the round trip through `write`, the tests place raw text or a
 * special file there themselves.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "quorvel/ops/summary.h"
#include "testkit.h"

namespace quorvel::ops::summary {
namespace summary_read_test {

namespace fs = std::filesystem;

// The fields other than `schema`, `at_ms` and `top`, without braces or outer commas: the text
// before it must end in a comma and the caller adds the closing brace.
constexpr const char* kRest =
    R"("roots":["/r"],"ready_bytes":10,"ready_items":1,"review_bytes":20,"review_items":2,"blocked_bytes":30,"unknown_bytes":40)";

struct SummaryRead : ::testing::Test {
  testkit::TempDir dir;
  void put(const std::string& text) const { testkit::write_file(dir / "summary.json", text); }
};

TEST_F(SummaryRead, WhatTheWriterWroteReadsBack) {
  Summary s;
  s.at_ms = 1'700'000'000'000;
  s.roots = {"/home/u/code"};
  s.ready_bytes = 5;
  s.top = {{"/home/u/code/a/node_modules", "node_modules", 5}};
  ASSERT_TRUE(write(dir.path(), s).has_value());
  auto read_back = read(dir.path());
  ASSERT_TRUE(read_back.has_value()) << read_back.error();
  EXPECT_EQ(*read_back, s);
}

TEST_F(SummaryRead, MissingFileIsNone) {
  auto r = read(dir / "nowhere");
  ASSERT_TRUE(r.has_value());
  // Absence is a success holding nothing, so a caller can tell it from a file that could not be
  // read.
  EXPECT_EQ(*r, std::nullopt);
}

TEST_F(SummaryRead, SchemasExtrasAndOrder) {
  // Accepted together: an older schema, an unknown key, a negative time, and `top` ahead of
  // `schema`.
  put(std::string(R"({"top":[],"extra":{"x":1},"schema":0,"at_ms":-5,)") + kRest + "}");
  auto old = read(dir.path());
  ASSERT_TRUE(old.has_value()) << old.error();
  EXPECT_EQ((*old)->schema, 0u);
  EXPECT_EQ((*old)->at_ms, -5);
  EXPECT_EQ((*old)->unknown_bytes, 40u);

  // Complete apart from its schema number, so only the version can cause the refusal.
  put(std::string(R"({"schema":2,"at_ms":1,"top":[],)") + kRest + "}");
  auto newer = read(dir.path());
  ASSERT_FALSE(newer.has_value());
  EXPECT_EQ(newer.error(), "made by a newer Quorvel; update the command line tool");
}

TEST_F(SummaryRead, RefusalsCarryTheReadersText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(R"({"schema":1,"at_ms":1,)") + kRest + "}", "missing field `top`"},
      {std::string(R"({"schema":1,"at_ms":"x","top":[],)") + kRest + "}", "invalid type: string \"x\", expected i64"},
      {std::string(R"({"schema":1,"at_ms":1,"top":[{"path":"/p","kind":"k"}],)") + kRest + "}",
       "missing field `bytes`"},
      {"[]", "invalid type: sequence, expected struct Summary"},
  };
  for (const auto& [text, error] : cases) {
    put(text);
    auto r = read(dir.path());
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
  put("{\"schema\":1,\"schema\":1}");
  EXPECT_FALSE(read(dir.path()).has_value());
  // The byte 0xff never occurs in UTF-8. An ordinary literal is used because a raw string would
  // keep the escape as four characters.
  put("{\"schema\":1,\"at_ms\":1,\"top\":[],\"roots\":[\"/\xff\"]}");
  auto bad = read(dir.path());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "the file is not valid UTF-8");
}

TEST_F(SummaryRead, AFolderOrAFifoIsNoSummary) {
  fs::create_directories(dir / "summary.json");
  auto folder = read(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
  fs::remove(dir / "summary.json");
  // Opening a FIFO for reading normally waits for a writer, and none exists here, so the test also
  // shows that `read` returns at all.
  ASSERT_EQ(::mkfifo((dir / "summary.json").c_str(), 0600), 0);
  auto fifo = read(dir.path());
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error(), "Invalid argument (os error 22)");
}

}  // namespace
}  // namespace quorvel::ops::summary
