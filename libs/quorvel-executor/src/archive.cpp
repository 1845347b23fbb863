// What a session archive holds and what it is called.

#include "quorvel/executor/archive.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "quorvel/core/error.h"
#include "quorvel/core/text.h"
#include "quorvel/core/time.h"

namespace quorvel::executor {

namespace fs = std::filesystem;

namespace archive {

namespace {

// The names in `folder` but "." and "..", in listing order; the error number on failure.
int list(const fs::path& folder, std::vector<std::string>& names) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return errno;
  int error = 0;
  for (;;) {
    // readdir returns null both at the end of the folder and on failure; only errno, cleared
    // before each call, tells the two apart.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      error = errno;
      break;
    }
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return error;
}

}  // namespace

// An I/O error gives only the system's text, without the path; only the not-plain case names the
// entry.
std::string ListError::message() const {
  if (kind_ == Kind::not_plain) return path_.native() + " is not a plain file or folder";
  return core::os_error_text(errno_);
}

Result<std::vector<std::string>> entries(const fs::path& history) {
  std::vector<std::string> names;
  if (const int error = list(history, names); error != 0) return ListError::io(history, error);
  // This filter applies to the top level only: files() lists subfolders unfiltered, so a dot file
  // or a "memory" folder deeper down is still included.
  std::erase_if(names, [](const std::string& n) { return n.starts_with('.') || n == "memory"; });
  std::sort(names.begin(), names.end());
  return names;
}

// Walks the entries with an explicit stack, keeping every path relative to `history`. One entry
// that can't be read, or is neither a regular file nor a folder, fails the whole listing, so a
// result is never partial. Empty folders leave no trace in it.
Result<std::vector<std::string>> files(const fs::path& history, const std::vector<std::string>& entries) {
  std::vector<std::string> stack(entries.begin(), entries.end());
  std::vector<std::string> out;
  while (!stack.empty()) {
    const std::string rel = std::move(stack.back());
    stack.pop_back();
    const fs::path full = history / rel;
    struct stat st {};
    // lstat doesn't follow links, so a symbolic link ends up in the not-plain branch instead of
    // leading the walk outside `history`.
    if (::lstat(full.c_str(), &st) != 0) return ListError::io(full, errno);
    if (S_ISREG(st.st_mode)) {
      out.push_back(rel);
    } else if (S_ISDIR(st.st_mode)) {
      std::vector<std::string> children;
      if (const int error = list(full, children); error != 0) return ListError::io(full, error);
      for (const auto& child : children) stack.push_back(rel + "/" + child);
    } else {
      return ListError::not_plain(rel);
    }
  }
  // The stack yields files in an order that depends on the directory listing; sorting makes the
  // result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

std::pair<std::uint64_t, std::int64_t> stamp(const struct stat& metadata) {
  return {static_cast<std::uint64_t>(metadata.st_size), core::time::to_ms(metadata.st_mtim).value_or(0)};
}

}  // namespace archive

namespace plan {

namespace {

constexpr std::size_t kMaxNameCharacters = 60;

bool alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::string archive_name(const fs::path& project, std::int64_t number) {
  // A path ending in a slash has an empty filename, so the parent's is used: "/src/app/" gives
  // "app". The root has neither and becomes "project".
  const fs::path name = project.filename().empty() ? project.parent_path().filename() : project.filename();
  std::string text = name.empty() || name == "/" ? std::string("project") : core::text::lossy(name.native());
  std::string out;
  std::size_t kept = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  // The limit counts code points, not bytes, so a multi-byte character is never cut. "My app (é)"
  // with number 12 becomes "My-app--é--12.tar.gz".
  for (std::int32_t i = 0; i < length && kept < kMaxNameCharacters; ++kept) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0x80) {
      const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      out += keep ? static_cast<char>(c) : '-';
    } else if (alphanumeric(c)) {
      out.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    } else {
      out += '-';
    }
  }
  return out + "-" + std::to_string(number) + ".tar.gz";
}

// A failed listing gives an empty list, the same as a history with nothing to archive.
std::vector<ArchivedFile> archive_state(const fs::path& history) {
  auto names = archive::entries(history);
  if (!names) return {};
  auto listed = archive::files(history, *names);
  if (!listed) return {};
  std::vector<ArchivedFile> out;
  out.reserve(listed->size());
  for (auto& rel : *listed) {
    struct stat st {};
    if (::lstat((history / rel).c_str(), &st) != 0) {
      // A file that can't be examined after the listing stays in the result with size and time 0.
      out.emplace_back(std::move(rel), 0, 0);
      continue;
    }
    const auto [size, ms] = archive::stamp(st);
    out.emplace_back(std::move(rel), size, ms);
  }
  return out;
}

}  // namespace plan

}  // namespace quorvel::executor
