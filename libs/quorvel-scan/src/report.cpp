/*
 * Turns a scan report, or its totals alone, into JSON text through one writer that each function
 * is handed by reference. The two to_json_text functions create that writer, pass it down through
 * the write_json overloads and take the text or an error out of it at the end. Keys go out in a
 * fixed order, and each key is followed by one value, so a missing optional is written as null and
 * its key stays. The small helpers at the top write the value for a key their caller has already
 * written.
 */
#include "quorvel/scan/report.h"

namespace quorvel::scan {

namespace {

// Writes one value in either case: the caller has already written the key, and returning without a
// value for a missing path would leave that key dangling.
void optional_path(core::JsonWriter& w, const std::optional<std::filesystem::path>& p) {
  if (p) w.path(*p);
  else w.null();
}

void optional_agent(core::JsonWriter& w, const std::optional<core::AgentKind>& agent) {
  if (agent) core::write_json(w, *agent);
  else w.null();
}

// The unqualified write_json is looked up by the argument types when the template is instantiated,
// so it reaches the row overloads defined further down. An empty vector gives an empty array, not
// null.
template <class T>
void list(core::JsonWriter& w, const std::vector<T>& items) {
  w.begin_array();
  for (const T& item : items) write_json(w, item);
  w.end_array();
}

void paths(core::JsonWriter& w, const std::vector<std::filesystem::path>& items) {
  w.begin_array();
  for (const auto& p : items) w.path(p);
  w.end_array();
}

void texts(core::JsonWriter& w, const std::vector<std::string>& items) {
  w.begin_array();
  for (const auto& t : items) w.string(t);
  w.end_array();
}

}  // namespace

void write_json(core::JsonWriter& w, const StoreSummary& store) {
  w.begin_object();
  w.key("label").string(store.label);
  w.key("category");
  adapters::write_json(w, store.category);
  w.key("path").path(store.path);
  w.key("bytes").unsigned_integer(store.bytes);
  w.key("policy");
  adapters::write_json(w, store.policy);
  w.end_object();
}

// The total and the session counts are written as the row holds them and are not added up again
// from the stores listed above them.
void write_json(core::JsonWriter& w, const AgentSummary& agent) {
  w.begin_object();
  w.key("agent");
  core::write_json(w, agent.agent);
  w.key("version").optional_string(agent.version);
  w.key("format_verified").boolean(agent.format_verified);
  w.key("compat").string(adapters::compat::json_name(agent.compat));
  w.key("tested_min").optional_string(agent.tested_min);
  w.key("tested_max").optional_string(agent.tested_max);
  w.key("stores");
  list(w, agent.stores);
  w.key("total_bytes").unsigned_integer(agent.total_bytes);
  w.key("sessions").unsigned_integer(agent.sessions);
  w.key("sessions_without_folder").unsigned_integer(agent.sessions_without_folder);
  w.end_object();
}

void write_json(core::JsonWriter& w, const WorktreeEntry& worktree) {
  w.begin_object();
  w.key("path").path(worktree.path);
  w.key("repository");
  optional_path(w, worktree.repository);
  w.key("branch").optional_string(worktree.branch);
  w.key("detached").boolean(worktree.detached);
  w.key("link_state");
  core::write_json(w, worktree.link_state);
  w.key("in_scope").boolean(worktree.in_scope);
  w.key("agents").begin_array();
  // Each attribution goes out as a two-element array, agent first and confidence second, so a
  // reader tells them apart by position alone. Swapping the two calls would change the format
  // without any error.
  for (const auto& [agent, confidence] : worktree.agents) {
    w.begin_array();
    core::write_json(w, agent);
    core::write_json(w, confidence);
    w.end_array();
  }
  w.end_array();
  w.key("git");
  // Null stands for a worktree whose git state was not read, for instance because git could not be
  // run.
  if (worktree.git) core::write_json(w, *worktree.git);
  else w.null();
  w.key("bytes").optional_integer(worktree.bytes);
  w.key("assessment");
  core::write_json(w, worktree.assessment);
  w.end_object();
}

// An item's size is always a number, while a worktree's may be null. Either of the two times can
// be null without the other.
void write_json(core::JsonWriter& w, const ItemEntry& item) {
  w.begin_object();
  w.key("path").path(item.path);
  w.key("kind").string(item.kind);
  w.key("agent");
  optional_agent(w, item.agent);
  w.key("bytes").unsigned_integer(item.bytes);
  w.key("last_modified_ms").optional_integer(item.last_modified_ms);
  w.key("last_ctime_ms").optional_integer(item.last_ctime_ms);
  w.key("assessment");
  core::write_json(w, item.assessment);
  w.end_object();
}

void write_json(core::JsonWriter& w, const SessionSummary& session) {
  w.begin_object();
  w.key("session");
  adapters::write_json(w, session.session);
  w.key("processes").unsigned_integer(session.processes);
  w.key("resident_bytes").unsigned_integer(session.resident_bytes);
  w.end_object();
}

// A null possibly_moved_to covers three cases: the folder still exists, no folder of its name was
// found under the roots, or several were and none could be picked.
void write_json(core::JsonWriter& w, const ProjectSessions& project) {
  w.begin_object();
  w.key("agent");
  core::write_json(w, project.agent);
  w.key("folder").path(project.folder);
  w.key("folder_exists").boolean(project.folder_exists);
  w.key("possibly_moved_to");
  optional_path(w, project.possibly_moved_to);
  w.key("sessions").unsigned_integer(project.sessions);
  w.key("bytes").unsigned_integer(project.bytes);
  w.key("last_used_ms").optional_integer(project.last_used_ms);
  w.key("running").boolean(project.running);
  w.key("history");
  optional_path(w, project.history);
  w.end_object();
}

void write_json(core::JsonWriter& w, const ProcessEntry& process) {
  w.begin_object();
  // The candidate's entries go straight into the object opened here, with no key of their own, so
  // they sit beside the assessment and must not use that key themselves.
  adapters::write_json_entries(w, process.candidate);
  w.key("assessment");
  core::write_json(w, process.assessment);
  w.end_object();
}

void write_json(core::JsonWriter& w, const RiskTotal& total) {
  w.begin_object();
  w.key("items").unsigned_integer(total.items);
  w.key("bytes").unsigned_integer(total.bytes);
  w.end_object();
}

void write_json(core::JsonWriter& w, const Totals& totals) {
  w.begin_object();
  w.key("agent_data_bytes").unsigned_integer(totals.agent_data_bytes);
  w.key("safe");
  write_json(w, totals.safe);
  w.key("review");
  write_json(w, totals.review);
  w.key("blocked");
  write_json(w, totals.blocked);
  w.key("unknown");
  write_json(w, totals.unknown);
  w.end_object();
}

// The lists keep the order they have in the report; nothing is sorted or filtered here. Each key
// and the call after it form a pair that must be moved or removed together.
void write_json(core::JsonWriter& w, const ScanReport& report) {
  w.begin_object();
  w.key("schema_version").unsigned_integer(report.schema_version);
  w.key("generated_at_ms").integer(report.generated_at_ms);
  w.key("duration_ms").unsigned_integer(report.duration_ms);
  w.key("roots");
  paths(w, report.roots);
  w.key("agents");
  list(w, report.agents);
  w.key("worktrees");
  list(w, report.worktrees);
  w.key("artifacts");
  list(w, report.artifacts);
  w.key("scratch");
  list(w, report.scratch);
  w.key("caches");
  list(w, report.caches);
  w.key("leftovers");
  list(w, report.leftovers);
  w.key("tools").begin_array();
  // The tools are written by a loop here and not by list, with the overload of their own namespace
  // named outright.
  for (const auto& tool : report.tools) tools::write_json(w, tool);
  w.end_array();
  w.key("devices");
  devices::write_json(w, report.devices);
  w.key("device_items");
  list(w, report.device_items);
  w.key("running_sessions");
  list(w, report.running_sessions);
  w.key("projects");
  list(w, report.projects);
  w.key("orphans");
  list(w, report.orphans);
  w.key("totals");
  write_json(w, report.totals);
  w.key("issues");
  texts(w, report.issues);
  w.end_object();
}

core::Result<std::string> to_json_text(const ScanReport& report) {
  core::JsonWriter w;
  write_json(w, report);
  // No write_json returns an error, so a value that could not be written comes to light only here,
  // and it costs the whole text rather than one row. Finishing uses up the writer, hence the move.
  return std::move(w).finish();
}

core::Result<std::string> to_json_text(const Totals& totals) {
  core::JsonWriter w;
  write_json(w, totals);
  return std::move(w).finish();
}

}  // namespace quorvel::scan
