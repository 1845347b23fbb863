// What an excerpt never shows. A multi-pattern pass over the message for each kind of pattern
// tells which secrets it may hold; only those are then looked for one by one and their places
// hidden.

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <memory>
#include <string>

#include "quorvel/core/text.h"
#include "quorvel/desktop/search_excerpt.h"
#include "quorvel/desktop/updater/minisign.h"
#include "search/chars.h"
#include "search/said.h"
#include "search/secret_patterns.h"
#include "search/table.h"

namespace quorvel::desktop::search {

namespace {

namespace text = core::text;

using secrets::Reach;

// The most lines a split token is followed over.
constexpr std::size_t kMaxTokenPieces = 8;

class Detectors {
 public:
  Detectors()
      : known_token_(secrets::known_token(), options()),
        token_prefix_(secrets::token_prefix(), options()),
        continuation_(secrets::token_continuation(), options()),
        column_name_(secrets::column_name(), options()) {
    assert(known_token_.ok() && token_prefix_.ok() && continuation_.ok() && column_name_.ok());
    for (auto& set : sets_) set = std::make_unique<RE2::Set>(options(), RE2::UNANCHORED);
    for (secrets::Detector& detector : secrets::detectors()) {
      const auto kind = static_cast<std::size_t>(detector.kind);
      [[maybe_unused]] const int in_set = sets_[kind]->Add(detector.pattern, nullptr);
      assert(in_set == static_cast<int>(members_[kind].size()));
      members_[kind].push_back(static_cast<int>(patterns_.size()));
      patterns_.push_back(std::make_unique<RE2>(detector.pattern, options()));
      assert(patterns_.back()->ok());
      reaches_.push_back(detector.reach);
    }
    for (const auto& set : sets_) {
      [[maybe_unused]] const bool compiled = set->Compile();
      assert(compiled);
    }
  }

  // The detectors whose pattern occurs in `utf8`; all of a kind whose set could not tell.
  std::vector<int> present(std::string_view utf8) const {
    std::vector<int> found;
    for (std::size_t kind = 0; kind < secrets::kKinds; ++kind) {
      std::vector<int> in_set;
      RE2::Set::ErrorInfo error{};
      if (!sets_[kind]->Match(utf8, &in_set, &error) && error.kind != RE2::Set::kNoError) {
        found.insert(found.end(), members_[kind].begin(), members_[kind].end());
        continue;
      }
      for (int i : in_set) found.push_back(members_[kind][static_cast<std::size_t>(i)]);
    }
    return found;
  }

  const RE2& pattern(int i) const { return *patterns_[static_cast<std::size_t>(i)]; }
  Reach reach(int i) const { return reaches_[static_cast<std::size_t>(i)]; }
  const RE2& known_token() const { return known_token_; }
  const RE2& continuation() const { return continuation_; }
  const RE2& column_name() const { return column_name_; }
  bool opens_a_token(std::string_view piece) const {
    return token_prefix_.Match(piece, 0, piece.size(), RE2::ANCHOR_START, nullptr, 0);
  }

 private:
  static RE2::Options options() {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(std::int64_t{64} << 20);
    return options;
  }

