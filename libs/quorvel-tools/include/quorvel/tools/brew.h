#pragma once
// Old versions of Homebrew's formulae and casks as tool items of the tool "brew", one per name,
// each cleaned with `brew cleanup <name>`; the version in use is never touched. What a cleanup
// would free comes from Homebrew's own dry run.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/cancel.h"
#include "quorvel/tools/entry.h"

namespace quorvel::tools::brew {

// One item per name the dry run would free space for, in ascending name order. Runs
// `brew cleanup --dry-run` from the program folders with HOMEBREW_NO_AUTO_UPDATE,
// HOMEBREW_NO_ANALYTICS and HOMEBREW_NO_ENV_HINTS set to 1 (LC_ALL is left alone) and the dry-run
// limit of `tools::limits`. Nothing when brew is missing or its dry run fails or outlives it.
std::vector<ToolEntry> discover(const core::CancellationToken& token, std::int64_t now_ms);

// The bytes a cleanup would free per formula or cask, from the lines of a dry run that read
// "Would remove: <path below Cellar or Caskroom>/<name>/... (<files>, <size>)". Lines of other
// places (cached downloads), and names that are not plain formula names, are skipped; a size
// that doesn't read counts 0.
std::map<std::string, std::uint64_t> parse_dry_run(std::string_view output);

// A size as Homebrew prints it: the grammar of `tools::parse_size`, but its units B, KB, MB, GB
// and TB are powers of 1,024, as Homebrew computes them. None for anything else.
std::optional<std::uint64_t> parse_size(std::string_view text);

}  // namespace quorvel::tools::brew
