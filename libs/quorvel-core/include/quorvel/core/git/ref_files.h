#pragma once
// Every ref of a repository read from the files git keeps them in (the loose files under `refs`
// and the `packed-refs` list), what HEAD names, and the commits its fetches left word of
// (FETCH_HEAD, `shallow`), instead of from a git process. It answers only where the files are of
// the plain kind git writes by default; anywhere else it gives none, and git is to be asked.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::core::git::ref_files {

// One ref that names an object directly.
struct Ref {
  std::string name;  // the full name, such as refs/heads/main
  std::string oid;   // lower-case hex, 40 or 64 digits

  bool operator==(const Ref&) const = default;
};

struct Refs {
  // Every ref that names an object, sorted by name, a loose file taking the place of a packed
  // line of the same name. Symbolic refs (refs/remotes/origin/HEAD as `git clone` writes it) are
  // left out: the ref they name is listed itself.
  std::vector<Ref> refs;
  // The names of the refs of `refs` that stand in `packed-refs` alone, no loose file taking their
  // place, sorted: as `git clone` and `git pack-refs` leave them, while a fetch, a push or a
  // commit since writes the ref's own file.
  std::vector<std::string> packed;
  // The commit HEAD names when it names one directly (a detached HEAD); none for a branch.
  std::optional<std::string> detached;
  // The commits FETCH_HEAD lists (those the last fetch brought) and those `shallow` lists (where
  // a shallow fetch cut the history): each came from the remote.
  std::vector<std::string> fetched;
  // Whether the repository keeps records of linked worktrees (`worktrees/*`).
  bool linked_worktrees = false;

  bool operator==(const Refs&) const = default;
};

// Refs beyond this many, or folders of refs nested deeper, are not read from the files.
inline constexpr std::size_t kMaxRefs = 100'000;
inline constexpr std::size_t kMaxRefDepth = 64;

// The refs of the git directory `git_dir` (a bare repository, or a checkout's `.git` folder),
// never through a link. None when the files can't tell them exactly: the folder is a linked
// worktree's (`commondir`) or keeps its refs in a reftable; `refs` is no folder; a loose ref is a
// link, can't be read or holds neither an object id nor "ref: "; `packed-refs` or HEAD can't be
// read or hold a line git would not write; or there are more refs, or deeper, than the limits.
// A FETCH_HEAD or `shallow` that can't be read adds nothing.
std::optional<Refs> read(const std::filesystem::path& git_dir);

}  // namespace quorvel::core::git::ref_files
