#include "quorvel/desktop/texts.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "table.h"

namespace quorvel::desktop::texts {
namespace {

// The row of `language`: an exact match of one of the codes, else English (row 0).
std::size_t row_of(std::string_view language) {
  for (std::size_t i = 1; i < std::size(languages); ++i) {
    if (languages[i] == language) return i;
  }
  return 0;
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> set) {
  for (auto s : set) {
    if (s == value) return true;
  }
  return false;
}

bool writes_decimal_comma(std::string_view language) {
  return one_of(language, {"tr", "de", "fr", "es", "it", "nl", "pl", "ru", "uk", "id", "vi", "pt-br"});
}

// The words of a language with a form for one and another for the rest.
struct TwoForms {
  std::string_view language;
  std::string_view one;
  std::string_view other;
  bool zero_is_one;
};

constexpr TwoForms kTwoForms[] = {
    {"pt-br", "item", "itens", true},           {"de", "Objekt", "Objekte", false},
    {"fr", "élément", "éléments", true},        {"es", "elemento", "elementos", false},
    {"it", "elemento", "elementi", false},
};

// The words of a language with the Slavic forms for one, few and many.
struct ThreeForms {
  std::string_view language;
  std::string_view one;
  std::string_view few;
  std::string_view many;
};

constexpr ThreeForms kThreeForms[] = {
    {"ru", "элемент", "элемента", "элементов"},
    {"uk", "елемент", "елементи", "елементів"},
    {"pl", "element", "elementy", "elementów"},
};

// One word for every count, after the number.
constexpr std::pair<std::string_view, std::string_view> kOneWord[] = {
    {"tr", "öğe"}, {"ja", "項目"}, {"zh", "项"}, {"zh-hant", "項"}, {"id", "item"}, {"vi", "mục"},
};

std::string_view slavic_word(const ThreeForms& w, std::uint64_t n) {
  // Polish keeps the singular for exactly one: 21 and 31 take the form for many.
  bool one = n == 1 || (w.language != "pl" && n % 10 == 1 && n % 100 != 11);
  if (one) return w.one;
  bool few = n % 10 >= 2 && n % 10 <= 4 && !(n % 100 >= 12 && n % 100 <= 14);
  return few ? w.few : w.many;
}

// The word that follows the number in `language`; English's for every language without one.
std::string_view word_for(std::string_view language, std::uint64_t n) {
  for (const auto& w : kTwoForms) {
    if (w.language == language) return n == 1 || (w.zero_is_one && n == 0) ? w.one : w.other;
  }
  for (const auto& w : kThreeForms) {
    if (w.language == language) return slavic_word(w, n);
  }
  for (const auto& [code, word] : kOneWord) {
    if (code == language) return word;
  }
  return n == 1 ? "item" : "items";
}

// The parts of a language tag between its dashes; never empty.
std::vector<std::string_view> split_tag(std::string_view tag) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    auto dash = tag.find('-', at);
    parts.push_back(tag.substr(at, dash == std::string_view::npos ? dash : dash - at));
    if (dash == std::string_view::npos) return parts;
    at = dash + 1;
  }
}

// The supported code equal to `value`, as the table's own text (which outlives every caller).
std::string_view code(std::string_view value) { return languages[row_of(value)]; }

void replace_all(std::string& text, std::string_view mark, std::string_view value) {
  // The search goes on after the inserted value, so a value holding its own placeholder is
  // inserted once.
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
    text.replace(at, mark.size(), value);
  }
}

}  // namespace

std::string_view text(std::string_view language, Key key) {
  auto column = static_cast<std::size_t>(key);
  if (column >= key_count) return {};
  return table[row_of(language)][column];
}

std::string fill(std::string_view language, Key key, const std::vector<std::pair<std::string_view, std::string>>& pairs) {
  std::string out(text(language, key));
  std::string mark;
  for (const auto& [name, value] : pairs) {
    mark.assign("{").append(name).append("}");
    replace_all(out, mark, value);
  }
  return out;
}

std::string size(std::string_view language, std::uint64_t bytes) {
  // Written without the process's locale, which GTK sets from the environment.
  std::array<char, 64> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<double>(bytes) / 1e9,
                                 std::chars_format::fixed, 1);
  std::string out(buf.data(), ec == std::errc() ? end : buf.data());
  if (writes_decimal_comma(language)) {
    if (auto dot = out.find('.'); dot != std::string::npos) out[dot] = ',';
  }
  return out + " GB";
}

std::string items(std::string_view language, std::uint64_t n) {
  if (language == "ko") return "항목 " + std::to_string(n) + "개";
  return std::to_string(n) + " " + std::string(word_for(language, n));
}

std::optional<std::string_view> code_of(std::string_view tag) {
  std::string lower(tag);
  for (auto& c : lower) {
    if (c == '_') c = '-';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto parts = split_tag(lower);
  if (parts.front() == "zh") {
    bool traditional = std::any_of(parts.begin() + 1, parts.end(),
                                   [](std::string_view p) { return one_of(p, {"tw", "hk", "mo", "hant"}); });
    return traditional ? code("zh-hant") : code("zh");
  }
  if (parts.front() == "pt") return code("pt-br");
  if (one_of(parts.front(), {"en", "tr", "de", "fr", "es", "ja", "ko", "it", "nl", "pl", "ru", "uk", "id", "vi"})) {
    return code(parts.front());
  }
  return std::nullopt;
}

}  // namespace quorvel::desktop::texts
