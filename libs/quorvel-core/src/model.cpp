/*
 * Turns the core enumerations into their fixed names and reads operation kinds and statuses back
 * from JSON. A table of names, indexed by the enumeration's numeric value, stands behind each
 * `json_name` and `report_name` overload, which look it up through `name_of`; `read_variant`
 * searches the same JSON tables and casts the index it finds back to a value. The lists of all
 * values are made from the counts that size the tables. An enumerator added, removed or moved
 * therefore needs the same change, at the same index, in each table of its enumeration.
 */
#include "quorvel/core/model.h"

#include <cassert>
#include <cstddef>

#include "quorvel/core/text.h"

namespace quorvel::core {

namespace {

// Names indexed by the enumeration's value; the tables' order is the declared order.
constexpr std::array<std::string_view, kReasonCodeCount> kReasonCodeNames = {
    "protected",          "out_of_scope",           "main_worktree",        "locked",
    "active_session",     "active_process",         "modified_files",       "staged_files",
    "untracked_files",    "valuable_ignored_files", "conflicts",            "stashes",
    "no_upstream",        "local_only_commits",     "stale_remote_refs",    "detached_head",
    "broken_backlink",    "missing_repository",     "contains_links",       "contains_tracked_files",
    "nested_repository",  "incomplete_measurement", "unverified_format",    "changed_since_scan",
    "missing_directory",  "missing_evidence",       "unknown_ignored_files", "valuable_files",
    "unsupported_artifact", "unexpected_contents",  "is_link",              "contains_submodules",
    "contains_worktree",  "recently_modified",      "official_cleanup_only", "agent_managed",
    "maybe_unmounted_volume", "left_behind",        "used_from_terminal",   "network_listener",
    "costly_to_rebuild",  "agent_gone",             "project_config",       "unregistered",
    "all_checks_passed",
};

// Effects and risks are not ordered alike: index 2 is "unknown" here and "blocked" in the risk
// tables, so a value of one must not be cast to the other.
constexpr std::array<std::string_view, 4> kEffectNames = {"info", "review", "unknown", "block"};
constexpr std::array<std::string_view, 4> kRiskNames = {"safe", "review", "blocked", "unknown"};
constexpr std::array<std::string_view, 4> kRiskReportNames = {"Safe", "Review", "Blocked", "Unknown"};

constexpr std::array<std::string_view, kOperationKindCount> kOperationKindNames = {
    "clean_artifact",     "remove_worktree",    "prune_worktree_metadata", "repair_worktree",
    "delete_session",     "terminate_process",  "restore_from_trash",      "empty_from_trash",
    "run_tool_command",   "archive_sessions",   "restore_archive",
};
constexpr std::array<std::string_view, kOperationKindCount> kOperationKindReportNames = {
    "CleanArtifact",  "RemoveWorktree",   "PruneWorktreeMetadata", "RepairWorktree",
    "DeleteSession",  "TerminateProcess", "RestoreFromTrash",      "EmptyFromTrash",
    "RunToolCommand", "ArchiveSessions",  "RestoreArchive",
};

// `is_final` relies on this order: the three unfinished states come first, the four ways to end
// after them.
constexpr std::array<std::string_view, kOperationStatusCount> kOperationStatusNames = {
    "planned", "verifying", "running", "succeeded", "partially_failed", "failed", "aborted",
};
constexpr std::array<std::string_view, kOperationStatusCount> kOperationStatusReportNames = {
    "Planned", "Verifying", "Running", "Succeeded", "PartiallyFailed", "Failed", "Aborted",
};

constexpr std::array<std::string_view, 5> kLinkStateNames = {
    "healthy", "missing_directory", "broken_backlink", "missing_repository", "unregistered",
};

// Only the JSON table has a sixth entry, for an agent outside the known five. The two tables below
// stop at five, so `is_other()` has to be ruled out before they are looked up.
constexpr std::array<std::string_view, 6> kAgentJsonNames = {"claude_code", "codex", "cursor",
                                                             "open_code",   "orca",  "other"};
constexpr std::array<std::string_view, 5> kAgentDisplayNames = {"Claude Code", "Codex", "Cursor",
                                                                "OpenCode",    "Orca"};
constexpr std::array<std::string_view, 5> kAgentReportNames = {"ClaudeCode", "Codex", "Cursor",
                                                               "OpenCode",   "Orca"};

// A value outside its enumeration can only come from a cast of our own making.
template <class E, std::size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, E value) {
  const auto i = static_cast<std::size_t>(value);
  assert(i < N);
  // The view points at a string literal, so it stays valid for the whole run.
  return names[i];
}

// Casts each index from 0 to N-1 to the enumeration, which holds only while its values are
// contiguous and start at 0.
template <class E, std::size_t N>
constexpr std::array<E, N> all_values() {
  std::array<E, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<E>(i);
  return out;
}

// Accepts a variant as a bare string, "aborted", or as an object with that one key and a null
// value. Names must match the table exactly, so the report form "Aborted" is an unknown variant.
// `type` only serves the error texts.
template <class E, std::size_t N>
Result<E> read_variant(const Json& value, const std::array<std::string_view, N>& names, std::string_view type) {
  // The name comes from the input and may hold invalid UTF-8, so it goes through `text::lossy`
  // before it is quoted in the message.
  auto unknown = [&](const std::string& name) {
    std::string message = "unknown variant " + json_quote(text::lossy(name)) + ", expected one of ";
    for (std::size_t i = 0; i < N; ++i) {
      if (i > 0) message += ", ";
      message += json_quote(names[i]);
    }
    return Error::serialization(std::move(message));
  };
  // The position in the table is the enumeration's value: "running", at index 2 of the statuses,
  // becomes the status with value 2.
  auto find = [&](const std::string& name) -> std::optional<E> {
    for (std::size_t i = 0; i < N; ++i)
      if (names[i] == name) return static_cast<E>(i);
    return std::nullopt;
  };
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    if (auto e = find(name)) return *e;
    return unknown(name);
  }
  if (value.is_object()) {
    // The tagged form of a variant without data: {"aborted": null}.
    if (value.size() != 1)
      return Error::serialization("invalid length " + std::to_string(value.size()) + ", expected a map with exactly one key for " +
                                  std::string(type));
    // The size check above guarantees one entry here; on an empty object `begin()` would have
    // nothing to point at.
    const auto entry = value.begin();
    const std::string& name = entry.key();
    const Json& inner = entry.value();
    auto e = find(name);
    // The name is judged before its value, so {"x": 1} is reported as an unknown variant, and
    // {"aborted": 1} as an integer where null was expected.
    if (!e) return unknown(name);
    if (!inner.is_null())
      return Error::serialization("invalid type: " + json_kind(inner) + ", expected null as the value of " +
                                  json_quote(text::lossy(name)));
    return *e;
  }
  return Error::serialization("invalid type: " + json_kind(value) + ", expected string or map for " +
                              std::string(type));
}

}  // namespace

