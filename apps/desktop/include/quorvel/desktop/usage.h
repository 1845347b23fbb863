#pragma once
// What the agents' sessions used, per agent and project folder: tokens and the estimated API
// cost, in all and over the last 30 days. Claude Code transcripts are found through the project
// rows of the last scan, Codex rollouts in Codex's session folders. What a transcript yields is
// kept in the journal's usage cache under its path, size and modification time, so a transcript
// is read again only when it changed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/adapters/context.h"
#include "quorvel/adapters/usage.h"
#include "quorvel/core/error.h"
#include "quorvel/core/json.h"
#include "quorvel/core/model.h"
#include "quorvel/core/state/store.h"
#include "quorvel/scan/report.h"

namespace quorvel::desktop::usage {

// A file's size and modification time, with links followed.
struct Stamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
  bool operator==(const Stamp&) const = default;
};

// The stamp of `path`; none when its metadata can't be read or its time lies before 1970.
std::optional<Stamp> stamp(const std::filesystem::path& path);

// One agent's use in one project folder. JSON keys in order: agent, folder, usage.
struct FolderUsage {
  core::AgentKind agent;
  std::filesystem::path folder;
  adapters::usage::Usage usage;
  bool operator==(const FolderUsage&) const = default;
};

// JSON keys in declaration order; doubles in their shortest form that reads back, null when not
// finite.
struct UsageReport {
  std::int64_t at_ms = 0;
  std::int64_t since_ms = 0;  // 30 days before `at_ms`: entries from then on are recent
  std::string prices_verified_on;
  std::vector<FolderUsage> folders;  // Claude Code first, then Codex, each by folder path
  double cost_usd = 0;
  double recent_cost_usd = 0;
  double subagent_cost_usd = 0;
  std::uint64_t tokens = 0;  // input, cache writes, cache reads and output; no web searches
  std::uint64_t recent_tokens = 0;
  std::uint64_t unpriced_tokens = 0;
  std::uint64_t files = 0;  // transcripts found, read or not
  bool operator==(const UsageReport&) const = default;
};

// Runs a step on a connection to the journal (the store behind its lock, or one of the write's
// own); a journal that can't be had runs nothing.
using StoreStep = std::function<void(core::Store&)>;
using WithStore = std::function<void(const StoreStep&)>;
// Runs a job after the call that hands it over has returned, on a thread of the caller's; the job
// holds a copy of the `WithStore` it writes through, so what that reaches must outlive the job.
using Later = std::function<void(std::function<void()>)>;

// How many threads read transcripts: the processors this process may run on, at most 8, or 4
// when that can't be told.
unsigned workers();

// The report at `now_ms` for the transcripts found through `context` (home folder, and
// `CODEX_HOME` when it is absolute) and the Claude Code rows of `projects`. The store is used
// through `with_store`, never while transcripts are read: once to read every cached row, and
// again only when there is something to write (what was read, and the dropping of rows of
// transcripts no longer found). With nothing changed, an answer costs a listing, a `stat` per
// transcript and that one read. Transcripts are found and stamped on up to `threads` threads
// (at least one) beside the cache's read, and read on `threads` threads in contiguous blocks,
// summed in list order as they come in; a large cache is decoded on a few of them. The cache's
// write runs before the report is returned, or, given `later`, is handed to it, and the report
// returned without waiting for it. It goes through `write_with` when given, else `with_store`:
// a write waits for the journal's write lock, which another program may hold for long, so a
// caller whose `with_store` holds a lock others wait for gives the write a connection of its own.
// Never fails: what can't be listed, stamped or read, and every store error, only leaves that
// part out or uncached.
UsageReport compute(const adapters::Context& context, const WithStore& with_store,
                    const std::vector<scan::ProjectSessions>& projects, std::int64_t now_ms,
                    unsigned threads = workers(), const Later& later = {}, const WithStore& write_with = {});

// Writers of one value at the writer's position. A folder path that is not valid UTF-8 fails the
// write with "path contains invalid UTF-8 characters".
void write_json(core::JsonWriter& w, const adapters::usage::Usage& usage);
void write_json(core::JsonWriter& w, const FolderUsage& folder);
void write_json(core::JsonWriter& w, const UsageReport& report);

// The JSON text of the report, or the serialization error.
core::Result<std::string> to_json_text(const UsageReport& report);

}  // namespace quorvel::desktop::usage
