#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "quorvel/core/toml.h"

#include "../src/toml_depth.h"

using namespace quorvel::core;
namespace toml = quorvel::core::toml;

namespace toml_test {

// A small record family exercising every kind of key the reader offers.
struct Inner {
  std::string name;
  std::vector<std::string> tags;
};

struct Outer {
  std::string title;
  std::optional<std::string> note;
  double weight = 0;
  std::optional<double> factor;
  double bonus = 7;  // default when absent
  std::vector<std::string> list;
  std::optional<Inner> inner;
  std::vector<Inner> items;
  std::map<std::string, double> scores;
};

constexpr std::string_view kColours[] = {"red", "green", "blue"};

Result<Inner> read_inner(const toml::Value& v) {
  Inner out;
  TRY(toml::read_record(v, "Inner", {toml::text_key("name", toml::Presence::required, out.name),
                                     toml::texts_key("tags", toml::Presence::optional, out.tags)}));
  return out;
}

Result<Outer> read_outer(std::string_view text) {
  auto doc = TRY(toml::parse(text));
  Outer out;
  TRY(toml::read_record(
      doc, "Outer",
      {toml::text_key("title", toml::Presence::required, out.title), toml::text_key("note", out.note),
       toml::number_key("weight", toml::Presence::required, out.weight), toml::number_key("factor", out.factor),
       toml::number_key("bonus", toml::Presence::optional, out.bonus),
       toml::texts_key("list", toml::Presence::optional, out.list), toml::record_key("inner", out.inner, read_inner),
       toml::records_key("items", toml::Presence::optional, out.items, read_inner),
       toml::Key{"scores", toml::Presence::optional,
                 [&](const toml::Value& v) {
                   return toml::read_map(v, "`scores`", [&](const std::string& k, const toml::Value& s) -> Result<void> {
                     out.scores[k] = TRY(toml::read_number(s, "a score"));
                     return {};
                   });
                 }},
       toml::Key{"colour", toml::Presence::optional, [](const toml::Value& v) -> Result<void> {
                   TRY(toml::read_variant(v, "`colour`", kColours));
                   return {};
                 }}}));
  return out;
}

}  // namespace
using namespace toml_test;

TEST(TomlRecord, ReadsRequiredOptionalAndDefaultKeys) {
  auto r = read_outer(R"(
title = "t"
weight = 10
list = []
scores = { "a.b" = 1.5, plain = 2 }
[[items]]
name = "one"
[[items]]
name = "two"
tags = ["x", "y"]
)");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->title, "t");
  EXPECT_EQ(r->weight, 10.0);  // an integer is taken as the same number
  EXPECT_FALSE(r->note);
  EXPECT_FALSE(r->factor);
  EXPECT_EQ(r->bonus, 7.0);
  EXPECT_TRUE(r->list.empty());
  EXPECT_FALSE(r->inner);
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[1].tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(r->scores, (std::map<std::string, double>{{"a.b", 1.5}, {"plain", 2.0}}));
}

TEST(TomlRecord, NestedRecordMayBeAHeaderDottedKeysOrInline) {
  for (const char* text : {"title='t'\nweight=1\n[inner]\nname='n'\n", "title='t'\nweight=1\ninner.name='n'\n",
                           "title='t'\nweight=1\ninner={name='n'}\n"}) {
    auto r = read_outer(text);
    ASSERT_TRUE(r) << text << r.error().message();
    ASSERT_TRUE(r->inner);
    EXPECT_EQ(r->inner->name, "n");
  }
}

