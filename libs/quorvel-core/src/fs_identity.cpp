#include "quorvel/core/fs_identity.h"

#include <limits>

#include "quorvel/core/time.h"

namespace quorvel::core {

namespace fs_identity {

std::uint64_t widen_dev(std::int64_t dev) { return static_cast<std::uint64_t>(dev); }

}  // namespace fs_identity

namespace {

FileKind kind_of(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR: return FileKind::Directory;
    case S_IFLNK: return FileKind::Symlink;
    case S_IFREG: return FileKind::File;
    default: return FileKind::Other;
  }
}

std::optional<std::int64_t> ctime_of(std::int64_t sec, std::int64_t nsec) {
  std::int64_t ms = 0;
  if (__builtin_mul_overflow(sec, std::int64_t{1000}, &ms)) return std::nullopt;
  // Division truncates toward zero, as the raw pair is read.
  std::int64_t out = 0;
  if (__builtin_add_overflow(ms, nsec / 1'000'000, &out)) return std::nullopt;
  return out;
}

}  // namespace

Identity Identity::from_metadata(const struct stat& st) {
  Identity out;
  out.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  out.kind = kind_of(st.st_mode);
  out.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  const auto blocks = static_cast<std::uint64_t>(st.st_blocks);
  out.allocated = blocks >= (std::uint64_t{1} << 55) ? std::numeric_limits<std::uint64_t>::max()
                                                      : blocks * 512;
  out.nlink = static_cast<std::uint64_t>(st.st_nlink);
  out.modified_ms = time::to_ms(st.st_mtim);
  out.ctime_ms = ctime_of(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  return out;
}

std::optional<std::int64_t> Identity::latest_change_ms() const {
  if (modified_ms && ctime_ms) return std::max(*modified_ms, *ctime_ms);
  if (modified_ms) return modified_ms;
  return ctime_ms;
}

Result<Identity> identify(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Error::io(path, errno);
  return Identity::from_metadata(st);
}

Json file_id_json(const FileId& id) { return Json{{"dev", id.dev}, {"ino", id.ino}}; }

Result<FileId> file_id_from_json(const Json&) {
  return Error::serialization("not yet");
}

}  // namespace quorvel::core
