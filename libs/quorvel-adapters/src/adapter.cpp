/*
 * Holds what agent adapters share: the list of store categories with their JSON names, the verdict
 * on a recorded pid, the gathering of attribution evidence, empty answers for optional adapter
 * queries, and JSON writers. An AttributionBuilder takes evidence through add and gives a result
 * through finish, which stays empty until something was added. A policy is written as its kind
 * name followed by the fields of the alternative it holds, so the two visitors involved must cover
 * the same alternatives.
 */
#include "quorvel/adapters/adapter.h"

#include "quorvel/core/time.h"

namespace quorvel::adapters {

namespace core = quorvel::core;

// Holds each category once, with unknown last. The size comes from kStoreCategoryCount, and too
// few entries would still compile and leave value-initialized elements at the end, so a new
// category has to be added here by hand.
const std::array<StoreCategory, kStoreCategoryCount> kStoreCategories = {
    StoreCategory::transcripts, StoreCategory::scratch, StoreCategory::worktrees, StoreCategory::plugin_cache,
    StoreCategory::cache,       StoreCategory::logs,    StoreCategory::database,  StoreCategory::binaries,
    StoreCategory::snapshots,   StoreCategory::app_data, StoreCategory::legacy,   StoreCategory::trash,
    StoreCategory::unknown,
};

std::string_view json_name(StoreCategory category) {
  switch (category) {
    case StoreCategory::transcripts: return "transcripts";
    case StoreCategory::scratch: return "scratch";
    case StoreCategory::worktrees: return "worktrees";
    case StoreCategory::plugin_cache: return "plugin_cache";
    case StoreCategory::cache: return "cache";
    case StoreCategory::logs: return "logs";
    case StoreCategory::database: return "database";
    case StoreCategory::binaries: return "binaries";
    case StoreCategory::snapshots: return "snapshots";
    case StoreCategory::app_data: return "app_data";
    case StoreCategory::legacy: return "legacy";
    case StoreCategory::trash: return "trash";
    case StoreCategory::unknown: return "unknown";
  }
  // Reached when the value matches no case, such as one made by a cast. Leaving out a default
  // label lets the compiler warn when a category has no case.
  return "unknown";
}

std::string_view CleanupPolicy::kind_name() const {
  struct Name {
    std::string_view operator()(const Never&) const { return "never"; }
    std::string_view operator()(const OfficialOnly&) const { return "official_only"; }
    std::string_view operator()(const AgentManaged&) const { return "agent_managed"; }
    std::string_view operator()(const Candidate&) const { return "candidate"; }
  };
  // The overload is chosen at compile time, so an alternative without one in Name breaks the build
  // instead of getting a wrong name.
  return std::visit(Name{}, alternative);
}

// Maps the table's three possible answers: no value means gone, true means the pid now belongs to
// another process, and false means it is still running.
PidCheck check_pid(const core::ProcessTable& table, std::uint32_t pid, std::optional<std::int64_t> started_at_ms) {
  std::optional<bool> reused = table.check_pid(pid, started_at_ms);
  if (!reused) return PidCheck::gone;
  return *reused ? PidCheck::reused : PidCheck::running;
}

AttributionBuilder::AttributionBuilder(core::AgentKind agent) : agent_(std::move(agent)) {}

AttributionBuilder& AttributionBuilder::add(core::Confidence confidence, std::string reason,
                                            std::optional<std::filesystem::path> path) {
  evidence_.push_back(core::Evidence{std::move(reason), std::move(path), core::time::now_ms()});
  // The confidence only rises: a weaker reason added later joins the evidence but leaves the level
  // as it is.
  if (!confidence_ || confidence > *confidence_) confidence_ = confidence;
  return *this;
}

// Copies the evidence, so the builder can be added to and finished again afterwards.
std::optional<core::AgentAttribution> AttributionBuilder::finish() const {
  if (!confidence_) return std::nullopt;
  return core::AgentAttribution{evidence_, agent_, *confidence_};
}

// The interface's defaults.

core::Result<std::vector<core::Session>> AgentAdapter::sessions(const Context&, const core::CancellationToken&) const {
  // An adapter that keeps no sessions reports success with an empty list, not an error.
  return std::vector<core::Session>{};
}

std::vector<LiveSession> AgentAdapter::live_sessions(const Context&) const { return {}; }

std::vector<LiveSession> AgentAdapter::live_sessions_from_processes(const Context&, const core::ProcessTable&) const {
  return {};
}

std::vector<std::filesystem::path> AgentAdapter::session_paths(const Context&, const LiveSession&) const {
  return {};
}

std::vector<Leftover> AgentAdapter::leftovers(const Context&) const { return {}; }
std::vector<std::string> AgentAdapter::protection_issues(const Context&) const { return {}; }

// Writers.

void write_json(core::JsonWriter& w, StoreCategory category) { w.string(json_name(category)); }

core::Json to_json(StoreCategory category) { return core::Json(json_name(category)); }

void write_json(core::JsonWriter& w, const CleanupPolicy& policy) {
  w.begin_object();
  w.key("kind").string(policy.kind_name());
  struct Fields {
    core::JsonWriter& w;
    void operator()(const CleanupPolicy::Never& p) const { w.key("reason").string(p.reason); }
    void operator()(const CleanupPolicy::OfficialOnly& p) const {
      w.key("command").begin_array();
      for (const std::string& part : p.command) w.string(part);
      w.end_array();
      w.key("description").string(p.description);
    }
    void operator()(const CleanupPolicy::AgentManaged& p) const { w.key("description").string(p.description); }
    void operator()(const CleanupPolicy::Candidate& p) const { w.key("description").string(p.description); }
  };
  // Runs between begin_object and end_object, so each overload has to write complete key and value
  // pairs.
  std::visit(Fields{w}, policy.alternative);
  w.end_object();
}

void write_json(core::JsonWriter& w, const LiveSession& session) {
  w.begin_object();
  w.key("agent");
  core::write_json(w, session.agent);
  w.key("pid").unsigned_integer(session.pid);
  w.key("session_id").optional_string(session.session_id);
  w.key("cwd");
  // The key is already written, so a missing folder still needs a value, here null.
  if (session.cwd) w.path(*session.cwd);
  else w.null();
  w.key("started_at_ms").optional_integer(session.started_at_ms);
  w.key("alive").boolean(session.alive);
  w.end_object();
}

}  // namespace quorvel::adapters
