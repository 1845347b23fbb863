// The search loop: files in order, lines through the byte pre-check, messages through the
// case-folded match, hits with their masked excerpts.

#include <algorithm>

#include "quorvel/adapters/util.h"
#include "quorvel/core/text.h"
#include "quorvel/desktop/search.h"
#include "quorvel/desktop/search_excerpt.h"
#include "search/chars.h"
#include "search/lines.h"
#include "search/message.h"

namespace quorvel::desktop::search {

namespace {

namespace text = core::text;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kCodexSessionChars = 36;
constexpr std::size_t kMinQueryChars = 2;

struct Query {
  std::u32string folded;  // what messages are matched against
  std::string bytes;      // what raw lines are checked for; ASCII capitals lowercased
  bool ascii = true;
};

std::optional<Query> query_of(std::string_view typed) {
  const std::string trimmed = text::trim(typed);
  Query query{.folded = chars::fold(decode(trimmed)), .bytes = text::ascii_lower(trimmed)};
  if (query.folded.size() < kMinQueryChars) return std::nullopt;
  query.ascii = std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return query;
}

// Until a line names its session: the file name for Claude Code; for Codex the id at the end
// of the rollout's name.
std::string first_session_id(const SearchFile& file) {
  const std::string stem = file.path.stem().native();
  if (file.agent == kClaudeCode) return text::lossy(stem);
  if (!text::is_valid_utf8(stem) || stem.find('-') == std::string::npos) return {};
  const std::u32string name = decode(stem);
  std::string id;
  for (std::size_t i = name.size() - std::min(name.size(), kCodexSessionChars); i < name.size(); ++i) {
    chars::append_utf8(id, name[i]);
  }
  return id;
}

class Search {
 public:
  Search(const Query& query, const std::function<void(Hit)>& on_hit, Done& done, const core::CancellationToken& token,
         std::chrono::milliseconds time_limit)
      : query_(query), on_hit_(on_hit), done_(done), token_(token), began_(Clock::now()), time_limit_(time_limit) {}

  // True when the token is cancelled or the time is up, which the summary then says.
  bool must_stop() {
    if (token_.is_cancelled()) {
      done_.cancelled = true;
      return true;
    }
    if (Clock::now() - began_ > time_limit_) {
      done_.truncated = true;
      return true;
    }
    return false;
  }

  // Hands out the hits of one file; false when the hit limit, the token or the time ends the
  // search. The token and the time are looked at before every read and after every hit.
  bool file(const SearchFile& file) {
    std::optional<core::Fd> fd = adapters::util::open_regular(file.path);
    if (!fd) return true;
    std::string session = first_session_id(file);
    LineSource lines(fd->get(), query_.ascii ? std::optional<std::string>(query_.bytes) : std::nullopt,
                     LineSource::kBlock, LineSource::kMaxLine, [this] { return must_stop(); });
    std::string_view line;
    while (true) {
      const LineSource::Step step = lines.next(line);
      if (step == LineSource::Step::stopped) return false;
      if (step != LineSource::Step::line) return true;
      if (!parser_.parse(line, lines.capacity())) continue;
      if (file.agent == kClaudeCode) take_session(session);
      std::optional<LineMessage> message = file.agent == kClaudeCode ? parser_.claude_message() : parser_.codex_message();
      if (!message || !hand_out(file, session, *message)) continue;
      if (done_.hits >= kMaxHits) {
        done_.truncated = true;
        return false;
      }
      if (must_stop()) return false;
    }
  }

 private:
  void take_session(std::string& session) const {
    std::optional<Probe> probe = parser_.probe();
    if (probe && probe->session_id) session = std::move(*probe->session_id);
  }

  // Makes the hit of a message that holds the query; false when it does not.
  bool hand_out(const SearchFile& file, const std::string& session, LineMessage& message) {
    const std::u32string characters = decode(message.text);
    const std::u32string folded = chars::fold(characters);
    const std::size_t at = folded.find(query_.folded);
    if (at == std::u32string::npos) return false;
    const std::vector<Span> spans = masked_spans(characters);
    MatchExcerpt excerpt = match_excerpt(characters, spans, at, at + query_.folded.size());
    on_hit_(Hit{
        .agent = std::string(file.agent),
        .folder = file.folder ? file.folder : std::move(message.cwd),
        .file = text::display(file.path),
        .session_id = session,
        .at_ms = message.at_ms,
        .role = std::string(message.role),
        .before = std::move(excerpt.before),
        .matched = std::move(excerpt.matched),
        .after = std::move(excerpt.after),
    });
    ++done_.hits;
    return true;
  }

  const Query& query_;
  const std::function<void(Hit)>& on_hit_;
  Done& done_;
  const core::CancellationToken& token_;
  const Clock::time_point began_;
  const std::chrono::milliseconds time_limit_;
  LineParser parser_;
};

}  // namespace

Done run(const std::vector<SearchFile>& files, std::string_view typed, const core::CancellationToken& token,
         const std::function<void(Hit)>& on_hit, std::chrono::milliseconds time_limit) {
  Done done;
  const std::optional<Query> query = query_of(typed);
  if (!query) return done;
  Search search(*query, on_hit, done, token, time_limit);
  for (const SearchFile& file : files) {
    if (search.must_stop()) break;
    ++done.files;
    if (!search.file(file)) break;
  }
  return done;
}

}  // namespace quorvel::desktop::search
