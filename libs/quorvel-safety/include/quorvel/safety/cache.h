#pragma once
// Finding the catalogue's caches on disk and judging whether one may go to the Trash: where the
// catalogue's patterns point for a home folder, which folders match, which catalogue entry a
// path belongs to, and the assessment that re-checks everything the entry says just before a
// cache moves.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/core/model.h"
#include "quorvel/core/places.h"
#include "quorvel/core/size.h"
#include "quorvel/safety/cache_catalogue.h"
#include "quorvel/safety/context.h"
#include "quorvel/safety/verdict.h"
#include "quorvel/safety/version_rule.h"

namespace quorvel::safety {

// The folders catalogue patterns resolve against. Tests make one directly to point the
// temporary folder and the root into a tree of their own.
struct Places {
  std::filesystem::path home;  // the scanned home folder, as given
  std::filesystem::path tmp;   // the user's temporary folder
  std::filesystem::path root;  // where absolute patterns are read
  // The base folders of the home; when left empty, their defaults below `home`.
  core::places::Bases bases{};

  // For the real home (HOME names the same folder): the temporary folder ($TMPDIR, else /tmp,
  // canonical when it can be made so), "/" and the base folders the environment names. For any
  // other home the first two are the folder ".quorvel-not-here" inside it, which does not exist,
  // so a copy of someone's home never finds the machine's shared caches, and the base folders
  // are their defaults below it.
  static Places of(const std::filesystem::path& home);

  // The folder a top-level pattern names: "{tmp}..." below `tmp`, a base folder's pattern below
  // that base, "/..." below `root`, the empty pattern the home itself, anything else below
  // `home`; `kNowhere` names ".quorvel-not-here" in the home, which does not exist.
  std::filesystem::path root_of(std::string_view pattern) const;
};

// A cache found on disk: its folder and the entry it matched (a child for entries with
// children). The entry lives as long as the catalogue.
struct FoundCache {
  std::filesystem::path path;
  const CacheSpec* spec = nullptr;

  bool operator==(const FoundCache&) const = default;
};

// The top-level entry and the entry a path matched (the same for a leaf).
struct CacheMatch {
  const CacheSpec* top = nullptr;
  const CacheSpec* entry = nullptr;

  bool operator==(const CacheMatch&) const = default;
};

namespace cache {

// Whether one file name fits one pattern segment: "{version}" a version number, "{any}" a
// non-empty name not starting with ".", "{hash}" 32 hex digits, a trailing "{n}" digits, any
// other segment the name itself; text around the placeholder must match literally.
bool segment_matches(std::string_view segment, std::string_view name);

// The folders below `folder` that match the child pattern, in listing order. Placeholder
// segments list the folders found so far and keep subfolders (by the listing's own type,
// links never) with UTF-8 names that match; literal segments keep what is a folder, not a link.
// A folder that can't be listed adds nothing.
std::vector<std::filesystem::path> expand(const std::filesystem::path& folder, std::string_view pattern);

// The catalogue entry a path belongs to, comparing whole components: a leaf's own folder, or a
// folder below an entry with children that one of its child patterns matches. The folder of an
// entry with children matches nothing, and neither does a path with a "." or ".." in the part
// the patterns match.
std::optional<CacheMatch> lookup(const Places& places, const std::filesystem::path& path);

// Whether the entry at `path` itself (a link is not followed) belongs to user `uid`; false when
// it can't be examined.
bool owned_by(const std::filesystem::path& path, uid_t uid);

// Every catalogue folder that exists for the home, in catalogue order; the found children of
// one entry sorted by path, each once. Folders in shared places are kept only when the current
// user owns them.
std::vector<FoundCache> dev_caches(const std::filesystem::path& home);
std::vector<FoundCache> dev_caches(const Places& places);

// The found caches that may be offered, in their order: every cache without a version rule, and
// those with one whose version `use` finds free.
std::vector<FoundCache> offered_caches(const std::vector<FoundCache>& found, const VersionCheck& use);

// Blocks with `active_process` for every other process of this user one of whose first four
// arguments lies at or under `path`.
void check_scripts(Verdict& verdict, const std::filesystem::path& path);

// Judges moving the cache folder at `path` to the Trash (`clean_artifact`): the boundaries, the
// catalogue entry, the folders above it, the folder itself, the version rule, the owner, the
// holds, a walk for keys and certificates, live use, the measurement when one is given, and,
// unless something already blocks, the repositories inside (a clone or a bare repository whose
// branches hold commits that no fetched ref holds blocks; a tool's store of fetched clones does
// not). The repositories are taken from `findings` when the measuring walk that made
// `measurement` noted them for exactly this folder, else searched for on disk; both give the same
// verdict. Never fails: what can't be read becomes a reason.
Assessment assess_cache_cleanup(const SafetyContext& context, const std::filesystem::path& home,
                                const std::filesystem::path& path, const core::SizeReport* measurement = nullptr,
                                const core::size::RepositoryFindings* findings = nullptr);
Assessment assess_cache_cleanup(const SafetyContext& context, const Places& places, const std::filesystem::path& path,
                                const core::SizeReport* measurement = nullptr,
                                const core::size::RepositoryFindings* findings = nullptr);

}  // namespace cache

}  // namespace quorvel::safety
