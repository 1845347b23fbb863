#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "quorvel/core/json.h"

using namespace quorvel::core;

TEST(JsonWriter, KeepsDeclaredOrderAndPlacesCommas) {
  JsonWriter w;
  w.begin_object().key("z").integer(-5).key("a").begin_array().string("x").null().boolean(true).end_array();
  w.key("m").begin_object().end_object().key("n").unsigned_integer(18446744073709551615ull).end_object();
  EXPECT_EQ(std::move(w).finish().value(), R"({"z":-5,"a":["x",null,true],"m":{},"n":18446744073709551615})");
}

TEST(JsonWriter, InvalidUtf8PathFailsTheWholeWrite) {
  JsonWriter w;
  w.begin_object().key("target").path(std::filesystem::path("/tmp/\xff")).key("after").integer(1).end_object();
  auto r = std::move(w).finish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "serialization error: path contains invalid UTF-8 characters");
  EXPECT_FALSE(path_json("/a/\xc3").has_value());
  EXPECT_EQ(path_json("/a/é").value(), Json("/a/é"));
}

TEST(JsonWriter, EscapesStrings) {
  JsonWriter w;
  w.string("a\"b\\\n\x01");
  EXPECT_EQ(std::move(w).finish().value(), R"("a\"b\\\n\u0001")");
}

// Plain text is quoted as it is; every other byte takes the full escaping, which the result
// must match for each boundary byte.
TEST(JsonQuote, PlainTextAndEveryBoundaryByteQuoteAsTheGrammarAsks) {
  const std::string cases[] = {"", "plain text ~!", std::string(1, '\x1f'), " ", "~", std::string(1, '\x7f'),
                               "\"", "\\", "/", "caf\xc3\xa9", "bad \xff", std::string("nul\0in", 6)};
  for (const auto& c : cases) {
    EXPECT_EQ(json_quote(c), Json(c).dump(-1, ' ', false, Json::error_handler_t::replace)) << c;
  }
  EXPECT_EQ(json_quote("a b"), "\"a b\"");
}

TEST(JsonValue, PrintsKeysSorted) {
  Json v = {{"target", "/x"}, {"evidence_at_ms", 1}, {"operation", "clean_artifact"}};
  EXPECT_EQ(to_text(v).value(), R"({"evidence_at_ms":1,"operation":"clean_artifact","target":"/x"})");
  Json bad = std::string("\xff");
  EXPECT_FALSE(to_text(bad).has_value());
}

TEST(ParseStrict, RefusesDuplicateKeysAtAnyDepth) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a":1,"b":2})", true},
      {R"({"a":1,"a":2})", false},
      {R"({"x":{"a":1,"a":1}})", false},
      {R"([{"a":1},{"a":2}])", true},  // the same key in two objects is fine
      {R"({"a":{"a":1}})", true},
      {R"({"a":1,)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = parse_strict(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (!r) {
      EXPECT_EQ(r.error().kind(), Error::Kind::serialization);
    }
  }
  EXPECT_EQ(parse_strict(R"({"a":1,"a":2})").error().message(), "serialization error: duplicate key \"a\"");
}

// The reader looked through the enclosing list again at the end of each object: reading 10,000
// picks took seconds, longer than the command that then refused them.
TEST(ParseStrict, ALongListOfObjectsIsReadInOnePass) {
  std::string text = "[";
  for (int i = 0; i < 40'000; ++i) text += (i ? "," : "") + std::string(R"({"path":"/a/b","kind":"artifact"})");
  text += "]";
  const auto start = std::chrono::steady_clock::now();
  auto read = parse_strict(text);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->size(), 40'000u);
  EXPECT_EQ((*read)[39'999], Json({{"kind", "artifact"}, {"path", "/a/b"}}));
  // Far above one pass even on a slow, shared machine; far below the old reader's minutes.
  EXPECT_LT(took, std::chrono::seconds(10));
}

// Most texts are read by simdjson and made into nlohmann's value; each must come out exactly as
// nlohmann's reader makes it (the same types: a whole number without a sign is unsigned, -0 a
// signed one), and a text nlohmann refuses must be refused with nlohmann's own message.
TEST(ParseStrict, ReadsEveryTextAsNlohmannDoes) {
  const std::string texts[] = {
      "0", "7", "-7", "-0", "[-0]", R"({"a":-0})", "[1,-0,2]", "-0.0", "-0e1", "-01", "1.0", "1e2", "1E-2", "100e-2",
      "9223372036854775807", "9223372036854775808", "18446744073709551615", "18446744073709551616",
      "-9223372036854775808", "-9223372036854775809", "123456789012345678901234567890", "1e400", "-1e400", "1e-400",
      "4.9e-324", "1.7976931348623157e308", "0.1", "true", "false", "null", R"("")", R"("\u0000")", R"("\ud83d\ude00")",
      R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")", R"("\/\b\f\n\r\t")", "\"caf\xc3\xa9\"", "\"\xff\"",
      "\"\xed\xa0\x80\"", "\"\x01\"", R"({"":1})", R"({"b":[],"a":{"c":[1,{"d":null}]}})", R"( {"a" : [1, 2]} )",
      R"({"date":"2026-01-02","name":"project-0","rollout":"rollout-2025-12-01T00-00-00"})", R"(["a -0 b"])",
      R"({"a":1}x)", "[1,]", "{,}", "01", "1.", ".5", "+1", "tru", "nan", "[1 2]", R"({"a" 1})", R"("\x")", "\"abc",
      "\xef\xbb\xbf{}", "", " ", std::string("{}\0", 3)};
  for (const auto& text : texts) {
    auto ours = parse_strict(text);
    Json theirs;
    std::string refusal;
    try {
      theirs = Json::parse(text);
    } catch (const Json::exception& e) {
      refusal = e.what();
    }
    if (!refusal.empty()) {
      ASSERT_FALSE(ours) << text;
      EXPECT_EQ(ours.error().message(), "serialization error: " + refusal) << text;
      continue;
    }
    ASSERT_TRUE(ours) << text << ": " << ours.error().message();
    EXPECT_EQ(ours->dump(), theirs.dump()) << text;
    EXPECT_EQ(ours->type(), theirs.type()) << text;
    if (ours->is_array() && !ours->empty()) {
      EXPECT_EQ((*ours)[0].type(), theirs[0].type()) << text;
    }
    if (ours->is_object() && ours->contains("a")) {
      EXPECT_EQ((*ours)["a"].type(), theirs["a"].type()) << text;
    }
  }
}

// Past simdjson's depth, past the size a thread's kept reader takes, and with a key twice deep
// inside a large text, the answers are nlohmann's.
TEST(ParseStrict, DeepLargeAndDuplicateTextsReadAsBefore) {
  const std::string deep = std::string(3000, '[') + std::string(3000, ']');
  ASSERT_TRUE(parse_strict(deep));
  EXPECT_EQ(parse_strict(deep)->dump(), Json::parse(deep).dump());

  std::string large = "[";
  for (int i = 0; i < 20'000; ++i) large += (i ? "," : "") + std::string(R"({"n":)") + std::to_string(i) + "}";
  large += "]";
  auto read = parse_strict(large);
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)[19'999]["n"], Json(19'999u));

  const std::string twice = large.substr(0, large.size() - 1) + R"(,{"k":1,"m":2,"k":3}])";
  EXPECT_EQ(parse_strict(twice).error().message(), "serialization error: duplicate key \"k\"");
}
