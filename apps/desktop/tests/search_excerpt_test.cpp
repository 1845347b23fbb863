/*
 * Checks how a message is cut to an excerpt around a match and which parts of it show as bullets.
 * A message is decoded to code points, masked_spans finds the ranges to hide, and match_excerpt or
 * excerpt renders a range of the text with those spans. Ranges and spans are positions, so they
 * must come from the same decoded string. A table of messages fixes lengths and word rules one by
 * one. The tables of secret_forms.h then test both directions: no piece of a secret may show, and
 * ordinary words must stay.
 */
#include "quorvel/desktop/search_excerpt.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "secret_forms.h"

namespace quorvel::desktop::search {
namespace search_excerpt_test {

// Copied into std::string so that the tables can join them to literals with +.
const std::string B(kBullets);
const std::string E(kEllipsis);

// The excerpt of the first occurrence of `match` in `message`.
MatchExcerpt excerpt_of(const std::string& message, const std::string& match) {
  // The search runs on the decoded text, so `at` counts characters and lines up with the spans. In
  // "héllo wörld token=abc 日本" the match is at 22, while its byte offset is 24, because é and ö
  // take two bytes each.
  const std::u32string text = decode(message);
  const std::size_t at = text.find(decode(match));
  // ASSERT_NE can't stand in a function that returns a value, so a missing match is reported and
  // the code goes on. Every row of the table has to hold its match.
  EXPECT_NE(at, std::u32string::npos) << match;
  return match_excerpt(text, masked_spans(text), at, at + decode(match).size());
}

// One row: `match` is looked up in `message`, and its first place counts. A match that touches a
// hidden word is expected as B, with `before` and `after` starting outside the widened range.
struct Case {
  std::string name;
  std::string message;
  std::string match;
  MatchExcerpt expected;
};

// `times` counts pieces and not bytes: repeat("é", 70) is 70 characters in 140 bytes, which the
// row about counting characters relies on.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// `prefix` filled up to `bytes` with letters and digits, too short for the long-word rule.
std::string token(std::string_view prefix, std::size_t bytes) {
  std::string out(prefix);
  // The filler runs a to z and then 0 to 9, which gives 36 different characters. A four-byte
  // prefix filled to 40 bytes uses exactly all of them; a longer filler would run past '9' into
  // punctuation. At 24 bytes "ghp_" ends at 't', so the row that searches for "x" finds the x at
  // the end of its message and not one inside the token.
  for (char c = 'a'; out.size() < bytes; c = c == 'z' ? '0' : c + 1) out += c;
  return out;
}

// Builds the rows in two parts: a pair generated for each known prefix, then the rows written out
// by hand. The names go into the failure messages, so they should stay distinct.
std::vector<Case> cases() {
  std::vector<Case> table;
  for (std::string_view prefix :
       {"sk-", "sk_", "pk_", "rk_", "ghp_", "gho_", "ghs_", "github_pat_", "xoxb-", "xoxp-", "AKIA", "eyJ"}) {
    // The two lengths sit on either side of the prefix rule's border: "sk-abcdefgh" has 11 bytes
    // and stays, "sk-abcdefghi" has 12 and is hidden. "github_pat_" is 11 bytes by itself, so its
    // shorter row holds the bare prefix and the longer one adds a single 'a'.
    const std::string eleven = token(prefix, 11);
    const std::string twelve = token(prefix, 12);
    table.push_back({"11 bytes " + std::string(prefix), "use " + eleven + " now", "use", {"", "use", " " + eleven + " now"}});
    // Only the word itself turns into bullets; the blanks around it stay, and the match "use" is
    // still shown as text.
    table.push_back({"12 bytes " + std::string(prefix), "use " + twelve + " now", "use", {"", "use", " " + B + " now"}});
  }
  // Forty lower-case hex digits, the length of a commit id. The rows cut or extend it: substr(8)
  // gives 32, substr(1) gives 39, an added "a" gives 41, and 24 repeated digits give 64. Lengths
  // 32, 39 and 40 stay readable, 41 and 64 are hidden, and so is a 40-digit run in capitals.
  const std::string hex40 = "3f2a9c1d7e4b8a6f0c5d2e9b1a7f4c3d8e6b0a2f";
  // Letters beyond hex: a run of hex digits alone is an id.
  const std::string word31 = repeat("gh1", 10) + "i";
  // Ten times "gh1" is 30 bytes, so "i" makes 31 and "ij" makes 32. With letters and digits mixed,
  // 32 is the first length that is hidden; 32 letters of one case without a digit stay.
  const std::string word32 = repeat("gh1", 10) + "ij";
  // 44 bytes with a digit in "web2", so it is long enough for the long-word rule. The row that
  // adds ".tsx" shows that a dot in the last part keeps the same path readable.
  const std::string path = "packages/web2/src/components/forms/TextInput";
  // Four bytes of prefix and 36 of filler. In the rows about a span partly inside the context, 60
  // letters and a blank use up 61 of the 70 characters, so the cut falls nine characters into this
  // token. It still shows as one whole run of bullets, with the ellipsis outside it.
  const std::string secret40 = "ghp_" + repeat("x9", 18);
  // The 16 characters that complete a token cut after 24 bytes, 40 in all. The rows for split
  // tokens put it on the next line and expect both parts hidden, but not the line that follows.
  const std::string rest = "Ab3dEf6hIj9lMn2p";
  // The expected value lists the text before, the match and the text after; the masked flag is
  // left out because the test derives it. Each side keeps up to 70 characters: with 71 the
  // outermost one gives way to the ellipsis, and blanks next to the cut go too. So "x", five
  // blanks and 65 letters come out as the ellipsis and the 65 letters. Tabs and line breaks turn
  // into one blank each, without being merged.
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
      {"39 hex digits", "at " + hex40.substr(1) + " ok", "at", {"", "at", " " + hex40.substr(1) + " ok"}},
      {"32 hex digits", "at " + hex40.substr(8) + " ok", "at", {"", "at", " " + hex40.substr(8) + " ok"}},
      {"41 hex digits", "at " + hex40 + "a ok", "at", {"", "at", " " + B + " ok"}},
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
      // What a key is followed by: a secret, or a flag, a count or a plain word.
      {"a flag after a key", "\"token\": false, fin", "fin", {"\"token\": false, ", "fin", ""}},
      {"a count after a key", "session: 3 fin", "fin", {"session: 3 ", "fin", ""}},
      {"a plain word after a password's key", "password: string; fin", "fin", {"password: string; ", "fin", ""}},
      {"a plain word in quotes after a password's key", "password: 'letmein' fin", "fin",
       {"password: '" + B + "' ", "fin", ""}},
      {"a plain word in quotes after a weak key", "\"session\": \"active\" fin", "fin",
       {"\"session\": \"active\" ", "fin", ""}},
      {"a capital word after a password's key", "password: Swordfish fin", "fin", {"password: " + B + " ", "fin", ""}},
      {"four digits after a PIN", "pin: 4821 fin", "fin", {"pin: " + B + " ", "fin", ""}},
      {"two digits after a PIN", "pin: 12 fin", "fin", {"pin: 12 ", "fin", ""}},
      {"four digits after a token", "token: 4821 fin", "fin", {"token: 4821 ", "fin", ""}},
      {"a file named after a password", "--password-file pw.txt fin", "fin", {"--password-file pw.txt ", "fin", ""}},
      // A password said in a sentence.
      {"sentence's stop after the value", "the password is Hunt3r. Then go", "Then",
       {"the password is " + B + ". ", "Then", " go"}},
      {"comma after the value", "the password is Hunt3r, ok", "ok", {"the password is " + B + ", ", "ok", ""}},
      {"! kept with the value", "the password is Hunt3r! ok", "ok", {"the password is " + B + " ", "ok", ""}},
      {"value in quotes after a link", "the password is \"correct horse\" ok", "ok",
       {"the password is \"" + B + "\" ", "ok", ""}},
      {"value in Japanese quotes", "パスワードは「Kagi-12」です", "です", {"パスワードは「" + B + "」", "です", ""}},
      {"a plain word after the link", "the password is wrong", "wrong", {"the password is ", "wrong", ""}},
      {"a capital word a few words later", "the password for prod is Vault fin", "fin",
       {"the password for prod is Vault ", "fin", ""}},
      {"a capital word right after the link", "the password is Vault fin", "fin", {"the password is " + B + " ", "fin", ""}},
      {"a second link after a plain word", "the password to the server is Srv-9 fin", "fin",
       {"the password to the server is " + B + " ", "fin", ""}},
      {"a word after to", "set the password to something fin", "fin", {"set the password to something ", "fin", ""}},
      {"a link past the sentence's end", "the password changed. It is Hunt3r fin", "fin",
       {"the password changed. It is Hunt3r ", "fin", ""}},
      {"a link after seven words", "the password we set for the new box last week was Hunt3r fin", "fin",
       {"the password we set for the new box last week was Hunt3r ", "fin", ""}},
      {"value on the line after its link", "the password is\n> Nl-Pw-16 fin", "fin",
       {"the password is > " + B + " ", "fin", ""}},
      {"value in guillemets", "le mot de passe est « Fr-Guil-12 » fin", "fin",
       {"le mot de passe est « " + B + " » ", "fin", ""}},
      {"a token's value without a digit", "my API token is tok_live_abcdef fin", "fin",
       {"my API token is " + B + " ", "fin", ""}},
      {"words joined by hyphens after a token", "the token is short-lived fin", "fin",
       {"the token is short-lived ", "fin", ""}},
      {"user/password@ as a setting's value", "ORACLE_CONN=app/Pa55-x@orcl fin", "fin",
       {"ORACLE_CONN=" + B + "@orcl ", "fin", ""}},
      {"user/password@localhost", "as scott/T1ger@localhost fin", "fin", {"as " + B + "@localhost ", "fin", ""}},
      {"a value typed as the password", "I typed Hunt3r! as my password, fin", "fin",
       {"I typed " + B + " as my password, ", "fin", ""}},
      {"a word used as a store", "I used React as the token store fin", "fin",
       {"I used React as the token store ", "fin", ""}},
      {"a PIN's code said with a colon", "PIN code: 1234 fin", "fin", {"PIN code: " + B + " ", "fin", ""}},
      {"user:password@ a bare host as a setting's value", "export http_proxy=user:pw@host fin", "fin",
       {"export http_proxy=" + B + "@host ", "fin", ""}},
      {"user:password@ a bare host after a proxy option", "curl -x u:Px-1@squid fin", "fin",
       {"curl -x " + B + "@squid ", "fin", ""}},
      {"a time before @ in prose", "meet at 10:30@home fin", "fin", {"meet at 10:30@home ", "fin", ""}},
      {"a link on the next line", "the password\nis Hunt3r fin", "fin", {"the password is Hunt3r ", "fin", ""}},
      {"a password word inside a path", "see /api/token/abc123 fin", "fin", {"see /api/token/abc123 ", "fin", ""}},
      {"a word used as a password, and a word used as a hash", "use Argon2 as the password hashing fin", "fin",
       {"use Argon2 as the password hashing ", "fin", ""}},
      // Tables.
      {"a count in a column named after tokens", "id,name,token_count\n1,alpha,1200", "alpha",
       {"id,name,token_count 1,", "alpha", ",1200"}},
      {"a table's rows end at a line of another shape", "user;pin\nann;4821\nthat was all 7305", "that",
       {"user;pin ann;" + B + " ", "that", " was all 7305"}},
      // The rest of a value on the lines after it.
      {"value cut by a line break", "api_key: Ab3dEf6hIj9l\nMn2pQr5t\nthanks", "thanks",
       {"api_key: " + B + " " + B + " ", "thanks", ""}},
      {"value followed by a sentence on the next line", "api_key: Ab3dEf6hIj9l\nMn2p and more", "more",
       {"api_key: " + B + " Mn2p and ", "more", ""}},
      {"value followed by a path on the next line", "api_key: Ab3dEf6hIj9l\nsrc/main.rs", "main",
       {"api_key: " + B + " src/", "main", ".rs"}},
      {"value cut by an escaped line break", "the api key is Ab3dEf6hIj9l\\nMn2pQr5t\\nfin", "fin",
       {"the api key is " + B + "\\n" + B + "\\n", "fin", ""}},
      {"value escaped whole", "api_key: Ab3dEf6hIj9l\\nMn2pQr5t fin", "fin", {"api_key: " + B + " ", "fin", ""}},
  };
  // The generated rows come first, so a change to the prefix rule shows up at the top of the
  // failures.
  table.insert(table.end(), fixed.begin(), fixed.end());
  return table;
}

TEST(SearchExcerpt, MasksCredentialsAndCutsContext) {
  // EXPECT and not ASSERT is used in the loop, so one wrong row doesn't hide the rows after it.
  for (const Case& c : cases()) {
    MatchExcerpt got = excerpt_of(c.message, c.match);
    EXPECT_EQ(got.before, c.expected.before) << c.name;
    EXPECT_EQ(got.matched, c.expected.matched) << c.name;
    EXPECT_EQ(got.after, c.expected.after) << c.name;
    // The flag must be set exactly when the match itself shows as bullets. Bullets beside a
    // readable match must leave it false, so the expected value can be read off the matched text.
    EXPECT_EQ(got.masked, c.expected.matched == B) << c.name;
  }
}

// The whole message as an excerpt shows: every hidden span as bullets.
std::string rendered(const std::string& message) {
  // Text and spans come from one decoded string, and the range covers all of it. No context is cut
  // here, so a secret far from any match is checked as well.
  const std::u32string text = decode(message);
  return excerpt(text, masked_spans(text), 0, text.size());
}

// Checks each form in both directions. Hiding whole messages would pass the first loop, so the
// second one requires the words beside the secret to be there still.
TEST(SearchExcerpt, HidesEverySecretFormAndShowsTheWordsBeside) {
  for (const secret_forms::Form& form : secret_forms::forms()) {
    const std::string shown = rendered(form.message);
    for (const std::string& secret : form.secrets) {
      // Pieces of six bytes, or the whole secret when it is shorter, slide over the secret one
      // byte at a time. A secret of 8 bytes is looked for as three pieces, starting at 0, 1 and 2,
      // so a part left over at either end is noticed. Secrets in the table must not be empty,
      // because an empty piece is found in any text.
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
    // Compares the spans and not the rendered text, so even a span that would render unnoticed
    // fails. The rendered message is printed only to show which word was hidden.
    EXPECT_EQ(masked_spans(decode(text.message)), std::vector<Span>{}) << text.message << ": " << rendered(text.message);
  }
}

TEST(SearchExcerpt, SpansLeaveDelimitersOutAndNeverMaskEmptyCores) {
  const std::u32string text = decode("(\"sk-0123456789ab\"), \"\" () token=1");
  // Spans are half open. The token of 15 characters starts after the bracket and the quote at 2
  // and ends before the closing quote at 17; "token=1" covers 27 to 34 with its key. The empty
  // quotes and the empty brackets between them give no span.
  EXPECT_EQ(masked_spans(text), (std::vector<Span>{{2, 17}, {27, 34}}));
}

TEST(SearchExcerpt, RenderingARangeStartingInsideASpanShowsItWhole) {
  // The hidden word covers 3 up to 18, and the ranges below begin or end inside it.
  const std::u32string text = decode("ab sk-0123456789ab cd");
  const std::vector<Span> spans = masked_spans(text);
  // A range wholly inside the span still gives the full bullets, so the length of the cut says
  // nothing about the hidden word.
  EXPECT_EQ(excerpt(text, spans, 5, 8), B);
  // Starts inside the span and ends two characters after it: the bullets, then the blank at 18 and
  // the "c" at 19.
  EXPECT_EQ(excerpt(text, spans, 5, 20), B + " c");
  // Ends one character into the span, which is enough for the bullets to appear in full.
  EXPECT_EQ(excerpt(text, spans, 0, 4), "ab " + B);
}

}  // namespace
}  // namespace quorvel::desktop::search
