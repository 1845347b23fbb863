#pragma once
// The free-space check made after a clean-up: kept with the clean-up's batch in the journal and
// sent to the interface. Its JSON text is written by its own writer, keys in a fixed order.

#include <cstdint>
#include <optional>
#include <string>

#include "quorvel/core/error.h"
#include "quorvel/core/json.h"

namespace quorvel::core {

// Counts of the start-up volume's local snapshots that hold space.
struct LocalSnapshots {
  std::uint64_t time_machine = 0;  // made by Time Machine
  std::uint64_t os_update = 0;     // kept by a system update
  std::uint64_t other = 0;
  bool operator==(const LocalSnapshots&) const = default;
};

// One free-space measurement after a clean-up.
struct SpaceCheck {
  std::optional<std::int64_t> batch;  // the clean-up's batch; none when it had no batch
  std::int64_t at_ms = 0;
  std::uint64_t deleted_bytes = 0;    // deleted outright
  std::uint64_t trashed_bytes = 0;    // moved to the Trash
  std::int64_t free_change = 0;       // free bytes now minus free bytes before; may be negative
  bool short_ = false;                // JSON "short": less came back than expected
  std::optional<LocalSnapshots> snapshots;  // counted only for a short check
  bool operator==(const SpaceCheck&) const = default;
};

// Writes {"batch":..,"at_ms":..,"deleted_bytes":..,"trashed_bytes":..,"free_change":..,
// "short":..,"snapshots":{"time_machine":..,"os_update":..,"other":..} or null}; an absent batch
// is null.
void write_json(JsonWriter& w, const LocalSnapshots& snapshots);
void write_json(JsonWriter& w, const SpaceCheck& check);

// The whole text of a check, or the serialization error of the writer.
Result<std::string> to_json_text(const SpaceCheck& check);

}  // namespace quorvel::core
