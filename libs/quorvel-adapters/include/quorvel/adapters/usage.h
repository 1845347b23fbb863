#pragma once
// Token use of agent sessions, read from the transcripts the agents write themselves, and its
// estimated cost at the providers' standard API rates.
//
// `read_claude` turns one Claude Code transcript and `read_codex` one Codex rollout file into a
// `FileUsage`; `total` sums the entries of many files into a `Usage`, counting each
// de-duplication key once and pricing every entry with `cost` against the built-in price table
// (`prices()`, prices.h). The readers share no state and may run on several files at once.
//
// Every record has a short-key JSON form that reads back into an equal value, so a file's usage
// can be kept as text and summed later without reading the file again.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tsl/robin_set.h>

#include "quorvel/adapters/prices.h"
#include "quorvel/core/error.h"

namespace quorvel::adapters::usage {

// Six counters. JSON: {"i","w5","w1","r","o","s"} in that order.
struct Tokens {
  std::uint64_t i = 0;   // input neither read from nor written to a prompt cache
  std::uint64_t w5 = 0;  // input written to the five-minute cache (Codex: every cache write)
  std::uint64_t w1 = 0;  // input written to the one-hour cache
  std::uint64_t r = 0;   // input read from the cache
  std::uint64_t o = 0;   // output
  std::uint64_t s = 0;   // web searches made by the provider's server tool (a count, not tokens)

  // i + w5 + w1 + r + o (web searches are no tokens), held at the 64-bit limit.
  std::uint64_t total() const;
  // Adds every counter of `other`, each held at the 64-bit limit.
  void add(const Tokens& other);
  bool operator==(const Tokens&) const = default;
};

// One priced piece of usage: one assistant message of Claude Code, or one model's sum over one
// Codex file. JSON keys in order: k, m, f, sub, t, n.
struct Entry {
  std::uint64_t k = 0;  // de-duplication key; 0 means none
  std::string m;        // model identifier as the agent recorded it
  bool f = false;       // ran in fast mode
  bool sub = false;     // made by a sub-agent
  std::int64_t t = 0;   // ms since the epoch; 0 when unknown
  Tokens n;
  bool operator==(const Entry&) const = default;
};

// What one transcript file yields. JSON keys in order: cwd (string or null), entries.
struct FileUsage {
  std::optional<std::filesystem::path> cwd;
  std::vector<Entry> entries;  // in the order the reader produced them
  bool operator==(const FileUsage&) const = default;
};

// One model's part of a sum. JSON keys in order: tokens, cost_usd (null when none of the
// model's entries could be priced).
struct ModelUsage {
  Tokens tokens;
  std::optional<double> cost_usd;
  bool operator==(const ModelUsage&) const = default;
};

// Which part of the price table applies: Claude Code files are priced as Claude, Codex files as
// OpenAI.
enum class Provider { claude, openai };

// A sum of entries. JSON keys in declaration order; `by_model` in ascending byte order.
struct Usage {
  Tokens tokens;
  double cost_usd = 0;             // entries that could be priced
  double recent_cost_usd = 0;      // of which in the recent window
  std::uint64_t recent_tokens = 0; // token total in the recent window, priced or not
  double subagent_cost_usd = 0;    // of which made by sub-agents
  std::uint64_t unpriced_tokens = 0;
  std::map<std::string, ModelUsage> by_model;
  std::int64_t last_at_ms = 0;     // latest entry time; 0 when none

