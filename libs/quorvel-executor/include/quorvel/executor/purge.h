#pragma once
// What Claude Code's own purge would delete for a project, asked without deleting anything.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::executor::plan {

// The `claude` program to run: the first existing file (links followed) of `.local/bin/claude`
// and `.claude/local/claude` in `home`, `/opt/homebrew/bin/claude`, `/usr/local/bin/claude`
// (both under the system root), then `bin/claude` in each entry of `.nvm/versions/node` in
// `home` in listing order; else the bare name "claude" for the runner to find.
std::filesystem::path claude_program(const std::filesystem::path& home);

// Runs `program purge --dry-run -- <project>` (60 s, 8 MiB, never cancelled) and gives its
// standard output, invalid UTF-8 replaced, when it exited 0 in time; none otherwise.
std::optional<std::string> claude_purge_preview(const std::filesystem::path& program,
                                                const std::filesystem::path& project);

// The folders and files a preview names: every line that, trimmed, begins with "dir:" or
// "file:", reduced to the trimmed text after the first ":", in order.
std::vector<std::string> purge_preview_paths(std::string_view preview);

}  // namespace quorvel::executor::plan
