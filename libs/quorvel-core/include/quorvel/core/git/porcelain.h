#pragma once
// Reading what git prints (status in porcelain version 2, the worktree list in porcelain form)
// and what git leaves in a worktree's `.git` file. Pure functions: they never run a program,
// never touch the file system and never fail; what they do not understand they skip.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::core {

// What one `git status --porcelain=v2 --branch --show-stash -z` output says. Paths are the bytes
// git printed; header values are text with invalid UTF-8 replaced by U+FFFD.
struct StatusSummary {
  std::vector<std::filesystem::path> untracked;  // in output order
  std::vector<std::filesystem::path> ignored;    // in output order
  std::optional<std::string> branch_oid;         // absent before the first commit
  std::optional<std::string> branch_head;        // absent on a detached HEAD
  std::optional<std::string> upstream;
  std::optional<std::uint32_t> ahead;
  std::optional<std::uint32_t> behind;
  std::uint32_t stashes = 0;
  std::uint32_t staged = 0;      // changed entries whose index column is not "."
  std::uint32_t modified = 0;    // changed entries whose worktree column is not "."
  std::uint32_t conflicted = 0;  // unmerged entries

  bool operator==(const StatusSummary&) const = default;
};

// One record of `git worktree list --porcelain -z`.
struct WorktreeRecord {
  std::filesystem::path path;  // the bytes git printed; empty when the line had no value
  std::optional<std::string> head;
  std::optional<std::string> branch;  // the full ref name, such as refs/heads/main
  bool detached = false;
  bool bare = false;
  std::optional<std::string> locked;    // present when locked: the reason, possibly empty
  std::optional<std::string> prunable;  // present when prunable: the reason, possibly empty

  bool operator==(const WorktreeRecord&) const = default;
};

namespace git::porcelain {

// Reads the NUL-separated fields of a status output: counts the changed and unmerged entries,
// lists the untracked and ignored paths in order, and takes the branch and stash headers (a
// later header of the same key wins). Unknown fields are skipped; numbers that do not read are
// absent (the stash count 0).
StatusSummary parse_status_v2(std::string_view output);

// The records of a worktree list output, in order. An empty field ends a record; fields before
// the first "worktree" line and unknown keys are skipped; a last record without its closing
// empty field still counts.
std::vector<WorktreeRecord> parse_worktree_list(std::string_view output);

// The folder a `.git` file names ("gitdir: <path>"), joined to `base` (the folder holding the
// file) when relative, not normalised. The path is the raw bytes after the prefix and its blanks
// up to the file's final line feed (and a carriage return before it), so a path holding a line
// feed reads whole; white space at its end goes. None when the file does not start with
// "gitdir:" (case-sensitive) or its first line names nothing.
std::optional<std::filesystem::path> parse_gitdir_file(std::string_view content,
                                                       const std::filesystem::path& base);

}  // namespace git::porcelain
}  // namespace quorvel::core
