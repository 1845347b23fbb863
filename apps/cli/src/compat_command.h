#pragma once
// The `compat` command: which agent versions' data formats were checked, and whether the
// installed agents' own files still read right.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/adapters/adapter.h"
#include "quorvel/adapters/context.h"
#include "quorvel/core/cancel.h"

namespace quorvel::cli {

// One installed agent that the table of tested versions knows, as checked.
struct CompatCheck {
  std::string agent;  // display name
  std::string key;    // key in the table of tested versions
  std::string note;   // one sentence on the result
  std::optional<std::string> version;
  std::optional<std::string> tested_min;
  std::optional<std::string> tested_max;
  std::string result;  // "pass", "fail", "unverified" or "no_data"
  std::uint64_t sessions = 0;
  std::uint64_t with_folder = 0;
  bool format_verified = false;
  bool passed_before = false;
  bool newer_and_passing = false;
  bool operator==(const CompatCheck&) const = default;
};

// The listing without flags: two lines per agent that is installed or in the table.
std::string compat_listing(const adapters::Context& context, const adapters::AdapterList& adapters);

// One row per adapter with both a table entry and an installation, in adapter order. A row whose
// sessions can't be read does not pass: its note gives the reason.
std::vector<CompatCheck> compat_checks(const adapters::Context& context, const adapters::AdapterList& adapters,
                                       const core::CancellationToken& token);

// The rows as "--check" prints them, one line each.
std::string compat_check_text(const std::vector<CompatCheck>& rows);

// The rows as a JSON array indented by two spaces (no final line feed); fails for a text that
// is not UTF-8.
core::Result<std::string> compat_json(const std::vector<CompatCheck>& rows);

}  // namespace quorvel::cli