  // Adds one entry priced with `cost`; the entry is recent when its time is at or after
  // `recent_from_ms`.
  void add(Provider provider, const Entry& entry, std::int64_t recent_from_ms);
  bool operator==(const Usage&) const = default;
};

// Reads the Claude Code transcript at `path` (a regular file, links followed). Fails only when
// the file can't be opened or read, with the I/O error (EISDIR for a folder, EINVAL for a FIFO,
// a device or anything else that is no regular file); nothing read before a failure is kept.
// Lines that don't parse or carry no usage are skipped. A file inside a folder named exactly
// "subagents" is a sub-agent's.
core::Result<FileUsage> read_claude(const std::filesystem::path& path);

// Reads the Codex rollout file at `path`: one entry per model, in ascending order of the model
// identifier. Fails like `read_claude`.
core::Result<FileUsage> read_codex(const std::filesystem::path& path);

// The estimated cost in US dollars of `tokens` of `model`, or none when the model (also without
// a trailing "-YYYYMMDD" date stamp) is not in the provider's table, or `fast` is set and the
// model has no fast-mode factor.
std::optional<double> cost(Provider provider, std::string_view model, bool fast, const Tokens& tokens);

// Spreads an entry key over the bits a table of keys looks at: keys read from a file need not be
// evenly spread.
struct KeyHash {
  std::size_t operator()(std::uint64_t key) const noexcept {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdull;
    key ^= key >> 33;
    return static_cast<std::size_t>(key);
  }
};
// The keys of the entries counted so far: one flat table, as a report looks up every entry's key.
using CountedKeys = tsl::robin_set<std::uint64_t, KeyHash>;

// Sums the entries of `files` in order. An entry with a key is added only when the key is not
// yet in `counted`, which then holds it; entries without a key (0) are always added.
Usage total(Provider provider, const std::vector<FileUsage>& files, CountedKeys& counted, std::int64_t recent_from_ms);

// Whether `needle` occurs anywhere in `bytes` (an empty needle always does).
bool memfind(std::string_view bytes, std::string_view needle);

// The lines of the transcripts, as far as the readers look at them. Any other key is ignored.
// A record or text that is absent or null is none; a missing count is 0.
struct CacheCreation {
  std::uint64_t ephemeral_5m_input_tokens = 0;
  std::uint64_t ephemeral_1h_input_tokens = 0;
  bool operator==(const CacheCreation&) const = default;
};

struct ServerToolUse {
  std::uint64_t web_search_requests = 0;
  bool operator==(const ServerToolUse&) const = default;
};

struct ClaudeUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t cache_creation_input_tokens = 0;
  std::uint64_t cache_read_input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::optional<CacheCreation> cache_creation;
  std::optional<ServerToolUse> server_tool_use;
  std::optional<std::string> speed;
  bool operator==(const ClaudeUsage&) const = default;
};

struct ClaudeMessage {
  std::optional<std::string> id;
  std::optional<std::string> model;
  std::optional<ClaudeUsage> usage;
  bool operator==(const ClaudeMessage&) const = default;
};

struct ClaudeLine {
  std::optional<std::string> type;
  std::optional<std::string> request_id;  // "requestId"
  bool is_sidechain = false;              // "isSidechain"
  std::optional<std::string> timestamp;
  std::optional<std::filesystem::path> cwd;
  std::optional<ClaudeMessage> message;
  bool operator==(const ClaudeLine&) const = default;
};

// The totals record at "/info/total_token_usage" of a Codex token count payload.
struct CodexTotals {
  std::uint64_t input_tokens = 0;
  std::uint64_t cached_input_tokens = 0;
  std::uint64_t cache_write_input_tokens = 0;
  std::uint64_t output_tokens = 0;
  bool operator==(const CodexTotals&) const = default;
};

// What the reader takes from a Codex payload (which may be any JSON value; a member given twice
// counts with its last value). `cwd` and `model` are none unless they are strings; `totals` is
// none when it is missing or can't be read.
struct CodexPayload {
  std::optional<std::string> type;
  std::optional<std::filesystem::path> cwd;
  bool has_parent_thread = false;  // "parent_thread_id" present and not null
  std::optional<std::string> model;
  std::optional<CodexTotals> totals;
  bool operator==(const CodexPayload&) const = default;
};

struct CodexLine {
  std::optional<std::string> timestamp;
  std::optional<std::string> type;
  std::optional<CodexPayload> payload;
  bool operator==(const CodexLine&) const = default;
};

// One line read as a record; none when it is no JSON object, or a listed key is given twice in
// one object or holds a value of another type (a negative, fractional or null count, a number
// where text is expected).
std::optional<ClaudeLine> parse_claude_line(std::string_view line);
std::optional<CodexLine> parse_codex_line(std::string_view line);

// JSON forms. Writing fails only for a path or model that is not valid UTF-8; a number that is
// not finite is written as null. Reading ignores unknown keys and takes a missing counter as 0.
// A `FileUsage` needs `entries` (a missing `cwd` is null); an `Entry` needs `m` and `n` (a
// missing `k`, `f`, `sub` or `t` is 0, false, false, 0).
core::Result<std::string> to_json(const Tokens& tokens);
core::Result<std::string> to_json(const Entry& entry);
core::Result<std::string> to_json(const FileUsage& file);
core::Result<std::string> to_json(const ModelUsage& model);
core::Result<std::string> to_json(const Usage& usage);

core::Result<FileUsage> file_usage_from_json(std::string_view text);
core::Result<Usage> usage_from_json(std::string_view text);

}  // namespace quorvel::adapters::usage
