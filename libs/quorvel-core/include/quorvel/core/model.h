#pragma once
// The records every module exchanges: the verdict on one target (`Assessment`) with its findings
// (`Reason`, `ReasonCode`, `ReasonEffect`, `Unlock`) and overall risk (`RiskClass`), the coding
// agent concerned (`AgentKind`), the kinds and states of clean-up operations (`OperationKind`,
// `OperationStatus`) and what git says about a worktree (`GitState`, `MergedInto`, `IgnoredEntry`,
// `LinkState`).
//
// Every record writes itself in two ways with the same keys and values:
// - `write_json(JsonWriter&, const T&)` writes text with keys in declaration order;
// - `to_json(const T&)` builds the shared `Json` value, whose keys print sorted.
// Both fail for a path that is not valid UTF-8 ("path contains invalid UTF-8 characters") and for
// a text that is not ("text contains invalid UTF-8 characters"). Only `OperationKind` and
// `OperationStatus` are ever read back.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvel/core/error.h"
#include "quorvel/core/json.h"

namespace quorvel::core {

// The kind of a finding. Closed; the order is part of the system's outside face.
enum class ReasonCode : std::uint8_t {
  protected_,  // "protected"
  out_of_scope,
  main_worktree,
  locked,
  active_session,
  active_process,
  modified_files,
  staged_files,
  untracked_files,
  valuable_ignored_files,
  conflicts,
  stashes,
  no_upstream,
  local_only_commits,
  stale_remote_refs,
  detached_head,
  broken_backlink,
  missing_repository,
  contains_links,
  contains_tracked_files,
  nested_repository,
  incomplete_measurement,
  unverified_format,
  changed_since_scan,
  missing_directory,
  missing_evidence,
  unknown_ignored_files,
  valuable_files,
  unsupported_artifact,
  unexpected_contents,
  is_link,
  contains_submodules,
  contains_worktree,
  recently_modified,
  official_cleanup_only,
  agent_managed,
  maybe_unmounted_volume,
  left_behind,
  used_from_terminal,
  network_listener,
  costly_to_rebuild,
  agent_gone,
  project_config,
  unregistered,
  all_checks_passed,
};
inline constexpr std::size_t kReasonCodeCount = 45;

// How much a finding weighs, weakest first: `unknown` weighs more than `review`, less than `block`.
enum class ReasonEffect : std::uint8_t { info, review, unknown, block };

// The overall risk of an assessment. Not a severity scale: `unknown` comes after `blocked`.
enum class RiskClass : std::uint8_t { safe, review, blocked, unknown };

// The clean-up operations.
enum class OperationKind : std::uint8_t {
  clean_artifact,
  remove_worktree,
  prune_worktree_metadata,
  repair_worktree,
  delete_session,
  terminate_process,
  restore_from_trash,
  empty_from_trash,
  run_tool_command,
  archive_sessions,
  restore_archive,
};
inline constexpr std::size_t kOperationKindCount = 11;

// The life of one journalled operation; `succeeded` and later are final.
enum class OperationStatus : std::uint8_t {
  planned,
  verifying,
  running,
  succeeded,
  partially_failed,
  failed,
  aborted,
};
inline constexpr std::size_t kOperationStatusCount = 7;

// The link between a worktree folder and its repository.
enum class LinkState : std::uint8_t { healthy, missing_directory, broken_backlink, missing_repository, unregistered };

// Every value of each enumeration, in declared order.
extern const std::array<ReasonCode, kReasonCodeCount> kReasonCodes;
extern const std::array<OperationKind, kOperationKindCount> kOperationKinds;
extern const std::array<OperationStatus, kOperationStatusCount> kOperationStatuses;

// The JSON name of each value ("protected", "partially_failed", ...).
std::string_view json_name(ReasonCode code);
std::string_view json_name(ReasonEffect effect);
std::string_view json_name(RiskClass risk);
std::string_view json_name(OperationKind kind);
std::string_view json_name(OperationStatus status);
std::string_view json_name(LinkState state);

// The name in reports and messages: "Safe", "CleanArtifact", "PartiallyFailed", ...
std::string_view report_name(RiskClass risk);
std::string_view report_name(OperationKind kind);
std::string_view report_name(OperationStatus status);

// True for `succeeded`, `partially_failed`, `failed` and `aborted`: the journal never changes
// such a status again.
bool is_final(OperationStatus status);

// The coding agent concerned: one of five fixed kinds, or another agent known by its name.
// An `other` agent named "codex" is not the fixed kind `codex`. A default-made kind is
// `claude_code`, the first one.
class AgentKind {
 public:
  enum class Kind : std::uint8_t { claude_code, codex, cursor, open_code, orca, other };

