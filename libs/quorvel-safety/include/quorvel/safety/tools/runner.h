#pragma once
// The frame every developer tool check stands on: running a tool's program, finding it in the
// fixed program folders, measuring an item's folder, reading the sizes tools print, and making a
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
#include "quorvel/safety/tools/entry.h"

namespace quorvel::safety::tools {

// How long the tools' commands may run. Process-wide; tests shorten them.
struct Limits {
  std::chrono::nanoseconds run = std::chrono::seconds(30);         // `run` and plain git commands
  std::chrono::nanoseconds lfs = std::chrono::seconds(60);         // git's LFS commands
  std::chrono::nanoseconds brew_dry_run = std::chrono::seconds(120);  // Homebrew's dry run
};
Limits limits();
void set_limits(const Limits& limits);

// The output cap of every tool command, per stream.
inline constexpr std::size_t kToolOutputCap = 8 * 1024 * 1024;

// A finding handed to the entry makers; `verdict` alone decides its effect.
using Finding = std::pair<core::ReasonCode, std::string>;

// Runs `program` with `args` in order, LC_ALL=C, the run limit and the 8 MiB cap, inheriting the
// working folder and the rest of the environment. The standard output (invalid UTF-8 replaced)
// when the program exited by itself with status 0 in time (output cut at the cap counts); none
// when it can't start, is cancelled, killed, fails or times out. Standard error is ignored.
std::optional<std::string> run(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const core::CancellationToken& token);

// The program `name` from the fixed folders, in order: /usr/bin, /opt/homebrew/bin,
// /usr/local/bin, /usr/local/go/bin, /usr/sbin (read under the system root), then .cargo/bin,
// .orbstack/bin and go/bin in the home folder when HOME is set. The first folder in which the
// name is a regular file (a link to one counts; execute permission is not tested) gives
// folder/name. PATH is never used. None for an empty name, one holding "/" or beginning with ".".
std::optional<std::filesystem::path> program(std::string_view name);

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

}  // namespace quorvel::safety::tools
