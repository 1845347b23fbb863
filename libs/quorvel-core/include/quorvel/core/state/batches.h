#pragma once
// What the journal keeps about a clean-up run (a batch): who started it and whether the user
// has acknowledged its outcome.

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::core {

// The sources of batches: the desktop's clean-ups, the command line's, and "rule:" followed by
// a rule id for each automatic rule run.
inline constexpr const char* kBatchSourceManual = "manual";
inline constexpr const char* kBatchSourceCli = "cli";

struct BatchInfo {
  std::string source;
  std::optional<std::int64_t> acknowledged_at;  // ms; none until the user acknowledged it
  bool operator==(const BatchInfo&) const = default;
};

struct BatchSeen {
  std::int64_t id = 0;
  std::string source;
  std::optional<std::int64_t> acknowledged_at;
  bool operator==(const BatchSeen&) const = default;
};

}  // namespace quorvel::core
