/*
 * Turns the result of an lstat call into an Identity and carries the device and inode pair in it
 * to and from JSON. `identify` makes the system call and hands the metadata to `from_metadata`,
 * which does no I/O of its own and so also serves a caller that already holds a `stat`. A failed
 * call or malformed JSON comes back as an error, while a change time that doesn't fit in 64-bit
 * milliseconds is merely left empty.
 */
#include "quorvel/core/fs_identity.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

#include "quorvel/core/time.h"

namespace quorvel::core {

namespace {

FileKind kind_of(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR: return FileKind::Directory;
    case S_IFLNK: return FileKind::Symlink;
    case S_IFREG: return FileKind::File;
    default: return FileKind::Other;
  }
}

// Unlike `time::to_ms`, a time before 1970 stays (negative): the raw pair is taken as it is.
std::optional<std::int64_t> ctime_of(std::int64_t sec, std::int64_t nsec) {
  std::int64_t ms = 0;
  if (__builtin_mul_overflow(sec, std::int64_t{1000}, &ms)) return std::nullopt;
  std::int64_t out = 0;
  // The nanoseconds count forward from the second even before 1970: -1 s with 500,000,000 ns gives
  // -1000 + 500 = -500 ms.
  if (__builtin_add_overflow(ms, nsec / 1'000'000, &out)) return std::nullopt;
  return out;
}

Error refused(std::string text) { return Error::serialization(std::move(text)); }

Result<std::uint64_t> member(const Json& v, const char* name) {
  if (!v.is_number_unsigned()) {
    // A non-negative integer written without sign may still be stored as signed.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::uint64_t>();
    return refused("invalid type: " + json_kind(v) + ", expected u64 for `" + name + "`");
  }
  return v.get<std::uint64_t>();
}

}  // namespace

Identity Identity::from_metadata(const struct stat& st) {
  Identity out;
  out.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  out.kind = kind_of(st.st_mode);
  // A negative size would turn into a huge number in the unsigned cast, so it becomes 0.
  out.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  const auto blocks = static_cast<std::uint64_t>(st.st_blocks);
  // Blocks are units of 512 bytes (2^9), so 2^55 of them is the first count whose product, 2^64,
  // would wrap; from there on the size stays at the maximum.
  out.allocated = blocks >= (std::uint64_t{1} << 55) ? std::numeric_limits<std::uint64_t>::max()
                                                      : blocks * 512;
  out.nlink = static_cast<std::uint64_t>(st.st_nlink);
  out.modified_ms = time::to_ms(st.st_mtim);
  out.ctime_ms = ctime_of(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  return out;
}

// Empty only when both times are missing; a single known time is returned as it is.
std::optional<std::int64_t> Identity::latest_change_ms() const {
  if (modified_ms && ctime_ms) return std::max(*modified_ms, *ctime_ms);
  if (modified_ms) return modified_ms;
  return ctime_ms;
}

Json file_id_json(const FileId& id) { return Json{{"dev", id.dev}, {"ino", id.ino}}; }

Result<FileId> file_id_from_json(const Json& value) {
  // Besides the object that `file_id_json` writes, a two-element array is read, with the device
  // first and the inode second.
  if (value.is_array()) {
    if (value.size() != 2)
      return refused("invalid length " + std::to_string(value.size()) +
                     ", expected struct FileId with 2 elements");
    return FileId{TRY(member(value[0], "dev")), TRY(member(value[1], "ino"))};
  }
  if (!value.is_object()) return refused("invalid type: " + json_kind(value) + ", expected struct FileId");
  const auto dev = value.find("dev");
  if (dev == value.end()) return refused("missing field `dev`");
  const auto ino = value.find("ino");
  if (ino == value.end()) return refused("missing field `ino`");
  return FileId{TRY(member(*dev, "dev")), TRY(member(*ino, "ino"))};
}

namespace fs_identity {

Result<Identity> identify(const std::filesystem::path& path) {
  // lstat would stop at an embedded NUL and describe some other, shorter path.
  if (path.native().find('\0') != std::string::npos) return Error::io(path, EINVAL);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Error::io(path, errno);
  return Identity::from_metadata(st);
}

}  // namespace fs_identity

}  // namespace quorvel::core