  AgentKind() = default;
  static AgentKind claude_code() { return AgentKind(Kind::claude_code); }
  static AgentKind codex() { return AgentKind(Kind::codex); }
  static AgentKind cursor() { return AgentKind(Kind::cursor); }
  static AgentKind open_code() { return AgentKind(Kind::open_code); }
  static AgentKind orca() { return AgentKind(Kind::orca); }
  static AgentKind other(std::string name) { return AgentKind(Kind::other, std::move(name)); }

  Kind kind() const { return kind_; }
  bool is_other() const { return kind_ == Kind::other; }
  // The carried name of an `other` agent; empty for the fixed kinds.
  const std::string& other_name() const { return name_; }

  // What users read: "Claude Code", "Codex", "Cursor", "OpenCode", "Orca", or the carried name.
  std::string display_name() const;
  // The name in messages and logs: "ClaudeCode", ..., or `Other("name")` with the name quoted
  // and escaped.
  std::string report_name() const;

  // Equal when the kinds are equal and, for `other`, the names too. Ordered by kind, then name.
  auto operator<=>(const AgentKind&) const = default;
  bool operator==(const AgentKind&) const = default;

 private:
  explicit AgentKind(Kind kind, std::string name = {}) : kind_(kind), name_(std::move(name)) {}
  Kind kind_ = Kind::claude_code;
  std::string name_;
};

// The JSON name of a kind's variant: "claude_code", ..., "orca", and "other" for `other`.
std::string_view json_name(AgentKind::Kind kind);

// When a block may lift: a session ends, a process exits, or time passes.
struct Unlock {
  struct SessionEnds {
    std::uint32_t pid = 0;
    AgentKind agent;
    bool operator==(const SessionEnds&) const = default;
  };
  struct ProcessExits {
    std::uint32_t pid = 0;
    std::string name;
    bool operator==(const ProcessExits&) const = default;
  };
  struct TimePasses {
    std::int64_t at_ms = 0;
    bool operator==(const TimePasses&) const = default;
  };
  using Alternative = std::variant<SessionEnds, ProcessExits, TimePasses>;

  static Unlock session_ends(std::uint32_t pid, AgentKind agent) { return {SessionEnds{pid, std::move(agent)}}; }
  static Unlock process_exits(std::uint32_t pid, std::string name) { return {ProcessExits{pid, std::move(name)}}; }
  static Unlock time_passes(std::int64_t at_ms) { return {TimePasses{at_ms}}; }

  // The alternative's name: "session_ends", "process_exits" or "time_passes".
  std::string_view kind_name() const;

