#pragma once
// File-system checks shared by the Claude Code adapter's sources.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "reading/path_checks.h"
#include "quorvel/adapters/context.h"
#include "quorvel/core/json.h"

namespace quorvel::adapters::claude_files {

// The largest settings, plug-in list or session record read; Claude Code's are a few KiB.
inline constexpr std::uint64_t kMaxJsonFile = 16 * 1024 * 1024;
// The lines read from the head of a transcript for the fields its first records carry.
inline constexpr std::uint64_t kHeadLines = 100;

using path_checks::has_nul;
// Whether anything is at `path`, a dangling link included.
using path_checks::entry_exists;
// Whether `path` is a folder, links followed.
using path_checks::is_folder;
// Whether `path` itself is a folder (a link to one is not).
bool is_own_folder(const std::filesystem::path& path);
// Whether `path` is a regular file, links followed.
bool is_regular_entry(const std::filesystem::path& path);
// The JSON document of a regular file of at most kMaxJsonFile bytes; none otherwise.
std::optional<core::Json> read_json(const std::filesystem::path& path);
// `projects` in the configuration folder, where the transcripts live.
std::filesystem::path projects_dir(const Context& context);

}  // namespace quorvel::adapters::claude_files
