#pragma once
// The compatibility table: for each agent, the check on its own files that shows its data
// format is the expected one, and the range of versions that reading was tested against.
// `status` grades an installed agent from its version and the outcome of its format check.
//
// The table is the embedded `data/compat.toml` merged with the `compat` row of every built-in
// agent manifest (a manifest's row replaces the file's row of the same key). It is built once
// per process, at first use from any thread; a broken embedded text stops the program with
// "data/compat.toml is valid" and the reader's error.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/core/model.h"
#include "quorvel/core/toml.h"

namespace quorvel::adapters::compat {

// One agent's row of the compatibility table (also a manifest's `compat` table).
struct CompatEntry {
  std::string check;                      // what must hold in the agent's files, in words
  std::optional<std::string> tested_min;  // the lowest version tested
  std::optional<std::string> tested_max;  // the highest version tested
  std::string verified_on;                // YYYY-MM-DD, as written
  std::optional<std::string> passed_on;   // YYYY-MM-DD, as written
  bool operator==(const CompatEntry&) const = default;
};

// How far an agent's data format is known for its installed version. The order is part of the
// system's outside face.
enum class CompatStatus : std::uint8_t {
  Verified,         // format check passed, version within the tested range
  UntestedVersion,  // format check passed, version outside the range or no range known
  UnknownVersion,   // format check passed, no version or one not starting with a digit
  Unverified,       // format check failed; the agent's data is only read
};

// "verified", "untested_version", "unknown_version", "unverified".
std::string_view json_name(CompatStatus status);
// "Verified", "UntestedVersion", "UnknownVersion", "Unverified" (what the problem report prints).
std::string_view debug_name(CompatStatus status);

// The map from compatibility key to row.
using Table = std::map<std::string, CompatEntry, std::less<>>;

// Reads one row from a TOML value (the record `CompatEntry`).
core::Result<CompatEntry> read_entry(const core::toml::Value& value);
// Reads a whole compatibility text: a map from any key to a `CompatEntry`.
core::Result<Table> read_table(std::string_view text);

// The agent's key in the table: the kind's JSON name, or "other:" followed by the carried name.
std::string key(const core::AgentKind& agent);

// The row of the merged table under the agent's key, or none.
std::optional<CompatEntry> entry(const core::AgentKind& agent);

// The whole merged table (built at first use).
const Table& table();

// `Unverified` when the check failed; `UnknownVersion` without a version starting with an ASCII
// digit; `Verified` when the agent's row gives both ends of a range and the version lies within
// it; `UntestedVersion` otherwise.
CompatStatus status(const core::AgentKind& agent, const std::optional<std::string>& version, bool format_verified);

// Compares two versions by their dot-separated decimal parts, each cut at its first "-", "+"
// or blank; a part that is empty, not all digits or too large counts as 0, and a missing part
// counts as 0.
std::strong_ordering compare(std::string_view a, std::string_view b);

// Builds the merged table from a compatibility text and the built-in manifests. A text that does
// not read stops the program with "data/compat.toml is valid: " and the reader's error. Used
// once, at first use, on the embedded text; a test may feed it another.
Table build_table(std::string_view compat_text);

}  // namespace quorvel::adapters::compat
