/*
 * Tells whether a path is, lies inside or holds a kept place, and whether one of its components
 * bears a kept name. Places enter through add, which stores the resolved path, its folded text
 * and, when it can be read, its file identity; check resolves the queried path the same way and
 * compares both. Rows are tried in the order they were added and the first that fits is returned.
 * Names form a separate list, compared with the path as written.
 */
#include "quorvel/core/protection.h"

#include <array>
#include <unordered_set>
#include <utility>

#include "quorvel/core/path.h"
#include "quorvel/core/places.h"
#include "quorvel/core/platform_words.h"
#include "quorvel/core/text.h"

namespace quorvel::core {

namespace {

// Canonical when the place exists, else lexical; none for a relative path.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& p) {
  if (auto canonical = CanonicalPath::make(p)) return canonical->path();
  if (auto lexical = path::normalize_lexically(p)) return *lexical;
  return std::nullopt;
}

constexpr std::array<const char*, 10> kSystemLocations = {
    "/System", "/Library", "/Applications", "/usr", "/bin",
    "/sbin",   "/etc",     "/private/etc",  "/private/var/db", "/Volumes",
};

// Places in the home folder. Whether a row covers its inside follows from its name: a nested
// name or a hidden one does, the plain user folders (Desktop, Documents, Downloads) don't.
constexpr std::array<std::pair<const char*, const char*>, 17> kHomePlaces = {{
    {".ssh", "SSH keys"},
    {".gnupg", "GPG keys"},
    {".aws", "cloud credentials"},
    {".config/gh", "GitHub CLI credentials"},
    {"Library/Keychains", "keychains"},
    {"Desktop", "user folder"},
    {"Documents", "user folder"},
    {"Downloads", "user folder"},
    {"Library/Application Support/Code/User/History", "earlier versions of your files"},
    {"Library/Application Support/Code - Insiders/User/History", "earlier versions of your files"},
    {"Library/Application Support/VSCodium/User/History", "earlier versions of your files"},
    {"Library/Application Support/Cursor/User/History", "earlier versions of your files"},
    {"Library/Application Support/Windsurf/User/History", "earlier versions of your files"},
    {".ivy2/local", "packages published on " QUORVEL_THIS_COMPUTER},
    {".m2/settings.xml", "Maven credentials"},
    {".m2/settings-security.xml", "Maven credentials"},
    {"Library/org.swift.swiftpm", "Swift package settings and fingerprints"},
}};

// Single files, so their folders are not covered whole: by these rows check reports .claude itself
// as Contains, while .claude/projects matches none of them.
constexpr std::array<const char*, 8> kAgentFiles = {
    ".claude.json",
    ".claude/.credentials.json",
    ".claude/settings.json",
    ".codex/auth.json",
    ".codex/config.toml",
    ".local/share/opencode/auth.json",
    ".local/share/opencode/mcp-auth.json",
    ".cursor/mcp.json",
};

bool same_name(const std::string& kept, const std::string& component) {
  auto c = text::to_lower(component);
  if (!c) return false;
  auto k = text::to_lower(kept);
  return k && *k == *c;
}

}  // namespace

// Failures of add are dropped, so one refused place doesn't cost the rest. The root row must stay
// place_only: every absolute path lies within "/", so covering its inside would make check match
// them all.
ProtectionList ProtectionList::with_builtin_defaults(const std::filesystem::path& home) {
  ProtectionList list;
  for (const char* place : kSystemLocations)
    (void)list.add(place, Covers::inside_too, AddedBy::system, "system location");
  (void)list.add("/", Covers::place_only, AddedBy::system, "filesystem root");
  // Each home row fails the absolute test on its own when `home` is relative.
  (void)list.add(home, Covers::place_only, AddedBy::system, "home directory");
  const places::Bases bases = places::Bases::of(home);
  for (const auto& [name, reason] : kHomePlaces) {
    const std::string_view n(name);
    const bool inside = n.find('/') != std::string_view::npos || n.front() == '.';
    // Where this platform keeps the place; one it lacks stays protected as named, which costs nothing.
    const std::filesystem::path place = places::locate(bases, n).value_or(home / name);
    (void)list.add(place, inside ? Covers::inside_too : Covers::place_only, AddedBy::system, reason);
  }
  for (const char* file : kAgentFiles)
    (void)list.add(home / file, Covers::inside_too, AddedBy::system, "agent credentials or settings");
  return list;
}

