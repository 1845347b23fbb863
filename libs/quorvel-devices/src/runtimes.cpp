// The runtimes and version managers we know, version numbers, install folders' names, sub-folder
// listings, virtual environments, and the safe reader of the outside files behind them.

#include "quorvel/devices/runtimes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>

#include "quorvel/core/error.h"
#include "quorvel/core/fd.h"
#include "quorvel/core/text.h"
#include "quorvel/devices/runtime_files.h"
#include "text_checks.h"

namespace quorvel::devices::runtimes {

namespace fs = std::filesystem;

namespace detail {

// The file is opened first and then examined through its descriptor, so the kind and size checks
// apply to the very file that is read. On success `text` is set; otherwise `reason` says why, and
// `os_error` is filled only where an error number goes with it.
FileText read_text(const fs::path& path) {
  FileText out;
  auto fail = [&out](int err) {
    out.os_error = err;
    out.reason = core::os_error_text(err);
    return out;
  };
  // A NUL inside the path would cut it short at `open`, which could then name a different file.
  if (path.native().find('\0') != std::string::npos) return fail(EINVAL);
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the regular-file
  // check could turn it away. O_NOCTTY keeps a terminal device from becoming our controlling
  // terminal.
  core::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return fail(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) {
    out.reason = "not a regular file";
    return out;
  }
  const auto too_large = [&out] {
    out.reason = "larger than " + std::to_string(kMaxBytes) + " bytes";
    return out;
  };
  // Turns a big file away before any of it is read; the loop below enforces the same cap on the
  // bytes that arrive.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxBytes) return too_large();
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    // The file may grow after the fstat; the cap holds for what is actually read.
    if (text.size() + static_cast<std::size_t>(n) > kMaxBytes) return too_large();
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // Checked on the whole text rather than per buffer, since a multi-byte character may straddle
  // two reads.
  if (!core::text::is_valid_utf8(text)) {
    out.reason = "stream did not contain valid UTF-8";
    return out;
  }
  out.text = std::move(text);
  return out;
}

std::string problem(const fs::path& path, const std::string& reason) {
  return core::text::display(path) + ": " + reason;
}

}  // namespace detail

namespace {


using text_checks::is_digit;

// When `c` doesn't occur, `find` gives npos and the whole text comes back.
std::string_view before(std::string_view text, char c) { return text.substr(0, text.find(c)); }

using text_checks::starts_with;

// The version text (and flavour) an install folder's name holds for the runtime and manager;
// none when the name has no place for one.
std::optional<std::pair<std::string_view, std::string>> version_text(Runtime runtime, VersionManager manager,
                                                                     std::string_view name) {
  // The version is a view into `name`, which must outlive it; the flavour is a string of its own.
  // Whether the text really is a version isn't decided here: `installed` checks that.
  switch (runtime.value()) {
    case Runtime::node:
      return std::pair(name.substr(starts_with(name, "v") ? 1 : 0), std::string());
    case Runtime::python: {
      // "cpython-3.13.0+freethreaded-linux-x86_64-gnu" has the field "3.13.0+freethreaded", which
      // gives the version "3.13.0" and the flavour "cpython+freethreaded". Keeping the part from
      // "+" in the flavour tells such a build from the plain one with the same numbers.
      if (manager == VersionManager::uv) {
        std::size_t dash = name.find('-');
        if (dash == std::string_view::npos) return std::nullopt;
        std::string_view implementation = name.substr(0, dash);
        std::string_view field = before(name.substr(dash + 1), '-');
        if (field.empty()) return std::nullopt;
        std::size_t plus = field.find('+');
        std::string flavour(implementation);
        if (plus != std::string_view::npos) flavour += field.substr(plus);
        return std::pair(field.substr(0, plus), std::move(flavour));
      }
      // "pypy3.10-7.3.12" gives "3.10": the Python version counts, not the number after the dash.
      if (starts_with(name, "pypy")) return std::pair(before(name.substr(4), '-'), std::string("pypy"));
      // Names that hold no plain version, such as "miniconda3-latest", also end up here;
      // `installed` drops them because they start with a letter.
      return std::pair(name, std::string("cpython"));
    }
    case Runtime::ruby:
      return std::pair(name.substr(starts_with(name, "ruby-") ? 5 : 0), std::string());
    case Runtime::pnpm:
    case Runtime::yarn:
    case Runtime::npm:
      return std::pair(before(name, '+'), std::string());
    case Runtime::flutter:
      return std::pair(before(name, '@'), std::string());
    case Runtime::cypress:
      return std::pair(name, std::string());
  }
  return std::nullopt;
}

}  // namespace


PinSource PinSource::project(std::string name) { return PinSource{Kind::project, std::move(name), {}}; }
PinSource PinSource::default_(fs::path path) { return PinSource{Kind::default_, {}, std::move(path)}; }
PinSource PinSource::mise(fs::path path) { return PinSource{Kind::mise, {}, std::move(path)}; }

// Reads dot-separated numbers from the front and stops at the first piece that isn't purely
// digits, keeping that piece's leading digits: "3.13.0rc1" gives 3, 13, 0. Text that doesn't start
// with a digit gives an empty list, and "20." gives just 20.
std::vector<std::uint64_t> numbers(std::string_view text) {
  std::vector<std::uint64_t> out;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  while (true) {
    std::size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    std::size_t digits = 0;
    std::uint64_t value = 0;
    while (digits < piece.size() && is_digit(piece[digits])) {
      const std::uint64_t d = static_cast<std::uint64_t>(piece[digits] - '0');
      // Testing before multiplying avoids wrap-around: a number too big for 64 bits sticks at the
      // maximum, so it still compares as very large instead of small.
      value = value > (kMax - d) / 10 ? kMax : value * 10 + d;
      ++digits;
    }
    if (digits == 0) break;
    out.push_back(value);
    if (digits < piece.size() || dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

// For callers to whom a folder that can't be listed is the same as an empty one; `listed_children`
// keeps the error.
std::vector<Child> children(const fs::path& folder) {
  auto listed = listed_children(folder);
  return listed ? std::move(listed).value() : std::vector<Child>{};
}

core::Result<std::vector<Child>> listed_children(const fs::path& folder) {
  std::vector<Child> out;
  if (folder.native().find('\0') != std::string::npos) return core::Error::io(folder, EINVAL);
  core::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return core::Error::io(folder, errno);
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return core::Error::io(folder, errno);
  // After `fdopendir` succeeds the stream owns the descriptor and `closedir` closes it, so `fd`
  // must let go or it would be closed twice. On the failure path above, `fd` still owns it.
  const int dir_fd = fd.release();
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name.empty() || name[0] == '.' || !core::text::is_valid_utf8(name)) continue;
    bool is_dir = entry->d_type == DT_DIR;
    // Some file systems don't report the entry's type. Asking without following links matches the
    // DT_DIR case: a symbolic link to a folder is left out either way.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) out.push_back(Child{folder / name, std::string(name)});
  }
  ::closedir(dir);
  return out;
}

std::optional<Installed> installed(Runtime runtime, VersionManager manager, std::string_view name) {
  auto text = version_text(runtime, manager, name);
  // Rejects aliases and other names without a leading digit, such as "lts" or "system".
  if (!text || text->first.empty() || !is_digit(text->first.front())) return std::nullopt;
  std::vector<std::uint64_t> found = numbers(text->first);
  if (found.empty()) return std::nullopt;
  return Installed{std::move(text->second), std::move(found)};
}

// Returns a problem to report, or none. None doesn't mean a venv was found: a missing `pyvenv.cfg`
// and one without a "home" line both give none and leave `venvs` as it was.
std::optional<std::string> read_venv(const fs::path& folder, std::vector<Venv>& venvs) {
  const fs::path file = folder / "pyvenv.cfg";
  detail::FileText read = detail::read_text(file);
  if (read.not_found()) return std::nullopt;
  if (!read.text) return detail::problem(file, read.reason);
  std::string_view rest = *read.text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::size_t eq = line.find('=');
    // The key must be exactly "home" once trimmed, and the first such line wins. "home = /usr/bin"
    // records /usr/bin.
    if (eq == std::string_view::npos || core::text::trim(line.substr(0, eq)) != "home") continue;
    venvs.push_back(Venv{folder, fs::path(core::text::trim(line.substr(eq + 1)))});
    break;
  }
  return std::nullopt;
}

}  // namespace quorvel::devices::runtimes
