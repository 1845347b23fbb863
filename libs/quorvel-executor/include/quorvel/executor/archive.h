#pragma once
// What a session archive of a Claude Code history folder holds and what it is called. The
// verifier, planning, the fingerprint, the archiving and recovery all agree through these.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quorvel/core/result.h"

namespace quorvel::executor {

namespace archive {

// Why a history folder could not be listed.
class ListError {
 public:
  enum class Kind { io, not_plain };

  // The system's error met at `path`: "Permission denied (os error 13)".
  static ListError io(std::filesystem::path path, int os_errno) { return ListError(Kind::io, std::move(path), os_errno); }
  // Something under the entries is neither a regular file nor a folder.
  static ListError not_plain(std::filesystem::path relative) { return ListError(Kind::not_plain, std::move(relative), 0); }

  Kind kind() const { return kind_; }
  const std::filesystem::path& path() const { return path_; }
  int os_error() const { return errno_; }
  // The system's text for `io`; "<relative path> is not a plain file or folder" for `not_plain`.
  std::string message() const;

  bool operator==(const ListError&) const = default;

 private:
  ListError(Kind kind, std::filesystem::path path, int os_errno) : kind_(kind), path_(std::move(path)), errno_(os_errno) {}
  Kind kind_;
  std::filesystem::path path_;
  int errno_ = 0;
};

template <class T>
using Result = quorvel::Result<T, ListError>;

// The history folder's top-level names that an archive holds: all but "memory" and names
// beginning with "."; sorted byte-wise.
Result<std::vector<std::string>> entries(const std::filesystem::path& history);

// Every regular file under `entries` of `history`, as paths relative to it joined with "/",
// sorted byte-wise. A link or any other kind of file anywhere below fails the listing, and so
// does a folder that can't be read.
Result<std::vector<std::string>> files(const std::filesystem::path& history, const std::vector<std::string>& entries);

// (size in bytes, modification time in ms since 1970, 0 when it can't be told).
std::pair<std::uint64_t, std::int64_t> stamp(const struct stat& metadata);

}  // namespace archive

namespace plan {

// The file name of a session archive of `project`: its last component with every character
// that is not a letter, digit or "_" turned into "-", cut to 60 characters, then "-", `number`
// and ".tar.gz". The root folder is named "project".
std::string archive_name(const std::filesystem::path& project, std::int64_t number);

// One file an archive would hold: relative path, size, modification time in ms.
using ArchivedFile = std::tuple<std::string, std::uint64_t, std::int64_t>;

// What an archive of `history` would hold now, in listing order. A listing that fails gives an
// empty list; a file whose metadata can't be read gives size and time 0.
std::vector<ArchivedFile> archive_state(const std::filesystem::path& history);

}  // namespace plan

}  // namespace quorvel::executor