  std::array<std::unique_ptr<RE2::Set>, secrets::kKinds> sets_;
  std::array<std::vector<int>, secrets::kKinds> members_;  // the detectors in each set, by their index there
  std::vector<std::unique_ptr<RE2>> patterns_;
  std::vector<Reach> reaches_;
  RE2 known_token_;
  RE2 token_prefix_;
  RE2 continuation_;
  RE2 column_name_;
};

const Detectors& all_detectors() {
  static const Detectors instance;
  return instance;
}

bool is_delimiter(char c) {
  switch (c) {
    case '"': case '\'': case '`': case ',': case ';':
    case '(': case ')': case '[': case ']': case '{': case '}': case '<': case '>':
      return true;
    default:
      return false;
  }
}

bool is_delimiter(char32_t c) { return c < 0x80 && is_delimiter(static_cast<char>(c)); }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f'); }

// Key-like text that is not a word: letters and digits mixed, or letters of both cases in about
// equal shares, as random keys are.
bool is_opaque(std::string_view piece) {
  std::size_t digits = 0, upper = 0, lower = 0;
  for (char c : piece) {
    digits += is_ascii_digit(c);
    upper += c >= 'A' && c <= 'Z';
    lower += c >= 'a' && c <= 'z';
  }
  if (upper + lower == 0) return false;
  if (digits > 0) return true;
  return upper * 3 >= upper + lower && lower * 3 >= upper + lower;
}

// Words after which a git object id or a digest is named as one ("commit 3f2a…", "/commit/3f2a…",
// "sha256:e3b0…", "integrity": "…").
constexpr std::array<std::string_view, 22> kCommitWords = {
    "commit", "commits", "sha", "sha1", "sha-1", "revision", "rev", "parent", "merge", "revert", "cherry-pick",
    "checkout", "show", "sha224", "sha256", "sha-256", "sha384", "sha512", "sha-512", "md5", "integrity", "digest"};

bool is_lower_hex(std::string_view run) { return std::all_of(run.begin(), run.end(), is_lower_hex_digit); }

// A git object id or a digest as they are printed: lower-case hex digits, 40 at most (an
// abbreviated or a whole SHA-1 id, an MD5 digest). It stays readable wherever it stands.
bool is_object_id(std::string_view run) { return run.size() <= 40 && is_lower_hex(run); }

// A UUID: 8-4-4-4-12 hex digits of one letter case.
bool is_uuid(std::string_view run) {
  if (run.size() != 36) return false;
  bool lower = false, upper = false;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const char c = run[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
      continue;
    }
    lower = lower || (c >= 'a' && c <= 'f');
    upper = upper || (c >= 'A' && c <= 'F');
    if (!is_ascii_digit(c) && !(c >= 'a' && c <= 'f') && !(c >= 'A' && c <= 'F')) return false;
  }
  return !(lower && upper);
}

// A digest as Subresource Integrity writes it: its algorithm, a hyphen and Base64.
bool is_integrity(std::string_view run) {
  return run.starts_with("sha256-") || run.starts_with("sha384-") || run.starts_with("sha512-");
}

// Lower-case hex digits (32 to 40 of an abbreviated or SHA-1 id, or 64 of a SHA-256 one, or 128
// of a SHA-512 digest) right after a word that names them as a git object id or a digest.
bool is_commit_reference(std::string_view utf8, std::size_t start, std::size_t end) {
  const std::size_t length = end - start;
  if (length > 40 && length != 64 && length != 128) return false;
  if (!is_lower_hex(utf8.substr(start, length))) return false;
  std::size_t at = start;
  for (int gap = 0; at > 0 && gap < 4 && std::string_view(" \t:#=\"'`/([").find(utf8[at - 1]) != std::string_view::npos; ++gap) {
    --at;
  }
  const std::size_t word_end = at;
  while (at > 0 && word_end - at < 16 && (is_ascii_letter(utf8[at - 1]) || is_ascii_digit(utf8[at - 1]) || utf8[at - 1] == '-')) {
    --at;
  }
  if (at == word_end || (at > 0 && is_ascii_letter(utf8[at - 1]))) return false;
  const std::string word = text::ascii_lower(utf8.substr(at, word_end - at));
  return std::find(kCommitWords.begin(), kCommitWords.end(), word) != kCommitWords.end();
}

// A run that is part of a path or an address: it holds a slash and a dot or a port stands
// before it, a file extension after it, or it begins with the two slashes after a scheme.
bool is_path_like(std::string_view utf8, std::size_t start, std::size_t end) {
  const std::string_view run = utf8.substr(start, end - start);
  if (run.find('/') == std::string_view::npos) return false;
  const char before = start > 0 ? utf8[start - 1] : '\0';
  const bool extension = end + 1 < utf8.size() && utf8[end] == '.' && is_ascii_letter(utf8[end + 1]);
  return before == '.' || extension || run.starts_with("//") || (before == ':' && is_ascii_digit(run[0]));
}

// A host named in an address: a name with a dot whose last label is letters (db.example.com),
// or four numbers (10.0.0.7); not a version (18.2.0) nor a bare word (latest).
bool is_host_name(std::string_view host) {
  const std::size_t dot = host.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == host.size()) return false;
  const std::string_view last = host.substr(dot + 1);
  if (std::all_of(last.begin(), last.end(), is_ascii_letter)) return true;
  return std::count(host.begin(), host.end(), '.') == 3 &&
         std::all_of(host.begin(), host.end(), [](char c) { return is_ascii_digit(c) || c == '.'; });
}

