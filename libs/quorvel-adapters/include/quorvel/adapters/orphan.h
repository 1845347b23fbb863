#pragma once
// Processes that coding agents seem to have left behind: the candidate record the activity index
// makes for each (`OrphanCandidate`) and the key that recognises such a process in a later scan
// (`ProcessKey`), with their JSON forms.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/agent_records.h"
#include "quorvel/core/json.h"
#include "quorvel/core/model.h"

namespace quorvel::adapters {

// A process recognised across scans by its id and start time.
struct ProcessKey {
  std::uint32_t pid = 0;
  std::int64_t started_at_ms = 0;
  bool operator==(const ProcessKey&) const = default;
};

// A process that a coding agent seems to have left behind. Copies are whole and independent.
struct OrphanCandidate {
  std::uint32_t pid = 0;
  std::string name;
  std::int64_t started_at_ms = 0;
  std::optional<std::filesystem::path> cwd;
  std::optional<std::filesystem::path> executable;
  std::optional<std::uint64_t> resident_bytes;
  std::optional<core::AgentKind> agent;
  core::Confidence confidence = core::Confidence::possible;
  std::vector<std::string> reasons;  // in the order found
  bool seen_before = false;          // already a candidate in an earlier scan
  bool near_live_session = false;    // a live session works in a related folder
  bool has_terminal = false;
  std::uint64_t children = 0;
  std::vector<std::uint16_t> ports;  // ports it listens on

  // When one of `remembered` has this pid and start time: sets `seen_before`, adds the reason
  // "also seen in an earlier scan" and raises the confidence to at least `likely`. A pid with
  // another start time is another process; nothing changes then.
  void mark_seen_before(const std::vector<ProcessKey>& remembered);

  bool operator==(const OrphanCandidate&) const = default;
};

// {"pid": ..., "started_at_ms": ...}
void write_json(core::JsonWriter& w, const ProcessKey& key);

// Adds the candidate's fourteen entries ("pid" ... "ports") to the object being written, which
// the caller opened and closes; the scan report's process rows go on with entries of their own.
// A path or text that is not valid UTF-8 fails the whole write.
void write_json_entries(core::JsonWriter& w, const OrphanCandidate& candidate);

}  // namespace quorvel::adapters
