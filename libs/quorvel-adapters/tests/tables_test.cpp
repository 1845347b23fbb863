/*
 * Pins the compatibility table and the price table: how rows are read, merged and looked up, how
 * versions are compared and graded, and which figures the built-in data holds. Both tables go
 * through a strict reader that hands back an error value, while build_table and load_prices end
 * the process on the same kind of error, so bad text is tested once through r.error() and once
 * through death tests. Several tests compare with literal dates, versions and row counts, so a
 * change to the data has to be made here as well.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "quorvel/adapters/compat.h"
#include "quorvel/adapters/prices.h"

using namespace quorvel;
using namespace quorvel::adapters;
using compat::CompatStatus;
using core::AgentKind;

// Sixteen threads asking at once on first use all see one table, built once. First in this file
// so that it is the first use also when the whole program runs.
TEST(OnceOnlyTables, ManyThreadsOnFirstUse) {
  // Holds the threads back until all sixteen exist. Without it the first thread could finish
  // building the tables before the last one starts, and the calls would not meet.
  std::atomic<bool> go{false};
  // Each thread writes only the slot of its own index and the vectors are not resized afterwards,
  // so no lock is needed. The joins below make the writes visible to the checks.
  std::vector<const compat::Table*> tables(16);
  std::vector<const usage::Prices*> prices(16);
  std::vector<std::optional<compat::CompatEntry>> entries(16);
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      entries[i] = compat::entry(AgentKind::claude_code());
      tables[i] = &compat::table();
      prices[i] = &usage::prices();
    });
  go = true;
  for (auto& t : threads) t.join();
  for (int i = 0; i < 16; ++i) {
    // Equal addresses show one shared object. Comparing contents would also pass if every thread
    // had built its own equal table.
    EXPECT_EQ(tables[i], tables[0]);
    EXPECT_EQ(prices[i], prices[0]);
    // Stops the test here on an empty entry, because the next line dereferences it.
    ASSERT_TRUE(entries[i]);
    EXPECT_EQ(entries[i]->tested_max, "2.1.321");
  }
}

// The text is cut at the first `-`, `+` or blank, and the parts between dots are compared as
// numbers, with missing, empty or non-numeric parts as 0. So `1.4` equals `1.4.0`, `1.10.0` is
// above `1.9.0`, and `v1.2` equals `0.2` because `v1` is no number.
TEST(CompatCompare, ComparesNumericPartsAfterTheCut) {
  struct Case {
    const char* a;
    const char* b;
    int expected;  // -1 less, 0 equal, 1 greater
  };
  const Case cases[] = {
      {"2.1.321", "2.1.321", 0},   {"2.1.322", "2.1.321", 1},  {"2.0.99", "2.1.0", -1},
      {"0.165.0", "0.165.0-alpha.1.2", 0}, {"1.4", "1.4.0", 0}, {"1.04", "1.4", 0},
      {"1.4.7", "1.4", 1},         {"1.10.0", "1.9.0", 1},     {"1.0+build.7", "1.0", 0},
      {"1.2 beta", "1.2", 0},      {"1.x.3", "1.0.3", 0},      {"1..3", "1.0.3", 0},
      {"99999999999999999999.1", "0.1", 0},  // a part too large counts as 0
      {"18446744073709551615", "18446744073709551614", 1},
      {"", "0", 0},                {"v1.2", "0.2", 0},
  };
  for (const auto& c : cases) {
    const auto got = compat::compare(c.a, c.b);
    // Reduces the result to its sign, so that it can be compared with the plain int of the case.
    const int g = got < 0 ? -1 : got > 0 ? 1 : 0;
    EXPECT_EQ(g, c.expected) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign. This catches a comparison that pads only one
    // side: `1.4.7` against `1.4` is 1, so `1.4` against `1.4.7` has to be -1.
    const auto back = compat::compare(c.b, c.a);
    EXPECT_EQ(back < 0 ? -1 : back > 0 ? 1 : 0, -c.expected) << c.b << " vs " << c.a;
  }
}

// The checks have an order. An unverified agent is Unverified even without a version; then a
// version that does not start as a number is UnknownVersion, even for cursor, which has no range;
// then a missing row or range gives UntestedVersion. Last comes the range with both ends included:
// for claude_code `2.1.0` and `2.1.321` are inside, `2.0.99` and `2.1.322` outside.
TEST(CompatStatus, GradesVersionsAgainstTheTable) {
  struct Case {
    AgentKind agent;
    std::optional<std::string> version;
    bool verified;
    CompatStatus expected;
  };
  const Case cases[] = {
      {AgentKind::claude_code(), "2.1.321", true, CompatStatus::Verified},
      {AgentKind::claude_code(), "2.1.322", true, CompatStatus::UntestedVersion},
      {AgentKind::claude_code(), "2.0.99", true, CompatStatus::UntestedVersion},
      {AgentKind::claude_code(), "2.1.0", true, CompatStatus::Verified},
      {AgentKind::claude_code(), "2.1.5", false, CompatStatus::Unverified},
      {AgentKind::codex(), "0.165.0", true, CompatStatus::Verified},
      {AgentKind::orca(), "1.4.77", true, CompatStatus::Verified},
      {AgentKind::orca(), "1.4", true, CompatStatus::Verified},
      {AgentKind::cursor(), "1.4.0", true, CompatStatus::UntestedVersion},  // no range
      {AgentKind::cursor(), "v1.4.0", true, CompatStatus::UnknownVersion},
      {AgentKind::claude_code(), "v2.1.5", true, CompatStatus::UnknownVersion},
      {AgentKind::claude_code(), std::nullopt, true, CompatStatus::UnknownVersion},
      {AgentKind::claude_code(), "", true, CompatStatus::UnknownVersion},
      {AgentKind::claude_code(), std::nullopt, false, CompatStatus::Unverified},
      {AgentKind::other("Nobody Knows"), "1.0", true, CompatStatus::UntestedVersion},  // no row
      {AgentKind::other("Gemini CLI"), "0.9.0", true, CompatStatus::UntestedVersion},  // manifests: no range
  };
  for (const auto& c : cases)
    EXPECT_EQ(compat::status(c.agent, c.version, c.verified), c.expected)
        << compat::key(c.agent) << " " << c.version.value_or("(none)");
}

TEST(CompatTable, MergesTheFileAndTheManifestsRows) {
  // A built-in kind has a plain key. A named one gets the prefix `other:` and keeps its blanks and
  // capitals, so the header of its row must be spelled exactly like the name.
  EXPECT_EQ(compat::key(AgentKind::open_code()), "open_code");
  EXPECT_EQ(compat::key(AgentKind::other("Copilot CLI")), "other:Copilot CLI");

  const auto copilot = compat::entry(AgentKind::other("Copilot CLI"));
  ASSERT_TRUE(copilot);
  EXPECT_EQ(copilot->check, "Session folders in ~/.copilot/session-state hold workspace.yaml with `id` and `cwd`");
  EXPECT_FALSE(copilot->tested_min);
  EXPECT_EQ(copilot->verified_on, "2026-11-10");

  const auto codex = compat::entry(AgentKind::codex());
  ASSERT_TRUE(codex);
  // The suffix stays in the stored text and is cut only when versions are compared, which is why
  // plain `0.165.0` still grades as Verified against this upper end.
  EXPECT_EQ(codex->tested_max, "0.165.0-alpha.1.2");
  EXPECT_EQ(codex->passed_on, "2026-11-09");

  const auto antigravity = compat::entry(AgentKind::other("Antigravity"));
  ASSERT_TRUE(antigravity);
  EXPECT_EQ(antigravity->passed_on, "2026-11-09");
  EXPECT_EQ(antigravity->verified_on, "2026-11-09");

  // Six rows of the file and one per built-in manifest, kept ordered by key.
  const auto& t = compat::table();
  // Fifteen is six rows of the file plus nine of the manifests. The sum holds only while no
  // manifest shares a key with a file row, since one would then replace the other.
  EXPECT_EQ(t.size(), 15u);
  EXPECT_EQ(t.begin()->first, "claude_code");
  EXPECT_FALSE(compat::entry(AgentKind::other("unknown")));
}

TEST(CompatTable, AManifestRowReplacesTheFileRowOfItsKey) {
  // The text stands in for the file alone; build_table adds the manifest rows itself, so the
  // Gemini key meets a manifest row while `Some Tool` meets none.
  const auto merged = compat::build_table(R"(
["other:Gemini CLI"]
check = "from the file"
tested_min = "1.0"
tested_max = "2.0"
verified_on = "2020-01-01"

["other:Some Tool"]
check = "kept"
verified_on = "2020-01-01"
)");
  EXPECT_EQ(merged.at("other:Gemini CLI").check, "Session files in ~/.gemini/tmp/<project>/chats carry `sessionId`");
  // The whole row is replaced, not merged field by field: the `1.0` given by the file must not
  // survive beside the manifest's check.
  EXPECT_FALSE(merged.at("other:Gemini CLI").tested_min);
  EXPECT_EQ(merged.at("other:Some Tool").check, "kept");
}

TEST(CompatTable, ReadsRowsStrictly) {
  struct Case {
    const char* text;
    const char* error_start;  // empty: read
  };
  // The first two texts are read and the others each break one rule. A date without quotes is a
  // TOML date, not a string, so it is refused although it looks the same.
  const Case cases[] = {
      {"[x]\ncheck='c'\nverified_on='2026-01-01'\n", ""},
      {"[\"other:Name With Blanks\"]\ncheck='c'\nverified_on='2026-01-01'\n", ""},
      {"[x]\ncheck='c'\nverified_on=2026-01-01\n", "invalid type: date `2026-01-01`, expected a string for `verified_on`"},
      {"[x]\ncheck='c'\n", "missing field `verified_on`"},
      {"[x]\nverified_on='2026-01-01'\n", "missing field `check`"},
      {"[x]\ncheck='c'\nverified_on='2026-01-01'\ntested='1'\n",
       "unknown field `tested`, expected one of `check`, `tested_min`, `tested_max`, `verified_on`, `passed_on`"},
      {"x = 'row'\n", "invalid type: string \"row\", expected struct CompatEntry"},
  };
  for (const auto& c : cases) {
    auto r = compat::read_table(c.text);
    if (*c.error_start == '\0') {
      ASSERT_TRUE(r) << c.text << r.error().message();
      EXPECT_EQ(r->size(), 1u);
      EXPECT_FALSE(r->begin()->second.tested_min);
      EXPECT_FALSE(r->begin()->second.passed_on);
      EXPECT_EQ(r->begin()->second.verified_on, "2026-01-01");
    } else {
      ASSERT_FALSE(r) << c.text;
      // Only the start is compared, which leaves whatever follows the reason in the error text
      // free to change.
      EXPECT_TRUE(r.error().text().starts_with(c.error_start)) << r.error().text();
    }
  }
  // The quotes in the header are TOML syntax for a key with blanks and are not part of the stored
  // key.
  EXPECT_TRUE(compat::read_table("[\"other:Name With Blanks\"]\ncheck='c'\nverified_on='2026-01-01'\n")->contains(
      "other:Name With Blanks"));
}

TEST(CompatStatusNames, JsonAndDebugForms) {
  const std::pair<CompatStatus, std::pair<const char*, const char*>> names[] = {
      {CompatStatus::Verified, {"verified", "Verified"}},
      {CompatStatus::UntestedVersion, {"untested_version", "UntestedVersion"}},
      {CompatStatus::UnknownVersion, {"unknown_version", "UnknownVersion"}},
      {CompatStatus::Unverified, {"unverified", "Unverified"}},
  };
  for (const auto& [status, n] : names) {
    EXPECT_EQ(compat::json_name(status), n.first);
    EXPECT_EQ(compat::debug_name(status), n.second);
  }
}

// The exact comparison of doubles works because the figures are read from text without arithmetic,
// so equal decimals give equal doubles.
TEST(PriceTable, HoldsTheProvidersModels) {
  const auto& p = usage::prices();
  EXPECT_EQ(p.verified_on, "2026-10-07");
  EXPECT_EQ(p.claude.models.size(), 13u);
  EXPECT_EQ(p.openai.models.size(), 5u);
  EXPECT_EQ(p.claude.web_search_per_1000, 10.0);
  EXPECT_EQ(p.openai.web_search_per_1000, 0.0);
  EXPECT_EQ(p.openai.models.at("gpt-5.4-mini").cache_read, 0.075);
  EXPECT_EQ(p.openai.models.at("gpt-5.4-mini").input, 0.75);
  // A write price that is not listed stays empty instead of becoming 0. `cost` can then tell it
  // from a free one and derive a price from the input price.
  EXPECT_FALSE(p.openai.models.at("gpt-5.5").cache_write_1h);
  EXPECT_FALSE(p.openai.models.at("gpt-5.5").cache_write_5m);
  EXPECT_EQ(p.openai.models.at("gpt-5.6-sol").cache_write_5m, 5.0);
  EXPECT_EQ(p.claude.models.at("claude-opus-4-8").fast, 2.0);
  // `fast` is a factor on the token prices. Without one, a fast-mode entry of this model has no
  // price at all.
  EXPECT_FALSE(p.claude.models.at("claude-opus-4-7").fast);
  EXPECT_EQ(p.claude.models.at("claude-fable-5-1").cache_read, 0.25);
  EXPECT_EQ(p.claude.models.at("claude-haiku-4-5").cache_write_1h, 2.0);
}

TEST(PriceTable, ReadsPricesStrictly) {
  // It begins with a table header, so top-level keys must be put in front of it: in TOML a key
  // after a header belongs to that table.
  const std::string provider_ok = "[claude.models.m]\ninput=10\ncache_read=1\noutput=2\n[openai]\nmodels={}\n";
  auto ok = usage::read_prices("verified_on='2026-01-01'\n" + provider_ok);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->claude.models.at("m").input, 10.0);  // an integer is taken as the number
  EXPECT_FALSE(ok->claude.models.at("m").cache_write_1h);
  // The search price may be left out and is then 0, while a provider without `models` is refused,
  // as a case below shows.
  EXPECT_EQ(ok->claude.web_search_per_1000, 0.0);

  struct Case {
    std::string text;
    const char* error_start;
  };
  // Each text has a single fault, so the start of the error shows which rule refused it.
  const Case cases[] = {
      {"verified_on='2026-01-01'\n[claude.models.m]\ninput='10'\ncache_read=1\noutput=2\n[openai]\nmodels={}\n",
       "invalid type: string \"10\", expected a number for `input`"},
      {"verified_on='2026-01-01'\n[claude.models.m]\ninput=1\ncache_read=1\noutput=2\n",
       "missing field `openai` in Prices"},
      {"verified_on='2026-01-01'\n[claude]\nweb_search_per_1000=1\n[openai]\nmodels={}\n",
       "missing field `models` in ProviderPrices"},
      {"verified_on='2026-01-01'\n[claude.models.m]\ninput=1\ncache_read=1\noutput=2\nbatch=1\n[openai]\nmodels={}\n",
       "unknown field `batch`, expected one of `input`, `cache_write_5m`, `cache_write_1h`, `cache_read`, `output`, "
       "`fast`"},
      {"verified_on=2026-01-01\n" + provider_ok, "invalid type: date `2026-01-01`"},
      {"verified_on='2026-01-01'\ncurrency='usd'\n" + provider_ok,
       "unknown field `currency`, expected one of `verified_on`, `claude`, `openai`"},
  };
  for (const auto& c : cases) {
    auto r = usage::read_prices(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().text().starts_with(c.error_start)) << r.error().text();
  }
}

// GoogleTest runs suites whose name ends in DeathTest ahead of the others. The statements below
// run in child processes, so they do not use up the first use that the thread test needs.
TEST(OnceOnlyTablesDeathTest, ABrokenTextStopsTheProgramWithItsMessage) {
  // In this style the child starts the test program anew instead of going on from a bare fork,
  // which can hang when other threads held a lock at that moment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The `^` requires the message to be the first thing on standard error, so nothing may be
  // printed before it.
  EXPECT_DEATH(compat::build_table("[x]\ncheck = 'c'\n"), "^data/compat.toml is valid: missing field `verified_on`");
  EXPECT_DEATH(usage::load_prices("verified_on = '2026-01-01'\n"), "^data/prices.toml is valid: missing field `claude`");
  EXPECT_DEATH(compat::build_table("[x\n"), "^data/compat.toml is valid: TOML syntax error");
}
