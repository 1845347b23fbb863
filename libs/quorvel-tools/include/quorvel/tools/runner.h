#pragma once
// The frame every developer tool check stands on: running a tool's program and finding it in the
// fixed program folders (the core's), measuring an item's folder, reading the sizes tools print, and making a
// `ToolEntry` with its assessment. The helpers keep no state and may be called from any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/model.h"
#include "quorvel/core/tool_exec.h"
#include "quorvel/tools/entry.h"

namespace quorvel::tools {

// Running a tool's program and finding it in the fixed folders are the core's; the tool checks
// call them as their own.
using core::tool_exec::kToolOutputCap;
using core::tool_exec::Limits;
using core::tool_exec::limits;
using core::tool_exec::program;
using core::tool_exec::run;
using core::tool_exec::set_limits;

// A finding handed to the entry makers; `verdict` alone decides its effect.
using Finding = std::pair<core::ReasonCode, std::string>;

// The bytes removing `folder` frees: allocated bytes less bytes linked from outside less bytes
// shared with clones, each step stopping at 0; 0 when it can't be measured.
std::uint64_t measure(const std::filesystem::path& folder, const core::CancellationToken& token);

// A size as tools print it, a decimal number then a unit of b, kb, mb, gb or tb (powers of 1,000,
// any case), such as "1.5 GB" or "2.5kB": the bytes rounded to the nearest whole (halves away
// from zero) and held between 0 and the largest 64-bit value. None for anything else ("10 KiB",
// "1,5 GB", a number alone, a unit alone).
std::optional<std::uint64_t> parse_size(std::string_view text);

// The assessment of a tool item for `run_tool_command`, its target the id taken as a path: each
// finding in order asks for review when the item has an action and blocks it when it has none;
// no findings give safe.
core::Assessment verdict(std::string_view id, bool has_action, const std::vector<Finding>& findings,
                         std::int64_t now_ms);

// An entry that can only be shown: no action, an empty fingerprint, no last use.
ToolEntry shown_entry(std::string id, std::string tool, std::string label, std::optional<std::filesystem::path> path,
                      std::uint64_t bytes, const std::vector<Finding>& findings, std::int64_t now_ms);

// An entry the tool's own command `action` cleans; no last use (checks that know it set it after).
ToolEntry command_entry(std::string id, std::string tool, std::string label,
                        std::optional<std::filesystem::path> path, std::uint64_t bytes, ToolAction action,
                        std::string fingerprint, const std::vector<Finding>& findings, std::int64_t now_ms);

}  // namespace quorvel::tools
