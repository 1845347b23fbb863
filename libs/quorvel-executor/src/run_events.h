#pragma once
// Journal events of the action runners. They are best effort: a write that fails is dropped and
// the action goes on; an action without an operation id writes nothing.

#include <filesystem>
#include <string>
#include <string_view>

#include "quorvel/core/json.h"
#include "quorvel/core/state/store.h"
#include "quorvel/core/text.h"
#include "quorvel/executor/outcome.h"

namespace quorvel::executor::run::detail {

inline void record(core::Store& store, const JournalEntry& entry, std::string_view step, const core::Json& detail) {
  if (const auto id = entry.operation_id()) (void)store.append_event(*id, step, detail);
}

// A path as a JSON string; one that is not valid UTF-8 is kept with replacement characters, so
// the event is still written.
inline core::Json path_value(const std::filesystem::path& p) {
  if (auto exact = core::path_json(p)) return std::move(*exact);
  return core::Json(core::text::lossy(p.native()));
}

}  // namespace quorvel::executor::run::detail
