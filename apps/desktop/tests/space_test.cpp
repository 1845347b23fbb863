#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "quorvel/core/time.h"
#include "quorvel/desktop/space.h"
#include "testkit.h"

namespace quorvel::desktop::space {
namespace space_test {

namespace fs = std::filesystem;
using testkit::ScopedEnv;

constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();

// Free-space readings handed out one per call; none once they run out.
std::function<std::optional<std::uint64_t>(const fs::path&)> readings(std::vector<std::optional<std::uint64_t>> list) {
  // List and position are shared because a std::function may be copied, as happens whenever Seams
  // is copied. All copies then move through one list instead of each starting at the front.
  auto left = std::make_shared<std::vector<std::optional<std::uint64_t>>>(std::move(list));
  auto next = std::make_shared<std::size_t>(0);
  return [left, next](const fs::path&) -> std::optional<std::uint64_t> {
    return *next < left->size() ? (*left)[(*next)++] : std::nullopt;
  };
}

// A stand-in tmutil that logs each run; what it prints and how it ends come from the variables.
class SpaceTest : public ::testing::Test {
 protected:
  SpaceTest() : log_env_("STANDIN_LOG", log_.c_str()) {
    seams.tmutil = programs_.program("tmutil");
    seams.thin_settle = std::chrono::nanoseconds(0);
  }

  // The argument lines tmutil was run with since the last call.
  std::string runs() {
    // No log file means tmutil was not run. An empty answer is therefore how the tests show that
    // it was left alone.
    std::string text = fs::exists(log_) ? testkit::read_file(log_) : "";
    fs::remove(log_);
    return text;
  }

  Seams seams;
  testkit::TempDir tmp_;
  testkit::StandinFolder programs_{{"tmutil"}};

