#include "search/said.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <string>

#include "quorvel/core/text.h"
#include "search/chars.h"

namespace quorvel::desktop::search::said {

namespace {

namespace text = core::text;

// Words a sentence may hold between its secret word and the sign or word that links the value.
constexpr int kMaxWordsBetween = 6;

// The longest word a sentence's value or a word on the way to it may be: what is longer is no
// password said in words (a long key is hidden as a run of key characters).
constexpr std::size_t kLongestWord = 1024;

// Characters of Chinese, Japanese and Korean text, which is written without spaces.
bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) ||
         (c >= 0x3130 && c <= 0x318F);
}

// What links a value to its secret word in those languages: 是, 为, 為 and 成 in Chinese (is,
// become), the particles は, が, も and を in Japanese, 는, 은, 가, 이, 을 and 를 in Korean.
constexpr std::u32string_view kJoinedLinks = U"是为為成はがもを는은가이을를";

// Words that link a value to the secret word before them, folded.
constexpr std::array<std::u32string_view, 38> kLinkWords = {
    U"is",     U"was",    U"are",   U"were",  U"be",    U"ist",    U"war",    U"lautet", U"lauten", U"lautete",
    U"heißt",  U"heisst", U"est",   U"était", U"sera",  U"es",     U"era",    U"será",   U"sería",  U"é",
    U"seria",  U"è",      U"sarà",  U"wordt", U"jest",  U"brzmi",  U"był",    U"było",   U"это",    U"будет",
    U"це",     U"є",      U"буде",  U"adalah", U"ialah", U"yaitu", U"yakni",  U"là"};

// Words that may stand between a linking word and the value: "the password is now x".
constexpr std::array<std::u32string_view, 32> kBetweenLinkAndValue = {
    U"now",    U"still",   U"just",  U"actually", U"currently", U"simply", U"also",  U"probably",
    U"always", U"jetzt",   U"nun",   U"immer",    U"noch",      U"maintenant", U"toujours", U"ahora",
    U"todavía", U"agora",  U"ainda", U"ora",      U"ancora",    U"nu",     U"nog",   U"teraz",
    U"nadal",  U"теперь",  U"сейчас", U"тепер",   U"sekarang",  U"masih",  U"giờ",   U"vẫn"};

// Values that say there is none, or a switch.
constexpr std::array<std::u32string_view, 6> kNoValue = {U"true", U"false", U"null", U"none", U"nil", U"undefined"};

// The last parts of names that are about a secret but do not hold it: password_file, --password-stdin.
constexpr std::array<std::u32string_view, 8> kAboutParts = {U"stdin", U"file", U"path", U"env",
                                                            U"length", U"len", U"count", U"type"};

// Pieces of the words for a password, folded.
constexpr std::array<std::u32string_view, 25> kPasswordStems = {
    U"pass",      U"pwd",       U"kennwort", U"contrase", U"senha",  U"wachtwoord", U"hasł",    U"hasl",   U"парол",
    U"гасл",      U"şifre",     U"sifre",    U"parola",   U"sandi",  U"mật khẩu",   U"mã pin",  U"geheimzahl",
    U"mdp",       U"clave",     U"密码",     U"密碼",     U"口令",   U"パスワード", U"暗証番号", U"비밀번호"};

// Names of a key that is secret only now and then, folded.
constexpr std::array<std::u32string_view, 21> kWeakNames = {
    U"key",    U"private", U"access",  U"session", U"cookie", U"auth",  U"clé",    U"clef",       U"chave",
    U"chiave", U"sleutel", U"klucz",   U"khóa",    U"khoá",   U"ключ",  U"anahtar", U"anahtarı", U"anahtari",
    U"schlüssel", U"schluessel", U"鍵"};

// Whether `word` folded is `folded`, without making the folded copy.
bool folds_to(std::u32string_view word, std::u32string_view folded) {
  if (word.size() != folded.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (chars::fold(word[i]) != folded[i]) return false;
  }
  return true;
}

// Whether `word`, folded, is one of `list`.
template <std::size_t N>
bool is_one_of(std::u32string_view word, const std::array<std::u32string_view, N>& list) {
  return std::any_of(list.begin(), list.end(), [&](std::u32string_view folded) { return folds_to(word, folded); });
}