// The message as UTF-8, with the byte offset of every character and of the end.
class Message {
 public:
  explicit Message(std::u32string_view characters) : characters_(characters) {
    offsets_.reserve(characters.size() + 1);
    utf8_.reserve(characters.size());
    for (char32_t c : characters) {
      offsets_.push_back(utf8_.size());
      chars::append_utf8(utf8_, c);
    }
    offsets_.push_back(utf8_.size());
  }

  std::string_view utf8() const { return utf8_; }
  std::u32string_view characters() const { return characters_; }
  std::size_t byte_at(std::size_t character) const { return offsets_[character]; }
  // The character that begins at byte `byte`, or the end.
  std::size_t character_at(std::size_t byte) const {
    return static_cast<std::size_t>(std::lower_bound(offsets_.begin(), offsets_.end(), byte) - offsets_.begin());
  }

  // The word that holds the character `at`, less the delimiters at its ends. Words are asked
  // for in text order, so the last one is kept for the places found inside it.
  Span core_at(std::size_t at) {
    if (!(word_.start <= at && at < word_.end)) {
      word_ = {at, at};
      while (word_.start > 0 && !text::is_unicode_space(characters_[word_.start - 1])) --word_.start;
      while (word_.end < characters_.size() && !text::is_unicode_space(characters_[word_.end])) ++word_.end;
    }
    Span core = word_;
    while (core.start < core.end && is_delimiter(characters_[core.start])) ++core.start;
    while (core.end > core.start && is_delimiter(characters_[core.end - 1])) --core.end;
    return core;
  }

 private:
  std::u32string_view characters_;
  std::string utf8_;
  std::vector<std::size_t> offsets_;
  Span word_;
};

class Finder {
 public:
  explicit Finder(std::u32string_view characters) : message_(characters), words_(characters) {}

  std::vector<Span> spans() {
    const Detectors& detectors = all_detectors();
    for (int i : detectors.present(message_.utf8())) find(detectors.pattern(i), detectors.reach(i));
    return merged();
  }

 private:
  void find(const RE2& pattern, Reach reach) {
    const std::string_view utf8 = message_.utf8();
    std::vector<re2::StringPiece> groups(static_cast<std::size_t>(pattern.NumberOfCapturingGroups()) + 1);
    std::size_t at = 0;
    while (at < utf8.size() &&
           pattern.Match(utf8, at, utf8.size(), RE2::UNANCHORED, groups.data(), static_cast<int>(groups.size()))) {
      const std::size_t start = offset(groups[0]);
      const std::size_t end = start + groups[0].size();
      at = take(reach, groups, start, end);
      // An empty match moves on by one character.
      if (at <= start) {
        if (start >= utf8.size()) break;
        at = message_.byte_at(message_.character_at(start) + 1);
      }
    }
  }

