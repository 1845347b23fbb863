#pragma once
// The branch tips and remote-tracking tips of a repository as one `git for-each-ref` prints them,
// and what they tell about a worktree's HEAD without asking git again: when its commit was made
// and whether every commit of it already sits on a remote-tracking ref. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::core::git::refs {

// The format `parse` reads, for `git for-each-ref --format=<kFormat> refs/heads refs/remotes`.
inline constexpr std::string_view kFormat =
    "%(refname)%00%(objectname)%00%(upstream)%00%(upstream:track)%00%(committerdate:unix)";

// One ref: a branch or a remote-tracking ref.
struct Tip {
  std::string name;                      // the full name, such as refs/heads/main
  std::string oid;                       // the object it names
  std::string upstream;                  // the full name of its upstream; empty without one
  std::optional<std::uint32_t> ahead;    // commits ahead of the upstream; none when not told
  bool upstream_gone = false;            // the upstream is configured but no longer exists
  std::optional<std::int64_t> committed; // committer time in seconds; none for a non-commit

  bool operator==(const Tip&) const = default;
};

// The records of a `for-each-ref` output in `kFormat`, one a line; a line that does not hold
// five fields or names no object is skipped.
std::vector<Tip> parse(std::string_view output);

// The committer time (seconds) of `head`, from any ref that names that very commit; none when
// no ref does.
std::optional<std::int64_t> commit_time(const std::vector<Tip>& tips, std::string_view head);

// Zero when `head` has no commit outside the remote-tracking refs: a remote-tracking ref names
// it, or `branch` (without "refs/heads/") names it and is not ahead of an upstream that is a
// remote-tracking ref. None when the tips can't tell (the count then needs the history).
std::optional<std::uint32_t> known_local_only(const std::vector<Tip>& tips, std::string_view head,
                                              const std::optional<std::string>& branch);

}  // namespace quorvel::core::git::refs