// White space; most text is ASCII, spared the library call.
bool is_space(char32_t c) {
  if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
  return text::is_unicode_space(c);
}

bool is_line_break(char32_t c) {
  return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool is_blank(char32_t c) { return !is_line_break(c) && is_space(c); }

// A line break as JSON writes it, in text that was escaped once more than it was read.
bool is_escaped_break(std::u32string_view t, std::size_t i) {
  return t[i] == U'\\' && i + 1 < t.size() && (t[i + 1] == U'n' || t[i + 1] == U'r');
}

bool ends_line(std::u32string_view t, std::size_t i) { return is_line_break(t[i]) || is_escaped_break(t, i); }

// The characters of the line break at `i` (\n, \r\n, \r, or one of those as JSON writes them); 0
// when none is there.
std::size_t line_break_at(std::u32string_view t, std::size_t i) {
  if (i >= t.size()) return 0;
  if (t[i] == U'\r') return i + 1 < t.size() && t[i + 1] == U'\n' ? 2 : 1;
  if (t[i] == U'\n') return 1;
  if (!is_escaped_break(t, i)) return 0;
  const bool crlf = t[i + 1] == U'r' && i + 3 < t.size() && t[i + 2] == U'\\' && t[i + 3] == U'n';
  return crlf ? 4 : 2;
}

std::size_t skip_blanks(std::u32string_view t, std::size_t i) {
  while (i < t.size() && is_blank(t[i])) ++i;
  return i;
}

std::size_t end_of_word(std::u32string_view t, std::size_t i) {
  while (i < t.size() && !is_space(t[i]) && !is_escaped_break(t, i)) ++i;
  return i;
}

// The quote that closes one opened by `c`; 0 when `c` opens none.
char32_t closing_quote(char32_t c) {
  switch (c) {
    case U'"': case U'\'': case U'`': case U'＂': return c;
    case U'“': return U'”';
    case U'„': return U'“';
    case U'‘': return U'’';
    case U'«': return U'»';
    case U'「': return U'」';
    case U'『': return U'』';
    default: return 0;
  }
}

// Signs that link a value: = and : (also full width), and the dashes of Russian and Ukrainian.
bool is_link_sign(char32_t c) {
  return c == U'=' || c == U':' || c == U'：' || c == U'＝' || c == U'—' || c == U'–';
}

// What opens a bare value without being part of it: brackets, quotes, Markdown emphasis.
bool opens_value(char32_t c) {
  return closing_quote(c) != 0 || c == U'(' || c == U'[' || c == U'{' || c == U'<' || c == U'*' || c == U'\\';
}

// What ends a bare value without being part of it: the closers, and the punctuation of a
// sentence but ! and ?, which passwords hold as often as sentences end with them.
bool closes_value(char32_t c) {
  switch (c) {
    case U'.': case U',': case U';': case U':': case U')': case U']': case U'}': case U'>': case U'"': case U'\'':
    case U'`': case U'*': case U'\\': case U'”': case U'’': case U'»': case U'」': case U'』': case U'。': case U'，':
    case U'、': case U'；': case U'：': case U'＂':
      return true;
    default:
      return false;
  }
}

bool ends_sentence(char32_t c) {
  return c == U'.' || c == U'!' || c == U'?' || c == U'。' || c == U'！' || c == U'？' || c == U'…';
}

// [start, end) without what opens and closes a bare value around it.
Span core_of(std::u32string_view t, std::size_t start, std::size_t end) {
  while (start < end && opens_value(t[start])) ++start;
  while (end > start && closes_value(t[end - 1])) --end;
  return {start, end};
}

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_alnum(char32_t c) { return is_ascii_letter(c) || is_ascii_digit(c); }

// A character of key text that a line break may cut: Base64, Base64url and the like.
bool is_key_character(char32_t c) {
  return is_ascii_alnum(c) || std::u32string_view(U"+/_.~-").find(c) != std::u32string_view::npos;
}

// The digits of a number (1234, -5, 3.14), or none when `v` is no number.
std::optional<std::size_t> number_digits(std::u32string_view v) {
  std::size_t i = !v.empty() && (v[0] == U'-' || v[0] == U'+') ? 1 : 0;
  std::size_t digits = 0;
  bool point = false;
  for (; i < v.size(); ++i) {
    if (is_ascii_digit(v[i])) {
      ++digits;
    } else if ((v[i] == U'.' || v[i] == U',') && !point && digits > 0 && i + 1 < v.size()) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  return digits;
}

bool is_lower(char32_t c) { return u_islower(static_cast<UChar32>(c)); }
bool is_upper(char32_t c) { return u_isupper(static_cast<UChar32>(c)) || u_istitle(static_cast<UChar32>(c)); }
bool is_letter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }

bool is_plain_word(std::u32string_view v) { return !v.empty() && std::all_of(v.begin(), v.end(), is_lower); }

// Letters of a script without letter case (Chinese, Japanese, Korean, …) only.
bool is_caseless_word(std::u32string_view v) {
  return !v.empty() &&
         std::all_of(v.begin(), v.end(), [](char32_t c) { return is_letter(c) && !is_lower(c) && !is_upper(c); });
}

bool is_capitals_word(std::u32string_view v) {
  return v.size() >= 2 && std::all_of(v.begin(), v.end(), is_upper);
}

bool is_capitalized_word(std::u32string_view v) {
  return v.size() >= 2 && is_upper(v[0]) && std::all_of(v.begin() + 1, v.end(), is_lower);
}

// Words joined by hyphens, each plain, capitalized or in capitals (JWT-based, short-lived).
bool is_compound_word(std::u32string_view v) {
  for (std::size_t start = 0; start <= v.size();) {
    std::size_t end = v.find(U'-', start);
    if (end == std::u32string_view::npos) end = v.size();
    const std::u32string_view part = v.substr(start, end - start);
    if (!is_plain_word(part) && !is_capitalized_word(part) && !is_capitals_word(part)) return false;
    start = end + 1;
  }
  return true;
}

bool is_sign(char32_t c) { return std::u32string_view(U"!#$%&*+/<=>?@^_|~-").find(c) != std::u32string_view::npos; }

bool has_digit(std::u32string_view v) { return std::any_of(v.begin(), v.end(), is_ascii_digit); }

// A digit, or a sign between two letters or digits (Tr0ub4dor, Gl4ss-Harbor, a&b).
bool could_be_no_word(std::u32string_view v) {
  if (has_digit(v)) return true;
  for (std::size_t i = 1; i + 1 < v.size(); ++i) {
    if (!is_sign(v[i])) continue;
    std::size_t j = i;
    while (j + 1 < v.size() && is_sign(v[j + 1])) ++j;
    if (j + 1 < v.size() && is_ascii_alnum(v[i - 1]) && is_ascii_alnum(v[j + 1])) return true;
  }
  return false;
}

// The parts of a name split at _ . - and blanks and where a capital follows a lower-case letter.
std::vector<std::u32string_view> parts_of(std::u32string_view name) {
  std::vector<std::u32string_view> parts;
  std::size_t start = 0;
  const auto close = [&](std::size_t end) {
    if (end > start) parts.push_back(name.substr(start, end - start));
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char32_t c = name[i];
    if (c == U'_' || c == U'.' || c == U'-' || is_blank(c)) {
      close(i);
      start = i + 1;
    } else if (i > start && is_upper(c) && is_lower(name[i - 1])) {
      close(i);
      start = i;
    }
  }
  close(name.size());
  return parts;
}

class Reader {
 public:
  Reader(Words& words, Name name) : words_(words), t_(words.text()), name_(name) {}

  Value after(std::size_t at) {
    at = past_the_key(at);
    if (at < t_.size() && is_cjk(t_[at])) return after_joined(at);
    for (int words = 0; words <= kMaxWordsBetween; ++words) {
      at = skip_blanks(t_, at);
      if (at >= t_.size() || ends_line(t_, at)) return {.next = at};
      const std::size_t end = words_.end_of(at);
      if (end - at > kLongestWord) return {.next = at};
      const std::optional<Value> linked = linked_value(at, end, words == 0);
      if (linked) {
        if (linked->span) return *linked;
        at = std::max(linked->next, end);
        continue;
      }
      if (words == 0) {
        const Value direct = direct_value(at, end);
        if (direct.span) return direct;
      }
      if (ends_sentence(t_[end - 1])) return {.next = end};
      at = end;
    }
    return {.next = at};
  }

 private:
  // The value after the word [at, end) when that word links one (`first`: right after the
  // secret word); none when it does not. A comparison (==, ===) links nothing.
  std::optional<Value> linked_value(std::size_t at, std::size_t end, bool first) {
    if (is_link_sign(t_[at]) || (end - at == 1 && t_[at] == U'-')) {
      if (t_[at] == U'=' && at + 1 < end && t_[at + 1] == U'=') return std::nullopt;
      std::size_t from = at + 1;
      while (from < end && (is_link_sign(t_[from]) || t_[from] == U'>')) ++from;
      return value_at(from, first ? Link::close : Link::loose, true);
    }
    std::size_t core_end = end;
    while (core_end > at && (closes_value(t_[core_end - 1]) || ends_sentence(t_[core_end - 1]))) --core_end;
    const std::u32string_view word = t_.substr(at, core_end - at);
    if (folds_to(word, U"to")) return value_at(end, Link::to, true);
    if (is_one_of(word, kLinkWords)) return value_at(end, first ? Link::word : Link::loose, true);
    // "the password for prod: x"
    const char32_t last = t_[end - 1];
    if (core_end > at && (last == U':' || last == U'：' || last == U'=' || last == U'＝')) {
      return value_at(end, Link::loose, true);
    }
    return std::nullopt;
  }

  // The value that stands right after a password or secret word with nothing linking it: one
  // that could be no word ("password Tr0ub4dor&3"), or for a secret's name letters and digits.
  Value direct_value(std::size_t at, std::size_t end) {
    if (name_ != Name::password && name_ != Name::secret) return {.next = end};
    if (const char32_t close = closing_quote(t_[at])) {
      // One quoted word: "password 'hunter2'", not "password's".
      std::size_t shut = end - 1;
      while (shut > at && t_[shut] != close && closes_value(t_[shut])) --shut;
      if (shut > at + 1 && t_[shut] == close) {
        const std::u32string_view v = t_.substr(at + 1, shut - at - 1);
        if (is_secret(v, true, name_, Link::close)) return {.span = Span{at + 1, shut}, .next = end};
      }
      return {.next = end};
    }
    const Span core = core_of(t_, at, end);
    const std::u32string_view v = t_.substr(core.start, core.end - core.start);
    const bool opaque = name_ == Name::password
                            ? could_be_no_word(v)
                            : v.size() >= 8 && has_digit(v) && std::any_of(v.begin(), v.end(), is_ascii_letter);
    if (opaque && is_secret(v, false, name_, Link::close)) return {.span = core, .bare = true, .next = end};
    return {.next = end};
  }

  // The value that begins at `from` (after blanks, and a sign after a linking word: "is: x").
  // `between` lets one word such as "now" stand before it.
  // The value may stand on the next line when the link ends its line ("the password is\n x").
  Value value_at(std::size_t from, Link link, bool between) {
    std::size_t at = skip_blanks(t_, from);
    if (at < t_.size() && (t_[at] == U':' || t_[at] == U'=' || t_[at] == U'：' || t_[at] == U'＝')) {
      at = skip_blanks(t_, at + 1);
    }
    if (between && at < t_.size()) {
      if (const std::size_t broken = line_break_at(t_, at)) {
        at += broken;
        while (at < t_.size() && (is_blank(t_[at]) || t_[at] == U'>')) ++at;
      }
    }
    if (at >= t_.size() || ends_line(t_, at)) return {.next = at};
    if (const std::optional<std::size_t> shut = closed_at(at)) {
      // Blanks inside the quotes (« x ») are the quotes'.
      Span inner{at + 1, *shut};
      while (inner.start < inner.end && is_blank(t_[inner.start])) ++inner.start;
      while (inner.end > inner.start && is_blank(t_[inner.end - 1])) --inner.end;
      const std::u32string_view v = t_.substr(inner.start, inner.end - inner.start);
      if (is_secret(v, true, name_, link)) return {.span = inner, .next = *shut + 1};
      return {.next = *shut + 1};
    }
    const std::size_t end = words_.end_of(at);
    if (end - at > kLongestWord) return {.next = at};
    const Span core = core_of(t_, at, end);
    const std::u32string_view v = t_.substr(core.start, core.end - core.start);
    if (v.empty()) return {.next = end};
    if (is_secret(v, false, name_, link)) return {.span = core, .bare = true, .next = end};
    if (between && is_one_of(v, kBetweenLinkAndValue)) return value_at(end, link, false);
    return {.next = end};
  }

  // After a secret word of a language written without spaces, or one right before such text: a
  // linking character (是, は, 는, …) or sign within a few characters, then a value written in
  // ASCII (the text around it is not).
  Value after_joined(std::size_t at) {
    for (int i = 0; i < 5 && at < t_.size(); ++i, ++at) {
      const char32_t c = t_[at];
      if (kJoinedLinks.find(c) != std::u32string_view::npos) return joined_value(at + 1, Link::word);
      if (is_link_sign(c)) return joined_value(at + 1, Link::close);
      if (!is_cjk(c)) break;
    }
    return {.next = at};
  }

  Value joined_value(std::size_t from, Link link) {
    std::size_t at = skip_blanks(t_, from);
    while (at < t_.size() && is_link_sign(t_[at])) at = skip_blanks(t_, at + 1);
    if (at >= t_.size()) return {.next = at};
    if (const std::optional<std::size_t> shut = closed_at(at)) {
      const std::u32string_view v = t_.substr(at + 1, *shut - at - 1);
      if (is_secret(v, true, name_, link)) return {.span = Span{at + 1, *shut}, .next = *shut + 1};
      return {.next = *shut + 1};
    }
    if (closing_quote(t_[at]) != 0) ++at;
    std::size_t end = at;
    const auto ascii = [&](char32_t c) { return c > 0x20 && c < 0x7F && closing_quote(c) == 0; };
    while (end < t_.size() && end - at <= kLongestWord && ascii(t_[end])) ++end;
    if (end - at > kLongestWord) return {.next = end};
    const Span core = core_of(t_, at, end);
    const std::u32string_view v = t_.substr(core.start, core.end - core.start);
    if (is_secret(v, false, name_, link)) return {.span = core, .bare = true, .next = end};
    return {.next = std::max(end, at + 1)};
  }

  // Where the quote that opens at `at` closes on its line, with something between; none when it
  // does not, or when a letter follows it (an apostrophe, as in "it's").
  std::optional<std::size_t> closed_at(std::size_t at) const {
    const char32_t close = closing_quote(t_[at]);
    if (close == 0) return std::nullopt;
    std::size_t shut = at + 1;
    while (shut < t_.size() && shut - at <= kLongestWord && t_[shut] != close && !ends_line(t_, shut)) ++shut;
    if (shut >= t_.size() || t_[shut] != close || shut == at + 1) return std::nullopt;
    if (shut + 1 < t_.size() && is_letter(t_[shut + 1])) return std::nullopt;
    return shut;
  }

  // Past what closes a key's name: its quote, also escaped or written \u0022, Markdown emphasis.
  std::size_t past_the_key(std::size_t at) const {
    while (at < t_.size()) {
      if (t_[at] == U'"' || t_[at] == U'\'' || t_[at] == U'`' || t_[at] == U'*') {
        ++at;
        continue;
      }
      std::size_t escape = at;
      while (escape < t_.size() && t_[escape] == U'\\') ++escape;
      if (escape == at) break;
      const std::u32string_view rest = t_.substr(escape);
      if (rest.starts_with(U"u0022") || rest.starts_with(U"u0027")) {
        at = escape + 5;
      } else if (escape < t_.size() && (t_[escape] == U'"' || t_[escape] == U'\'')) {
        at = escape + 1;
      } else {
        break;
      }
    }
    return at;
  }

  Words& words_;
  std::u32string_view t_;
  Name name_;
};

}  // namespace