Result<void> ProtectionList::add(const std::filesystem::path& p, Covers covers, AddedBy by,
                                 std::string_view reason) {
  // A place that doesn't exist yet is still protected, by its normalised text; only a relative
  // path has neither form.
  const auto resolved = resolve(p);
  if (!resolved) return Error::not_absolute(p);
  // Taken once, when the row is added: a place that can't be identified now keeps an empty id and
  // is matched by its text alone.
  std::optional<FileId> id;
  if (auto identity = fs_identity::identify(*resolved)) id = identity->id;
  // folded_ and protections_ run in parallel: check reads both at the same index, so they must
  // grow together. A refused path returns before either is touched.
  folded_.push_back(path::folded(*resolved));
  protections_.push_back(Protection{*resolved, id, std::string(reason), covers == Covers::inside_too,
                                    by == AddedBy::user});
  return {};
}

// Takes a single component, because check_name compares one component at a time and "a/b" would
// never match. A name already kept in another ASCII case counts as success, and the first entry
// stays with its reason.
Result<void> ProtectionList::add_name(std::string_view name, std::string_view reason) {
  std::string trimmed = text::trim(name);
  if (trimmed.empty() || trimmed == "." || trimmed == ".." ||
      trimmed.find('/') != std::string::npos || trimmed.find('\0') != std::string::npos)
    return Error::not_folder_name(trimmed);
  const std::string folded = text::ascii_lower(trimmed);
  for (const auto& kept : names_)
    if (text::ascii_lower(kept.name) == folded) return {};
  names_.push_back(ProtectedName{std::move(trimmed), std::string(reason)});
  return {};
}

std::optional<ProtectionMatch> ProtectionList::check(const std::filesystem::path& p) const {
  const auto resolved = resolve(p);
  if (!resolved) return std::nullopt;

  std::optional<FileId> own;
  if (auto identity = fs_identity::identify(*resolved)) own = identity->id;
  std::unordered_set<FileId> lineage;  // the path and each of its ancestors that can be read
  // The resolved path is absolute, so parent_path ends at the root, which is itself looked up
  // before the loop stops. An ancestor that can't be identified is skipped.
  for (std::filesystem::path at = *resolved;; at = at.parent_path()) {
    if (auto identity = fs_identity::identify(at)) lineage.insert(identity->id);
    if (at == at.root_path()) break;
  }

  const path::FoldedPath folded = path::folded(*resolved);
  for (std::size_t i = 0; i < protections_.size(); ++i) {
    const Protection& protection = protections_[i];
    // Both sides need an identity, since two missing ones don't show that the places are the same.
    // The id recognises a place reached by a path whose text differs.
    const bool same_id = own && protection.id && *own == *protection.id;
    // Each within the other means the same path apart from case. With only /home/u/.ssh kept,
    // inside included, /home/U/.SSH gives Is, /home/u/.ssh/key gives IsInside and /home/u gives
    // Contains.
    const bool path_within = path::is_within_case_insensitive(folded, folded_[i]);
    const bool place_within = path::is_within_case_insensitive(folded_[i], folded);
    if (same_id || (path_within && place_within)) return ProtectionMatch{protection, Relation::Is};
    if (protection.covers_inside &&
        ((protection.id && lineage.count(*protection.id) != 0) || path_within))
      return ProtectionMatch{protection, Relation::IsInside};
    if (place_within) return ProtectionMatch{protection, Relation::Contains};
  }
  return std::nullopt;
}

std::optional<NameMatch> ProtectionList::check_name(const std::filesystem::path& p) const {
  const auto parts = path::components(p);
  if (parts.empty()) return std::nullopt;
  const std::string& last = parts.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  // The last component is tried against the whole list first, so a path that bears a kept name
  // itself is reported with false even when a parent bears one too.
  for (const auto& kept : names_)
    if (same_name(kept.name, last)) return NameMatch{kept, false};
  // Then the parents, outermost first: with build and dist kept, /build/dist/x gives build with
  // true. The bound leaves out the last component, which was tried above.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string& component = parts[i];
    if (component == "/" || component == "." || component == "..") continue;
    for (const auto& kept : names_)
      if (same_name(kept.name, component)) return NameMatch{kept, true};
  }
  return std::nullopt;
}

const ProtectedName* ProtectionList::names_in(const std::filesystem::path& relative) const {
  auto match = check_name(std::filesystem::path("/") / relative);
  return match ? &match->name : nullptr;
}

}  // namespace quorvel::core
