#pragma once
// What the agent adapters hand the rest of the system: an agent found on this machine
// (`AgentInstallation`), one session read from the agent's own files (`Session`), and why an agent
// is believed to have made a git worktree (`AgentAttribution`, `Evidence`, `Confidence`).
// These records have no JSON form of their own; only `Confidence` is written, as its name.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/json.h"
#include "quorvel/core/model.h"

namespace quorvel::core {

// An agent found on this machine, as an adapter's `detect` gives it.
struct AgentInstallation {
  std::filesystem::path root;          // the agent's data folder
  std::optional<std::string> version;  // as the agent reports it; absent, never empty, when unknown
  AgentKind agent;
  bool verified = false;               // the adapter's check of the data format passed
  bool operator==(const AgentInstallation&) const = default;
};

// One agent session read from the agent's own files.
struct Session {
  std::optional<std::int64_t> started_at_ms;     // as the agent recorded it
  std::optional<std::int64_t> last_activity_ms;  // last change of the session's file or folder
  std::string id;
  std::filesystem::path file;
  std::optional<std::filesystem::path> cwd;
  std::optional<std::string> branch;
  std::optional<std::string> agent_version;
  AgentKind agent;
  std::uint64_t bytes = 0;  // on disk; 0 where the adapter does not measure it
  bool archived = false;
  bool operator==(const Session&) const = default;
};

// How sure an attribution is, weakest first; values compare in this order.
enum class Confidence : std::uint8_t { possible, likely, confirmed };

// "possible", "likely" or "confirmed".
std::string_view json_name(Confidence confidence);
void write_json(JsonWriter& w, Confidence confidence);
Json to_json(Confidence confidence);

// One reason for an attribution.
struct Evidence {
  std::string reason;                         // shown to the user
  std::optional<std::filesystem::path> path;  // the file or folder that shows it
  std::int64_t at_ms = 0;
  bool operator==(const Evidence&) const = default;
};

// Why an agent is believed to have made a worktree.
struct AgentAttribution {
  std::vector<Evidence> evidence;  // in the order gathered
  AgentKind agent;
  Confidence confidence = Confidence::possible;  // the highest among the evidence
  bool operator==(const AgentAttribution&) const = default;
};

}  // namespace quorvel::core
