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

namespace quorvel::desktop::search {

namespace {

namespace text = core::text;

// What is hidden around a place a pattern found.
enum class Reach {
  groups,         // the capturing groups that took part, else the whole match
  value,          // the same, a bare value (the last group) without the delimiters at its end
  word,           // the word core the match begins in
  prefixed_word,  // that word core when the match opens it and it holds at least 12 bytes
  run,            // the opaque parts of a run of key-like characters
};

struct Detector {
  std::string pattern;
  Reach reach;
};

// Key names that say their value is secret, with any prefix and further parts after them
// (DB_PASS, client_secret, x-api-key, private_key_id).
const std::string kSecretName =
    R"((?i:password|passwd|passphrase|pwd|pass|secret|token|apikey|api_key|key|authorization|auth|)"
    R"(credentials|credential|private|access|session|cookie)(?:[_.-][A-Za-z0-9]+)*)";

// A value after its key: quoted in JSON that sits escaped inside JSON, in double, single or back
// quotes, or bare up to the next white space. Each form is its own group; the bare one is last.
const std::string kValue =
    R"((?:\\"((?:[^"\\]|\\\\\\\\|\\\\\\"|\\\\[^"\\]|\\[^"\\])*))"
    R"(|"((?:[^"\\]|\\.)*))"
    R"(|'((?:[^'\\]|\\.)*))"
    R"(|`([^`]*))"
    R"(|((?:[^\s"'`\\:]|\\[^"\s])\S*)))";

// Tokens known by their published prefix, each from its shortest real length on.
const std::string kPrefixedTokens =
    R"(gh[pousr]_[A-Za-z0-9]{16,}|github_pat_[A-Za-z0-9_]{20,})"
    R"(|(?:glpat|gldt|glrt|glptt|glft|glimt|glcbt|glsoat|gloas|glagent|glwt)-[A-Za-z0-9_.-]{20,})"
    R"(|GR1348941[A-Za-z0-9_-]{20,})"
    R"(|xox[abposre]-[A-Za-z0-9-]{10,}|xoxe\.xox[bp]-[A-Za-z0-9-]{10,}|xapp-[0-9]+-[A-Za-z0-9-]{10,})"
    R"(|sk-[A-Za-z0-9_-]{20,})"
    R"(|(?:AKIA|ASIA|ABIA|ACCA|AGPA|AIDA|AIPA|ANPA|ANVA|APKA|AROA)[A-Z0-9]{16,})"
    R"(|AIza[A-Za-z0-9_-]{30,}|ya29\.[A-Za-z0-9_-]{20,}|GOCSPX-[A-Za-z0-9_-]{20,})"
    R"(|(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{10,}|whsec_[A-Za-z0-9]{20,})"
    R"(|SG\.[A-Za-z0-9_-]{16,}(?:\.[A-Za-z0-9_-]+)?)"
    R"(|npm_[A-Za-z0-9]{30,}|pypi-[A-Za-z0-9_-]{30,}|hf_[A-Za-z0-9]{30,}|api_org_[A-Za-z0-9]{30,})"
    R"(|(?:SK|AC)[0-9a-fA-F]{32,})"
    R"(|shp(?:at|ss|ca|pa)_[A-Fa-f0-9]{32,}|dop_v1_[a-f0-9]{64}|lin_api_[A-Za-z0-9]{40,}|PMAK-[A-Za-z0-9-]{20,})"
    R"(|hv[sb]\.[A-Za-z0-9_-]{20,}|[MNO][A-Za-z0-9_-]{23,25}\.[A-Za-z0-9_-]{6}\.[A-Za-z0-9_-]{27,})";

// The label of a PEM or OpenSSH key block's first and last lines.
const std::string kKeyLabel = R"([ A-Z0-9]*KEY[ A-Z0-9]*-{3,})";

// Programs whose -pVALUE is a password.
const std::string kMysqlPrograms =
    R"(\b(?:mysql|mysqldump|mysqladmin|mysqlimport|mysqlshow|mysqlcheck|mysqlsh|mariadb|mariadb-dump|mycli)\b)";

std::vector<Detector> detectors() {
  return {
      // A key block whole, or from its first line to the message's end when it is cut there.
      {"-{3,}BEGIN" + kKeyLabel + R"((?s:.*?)(?:-{3,}END)" + kKeyLabel + R"(|\z))", Reach::groups},
      // A key block cut at its start: the lines of key text before its last line.
      {R"((?:[A-Za-z0-9+/=]{16,}(?:\r?\n|\\n|[ \t]+))*[A-Za-z0-9+/=]*(?:\r?\n|\\n|[ \t]*)-{3,}END)" + kKeyLabel,
       Reach::groups},
      {R"((?:^|[^A-Za-z0-9])()" + kPrefixedTokens + ")", Reach::groups},
      // A JSON Web Token: header and payload of Base64url JSON, and its signature.
      {R"((?:^|[^A-Za-z0-9_-])(eyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}(?:\.[A-Za-z0-9_-]*)*))", Reach::groups},
      {R"(hooks\.slack\.com/(?:services|workflows|triggers)/([A-Za-z0-9_/+-]+))", Reach::groups},
      {R"(discord(?:app)?\.com/api/webhooks/([A-Za-z0-9_/-]+))", Reach::groups},
      {R"((?i:AccountKey|SharedAccessKey|SharedAccessSignature)[ \t]*=[ \t]*([^;\s"'<>\\]+))", Reach::groups},
      {R"([?&](?i:sig)=([^&\s"'<>\\]+))", Reach::groups},
      // The user information of a URL, up to its last @.
      {R"(://([^\s/?#"'<>\\]+)@)", Reach::groups},
      // Header values, to the line's end or the closing quote.
      {R"((?i:(?:proxy-)?authorization|(?:set-)?cookie)(?:\\?["'])?[ \t]*[:=][ \t]*(?:\\?["'])?([^\r\n"'\\]+))",
       Reach::groups},
      // A credential after an authentication scheme that is not a plain word.
      {R"(\b(?i:bearer|basic)[ \t]+([A-Za-z0-9._~+/=-]*(?:[0-9._~+/=-]|[A-Za-z0-9._~+/=-][A-Z])[A-Za-z0-9._~+/=-]*))",
       Reach::groups},
      {kMysqlPrograms + R"([^\r\n]*?[ \t]-p([^\s]+))", Reach::groups},
      // Programs whose -p (or redis-cli's -a) takes the password itself.
      {R"(\b(?:sshpass|(?:docker|podman|helm registry) login)\b[^\r\n]*?[ \t]-p[ \t]*(\S+))", Reach::groups},
      {R"(\bredis-cli\b[^\r\n]*?[ \t]-a[ \t]*(\S+))", Reach::groups},
      // A .netrc entry.
      {R"(\bmachine[ \t]+\S+\s+(?:login[ \t]+\S+\s+)?password[ \t]+(\S+))", Reach::groups},
      // user:password after curl's and wget's user options.
      {R"((?:^|\s)(?:-u|-U|--user|--proxy-user)(?:=|[ \t]*)(["']?[^\s"':]*:\S*))", Reach::groups},
      // key=value, key: value, "key": "value", key => value, **key**: value, a value on the line
      // after its key.
      {kSecretName + R"((?:\\?["'`]|\*\*|__)?[ \t]*(?:=>|:=|==?|:)[ \t]*(?:(?:\*\*|__)[ \t]*)?(?:\r?\n[ \t]*)?)" + kValue,
       Reach::value},
      {R"(--[A-Za-z0-9_-]*?)" + kSecretName + R"((?:=|[ \t]+))" + kValue, Reach::value},
      // <password>value</password>
      {R"(<[A-Za-z0-9_.:-]*?)" + kSecretName + R"((?:\s[^>]*)?>([^<]*))", Reach::groups},
      // A word that opens with a published token prefix, or holds a key assignment.
      {R"(sk-|sk_|pk_|rk_|ghp_|gho_|ghs_|github_pat_|xoxb-|xoxp-|AKIA|eyJ)", Reach::prefixed_word},
      {R"((?i:password=|passwd=|token=|secret=|apikey=|api_key=))", Reach::word},
      // Base64, Base64url and hex runs.
      {R"([A-Za-z0-9+/=_-]{32,})", Reach::run},
  };
}

class Detectors {
 public:
  Detectors() : set_(options(), RE2::UNANCHORED) {
    for (Detector& detector : detectors()) {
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
bool is_lower_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f'); }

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

// Words after which a commit id is named as one ("commit 3f2a…", "/commit/3f2a…").
constexpr std::array<std::string_view, 13> kCommitWords = {
    "commit", "commits", "sha", "sha1", "sha-1", "revision", "rev", "parent", "merge", "revert", "cherry-pick",
    "checkout", "show"};

// A git commit id (40 or 64 lower-case hex digits) right after a word that names it as one.
bool is_commit_reference(std::string_view utf8, std::size_t start, std::size_t end) {
  const std::size_t length = end - start;
  if (length != 40 && length != 64) return false;
  if (!std::all_of(utf8.begin() + start, utf8.begin() + end, is_lower_hex)) return false;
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
    if (end - start < 32 || !is_opaque(utf8.substr(start, end - start))) return;
    if (is_commit_reference(utf8, start, end)) return;
    hide_bytes(start, end);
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
