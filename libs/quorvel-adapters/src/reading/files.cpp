// Opening agents' files safely, folder listings, and the small file-system readers.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "reading/path_checks.h"
#include "quorvel/adapters/util.h"
#include "quorvel/core/fs_identity.h"
#include "quorvel/core/path.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"
#include "reading/listing.h"

namespace quorvel::adapters {

namespace fs = std::filesystem;

std::optional<std::vector<std::string>> listing::list_names(const fs::path& folder) {
  // opendir would stop at a NUL byte and list a different folder than the one named.
  if (folder.native().find('\0') != std::string::npos) return std::nullopt;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (!entry) break;
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// Accepts a name only if joining it to a folder gives a direct entry of that folder: it can't
// climb up, descend further or be cut short at a NUL byte.
bool listing::is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Reads dotted numbers up to the first "-" or "+": "1.12.3-beta" gives 1, 12, 3. At least two
// numbers are needed, so a bare "7" is no version.
std::optional<std::vector<std::uint64_t>> listing::version_numbers(std::string_view name) {
  if (!core::text::is_valid_utf8(name)) return std::nullopt;
  std::string_view version = name.substr(0, name.find_first_of("-+"));
  std::vector<std::uint64_t> numbers;
  while (true) {
    std::size_t dot = version.find('.');
    std::string_view piece = version.substr(0, dot);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    // The whole piece must be digits that fit 64 bits. This refuses "v1.2", "1..2" and a trailing
    // dot, as well as a number that overflows.
    if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    numbers.push_back(n);
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  if (numbers.size() < 2) return std::nullopt;
  return numbers;
}

namespace util {

namespace {

using path_checks::has_nul;


// stat(2) following links; none on failure.
std::optional<struct stat> stat_following(const fs::path& path) {
  // The C call would see only the part before a NUL byte.
  if (has_nul(path)) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

}  // namespace

std::optional<core::Fd> open_regular(const fs::path& path) {
  if (has_nul(path)) return std::nullopt;
  // Non-blocking, so that a FIFO answers at once; whatever is not a regular file is dropped.
  core::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  // The check is made on the open descriptor, not on the path, so it holds for the very file that
  // will be read even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return fd;
}

// Gives the whole content or none, never a shortened one. A file of exactly max_bytes is still
// accepted.
std::optional<std::string> read_regular(const fs::path& path, std::uint64_t max_bytes) {
  std::optional<core::Fd> fd = open_regular(path);
  if (!fd) return std::nullopt;
  std::string content;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    // A signal that interrupts the read is no failure; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    // Counted while reading and not taken from the file's stated size, so a file that grows
    // meanwhile still can't exceed the limit.
    if (content.size() + static_cast<std::uint64_t>(n) > max_bytes) return std::nullopt;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

std::optional<std::int64_t> modified_ms(const fs::path& path) {
  std::optional<struct stat> st = stat_following(path);
  if (!st) return std::nullopt;
  return core::time::to_ms(st->st_mtim);
}

namespace {

// Whether `p` is absolute with no empty, "." or ".." name and no trailing slash: already its own
// lexically normal form, so whole names compare as text.
bool plainly_normal(std::string_view p) {
  if (p.empty() || p.front() != '/') return false;
  if (p.size() == 1) return true;
  // The bound is <= so that a trailing slash is noticed: for "/a/" the second round starts at 3,
  // the length, and finds an empty name. For "/a" the next start is already past the end.
  for (std::size_t i = 1; i <= p.size();) {
    std::size_t end = p.find('/', i);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view name = p.substr(i, end - i);
    if (name.empty() || name == "." || name == "..") return false;
    i = end + 1;
  }
  return true;
}

}  // namespace

// A path counts as within itself. Two plainly normal paths are compared as text; anything else is
// normalized first and compared name by name, and a path that can't be normalized is within
// nothing.
bool path_within(const fs::path& path, const fs::path& root) {
  const std::string& ps = path.native();
  const std::string& rs = root.native();
  // The common case, asked for every open file of every process: no names to make.
  if (plainly_normal(ps) && plainly_normal(rs)) {
    if (rs.size() == 1) return true;
    // The character after the root must be a slash, or "/a/bc" would pass as lying within "/a/b".
    return ps.starts_with(rs) && (ps.size() == rs.size() || ps[rs.size()] == '/');
  }
  auto p = core::path::normalize_lexically(path);
  auto r = core::path::normalize_lexically(root);
  if (!p || !r) return false;
  std::vector<std::string> pc = core::path::components(*p);
  std::vector<std::string> rc = core::path::components(*r);
  return rc.size() <= pc.size() && std::equal(rc.begin(), rc.end(), pc.begin());
}

// `extension` is given without its dot and compared with case, so "json" matches "a.json" but not
// "a.JSON". A file named just ".json" has no extension in std::filesystem and is skipped.
std::vector<fs::path> files_with_extension(const fs::path& folder, std::string_view extension) {
  std::vector<fs::path> files;
  std::optional<std::vector<std::string>> names = listing::list_names(folder);
  if (!names) return files;
  for (const std::string& name : *names) {
    fs::path entry = folder / name;
    std::string ext = entry.extension().native();
    if (ext.empty() || std::string_view(ext).substr(1) != extension) continue;
    std::optional<struct stat> st = stat_following(entry);
    // The stat followed links, so a link to a regular file is included under its own name.
    if (st && S_ISREG(st->st_mode)) files.push_back(std::move(entry));
  }
  return files;
}

// A folder that can't be listed gives an empty result, the same as one without subfolders. The
// order is the system's, not sorted.
std::vector<fs::path> subdirs(const fs::path& folder) {
  std::vector<fs::path> dirs;
  std::optional<std::vector<std::string>> names = listing::list_names(folder);
  if (!names) return dirs;
  for (const std::string& name : *names) {
    fs::path entry = folder / name;
    auto identity = core::fs_identity::identify(entry);
    if (identity && identity->kind == core::FileKind::Directory) dirs.push_back(std::move(entry));
  }
  return dirs;
}

bool pid_alive(std::int32_t pid) {
  // For kill(2), zero and negative numbers address process groups and not one process, so they
  // must not reach it.
  if (pid <= 0) return false;
  // Signal 0 delivers nothing and only checks. EPERM means that the process exists but belongs to
  // someone the caller may not signal, so it counts as alive.
  if (::kill(pid, 0) == 0) return true;
  return errno == EPERM;
}

// A value that is no object, a missing field and a field of another type all give none; numbers
// are not converted to text.
std::optional<std::string> str_field(const core::Json& value, std::string_view name) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace util
}  // namespace quorvel::adapters
