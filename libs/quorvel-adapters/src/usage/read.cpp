// The two transcript readers: Claude Code transcripts give one entry per assistant message,
// Codex rollouts one entry per model.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "quorvel/core/numbers.h"
#include "quorvel/adapters/usage.h"
#include "quorvel/adapters/util.h"
#include "usage/lines.h"
#include "usage/parse.h"

namespace quorvel::adapters::usage {

namespace fs = std::filesystem;

namespace {

using detail::LineReader;

// These two are the standard 64-bit FNV-1a offset basis and prime; changing either changes each
// entry key built from them.
constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= kFnvPrime;
  }
  return hash;
}

// Hashes one zero byte, which marks where an id ends: without it, the ids "ab" and "c" would hash
// the same as "a" and "bc".
std::uint64_t fnv1a_zero(std::uint64_t hash) { return (hash ^ 0u) * kFnvPrime; }

std::uint64_t saturating_less(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Opens a transcript when it is a regular file. The error names the open's failure, or says the
// path is a folder or no regular file.
core::Result<core::Fd> open_transcript(const fs::path& path) {
  // Cleared so that a zero left after a failed open can be told from a system error: it then means
  // the path was turned down without an errno of its own.
  errno = 0;
  std::optional<core::Fd> fd = util::open_regular(path);
  if (fd) return std::move(*fd);
  int error = errno;
  if (error == 0) {
    struct stat st {};
    // A second look at the path picks the error: EISDIR for a folder, EINVAL for another kind of
    // file or when stat itself fails.
    error = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  return core::Error::io(path, error);
}

// Calls `on_line(line, capacity)` for every line of the open file; the read's error otherwise.
template <class OnLine>
core::Result<void> each_line(const fs::path& path, int fd, OnLine&& on_line) {
  LineReader reader(fd);
  std::string_view line;
  while (true) {
    // Lines read before a failure have already reached `on_line`, so on an error the caller holds
    // a partial result.
    switch (reader.next(line)) {
      case LineReader::Step::line:
        on_line(line, reader.capacity());
        break;
      case LineReader::Step::end:
        return {};
      case LineReader::Step::failed:
        return core::Error::io(path, reader.error());
    }
  }
}

// Gives no entry unless the line is an assistant message with both usage and a model whose name
// doesn't start with '<'.
std::optional<Entry> claude_entry(const ClaudeLine& line, bool subagent_file) {
  if (!line.message || line.type != "assistant") return std::nullopt;
  const ClaudeMessage& message = *line.message;
  if (!message.usage || !message.model || message.model->starts_with('<')) return std::nullopt;
  const ClaudeUsage& usage = *message.usage;

  Entry entry;
  // The key covers message id, zero byte, request id, zero byte. An absent id adds no bytes, so it
  // hashes like an empty one.
  std::uint64_t key = kFnvOffset;
  if (message.id) key = fnv1a(key, *message.id);
  key = fnv1a_zero(key);
  if (line.request_id) key = fnv1a(key, *line.request_id);
  entry.k = fnv1a_zero(key);

  entry.n.i = usage.input_tokens;
  // The split by cache lifetime is preferred; without it the undivided count goes to `w5` whole
  // and `w1` is not set.
  if (usage.cache_creation) {
    entry.n.w5 = usage.cache_creation->ephemeral_5m_input_tokens;
    entry.n.w1 = usage.cache_creation->ephemeral_1h_input_tokens;
  } else {
    entry.n.w5 = usage.cache_creation_input_tokens;
  }
  entry.n.r = usage.cache_read_input_tokens;
  entry.n.o = usage.output_tokens;
  entry.n.s = usage.server_tool_use ? usage.server_tool_use->web_search_requests : 0;

  entry.f = usage.speed == "fast";
  entry.sub = subagent_file || line.is_sidechain;
  // A missing or unreadable timestamp becomes 0.
  entry.t = line.timestamp ? util::parse_iso8601_ms(*line.timestamp).value_or(0) : 0;
  entry.m = *message.model;
  return entry;
}

// One Codex model's running sum over the file.
struct ModelSum {
  Tokens tokens;
  std::int64_t latest = 0;
};

// The reading state of one rollout file.
class CodexState {
 public:
  // Lines must come in file order: a token count is credited to the model named by the latest turn
  // context, and is measured against the count before it.
  void take(const CodexLine& line) {
    if (!line.payload) return;
    const CodexPayload& payload = *line.payload;
    if (line.type == "session_meta") {
      cwd_ = payload.cwd;
      subagent_ = payload.has_parent_thread;
    } else if (line.type == "turn_context") {
      if (payload.model) model_ = *payload.model;
    } else if (line.type == "event_msg" && payload.type == "token_count" && payload.totals) {
      count(*payload.totals, line.timestamp);
    }
  }

  // Moves the folder out of the state, hence callable on an rvalue only. Entries come out in
  // ascending model order, and each carries the subagent mark of the last session_meta line.
  FileUsage finish() && {
    FileUsage file;
    file.cwd = std::move(cwd_);
    for (auto& [model, sum] : sums_) {
      Entry entry;
      entry.m = model;
      entry.sub = subagent_;
      entry.t = sum.latest;
      entry.n = sum.tokens;
      file.entries.push_back(std::move(entry));
    }
    return file;
  }

 private:
  // Totals grow through a session; totals that fall mean the counting started again.
  void count(const CodexTotals& totals, const std::optional<std::string>& timestamp) {
    // Cached and written tokens are taken out of the input so that none is counted twice: input
    // 1000 with 600 cached and 100 written leaves 300 uncached.
    Four now{saturating_less(saturating_less(totals.input_tokens, totals.cached_input_tokens),
                             totals.cache_write_input_tokens),
             totals.cached_input_tokens, totals.cache_write_input_tokens, totals.output_tokens};
    Four change = now;
    // With a previous sum of 1050, a new sum of 1580 adds only the differences, while a new sum of
    // 200 is a restart and is added whole.
    if (now.sum() >= previous_.sum()) {
      // One counter may fall while the sum still grows; it then adds 0 rather than wrapping.
      change = Four{saturating_less(now.uncached, previous_.uncached), saturating_less(now.cached, previous_.cached),
                    saturating_less(now.writes, previous_.writes), saturating_less(now.output, previous_.output)};
    }
    // Stored before the early return, so tokens counted while no model is known are not charged to
    // the next model named.
    previous_ = now;
    if (change.sum() == 0 || model_.empty()) return;
    // Creates the model's sum on first use; the return above keeps models without any usage out of
    // the result.
    ModelSum& sum = sums_[model_];
    sum.tokens.i = core::saturating_add(sum.tokens.i, change.uncached);
    sum.tokens.w5 = core::saturating_add(sum.tokens.w5, change.writes);
    sum.tokens.r = core::saturating_add(sum.tokens.r, change.cached);
    sum.tokens.o = core::saturating_add(sum.tokens.o, change.output);
    const std::int64_t at = timestamp ? util::parse_iso8601_ms(*timestamp).value_or(0) : 0;
    sum.latest = std::max(sum.latest, at);
  }

  struct Four {
    std::uint64_t uncached = 0, cached = 0, writes = 0, output = 0;
    // Wide enough that four counters never wrap.
    unsigned __int128 sum() const {
      return static_cast<unsigned __int128>(uncached) + cached + writes + output;
    }
  };

  std::string model_;
  std::optional<fs::path> cwd_;
  bool subagent_ = false;
  Four previous_;
  std::map<std::string, ModelSum> sums_;  // ascending by model identifier
};

// A cheap filter before parsing. The words may also turn up in other text, so `take` still checks
// the parsed type.
bool has_any_codex_kind(std::string_view line) {
  return memfind(line, "\"token_count\"") || memfind(line, "\"turn_context\"") || memfind(line, "\"session_meta\"");
}

}  // namespace

core::Result<FileUsage> read_claude(const fs::path& path) {
  core::Fd fd = TRY(open_transcript(path));
  const bool subagent_file = path.parent_path().filename() == "subagents";
  detail::LineParser parser;
  FileUsage file;
  // Holds indexes rather than pointers, since the vector may move its entries as it grows.
  std::unordered_map<std::uint64_t, std::size_t> position;  // key -> index in file.entries

  TRY(each_line(path, fd.get(), [&](std::string_view line, std::size_t capacity) {
    // Once a folder is found, later lines are no longer parsed for it, so the first one stays.
    const bool wants_cwd = !file.cwd && memfind(line, "\"cwd\"");
    const bool wants_usage = memfind(line, "\"usage\"") && memfind(line, "\"assistant\"");
    if (!wants_cwd && !wants_usage) return;
    ClaudeLine record;
    // An unreadable line is skipped and the rest of the file still counts.
    if (!parser.claude(line, capacity, record)) return;
    if (wants_cwd && record.cwd) file.cwd = record.cwd;
    if (!wants_usage) return;
    std::optional<Entry> entry = claude_entry(record, subagent_file);
    if (!entry) return;
    // The last line with a key wins, in the place of the first.
    auto [at, fresh] = position.try_emplace(entry->k, file.entries.size());
    // Keys A, B, A leave two entries: the second A at index 0, then B.
    if (fresh) file.entries.push_back(std::move(*entry));
    else file.entries[at->second] = std::move(*entry);
  }));
  return file;
}

core::Result<FileUsage> read_codex(const fs::path& path) {
  core::Fd fd = TRY(open_transcript(path));
  detail::LineParser parser;
  CodexState state;
  TRY(each_line(path, fd.get(), [&](std::string_view line, std::size_t capacity) {
    if (!has_any_codex_kind(line)) return;
    CodexLine record;
    if (parser.codex(line, capacity, record)) state.take(record);
  }));
  return std::move(state).finish();
}

namespace {

template <class Record, class Parse>
std::optional<Record> parse_copy(std::string_view line, Parse parse) {
  // The caller's text may end right at its last byte, so it is copied into a buffer with the
  // readable padding the parser needs; the view passed on still covers the line alone.
  std::string padded(line.size() + detail::kLinePadding, ' ');
  std::copy(line.begin(), line.end(), padded.begin());
  detail::LineParser parser;
  Record record;
  if (!(parser.*parse)(std::string_view(padded.data(), line.size()), padded.size(), record)) return std::nullopt;
  return record;
}

}  // namespace

std::optional<ClaudeLine> parse_claude_line(std::string_view line) {
  return parse_copy<ClaudeLine>(line, &detail::LineParser::claude);
}

std::optional<CodexLine> parse_codex_line(std::string_view line) {
  return parse_copy<CodexLine>(line, &detail::LineParser::codex);
}

}  // namespace quorvel::adapters::usage
