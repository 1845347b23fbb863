/*
 * Checks the value types and helpers the rest of the core builds on: errors and the results that
 * carry them, the cancellation token, the millisecond clock and the text functions. Most tests
 * feed literal inputs through one function and compare exact output, so a changed message or
 * boundary fails here. Errors are compared by their rendered text, and the cancellation tests meet
 * them again through the failed result of a token's check.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "quorvel/core/cancel.h"
#include "quorvel/core/error.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"

using namespace quorvel::core;

TEST(ErrorMessage, EachKindRendersItsFixedText) {
  struct Case {
    Error error;
    std::string expected;
  };
  // The two folder-name rows cover quoting: a quote, a backslash and a newline inside the name
  // come out escaped, so the message stays on one line.
  const Case cases[] = {
      {Error::io("/x/y", ENOENT), "I/O error at /x/y: No such file or directory (os error 2)"},
      {Error::not_absolute("a/b"), "path must be absolute: a/b"},
      {Error::outside_scope("/etc"), "path is outside the scan scope: /etc"},
      {Error::spawn("git", ENOENT), "failed to start `git`: No such file or directory (os error 2)"},
      {Error::cancelled(), "operation was cancelled"},
      {Error::invalid_state("operation 3 already finished"), "invalid state: operation 3 already finished"},
      {Error::not_folder_name("a/b"), "not a single folder name: \"a/b\""},
      {Error::not_folder_name("a\"b\\c\nd"), "not a single folder name: \"a\\\"b\\\\c\\nd\""},
      {Error::sqlite("database is locked", 5), "state database error: database is locked"},
      {Error::serialization("path contains invalid UTF-8 characters"),
       "serialization error: path contains invalid UTF-8 characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.expected);
}

TEST(ErrorMessage, InvalidUtf8PathIsShownWithReplacementButKept) {
  // The literal is split because a hex escape takes every hex digit after it, and b is one.
  // Joined, it would read as \xffb.
  std::string raw = "/tmp/a\xff" "b";
  auto e = Error::io(raw, EACCES);
  // The single bad byte becomes U+FFFD, three bytes in UTF-8, in the message only; the stored path
  // must still name the real file.
  EXPECT_EQ(e.message(), "I/O error at /tmp/a\xEF\xBF\xBD" "b: Permission denied (os error 13)");
  EXPECT_EQ(e.path().native(), raw);
}

TEST(Result, TryReturnsTheErrorEarly) {
  auto fails = []() -> Result<int> { return Error::cancelled(); };
  auto passes = []() -> Result<int> { return 7; };
  auto outer = [&](bool fail) -> Result<int> {
    // TRY yields the value on success, here 7, which is doubled to 14. On failure it returns the
    // error from the enclosing lambda, so the doubling is not reached.
    int v = TRY(fail ? fails() : passes());
    return v * 2;
  };
  EXPECT_EQ(outer(false).value(), 14);
  EXPECT_EQ(outer(true).error().kind(), Error::Kind::cancelled);
  auto void_fn = [&]() -> Result<void> {
    // The error can leave through a different result type: an int result is tried inside a
    // function returning Result<void>.
    TRY(passes());
    return {};
  };
  EXPECT_TRUE(void_fn().has_value());
}

TEST(Cancellation, CopiesShareOneFlagThatOnlyGoesUp) {
  CancellationToken token;
  EXPECT_FALSE(token.is_cancelled());
  EXPECT_TRUE(token.check().has_value());
  CancellationToken copy = token;
  CancellationToken other;
  copy.cancel();
  // Cancelling twice must be harmless, and it is done on the copy so that the original proves the
  // flag is shared.
  copy.cancel();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_EQ(token.check().error().message(), "operation was cancelled");
  EXPECT_FALSE(other.is_cancelled());
}

TEST(Cancellation, SeenByAnotherThread) {
  CancellationToken token;
  // The token is captured by value, so the loop can end only if the copy sees the shared flag. A
  // broken flag shows up as a hang in join, not as a failed expectation.
  std::thread waiter([token] {
    while (!token.is_cancelled()) std::this_thread::yield();
  });
  token.cancel();
  waiter.join();
  SUCCEED();
}

TEST(Time, ToMsTable) {
  struct Case {
    std::int64_t sec, nsec;
    std::optional<std::int64_t> expected;
  };
  // Negative times are refused before truncation, otherwise -1 ns would round to 0 ms. At the top,
  // 9223372036854775 s gives ...775000 ms, and adding 807 just reaches the largest 64-bit value.
  const Case cases[] = {
      {0, 0, 0},
      {0, -1, std::nullopt},                   // one nanosecond before the epoch
      {-1, 999'999'999, std::nullopt},         // the same, written the other way
      {1, 999'999'900, 1999},                  // truncated toward zero
      {0, 999'999, 0},
      {1'700'000'000, 123'456'789, 1'700'000'000'123},
      {9'223'372'036'854'775, 807'000'000, 9'223'372'036'854'775'807},  // 2^63 - 1 ms
      {9'223'372'036'854'775, 808'000'000, std::nullopt},               // 2^63 ms
      {INT64_MAX, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(time::to_ms(c.sec, c.nsec), c.expected) << c.sec << "s " << c.nsec << "ns";
  }
}

// The bound is 2020-01-01 00:00 UTC in milliseconds, so a clock returning seconds would fail.
TEST(Time, NowIsAfter2020) { EXPECT_GT(time::now_ms(), 1'577'836'800'000); }

TEST(Text, LowerCaseIsFullUnicode) {
  EXPECT_EQ(text::to_lower("DerivedData"), "deriveddata");
  EXPECT_EQ(text::to_lower("ÄÖÜ"), "äöü");
  EXPECT_EQ(text::to_lower("İ"), "i\xCC\x87");  // full mapping grows the text
  EXPECT_EQ(text::to_lower("a\xff"), std::nullopt);
}

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(text::trim("  node_modules \t"), "node_modules");
  EXPECT_EQ(text::trim("\xE2\x80\x83x\xC2\xA0"), "x");  // em space and no-break space
  EXPECT_EQ(text::trim("   "), "");
}

TEST(Text, OutputLinesWordsAndFirstCharacters) {
  using V = std::vector<std::string_view>;
  struct LinesCase {
    std::string_view text;
    V lines;
  };
  // A newline ends a line instead of separating two, so "a\n" is one line and "\n" is one empty
  // line.
  for (const auto& c : std::vector<LinesCase>{{"", {}},
                                              {"a\n", {"a"}},
                                              {"a\r\nb", {"a", "b"}},
                                              {"a\n\nb\r", {"a", "", "b\r"}},  // a lone final \r stays
                                              {"\n", {""}}}) {
    EXPECT_EQ(text::output_lines(c.text), c.lines) << c.text;
  }
  EXPECT_EQ(text::ascii_words(" \tpkg:com.a \v DEBUGGABLE\f\r\n"), (V{"pkg:com.a", "DEBUGGABLE"}));
  EXPECT_EQ(text::ascii_words("a\xC2\xA0" "b"), (V{"a\xC2\xA0" "b"}));  // no-break space is not ASCII
  EXPECT_TRUE(text::ascii_words("  ").empty());
  EXPECT_EQ(text::first_chars("sha256:abcdef", 4), "sha2");
  // Each of these letters takes two bytes, so two characters keep four bytes.
  EXPECT_EQ(text::first_chars("\xC3\xA4\xC3\xB6\xC3\xBC", 2), "\xC3\xA4\xC3\xB6");  // characters, not bytes
  EXPECT_EQ(text::first_chars("\x80\x80x", 1), "\x80\x80");                  // a broken sequence is one
  EXPECT_EQ(text::first_chars("ab", 12), "ab");
}
