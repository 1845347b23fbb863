#pragma once
// Running a developer tool's program: found in a fixed list of folders rather than through PATH,
// run with LC_ALL=C, a time limit and an output cap, answering its standard output only when it
// succeeded. The tool checks and the device readers both run their programs this way.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/cancel.h"

namespace quorvel::core::tool_exec {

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

}  // namespace quorvel::core::tool_exec
