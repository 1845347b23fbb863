#pragma once
// The one interface through which the system learns about AI coding agents (`AgentAdapter`),
// and every record an adapter hands out: the agent's data stores (`StoreLocation`, with how
// each may be cleaned, `CleanupPolicy`, and what kind of store it is, `StoreCategory`), the
// paths it asks to protect (`ProtectedPath`), its running sessions (`LiveSession`), what it left
// behind after it was removed (`Leftover`) and agents whose data format could not be verified
// (`UnverifiedAgent`). `AttributionBuilder` collects the evidence behind an adapter's `attribute`.
//
// Adapters never write, lock or delete an agent's files, and never fail because those files are
// missing, unreadable or odd: they report less. Only `sessions` returns an error (cancelled).
// Adapters hold no state between calls and may be used from several threads at once.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvel/adapters/context.h"
#include "quorvel/core/agent_records.h"
#include "quorvel/core/cancel.h"
#include "quorvel/core/error.h"
#include "quorvel/core/git/discovery.h"
#include "quorvel/core/json.h"
#include "quorvel/core/model.h"
#include "quorvel/core/process.h"

namespace quorvel::adapters {

// The kind of a data store. The order is part of the system's outside face.
enum class StoreCategory : std::uint8_t {
  transcripts,
  scratch,
  worktrees,
  plugin_cache,
  cache,
  logs,
  database,
  binaries,
  snapshots,
  app_data,
  legacy,
  trash,
  unknown,
};
inline constexpr std::size_t kStoreCategoryCount = 13;
extern const std::array<StoreCategory, kStoreCategoryCount> kStoreCategories;

// The snake-case name, as written and read: "transcripts", ..., "plugin_cache", ...
std::string_view json_name(StoreCategory category);

// How one data store of an agent may be cleaned.
struct CleanupPolicy {
  // The system never removes the store; `reason` says why.
  struct Never {
    std::string reason;
    bool operator==(const Never&) const = default;
  };
  // Only the agent's own command may clean it. `command` is the program and its arguments; it
  // is empty when the cleaning command can only be typed inside the agent.
  struct OfficialOnly {
    std::vector<std::string> command;
    std::string description;
    bool operator==(const OfficialOnly&) const = default;
  };
  // The agent keeps the store in bounds by itself; `description` says when.
  struct AgentManaged {
    std::string description;
    bool operator==(const AgentManaged&) const = default;
  };
  // The store may be offered for cleaning, after assessment.
  struct Candidate {
    std::string description;
    bool operator==(const Candidate&) const = default;
  };
  using Alternative = std::variant<Never, OfficialOnly, AgentManaged, Candidate>;

  static CleanupPolicy never(std::string reason) { return {Never{std::move(reason)}}; }
  static CleanupPolicy official_only(std::vector<std::string> command, std::string description) {
    return {OfficialOnly{std::move(command), std::move(description)}};
  }
  static CleanupPolicy agent_managed(std::string description) { return {AgentManaged{std::move(description)}}; }
  static CleanupPolicy candidate(std::string description) { return {Candidate{std::move(description)}}; }

  // The alternative's JSON `kind`: "never", "official_only", "agent_managed" or "candidate".
  std::string_view kind_name() const;

  Alternative alternative;
  bool operator==(const CleanupPolicy&) const = default;
};

// One data folder or file of an agent; the scan measures it and reports it as a store row.
struct StoreLocation {
  std::filesystem::path path;  // absolute
  std::string label;           // shown to the user
  CleanupPolicy policy;
  core::AgentKind agent;
  StoreCategory category = StoreCategory::unknown;
  bool operator==(const StoreLocation&) const = default;
};

// A path an adapter asks to protect, whether or not it exists.
struct ProtectedPath {
  std::filesystem::path path;  // absolute
  std::string label;           // the reason shown when something touches it
  bool operator==(const ProtectedPath&) const = default;
};

// One running session of a coding agent.
struct LiveSession {
  core::AgentKind agent;
  std::uint32_t pid = 0;
  std::optional<std::string> session_id;          // the agent's own id of the session
  std::optional<std::filesystem::path> cwd;       // the folder the session works in
  std::optional<std::int64_t> started_at_ms;      // as the agent recorded it
  bool alive = false;                             // the process ran when the session was read
  bool operator==(const LiveSession&) const = default;
};

// Data an agent left behind after it was removed.
struct Leftover {
  std::filesystem::path path;  // absolute
  // The app bundles, commands or editor extensions whose absence shows the agent is gone.
  std::vector<std::string> looked_for;
  core::AgentKind agent;
  bool operator==(const Leftover&) const = default;
};

// An installed agent whose data format check failed, so its data may only be read.
struct UnverifiedAgent {
  core::AgentKind agent;
  std::vector<std::filesystem::path> paths;  // root folder and every store, sorted, no repeats
  bool operator==(const UnverifiedAgent&) const = default;
};

// What the process table says about a recorded process id.
enum class PidCheck : std::uint8_t {
  running,  // in the table, and the same process
  reused,   // in the table, but started more than 5,000 ms after the recorded start
  gone,     // not in the table
};

// The verdict of `table` on `pid`. Without a recorded start time, a process with that id counts
// as the same process.
PidCheck check_pid(const core::ProcessTable& table, std::uint32_t pid, std::optional<std::int64_t> started_at_ms);

// Collects the evidence that one agent made one git worktree.
class AttributionBuilder {
 public:
  // A builder for `agent` with no evidence and no confidence yet.
  explicit AttributionBuilder(core::AgentKind agent);

