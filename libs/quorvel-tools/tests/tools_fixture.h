#pragma once
// Shared pieces of the tool tests: a temporary system root with stand-in programs that answer
// by rules, the runs they record, and setting and restoring the process-wide seams.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/path.h"
#include "quorvel/tools/entry.h"
#include "quorvel/tools/runner.h"
#include "testkit.h"
#include "tool_root.h"

namespace quorvel::tools::test {

namespace fs = std::filesystem;

using testkit::read_records;
using testkit::ScopedEnv;
using testkit::Recorded;
using testkit::ToolRoot;

// The entry with this id among `items`, or nullptr.
inline const ToolEntry* find(const std::vector<ToolEntry>& items, std::string_view id) {
  for (const auto& e : items) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// The ids of `items`, in order.
inline std::vector<std::string> ids(const std::vector<ToolEntry>& items) {
  std::vector<std::string> out;
  for (const auto& e : items) out.push_back(e.id);
  return out;
}

// The detail texts of an entry's reasons, in order.
inline std::vector<std::string> details(const ToolEntry& e) {
  std::vector<std::string> out;
  for (const auto& r : e.assessment.reasons) out.push_back(r.detail);
  return out;
}

}  // namespace quorvel::tools::test
