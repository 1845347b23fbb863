#include "quorvel/desktop/search_excerpt.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "secret_forms.h"

namespace quorvel::desktop::search {
namespace search_excerpt_test {

const std::string B(kBullets);
const std::string E(kEllipsis);

// The excerpt of the first occurrence of `match` in `message`.
MatchExcerpt excerpt_of(const std::string& message, const std::string& match) {
  const std::u32string text = decode(message);
  const std::size_t at = text.find(decode(match));
  EXPECT_NE(at, std::u32string::npos) << match;
  return match_excerpt(text, masked_spans(text), at, at + decode(match).size());
}

struct Case {
  std::string name;
  std::string message;
  std::string match;
  MatchExcerpt expected;
};

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// `prefix` filled up to `bytes` with letters and digits, too short for the long-word rule.
std::string token(std::string_view prefix, std::size_t bytes) {
  std::string out(prefix);
  for (char c = 'a'; out.size() < bytes; c = c == 'z' ? '0' : c + 1) out += c;
  return out;
}

std::vector<Case> cases() {
  std::vector<Case> table;
  for (std::string_view prefix :
       {"sk-", "sk_", "pk_", "rk_", "ghp_", "gho_", "ghs_", "github_pat_", "xoxb-", "xoxp-", "AKIA", "eyJ"}) {
    const std::string eleven = token(prefix, 11);
    const std::string twelve = token(prefix, 12);
    table.push_back({"11 bytes " + std::string(prefix), "use " + eleven + " now", "use", {"", "use", " " + eleven + " now"}});
    table.push_back({"12 bytes " + std::string(prefix), "use " + twelve + " now", "use", {"", "use", " " + B + " now"}});
  }
  const std::string hex40 = "3f2a9c1d7e4b8a6f0c5d2e9b1a7f4c3d8e6b0a2f";
  const std::string word31 = repeat("ab1", 10) + "c";
  const std::string word32 = repeat("ab1", 10) + "cd";
  const std::string path = "packages/web2/src/components/forms/TextInput";
  const std::string secret40 = "ghp_" + repeat("x9", 18);
  const std::string rest = "Ab3dEf6hIj9lMn2p";
  std::vector<Case> fixed = {
      {"prefix with other case stays", "use SK-abcdefghijk now", "use", {"", "use", " SK-abcdefghijk now"}},
      {"password in quotes and brackets", "set (\"PASSWORD=x\") done", "set", {"", "set", " (\"" + B + "\") done"}},
      {"api key in braces and apostrophes", "conf {'Api_Key=abc'}, ok", "conf", {"", "conf", " {'" + B + "'}, ok"}},
      {"key inside a word", "url=https://x.io/?token=abc&y=1 end", "url", {"", B, " end"}},
      {"31 bytes of letters and digits", "id " + word31 + " ok", "id", {"", "id", " " + word31 + " ok"}},
      {"32 bytes of letters and digits", "id " + word32 + " ok", "id", {"", "id", " " + B + " ok"}},
      {"32 letters without a digit", "id " + repeat("abcd", 8) + " ok", "id", {"", "id", " " + repeat("abcd", 8) + " ok"}},
      {"commit id in a sentence", "at " + hex40 + ", ok", "at", {"", "at", " " + hex40 + ", ok"}},
      {"64 hex digits", "at " + hex40 + hex40.substr(0, 24) + " ok", "at", {"", "at", " " + B + " ok"}},
      {"39 hex digits", "at " + hex40.substr(1) + " ok", "at", {"", "at", " " + B + " ok"}},
      {"long path without a dot", "see " + path + " now", "see", {"", "see", " " + B + " now"}},
      {"long path with a dot", "see " + path + ".tsx now", "see", {"", "see", " " + path + ".tsx now"}},
      {"match inside a masked word", "the token=abcdef is set", "abc", {"the ", B, " is set"}},
      {"match touching a masked word", "x passwd=hunter2!", "x pass", {"", B, ""}},
      {"message of one masked word", "sk-live1234567890abcdef", "live", {"", B, ""}},
      {"70 before, 70 after", repeat("a", 70) + "NEEDLE" + repeat("b", 70), "NEEDLE",
       {repeat("a", 70), "NEEDLE", repeat("b", 70)}},
      {"71 before, 71 after", "x" + repeat("a", 70) + "NEEDLE" + repeat("b", 70) + "y", "NEEDLE",
       {E + repeat("a", 70), "NEEDLE", repeat("b", 70) + E}},
      {"cut context loses its blanks at the cut", "x" + repeat(" ", 5) + repeat("a", 65) + "NEEDLE" + repeat("b", 65) + "     y",
       "NEEDLE", {E + repeat("a", 65), "NEEDLE", repeat("b", 65) + E}},
      {"context counts characters, not bytes", repeat("é", 70) + "needle" + repeat("日", 71), "needle",
       {repeat("é", 70), "needle", repeat("日", 70) + E}},
      {"span partly inside the context before", secret40 + " " + repeat("c", 60) + "needle", "needle",
       {E + B + " " + repeat("c", 60), "needle", ""}},
      {"span partly inside the context after", "needle " + repeat("c", 60) + " " + secret40, "needle",
       {"", "needle", " " + repeat("c", 60) + " " + B + E}},
      {"tabs and line feeds are single blanks", "a\tb\n\n\r\nneedle\u00a0\u2028z", "needle", {"a b    ", "needle", "  z"}},
      {"invalid UTF-8 shows as replacement", "a\xff b needle", "needle", {"a\uFFFD b ", "needle", ""}},
      {"characters, not bytes, around a hidden value", "héllo wörld token=abc 日本", "日本",
       {"héllo wörld " + B + " ", "日本", ""}},
      {"commit id after commit", "commit " + hex40 + " fin", "fin", {"commit " + hex40 + " ", "fin", ""}},
      {"commit id in a commit address", "x.io/acme/app/commit/" + hex40 + " fin", "fin",
       {"x.io/acme/app/commit/" + hex40 + " ", "fin", ""}},
      {"41 hex digits after commit", "commit " + hex40 + "a fin", "fin", {"commit " + B + " ", "fin", ""}},
      {"capital hex after commit", "commit 3F2A9C1D7E4B8A6F0C5D2E9B1A7F4C3D8E6B0A2F fin", "fin", {"commit " + B + " ", "fin", ""}},
      {"opaque part of an address", "x.io/hooks/" + word32 + "/run.sh fin", "fin", {"x.io/hooks/" + B + "/run.sh ", "fin", ""}},
      {"letters of both cases", "id " + repeat("aBcD", 8) + " fin", "fin", {"id " + B + " ", "fin", ""}},
      {"split token, a word on the line after", "t " + token("ghp_", 24) + "\n" + rest + "\nthanks", "thanks",
       {"t " + B + " " + B + " ", "thanks", ""}},
      {"split token, a line after that does not fit it", "t " + token("ghp_", 24) + "\n" + rest + "\nAb-1 x", "x",
       {"t " + B + " " + B + " Ab-1 ", "x", ""}},
      {"whole token, a word on the line after", "t " + token("ghp_", 40) + "\nthanks", "thanks",
       {"t " + B + " ", "thanks", ""}},
      {"token start too short, a word on the line after", "t ghp_ab\nthanks", "thanks", {"t ghp_ab ", "thanks", ""}},
      {"value before a closing quote", "{'token': 'x y'} fin", "fin", {"{'token': '" + B + "'} ", "fin", ""}},
  };
  table.insert(table.end(), fixed.begin(), fixed.end());
  return table;
}

TEST(SearchExcerpt, MasksCredentialsAndCutsContext) {
  for (const Case& c : cases()) {
    MatchExcerpt got = excerpt_of(c.message, c.match);
    EXPECT_EQ(got.before, c.expected.before) << c.name;
    EXPECT_EQ(got.matched, c.expected.matched) << c.name;
    EXPECT_EQ(got.after, c.expected.after) << c.name;
    EXPECT_EQ(got.masked, c.expected.matched == B) << c.name;
  }
}

// The whole message as an excerpt shows: every hidden span as bullets.
std::string rendered(const std::string& message) {
  const std::u32string text = decode(message);
  return excerpt(text, masked_spans(text), 0, text.size());
}

TEST(SearchExcerpt, HidesEverySecretFormAndShowsTheWordsBeside) {
  for (const secret_forms::Form& form : secret_forms::forms()) {
    const std::string shown = rendered(form.message);
    for (const std::string& secret : form.secrets) {
      const std::size_t piece = std::min<std::size_t>(6, secret.size());
      for (std::size_t at = 0; at + piece <= secret.size(); ++at) {
        EXPECT_EQ(shown.find(secret.substr(at, piece)), std::string::npos)
            << form.name << " shows " << secret.substr(at, piece) << ": " << shown;
      }
    }
    for (const std::string& word : form.beside) {
      EXPECT_NE(shown.find(word), std::string::npos) << form.name << " hides " << word << ": " << shown;
    }
  }
}

TEST(SearchExcerpt, HidesNothingOfOrdinaryText) {
  for (const secret_forms::Ordinary& text : secret_forms::ordinary()) {
    EXPECT_EQ(masked_spans(decode(text.message)), std::vector<Span>{}) << text.message << ": " << rendered(text.message);
  }
}

TEST(SearchExcerpt, SpansLeaveDelimitersOutAndNeverMaskEmptyCores) {
  const std::u32string text = decode("(\"sk-0123456789ab\"), \"\" () token=1");
  EXPECT_EQ(masked_spans(text), (std::vector<Span>{{2, 17}, {27, 34}}));
}

TEST(SearchExcerpt, RenderingARangeStartingInsideASpanShowsItWhole) {
  const std::u32string text = decode("ab sk-0123456789ab cd");
  const std::vector<Span> spans = masked_spans(text);
  EXPECT_EQ(excerpt(text, spans, 5, 8), B);
  EXPECT_EQ(excerpt(text, spans, 5, 20), B + " c");
  EXPECT_EQ(excerpt(text, spans, 0, 4), "ab " + B);
}

}  // namespace
}  // namespace quorvel::desktop::search
