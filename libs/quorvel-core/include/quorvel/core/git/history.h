#pragma once
// What one walk of a repository's history tells about several commits at once: for each of the
// commits checked out in its worktrees, how many of its commits no remote-tracking ref holds and
// when it was made. The walk is one `git rev-list` over all of them; these are pure functions
// reading its output.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::core::git::history {

// The arguments of the walk, after git's prefix: the commits come on standard input, one a line
// (given there, they are walked whatever `--not` says), and every commit a remote-tracking ref
// holds is left out. Each output line is the committer time, the commit and its parents.
inline constexpr std::string_view kArgs[] = {"rev-list", "--timestamp", "--parents", "--stdin", "--not", "--remotes"};

// The same walk with every commit a branch, a remote-tracking ref or a tag holds left out: what it
// counts for a commit are the commits only that commit's own HEAD keeps.
inline constexpr std::string_view kUnreferencedArgs[] = {"rev-list", "--timestamp", "--parents", "--stdin",
                                                          "--not",    "--branches",  "--remotes", "--tags"};

// What the walk tells about one of the commits it started from.
struct Known {
  std::uint32_t local_only = 0;             // its commits no remote-tracking ref holds
  std::optional<std::int64_t> committed;    // committer time in seconds; none when a remote holds it
  bool operator==(const Known&) const = default;
};

// Whether `text` is a full object name as git prints it (40 or 64 lower-case hex digits), so it
// can go to git as a commit and never reads as an option or a revision expression.
bool is_object_id(std::string_view text);

// The answer for every commit of `starts` from the walk's `output`: a commit the walk listed
// counts the listed commits it reaches; one it did not list is held by a remote (0, no time).
// None when a line does not read as the walk prints it.
std::optional<std::map<std::string, Known>> read(std::string_view output, const std::vector<std::string>& starts);

}  // namespace quorvel::core::git::history
