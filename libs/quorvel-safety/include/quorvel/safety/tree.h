#pragma once
// One walk of a candidate folder that reports what would make deleting it costly: git data
// inside, volumes mounted inside, files that look valuable, and how recently anything changed.
// The walk never follows a link, never enters another volume, a ".git" or another git directory
// (a folder holding a valid HEAD, "objects" and "refs", as a bare clone does), skips the per-entry
// classification inside dependency folders, and stops at an entry limit.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::safety {

// An entry the classification rates valuable, and why.
struct ValuableEntry {
  std::filesystem::path path;
  std::string reason;

  bool operator==(const ValuableEntry&) const = default;
};

// What one walk found.
struct TreeFacts {
  // The latest modification time of every entry examined (the starting folder not included).
  std::optional<std::int64_t> newest_ms;
  // Folders on another volume than the starting folder (mounted inside); not entered.
  std::vector<std::filesystem::path> mounts;
  // Folders that hold an entry named ".git" of any type, or are git directories themselves,
  // outside dependency folders.
  std::vector<std::filesystem::path> git_dirs;
  // Those of `git_dirs` whose ".git" is a regular file (a linked worktree or a submodule).
  std::vector<std::filesystem::path> git_links;
  // At most `tree::kMaxValuable` entries rated valuable, outside dependency folders.
  std::vector<ValuableEntry> valuable;
  // The starting folder, folders and entries that could not be read.
  std::uint64_t errors = 0;
  // The walk stopped at its entry limit.
  bool truncated = false;

  bool operator==(const TreeFacts&) const = default;
};

namespace tree {

inline constexpr std::size_t kMaxValuable = 20;
inline constexpr std::uint64_t kMaxEntries = 2'000'000;

// Whether a folder of this name holds dependencies or generated products ("node_modules",
// "Pods", "target", names of at least eight bytes ending in ".noindex", ...). Byte for byte.
bool is_third_party(std::string_view name);

// Walks the folder at `path` (a final link is not followed) depth first. A path that can't be
// read gives `errors` 1 and nothing else; anything but a folder gives empty facts. Never fails:
// read problems are counted in `errors`. `max_entries` bounds the entries examined.
TreeFacts inspect_tree(const std::filesystem::path& path, std::uint64_t max_entries = kMaxEntries);

}  // namespace tree
}  // namespace quorvel::safety