  // Hides what a match found; where to look on.
  std::size_t take(Reach reach, const std::vector<re2::StringPiece>& groups, std::size_t start, std::size_t end) {
    switch (reach) {
      case Reach::groups:
        hide_groups(groups);
        return end;
      case Reach::value:
      case Reach::said_value:
        return hide_value(groups, end, reach == Reach::value);
      case Reach::said:
        return hide_said(groups[1].data() != nullptr ? groups[1] : groups[2]);
      case Reach::userinfo:
        hide_userinfo(groups);
        return end;
      case Reach::key_tail:
        return hide_key_tail(groups);
      case Reach::table:
        return hide_table(groups[1]);
      case Reach::basic_pair:
        hide_basic_pair(groups[1]);
        return end;
      case Reach::word:
      case Reach::prefixed_word:
        return hide_word(start, end, reach == Reach::prefixed_word);
      case Reach::run:
        hide_run(start, end);
        return end;
      case Reach::split_token:
        return hide_split_token(offset(groups[1]), offset(groups[1]) + groups[1].size());
    }
    return end;
  }

  void hide_groups(const std::vector<re2::StringPiece>& groups) {
    bool any = false;
    for (std::size_t g = 1; g < groups.size(); ++g) {
      if (groups[g].data() == nullptr) continue;
      any = true;
      hide_bytes(offset(groups[g]), offset(groups[g]) + groups[g].size());
    }
    if (!any) hide_bytes(offset(groups[0]), offset(groups[0]) + groups[0].size());
  }

  // A value after its key (`named`), or said of a password: hidden when it is a secret, with the
  // rest a line break cut from a bare one. Gives where to look on: past the value when it is
  // hidden, else right after the key, where another may begin.
  std::size_t hide_value(const std::vector<re2::StringPiece>& groups, std::size_t end, bool named) {
    const std::size_t first_value = groups.size() - static_cast<std::size_t>(secrets::kValueForms);
    said::Name name = said::Name::password;
    for (std::size_t g = 1; named && g < first_value; ++g) {
      if (groups[g].data() == nullptr) continue;
      name = said::name_of(characters_of(groups[g]));
      break;
    }
    for (std::size_t g = first_value; g < groups.size(); ++g) {
      if (groups[g].data() == nullptr) continue;
      const bool bare = g + 1 == groups.size();
      Span span = span_of(groups[g]);
      if (bare) span = said::trimmed(message_.characters(), span);
      const std::u32string_view value = message_.characters().substr(span.start, span.end - span.start);
      if (!said::is_secret(value, !bare, name, named ? said::Link::close : said::Link::loose)) return offset(groups[g]);
      return std::max(end, hide_value_span(span, bare));
    }
    return end;
  }

  // Hides the value [span) and, for a bare one, its pieces on the lines after; gives the byte
  // where they end.
  std::size_t hide_value_span(Span span, bool bare) {
    spans_.push_back(span);
    if (bare) {
      for (const Span& piece : said::continued(message_.characters(), span.end)) {
        spans_.push_back(piece);
        span.end = piece.end;
      }
    }
    return message_.byte_at(span.end);
  }

  // The value a sentence links to its secret word. Gives where to look on: past the value, or
  // right after the word, so that the next secret word in the sentence is read for itself.
  std::size_t hide_said(const re2::StringPiece& word) {
    const Span name = span_of(word);
    const said::Value value = said::said_after(words_, name.end, said::name_of(characters_of(word)));
    if (!value.span) return offset(word) + word.size();
    return hide_value_span(*value.span, value.bare);
  }

  // user:password@host, unless what stands before the colon is a scheme that needs no slashes
  // (mailto:, npm:) or, in prose, the host is none (a version, a hash: node:20@sha256). As a
  // setting's value (http_proxy=…) or a proxy option's, any host is one.
  void hide_userinfo(const std::vector<re2::StringPiece>& groups) {
    static constexpr std::array<std::string_view, 12> kSchemes = {"mailto", "sip", "sips", "xmpp", "tel", "npm",
                                                                   "jsr",    "urn", "news", "nntp", "im",  "data"};
    const std::string_view both(groups[1].data(), groups[1].size());
    const std::string scheme = text::ascii_lower(both.substr(0, both.find(':')));
    if (std::find(kSchemes.begin(), kSchemes.end(), scheme) != kSchemes.end()) return;
    const std::string_view host(groups[2].data(), groups[2].size());
    const bool port = groups[3].size() > 0;
    if (!port && host != "localhost" && !is_host_name(host) && !is_setting(offset(groups[1]))) return;
    hide_bytes(offset(groups[1]), offset(groups[1]) + groups[1].size());
  }

