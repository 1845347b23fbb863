// Running sessions and the processes agents left behind, for a scan or on their own.
#include <optional>
#include <utility>

#include "quorvel/safety/process.h"
#include "quorvel/scan/sessions.h"

namespace quorvel::scan {

namespace fs = std::filesystem;

namespace {

// The process count covers descendants only, while the memory covers the session's own process
// too. With 100 MB of its own and two children of 50 and 30 MB, the summary says 2 processes and
// 180 MB. A process without a memory reading is still counted but adds no bytes.
SessionSummary summarise(const adapters::LiveSession& session, const core::ProcessTable& table) {
  SessionSummary summary{session, 0, 0};
  if (const core::Process* own = table.get(session.pid); own && own->resident_bytes) {
    summary.resident_bytes += *own->resident_bytes;
  }
  for (const core::Process* child : table.descendants(session.pid)) {
    ++summary.processes;
    if (child->resident_bytes) summary.resident_bytes += *child->resident_bytes;
  }
  return summary;
}

std::vector<SessionSummary> running_sessions(const adapters::activity::ActivityIndex& index,
                                             const core::ProcessTable& table) {
  std::vector<SessionSummary> out;
  for (const adapters::activity::VerifiedSession& verified : index.sessions()) {
    if (verified.running()) out.push_back(summarise(verified.session, table));
  }
  return out;
}

void add_ports(std::vector<adapters::OrphanCandidate>& candidates, const core::ListeningPorts& ports) {
  for (adapters::OrphanCandidate& candidate : candidates) {
    auto it = ports.find(candidate.pid);
    // The candidate's ports are replaced, never added to, and a pid without an entry ends up with
    // an empty list, so nothing from before this listing stays.
    if (it != ports.end()) candidate.ports = it->second;
    else candidate.ports.clear();
  }
}

}  // namespace

// Works from one process table throughout, so the sessions, the candidates and the records they
// are judged by belong to the same moment. The seen-before mark and the ports are set before the
// assessment, which is handed the candidate as it then stands.
ProcessLists processes(const adapters::Context& context, const adapters::AdapterList& adapters,
                       const core::ProcessTable& table, const adapters::activity::ActivityIndex& index,
                       const safety::SafetyContext& safety, const std::vector<fs::path>& agent_worktrees,
                       const std::vector<adapters::ProcessKey>& orphans_seen, const core::CancellationToken& token,
                       const PortLister& list_ports) {
  ProcessLists lists;
  lists.running_sessions = running_sessions(index, table);

  std::vector<adapters::OrphanCandidate> candidates =
      adapters::activity::orphan_candidates(context, adapters, table, index, agent_worktrees);
  if (!candidates.empty()) {
    // Listing ports looks at every process's sockets: not worth it without a candidate.
    core::ListeningPorts ports = list_ports ? list_ports(token) : core::ListeningPorts{};
    for (adapters::OrphanCandidate& candidate : candidates) candidate.mark_seen_before(orphans_seen);
    add_ports(candidates, ports);
  }

  lists.orphans.reserve(candidates.size());
  for (adapters::OrphanCandidate& candidate : candidates) {
    std::optional<core::Process> now;
    // Stays empty when the table holds no process with this pid, and the assessment is told so
    // instead of the candidate being dropped.
    if (const core::Process* record = table.get(candidate.pid)) now = *record;
    core::Assessment assessment = safety::process::assess_process_stop(safety, candidate, now);
    // The candidate is moved only now, after the assessment has read it.
    lists.orphans.push_back(ProcessEntry{std::move(candidate), std::move(assessment)});
  }
  return lists;
}

std::vector<fs::path> agent_worktree_folders(const std::vector<core::DiscoveredWorktree>& worktrees) {
  std::vector<fs::path> folders;
  for (const core::DiscoveredWorktree& discovered : worktrees) {
    for (const core::AgentAttribution& attribution : discovered.worktree.attributions) {
      // One attribution of at least likely confidence is enough, and the break keeps a worktree
      // with several from being listed twice. The comparison relies on the order of the Confidence
      // values.
      if (attribution.confidence >= core::Confidence::likely) {
        folders.push_back(discovered.worktree.path);
        break;
      }
    }
  }
  return folders;
}

// Takes a fresh look at the processes but reuses the scope, protections, git folders and worktrees
// of the last scan. A worktree created since then is therefore not among the agents' folders here.
ProcessLists running_now(const adapters::Context& context, const ProcessContext& last,
                         const std::vector<adapters::ProcessKey>& orphans_seen, const core::CancellationToken& token,
                         const PortLister& list_ports) {
  adapters::AdapterList adapters = adapters::default_adapters();
  core::SnapshotOptions options = core::SnapshotOptions::defaults();
  options.with_args = true;
  core::ProcessTable table = core::ProcessTable::snapshot(options);
  auto index = adapters::activity::ActivityIndex::make(context, adapters, table);
  // The process checks need neither unverified agents nor the toolchain record.
  safety::SafetyContext safety =
      safety::SafetyContext::make(last.scope, last.protections, index).with_known_git_dirs(last.known_git_dirs);
  return processes(context, adapters, table, index, safety, agent_worktree_folders(last.worktrees), orphans_seen,
                   token, list_ports);
}

}  // namespace quorvel::scan
