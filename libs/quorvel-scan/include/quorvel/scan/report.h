#pragma once
// The scan report: the one result of a scan, what both programs show and what every clean-up is
// resolved against, with its rows (agents and their stores, worktrees, cleanable items, running
// sessions, project folders, left-behind processes) and its totals.
//
// JSON: each record is one object, keys in the order the fields are listed below, every key
// present: an absent value is `null`, an empty list `[]`. Records of other modules (`ToolEntry`,
// `DeviceReport`, `LiveSession`, `OrphanCandidate`, `GitState`, `Assessment`) are written by
// their own writers. A path that is not valid UTF-8 fails the whole write with "path contains
// invalid UTF-8 characters". The report is written, never read back.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/adapters/adapter.h"
#include "quorvel/adapters/compat.h"
#include "quorvel/adapters/orphan.h"
#include "quorvel/core/agent_records.h"
#include "quorvel/core/error.h"
#include "quorvel/core/json.h"
#include "quorvel/core/model.h"
#include "quorvel/devices/report.h"
#include "quorvel/tools/entry.h"

namespace quorvel::scan {

// The format of the report; written as `schema_version`.
inline constexpr std::uint32_t kReportSchemaVersion = 1;

// One data store of an agent.
struct StoreSummary {
  std::string label;
  adapters::StoreCategory category = adapters::StoreCategory::unknown;
  std::filesystem::path path;
  std::uint64_t bytes = 0;
  adapters::CleanupPolicy policy;
  bool operator==(const StoreSummary&) const = default;
};

// One coding agent found on this machine.
struct AgentSummary {
  core::AgentKind agent;
  std::optional<std::string> version;
  bool format_verified = false;
  adapters::compat::CompatStatus compat = adapters::compat::CompatStatus::Unverified;
  std::optional<std::string> tested_min;
  std::optional<std::string> tested_max;
  std::vector<StoreSummary> stores;
  std::uint64_t total_bytes = 0;
  std::uint64_t sessions = 0;
  std::uint64_t sessions_without_folder = 0;  // sessions whose project folder no longer exists
  bool operator==(const AgentSummary&) const = default;
};

// One git worktree. `agents` is written as two-element arrays: the agent, then the confidence.
struct WorktreeEntry {
  std::filesystem::path path;
  std::optional<std::filesystem::path> repository;
  std::optional<std::string> branch;
  bool detached = false;
  core::LinkState link_state = core::LinkState::healthy;
  bool in_scope = false;
  std::vector<std::pair<core::AgentKind, core::Confidence>> agents;
  std::optional<core::GitState> git;  // none when it was not read
  std::optional<std::uint64_t> bytes;  // none when not measured
  core::Assessment assessment;
  bool operator==(const WorktreeEntry&) const = default;
};

// One cleanable folder: a build output, a scratch folder, a cache, agent leftovers or device data.
struct ItemEntry {
  std::filesystem::path path;
  std::string kind;  // what the item is, as the scan names it
  std::optional<core::AgentKind> agent;
  std::uint64_t bytes = 0;
  std::optional<std::int64_t> last_modified_ms;
  std::optional<std::int64_t> last_ctime_ms;
  core::Assessment assessment;
  bool operator==(const ItemEntry&) const = default;
};

// One running agent session.
struct SessionSummary {
  adapters::LiveSession session;
  std::uint64_t processes = 0;       // descendants of the session's process, itself not counted
  std::uint64_t resident_bytes = 0;  // the session's process and those descendants, where known
  bool operator==(const SessionSummary&) const = default;
};

// One project folder an agent keeps sessions for.
struct ProjectSessions {
  core::AgentKind agent;
  std::filesystem::path folder;
  bool folder_exists = false;
  std::optional<std::filesystem::path> possibly_moved_to;
  std::uint64_t sessions = 0;
  std::uint64_t bytes = 0;
  std::optional<std::int64_t> last_used_ms;
  bool running = false;
  std::optional<std::filesystem::path> history;  // where the agent keeps the conversations
  bool operator==(const ProjectSessions&) const = default;
};

// One process an agent seems to have left running. Written flat: the candidate's fourteen keys,
// then `assessment`.
struct ProcessEntry {
  adapters::OrphanCandidate candidate;
  core::Assessment assessment;  // on stopping the process
  bool operator==(const ProcessEntry&) const = default;
};

struct RiskTotal {
  std::uint64_t items = 0;
  std::uint64_t bytes = 0;
  bool operator==(const RiskTotal&) const = default;
};

// Counts and bytes per risk class of the artifacts, scratch, caches and leftovers lists.
struct Totals {
  std::uint64_t agent_data_bytes = 0;
  RiskTotal safe;
  RiskTotal review;
  RiskTotal blocked;
  RiskTotal unknown;
  bool operator==(const Totals&) const = default;
};

// The result of a scan. Copies are deep.
struct ScanReport {
  std::uint32_t schema_version = kReportSchemaVersion;
  std::int64_t generated_at_ms = 0;
  std::uint64_t duration_ms = 0;
  std::vector<std::filesystem::path> roots;
  std::vector<AgentSummary> agents;
  std::vector<WorktreeEntry> worktrees;
  std::vector<ItemEntry> artifacts;
  std::vector<ItemEntry> scratch;
  std::vector<ItemEntry> caches;
  std::vector<ItemEntry> leftovers;
  std::vector<tools::ToolEntry> tools;
  devices::DeviceReport devices;
  std::vector<ItemEntry> device_items;
  std::vector<SessionSummary> running_sessions;
  std::vector<ProjectSessions> projects;
  std::vector<ProcessEntry> orphans;
  Totals totals;
  std::vector<std::string> issues;  // non-fatal problems, in the order they arose
};

// Writers of one value at the writer's position. A failure sticks in the writer and
// `JsonWriter::finish` reports it.
void write_json(core::JsonWriter& w, const StoreSummary& store);
void write_json(core::JsonWriter& w, const AgentSummary& agent);
void write_json(core::JsonWriter& w, const WorktreeEntry& worktree);
void write_json(core::JsonWriter& w, const ItemEntry& item);
void write_json(core::JsonWriter& w, const SessionSummary& session);
void write_json(core::JsonWriter& w, const ProjectSessions& project);
void write_json(core::JsonWriter& w, const ProcessEntry& process);
void write_json(core::JsonWriter& w, const RiskTotal& total);
void write_json(core::JsonWriter& w, const Totals& totals);
void write_json(core::JsonWriter& w, const ScanReport& report);

// The compact JSON text of the whole report, or the serialization error of the first bad value.
core::Result<std::string> to_json_text(const ScanReport& report);
// The compact JSON text of the totals alone.
core::Result<std::string> to_json_text(const Totals& totals);

}  // namespace quorvel::scan