// Each refusal starts with its category and names the key or the record.
TEST(TomlRecord, RefusesWhatTheRecordDoesNotAllow) {
  struct Case {
    const char* text;
    const char* starts;
  };
  const Case cases[] = {
      {"title='t'\nweight=1\ncolor='red'\n",
       "unknown field `color`, expected one of `title`, `note`, `weight`, `factor`, `bonus`, `list`, `inner`, `items`, "
       "`scores`, `colour` at line 3"},
      {"title='t'\n", "missing field `weight` in Outer"},
      {"weight=1\nfactor=2\n", "missing field `title` in Outer"},
      {"title='t'\nweight='10'\n", "invalid type: string \"10\", expected a number for `weight` at line 2"},
      {"title='t'\nweight=1\nnote=2026-10-07\n", "invalid type: date `2026-10-07`, expected a string for `note`"},
      {"title='t'\nweight=1\nlist='one'\n", "invalid type: string \"one\", expected a sequence of strings for `list`"},
      {"title='t'\nweight=1\nlist=['a', 2]\n", "invalid type: integer `2`, expected a string for an element of `list`"},
      {"title='t'\nweight=1\ninner='n'\n", "invalid type: string \"n\", expected struct Inner"},
      {"title='t'\nweight=1\n[inner]\ntags=[]\n", "missing field `name` in Inner"},
      {"title='t'\nweight=1\n[inner]\nname='n'\nextra=1\n", "unknown field `extra`, expected one of `name`, `tags`"},
      {"title='t'\nweight=1\n[items]\nname='n'\n", "invalid type: map, expected a sequence for `items`"},
      {"title='t'\nweight=1\nscores=[]\n", "invalid type: sequence, expected a map for `scores`"},
      {"title='t'\nweight=1\nscores={a='x'}\n", "invalid type: string \"x\", expected a number for a score"},
      {"title='t'\nweight=1\ncolour='pink'\n", "unknown variant `pink`, expected one of `red`, `green`, `blue`"},
      {"title='t'\nweight=true\n", "invalid type: boolean `true`, expected a number"},
      {"title='t'\ntitle='u'\n", "TOML syntax error: "},
      {"title='t\n", "TOML syntax error: "},
      {"title=\"\xff\"\nweight=1\n", "TOML syntax error: "},
  };
  for (const auto& c : cases) {
    auto r = read_outer(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind(), Error::Kind::serialization);
    EXPECT_TRUE(r.error().text().starts_with(c.starts)) << c.text << "\ngot: " << r.error().text();
  }
}

// The first refusal in the text's order wins, and missing keys are only reported after the
// whole table was read.
TEST(TomlRecord, ReportsTheFirstProblemInTextOrder) {
  auto r = read_outer("zeta=1\nalpha=2\n");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("unknown field `zeta`")) << r.error().text();
  r = read_outer("weight='x'\n");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("invalid type")) << r.error().text();
}

TEST(TomlParse, KeepsTheTextsKeyOrderAndValueKinds) {
  auto doc = toml::parse("b = 1\na = 2.5\nc = 1979-05-27T07:32:00Z\nd = 07:32:00\n[z]\n[y]\n");
  ASSERT_TRUE(doc) << doc.error().message();
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc->table) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c", "d", "z", "y"}));
  EXPECT_EQ(doc->table[2].second.type, toml::Value::Type::date_time);
  EXPECT_EQ(doc->table[3].second.type, toml::Value::Type::time);
  EXPECT_EQ(doc->table[0].second.position.line, 1u);
}

TEST(TomlParse, DeepNestingIsASyntaxErrorNotACrash) {
  std::string deep = "a = " + std::string(100000, '[') + std::string(100000, ']') + "\n";
  auto r = toml::parse(deep);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("TOML syntax error")) << r.error().text();
}

namespace toml_test {

// `part` written `n` times, `separator` between.
std::string repeated(std::string_view part, int n, std::string_view separator) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += separator;
    out += part;
  }
  return out;
}

// A document nesting `depth` tables and arrays, built by one kind of nesting (or a mix), with a
// plain value at the bottom.
struct Nesting {
  const char* name;
  std::function<std::string(int depth)> document;
};

