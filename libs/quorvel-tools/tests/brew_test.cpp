// Homebrew's items: the dry run's reader as a table, Homebrew's binary sizes, and discover over a
// stand-in brew under a temporary system root.
#include <gtest/gtest.h>

#include "quorvel/tools/brew.h"
#include "tools_fixture.h"

namespace quorvel::tools::brew {
namespace brew_test {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::ToolRoot;

// A fixed time passed to every discover call, so results don't depend on when the tests run. No
// expectation below is worked out from it.
constexpr std::int64_t kNowMs = 1704844800000;
using Totals = std::map<std::string, std::uint64_t>;

// Each row compares the whole map, so an extra name fails as surely as a missing one. In the first
// row, 61MB is 61 × 1,048,576 bytes and the second version adds 1KB, or 1,024, all under the one
// key "node".
TEST(BrewDryRun, ReadsOneTotalPerName) {
  const struct {
    const char* what;
    const char* text;
    // An entry with 0 and no entry at all are different results: 0 means a formula was named but
    // its size could not be read, while an empty map means no line named a formula or cask.
    Totals totals;
  } cases[] = {
      {"two versions of one formula are summed",
       "Would remove: /opt/homebrew/Cellar/node/20.1.0 (2,345 files, 61MB)\n"
       "Would remove: /opt/homebrew/Cellar/node/20.2.0 (2,350 files, 1KB)\n",
       {{"node", 61ull * 1048576 + 1024}}},
      {"a cask", "Would remove: /opt/homebrew/Caskroom/firefox/115.0 (1 file, 2GB)", {{"firefox", 2147483648ull}}},
      {"Homebrew's megabyte is 1,048,576 bytes", "Would remove: /opt/homebrew/Cellar/jq/1.6 (18 files, 1.5MB)",
       {{"jq", 1572864}}},
      {"a size that doesn't read still names the formula",
       "Would remove: /opt/homebrew/Cellar/git/2.40.0 (1,600 files, lots)\n"
       "Would remove: /opt/homebrew/Cellar/wget/1.21\n",
       {{"git", 0}, {"wget", 0}}},
      {"a name with @", "Would remove: /opt/homebrew/Cellar/python@3.11/3.11.4 (3,000 files, 55KB)",
       {{"python@3.11", 55 * 1024}}},
      {"a name beginning with a dot or a hyphen is skipped",
       "Would remove: /opt/homebrew/Cellar/.hidden/1 (1 file, 5KB)\n"
       "Would remove: /opt/homebrew/Cellar/-rf/1 (1 file, 5KB)\n"
       "Would remove: /opt/homebrew/Cellar/a b/1 (1 file, 5KB)\n",
       {}},
      {"cached downloads are not formulae",
       "Would remove: /Users/me/Library/Caches/Homebrew/node--20.1.0.bottle.tar.gz (15.3MB)\n"
       "Would remove: /Users/me/Library/Logs/Homebrew/node (64B)\n"
       "==> This operation would free approximately 1.2GB of disk space.\n",
       {}},
      {"blanks, carriage returns and only the first Cellar count",
       "  Would remove: /usr/local/Cellar/Cellar/1 (3 files, 2B)\r\n"
       "Would remove: /opt/homebrew/Cellar/ (1 file, 1B)\n"
       "Would remove: /opt/homebrew/Cellar\n"
       "would remove: /opt/homebrew/Cellar/lower/1 (1 file, 1B)\n",
       {{"Cellar", 2}}},
      {"the last bracket holds the size", "Would remove: /opt/homebrew/Cellar/x (y)/1 (2 files, 3B))",
       {}},  // the name "x (y)" is not a formula name
      {"a size alone in the bracket", "Would remove: /opt/homebrew/Cellar/tree/2.1 (7KB)", {{"tree", 7168}}},
      {"", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_dry_run(c.text), c.totals) << c.what;
}

// Each unit is a power of 1,024, so 1.5MB is 1.5 × 1,048,576 = 1,572,864. Numbers that read but
// don't fit are clamped: a negative one to 0, an overflowing one to the largest 64-bit value.
TEST(BrewDryRun, SizesAreBinary) {
  const struct {
    const char* text;
    // No value means the text is not a size: an unknown unit such as KiB, a decimal comma, an
    // exponent, or a missing number or unit.
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"512B", 512},
      {"1KB", 1024},
      {"1.5MB", 1572864},
      {"1.5 mb", 1572864},
      {"2GB", 2147483648ull},
      {"1TB", 1099511627776ull},
      {"0.5B", 1},  // halves away from zero
      {"-3KB", 0},
      {"99999999999999999999999TB", std::numeric_limits<std::uint64_t>::max()},
      {"10 KiB", std::nullopt},
      {"1,5 MB", std::nullopt},
      {"MB", std::nullopt},
      {"12", std::nullopt},
      {"1e3 KB", std::nullopt},
  };
  // The unqualified name finds the parse_size of the brew namespace, which hides the one in tools.
  // The check after the loop therefore has to spell out tools:: to reach the decimal reader.
  for (const auto& c : cases) EXPECT_EQ(parse_size(c.text), c.bytes) << c.text;
  // Docker and git-lfs print decimal units; their reader stays decimal.
  EXPECT_EQ(tools::parse_size("1.5MB"), 1500000u);
}

class BrewTest : public ::testing::Test {
 protected:
  // The program goes to Homebrew's own folder under the temporary root, the same path that
  // NoBrewNoItems deletes again.
  void SetUp() override { root.standin("brew", "opt/homebrew/bin"); }