  Alternative alternative;
  bool operator==(const Unlock&) const = default;
};

// One finding of an assessment.
struct Reason {
  ReasonCode code{};
  ReasonEffect effect{};
  std::string detail;              // text for the user; may be empty
  std::optional<Unlock> unlock;    // only for a block that may lift
  bool operator==(const Reason&) const = default;
};

// The verdict on one target for one operation.
struct Assessment {
  std::filesystem::path target;
  OperationKind operation{};
  RiskClass risk{};
  std::vector<Reason> reasons;     // in the order the safety assessment leaves them
  std::int64_t evidence_at_ms = 0;
  bool operator==(const Assessment&) const = default;
};

// The finding that a worktree's work already reached another branch.
struct MergedInto {
  std::string branch;
  std::string how;  // "merged", "rebased" or "squash merge"
  bool operator==(const MergedInto&) const = default;
};

// One ignored file or folder worth mentioning, with the classification's reason.
struct IgnoredEntry {
  std::filesystem::path path;
  std::string reason;
  bool operator==(const IgnoredEntry&) const = default;
};

// What git says about one worktree. Paths of ignored entries are relative to the worktree, as
// git reports them.
struct GitState {
  std::uint32_t modified = 0;
  std::uint32_t staged = 0;
  std::uint32_t untracked = 0;
  std::uint32_t ignored = 0;
  std::uint32_t conflicted = 0;
  std::uint32_t stashes = 0;
  std::vector<IgnoredEntry> valuable_ignored;
  std::vector<std::filesystem::path> unknown_ignored;
  std::vector<std::filesystem::path> regenerable_ignored;
  std::optional<std::string> upstream;
  std::optional<std::uint32_t> ahead;
  std::optional<std::uint32_t> behind;
  std::optional<std::uint32_t> local_only_commits;
  std::optional<std::int64_t> remote_refs_fetched_at_ms;
  std::optional<std::int64_t> last_commit_ms;
  std::optional<MergedInto> merged_into;
  // Files the repository does not hold; filled only for a worktree its repository no longer lists.
  std::vector<std::filesystem::path> not_in_repository;
  // Commits of HEAD that no branch, remote-tracking ref or tag holds, so that only the worktree's
  // own record keeps them; filled only for a worktree whose folder is gone (0 on a branch).
  std::optional<std::uint32_t> unreferenced_commits;
  bool operator==(const GitState&) const = default;
};

// Writers of the JSON text. Each writes one value at the writer's position; a failure (a path or
// text that is not valid UTF-8) sticks in the writer and `JsonWriter::finish` reports it.
void write_json(JsonWriter& w, ReasonCode code);
void write_json(JsonWriter& w, ReasonEffect effect);
void write_json(JsonWriter& w, RiskClass risk);
void write_json(JsonWriter& w, OperationKind kind);
void write_json(JsonWriter& w, OperationStatus status);
void write_json(JsonWriter& w, LinkState state);
void write_json(JsonWriter& w, const AgentKind& agent);
void write_json(JsonWriter& w, const Unlock& unlock);
void write_json(JsonWriter& w, const Reason& reason);
void write_json(JsonWriter& w, const Assessment& assessment);
void write_json(JsonWriter& w, const MergedInto& merged);
void write_json(JsonWriter& w, const IgnoredEntry& entry);
void write_json(JsonWriter& w, const GitState& state);

// Builders of the generic JSON value: the same keys and values. An enumeration value cannot fail;
// the records fail with the serialization error of a path or text that is not valid UTF-8.
Json to_json(ReasonCode code);
Json to_json(ReasonEffect effect);
Json to_json(RiskClass risk);
Json to_json(OperationKind kind);
Json to_json(OperationStatus status);
Json to_json(LinkState state);
Result<Json> to_json(const AgentKind& agent);
Result<Json> to_json(const Unlock& unlock);
Result<Json> to_json(const Reason& reason);
Result<Json> to_json(const Assessment& assessment);
Result<Json> to_json(const MergedInto& merged);
Result<Json> to_json(const IgnoredEntry& entry);
Result<Json> to_json(const GitState& state);

// The whole JSON text of one record, keys in declaration order.
template <class T>
Result<std::string> to_json_text(const T& value) {
  JsonWriter w;
  write_json(w, value);
  return std::move(w).finish();
}

// Strict readers. Accepted: a string equal, byte for byte, to one of the JSON names; or an
// object with exactly one key that is such a name and whose value is null. Anything else fails
// with the serialization error carrying the reason (an unknown name lists the expected ones in
// order; another kind of value expects "string or map").
Result<OperationKind> operation_kind_from_json(const Json& value);
Result<OperationStatus> operation_status_from_json(const Json& value);

}  // namespace quorvel::core
