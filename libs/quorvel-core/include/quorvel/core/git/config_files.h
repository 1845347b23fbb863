#pragma once
// A repository's configuration listing made from its files instead of a git process: the
// repository's own `config` file read here, and what git reads beside it (the system's and the
// user's files, the command line's settings) taken from one git run that serves every
// repository of a scan. It answers only where the files are of the plain kind git itself writes;
// anywhere else it gives none, and git is to be asked.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/core/cancel.h"
#include "quorvel/core/error.h"

namespace quorvel::core::git::config_files {

// What every repository's listing holds beside its own file, in git's order: the system's and
// the user's settings before it, the command line's after it.
struct Outside {
  std::string before;
  std::string after;
  // False when these settings include other files: what they include may depend on the
  // repository, so each repository's listing is asked of git.
  bool plain = true;
};

// The settings outside any repository, read with one `git config --list -z --show-scope` run in
// the root folder with git's usual prefix. Fails as the runner does; a git that ran but failed
// gives settings that are not plain.
Result<Outside> read_outside(const CancellationToken& token);

// The entries of one configuration file as `git config --list -z` writes them: "key\nvalue" for
// a key with "=", "key" alone for one without, each ended by a NUL byte, section and key names in
// lower case, a subsection as written. None when the text holds what this reading does not
// follow: an include, a quoted or escaped value, a continued line, a header with more after it
// or a subsection in the old dotted form, a byte-order mark, a carriage return or a line git
// would refuse.
std::optional<std::string> listing_of_text(std::string_view text);

// The listing `git config --list -z` run in the repository folder `folder` prints: `outside`
// around the entries of the repository's own `config` file. None when the files can't tell it:
// `outside` is not plain; the folder's `.git` (or the folder itself, when bare) does not lead
// straight to a repository that git would take as one (its HEAD, objects and refs in place, no
// `commondir`); the folder or the git folder belongs to another user; the file can't be read
// or is not plain; or it asks for a repository layout (a format version above 1, extensions in
// version 0, a worktree's own configuration) that changes what git reads.
std::optional<std::string> listing(const std::filesystem::path& folder, const Outside& outside);

}  // namespace quorvel::core::git::config_files
