#pragma once
// The stage work that fills the report's agents and worktrees: reading every detected agent's
// sessions, reading every worktree's git state, measuring every agent store, building the
// worktree rows and, last, the agent rows. Each parallel step is one parallel map over
// `par::workers()` threads with its results in input order. None of them fails or adds an issue:
// what can't be read or measured is left out or counted as 0.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "quorvel/adapters/adapter.h"
#include "quorvel/adapters/context.h"
#include "quorvel/core/agent_records.h"
#include "quorvel/core/cancel.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/size_cache.h"
#include "quorvel/safety/artifact_git.h"
#include "quorvel/safety/context.h"
#include "quorvel/scan/report.h"

namespace quorvel::scan {

// An adapter whose `detect` found an installation at the start of the scan, with that
// installation. The adapter is borrowed from the scan's adapter list.
struct DetectedAgent {
  const adapters::AgentAdapter* adapter = nullptr;
  core::AgentInstallation installation;
};

// The adapters of `adapters` that find an installation, in adapter order.
std::vector<DetectedAgent> detect_agents(const adapters::AdapterList& adapters, const adapters::Context& context);

// One detected agent's data stores, in the order its adapter gave them.
struct AgentStores {
  core::AgentKind agent;
  std::vector<adapters::StoreLocation> stores;
};

// Every detected agent's sessions, agent by agent in detected order, each agent's in the order
// it gave them. An agent whose sessions can't be read gives none, and, unless the token was
// cancelled, adds to `issues` (when given) "<agent> sessions not read: <error>".
std::vector<core::Session> read_sessions(const std::vector<DetectedAgent>& agents, const adapters::Context& context,
                                         const core::CancellationToken& token,
                                         std::vector<std::string>* issues = nullptr);

// The worktrees with their git state read anew: set on success, none on failure, same order.
// What a repository's worktrees share is read once for all of them, with what discovery already
// read of `repositories`. The worktrees of one repository are taken far apart, so a worker seldom
// waits for another's read of what they share. Each status read whole is handed to `answers`
// (when given), so the build folders' checks need not ask git again; a worktree git gave no
// state for because a command failed, timed out or could not start adds to `issues` (when given)
// "<worktree>: git status failed: <why>" or the like.
std::vector<core::DiscoveredWorktree> read_git_states(
    std::vector<core::DiscoveredWorktree> worktrees, const core::CancellationToken& token,
    const std::vector<core::DiscoveredRepository>& repositories = {},
    safety::artifact::GitAnswers* answers = nullptr, std::vector<std::string>* issues = nullptr);

// Every detected agent's stores, in detected order.
std::vector<AgentStores> list_stores(const std::vector<DetectedAgent>& agents, const adapters::Context& context);

// One size per store, in the flat order (agent by agent, store by store): the allocated bytes
// measured through `cache` without clone awareness, 0 when that fails and for scratch stores
// (whose size comes from their scratch items).
std::vector<std::uint64_t> measure_stores(const std::vector<AgentStores>& stores, core::SizeCache& cache,
                                          const core::CancellationToken& token);

// One row per worktree, same order: the prune assessment for a folder that is gone, the repair
// assessment for a broken link, else the removal assessment; a worktree to be removed is
// measured clone-aware and its freeable bytes given (none when measuring fails or for the other
// operations).
std::vector<WorktreeEntry> worktree_entries(const std::vector<core::DiscoveredWorktree>& worktrees,
                                            const safety::SafetyContext& safety, core::SizeCache& cache,
                                            const core::CancellationToken& token);

// One row per detected agent, in detected order, from the detection made at the start of the
// scan (an agent removed since keeps its row). `stores` and `store_sizes` are those of
// `list_stores` and `measure_stores`; a scratch store's bytes are the sum of the `scratch` items
// at or under its canonical path. Sessions are counted per agent (an `other` agent by its name),
// and those whose project folder can't be looked at are counted as without folder.
std::vector<AgentSummary> agent_summaries(const std::vector<DetectedAgent>& agents,
                                          const std::vector<AgentStores>& stores,
                                          const std::vector<std::uint64_t>& store_sizes,
                                          const std::vector<core::Session>& sessions,
                                          const std::vector<ItemEntry>& scratch);

}  // namespace quorvel::scan