 private:
  // Members are built in the order declared: the folder first, then this path inside it, then the
  // variable that takes the path's text. Another order would use a member before it exists.
  fs::path log_ = tmp_ / "tmutil.log";
  ScopedEnv log_env_;
};

// One line of each counted kind. The last has the Time Machine name without the dot and date, so
// it counts as other.
const char* const kListing =
    "Snapshots for disk /:\n"
    "\n"
    "com.apple.TimeMachine.2024-05-01-101010.local\n"
    "com.apple.os.update-8E3A1B2C\n"
    "com.apple.TimeMachine\n";

TEST_F(SpaceTest, ShortOnlyWhenLessThanHalfOfTheDeletedCameBack) {
  ScopedEnv listing("STANDIN_STDOUT", kListing);
  struct Case {
    const char* what;
    std::uint64_t deleted, trashed, before, now;
    std::int64_t change;
    bool is_short;
  };
  // Short needs at least 1 GB deleted and less than half of it back. The half is rounded down: for
  // 1,000,000,001 it is 500,000,000, so exactly that much back is enough. Trashed bytes don't
  // count as deleted. The change is held to the signed range: a rise of the full unsigned range is
  // cut to 2^63-1, which is also half of the deleted amount rounded down, so the last case is not
  // short.
  const std::vector<Case> cases = {
      {"just under 1 GB and nothing back", 999'999'999, 0, 10'000'000'000, 10'000'000'000, 0, false},
      {"1 GB and 499,999,999 back", 1'000'000'000, 0, 10'000'000'000, 10'499'999'999, 499'999'999, true},
      {"1 GB and 500,000,000 back", 1'000'000'000, 0, 10'000'000'000, 10'500'000'000, 500'000'000, false},
      {"1,000,000,001 and 500,000,000 back", 1'000'000'001, 0, 10'000'000'000, 10'500'000'000, 500'000'000, false},
      {"the disk filled meanwhile", 2'000'000'000, 0, 10'000'000'000, 9'999'995'904, -4096, true},
      {"5 GB moved to the Trash only", 0, 5'000'000'000, 10'000'000'000, 9'000'000'000, -1'000'000'000, false},
      {"a fall beyond the signed range", kU64Max, 0, kU64Max, 0, kI64Min, true},
      {"a rise beyond the signed range meets half of everything", kU64Max, 0, 0, kU64Max, kI64Max, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seams.free_bytes = readings({c.now});
    const auto before_ms = core::time::now_ms();
    auto found = check(7, c.deleted, c.trashed, c.before, "/home/me", seams);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->batch, 7);
    EXPECT_GE(found->at_ms, before_ms);
    EXPECT_LE(found->at_ms, core::time::now_ms());
    EXPECT_EQ(found->deleted_bytes, c.deleted);
    EXPECT_EQ(found->trashed_bytes, c.trashed);
    EXPECT_EQ(found->free_change, c.change);
    EXPECT_EQ(found->short_, c.is_short);
    if (c.is_short) {
      // The listing is asked for in a short check and in no other, which is why the log must be
      // empty in the other branch.
      EXPECT_EQ(found->snapshots, (core::LocalSnapshots{1, 1, 1}));
      EXPECT_EQ(runs(), "tmutil listlocalsnapshots /\n");
    } else {
      EXPECT_EQ(found->snapshots, std::nullopt);
      EXPECT_EQ(runs(), "");
    }
  }
}

// Either reading may be the missing one, the new or the earlier. Both give no result at all, and
// tmutil isn't run for them.
TEST_F(SpaceTest, NoResultWithoutBothReadings) {
  seams.free_bytes = readings({std::nullopt});
  EXPECT_EQ(check(1, 5'000'000'000, 0, 10'000'000'000, "/home/me", seams), std::nullopt);
  seams.free_bytes = readings({10'000'000'000});
  EXPECT_EQ(check(1, 5'000'000'000, 0, std::nullopt, "/home/me", seams), std::nullopt);
  EXPECT_EQ(runs(), "");
}

TEST_F(SpaceTest, AShortCheckStaysShortWhenTheListingFails) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> env;
    bool absent = false;
  };
  const std::vector<Case> cases = {
      {"exits 1 with a message",
       {{"STANDIN_STDOUT", kListing}, {"STANDIN_STDERR", "no access\n"}, {"STANDIN_EXIT", "1"}}},
      {"runs past its time-out", {{"STANDIN_STDOUT", kListing}, {"STANDIN_SLEEP_MS", "20000"}}},
      {"is not installed", {}, true},
  };
  // All three cases expect the same missing counts, so one short limit can serve them all.
  seams.list_timeout = std::chrono::milliseconds(200);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each guard sits behind a pointer, so the vector can grow without moving one. They last for
    // one case.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : c.env) env.push_back(std::make_unique<ScopedEnv>(name, value));
    // A copy keeps the path of the absent program out of the fixture's own seams.
    Seams these = seams;
    if (c.absent) these.tmutil = tmp_ / "no-such" / "tmutil";
    these.free_bytes = readings({10'000'000'000});
    auto found = check(std::nullopt, 3'000'000'000, 0, 10'000'000'000, "/home/me", these);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->short_);
    EXPECT_EQ(found->snapshots, std::nullopt);
    EXPECT_EQ(found->batch, std::nullopt);
  }
}

TEST_F(SpaceTest, TheSystemsOwnTmutilIsAbsentHere) {
  if (fs::exists("/usr/bin/tmutil")) GTEST_SKIP() << "tmutil is installed";
  // Only the reading is replaced, so program path and limits are the defaults. A fall from 10 GB
  // to 0 makes the check short, which forces the attempt to list.
  Seams real;
  real.free_bytes = readings({0});
  auto found = check(3, 3'000'000'000, 0, 10'000'000'000, "/", real);
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->short_);
  EXPECT_EQ(found->snapshots, std::nullopt);
}

TEST(SpaceListing, CountsEachKindOfSnapshot) {
  // Lines are trimmed, and blank ones and headings ending in a colon are passed over. The prefixes
  // are exact: "com.apple.os.update" without its dash and a lower-case "timemachine" both count as
  // other, giving 3 in the last case.
  const std::vector<std::pair<std::string, core::LocalSnapshots>> cases = {
      {kListing, {1, 1, 1}},
      {"", {0, 0, 0}},
      {"Snapshots for disk /:", {0, 0, 0}},
      {"Snapshots for disk /:\r\n\r\n  com.apple.TimeMachine.2024-05-01-101010.local  \r\n"
       "com.apple.TimeMachine.2024-05-02-101010.local\r\n\t\r\ncom.apple.os.update-X\r\n",
       {2, 1, 0}},
      {"com.apple.os.update\ncom.apple.timemachine.2024\nA heading:  \nsomething else", {0, 0, 3}},
  };
  for (const auto& [listing, counts] : cases) {
    SCOPED_TRACE(listing);
    EXPECT_EQ(count_snapshots(listing), counts);
  }
}

TEST_F(SpaceTest, ThinningPassesTheAmountAndTheUrgency) {
  ScopedEnv out("STANDIN_STDOUT", "\n  Thinned local snapshots:\n2024-05-01-101010  \n");
  // An amount of 0 is sent as 1, and the largest one is written out in full as an unsigned number.
  const std::vector<std::pair<std::uint64_t, const char*>> cases = {
      {0, "tmutil thinlocalsnapshots / 1 4\n"},
      {1, "tmutil thinlocalsnapshots / 1 4\n"},
      {kU64Max, "tmutil thinlocalsnapshots / 18446744073709551615 4\n"},
  };
  for (const auto& [bytes, line] : cases) {
    // The first reading is taken before the run and the second after it: 12.5 GB less 10 GB gives
    // a change of 2.5 GB.
    seams.free_bytes = readings({10'000'000'000, 12'500'000'000});
    auto result = thin(bytes, "/home/me", seams);
    EXPECT_EQ(result, (ThinResult{true, "Thinned local snapshots:\n2024-05-01-101010", 2'500'000'000}));
    EXPECT_EQ(runs(), line);
  }
}

TEST_F(SpaceTest, ThinningFailuresAreAnswersWithTmutilsText) {
  // Only the case that must time out gets a short limit: a loaded machine can take longer than
  // that to start the stand-in, and the others would then read as time-outs.
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> env;
    milliseconds limit;
    ThinResult expected;
  };
  // On failure the message is the trimmed error output, not the "partial" on standard output. The
  // change is still measured: 4,000 less 5,000 is -1,000.
  const std::vector<Case> cases = {
      {"exits 1",
       {{"STANDIN_STDOUT", "partial"}, {"STANDIN_STDERR", "  not permitted\n"}, {"STANDIN_EXIT", "1"}},
       milliseconds(30'000),
       {false, "not permitted", -1'000}},
      {"exits 1 saying nothing", {{"STANDIN_STDOUT", ""}, {"STANDIN_EXIT", "1"}}, milliseconds(30'000), {false, "", -1'000}},
      {"stopped at its time-out", {{"STANDIN_SLEEP_MS", "20000"}}, milliseconds(200), {false, "", -1'000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seams.thin_timeout = c.limit;
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : c.env) env.push_back(std::make_unique<ScopedEnv>(name, value));
    seams.free_bytes = readings({5'000, 4'000});
    EXPECT_EQ(thin(5, "/home/me", seams), c.expected);
  }
}

TEST_F(SpaceTest, ThinningWithoutTmutilGivesTheRunnersError) {
  seams.tmutil = tmp_ / "missing" / "tmutil";
  seams.free_bytes = readings({5'000, 5'000});
  // The runner's own error text becomes the message, and both readings are still taken, hence a
  // change of 0 and not an absent one.
  const std::string refusal = "failed to start `" + seams.tmutil.native() + "`: No such file or directory (os error 2)";
  EXPECT_EQ(thin(5, "/home/me", seams), (ThinResult{false, refusal, 0}));
}

TEST_F(SpaceTest, ThinningWithAFailedReadingHasNoChange) {
  ScopedEnv out("STANDIN_STDOUT", "done");
  // One missing reading is enough to leave the change out, while the outcome and message of the
  // run stay as they were.
  const std::vector<std::vector<std::optional<std::uint64_t>>> cases = {
      {std::nullopt, 5'000}, {5'000, std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& list : cases) {
    seams.free_bytes = readings(list);
    EXPECT_EQ(thin(5, "/home/me", seams), (ThinResult{true, "done", std::nullopt}));
  }
}

TEST(ThinResultJson, KeysInOrderAbsentChangeAsNull) {
  // The smallest signed value must be written digit for digit, and an absent change stays as a
  // null key.
  const std::vector<std::pair<ThinResult, const char*>> cases = {
      {{true, "Thinned", 2'500'000'000}, R"({"ok":true,"message":"Thinned","free_change":2500000000})"},
      {{false, "not \"permitted\"", std::nullopt}, R"({"ok":false,"message":"not \"permitted\"","free_change":null})"},
      {{false, "", kI64Min}, R"({"ok":false,"message":"","free_change":-9223372036854775808})"},
  };
  for (const auto& [result, text] : cases) {
    core::JsonWriter w;
    write_json(w, result);
    EXPECT_EQ(std::move(w).finish().value(), text);
  }
}

}  // namespace
}  // namespace quorvel::desktop::space
