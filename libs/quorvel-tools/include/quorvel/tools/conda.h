#pragma once
// Conda installations in their usual places, and what only conda's own commands should clean in
// them: the package cache (`conda clean --all`) and whole environments that no scanned project
// names and that have not been used for 30 days (`conda remove --all`). Conda is never run while
// looking: only folders and the projects' environment files are read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/core/result.h"
#include "quorvel/tools/entry.h"

namespace quorvel::tools::conda {

// The smallest package cache or environment that is listed (decimal).
inline constexpr std::uint64_t kListedBytes = 1'000'000;
// An environment whose `bin` folder was used within this window is kept off the list: 30 days.
inline constexpr std::int64_t kRecentUseMs = 2'592'000'000;
// The most an environment file may hold; a larger one counts as unreadable.
inline constexpr std::uint64_t kMaxEnvFileBytes = 16 * 1024 * 1024;

// Whether an item of `bytes` is listed.
inline bool listed(std::uint64_t bytes) { return bytes >= kListedBytes; }

// The installation folders looked at, in order: the home folder's miniconda3, anaconda3,
// miniforge3, mambaforge, opt/miniconda3 and opt/anaconda3, then /opt/miniconda3,
// /opt/anaconda3 and Homebrew's miniconda and miniforge casks read under the system root.
std::vector<std::filesystem::path> installation_folders(const std::filesystem::path& home);

// The package-cache entries and the environment entries of every installation, in the order of
// `installation_folders`; within one, its cache first, then its environments in the order the
// file system lists them. An installation is a folder whose `bin/conda` is a regular file that
// is no link. When some project's environment file exists but can't be read, no environment is
// offered (package caches still are). Never fails.
std::vector<ToolEntry> discover(const std::filesystem::path& home, const std::vector<std::filesystem::path>& repos,
                                const core::CancellationToken& token, std::int64_t now_ms);

// The environment names the projects declare in environment.yml and then environment.yaml of
// each repository folder, in order, repeats kept. A missing file is passed over; any other
// failure to read one (no permission, not a regular file, not UTF-8, too large) ends the whole
// reading with "<file>: <reason>".
quorvel::Result<std::vector<std::string>, std::string> project_envs(const std::vector<std::filesystem::path>& repos);

// The name an environment file declares: the first line beginning with "name:" in the first
// column whose rest, trimmed of white space and then of quote characters at both ends, is not
// empty. Lines end at "\n", a "\r" before it dropped.
std::optional<std::string> env_name(std::string_view text);

// Whether `path` exists as itself: its own metadata (a final link not followed) can be read and
// is not a symbolic link.
bool real(const std::filesystem::path& path);

}  // namespace quorvel::tools::conda