  // brew's dry run answers with `output` after `sleep_ms`, exiting with `status`.
  void dry_run(std::string_view output, int status = 0, int sleep_ms = 0) {
    // The reply goes through a file, which the rule names with a leading "@", so output with
    // several lines or bytes that aren't UTF-8 reaches discover as given.
    auto reply = root.dir().file("dry-run.txt", output);
    // The rule answers only to the arguments "cleanup --dry-run". Its fields are all text, hence
    // to_string for the status and the delay.
    root.rule({"brew", "cleanup --dry-run", std::to_string(status), "@" + reply.native(), "", std::to_string(sleep_ms)});
  }

  ToolRoot root;
  // A null value stands for an unset variable, so a locale from the developer's shell can't reach
  // the recorded run.
  ScopedEnv lc_all{"LC_ALL", nullptr};
  ScopedEnv vars{"STANDIN_RECORD_VARS", "HOMEBREW_NO_AUTO_UPDATE,HOMEBREW_NO_ANALYTICS,HOMEBREW_NO_ENV_HINTS,LC_ALL"};
  core::CancellationToken token;
};

// The input is out of order on purpose for the sorting check: zsh comes first, git has two
// versions, one formula frees 0B, and the iterm2 line holds a byte that isn't UTF-8 yet must still
// give its item.
TEST_F(BrewTest, OneItemPerNameWithBytes) {
  dry_run(
      "Would remove: /opt/homebrew/Cellar/zsh/5.9 (1 file, 1KB)\n"
      "Would remove: /opt/homebrew/Cellar/git/2.40.0 (1,600 files, 1.5MB)\n"
      "Would remove: /opt/homebrew/Cellar/git/2.41.0 (1,600 files, 1KB)\n"
      "Would remove: /opt/homebrew/Cellar/empty/1 (1 file, 0B)\n"
      "Would remove: /opt/homebrew/Caskroom/iterm2/3.4 (\xff file, 2KB)\n");
  auto items = discover(token, kNowMs);
  ASSERT_EQ(items.size(), 3u);  // ascending by name; a zero total gives no item
  EXPECT_EQ(items[0].id, "brew:old:git");
  EXPECT_EQ(items[1].id, "brew:old:iterm2");
  EXPECT_EQ(items[2].id, "brew:old:zsh");
  const auto& git = items[0];
  EXPECT_EQ(git.tool, "brew");
  EXPECT_EQ(git.label, "git");
  EXPECT_FALSE(git.path);
  EXPECT_EQ(git.bytes, 1572864u + 1024u);
  // The fingerprint is the summed size as decimal text: 1,572,864 + 1,024 = 1,573,888. A different
  // total therefore gives a different fingerprint.
  EXPECT_EQ(git.fingerprint, "1573888");
  EXPECT_FALSE(git.last_used_ms);
  // Must stop the test when there is no action, because the next line dereferences it.
  ASSERT_TRUE(git.action);
  EXPECT_EQ(std::get<BrewCleanup>(git.action->value).formula, "git");
  EXPECT_EQ(git.assessment.risk, core::RiskClass::review);
  ASSERT_EQ(git.assessment.reasons.size(), 1u);
  EXPECT_EQ(git.assessment.reasons[0].code, core::ReasonCode::official_cleanup_only);
  EXPECT_EQ(git.assessment.reasons[0].detail, "old versions removed with `brew cleanup git`; the version in use stays");

  auto runs = root.runs();
  // Exactly one process for the whole discovery, and a dry run at that: asking for items removes
  // nothing and doesn't start brew once per formula.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"cleanup", "--dry-run"}));
  // The three HOMEBREW_ settings must reach the child process as 1. LC_ALL is recorded without
  // "=", as it has no value in this environment.
  EXPECT_EQ(runs[0].vars, (std::vector<std::string>{"HOMEBREW_NO_AUTO_UPDATE=1", "HOMEBREW_NO_ANALYTICS=1",
                                                    "HOMEBREW_NO_ENV_HINTS=1", "LC_ALL"}));
}

// The output is well formed and would give one item, but exit status 1 discards it all; a list
// from a failed run is not used in part.
TEST_F(BrewTest, AFailedDryRunGivesNothing) {
  dry_run("Would remove: /opt/homebrew/Cellar/git/2.40.0 (1 file, 1MB)\n", 1);
  EXPECT_TRUE(discover(token, kNowMs).empty());
}

// The same reply, delayed by 600 ms, is tried under two limits. With 60 s for the brew dry run it
// gives its item even though the general limit is 100 ms; with 100 ms it runs out of time and
// gives nothing.
TEST_F(BrewTest, TheDryRunHasItsOwnTimeLimit) {
  dry_run("Would remove: /opt/homebrew/Cellar/git/2.40.0 (1 file, 1MB)\n", 0, 600);
  // A local copy, so each change to it counts only after the next set_limits call.
  Limits short_run = limits();
  short_run.run = std::chrono::milliseconds(100);  // the plain tools' limit does not apply
  short_run.brew_dry_run = std::chrono::seconds(60);
  set_limits(short_run);
  EXPECT_EQ(discover(token, kNowMs).size(), 1u);

  short_run.brew_dry_run = std::chrono::milliseconds(100);
  set_limits(short_run);
  EXPECT_TRUE(discover(token, kNowMs).empty());
}

TEST_F(BrewTest, NoBrewNoItems) {
  fs::remove(root.root() / "opt/homebrew/bin/brew");
  EXPECT_TRUE(discover(token, kNowMs).empty());
  // Tells "brew was not found" apart from "brew ran and failed", which would also give an empty
  // list.
  EXPECT_TRUE(root.runs().empty());
}

}  // namespace
}  // namespace quorvel::tools::brew