  // Appends an evidence with `reason`, `path` and the current time, and raises the confidence
  // to `confidence` when that is higher than the highest so far (anything is higher than none).
  AttributionBuilder& add(core::Confidence confidence, std::string reason,
                          std::optional<std::filesystem::path> path = std::nullopt);

  // None when nothing was added; else the evidence in the order added, the agent and the
  // highest confidence.
  std::optional<core::AgentAttribution> finish() const;

 private:
  core::AgentKind agent_;
  std::vector<core::Evidence> evidence_;
  std::optional<core::Confidence> confidence_;
};

// The interface every coding-agent adapter implements. Operations 1 to 5 are the adapter's own;
// 6 to 11 have a default (an empty list, and for `sessions` an empty list without error).
class AgentAdapter {
 public:
  AgentAdapter() = default;
  AgentAdapter(const AgentAdapter&) = delete;
  AgentAdapter& operator=(const AgentAdapter&) = delete;
  virtual ~AgentAdapter() = default;

  // 1. The agent this adapter reads.
  virtual core::AgentKind agent() const = 0;
  // 2. The agent's installation, or none when it is not installed.
  virtual std::optional<core::AgentInstallation> detect(const Context& context) const = 0;
  // 3. The agent's data stores (may be empty).
  virtual std::vector<StoreLocation> stores(const Context& context) const = 0;
  // 4. The paths the agent's data needs protected (may be empty).
  virtual std::vector<ProtectedPath> protected_paths(const Context& context) const = 0;
  // 5. Why this agent is believed to have made `worktree`, or none.
  virtual std::optional<core::AgentAttribution> attribute(const Context& context,
                                                          const core::DiscoveredWorktree& worktree) const = 0;
  // 6. The agent's sessions read from its files. Fails only with the cancelled error.
  virtual core::Result<std::vector<core::Session>> sessions(const Context& context,
                                                            const core::CancellationToken& token) const;
  // 7. Running sessions read from the agent's own files.
  virtual std::vector<LiveSession> live_sessions(const Context& context) const;
  // 8. Running sessions recognised in the process table.
  virtual std::vector<LiveSession> live_sessions_from_processes(const Context& context,
                                                                const core::ProcessTable& table) const;
  // 9. The folders a running session owns besides its working folder.
  virtual std::vector<std::filesystem::path> session_paths(const Context& context, const LiveSession& session) const;
  // 10. What the agent left behind after it was removed.
  virtual std::vector<Leftover> leftovers(const Context& context) const;
  // 11. Why paths the agent's own files name were left out of `protected_paths`, one text each.
  virtual std::vector<std::string> protection_issues(const Context& context) const;
};

using AdapterList = std::vector<std::unique_ptr<AgentAdapter>>;

// Every adapter, built anew on each call, in this order: Claude Code, Codex, Cursor, OpenCode,
// Orca, Copilot CLI, one per built-in manifest, the generic adapter last. Every step that walks
// all adapters walks them in this order.
AdapterList default_adapters();

// JSON writers. Each writes one value at the writer's position, keys in the order declared
// above, an absent optional value as null. A path or text that is not valid UTF-8 fails the
// whole write ("path contains invalid UTF-8 characters"); the failure sticks in the writer and
// `JsonWriter::finish` reports it.
void write_json(core::JsonWriter& w, StoreCategory category);
void write_json(core::JsonWriter& w, const CleanupPolicy& policy);  // {"kind": ..., its fields}
void write_json(core::JsonWriter& w, const LiveSession& session);
// A store category as a generic JSON string.
core::Json to_json(StoreCategory category);

}  // namespace quorvel::adapters