const std::vector<Nesting> kNestings = {
    // A dotted key names a table with every part but its last.
    {"dotted key", [](int d) { return repeated("a", d + 1, ".") + " = 1\n"; }},
    {"table header", [](int d) { return "[" + repeated("a", d, ".") + "]\nk = 1\n"; }},
    {"array of tables", [](int d) { return "[[" + repeated("a", d - 1, ".") + "]]\nk = 1\n"; }},
    {"arrays", [](int d) { return "k = " + std::string(d, '[') + "1" + std::string(d, ']') + "\n"; }},
    {"empty arrays", [](int d) { return "k = " + std::string(d, '[') + std::string(d, ']') + "\n"; }},
    {"inline tables", [](int d) { return "k = " + repeated("{ k = ", d, "") + "1 " + std::string(d, '}') + "\n"; }},
    {"dotted key in an inline table", [](int d) { return "k = { " + repeated("a", d, ".") + " = 1 }\n"; }},
    {"all together", [](int d) {
       // header (40 tables) + dotted key (39 tables and an array) + inline table + dotted key
       // (d - 83 tables and an array) + array
       return "[" + repeated("h", 40, ".") + "]\n" + repeated("k", 40, ".") + " = [{ " + repeated("i", d - 82, ".") +
              " = [[1]] }]\n";
     }},
};

}  // namespace toml_test

// Dotted keys were allowed one level more than headers and nested arrays: 128 tables written as
// a header, or 128 nested arrays, were refused while a dotted key made as many. One limit counts
// the tables and arrays however they are written.
TEST(TomlParse, OneNestingLimitForHeadersKeysArraysAndInlineTables) {
  for (const Nesting& n : kNestings) {
    SCOPED_TRACE(n.name);
    // Measured on the text, before the library builds anything.
    EXPECT_FALSE(toml::too_deep(n.document(128)));
    EXPECT_TRUE(toml::too_deep(n.document(129)));
    auto within = toml::parse(n.document(128));
    EXPECT_TRUE(within) << within.error().text();
    auto deeper = toml::parse("x = 1\n" + n.document(129));
    ASSERT_FALSE(deeper);
    EXPECT_TRUE(deeper.error().text().starts_with("TOML syntax error: nesting deeper than 128 levels at line "))
        << deeper.error().text();
  }
}

// These once crashed the program (one stack frame per level) from a project's 30 KB
// .quorvel.toml or mise.toml.
TEST(TomlParse, HostileDepthsUnderTheSizeLimitAreRefused) {
  const std::vector<std::string> documents = {
      repeated("a", 15000, ".") + " = 1\n",
      "[" + repeated("a", 30000, ".") + "]\n",
      "[" + repeated("a", 30000, ".") + "]\n= = =\n",  // a syntax error after the deep header
      "[tools]\n" + repeated("a", 15000, ".") + " = 1\n",
      "k = " + repeated("{a=", 20000, "") + "1" + std::string(20000, '}') + "\n",
  };
  for (const std::string& text : documents) {
    auto r = toml::parse(text);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("TOML syntax error")) << r.error().text();
  }
}

// Dots and brackets inside strings, comments and values are not levels.
TEST(TomlParse, OnlyKeysAndContainersCountAsLevels) {
  const std::string dots = repeated("a", 300, ".");
  const std::string brackets(300, '[');
  const std::vector<std::string> documents = {
      "k = \"" + dots + brackets + "\"\n",
      "k = '" + dots + "'\n",
      "\"" + dots + "\" = 1\n['x" + dots + "']\nv = 1\n",
      "# " + brackets + dots + "\nk = 1\n",
      "k = \"\"\"\n" + brackets + "\n\\\"\"\" " + dots + "\"\"\"\"\"\nv = 1.5\n",
      "k = '''" + brackets + "''''\nv = 1979-05-27T07:32:00Z\n",
      "k = [ # " + brackets + "\n  1.5, \"]\", '[', \n]\n" + "[" + repeated("b", 127, ".") + "]\nv = 1\n",
      "k = \"\\\\\"\n" + repeated("c", 128, ".") + " = 1\n",
  };
  for (const std::string& text : documents) {
    auto r = toml::parse(text);
    EXPECT_TRUE(r) << text.substr(0, 80) << ": " << r.error().text();
  }
}
