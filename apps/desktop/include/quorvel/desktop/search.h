#pragma once
// Searching the conversations that Claude Code and Codex keep as JSON-lines transcripts for a
// piece of text, without regard to letter case. Hits are handed out while the search runs, each
// with a short excerpt in which words that look like credentials are hidden (search_excerpt.h);
// a match inside a hidden word shows as the bullets that stand for the whole word.
//
// One search runs at a time: `start` cancels the search before it and gives the new search its
// token; `stop` cancels the running one. A search looks at its token and at its time limit
// before each file and while it reads one, and ends at 200 hits. Nothing in a search fails:
// folders that can't be listed, files that can't be opened or read and lines that are not
// messages are passed over.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/adapters/context.h"
#include "quorvel/core/cancel.h"
#include "quorvel/core/json.h"
#include "quorvel/desktop/named_lock.h"
#include "quorvel/scan/report.h"

namespace quorvel::desktop::search {

// The agent names a file entry and a hit carry.
inline constexpr std::string_view kClaudeCode = "claude_code";
inline constexpr std::string_view kCodex = "codex";

// The most hits one search hands out.
inline constexpr std::uint64_t kMaxHits = 200;
// How long a search may start on new files.
inline constexpr std::chrono::milliseconds kTimeLimit{10'000};

// One transcript to search.
struct SearchFile {
  std::filesystem::path path;
  std::string_view agent;             // kClaudeCode or kCodex
  std::optional<std::string> folder;  // the project's working folder, when the last scan knows it
  bool operator==(const SearchFile&) const = default;
};

// One hit. JSON keys in order: agent, folder (string or null), file, session_id, at_ms (integer
// or null), role, before, matched, after.
struct Hit {
  std::string agent;
  std::optional<std::string> folder;
  std::string file;  // the transcript's path, invalid UTF-8 replaced
  std::string session_id;
  std::optional<std::int64_t> at_ms;
  std::string role;  // "user" or "assistant"
  std::string before;
  std::string matched;
  std::string after;
  bool operator==(const Hit&) const = default;
};

// The summary of one search. JSON keys in order: hits, files, truncated, cancelled.
struct Done {
  std::uint64_t hits = 0;
  std::uint64_t files = 0;  // files started on, also those that could not be opened
  bool truncated = false;   // stopped at the hit limit or the time limit
  bool cancelled = false;   // stopped because the token was cancelled
  bool operator==(const Done&) const = default;
};

// What the search reads from every Claude Code line it parses: the session the line belongs to.
// An absent or null "sessionId" gives none; any other key is ignored.
struct Probe {
  std::optional<std::string> session_id;
  bool operator==(const Probe&) const = default;
};

// The transcripts to search, newest first: the ".jsonl" files of each project folder under
// .claude/projects in the home folder (labelled with the working folder of the project whose
// `history` is that folder in `projects`), then the "rollout-*.jsonl" files below the Codex
// folder's `archived_sessions` and `sessions` ($CODEX_HOME when absolute, else ~/.codex).
// Files whose time can't be read come last; equal times keep the order found. Folders that
// can't be listed are passed over.
std::vector<SearchFile> files(const adapters::Context& context, const std::vector<scan::ProjectSessions>& projects);

// Searches `files` in order for `query` (trimmed of white space; at least 2 characters, else
// nothing is opened) and hands each hit to `on_hit` on this thread, at most one per line and
// the first occurrence in it. It stops when `token` is cancelled or when `time_limit` has passed
// since the start, looking before each file, before each read and after each hit, so a long
// file is left part-way. Files that are not regular files (a FIFO, a device, a folder),
// even through a link, are counted and passed over without being read; the holes of a sparse
// file are not read; lines of 64 MiB or more are passed over without being held.
// A query of ASCII characters only is first looked for in the raw line (ASCII capitals
// lowercased), so it never finds text the transcript writes escaped: a quote, a backslash, a tab.
Done run(const std::vector<SearchFile>& files, std::string_view query, const core::CancellationToken& token,
         const std::function<void(Hit)>& on_hit, std::chrono::milliseconds time_limit = kTimeLimit);

// The token of the most recently started search, empty before the first and after `stop`.
// Taking it after a holder failed ends the program with "search lock poisoned: ...".
extern NamedLock<std::optional<core::CancellationToken>> RUNNING;

// Cancels the search before, if any, and gives a new token, kept in RUNNING.
core::CancellationToken start();

// Cancels the running search, if any, and empties RUNNING.
void stop();

// Writers of one record at the writer's position.
void write_json(core::JsonWriter& w, const Hit& hit);
void write_json(core::JsonWriter& w, const Done& done);

}  // namespace quorvel::desktop::search
