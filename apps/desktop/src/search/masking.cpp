// What an excerpt never shows. One multi-pattern pass over the message tells which kinds of
// secret it may hold; only those kinds are then looked for one by one and their places hidden.

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <memory>
#include <string>

#include "quorvel/core/text.h"
#include "quorvel/desktop/search_excerpt.h"
#include "search/chars.h"
#include "search/secret_patterns.h"

namespace quorvel::desktop::search {

namespace {

namespace text = core::text;

using secrets::Reach;

// The most lines a split token is followed over.
constexpr std::size_t kMaxTokenPieces = 8;

class Detectors {
 public:
  Detectors()
      : set_(options(), RE2::UNANCHORED),
        known_token_(secrets::known_token(), options()),
        token_prefix_(secrets::token_prefix(), options()),
        continuation_(secrets::token_continuation(), options()) {
    assert(known_token_.ok() && token_prefix_.ok() && continuation_.ok());
    for (secrets::Detector& detector : secrets::detectors()) {
      [[maybe_unused]] const int index = set_.Add(detector.pattern, nullptr);
      assert(index == static_cast<int>(patterns_.size()));
      patterns_.push_back(std::make_unique<RE2>(detector.pattern, options()));
      assert(patterns_.back()->ok());
      reaches_.push_back(detector.reach);
    }
    [[maybe_unused]] const bool compiled = set_.Compile();
    assert(compiled);
  }

  // The detectors whose pattern occurs in `utf8`; every one when the set could not tell.
  std::vector<int> present(std::string_view utf8) const {
    std::vector<int> found;
    RE2::Set::ErrorInfo error{};
    if (set_.Match(utf8, &found, &error) || error.kind == RE2::Set::kNoError) return found;
    found.resize(patterns_.size());
    for (std::size_t i = 0; i < found.size(); ++i) found[i] = static_cast<int>(i);
    return found;
  }

  const RE2& pattern(int i) const { return *patterns_[static_cast<std::size_t>(i)]; }
  Reach reach(int i) const { return reaches_[static_cast<std::size_t>(i)]; }
  const RE2& known_token() const { return known_token_; }
  const RE2& continuation() const { return continuation_; }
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

  RE2::Set set_;
  std::vector<std::unique_ptr<RE2>> patterns_;
  std::vector<Reach> reaches_;
  RE2 known_token_;
  RE2 token_prefix_;
  RE2 continuation_;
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

// Words after which a git object id is named as one ("commit 3f2a…", "/commit/3f2a…").
constexpr std::array<std::string_view, 13> kCommitWords = {
    "commit", "commits", "sha", "sha1", "sha-1", "revision", "rev", "parent", "merge", "revert", "cherry-pick",
    "checkout", "show"};

bool is_lower_hex(std::string_view run) { return std::all_of(run.begin(), run.end(), is_lower_hex_digit); }

// A git object id as git prints it whole: 40 lower-case hex digits. It stays readable wherever
// it stands; shorter ones are below the length of any run that is hidden.
bool is_object_id(std::string_view run) { return run.size() == 40 && is_lower_hex(run); }

// Lower-case hex digits (32 to 40 of an abbreviated or SHA-1 id, or 64 of a SHA-256 one) right
// after a word that names them as a git object id.
bool is_commit_reference(std::string_view utf8, std::size_t start, std::size_t end) {
  const std::size_t length = end - start;
  if (length > 40 && length != 64) return false;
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

// A piece of text on a line of its own that reads as a word ("thanks", "Then"): only letters,
// lower case but for the first. A token's rest after a line break never does, but for chance.
bool reads_as_word(std::string_view piece) {
  if (piece.empty() || !is_ascii_letter(piece[0])) return false;
  return std::all_of(piece.begin() + 1, piece.end(), [](char c) { return c >= 'a' && c <= 'z'; });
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
  explicit Finder(std::u32string_view characters) : message_(characters) {}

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
      case Reach::value:
        hide_groups(groups, reach == Reach::value);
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

  void hide_groups(const std::vector<re2::StringPiece>& groups, bool trim_bare) {
    bool any = false;
    for (std::size_t g = 1; g < groups.size(); ++g) {
      if (groups[g].data() == nullptr) continue;
      any = true;
      std::size_t start = offset(groups[g]);
      std::size_t end = start + groups[g].size();
      // A bare value ends where white space does; quotes and brackets closing around it stay.
      if (trim_bare && g + 1 == groups.size()) {
        while (end > start && is_delimiter(message_.utf8()[end - 1])) --end;
      }
      hide_bytes(start, end);
    }
    if (!any) hide_bytes(offset(groups[0]), offset(groups[0]) + groups[0].size());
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

  void hide_run(std::size_t start, std::size_t end) {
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
    if (run.size() < 32 || !is_opaque(run) || is_object_id(run)) return;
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
      if (detectors.opens_a_token(piece) || (whole && reads_as_word(piece))) break;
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
  std::vector<Span> spans_;
};

}  // namespace

std::vector<Span> masked_spans(std::u32string_view message) { return Finder(message).spans(); }

}  // namespace quorvel::desktop::search
