/*
 * Checks the interrupt handler with a real SIGINT and the status text against whole expected
 * strings. The cancel token is one object for the whole process, so it must still be uncancelled
 * when the interrupt test starts. The text tests vary the scan time and the current time.
 */
#include "driver.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <limits>

#include "clean/status.h"

namespace quorvel::cli {
namespace driver_test {

TEST(Interrupt, CancelsTheTokenAndPutsBackTheDefaultAction) {
  EXPECT_FALSE(CANCEL().is_cancelled());
  install_interrupt_handler();
  struct sigaction installed {};
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &installed), 0);
  EXPECT_EQ(installed.sa_handler, &on_interrupt);

  // raise returns only after the handler has run in this thread, so the token can be checked at
  // once.
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_TRUE(CANCEL().is_cancelled());
  // A second interrupt now ends the process.
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_DFL);
  EXPECT_EQ(&CANCEL(), &CANCEL());
}

TEST(StatusText, MinutesSizesAndColumns) {
  ops::Summary s;
  s.at_ms = 1'000'000;
  s.ready_bytes = 2'500'000'000;
  s.ready_items = 3;
  s.review_bytes = 1'234;
  // "1 KB" is padded to nine characters after a two-space indent; "12345.7 GB" has ten, so its row
  // grows by one instead of being cut.
  s.top = {{"/r/a", "node_modules", 1'234}, {"/r/b", "cache", 12'345'678'901'234}};
  const std::string head = " ready to clean in 3 items (scanned ";
  struct Case {
    std::int64_t now_ms;
    std::string minutes;
  };
  // Ages round down to whole minutes: 59,900 ms gives 0, 60,000 ms gives 1. A current time before
  // the scan gives 0.
  for (const Case& c : std::vector<Case>{{1'000'000 + 59'900, "0"}, {0, "0"}, {1'000'000 + 60'000, "1"},
                                         {1'000'000 + 7'200'000, "120"}}) {
    EXPECT_EQ(clean::status_text(s, c.now_ms),
              "2.5 GB" + head + c.minutes + " minutes ago)\n1 KB to review, 0 B blocked\n"
              "       1 KB  /r/a\n  12345.7 GB  /r/b\n")
        << c.now_ms;
  }
  s.top.clear();
  EXPECT_EQ(clean::status_text(s, 0), "2.5 GB" + head + "0 minutes ago)\n1 KB to review, 0 B blocked\n");
}

// A summary dated -2^63 made the age overflow (a crash under the sanitizer): ages of any two
// 64-bit times are exact.
TEST(StatusText, AgesAtTheEndsOfTheClockDoNotOverflow) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t at_ms;
    std::int64_t now_ms;
    std::string minutes;
  };
  // From kMin to kMax is 2^64-1 ms, too large for a signed 64-bit value; divided by 60,000 it
  // gives 307445734561825 whole minutes.
  for (const Case& c : std::vector<Case>{{kMin, 1'800'000'000'000, "153722897280912"},
                                         {kMin, kMax, "307445734561825"},
                                         {kMax, kMin, "0"},
                                         {kMax, kMax, "0"},
                                         {-60'000, 0, "1"}}) {
    ops::Summary s;
    s.at_ms = c.at_ms;
    EXPECT_EQ(clean::status_text(s, c.now_ms),
              "0 B ready to clean in 0 items (scanned " + c.minutes + " minutes ago)\n0 B to review, 0 B blocked\n")
        << c.at_ms << " " << c.now_ms;
  }
}

}  // namespace
}  // namespace quorvel::cli