Name name_of(std::u32string_view raw) {
  std::size_t start = 0;
  while (start < raw.size() && !is_letter(raw[start]) && !is_ascii_digit(raw[start])) ++start;
  std::u32string_view name = raw.substr(start);
  // A name after a quote written \u0022 carries that escape's last letters.
  if (name.starts_with(U"u0022") || name.starts_with(U"u0027")) name.remove_prefix(5);
  const std::vector<std::u32string_view> parts = parts_of(name);
  if (parts.empty()) return Name::none;
  if (parts.size() > 1 && is_one_of(parts.back(), kAboutParts)) return Name::none;
  for (std::u32string_view part : parts) {
    if (folds_to(part, U"pw") || folds_to(part, U"pin")) return Name::password;
  }
  const std::u32string folded = chars::fold(name);
  for (std::u32string_view stem : kPasswordStems) {
    if (folded.find(stem) != std::u32string::npos) return Name::password;
  }
  if (is_one_of(folded, kWeakNames)) return Name::weak;
  return Name::secret;
}

bool is_secret(std::u32string_view value, bool quoted, Name name, Link link) {
  if (value.empty() || name == Name::none) return false;
  // Signs alone: the rest of a comparison (password === x), a value already masked (****).
  if (std::none_of(value.begin(), value.end(), [](char32_t c) { return is_letter(c) || is_ascii_digit(c); })) {
    return false;
  }
  if (is_one_of(value, kNoValue)) return false;
  if (const std::optional<std::size_t> digits = number_digits(value)) return name == Name::password && *digits >= 4;
  if (!quoted) {
    if (link == Link::to && (!has_digit(value) || value.find(U'@') != std::u32string_view::npos)) return false;
    if ((link == Link::word || link == Link::loose) && name != Name::password && is_compound_word(value)) {
      return false;
    }
  }
  // A word read without the ! or ? that may end its sentence.
  std::u32string_view word = value;
  while (word.size() > 1 && (word.back() == U'!' || word.back() == U'?')) word.remove_suffix(1);
  if (is_plain_word(word) || is_caseless_word(word)) return quoted && name != Name::weak;
  if (quoted || link == Link::close) return true;
  if (is_capitals_word(word)) return false;
  return !(link == Link::loose && is_capitalized_word(word));
}