  // Whether the value at byte `at` is a setting's: after =, or after a proxy option or setting
  // (-x, --proxy, http.proxy), maybe in quotes.
  bool is_setting(std::size_t at) const {
    const std::string_view utf8 = message_.utf8();
    if (at > 0 && (utf8[at - 1] == '"' || utf8[at - 1] == '\'')) --at;
    if (at > 0 && utf8[at - 1] == '=') return true;
    std::size_t end = at;
    while (end > 0 && (utf8[end - 1] == ' ' || utf8[end - 1] == '\t')) --end;
    if (end == at) return false;
    const std::string before = text::ascii_lower(utf8.substr(end >= 8 ? end - 8 : 0, end >= 8 ? 8 : end));
    return before.ends_with(" -x") || before == "-x" || before.ends_with("proxy");
  }

  // The last short line of key text after a full one (60 characters or more, as PEM's 64 and
  // OpenSSH's 70); where to look on: the first line's end, so that the next line may be the full
  // one of the next match.
  std::size_t hide_key_tail(const std::vector<re2::StringPiece>& groups) {
    constexpr std::size_t kFullLine = 60;
    if (groups[1].size() >= kFullLine && groups[2].size() < groups[1].size()) {
      const Span tail = span_of(groups[2]);
      if (said::is_key_text(message_.characters().substr(tail.start, tail.end - tail.start))) spans_.push_back(tail);
    }
    return offset(groups[1]) + groups[1].size();
  }

  // The secret cells of a table; where to look on: after its rows, so that a table is read once.
  std::size_t hide_table(const re2::StringPiece& header) {
    const RE2& column_name = all_detectors().column_name();
    const auto column = [&](std::u32string_view cell) -> std::optional<said::Name> {
      std::string utf8;
      for (char32_t c : cell) chars::append_utf8(utf8, c);
      if (!RE2::FullMatch(utf8, column_name)) return std::nullopt;
      return said::name_of(cell);
    };
    const table::Cells cells = table::secret_cells(message_.characters(), span_of(header), column);
    spans_.insert(spans_.end(), cells.secret.begin(), cells.secret.end());
    return message_.byte_at(cells.end);
  }

  // A word that is the Base64 of user:password: printable ASCII without blanks, a name, a colon
  // and something after it.
  void hide_basic_pair(const re2::StringPiece& word) {
    const std::optional<std::string> decoded = updater::decode_base64(std::string_view(word.data(), word.size()));
    if (!decoded || decoded->size() < 3) return;
    if (!std::all_of(decoded->begin(), decoded->end(), [](char c) { return c > 0x20 && c < 0x7F; })) return;
    const std::size_t colon = decoded->find(':');
    if (colon == 0 || colon == std::string::npos || colon + 1 == decoded->size()) return;
    const auto name_character = [](char c) {
      return is_ascii_letter(c) || is_ascii_digit(c) || std::string_view("._@+-").find(c) != std::string_view::npos;
    };
    if (!std::all_of(decoded->begin(), decoded->begin() + static_cast<std::ptrdiff_t>(colon), name_character)) return;
    hide_bytes(offset(word), offset(word) + word.size());
  }

  std::size_t hide_word(std::size_t start, std::size_t end, bool prefixed) {
    const Span core = message_.core_at(message_.character_at(start));
    const std::size_t core_bytes = message_.byte_at(core.end) - message_.byte_at(core.start);
    const bool hidden = !prefixed || (message_.byte_at(core.start) == start && core_bytes >= 12);
    if (hidden && core.start < core.end) {
      spans_.push_back(core);
      return std::max(end, message_.byte_at(core.end));
    }
    return end;
  }

