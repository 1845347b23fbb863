// Stale worktree entries a prune would remove, as git's dry run names them.

#include "quorvel/executor/prune.h"

#include <algorithm>
#include <string_view>

#include "quorvel/core/exec.h"

namespace quorvel::executor::plan {

namespace {

constexpr std::string_view kRemoving = "Removing worktrees/";

}  // namespace

std::optional<std::vector<std::string>> prune_candidates(const std::filesystem::path& repository) {
  auto spec = core::exec::git(repository);
  spec.args({"worktree", "prune", "--dry-run", "--verbose"});
  auto out = spec.run(core::CancellationToken());
  if (!out || !out->succeeded()) return std::nullopt;
  // Both streams are read, standard output first; git writes these lines to standard error.
  const std::string text = out->stdout + out->stderr;
  std::vector<std::string> ids;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with(kRemoving)) continue;
    line.remove_prefix(kRemoving.size());
    if (const auto colon = line.find(':'); colon != std::string_view::npos) ids.emplace_back(line.substr(0, colon));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace quorvel::executor::plan
