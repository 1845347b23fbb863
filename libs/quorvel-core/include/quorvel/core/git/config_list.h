#pragma once
// What the scan needs of a repository's configuration, read from one `git config --list -z`
// output: its remotes for discovery and its filter drivers for the worktrees' status. Pure
// functions; the listing holds every value of the configuration and is never kept.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/git/discovery.h"

namespace quorvel::core::git::config_list {

// The arguments that print the listing, after git's prefix.
inline constexpr std::string_view kArgs[] = {"config", "--list", "-z"};

// The remotes with a URL, in the order the listing names them (a remote named twice is listed
// twice, as git prints it), each URL without its user information or query.
std::vector<Remote> remotes(std::string_view listing);

// The filter drivers the listing names; none when a conditional include or a worktree's own
// configuration may make another worktree of the repository see others.
std::optional<std::set<std::string>> filter_drivers(std::string_view listing);

// The value `key` (in git's lower case) takes last in the listing, as git reads it; none when
// the listing does not set it or sets it without "=".
std::optional<std::string> value(std::string_view listing, std::string_view key);

}  // namespace quorvel::core::git::config_list
