#pragma once
// Where the transcripts of one usage report are: Claude Code's in the history folders of the
// scan's project rows, Codex's in its session folders.

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "quorvel/adapters/context.h"
#include "quorvel/desktop/usage.h"
#include "quorvel/scan/report.h"

namespace quorvel::desktop::usage::detail {

enum class Agent { claude, codex };

struct Transcript {
  Agent agent = Agent::claude;
  std::filesystem::path path;
  std::size_t row = 0;  // Claude Code: the position of its project row
  std::optional<Stamp> stamp;  // taken as the walk met it, through its folder's descriptor
};

// The stamp of what `st` describes; none when its time lies before 1970.
std::optional<Stamp> stamp_of(const struct stat& st);

// When `project` is a Claude Code row with a history folder: the entries of that folder with the
// extension "jsonl", and, in place of each other entry that is a folder (links not followed), the
// "jsonl" entries of its "subagents" folder; each remembers `row`. Entries in name order, each
// stamped.
std::vector<Transcript> claude_transcripts(const scan::ProjectSessions& project, std::size_t row);

// Every entry named "rollout-*.jsonl" that is not a folder, depth first below "sessions" and
// then "archived_sessions" of the Codex folder (`CODEX_HOME` when absolute, else ".codex" in the
// home folder). Links are not followed below those two; each folder is listed once, so a bind
// mount that loops is walked once. Each stamped.
std::vector<Transcript> codex_transcripts(const adapters::Context& context);

}  // namespace quorvel::desktop::usage::detail
