// Moving a verified folder into the user's Trash and back. The Trash is the FreeDesktop home
// Trash, so file managers list what was moved: the folder goes into `files` and a record of
// where it came from into `info/<name>.trashinfo`.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string_view>

#include "fsops_internal.h"
#include "quorvel/core/percent.h"
#include "quorvel/core/time.h"
#include "quorvel/executor/fsops.h"

namespace quorvel::executor::fsops {

namespace fs = std::filesystem;
using core::Fd;

namespace {

constexpr int kMaxSuffix = 99;

bool same_file(const struct stat& st, const core::FileId& id) {
  return static_cast<std::uint64_t>(st.st_dev) == id.dev && static_cast<std::uint64_t>(st.st_ino) == id.ino;
}

}  // namespace

// Never replaces: a name that exists fails with EEXIST.
int rename_exclusive(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  return ::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

// Makes `dir` (and missing folders above it) for the current user alone; one that exists stays
// as it is.
void make_private_folders(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return;
  if (errno != ENOENT || !dir.has_parent_path() || dir.parent_path() == dir) return;
  make_private_folders(dir.parent_path());
  ::mkdir(dir.c_str(), 0700);
}

namespace {

std::string local_date(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  struct tm local {};
  if (!::localtime_r(&seconds, &local)) return "1970-01-01T00:00:00";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

}  // namespace

std::string trash_info(const fs::path& original, std::int64_t ms) {
  std::error_code ec;
  fs::path absolute = original.is_absolute() ? original : fs::absolute(original, ec);
  if (ec) absolute = original;
  return "[Trash Info]\nPath=" + core::percent_encoded(absolute.native(), "/") + "\nDeletionDate=" + local_date(ms) + "\n";
}

// Writes `text` into a new file `name` in `info_fd`. 0 on success, EEXIST when the name is
// taken, another error number otherwise (nothing is left behind then).
int write_info(int info_fd, const std::string& name, const std::string& text) {
  Fd fd(::openat(info_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return errno;
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::unlinkat(info_fd, name.c_str(), 0);
      return error;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

namespace {

std::string entry_name(const std::string& name, std::int64_t stamp, int n) {
  std::string out = name + " (quorvel " + std::to_string(stamp);
  if (n > 0) {
    out += '-';
    out += std::to_string(n);
  }
  out += ')';
  return out;
}

// After renaming by name, the moved name must still be the verified folder: a folder swapped
// in between the check and the rename goes back where it was, exclusively. A name that can't
// be examined is left where it went (`to_path`): what it is, nobody can tell.
Result<void> check_moved(int from_dir, const std::string& from, int to_dir, const std::string& to,
                         const core::FileId& id, const fs::path& to_path) {
  struct stat st {};
  if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FsError::unconfirmed(to_path, errno);
  if (same_file(st, id)) return {};
  rename_exclusive(to_dir, to, from_dir, from);
  return FsError::replaced();
}

}  // namespace

Result<fs::path> move_to_trash(const fs::path& path, const core::FileId& id, const fs::path& trash_files,
                               const Hooks& hooks) {
  auto verified = TRY(open_verified(path, id));
  verified.folder.reset();

  const fs::path info_dir = trash_files.parent_path() / "info";
  make_private_folders(trash_files);
  make_private_folders(info_dir);
  Fd trash = TRY(open_folder(trash_files));
  struct stat st {};
  if (::fstat(trash.get(), &st) != 0) return FsError::io(errno);
  if (static_cast<std::uint64_t>(st.st_dev) != id.dev) {
    return FsError::io_text("the Trash is on another volume; moving would copy the data");
  }
  Fd info = TRY(open_folder(info_dir));

  const std::int64_t stamp = hooks.now_ms ? hooks.now_ms() : core::time::now_ms();
  const std::string record = trash_info(path, stamp);
  for (int n = 0; n <= kMaxSuffix; ++n) {
    const std::string name = entry_name(verified.name, stamp, n);
    const std::string info_name = name + ".trashinfo";
    // The record claims the name first, so a taken record counts as a taken name.
    if (const int error = write_info(info.get(), info_name, record); error == EEXIST) {
      continue;
    } else if (error != 0) {
      return info_write_error(info.get(), error);
    }
    if (hooks.before_rename) hooks.before_rename();
    const int error = rename_exclusive(verified.parent.get(), verified.name, trash.get(), name);
    if (error != 0) {
      ::unlinkat(info.get(), info_name.c_str(), 0);
      if (error == EEXIST) continue;
      return FsError::io(error);
    }
    if (hooks.after_rename) hooks.after_rename();
    if (auto checked = check_moved(verified.parent.get(), verified.name, trash.get(), name, id, trash_files / name);
        !checked) {
      // An entry that may be the folder keeps its record, so it can still be put back.
      if (checked.error().kind() != FsError::Kind::Unconfirmed) ::unlinkat(info.get(), info_name.c_str(), 0);
      return std::move(checked).error();
    }
    return trash_files / name;
  }
  return FsError::io_text("no free name in the Trash");
}

namespace {

std::optional<std::int64_t> nanoseconds(const struct statx_timestamp& t) {
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(t.tv_sec, std::int64_t{1'000'000'000}, &ns)) return std::nullopt;
  if (__builtin_add_overflow(ns, static_cast<std::int64_t>(t.tv_nsec), &ns)) return std::nullopt;
  return ns;
}

}  // namespace

Result<EntryStamp> entry_stamp(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return FsError::io_text("path contains NUL");
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &stx) !=
      0) {
    return FsError::io(errno);
  }
  const auto changed = nanoseconds(stx.stx_ctime);
  if (!changed) return FsError::io_text("the entry's times are out of range");
  EntryStamp stamp;
  stamp.id = core::FileId{::makedev(stx.stx_dev_major, stx.stx_dev_minor), stx.stx_ino};
  stamp.changed_ns = *changed;
  if (stx.stx_mask & STATX_BTIME) {
    stamp.born_ns = nanoseconds(stx.stx_btime);
    if (!stamp.born_ns) return FsError::io_text("the entry's times are out of range");
  }
  return stamp;
}

Result<void> move_back(const fs::path& entry, const core::FileId& id, const fs::path& original, const Hooks& hooks) {
  auto verified = TRY(open_verified(entry, id));
  verified.folder.reset();
  const auto target = TRY(split_path(original));
  auto parent = open_folder(target.parent);
  if (!parent) {
    if (parent.error().os_error() == 0) return std::move(parent).error();  // a text of our own
    return FsError::destination(parent.error().os_error());
  }
  if (hooks.before_rename) hooks.before_rename();
  if (const int error = rename_exclusive(verified.parent.get(), verified.name, parent->get(), target.name); error != 0) {
    // Either side may have gone; the entry still there means the folder it goes into went.
    struct stat st {};
    if (error == ENOENT && ::fstatat(verified.parent.get(), verified.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      return FsError::destination(ENOENT);
    }
    return FsError::io(error);
  }
  if (hooks.after_rename) hooks.after_rename();
  TRY(check_moved(verified.parent.get(), verified.name, parent->get(), target.name, id, original));

  // The entry is out of the Trash: its record would make file managers list a ghost.
  if (fs::path(entry).parent_path().filename() == "files") {
    Fd info(::openat(verified.parent.get(), "../info", kFolderFlags));
    if (info) ::unlinkat(info.get(), (verified.name + ".trashinfo").c_str(), 0);
  }
  return {};
}

}  // namespace quorvel::executor::fsops