std::size_t Words::end_of(std::size_t at) {
  if (!(start_ <= at && at < end_)) {
    start_ = at;
    end_ = end_of_word(text_, at);
  }
  return end_;
}

Value said_after(Words& words, std::size_t name_end, Name name) {
  if (name == Name::none) return {.next = name_end};
  return Reader(words, name).after(name_end);
}

bool reads_as_word(std::u32string_view piece) {
  if (piece.empty() || !is_letter(piece[0])) return false;
  return std::all_of(piece.begin() + 1, piece.end(), is_lower);
}

bool is_key_text(std::u32string_view piece) {
  if (reads_as_word(piece)) return false;
  std::size_t digits = 0, upper = 0, lower = 0;
  bool base64_sign = false, slash = false, dot = false;
  for (char32_t c : piece) {
    digits += is_ascii_digit(c);
    upper += c >= U'A' && c <= U'Z';
    lower += c >= U'a' && c <= U'z';
    base64_sign = base64_sign || c == U'+' || c == U'=';
    slash = slash || c == U'/';
    dot = dot || c == U'.';
  }
  if (digits > 0 || base64_sign || (slash && !dot)) return true;
  const std::size_t letters = upper + lower;
  return letters > 0 && upper * 3 >= letters && lower * 3 >= letters;
}

std::vector<Span> continued(std::u32string_view t, std::size_t end) {
  constexpr std::size_t kMaxLines = 8;
  std::vector<Span> pieces;
  for (std::size_t at = end; pieces.size() < kMaxLines;) {
    std::size_t i = skip_blanks(t, at);
    const std::size_t broken = line_break_at(t, i);
    if (broken == 0) break;
    i += broken;
    while (i < t.size() && (is_blank(t[i]) || t[i] == U'>')) ++i;
    std::size_t j = i;
    while (j < t.size() && is_key_character(t[j])) ++j;
    while (j < t.size() && t[j] == U'=') ++j;
    const std::size_t after = skip_blanks(t, j);
    const bool fills_line = after >= t.size() || ends_line(t, after) || t[after] == U'"' || t[after] == U'\'' ||
                            t[after] == U'`';
    if (j - i < 4 || !fills_line || !is_key_text(t.substr(i, j - i))) break;
    pieces.push_back({i, j});
    at = j;
  }
  return pieces;
}

Span trimmed(std::u32string_view text, Span word) { return core_of(text, word.start, word.end); }

}  // namespace quorvel::desktop::search::said
