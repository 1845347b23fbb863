#pragma once
// What the coding agents are doing and where their conversations belong: the running sessions
// with their process trees, the processes agents seem to have left running (each with a verdict
// on stopping it), and the agents' sessions grouped by project folder.

#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "quorvel/adapters/activity.h"
#include "quorvel/adapters/adapter.h"
#include "quorvel/adapters/context.h"
#include "quorvel/adapters/orphan.h"
#include "quorvel/core/agent_records.h"
#include "quorvel/core/cancel.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/process.h"
#include "quorvel/safety/context.h"
#include "quorvel/scan/options.h"
#include "quorvel/scan/report.h"

namespace quorvel::scan {

// The running sessions and the left-behind processes, in the index's and the search's order.
struct ProcessLists {
  std::vector<SessionSummary> running_sessions;
  std::vector<ProcessEntry> orphans;
};

// Lists the TCP ports processes listen on; the system's listing unless a caller hands another.
using PortLister = std::function<core::ListeningPorts(const core::CancellationToken&)>;

// The running sessions of `index` (those it does not mark as ended), each with the number of its
// process's descendants in `table` and the resident memory of that process and its descendants
// where known; then the orphan candidates among `table`'s processes, marked when one of
// `orphans_seen` names them, given their listening ports, and assessed for stopping. The ports
// are listed once, and only when there is a candidate. Never fails: a process that is gone is
// assessed without its record; a port listing that fails leaves every candidate without ports.
ProcessLists processes(const adapters::Context& context, const adapters::AdapterList& adapters,
                       const core::ProcessTable& table, const adapters::activity::ActivityIndex& index,
                       const safety::SafetyContext& safety,
                       const std::vector<std::filesystem::path>& agent_worktrees,
                       const std::vector<adapters::ProcessKey>& orphans_seen, const core::CancellationToken& token,
                       const PortLister& list_ports = core::process::listening_ports);

// The folder of every worktree with at least one attribution of confidence likely or confirmed,
// in order.
std::vector<std::filesystem::path> agent_worktree_folders(const std::vector<core::DiscoveredWorktree>& worktrees);

// `processes` over a fresh snapshot of this user's processes (with their arguments), every
// adapter, and a safety context over `last`'s scope, protections and known git folders. Never
// fails; what can't be read is left out.
ProcessLists running_now(const adapters::Context& context, const ProcessContext& last,
                         const std::vector<adapters::ProcessKey>& orphans_seen, const core::CancellationToken& token,
                         const PortLister& list_ports = core::process::listening_ports);

// An agent and the folder one of its running sessions works in.
using RunningFolder = std::pair<core::AgentKind, std::filesystem::path>;

// The sessions that have a project folder, grouped by agent and folder (compared component by
// component), latest use first and projects without a time last in the order first seen. Each
// project says whether its folder exists, whether a session of it runs, for Claude Code the one
// folder that holds all its conversations, and for a vanished folder the one folder of the same
// name found one to three levels below a root (dot-folders, "target", "node_modules" and links
// skipped). Never fails; what can't be read counts as missing.
std::vector<ProjectSessions> group_projects(const std::vector<core::Session>& sessions,
                                            const std::vector<RunningFolder>& running,
                                            const std::vector<std::filesystem::path>& roots);

}  // namespace quorvel::scan
