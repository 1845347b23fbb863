#pragma once
// What the system asks of all agent adapters together: the protection list, the agents whose
// data format is unverified, which agent made which worktree, the folders where agents keep
// worktrees and scratch folders, what removed agents left behind, and the collecting steps
// over live sessions and transcripts. Every step walks the list in its order and never fails:
// what can't be read contributes nothing.

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "quorvel/adapters/adapter.h"
#include "quorvel/adapters/context.h"
#include "quorvel/core/agent_records.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/process.h"
#include "quorvel/core/protection.h"

namespace quorvel::adapters {

// The built-in protections of the context's home folder, then every adapter's protected paths
// (covering what lies inside, added by the system, labelled), adapter by adapter. A path the
// list refuses (a relative one) is skipped.
core::ProtectionList protection_list(const Context& context, const AdapterList& adapters);

// Every adapter's `protection_issues`, adapter by adapter: the paths its files named that
// `protection_list` does not protect.
std::vector<std::string> protection_issues(const Context& context, const AdapterList& adapters);

// One entry per adapter whose installation was found but not verified: the agent, and its root
// folder with every store's path, sorted and without repeats.
std::vector<UnverifiedAgent> unverified_agents(const Context& context, const AdapterList& adapters);

// Replaces the attributions of every worktree that is not its repository's main worktree with
// the adapters' own, plus, per agent, the count of `sessions` that ran inside it ("N
// session(s) ran in this worktree"), added to that agent's attribution or as a new `possible`
// one; agents counted only from sessions follow in kind order, then by name. The list ends
// sorted by confidence, highest first, equal ones in order.
void attribute_worktrees(const Context& context, const AdapterList& adapters,
                         std::vector<core::DiscoveredWorktree>& worktrees, const std::vector<core::Session>& sessions);

// The existing folders among the adapters' scratch and worktree stores, and .claude-worktrees
// in the home folder when it is a folder; sorted by path, no repeats.
std::vector<std::filesystem::path> agent_roots(const Context& context, const AdapterList& adapters);

// The path of the first scratch store (in adapter and store order) that `path` lies strictly
// inside, compared component by component without reading the file system; none when no store
// holds it.
std::optional<std::filesystem::path> scratch_store_of(const Context& context, const AdapterList& adapters,
                                                      const std::filesystem::path& path);

// Every adapter's leftovers sorted by path, dropping each one equal to or inside one kept
// before it.
std::vector<Leftover> leftovers(const Context& context, const AdapterList& adapters);

// The entry of `leftovers` at exactly `path` (compared component by component), or none.
std::optional<Leftover> leftover_at(const Context& context, const AdapterList& adapters,
                                    const std::filesystem::path& path);

// Every adapter's `live_sessions`, in order, each with the process table's verdict on its
// process.
std::vector<std::pair<LiveSession, PidCheck>> checked_live_sessions(const Context& context,
                                                                    const AdapterList& adapters,
                                                                    const core::ProcessTable& table);

// The transcript files (extension "jsonl") of each project folder in order; a folder that
// can't be listed contributes nothing.
std::vector<std::filesystem::path> transcript_files(const std::vector<std::filesystem::path>& project_folders);

}  // namespace quorvel::adapters
