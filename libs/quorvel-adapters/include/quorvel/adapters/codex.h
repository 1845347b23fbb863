#pragma once
// The adapter for Codex, whose command-line tool, desktop app and editor extension keep their
// data in one folder, the Codex home: `CODEX_HOME` when it is absolute, else .codex in the home
// folder. It reads the sessions from Codex's rollout files (only their first line), lists the
// stores with how each may be cleaned, names the files never to touch, finds running Codex
// processes and recognises the worktrees Codex made. It only reads: nothing is written, locked
// or deleted, and Codex's program is never run.

#include <filesystem>
#include <optional>
#include <vector>

#include "quorvel/adapters/adapter.h"
#include "quorvel/core/json.h"

namespace quorvel::adapters::codex {

// One rollout file (one session), and whether it lies among the archived sessions.
struct Rollout {
  std::filesystem::path path;
  bool archived = false;
  bool operator==(const Rollout&) const = default;
};

class Codex final : public AgentAdapter {
 public:
  // The Codex home, computed afresh on each call.
  static std::filesystem::path home(const Context& context);

  // The rollouts under sessions/YEAR/MONTH/DAY, then those directly in archived_sessions, each
  // folder in listing order, unsorted. Only names are looked at ("rollout-" ... ".jsonl" or
  // ".jsonl.zst", valid UTF-8); unreadable folders add nothing.
  static std::vector<Rollout> rollouts(const Context& context);

  // The "payload" of the rollout's first line when that line is a session meta line; only the
  // first line is read (decoded when the file ends in .zst). None once `token` (when given) is
  // cancelled, even in the middle of the line.
  static std::optional<core::Json> session_meta(const std::filesystem::path& rollout,
                                                const core::CancellationToken* token = nullptr);

  core::AgentKind agent() const override;
  // Root the Codex home when it is a folder; version and format check from the session meta
  // lines of the five most recently modified rollouts.
  std::optional<core::AgentInstallation> detect(const Context& context) const override;
  std::vector<StoreLocation> stores(const Context& context) const override;
  std::vector<ProtectedPath> protected_paths(const Context& context) const override;
  // Evidence from codex-thread.json in the worktree's git admin folder, the Codex worktree
  // root and a "codex/" branch.
  std::optional<core::AgentAttribution> attribute(const Context& context,
                                                  const core::DiscoveredWorktree& worktree) const override;
  // One session per rollout, in rollout order; the cancelled error (and nothing else) when
  // `token` is set before a rollout is read.
  core::Result<std::vector<core::Session>> sessions(const Context& context,
                                                    const core::CancellationToken& token) const override;
  // One session per Codex process whose parent is not a Codex process, by ascending id.
  std::vector<LiveSession> live_sessions_from_processes(const Context& context,
                                                        const core::ProcessTable& table) const override;
};

// Whether `executable` is a Codex program: a file named exactly "codex", wherever it is
// installed (npm, an application bundle, the editor extension, its own installer, ~/.local/bin,
// cargo's bin folder).
bool is_codex_binary(const std::filesystem::path& executable);

}  // namespace quorvel::adapters::codex