  // A run of key characters; a name and its value joined by = (KEY=value) are judged apart, while
  // Base64's padding stays with its run.
  void hide_run(std::size_t start, std::size_t end) {
    const std::string_view utf8 = message_.utf8();
    for (std::size_t piece = start; piece < end;) {
      std::size_t sign = piece;
      while (sign < end && !(utf8[sign] == '=' && sign + 1 < end && utf8[sign + 1] != '=')) ++sign;
      hide_run_piece(piece, sign);
      piece = sign + 1;
    }
  }

  void hide_run_piece(std::size_t start, std::size_t end) {
    const std::string_view utf8 = message_.utf8();
    if (!is_path_like(utf8, start, end)) {
      hide_opaque(start, end);
      return;
    }
    for (std::size_t piece = start; piece < end;) {
      const std::size_t slash = std::min(end, utf8.find('/', piece));
      hide_opaque(piece, slash);
      piece = slash + 1;
    }
  }

  void hide_opaque(std::size_t start, std::size_t end) {
    const std::string_view utf8 = message_.utf8();
    const std::string_view run = utf8.substr(start, end - start);
    if (run.size() < 32 || !is_opaque(run) || is_object_id(run) || is_uuid(run) || is_integrity(run)) return;
    if (is_commit_reference(utf8, start, end)) return;
    hide_bytes(start, end);
  }

  // Hides a known token that line breaks split: its start [start, end) and the pieces on the
  // lines after it, as many as make the token whole. A piece that reads as a word is taken only
  // while the token is still too short to be one; one that opens another token is that token's.
  // Gives where to look on.
  std::size_t hide_split_token(std::size_t start, std::size_t end) {
    const Detectors& detectors = all_detectors();
    const std::string_view utf8 = message_.utf8();
    std::string joined(utf8.substr(start, end - start));
    bool whole = RE2::FullMatch(joined, detectors.known_token());
    std::vector<Span> pieces;  // byte ranges
    std::size_t taken = 0;     // the pieces that make the token whole
    re2::StringPiece groups[2];
    for (std::size_t at = end; pieces.size() < kMaxTokenPieces;) {
      if (!detectors.continuation().Match(utf8, at, utf8.size(), RE2::ANCHOR_START, groups, 2)) break;
      const std::string_view piece(groups[1].data(), groups[1].size());
      if (detectors.opens_a_token(piece) || (whole && said::reads_as_word(decode(piece)))) break;
      joined += piece;
      whole = RE2::FullMatch(joined, detectors.known_token());
      pieces.push_back({offset(groups[1]), offset(groups[1]) + piece.size()});
      if (whole) taken = pieces.size();
      at = pieces.back().end;
    }
    if (taken == 0) return end;
    hide_bytes(start, end);
    for (std::size_t i = 0; i < taken; ++i) hide_bytes(pieces[i].start, pieces[i].end);
    return pieces[taken - 1].end;
  }

  std::u32string_view characters_of(const re2::StringPiece& piece) const {
    const Span span = span_of(piece);
    return message_.characters().substr(span.start, span.end - span.start);
  }

  Span span_of(const re2::StringPiece& piece) const {
    const std::size_t start = offset(piece);
    return {message_.character_at(start), message_.character_at(start + piece.size())};
  }

  void hide_bytes(std::size_t start, std::size_t end) {
    if (start < end) spans_.push_back({message_.character_at(start), message_.character_at(end)});
  }

  std::size_t offset(const re2::StringPiece& piece) const {
    return static_cast<std::size_t>(piece.data() - message_.utf8().data());
  }

  // The spans in text order, those that overlap or touch joined.
  std::vector<Span> merged() {
    std::sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    std::vector<Span> out;
    for (const Span& span : spans_) {
      if (!out.empty() && span.start <= out.back().end) {
        out.back().end = std::max(out.back().end, span.end);
      } else {
        out.push_back(span);
      }
    }
    return out;
  }

  Message message_;
  said::Words words_;
  std::vector<Span> spans_;
};

}  // namespace

std::vector<Span> masked_spans(std::u32string_view message) { return Finder(message).spans(); }

}  // namespace quorvel::desktop::search
