// The program's own texts: the lookup, filling placeholders, sizes, item counts and language
// tags, and the shape every language's texts must keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "quorvel/core/text.h"
#include "quorvel/desktop/texts.h"

namespace quorvel::desktop::texts {
namespace texts_test {

// Lets a loop walk the texts by number. The cast checks no range, so callers keep `k` below
// `key_count`.
Key key(std::size_t k) { return static_cast<Key>(k); }

// The lookup does not trim, fold case or cut off a region: "de ", "De" and "de-DE" each miss the
// "de" row and get English instead of an error. Turning a system's tag into an exact code is the
// work of `code_of`, tested at the end.
TEST(Texts, OnlyAnExactLowerCaseCodeSelectsALanguage) {
  // "en" is the one exact code here; the others reach the same English text as the fallback.
  // "zh_hant" misses only by its underscore, as "zh-hant" below has a row.
  for (std::string_view language : {"EN", "de-DE", "", "en", "xx", "De", "de ", "zh_hant"}) {
    EXPECT_EQ(text(language, Key::menu_open), "Open Quorvel") << language;
  }
  EXPECT_EQ(text("de", Key::menu_open), "Quorvel öffnen");
  EXPECT_EQ(text("zh-hant", Key::menu_scan), "立即掃描");
  EXPECT_EQ(text("zh", Key::menu_scan), "立即扫描");
}

// English and German as the product words them.
TEST(Texts, EnglishAndGermanReadAsGiven) {
  // The position in this table is the numeric value of the `Key`, so the pairs must stand in the
  // order of the enumerators. A key added in the middle needs its pair at the same place, or every
  // later row is compared with the wrong text.
  const std::vector<std::pair<std::string_view, std::string_view>> en_de = {
      {"Open Quorvel", "Quorvel öffnen"},
      {"Scan now", "Jetzt scannen"},
      {"Quit Quorvel", "Quorvel beenden"},
      {"Quorvel: {ready} ready to clean, {review} to review", "Quorvel: {ready} bereit zum Aufräumen, {review} zu prüfen"},
      {"{size} is ready to clean", "{size} bereit zum Aufräumen"},
      {"Found by your daily scan · click to clean", "Beim täglichen Scan gefunden · zum Aufräumen klicken"},
      {"Found by your weekly scan · click to clean", "Beim wöchentlichen Scan gefunden · zum Aufräumen klicken"},
      {"{size} · {items} found\nRule: {rule} · click to clean",
       "{size} · {items} gefunden\nRegel: {rule} · zum Aufräumen klicken"},
      {"{size} moved to the Trash\nRule: {rule} · click to see or put back",
       "{size} in den Papierkorb gelegt\nRegel: {rule} · klicken zum Ansehen oder Zurücklegen"},
      {"An agent asked to clean {items} · click to look",
       "Ein Agent möchte {items} aufräumen lassen · zum Ansehen klicken"},
      {"{size} deleted for good from the Trash\nWhat Quorvel moved there over {days} days ago",
       "{size} endgültig aus dem Papierkorb gelöscht\nVon Quorvel vor über {days} Tagen dort abgelegt"},
      {"Only {size} left free on your disk\nClick to see what is safe to clean",
       "Nur noch {size} frei auf Ihrer Festplatte\nKlicken Sie, um zu sehen, was sicher aufgeräumt werden kann"},
      {"At this pace your disk is full in about {days} days\nClick to see what grows fastest",
       "In diesem Tempo ist Ihre Festplatte in etwa {days} Tagen voll\nKlicken Sie, um zu sehen, was am schnellsten "
       "wächst"},
      {"{what} grows about {size} a week\nClick to see it in Analytics",
       "{what} wächst etwa {size} pro Woche\nKlicken Sie, um es in den Analysen zu sehen"},
  };
  // Fatal, because the loop below indexes the table up to `key_count` and would read past the end
  // of a shorter one.
  ASSERT_EQ(en_de.size(), key_count);
  for (std::size_t k = 0; k < key_count; ++k) {
    // The English wording is pinned here because the shape test further down measures every other
    // language against it.
    EXPECT_EQ(text("en", key(k)), en_de[k].first) << k;
    EXPECT_EQ(text("de", key(k)), en_de[k].second) << k;
  }
}

// What a translation must keep of the English: its placeholders (in any order), its line
// breaks and its separators.
struct Shape {
  std::vector<std::string> placeholders;
  long breaks = 0;
  long separators = 0;  // " · "
  long dots = 0;        // any U+00B7
  bool operator==(const Shape&) const = default;
};

// GoogleTest finds this operator when two shapes differ and prints the counts with it, instead of
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Shape& s) {
  out << "{";
  for (const auto& p : s.placeholders) out << p << " ";
  return out << "} breaks " << s.breaks << ", separators " << s.separators << ", dots " << s.dots;
}

// Counts matches that don't overlap, since each search resumes behind the last match. `what` must
// not be empty: the position would then never advance and the loop would not end.
long count(std::string_view text, std::string_view what) {
  long n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

Shape shape_of(std::string_view text) {
  Shape s;
  // Braces are barred inside a match, so "{size} · {items}" gives two placeholders and not one
  // long one. Static, so the pattern is compiled once for all the texts.
  static const std::regex placeholder(R"(\{[^{}]*\})");
  // The regex iterator works on `std::string` iterators and its matches point into this copy,
  // which therefore has to outlive the loop.
  std::string owned(text);
  for (std::sregex_iterator it(owned.begin(), owned.end(), placeholder), end; it != end; ++it) {
    s.placeholders.push_back(it->str());
  }
  // Sorting makes the comparison blind to word order, while a placeholder used twice must still
  // appear twice.
  std::sort(s.placeholders.begin(), s.placeholders.end());
  s.breaks = count(text, "\n");
  s.separators = count(text, " · ");
  // Counted apart from the separators to catch a dot that lost a space: "a· b" has one dot and no
  // separator, "a · b" has one of each.
  s.dots = count(text, "·");
  return s;
}

TEST(Texts, EveryLanguageKeepsTheEnglishPlaceholdersLineBreaksAndSeparators) {
  // A language added or removed has to change this number too, so the list can't shrink unnoticed
  // while the loop still passes.
  ASSERT_EQ(std::size(languages), 17u);
  for (std::string_view language : languages) {
    for (std::size_t k = 0; k < key_count; ++k) {
      auto t = text(language, key(k));
      EXPECT_FALSE(t.empty()) << language << " " << k;
      EXPECT_TRUE(core::text::is_valid_utf8(t)) << language << " " << k;
      EXPECT_EQ(shape_of(t), shape_of(text("en", key(k)))) << language << " " << k << ": " << t;
      // A line break parts two lines: never at an end, never doubled, never with a carriage return.
      EXPECT_EQ(t.find("\r"), std::string_view::npos) << language << " " << k;
      EXPECT_EQ(t.find("\n\n"), std::string_view::npos) << language << " " << k;
      EXPECT_NE(t.front(), '\n');
      EXPECT_NE(t.back(), '\n');
    }
    // Each language is a language of its own, not a copy of another row.
    if (language != "en") {
      // An unknown code falls back to English, so a listed language without a row of its own would
      // pass all the shape checks above. Differing from the English text shows that the row
      // exists.
      EXPECT_NE(text(language, Key::menu_scan), text("en", Key::menu_scan)) << language;
    }
  }
}

// Values are not escaped, so the order of the pairs matters as soon as a value may contain braces:
// a pair with such a value belongs last, where no later pair can rewrite it.
TEST(Texts, FillReplacesPairAfterPairOnTheTextSoFar) {
  // The value of the first pair carries the second's placeholder: the second pair fills it too.
  EXPECT_EQ(fill("en", Key::tray_tooltip, {{"ready", "{review} and more"}, {"review", "3.1 GB"}}),
            "Quorvel: 3.1 GB and more ready to clean, 3.1 GB to review");
  // The other way round the inserted placeholder is left: its pair has run already.
  EXPECT_EQ(fill("en", Key::tray_tooltip, {{"review", "3.1 GB"}, {"ready", "{review}"}}),
            "Quorvel: {review} ready to clean, 3.1 GB to review");
  EXPECT_EQ(fill("en", Key::tray_tooltip, {{"ready", "12.4 GB"}, {"review", "3.1 GB"}}),
            "Quorvel: 12.4 GB ready to clean, 3.1 GB to review");
  // A placeholder without a pair stays; a pair without a placeholder changes nothing; a value
  // holding its own placeholder is put in once.
  EXPECT_EQ(fill("de", Key::rule_found, {{"size", "1,5 GB"}, {"nothing", "x"}}),
            "1,5 GB · {items} gefunden\nRegel: {rule} · zum Aufräumen klicken");
  // The search must go on behind the inserted value. Each "{size}" put in brings two more, so
  // starting over from the front would never finish.
  EXPECT_EQ(fill("en", Key::ready_to_clean, {{"size", "{size}{size}"}}), "{size}{size} is ready to clean");
  EXPECT_EQ(fill("en", Key::menu_open, {}), "Open Quorvel");
}

TEST(Texts, SizesInDecimalGigabytesWithTheLanguagesDecimalMark) {
  struct Case {
    std::string_view language;
    std::uint64_t bytes;
    std::string_view expected;
  };
  // Bytes are divided by 1,000,000,000 and rounded to one decimal: 49,999,999 is 0.049 and shows
  // 0.0, while 99,999,999 is 0.099 and shows 0.1. Thousands are not grouped, as 1234.6 shows, and
  // an unknown code gets the English point.
  const Case cases[] = {
      {"en", 0, "0.0 GB"},
      {"de", 1'500'000'000, "1,5 GB"},
      {"ja", 1'500'000'000, "1.5 GB"},
      {"en", 1'234'567'000'000, "1234.6 GB"},
      {"en", 99'999'999, "0.1 GB"},
      {"de", 100'000'000, "0,1 GB"},
      {"en", 12'400'000'000, "12.4 GB"},
      {"pt-br", 3'100'000'000, "3,1 GB"},
      {"zh-hant", 3'100'000'000, "3.1 GB"},
      {"ko", 3'100'000'000, "3.1 GB"},
      {"xx", 1'500'000'000, "1.5 GB"},
      {"DE", 1'500'000'000, "1.5 GB"},
      {"en", 49'999'999, "0.0 GB"},
      {"en", 18'446'744'073'709'551'615ull, "18446744073.7 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(size(c.language, c.bytes), c.expected) << c.language << " " << c.bytes;
  for (std::string_view language : {"tr", "fr", "es", "it", "nl", "pl", "ru", "uk", "id", "vi"}) {
    EXPECT_EQ(size(language, 1'500'000'000), "1,5 GB") << language;
  }
}

TEST(Texts, ItemCountsTakeTheLanguagesPluralForms) {
  struct Case {
    std::string_view language;
    std::uint64_t n;
    std::string_view expected;
  };
  // Russian and Ukrainian go by the last digits: 21 and 101 end in 1 and take the singular, but 11
  // and 111 end in 11 and take the many form; 22 takes the few form, 12 does not. Polish keeps the
  // singular for exactly 1, so 21 is "elementów". French and Brazilian Portuguese treat 0 as
  // singular. Korean puts the number after the noun.
  const Case cases[] = {
      {"en", 0, "0 items"},          {"en", 1, "1 item"},          {"en", 2, "2 items"},
      {"nl", 1, "1 item"},           {"xx", 1, "1 item"},          {"EN", 5, "5 items"},
      {"fr", 0, "0 élément"},        {"fr", 1, "1 élément"},       {"fr", 2, "2 éléments"},
      {"pt-br", 0, "0 item"},        {"pt-br", 2, "2 itens"},      {"de", 1, "1 Objekt"},
      {"de", 0, "0 Objekte"},        {"es", 1, "1 elemento"},      {"es", 0, "0 elementos"},
      {"it", 3, "3 elementi"},       {"ru", 1, "1 элемент"},       {"ru", 21, "21 элемент"},
      {"ru", 22, "22 элемента"},     {"ru", 12, "12 элементов"},   {"ru", 11, "11 элементов"},
      {"ru", 111, "111 элементов"},  {"ru", 101, "101 элемент"},   {"ru", 0, "0 элементов"},
      {"uk", 11, "11 елементів"},    {"uk", 14, "14 елементів"},   {"uk", 24, "24 елементи"},
      {"uk", 31, "31 елемент"},      {"pl", 1, "1 element"},       {"pl", 22, "22 elementy"},
      {"pl", 112, "112 elementów"},  {"pl", 21, "21 elementów"},   {"pl", 5, "5 elementów"},
      {"ko", 3, "항목 3개"},         {"ko", 1000, "항목 1000개"},  {"tr", 5, "5 öğe"},
      {"ja", 1, "1 項目"},           {"zh", 2, "2 项"},            {"zh-hant", 2, "2 項"},
      {"id", 1, "1 item"},           {"vi", 7, "7 mục"},
      {"en", 18'446'744'073'709'551'615ull, "18446744073709551615 items"},
  };
  for (const auto& c : cases) EXPECT_EQ(items(c.language, c.n), c.expected) << c.language << " " << c.n;
}

TEST(Texts, LanguageTagsMapOntoSupportedCodes) {
  struct Case {
    std::string_view tag;
    // None means that no supported language fits; unlike `text`, `code_of` doesn't fall back to
    // English.
    std::optional<std::string_view> expected;
  };
  // Case and the choice of "-" or "_" don't matter, and the first part must match whole, so
  // "english" is not "en". After "zh", the parts TW, HK, MO or Hant select "zh-hant"; alone or in
  // front, as in "hant" and "tw-zh", they select nothing. Any "pt" becomes "pt-br", the one
  // Portuguese row.
  const Case cases[] = {
      {"zh-Hans-CN", "zh"},  {"zh_TW", "zh-hant"},  {"zh-HK", "zh-hant"},   {"zh-Hant-TW", "zh-hant"},
      {"zh-MO", "zh-hant"},  {"ZH_HANT", "zh-hant"}, {"zh", "zh"},           {"pt-PT", "pt-br"},
      {"pt", "pt-br"},       {"pt_BR", "pt-br"},    {"en_GB", "en"},        {"en-US", "en"},
      {"de_DE", "de"},       {"uk-UA", "uk"},       {"ko-KR", "ko"},        {"sv-SE", std::nullopt},
      {"", std::nullopt},    {"-", std::nullopt},   {"english", std::nullopt}, {"zh-hant", "zh-hant"},
      {"nb", std::nullopt},  {"e\xffn", std::nullopt}, {"tw-zh", std::nullopt}, {"hant", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(c.tag), c.expected) << c.tag;
  // Every code it gives selects its own row.
  for (std::string_view language : languages) {
    auto code = code_of(language);
    ASSERT_TRUE(code) << language;
    // A supported code must come back unchanged: cutting "zh-hant" to "zh" or "pt-br" to "pt"
    // would miss the intended row, as `text` takes exact codes only.
    EXPECT_EQ(*code, language);
  }
}

}  // namespace texts_test
}  // namespace quorvel::desktop::texts