// These lists keep the declared order, so an element's index equals its value and also its place
// in the name tables.
const std::array<ReasonCode, kReasonCodeCount> kReasonCodes = all_values<ReasonCode, kReasonCodeCount>();
const std::array<OperationKind, kOperationKindCount> kOperationKinds =
    all_values<OperationKind, kOperationKindCount>();
const std::array<OperationStatus, kOperationStatusCount> kOperationStatuses =
    all_values<OperationStatus, kOperationStatusCount>();

std::string_view json_name(ReasonCode code) { return name_of(kReasonCodeNames, code); }
std::string_view json_name(ReasonEffect effect) { return name_of(kEffectNames, effect); }
std::string_view json_name(RiskClass risk) { return name_of(kRiskNames, risk); }
std::string_view json_name(OperationKind kind) { return name_of(kOperationKindNames, kind); }
std::string_view json_name(OperationStatus status) { return name_of(kOperationStatusNames, status); }
std::string_view json_name(LinkState state) { return name_of(kLinkStateNames, state); }
// For an agent outside the known five this gives just "other", without the agent's own name; code
// that needs that name has to check `is_other()` first.
std::string_view json_name(AgentKind::Kind kind) { return name_of(kAgentJsonNames, kind); }

std::string_view report_name(RiskClass risk) { return name_of(kRiskReportNames, risk); }
std::string_view report_name(OperationKind kind) { return name_of(kOperationKindReportNames, kind); }
std::string_view report_name(OperationStatus status) { return name_of(kOperationStatusReportNames, status); }

// Compares by declared order: "running" (2) is not final, while "succeeded" (3) through "aborted"
// (6) are. A new unfinished status has to be declared before `succeeded`.
bool is_final(OperationStatus status) { return status >= OperationStatus::succeeded; }

std::string AgentKind::display_name() const {
  if (is_other()) return name_;
  return std::string(name_of(kAgentDisplayNames, kind_));
}

// An agent outside the table keeps its own name, quoted inside `Other(...)`, so it can't be
// mistaken for one of the known names.
std::string AgentKind::report_name() const {
  if (is_other()) return "Other(" + text::quoted(name_) + ")";
  return std::string(name_of(kAgentReportNames, kind_));
}

// The names follow the order of the variant's alternatives, as `index()` picks one; reordering the
// alternatives without this table would give an unlock another's kind.
std::string_view Unlock::kind_name() const {
  static constexpr std::array<std::string_view, 3> names = {"session_ends", "process_exits", "time_passes"};
  return names[alternative.index()];
}

// Reads what `to_json(OperationKind)` makes, and the tagged object form besides. Anything else is
// a serialization error rather than a default kind.
Result<OperationKind> operation_kind_from_json(const Json& value) {
  return read_variant<OperationKind>(value, kOperationKindNames, "enum OperationKind");
}

Result<OperationStatus> operation_status_from_json(const Json& value) {
  return read_variant<OperationStatus>(value, kOperationStatusNames, "enum OperationStatus");
}

}  // namespace quorvel::core
