#pragma once
// The pending offer to clean: what the background work prepared from a scheduled scan
// ("ready"), the user's rules ("rules") or an agent's request ("agent"), held until the
// interface takes it. At most one waits at a time.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/error.h"
#include "quorvel/core/json.h"

namespace quorvel::desktop {

// Where an offer came from. JSON "ready", "rules", "agent".
enum class OfferSource : std::uint8_t { ready, rules, agent };

struct Offer {
  std::int64_t at_ms = 0;       // when it was made
  std::int64_t scan_at_ms = 0;  // `generated_at_ms` of the report it was made from
  OfferSource source = OfferSource::ready;
  std::string label;  // its title; for agent offers the agents' names
  std::vector<std::filesystem::path> paths;      // report items to clean
  std::vector<std::filesystem::path> worktrees;  // worktrees to remove
  std::vector<std::filesystem::path> sessions;   // project folders whose sessions to purge
  std::uint64_t bytes = 0;                       // the size of all it holds
  std::vector<std::int64_t> batches;             // clean-up batches the automatic rules already ran

  bool operator==(const Offer&) const = default;
};

std::string_view offer_source_name(OfferSource source);

// Writes "at_ms", "scan_at_ms", "source", "label", "paths", "worktrees", "sessions", "bytes",
// "batches" in this order. A label or path that is not valid UTF-8 fails the writer.
void write_json(core::JsonWriter& w, const Offer& offer);
core::Result<std::string> to_json_text(const Offer& offer);

}  // namespace quorvel::desktop
