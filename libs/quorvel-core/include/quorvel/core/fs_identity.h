#pragma once
// Which file a path names, what the file system says about it, and how many of its bytes are
// its own rather than shared with clones. Nothing here follows a final symbolic link and
// nothing is cached: every call reads the file system again.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "quorvel/core/error.h"
#include "quorvel/core/json.h"

namespace quorvel::core {

// One file on one mounted file system. Two paths name the same file exactly when both fields
// are equal.
struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;

  bool operator==(const FileId&) const = default;
};

// The kind of an entry; `Symlink` is the link itself, never its target.
enum class FileKind { File, Directory, Symlink, Other };

// What one metadata read says about an entry.
struct Identity {
  FileId id;
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;       // logical length in bytes
  std::uint64_t allocated = 0;  // 512-byte blocks × 512, saturated at 2^64 − 1
  std::uint64_t nlink = 0;
  // Modification time; absent before 1970 or out of range.
  std::optional<std::int64_t> modified_ms;
  // Status-change time; negative before 1970, absent only when it does not fit.
  std::optional<std::int64_t> ctime_ms;

  // Builds an identity from metadata the caller already read (lstat/fstatat). Cannot fail.
  static Identity from_metadata(const struct stat& st);

  // The later of `modified_ms` and `ctime_ms`, the one present, or none.
  std::optional<std::int64_t> latest_change_ms() const;

  bool operator==(const Identity&) const = default;
};

// The generic JSON value {"dev":D,"ino":I}.
Json file_id_json(const FileId& id);

// Reads a FileId back: an object with unsigned members `dev` and `ino` (others ignored, each at
// most once) or an array of exactly two unsigned integers, dev first. Anything else fails with
// a serialization error naming the expected form "struct FileId". Give it a value read with
// `parse_strict` so that a repeated member is refused rather than silently collapsed.
Result<FileId> file_id_from_json(const Json& value);

namespace fs_identity {

// Reads `path`'s metadata without following a final link. Fails with `Error::io` carrying the
// path unchanged and the system's error number.
Result<Identity> identify(const std::filesystem::path& path);

// Bytes of the regular file at `path` that no clone shares with it, or none when the file
// system cannot say, the path holds a NUL byte, is missing, or is not a regular file (a final
// link is never followed), and for a database this process has open (or one of its side files),
// which is not opened at all (`sqlite::opened_by_this_process`). Never fails.
std::optional<std::uint64_t> private_size(const std::filesystem::path& path);

// `private_size` of the entry `name` inside the open folder `dir_fd`, opened through the folder
// (openat), so no path is formed however deep the folder lies. The same answers, for the same
// reasons; `name` must be a single name, not a path.
std::optional<std::uint64_t> private_size_at(int dir_fd, const char* name);

// Whether the file system holding the open file `fd` can share extents between files: btrfs,
// XFS and bcachefs can; on any other (ext4, tmpfs, overlay...) no file has a clone, so its
// walks never ask `private_size`. False when the file system can't be read.
bool may_share_extents(int fd);

// Whether the entry `name` inside the open folder `dir_fd` is the root of a mount other than
// the folder's own: another device, or a bind mount of the same file system, which shares the
// device number and is told apart by the kernel's mount-root flag or, failing that, by its
// mount id. A final link is not followed and no automount is triggered. An entry that can't be
// read counts as no mount root (the caller's own metadata read fails on it).
bool is_mount_root_at(int dir_fd, const char* name);

}  // namespace fs_identity

}  // namespace quorvel::core

template <>
struct std::hash<quorvel::core::FileId> {
  std::size_t operator()(const quorvel::core::FileId& id) const noexcept {
    std::uint64_t h = id.dev * 0x9e3779b97f4a7c15ULL;
    h ^= id.ino + 0x7f4a7c159e3779b9ULL + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};
