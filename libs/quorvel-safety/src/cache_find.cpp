// Where the catalogue's patterns point, which folders match them, and which entry a path
// belongs to.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "cache_internal.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/fs_identity.h"
#include "quorvel/core/path.h"
#include "quorvel/core/process.h"
#include "quorvel/core/text.h"
#include "quorvel/safety/cache.h"

namespace quorvel::safety {

namespace fs = std::filesystem;

namespace {

// `root_of` replaces this prefix with the temporary folder, and `owner_checked` takes the same
// prefix as a sign that the found folders need an owner check.
constexpr std::string_view kTmp = "{tmp}";
// A folder that does not exist: where places that are not here point.
constexpr std::string_view kNotHere = ".quorvel-not-here";

// A path that can't be resolved, for example because it does not exist, comes back as given, so
// callers can still compare or use it.
fs::path canonical_or_given(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Digits, ".", a digit, then digits, letters, "+", "-" or ".".
bool is_version(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_digit(s[i])) ++i;
  // "1.2-rc1" stops at i = 1 on the dot with a digit after it and goes on. "v1.2" fails with i =
  // 0, and "12" and "1." fail because nothing follows at i + 1; that bound is tested before `s[i +
  // 1]` is read.
  if (i == 0 || i + 1 >= s.size() || s[i] != '.' || !is_digit(s[i + 1])) return false;
  for (i += 2; i < s.size(); ++i) {
    char c = s[i];
    if (!is_digit(c) && !is_alpha(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The text between `prefix` and `suffix` when `name` begins and ends with them without overlap.
std::optional<std::string_view> between(std::string_view name, std::string_view prefix, std::string_view suffix) {
  // Without this test, name "ab" with prefix "ab" and suffix "b" would pass both checks below, and
  // the length 2 - 2 - 1 would wrap around.
  if (name.size() < prefix.size() + suffix.size()) return std::nullopt;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

bool owner_checked(const CacheSpec& top) { return top.owner_only || std::string_view(top.pattern).starts_with(kTmp); }

// The subfolders of `folder` in listing order, by the listing's own type; links are not
// folders. Nothing when it can't be listed.
std::vector<std::string> subfolder_names(const fs::path& folder) {
  std::vector<std::string> out;
  core::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return out;
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return out;
  // The stream owns the descriptor from here and `closedir` closes it, so `fd` must give it up or
  // it would be closed twice.
  fd.release();
  while (const dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    // Some file systems don't report a type. Only folder or not matters here, so everything else
    // is put down as a regular file, and an entry that can't be examined is left out.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR) out.emplace_back(name);
  }
  ::closedir(dir);
  return out;
}

bool is_folder(const fs::path& p) {
  auto id = core::fs_identity::identify(p);
  return id && id->kind == core::FileKind::Directory;
}

}  // namespace

Places Places::of(const fs::path& home) {
  std::optional<fs::path> real = core::path::home_dir();
  // The machine's own temporary folder and "/" are used only when `home` is the real home folder.
  // For any other home, both point to a missing folder below it, so "{tmp}" and absolute patterns
  // don't reach the machine's folders.
  if (real && canonical_or_given(*real) == canonical_or_given(home)) {
    const char* env = std::getenv("TMPDIR");
    // An unset, empty or relative TMPDIR falls back to "/tmp".
    fs::path tmp = (env != nullptr && env[0] == '/') ? fs::path(env) : fs::path("/tmp");
    return Places{home, canonical_or_given(tmp), "/", core::places::Bases::of(home)};
  }
  fs::path nowhere = home / kNotHere;
  return Places{home, nowhere, nowhere, core::places::Bases::of(home, {})};
}

fs::path Places::root_of(std::string_view pattern) const {
  if (pattern.size() > 4 && pattern.starts_with(kTmp)) {
    // Leading slashes must go: joining a path with an absolute one drops the left side, so
    // "{tmp}/x" would become "/x" instead of a folder in `tmp`.
    std::string_view rest = pattern.substr(kTmp.size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return rest.empty() ? tmp : tmp / rest;
  }
  if (pattern == cache::kNowhere) return home / kNotHere;
  // This has to come after the "{tmp}" test, since that pattern starts with a brace too. Places
  // without bases get them from `home` here.
  if (pattern.starts_with('{')) {
    return core::places::resolve(bases.home.empty() ? core::places::Bases::of(home, {}) : bases, pattern);
  }
  if (pattern.empty()) return home;
  if (pattern.starts_with('/')) {
    std::string_view rest = pattern.substr(1);
    return rest.empty() ? root : root / rest;
  }
  return home / pattern;
}

namespace cache {

std::vector<std::string> parts(const fs::path& p) {
  std::vector<std::string> out;
  for (const fs::path& part : p) {
    std::string s = part.string();
    if (s.empty()) continue;  // a trailing separator
    out.push_back(std::move(s));
  }
  return out;
}

// The views point into the caller's text, which must outlive them. The result has at least one
// element, even for an empty pattern, and `skipped` relies on that when it takes `end() - 1`.
std::vector<std::string_view> segments(std::string_view pattern) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t slash = pattern.find('/');
    out.push_back(pattern.substr(0, slash));
    if (slash == std::string_view::npos) break;
    pattern.remove_prefix(slash + 1);
  }
  return out;
}

bool needs_owner(const CacheSpec& top) { return owner_checked(top); }

bool segment_matches(std::string_view segment, std::string_view name) {
  // The 9 is the length of "{version}". Segment "jdk-{version}-full" takes "jdk-17.0.2-full",
  // where "17.0.2" is left in the middle, but not "jdk-17-full", where "17" has no dot.
  if (std::size_t at = segment.find("{version}"); at != std::string_view::npos) {
    auto mid = between(name, segment.substr(0, at), segment.substr(at + 9));
    return mid && is_version(*mid);
  }
  if (std::size_t at = segment.find("{any}"); at != std::string_view::npos) {
    // Hidden names are refused before the fixed text is compared. The part in the placeholder's
    // place must also be non-empty and not start with a dot: "tool-{any}" takes "tool-a" but
    // neither "tool-" nor "tool-.a".
    if (name.empty() || name.front() == '.') return false;
    auto mid = between(name, segment.substr(0, at), segment.substr(at + 5));
    return mid && !mid->empty() && mid->front() != '.';
  }
  if (segment == "{hash}") {
    return name.size() == 32 && std::all_of(name.begin(), name.end(), is_hex);
  }
  if (segment.ends_with("{n}")) {
    std::string_view prefix = segment.substr(0, segment.size() - 3);
    // `all_of` is true for an empty range, so the size test is what keeps "v{n}" from taking a
    // bare "v".
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), is_digit);
  }
  return name == segment;
}

// Goes one segment at a time, with `current` holding the folders matched so far. For "a/{n}" it
// goes from the folder to "a", then to "a/1" and "a/2". Only segments with a placeholder need a
// listing; a fixed name is tested directly.
std::vector<fs::path> expand(const fs::path& folder, std::string_view pattern) {
  std::vector<fs::path> current = {folder};
  for (std::string_view segment : segments(pattern)) {
    std::vector<fs::path> next;
    if (segment.find('{') != std::string_view::npos) {
      for (const fs::path& f : current) {
        for (const std::string& name : subfolder_names(f)) {
          // `lookup` refuses names that are not valid UTF-8 as well, so both leave out the same
          // folders.
          if (core::text::is_valid_utf8(name) && segment_matches(segment, name)) next.push_back(f / name);
        }
      }
    } else {
      for (const fs::path& f : current) {
        fs::path candidate = f / segment;
        if (is_folder(candidate)) next.push_back(std::move(candidate));
      }
    }
    current = std::move(next);
    if (current.empty()) break;
  }
  return current;
}

// Matches by components alone, without checking that the path exists or who owns it. The first
// fitting entry in catalogue order wins.
std::optional<CacheMatch> lookup(const Places& places, const fs::path& path) {
  const std::vector<std::string> wanted = parts(path);
  for (const CacheSpec& top : catalogue()) {
    if (top.pattern == kNowhere) continue;
    const std::vector<std::string> root = parts(places.root_of(top.pattern));
    // The size test must come first, because `std::equal` reads as many elements of `wanted` as
    // `root` has. Comparing whole components keeps "/a/bc" from counting as below "/a/b".
    if (wanted.size() < root.size() || !std::equal(root.begin(), root.end(), wanted.begin())) continue;
    if (!top.has_children()) {
      if (wanted.size() == root.size()) return CacheMatch{&top, &top};
      continue;
    }
    std::span<const std::string> rest(wanted.begin() + static_cast<std::ptrdiff_t>(root.size()), wanted.end());
    // The root of an entry with children is not a cache itself; only the folders its children name
    // are.
    if (rest.empty()) continue;
    bool usable = std::all_of(rest.begin(), rest.end(), [](const std::string& c) {
      return c != "." && c != ".." && core::text::is_valid_utf8(c);
    });
    if (!usable) continue;
    for (const CacheSpec& child : top.children) {
      std::vector<std::string_view> segs = segments(child.pattern);
      // The depth must agree exactly: "a/{n}" covers "a/3", but not "a" or "a/3/x".
      if (segs.size() != rest.size()) continue;
      bool all = true;
      for (std::size_t i = 0; i < segs.size() && all; ++i) all = segment_matches(segs[i], rest[i]);
      if (all) return CacheMatch{&top, &child};
    }
  }
  return std::nullopt;
}

bool owned_by(const fs::path& path, uid_t uid) {
  struct stat st {};
  // A link is judged by its own owner, not its target's. A path that can't be examined counts as
  // not owned, so `dev_caches` leaves it out.
  if (::lstat(path.c_str(), &st) != 0) return false;
  return st.st_uid == uid;
}

std::vector<FoundCache> dev_caches(const fs::path& home) { return dev_caches(Places::of(home)); }

std::vector<FoundCache> dev_caches(const Places& places) {
  const uid_t uid = core::process::current_uid();
  std::vector<FoundCache> out;
  // Two entries can name one folder on a platform (a tool's macOS place moved to the XDG folder
  // another entry already names): the first one owns it, as in `lookup`.
  std::vector<std::vector<std::string>> roots;
  for (const CacheSpec& top : catalogue()) {
    if (top.pattern == kNowhere) continue;
    fs::path root = places.root_of(top.pattern);
    std::vector<std::string> root_parts = parts(root);
    if (std::find(roots.begin(), roots.end(), root_parts) != roots.end()) continue;
    roots.push_back(std::move(root_parts));
    if (!is_folder(root)) continue;
    if (!top.has_children()) {
      out.push_back(FoundCache{root, &top});
      continue;
    }
    std::vector<FoundCache> found;
    for (const CacheSpec& child : top.children) {
      for (fs::path& p : expand(root, child.pattern)) {
        if (owner_checked(top) && !owned_by(p, uid)) continue;
        found.push_back(FoundCache{std::move(p), &child});
      }
    }
    // Several children can match one folder. Equal paths must be adjacent for `unique`, and the
    // stable sort keeps them in catalogue order, so the earliest child stays, the one `lookup`
    // would pick. Sorting is per top-level entry; the entries themselves stay in catalogue order.
    std::stable_sort(found.begin(), found.end(),
                     [](const FoundCache& a, const FoundCache& b) { return a.path.compare(b.path) < 0; });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const FoundCache& a, const FoundCache& b) { return a.path == b.path; }),
                found.end());
    std::move(found.begin(), found.end(), std::back_inserter(out));
  }
  return out;
}

std::vector<FoundCache> offered_caches(const std::vector<FoundCache>& found, const VersionCheck& use) {
  std::vector<FoundCache> out;
  for (const FoundCache& f : found) {
    // Entries without a version kind pass unasked, which also keeps the empty optional from being
    // read. The others are kept only when the check reports that version as free.
    if (!f.spec->version_kind || use.status(*f.spec->version_kind, f.spec->version_manager, f.path).is_free()) {
      out.push_back(f);
    }
  }
  return out;
}

}  // namespace cache

}  // namespace quorvel::safety
